// The -screen flavour: an HTML page that shows what a terminal shows. The
// current line is kept as cells (backends/screen_line.h) and written out as
// one line of a PRE element when it ends.
#pragma once

#include <stdint.h>

#include "core/output_ops.h"

int32_t begin_screen(output_sink* out, HANDLE child_input);
int32_t end_screen(output_sink* out, HANDLE child_input);
// Text without ESC, cut anywhere (also inside a UTF-8 sequence).
int32_t emit_screen_text(output_sink* out, HANDLE child_input, const uint8_t* bytes,
                         uint32_t length);
// A whole CSI sequence of any form: ESC '[' parameter bytes, intermediate
// bytes, final byte.
int32_t emit_screen_escape(output_sink* out, HANDLE child_input, const uint8_t* sequence,
                           uint32_t length);

// A control string in parts, as the scan loop hands it on: the opening (ESC
// and the introducer), pieces of the content, the end (BEL, ESC '\' or no
// bytes). OSC 0 and 2 set the title, OSC 8 opens and closes links.
int32_t emit_screen_string(output_sink* out, HANDLE child_input, const uint8_t* bytes,
                           uint32_t length);

// Forgets everything: a fresh page with no header written yet.
void reset_screen(void);
