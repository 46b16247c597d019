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

// One of the 256 colours of xterm as 0xRRGGBB: its sixteen, the 6x6x6 cube
// (16-231) and the grey ramp (232-255).
uint32_t xterm_rgb(uint32_t index);
