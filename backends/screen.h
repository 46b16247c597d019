// The -screen flavour: an HTML page that shows what a terminal shows. The
// current line is kept as cells (backends/screen_line.h) and written out as
// one line of a PRE element when it ends.
#pragma once

#include <stdint.h>

#include "core/output_ops.h"

int32_t begin_screen(HANDLE out, HANDLE child_input);
int32_t end_screen(HANDLE out, HANDLE child_input);
// Text without ESC, cut anywhere (also inside a UTF-8 sequence).
int32_t emit_screen_text(HANDLE out, HANDLE child_input, const uint8_t* bytes, uint32_t length);
// A whole CSI sequence: ESC '[' parameter bytes, intermediate bytes, final byte.
int32_t emit_screen_escape(HANDLE out, HANDLE child_input, const uint8_t* sequence,
                           uint32_t length);

// A control string (OSC and the like) arrives in parts: its opening (ESC and
// the introducer byte), any number of pieces of its content, and its end.
void screen_string_open(uint8_t introducer);
void screen_string_piece(const uint8_t* bytes, uint32_t length);
void screen_string_close(HANDLE out);

// Forgets everything: a fresh page with no header written yet.
void reset_screen(void);
