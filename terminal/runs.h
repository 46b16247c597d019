// How a writer reads a row that leaves the screen: as runs, each a piece of
// the row in one look and one link, its text as the row shows it. This is
// all the writers know of a row: how the row keeps its text and looks
// (terminal/row.h) is read here alone, inline where a row keeps its text as
// text, as a writer reads every row that leaves.
#pragma once

#include <stdint.h>

#include "runtime/limits.h"
#include "terminal/pen.h"
#include "terminal/row.h"

// Every run's text is followed by this many bytes that may be read (their
// values mean nothing), so that it can be read in whole blocks to its end.
const uint32_t run_slack = 16;
static_assert(text_slack >= run_slack, "a row's own text can be read as far as a run's");
// The most bytes of text a run holds when the row has to make its text: a
// longer piece in one look comes as several runs in that look, one after
// the other.
const uint32_t run_text_limit = small_limits ? 32 : 1024;

struct row_run {
    // UTF-8, as the row shows it: a wide character once, a combining mark
    // after its character, a blank as a space.
    const uint8_t* text;
    uint32_t length;   // bytes of text
    uint32_t columns;  // the columns it covers: the right half of a wide
                       // character in a look of its own covers one and
                       // shows no text
    screen_pen look;   // its link is 0
    uint16_t link;     // 0: none; else an entry of the screen's links
    bool last;         // no run follows it (when false, one may)
};

// Where the reading of a row stands, and room for the text the row has to
// make. A row that changes while it is read is read wrong.
struct run_reader {
    const screen_row* row;
    // Where the next run starts: a column, or where the row keeps its text
    // as text, the next of its runs of text (of its bytes in next_text).
    uint32_t next;
    uint8_t text[run_text_limit + run_slack];
};
// A writer keeps its reader on the stack, whose pages the Windows program
// commits one at a time as it touches them (it is built without stack
// probes): a frame must stay well within a page.
static_assert(sizeof(run_reader) <= 2048, "a reader fits a frame well within a page");

// The run's look and link from a pen. The look is made whole before it is
// stored, in the two words same_pen reads it as, so that reading it back
// right away waits for no store to finish (the link is the last two bytes
// of the second word).
inline void take_look(row_run& run, const screen_pen& pen) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && sizeof(screen_pen) == 16 &&
                      __builtin_offsetof(screen_pen, link) == 14,
                  "the link is the top of the second word");
    uint64_t words[2];
    __builtin_memcpy(words, &pen, sizeof words);
    words[1] &= 0x0000FFFFFFFFFFFFull;
    __builtin_memcpy(&run.look, words, sizeof words);
    run.link = pen.link;
}

// Starts reading `row` from its first column.
inline void read_runs(run_reader& reader, const screen_row& row) {
    reader.row = &row;
    reader.next = 0;
}

// The columns of `bytes` bytes of a row's text beyond ASCII: one a
// character, two a wide one.
uint32_t text_columns(const screen_row& row, const uint8_t* text, uint32_t bytes);

// next_run and next_text of a row in cells.
bool next_cell_run(run_reader& reader, row_run& run);
bool next_cell_text(run_reader& reader, row_run& run);

// The next run: a piece from where the last one ended whose cells all look
// alike and have one link, as long as run_text_limit allows where the row
// makes its text. Two runs side by side may look alike. False at the end of
// the row. Without `with_columns` a run's `columns` may be left unset, for
// a writer that never reads them (the page's), as counting them is a pass
// over the text of every row beyond ASCII.
inline bool next_run(run_reader& reader, row_run& run, bool with_columns = true) {
    const screen_row& row = *reader.row;
    if (!row.as_text) return next_cell_run(reader, run);
    // Kept as text: its runs, the empty ones left out.
    uint32_t r = reader.next;
    uint32_t start, end;
    do {
        if (r >= row.run_count) return false;
        start = row.runs[r].start;
        end = r + 1 < row.run_count ? row.runs[r + 1].start : row.text_bytes;
        r++;
    } while (start >= end);
    reader.next = r;
    run.last = r == row.run_count;
    const screen_pen& pen = row.pens[row.runs[r - 1].pen];
    run.text = row.text + start;
    run.length = end - start;
    // Text of ASCII alone has a byte a column.
    if (with_columns)
        run.columns =
            row.text_bytes == row.length ? run.length : text_columns(row, run.text, run.length);
    take_look(run, pen);
    return true;
}

// The next piece of the row's text, whatever it looks like: all of it when
// the row keeps it as text, else pieces of up to run_text_limit bytes. Only
// `text`, `length`, `columns` and `last` are set. False at the end of the row.
inline bool next_text(run_reader& reader, row_run& run) {
    const screen_row& row = *reader.row;
    if (reader.next >= row.length) return false;
    if (!row.as_text) return next_cell_text(reader, run);
    reader.next = row.length;
    run.last = true;
    run.text = row.text;
    run.length = row.text_bytes;
    run.columns = row.length;
    return true;
}

// The columns the row holds, blanks up to its last cell included: 0 for a
// row that holds nothing.
inline uint32_t row_columns(const screen_row& row) { return row.length; }
// Whether the row's text goes on in the row below it (a wrap at the right
// edge).
inline bool row_goes_on(const screen_row& row) { return row.wrapped; }
