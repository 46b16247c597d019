// The SGR parameter walk.
#include "backends/sgr.h"

#include "runtime/runtime.h"

void walk_sgr(const uint8_t* sequence, uint32_t length, sgr_apply apply, void* state) {
    if (length < 3) return;
    // The final byte stays in the count: it is never a digit or ';', so it
    // ends the last field without being read as part of it.
    const uint8_t* position = sequence + 2;
    uint32_t remaining = length - 2;
    for (;;) {
        apply(state, parse_decimal(position, remaining));
        uint32_t digits = count_in_set(position, remaining, "0123456789");
        position += digits;
        remaining -= digits;
        if (remaining == 0 || *position != ';') return;
        position++;
        remaining--;
    }
}
