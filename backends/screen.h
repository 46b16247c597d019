// The -screen flavour: an HTML page that shows what a terminal shows. The
// current line is kept as cells (backends/screen_line.h) and written out as
// one line of a PRE element when it ends.
#pragma once

#include <stdint.h>

#include "core/backend.h"

// Its state is the file's own, one page at a time.
backend screen_backend(void* state, const options& chosen);

void begin_screen(void* self, output_sink* out);
void end_screen(void* self, output_sink* out);
// Text without ESC, cut anywhere (also inside a UTF-8 sequence).
void emit_screen_text(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);
// A whole CSI sequence of any form: ESC '[' parameter bytes, intermediate
// bytes, final byte.
void emit_screen_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length);

// A control string in parts, as the scan loop hands it on: the opening (ESC
// and the introducer), pieces of the content, the end (BEL, ESC '\' or no
// bytes). OSC 0 and 2 set the title, OSC 8 opens and closes links.
void emit_screen_string(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);

// Forgets everything: a fresh page with no header written yet.
void reset_screen(void);
