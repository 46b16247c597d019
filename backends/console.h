// The Win32 console backend.
#pragma once

#include <stdint.h>

#include "core/backend.h"

struct console_state {
    // A child started by -exec reads its standard input: a window-size
    // query (ESC[18t) is answered there.
    bool answers_child;
};

backend console_backend(console_state* state, bool answers_child);

// The console text attribute an SGR sequence stands for, computed from the
// default (0x0007) every time.
uint16_t console_attribute(const uint8_t* sequence, uint32_t length);

void emit_console_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length);
