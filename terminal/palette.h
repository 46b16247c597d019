// The colours: the sixteen the HTML and console backends show and the
// nearest of them to any other colour, and the 256 of xterm, whose first
// sixteen -screen shows and whose cube and grey ramp every flavour reads
// 38;5;N by.
#pragma once

#include <stdint.h>

// 0-7 as codes 30-37 show them, 8-15 as codes 90-97 do; 0xRRGGBB. Known
// to the compiler, so that the nearest entry of each of the 256 colours is
// a table made before the program runs.
inline constexpr uint32_t html_palette[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff,
};

// The entry of html_palette nearest to the colour by squared distance; a tie
// goes to the lower index.
uint32_t nearest_palette_entry(uint8_t red, uint8_t green, uint8_t blue);

// The entry one of the 256 colours shows as: the first sixteen are
// themselves, the cube and the grey ramp the nearest entry.
uint32_t nearest_entry_of_index(uint8_t index);

// The first sixteen of xterm's 256 colours, and the levels of its cube.
constexpr uint32_t xterm_sixteen[16] = {
    0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
};
constexpr uint8_t cube_levels[6] = {0, 95, 135, 175, 215, 255};

// One of the 256 colours of xterm as 0xRRGGBB: its sixteen, the 6x6x6 cube
// (16-231) and the grey ramp (232-255). Known at compile time, so that the
// -screen page's style sheet is one constant.
constexpr uint32_t xterm_rgb(uint32_t index) {
    if (index < 16) return xterm_sixteen[index];
    if (index < 232) {
        uint32_t n = index - 16;
        return (static_cast<uint32_t>(cube_levels[n / 36]) << 16) |
               (static_cast<uint32_t>(cube_levels[n / 6 % 6]) << 8) | cube_levels[n % 6];
    }
    uint32_t grey = 8 + 10 * (index - 232);
    return (grey << 16) | (grey << 8) | grey;
}
