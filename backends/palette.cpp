// The colours and the nearest of the sixteen.
#include "backends/palette.h"

const uint32_t html_palette[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff,
};

namespace {

const uint32_t xterm_sixteen[16] = {
    0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
};

const uint8_t cube_levels[6] = {0, 95, 135, 175, 215, 255};

uint32_t squared(int32_t difference) {
    return static_cast<uint32_t>(difference * difference);
}

}  // namespace

uint32_t xterm_rgb(uint32_t index) {
    if (index < 16) return xterm_sixteen[index];
    if (index < 232) {
        uint32_t n = index - 16;
        return (static_cast<uint32_t>(cube_levels[n / 36]) << 16) |
               (static_cast<uint32_t>(cube_levels[n / 6 % 6]) << 8) | cube_levels[n % 6];
    }
    uint32_t grey = 8 + 10 * (index - 232);
    return (grey << 16) | (grey << 8) | grey;
}

uint32_t nearest_entry_of_index(uint8_t index) {
    if (index < 16) return index;
    uint32_t rgb = xterm_rgb(index);
    return nearest_palette_entry(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                 static_cast<uint8_t>(rgb));
}

uint32_t nearest_palette_entry(uint8_t red, uint8_t green, uint8_t blue) {
    uint32_t best = 0;
    uint32_t best_distance = 0xFFFFFFFF;
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t entry = html_palette[i];
        uint32_t distance = squared(int32_t(entry >> 16) - red) +
                            squared(int32_t((entry >> 8) & 0xFF) - green) +
                            squared(int32_t(entry & 0xFF) - blue);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}
