// What the terminal hands its rows to, behind one small interface: the
// page writer of -screen and the text writer of -screentext (backends/).
// A writer reads a row through terminal/runs.h alone.
#pragma once

#include <stdint.h>

#include "core/output.h"
#include "runtime/runtime.h"

struct screen_row;

struct screen_writer_ops {
    // A row leaves the screen (it scrolled off the top, or the input
    // ended). `line_end` is false when the text goes on in the next row
    // that leaves: a wrap, or the cursor's row at the very end.
    void (*row_leaves)(void* self, output_sink* out, const screen_row& row, bool line_end);
    // `count` blank rows leave, each a line of its own, as they would one
    // by one: a scroll of many rows sends them up.
    void (*blank_rows_leave)(void* self, output_sink* out, uint32_t count);
    // A window title (OSC 0 or 2), its text as it came.
    void (*title)(void* self, const uint8_t* text, uint32_t length);
    // The input has ended and every row has left.
    void (*input_ends)(void* self, output_sink* out);
    // The link the writer keeps open across a wrap (0: none), which a
    // collection of the table of links keeps, and its number after one.
    uint16_t (*held_link)(void* self);
    void (*link_renumbered)(void* self, uint16_t link);
    // The conversion is over, or failed: what the writer holds goes back,
    // and it is ready for another.
    void (*release)(void* self);
};

struct screen_writer {
    const screen_writer_ops* ops;
    void* self;
};

// `count` line ends, for the writers' blank rows.
inline void put_line_ends(output_sink* out, uint32_t count) {
    uint8_t ends[64];
    fill_bytes(ends, '\n', sizeof ends);
    while (count > 0) {
        uint32_t now = count < sizeof ends ? count : sizeof ends;
        put_bytes(out, ends, now);
        count -= now;
    }
}
