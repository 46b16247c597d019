// The sixteen colours the HTML and console backends show, and the nearest of
// them to any other colour.
#pragma once

#include <stdint.h>

#include "backends/sgr.h"

// 0-7 as codes 30-37 show them, 8-15 as codes 90-97 do; 0xRRGGBB.
extern const uint32_t html_palette[16];

// The entry of html_palette nearest to the colour by squared distance; a tie
// goes to the lower index.
uint32_t nearest_palette_entry(uint8_t red, uint8_t green, uint8_t blue);

// The 16-colour code (30-37, 90-97, 40-47 or 100-107) that stands for an
// extended foreground or background colour. False when the group changes
// nothing: an underline colour, or no colour at all.
bool sixteen_colour_code(const sgr_colour& colour, uint32_t* code);
