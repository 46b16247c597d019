// The converter: switches, usage text, set-up, scan loop and clean-up.
#pragma once

#include <stdint.h>

#include "core/output_ops.h"

enum { scan_buffer_size = 50 };

int32_t converter_main(uint32_t count, char** vector);
int32_t show_usage(void);

// Reads `input` in pieces of at most scan_buffer_size bytes into `buffer`,
// hands text runs and sequences to `ops`, copies consumed bytes to `log`
// (when valid), and ends when a read fails or delivers nothing. Returns 1
// after a normal end (end_output has run if begin_output did), 0 when a
// sequence cannot fit into the buffer (the give-up).
int32_t scan_input(const output_ops* ops, HANDLE input, HANDLE out, HANDLE child_input,
                   HANDLE log, uint8_t* buffer);

// Child process mode: starts `program` with its standard handles on two
// pipes. On success sets *input to the read end of its output and
// *child_input to the write end of its input and returns 1; on failure it has
// printed the launch message and returns 0.
int32_t start_child(const char* program, HANDLE* input, HANDLE* child_input);
