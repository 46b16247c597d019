// The pen: what a piece of text looks like apart from its characters, as
// SGR sequences set it (terminal/sgr.h).
#pragma once

#include <stdint.h>

// A colour: 0 is the default; color_palette | n is one of the 16 colours
// set by 30-37, 90-97 and so on; color_indexed | n entry n (0-255) chosen by
// 38;5;n; color_rgb | 0xRRGGBB an exact colour. Bold brightens only the
// first kind, as terminals do.
enum : uint32_t {
    color_default = 0,
    color_palette = 1u << 24,
    color_rgb = 2u << 24,
    color_indexed = 3u << 24,
    color_kind = 0xFFu << 24,
};

enum : uint16_t {
    pen_bold = 1 << 0,
    pen_dim = 1 << 1,
    pen_italic = 1 << 2,
    pen_underline_shift = 3,                   // 3 bits: the underline style
    pen_underline = 7 << pen_underline_shift,  // 1 single, 2 double, 3 curly,
                                               // 4 dotted, 5 dashed
    pen_inverse = 1 << 6,
    pen_conceal = 1 << 7,
    pen_strike = 1 << 8,
    pen_overline = 1 << 9,
    pen_blink = 1 << 10,
};

// What a cell looks like apart from its character.
struct screen_pen {
    uint32_t foreground;
    uint32_t background;
    uint32_t underline_color;
    uint16_t flags;
    uint16_t link;  // 0: none; else an entry of the line's link table
};

// The terminal's pen after a reset: no colour, no attribute, no link.
constexpr screen_pen default_pen = {color_default, color_default, color_default, 0, 0};

// Compared as two 64-bit words: this runs once per cell of every line.
inline bool same_pen(const screen_pen& a, const screen_pen& b) {
    static_assert(sizeof(screen_pen) == 16, "a pen is two words");
    uint64_t a0, a1, b0, b1;
    __builtin_memcpy(&a0, &a, 8);
    __builtin_memcpy(&a1, reinterpret_cast<const uint8_t*>(&a) + 8, 8);
    __builtin_memcpy(&b0, &b, 8);
    __builtin_memcpy(&b1, reinterpret_cast<const uint8_t*>(&b) + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}
