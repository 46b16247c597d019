// The gathered output: every byte for standard output and for the log goes
// through a sink that collects it and hands it to WriteFile in large pieces.
// Whoever may wait for input afterwards calls flush_output first, so nothing
// ever waits in a buffer while the program waits.
#pragma once

#include <stdint.h>

#include "platform/kernel32.h"
#include "runtime/blocks.h"
#include "runtime/runtime.h"

// A sink's buffer holds at least 16 bytes.
struct output_sink {
    HANDLE handle;
    uint8_t* data;
    uint32_t used;
    uint32_t size;
    DWORD error;  // 0, or the Win32 error of the first WriteFile that failed
};

void init_output(output_sink* sink, HANDLE handle, uint8_t* data, uint32_t size);

// Writes the bytes whole (a pipe or a terminal may take fewer than asked);
// 0, or the error of the write that failed.
DWORD write_whole(HANDLE handle, const void* bytes, uint32_t length);

// Gathers the bytes; writes the buffer when it is full. After a failure the
// bytes are dropped.
void put_bytes(output_sink* sink, const void* bytes, uint32_t length);

// Writes what is pending. Returns 1, or 0 once a write has failed.
int32_t flush_output(output_sink* sink);

// The bytes still free in the buffer. Every way into the buffer keeps
// `used` at or below `size`; the comparison keeps a count that slipped past
// it from turning into a huge room through an unsigned subtraction.
inline uint32_t output_free(const output_sink* sink) {
    return sink->used < sink->size ? sink->size - sink->used : 0;
}

// The common case of put_bytes, inline: the piece fits.
inline void put_short(output_sink* sink, const void* bytes, uint32_t length) {
    if (length <= output_free(sink)) {
        copy_bytes(sink->data + sink->used, bytes, length);
        sink->used += length;
    } else {
        put_bytes(sink, bytes, length);
    }
}

// As put_short, for a piece of which at least 16 bytes may be read: a short
// one, the text between two dense sequences, is then one 16-byte move of
// which only `length` bytes count.
inline void put_run(output_sink* sink, const uint8_t* bytes, uint32_t length, uint32_t readable) {
    if (length <= 16 && readable >= 16 && output_free(sink) >= 16) {
        __builtin_memcpy(sink->data + sink->used, bytes, 16);
        sink->used += length;
    } else {
        put_short(sink, bytes, length);
    }
}

// As put_short, for bytes of which a whole block (block_bytes) may be read
// past their end: copied a block at a time while the sink has room for one
// more.
inline void put_blocks(output_sink* sink, const uint8_t* bytes, uint32_t length) {
    if (output_free(sink) < length + block_bytes) {
        put_short(sink, bytes, length);
        return;
    }
    uint8_t* at = sink->data + sink->used;
    for (uint32_t i = 0; i < length; i += block_bytes)
        __builtin_memcpy(at + i, bytes + i, block_bytes);
    sink->used += length;
}

template <uint32_t size>
inline void put_literal(output_sink* sink, const char (&text)[size]) {
    if (size - 1 <= output_free(sink)) {
        __builtin_memcpy(sink->data + sink->used, text, size - 1);
        sink->used += size - 1;
    } else {
        put_bytes(sink, text, size - 1);
    }
}

// For writing straight into the buffer: makes sure at least `length` bytes
// (no more than the buffer holds) are free, and returns where they start.
// The writer writes no more than it asked room for, and then hands where it
// stopped to output_commit.
inline uint8_t* output_room(output_sink* sink, uint32_t length) {
    if (output_free(sink) < length) flush_output(sink);
    return sink->data + sink->used;
}

// A number or a character as text, through the writers of runtime.h.
// put_hex writes `count` digits, at most 8.
inline void put_hex(output_sink* sink, uint32_t value, uint32_t count,
                    const char* digits = hex_lower) {
    uint8_t text[8];
    if (count > 8) count = 8;
    put_short(sink, text, static_cast<uint32_t>(write_hex(text, value, count, digits) - text));
}

inline void put_decimal(output_sink* sink, uint32_t value) {
    uint8_t text[10];
    put_short(sink, text, static_cast<uint32_t>(write_decimal(text, value) - text));
}

inline void put_utf8(output_sink* sink, uint32_t c) {
    uint8_t text[4];
    put_short(sink, text, static_cast<uint32_t>(write_utf8(text, c) - text));
}

// Ends a write straight into the buffer at `end`. A writer that went past
// the end of the buffer has already written over memory that is not the
// buffer's: the program stops on the spot (in every build) rather than go on
// with a damaged heap and write its contents out.
inline void output_commit(output_sink* sink, const uint8_t* end) {
    uintptr_t used = static_cast<uintptr_t>(end - sink->data);
    if (end < sink->data || used > sink->size) __builtin_trap();
    sink->used = static_cast<uint32_t>(used);
}
