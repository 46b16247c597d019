// The colours: the sixteen the HTML and console backends show and the
// nearest of them to any other colour, and the 256 of xterm, whose first
// sixteen -screen shows and whose cube and grey ramp every flavour reads
// 38;5;N by.
#pragma once

#include <stdint.h>

// 0-7 as codes 30-37 show them, 8-15 as codes 90-97 do; 0xRRGGBB.
extern const uint32_t html_palette[16];

// The entry of html_palette nearest to the colour by squared distance; a tie
// goes to the lower index.
uint32_t nearest_palette_entry(uint8_t red, uint8_t green, uint8_t blue);

// The entry one of the 256 colours shows as: the first sixteen are
// themselves, the cube and the grey ramp the nearest entry.
uint32_t nearest_entry_of_index(uint8_t index);

// One of the 256 colours of xterm as 0xRRGGBB: its sixteen, the 6x6x6 cube
// (16-231) and the grey ramp (232-255).
uint32_t xterm_rgb(uint32_t index);
