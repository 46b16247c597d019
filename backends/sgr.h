// The SGR parameter walk, shared by the HTML and console backends.
#pragma once

#include <stdint.h>

// An extended colour group: 38 (foreground), 48 (background) or 58
// (underline colour), followed by 5;N or 2;R;G;B.
enum sgr_colour_form : uint8_t {
    sgr_indexed,    // `index` is one of the 256 colours
    sgr_rgb,        // `red`, `green` and `blue` are set
    sgr_no_colour,  // a value above 255, a group cut short, or another selector
};

struct sgr_colour {
    uint8_t target;  // 38, 48 or 58
    sgr_colour_form form;
    uint8_t index;
    uint8_t red, green, blue;
};

struct sgr_handlers {
    // Every field that is not part of a colour group, as its own code.
    void (*code)(void* state, uint32_t code);
    // Every colour group, once, with the fields it consumed.
    void (*colour)(void* state, const sgr_colour& colour);
};

// Walks the parameters of a complete sequence (ESC '[' digits-and-';' final
// byte, at least 3 bytes) left to right. An empty field is 0 and a code wraps
// around at 2^32 as written. A field 38, 48 or 58 starts a colour group that
// takes the selector and the values after it: 5;N or 2;R;G;B, or the selector
// alone when it is neither. A group cut short by the end of the sequence
// takes what is there. The fields after a group are codes again.
void walk_sgr(const uint8_t* sequence, uint32_t length, const sgr_handlers& handlers,
              void* state);
