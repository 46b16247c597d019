// Terminal column widths of characters.
#pragma once

#include <stdint.h>

// 0, 1 or 2 columns for a Unicode scalar value.
uint32_t character_width(uint32_t character);
