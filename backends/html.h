// The HTML backends: FONT-tag flavour (-html4) and CSS flavour (-html5).
#pragma once

#include <stdint.h>

#include "core/backend.h"

// The element an SGR sequence opens, U included.
struct html_element {
    uint8_t length;
    bool underline;
    uint8_t text[62];  // the longest, a SPAN with its U, has 56 characters
};

// A recent SGR sequence and the element it opened.
const uint32_t html_longest_remembered = 22;
struct html_remembered {
    uint8_t length;  // of the sequence; 0 for an empty slot
    uint8_t sequence[html_longest_remembered];
    html_element made;
};

struct html_state {
    bool font;            // FONT elements; else SPAN elements with CSS
    bool span_open;       // an SGR sequence opened an element not yet closed
    bool underline_open;  // and a U inside it
    html_remembered recent[16];
    html_element fresh;   // the element of a sequence too long to remember
};

// A fresh document's backend in `state`.
backend html_backend(html_state* state, bool font);

void begin_html(void* self, output_sink* out);
void end_html(void* self, output_sink* out);
void emit_html_text(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);
void emit_html_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length);
