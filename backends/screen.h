// The -screen and -screentext flavours: a terminal screen of C columns and R
// rows (backends/screen_grid.h) that the input is played on; the rows that
// leave it go to the page writer (an HTML page) or the text writer.
#pragma once

#include <stdint.h>

#include "core/output_ops.h"

// set_screen_size (core/output_ops.h) chooses the size for the next
// begin_output: 1 to 65536 columns, 1 to 1000 rows, 160 x 100 unless -size
// says otherwise.

int32_t begin_screen(output_sink* out, HANDLE child_input);
int32_t begin_screentext(output_sink* out, HANDLE child_input);
int32_t end_screen(output_sink* out, HANDLE child_input);
// Text without ESC, cut anywhere (also inside a UTF-8 sequence).
int32_t emit_screen_text(output_sink* out, HANDLE child_input, const uint8_t* bytes,
                         uint32_t length);
// A whole CSI sequence of any form (ESC '[' parameter bytes, intermediate
// bytes, final byte) or a two-byte escape (ESC 7, ESC M).
int32_t emit_screen_escape(output_sink* out, HANDLE child_input, const uint8_t* sequence,
                           uint32_t length);

// A control string in parts, as the scan loop hands it on: the opening (ESC
// and the introducer), pieces of the content, the end (BEL, ESC '\' or no
// bytes). OSC 0 and 2 set the title, OSC 8 opens and closes links.
int32_t emit_screen_string(output_sink* out, HANDLE child_input, const uint8_t* bytes,
                           uint32_t length);

// Forgets everything: a fresh page with no header written yet.
void reset_screen(void);
