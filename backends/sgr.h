// The SGR parameter walk, shared by the HTML and console backends.
#pragma once

#include <stdint.h>

// Receives one code per ';'-separated field, left to right.
typedef void (*sgr_apply)(void* state, uint32_t code);

// Walks the parameters of a complete sequence (ESC '[' digits-and-';' final
// byte, at least 3 bytes) and hands every field's value to `apply`. An empty
// field is 0; fields are not grouped, so ESC[38;5;1m yields 38, 5 and 1.
void walk_sgr(const uint8_t* sequence, uint32_t length, sgr_apply apply, void* state);
