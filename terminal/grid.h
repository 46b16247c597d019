// The terminal screen of -screen and -screentext: rows of cells, the cursor,
// the scroll region, tab stops and the alternate screen. A row that scrolls
// off the top of the main screen, with a region that starts at its first
// row, leaves it for the writer and cannot change any more; rows scrolled
// out of another region are gone, as on a terminal, and rows of the
// alternate screen never leave.
#pragma once

#include <stdint.h>

#include "core/output.h"
#include "terminal/row.h"
#include "terminal/writer.h"

// One of the two screens: its rows and their order on the screen, a ring
// that starts at `first`, so that scrolling the whole screen moves no row.
struct screen_buffer {
    screen_row* lines;
    screen_row** order;
    uint32_t first;
    // For a screen of an ordinary size (else none): the text of every row
    // and the pool of their cells, made at once in one block, so that a row
    // never needs the heap.
    uint8_t* room;
    cell_pool pool;
    // The rows in use: every row from this one down is blank (as a row is
    // when it is emptied), but for the cursor's row while this screen is
    // shown. Clearing, resetting and line edits leave the blank rows alone.
    uint32_t in_use;
};

struct screen_grid {
    uint32_t columns;
    uint32_t rows;
    screen_buffer main;
    screen_buffer alternate;  // no lines until it is first shown
    screen_buffer* shown;
    uint32_t cx;  // 0 to columns: `columns` is the last column with a wrap pending
    uint32_t cy;
    bool after_backspace;  // the next character overstrikes
    uint32_t top;          // the scroll region, rows top to bottom
    uint32_t bottom;
    bool autowrap;     // DECAWM
    bool origin_mode;  // DECOM: rows count from the top of the region
    // The tab stops, a bit for each column in words of 32, and how many
    // stops each group of 64 words holds, so that the next or
    // the previous stop is found a word at a time and a count of them a
    // group at a time.
    uint32_t* tabs;
    uint32_t* tab_counts;
    // The stops are every 8 columns and `tabs` may not say so: a reset
    // costs nothing, whatever the width, until a stop is set or cleared.
    bool default_tabs;
    // The last row that left the screen goes on in the row now at the top:
    // its line still needs its end.
    bool line_open;
    // The background that rows scrolling in and inserted rows are blank in:
    // the one of the moment, as in xterm (bce).
    uint32_t background;
    uint32_t pen_cache[pen_cache_size];
    screen_writer writer;
};

// A cursor as DECSC saves it.
struct grid_cursor {
    uint32_t cx;
    uint32_t cy;
    bool origin_mode;
};

// False when the heap has no room for the rows.
bool grid_init(screen_grid& g, uint32_t columns, uint32_t rows, screen_writer writer);
void grid_free(screen_grid& g);

// The operations that may make rows leave the screen (a wrap or a line feed
// at the bottom, a scroll, a clear that scrolls, a reset, the end, or a
// heap with no room) take the sink the writer writes them to.

// Row y of the screen shown, counted from 0.
inline screen_row& grid_row_at(const screen_grid& g, uint32_t y) {
    uint32_t at = g.shown->first + y;
    if (at >= g.rows) at -= g.rows;
    return *g.shown->order[at];
}

// The cursor's row.
inline screen_row& grid_cursor_row(const screen_grid& g) { return grid_row_at(g, g.cy); }

// Characters at the cursor, wrapping at the right edge unless DECAWM is off,
// in every case: a wrap pending, an overstrike, a wide character, a row the
// heap has no room for. grid_put_ascii_wrapping takes printable ASCII and
// returns how many it took (at least 1).
uint32_t grid_put_ascii_wrapping(screen_grid& g, output_sink* out, const uint8_t* text,
                                 uint32_t count, const screen_pen& pen);
void grid_put_wrapping(screen_grid& g, output_sink* out, uint32_t character, uint32_t width,
                       const screen_pen& pen);

// Characters of width 1 that go on in the cursor's row, written inline, as
// the runs of box drawing and block elements of tables and progress bars
// are: how many of the `count` it wrote, up to the right edge and the first
// that needs grid_put_wrapping (0: none). No row leaves.
inline uint32_t grid_put_in_row(screen_grid& g, const uint32_t* characters, uint32_t count,
                                const screen_pen& pen) {
    if (g.cx >= g.columns || g.after_backspace) return 0;
    uint32_t room = g.columns - g.cx;
    uint32_t put =
        row_put_in_cells(grid_cursor_row(g), g.cx, characters, count < room ? count : room, pen);
    g.cx += put;
    // Without DECAWM the cursor stays on the last column.
    if (g.cx == g.columns && !g.autowrap) g.cx = g.columns - 1;
    return put;
}

// Characters of one column, three bytes of UTF-8 each, that go on in the
// cursor's row, kept as text, as they came: how many it wrote, up to the right
// edge (0: none, the row is in cells or the pen changes; they take
// grid_put_in_row decoded).
inline uint32_t grid_put_as_text(screen_grid& g, const uint8_t* bytes, uint32_t count,
                                 const screen_pen& pen) {
    if (g.cx >= g.columns || g.after_backspace) return 0;
    uint32_t room = g.columns - g.cx;
    uint32_t put = row_append_three_byte_characters(grid_cursor_row(g), g.cx, bytes,
                                                    count < room ? count : room, pen);
    g.cx += put;
    // Without DECAWM the cursor stays on the last column.
    if (g.cx == g.columns && !g.autowrap) g.cx = g.columns - 1;
    return put;
}

inline void grid_put(screen_grid& g, output_sink* out, uint32_t character, uint32_t width,
                     const screen_pen& pen) {
    if (width == 1 && grid_put_in_row(g, &character, 1, pen)) return;
    grid_put_wrapping(g, out, character, width, pen);
}

