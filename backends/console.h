// The Win32 console backend.
#pragma once

#include <stdint.h>

#include "core/backend.h"

struct console_state {
    // A child started by -exec reads its standard input: a window-size
    // query (ESC[18t) is answered there.
    bool answers_child;
    // Bold lasts from one sequence to the next, until 22 or 0.
    bool bold;
    // Whether standard output is a console screen, asked at the first SGR
    // sequence: 0 not asked yet, 1 a console, 2 a file, a pipe or a device.
    uint8_t output_kind;
};

backend console_backend(console_state* state, bool answers_child);

// The console text attribute an SGR sequence stands for, computed from the
// default (0x0007) every time, with bold (FOREGROUND_INTENSITY on colours
// 0-7) kept in *bold from the sequences before.
uint16_t console_attribute(const uint8_t* sequence, uint32_t length, bool* bold);

void emit_console_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length);
