// The SGR parameter walk.
#include "backends/sgr.h"

#include "runtime/runtime.h"

namespace {

struct fields {
    const uint8_t* position;
    // The final byte stays in the count: it is never a digit or ';', so it
    // ends the last field without being read as part of it.
    uint32_t remaining;
    bool done;
};

struct field {
    uint32_t value;
    // The number as written is above 255. Kept apart from `value`, which
    // wraps: a colour value of 4294967297 is out of range, not 1.
    bool large;
};

// One pass over the digits: the value, wrapping as written, and how many
// digits follow the leading zeros.
bool next_field(fields* f, field* out) {
    if (f->done) return false;
    const uint8_t* p = f->position;
    const uint8_t* end = p + f->remaining;
    uint32_t value = 0;
    uint32_t significant = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (significant || *p != '0') significant++;
    }
    out->value = value;
    out->large = significant > 3 || value > 255;
    f->remaining -= static_cast<uint32_t>(p - f->position);
    f->position = p;
    if (f->remaining == 0 || *f->position != ';') {
        f->done = true;
    } else {
        f->position++;
        f->remaining--;
    }
    return true;
}

bool is_selector(const field& selector, uint32_t value) {
    return !selector.large && selector.value == value;
}

sgr_colour read_colour_group(fields* f, uint32_t target) {
    sgr_colour colour = {static_cast<uint8_t>(target), sgr_no_colour, 0, 0, 0, 0};
    field selector;
    if (!next_field(f, &selector)) return colour;
    uint32_t count = is_selector(selector, 5) ? 1 : is_selector(selector, 2) ? 3 : 0;
    if (count == 0) return colour;
    uint8_t values[3];
    bool in_range = true;
    for (uint32_t i = 0; i < count; i++) {
        field value;
        if (!next_field(f, &value)) return colour;
        if (value.large) in_range = false;
        values[i] = static_cast<uint8_t>(value.value);
    }
    if (!in_range) return colour;
    if (count == 1) {
        colour.form = sgr_indexed;
        colour.index = values[0];
    } else {
        colour.form = sgr_rgb;
        colour.red = values[0];
        colour.green = values[1];
        colour.blue = values[2];
    }
    return colour;
}

}  // namespace

void walk_sgr(const uint8_t* sequence, uint32_t length, const sgr_handlers& handlers,
              void* state) {
    if (length < 3) return;
    fields f = {sequence + 2, length - 2, false};
    field code;
    while (next_field(&f, &code)) {
        if (!code.large && (code.value == 38 || code.value == 48 || code.value == 58))
            handlers.colour(state, read_colour_group(&f, code.value));
        else
            handlers.code(state, code.value);
    }
}