// The common case inline: text that goes on in the cursor's row, with no
// wrap pending and no overstrike. It is most of what most programs write.
__attribute__((always_inline)) inline uint32_t grid_put_ascii(screen_grid& g, output_sink* out,
                                                              const uint8_t* text, uint32_t count,
                                                              const screen_pen& pen) {
    if (g.cx < g.columns && !g.after_backspace) {
        screen_row& row = grid_cursor_row(g);
        uint32_t put = row_append_text(row, g.cx, text, count, pen);
        if (put == 0) put = row_put_ascii(row, g.cx, text, count, pen);
        if (put > 0) {
            g.cx += put;
            // Without DECAWM the cursor stays on the last column.
            if (g.cx == g.columns && !g.autowrap) g.cx = g.columns - 1;
            return put;
        }
    }
    return grid_put_ascii_wrapping(g, out, text, count, pen);
}

// Insert mode (IRM): room for a character of `width` at the cursor, after
// the wrap it may need; the cells after it move right.
void grid_insert_room(screen_grid& g, output_sink* out, uint32_t width);
// DECALN: every cell of the screen an E, the region the whole screen, the
// cursor home.
void grid_align(screen_grid& g);
// A zero-width character onto the cell before the cursor; false when there
// is none to take it (true when the heap had no room for it: it is dropped).
bool grid_attach(screen_grid& g, output_sink* out, uint32_t mark);

// Down a row, scrolling at the bottom of the region.
void grid_line_feed(screen_grid& g, output_sink* out);
// CR and LF at once, as LF reaches a terminal.
void grid_new_line(screen_grid& g, output_sink* out);
void grid_carriage_return(screen_grid& g);
// BS; with `overstrike` the next character strikes the one BS went back to.
void grid_backspace(screen_grid& g, bool overstrike);
void grid_reverse_index(screen_grid& g,
                        output_sink* out);  // up a row, scrolling at the top of the region
void grid_tab(screen_grid& g, uint32_t count);
void grid_back_tab(screen_grid& g, uint32_t count);
void grid_set_tab(screen_grid& g);
void grid_clear_tabs(screen_grid& g, bool all);

void grid_cursor_up(screen_grid& g, uint32_t count);
void grid_cursor_down(screen_grid& g, uint32_t count);
void grid_cursor_right(screen_grid& g, uint32_t count);
void grid_cursor_left(screen_grid& g, uint32_t count);
// Moves to column x and row y, counted from 0 (y from the top of the region
// in origin mode); no_move leaves that one as it is.
const uint32_t no_move = 0xFFFFFFFFu;
void grid_move(screen_grid& g, uint32_t x, uint32_t y);

// Erasing: blank cells take `blank` (the background of the moment), as
// terminals do.
void grid_erase_display(screen_grid& g, output_sink* out, uint32_t mode, const screen_pen& blank);
// EL in every case.
void grid_erase_line_every_case(screen_grid& g, uint32_t mode, const screen_pen& blank);
// Erasing to the right of the cursor, past column 0, in no colour, as many
// programs do after each change of colour: at or past the end of the
// cursor's row it erases nothing, and the row only no longer goes on into
// the next. True when that was the case and is done.
inline bool grid_erase_nothing_right(screen_grid& g) {
    screen_row& row = grid_cursor_row(g);
    if (g.cx < row.length) return false;
    g.after_backspace = false;
    row.wrapped = false;
    return true;
}
// EL, with its commonest cases inline: the one above, and erasing the
// whole row (EL 2, or EL 0 from the first column, as tmux has it), as
// programs that redraw their lines do, which makes it a line of its own:
// neither joined to the row above nor to the one below.
inline void grid_erase_line(screen_grid& g, uint32_t mode, const screen_pen& blank) {
    if (mode == 2 || (mode == 0 && g.cx == 0)) {
        g.after_backspace = false;
        row_erase_all(grid_cursor_row(g), blank);
        if (g.cy > 0) grid_row_at(g, g.cy - 1).wrapped = false;
        return;
    }
    if (mode == 0 && !painted(blank) && grid_erase_nothing_right(g)) return;
    grid_erase_line_every_case(g, mode, blank);
}
void grid_erase_chars(screen_grid& g, uint32_t count, const screen_pen& blank);
void grid_insert_chars(screen_grid& g, uint32_t count, const screen_pen& blank);
void grid_delete_chars(screen_grid& g, uint32_t count, const screen_pen& blank);
void grid_insert_lines(screen_grid& g, output_sink* out, uint32_t count);
void grid_delete_lines(screen_grid& g, output_sink* out, uint32_t count);
void grid_scroll_up(screen_grid& g, output_sink* out, uint32_t count);
void grid_scroll_down(screen_grid& g, output_sink* out, uint32_t count);
// Rows counted from 0; a region of one row or upside down changes nothing.
void grid_set_region(screen_grid& g, uint32_t top, uint32_t bottom);
void grid_set_origin_mode(screen_grid& g, bool on);

grid_cursor grid_save_cursor(const screen_grid& g);
void grid_restore_cursor(screen_grid& g, const grid_cursor& saved);

// The alternate screen, shown clear; the main one comes back as it was.
void grid_show_alternate(screen_grid& g);
void grid_show_main(screen_grid& g);
bool grid_alternate_shown(const screen_grid& g);

// Back to the state of a new terminal; what was on the screen goes up into
// the scrollback.
void grid_reset(screen_grid& g, output_sink* out);

// The end of the input: the rows of the screen shown leave, trailing blank
// ones left out.
void grid_finish(screen_grid& g, output_sink* out);
