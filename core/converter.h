// The converter: switches, usage text, set-up, scan loop and clean-up.
#pragma once

#include <stdint.h>

#include "core/output_ops.h"

// An escape sequence longer than sequence_limit bytes is never carried
// over: the scan gives it up. The scan reads the input in blocks of
// scan_block_size bytes; output and log are gathered in buffers of
// output_buffer_size bytes.
enum { sequence_limit = 50, scan_block_size = 65536, output_buffer_size = 65536 };

int32_t converter_main(uint32_t count, char** vector);
int32_t show_usage(void);

// Reads `input` in blocks into `buffer` (scan_block_size bytes), hands text
// runs and sequences to `ops`, copies consumed bytes to `log` (when not
// null), and ends when a read fails or delivers nothing. Before every read
// that could wait, and before it returns, everything gathered in `out` and
// `log` is written. Returns 1 after a normal end (end_output has run if
// begin_output did), 0 when a sequence grows past sequence_limit bytes
// without its final byte (the give-up).
int32_t scan_input(const output_ops* ops, HANDLE input, output_sink* out, HANDLE child_input,
                   output_sink* log, uint8_t* buffer);

// Child process mode: starts `program` with its standard handles on two
// pipes. On success sets *input to the read end of its output and
// *child_input to the write end of its input and returns 1; on failure it has
// printed the launch message and returns 0.
int32_t start_child(const char* program, HANDLE* input, HANDLE* child_input);
