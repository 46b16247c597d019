// The in-house runtime: process entry, command-line split, the formatting
// engine and its variants, byte primitives and the byte-set helpers.
// It keeps no global state.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/kernel32.h"

// Implemented by the converter; the entry calls it with the split arguments.
int32_t converter_main(uint32_t count, char** vector);

// The executable's entry point on Windows (never returns).
extern "C" void process_entry(void);

// Splits `line` and runs converter_main on it; returns the exit code. When
// the argument block cannot be allocated it says so and returns 2.
int32_t run_command_line(const char* line);

// Splits a raw command line (only spaces separate, a leading double quote
// groups up to the next one, no escapes). The vector and its strings live in
// one process-heap block that nobody frees. Returns null, with *count_out 0,
// when the block cannot be allocated.
char** split_command_line(const char* line, uint32_t* count_out);

// The inverse of the split: `count` arguments joined into one line that
// split_command_line takes apart into the same arguments. An argument with a
// space, or empty, or starting with a double quote, is written in double
// quotes; one of those that holds a double quote too cannot be written at
// all. The line is a process-heap block of the caller's.
enum join_result { join_done, join_cannot_carry, join_no_memory };
int32_t join_command_line(char* const* arguments, uint32_t count, char** line);

// Formatting engine. Conversions: %% %c %d %i %u %x %s %hs %ls; numbers are
// unsigned 32-bit, widths are exact field widths, anything else is "FMTERR".
int32_t format_core(char* buffer, uint32_t size, const char* format, va_list arguments);
uint32_t format_length(const char* format, va_list arguments);
int32_t format_bounded(char* buffer, uint32_t size, const char* format, ...);
int32_t format_unbounded(char* buffer, const char* format, ...);

// Designator 0: nothing; 1: standard output; 2: standard error; anything
// else: the address of a variable holding a HANDLE.
int32_t print_to(uintptr_t designator, const char* format, va_list arguments);
int32_t print_out(const char* format, ...);

void* move_bytes(void* destination, const void* source, uint32_t byte_count);
void* fill_bytes(void* destination, uint8_t value, uint32_t byte_count);
// As move_bytes, for blocks that do not overlap; fast on long blocks.
void copy_bytes(void* destination, const void* source, uint32_t byte_count);

// Byte-set helpers; `set` is zero-terminated and its terminator is no member.
uint32_t count_in_set(const uint8_t* buffer, uint32_t length, const char* set);
uint32_t count_until_set(const uint8_t* buffer, uint32_t length, const char* set);
// The number of bytes before the first `byte` (or `first`/`second`), or
// `length` when there is none. A word or more at a time.
uint32_t find_byte(const uint8_t* buffer, uint32_t length, uint8_t byte);
uint32_t find_either(const uint8_t* buffer, uint32_t length, uint8_t first, uint8_t second);
// The number of leading bytes that are decimal digits or ';', the parameters
// of nearly every control sequence. Sixteen at a time where the machine can.
uint32_t count_decimal_fields(const uint8_t* buffer, uint32_t length);
uint32_t parse_decimal(const uint8_t* buffer, uint32_t length);
