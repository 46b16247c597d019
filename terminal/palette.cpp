// The colours and the nearest of the sixteen.
#include "terminal/palette.h"

namespace {

constexpr uint32_t squared(int32_t difference) {
    return static_cast<uint32_t>(difference * difference);
}

constexpr uint32_t nearest_of(uint8_t red, uint8_t green, uint8_t blue) {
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

// The entry each of the 256 colours shows as, looked up: 38;5;N is common in
// coloured output, and finding the nearest entry takes a loop over sixteen.
struct index_table {
    uint8_t entry[256];
};
constexpr index_table make_index_table() {
    index_table table = {};
    for (uint32_t index = 0; index < 256; index++) {
        uint32_t rgb = xterm_rgb(index);
        table.entry[index] = static_cast<uint8_t>(
            index < 16 ? index
                       : nearest_of(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                    static_cast<uint8_t>(rgb)));
    }
    return table;
}
constexpr index_table entries_of_index = make_index_table();

}  // namespace

uint32_t nearest_entry_of_index(uint8_t index) { return entries_of_index.entry[index]; }

uint32_t nearest_palette_entry(uint8_t red, uint8_t green, uint8_t blue) {
    return nearest_of(red, green, blue);
}
