// The Win32 console backend.
#pragma once

#include <stdint.h>

#include "core/output_ops.h"

// The console text attribute an SGR sequence stands for, computed from the
// default (0x0007) every time.
uint16_t console_attribute(const uint8_t* sequence, uint32_t length);

int32_t emit_console_escape(output_sink* out, HANDLE child_input, const uint8_t* sequence,
                            uint32_t length);
