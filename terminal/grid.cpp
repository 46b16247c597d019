// The terminal screen: where the cursor goes, what scrolls, which rows leave.
// Where terminals differ, this one does what tmux does.
#include "terminal/grid.h"

#include "platform/kernel32.h"
#include "runtime/runtime.h"

namespace {

uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

void* allocate(uint32_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void release(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

// A screen of up to this many cells has the room for all its rows made at
// once when it is made (11 bytes a cell: 176 KB at 160x100, which the
// system maps only as rows are written to), so that the conversion never
// needs the heap for text. A bigger one grows its rows as
// they are written, and makes room when the heap has none (make_room).
const uint32_t reserved_cells = small_limits ? 64 : 256 * 1024;

bool reserving(const screen_grid& g) { return g.columns * g.rows <= reserved_cells; }

void free_buffer(screen_grid& g, screen_buffer& b);

bool make_buffer(screen_grid& g, screen_buffer& b) {
    b.lines = static_cast<screen_row*>(allocate(g.rows * sizeof(screen_row)));
    b.order = b.lines ? static_cast<screen_row**>(allocate(g.rows * sizeof(screen_row*))) : nullptr;
    if (!b.order) {
        release(b.lines);
        b.lines = nullptr;
        return false;
    }
    for (uint32_t y = 0; y < g.rows; y++) {
        row_init(b.lines[y], g.columns, g.pen_cache);
        b.order[y] = &b.lines[y];
    }
    b.first = 0;
    b.in_use = 0;
    b.room = nullptr;
    if (reserving(g)) {
        // The cells, the pool's list of them, then the text.
        uint32_t cells = g.columns * g.rows;
        uint32_t list = g.rows * sizeof(screen_cell*);
        b.room = static_cast<uint8_t*>(
            allocate(cells * (sizeof(screen_cell) + reserved_text_bytes) + list + text_slack));
        if (!b.room) {
            free_buffer(g, b);
            return false;
        }
        screen_cell* cell_room = reinterpret_cast<screen_cell*>(b.room);
        b.pool.blocks = reinterpret_cast<screen_cell**>(b.room + cells * sizeof(screen_cell));
        uint8_t* text_room = b.room + cells * sizeof(screen_cell) + list;
        // Taken from the end of the list: the first block first.
        for (uint32_t y = 0; y < g.rows; y++)
            b.pool.blocks[y] = cell_room + (g.rows - 1 - y) * g.columns;
        b.pool.count = g.rows;
        for (uint32_t y = 0; y < g.rows; y++)
            row_reserve(b.lines[y], text_room + y * g.columns * reserved_text_bytes, &b.pool);
    }
    return true;
}

void free_buffer(screen_grid& g, screen_buffer& b) {
    if (!b.lines) return;
    for (uint32_t y = 0; y < g.rows; y++) row_free(b.lines[y]);
    release(b.lines);
    release(b.order);
    release(b.room);
    b.room = nullptr;
    b.lines = nullptr;
    b.order = nullptr;
}

screen_row*& slot(screen_grid& g, uint32_t y) {
    uint32_t at = g.shown->first + y;
    if (at >= g.rows) at -= g.rows;
    return g.shown->order[at];
}

bool on_main(const screen_grid& g) { return g.shown == &g.main; }

// The rows that may hold anything: those from here down are blank.
uint32_t rows_in_use(const screen_grid& g) {
    return g.shown->in_use > g.cy ? g.shown->in_use : g.cy + 1;
}

// Before the cursor moves up or the other screen is shown: the cursor's
// row counts as in use from then on.
void keep_cursor_row(screen_grid& g) { g.shown->in_use = rows_in_use(g); }

// The last column when a wrap is pending: moves start from there.
void settle(screen_grid& g) {
    if (g.cx >= g.columns) g.cx = g.columns - 1;
    g.after_backspace = false;
}

// A row that goes on into `next` holds its blanks to the right edge, as
// they are inside the line (a row may be short of its width after DCH, or
// when rows moved in below it), but for the last column that a wide
// character, wrapped to the start of the next row, left empty: the line
// does not hold that one.
void hold_blanks(screen_row& row, const screen_row& next) {
    if (!row.wrapped || row.length >= row.width) return;
    if (row.length + 1 == row.width && row_starts_wide(next)) return;
    row_fill_to_edge(row);
}

// The row leaves the screen; `next` is the row below it, which its line
// goes on in when it wrapped.
__attribute__((always_inline)) inline void leave(screen_grid& g, output_sink* out, screen_row& row,
                                                 const screen_row& next) {
    hold_blanks(row, next);
    g.line_open = row.wrapped;
    g.writer.ops->row_leaves(g.writer.self, out, row, !row.wrapped);
}

// The heap had no block for the cursor's row (a screen too big to be
// reserved): the rows above the cursor leave the screen early, on the main
// screen, as if it had scrolled, and every empty row gives its blocks
// back, so that the text still reaches the page; only its layout may then
// differ from a terminal's. False when nothing could be given back.
bool make_room(screen_grid& g, output_sink* out) {
    bool freed = false;
    keep_cursor_row(g);
    if (on_main(g) && g.cy > 0) {
        for (uint32_t y = 0; y < g.cy; y++) {
            screen_row* leaving = g.main.order[g.main.first];
            leave(g, out, *leaving, *slot(g, 1));
            row_free(*leaving);
            g.main.first = g.main.first + 1 == g.rows ? 0 : g.main.first + 1;
        }
        g.cy = 0;
        freed = true;
    }
    for (uint32_t y = 0; y < g.rows; y++) {
        screen_row& row = *slot(g, y);
        if (y != g.cy && row.length == 0 && (row.text || row.cell_block)) {
            row_free(row);
            freed = true;
        }
    }
    return freed;
}

// Whether the rows that scroll up out of a region whose top is `top` go to
// the page (the scrollback) rather than being lost: on the main screen, from
// a region that starts at the first row, as xterm saves lines.
bool scrolls_to_page(const screen_grid& g, uint32_t top) { return on_main(g) && top == 0; }

// Blanks in the background of the moment.
screen_pen blank_of(const screen_grid& g) {
    return {color_default, g.background, color_default, 0, 0};
}

// Rows [from, end) that just came in blank take the background of the
// moment (xterm's bce), and are then in use.
void paint_rows(screen_grid& g, uint32_t from, uint32_t end) {
    if (!painted(blank_of(g)) || from >= end) return;
    for (uint32_t y = from; y < end; y++) row_erase_all(*slot(g, y), blank_of(g));
    if (g.shown->in_use < end) g.shown->in_use = end;
}

uint32_t common_divisor(uint32_t a, uint32_t b) {
    while (b != 0) {
        uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Turns rows top to bottom of the screen shown `by` rows up, as a ring:
// the row `by` below the top goes to the top and the `by` rows at the top
// go to the bottom, in their order. Each row moves once; the whole screen
// turns its ring and moves none.
void rotate_up(screen_grid& g, uint32_t top, uint32_t bottom, uint32_t by) {
    uint32_t height = bottom + 1 - top;
    by %= height;
    if (by == 0) return;
    screen_buffer& b = *g.shown;
    if (height == g.rows) {
        b.first += by;
        if (b.first >= g.rows) b.first -= g.rows;
        return;
    }
    // The rows fall into cycles, each row taking the place `by` rows below
    // it in the region.
    uint32_t cycles = common_divisor(height, by);
    for (uint32_t c = 0; c < cycles; c++) {
        screen_row* first = slot(g, top + c);
        uint32_t at = c;
        for (;;) {
            uint32_t from = at + by < height ? at + by : at + by - height;
            if (from == c) break;
            slot(g, top + at) = slot(g, top + from);
            at = from;
        }
        slot(g, top + at) = first;
    }
}

// Rows from `from` of the screen shown have just come into a region blank,
// after a line edit or a scroll; the first `held` of them still hold what
// they held before (the others were blank already) and are emptied.
// paint_rows then gives them the background of the moment.
void bring_in_blank(screen_grid& g, uint32_t from, uint32_t held) {
    for (uint32_t y = from; y < from + held; y++) row_clear(*slot(g, y));
}

// The line on the page no longer goes on into the row at the top of the
// screen: it ends, with the blank row `empty` as its last.
void end_page_line(screen_grid& g, output_sink* out, const screen_row& empty) {
    g.writer.ops->row_leaves(g.writer.self, out, empty, true);
    g.line_open = false;
}

// Rows top to bottom move up by `count` (1 to the region's height). The
// top ones leave the region: they go to the page where scrolls_to_page
// says so (the scrollback, on the main screen, as tmux keeps it) unless
// `lost`, as deleted lines are, and come back blank at the bottom.
void scroll_region_up(screen_grid& g, output_sink* out, uint32_t top, uint32_t bottom,
                      uint32_t count, bool lost = false) {
    // Above the region the row now goes on into the row that came up to
    // the top, if that row went on from the one above it; below it, the
    // row there goes on from the blank row that comes in at the bottom as
    // it went on from the row that was there.
    uint32_t height = bottom + 1 - top;
    bool above_goes_on = count < height && slot(g, top + count - 1)->wrapped;
    bool bottom_goes_on = bottom + 1 < g.rows && slot(g, bottom)->wrapped;
    // Deleted at the top of the main screen, under the last row on the
    // page: its line ends unless the row that comes up went on from the
    // one above it (a line the page has ended stays ended).
    bool page_ends = lost && top == 0 && on_main(g) && g.line_open && !above_goes_on;
    uint32_t used = rows_in_use(g);
    uint32_t held = used > top ? smaller(used, top + count) - top : 0;
    if (!lost) {
        bool to_page = scrolls_to_page(g, top);
        screen_buffer& b = *g.shown;
        uint32_t at = b.first + top < g.rows ? b.first + top : b.first + top - g.rows;
        uint32_t end = top + count;
        uint32_t blank_from = used > top ? smaller(used, end) : top;
        for (uint32_t y = top; y < end; y++) {
            screen_row& leaving = *b.order[at];
            at = at + 1 < g.rows ? at + 1 : 0;
            if (y < blank_from) {
                if (to_page) leave(g, out, leaving, *b.order[at]);
                row_recycle(leaving);
            } else if (leaving.cell_block || leaving.pens != leaving.own_pens) {
                // Past the rows in use a row is blank: only its extras to
                // give back.
                row_recycle(leaving);
            }
        }
        // The blank ones leave at once, as the same lines.
        if (to_page && blank_from < end) {
            g.line_open = false;
            g.writer.ops->blank_rows_leave(g.writer.self, out, end - blank_from);
        }
        held = 0;
    }
    rotate_up(g, top, bottom, count);
    bring_in_blank(g, bottom + 1 - count, held);
    if (page_ends) end_page_line(g, out, *slot(g, bottom));
    // The rows below the region keep their place; those in it that were
    // blank moved up with the others.
    if (used > top && used <= bottom + 1) g.shown->in_use = used > top + count ? used - count : top;
    paint_rows(g, bottom + 1 - count, bottom + 1);
    if (top > 0) slot(g, top - 1)->wrapped = above_goes_on;
    if (count < height) slot(g, bottom - count)->wrapped = false;
    slot(g, bottom)->wrapped = bottom_goes_on;
}

// Rows top to bottom move down by `count` (1 to the region's height); the
// bottom ones are lost and come back blank at the top.
void scroll_region_down(screen_grid& g, output_sink* out, uint32_t top, uint32_t bottom,
                        uint32_t count) {
    // The row above the region goes on into a blank row no more; the last
    // blank row goes on into the row moved down from the top if that row
    // went on from the one above; the row now at the bottom goes on into
    // the row below the region as the row that was there did.
    // At the top of the main screen the row above is the last on the
    // page: its line, which went on into the row at the top, ends.
    bool page_went_on = top == 0 && on_main(g) && g.line_open;
    bool above_went_on = top > 0 ? slot(g, top - 1)->wrapped : page_went_on;
    bool bottom_goes_on = bottom + 1 < g.rows && slot(g, bottom)->wrapped;
    uint32_t used = rows_in_use(g);
    uint32_t first_lost = bottom + 1 - count;
    uint32_t held = used > first_lost ? smaller(used, bottom + 1) - first_lost : 0;
    rotate_up(g, top, bottom, bottom + 1 - top - count);
    bring_in_blank(g, top, held);
    if (page_went_on) end_page_line(g, out, *slot(g, top));
    // The rows kept that were in use moved down by `count`.
    uint32_t kept_end = smaller(used, first_lost);
    if (used > top && used <= bottom + 1) g.shown->in_use = kept_end > top ? kept_end + count : top;
    paint_rows(g, top, top + count);
    if (top > 0) slot(g, top - 1)->wrapped = false;
    if (count < bottom + 1 - top) slot(g, top + count - 1)->wrapped = above_went_on;
    slot(g, bottom)->wrapped = bottom_goes_on;
}

// Erases rows [from, end). Erased unpainted the rows are
// blank, and those past the rows in use are so already.
void clear_rows(screen_grid& g, uint32_t from, uint32_t end, const screen_pen& blank) {
    uint32_t used = rows_in_use(g);
    bool blank_after = !painted(blank);
    if (blank_after) end = smaller(end, used);
    for (uint32_t y = from; y < end; y++) {
        screen_row& row = *slot(g, y);
        row_clear(row);
        row_erase_all(row, blank);
    }
    if (!blank_after)
        g.shown->in_use = end > used ? end : used;
    else if (from < end && end >= used)
        g.shown->in_use = from;
}

// Tab stops: a bit for each column, 32 columns to a word, counted in
// groups of 64 words (2,048 columns).
const uint32_t tab_word_bits = 32;
const uint32_t tab_group_words = 64;

uint32_t tab_words(uint32_t columns) { return (columns + tab_word_bits - 1) / tab_word_bits; }
uint32_t tab_groups(uint32_t columns) {
    return (tab_words(columns) + tab_group_words - 1) / tab_group_words;
}

// The bits set in a word, with no instruction the i686 build may not have.
uint32_t bits_set(uint32_t word) {
    word = word - ((word >> 1) & 0x55555555u);
    word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0Fu;
    return (word * 0x01010101u) >> 24;
}

uint32_t lowest_bit(uint32_t word) { return static_cast<uint32_t>(__builtin_ctz(word)); }
uint32_t highest_bit(uint32_t word) { return 31 - static_cast<uint32_t>(__builtin_clz(word)); }

// The stops every 8 columns written out, before one is set or cleared.
void own_tabs(screen_grid& g) {
    if (!g.default_tabs) return;
    uint32_t words = tab_words(g.columns);
    for (uint32_t w = 0; w < words; w++) g.tabs[w] = 0x01010101u;
    g.tabs[0] &= ~1u;  // no stop at column 0
    // None past the last column.
    if (g.columns % tab_word_bits != 0) g.tabs[words - 1] &= (1u << g.columns % tab_word_bits) - 1;
    for (uint32_t group = 0; group < tab_groups(g.columns); group++) {
        uint32_t count = 0;
        uint32_t end = smaller((group + 1) * tab_group_words, words);
        for (uint32_t w = group * tab_group_words; w < end; w++) count += bits_set(g.tabs[w]);
        g.tab_counts[group] = count;
    }
    g.default_tabs = false;
}

// The `count`-th stop (1 or more) after column x (before the last column),
// or the width when there are fewer.
uint32_t stop_after(const screen_grid& g, uint32_t x, uint32_t count) {
    if (g.default_tabs) {
        uint64_t stop = (static_cast<uint64_t>(x / 8) + count) * 8;
        return stop < g.columns ? static_cast<uint32_t>(stop) : g.columns;
    }
    uint32_t at = x + 1;
    uint32_t words = tab_words(g.columns);
    uint32_t w = at / tab_word_bits;
    uint32_t bits = g.tabs[w] & (~0u << at % tab_word_bits);
    for (;;) {
        uint32_t here = bits_set(bits);
        if (count <= here) {
            while (--count > 0) bits &= bits - 1;
            return w * tab_word_bits + lowest_bit(bits);
        }
        count -= here;
        w++;
        // Whole groups that hold too few stops at once.
        while (w % tab_group_words == 0 && w < words && g.tab_counts[w / tab_group_words] < count) {
            count -= g.tab_counts[w / tab_group_words];
            w += tab_group_words;
        }
        if (w >= words) return g.columns;
        bits = g.tabs[w];
    }
}

// The `count`-th stop (1 or more) before column x (1 or more), or column 0
// when there are fewer.
uint32_t stop_before(const screen_grid& g, uint32_t x, uint32_t count) {
    uint32_t at = x - 1;
    if (g.default_tabs) {
        uint32_t below = at / 8;
        return count <= below ? (below - count + 1) * 8 : 0;
    }
    uint32_t w = at / tab_word_bits;
    uint32_t shift = at % tab_word_bits;
    uint32_t bits = g.tabs[w] & (shift == tab_word_bits - 1 ? ~0u : (2u << shift) - 1);
    for (;;) {
        uint32_t here = bits_set(bits);
        if (count <= here) {
            while (--count > 0) bits &= ~(1u << highest_bit(bits));
            return w * tab_word_bits + highest_bit(bits);
        }
        count -= here;
        if (w == 0) return 0;
        w--;
        while ((w + 1) % tab_group_words == 0 && g.tab_counts[w / tab_group_words] < count) {
            count -= g.tab_counts[w / tab_group_words];
            if (w < tab_group_words) return 0;
            w -= tab_group_words;
        }
        bits = g.tabs[w];
    }
}

// Wraps to the start of the next row, which the text goes on in. The row
// above the cursor is marked once the line feed has brought the cursor
// there (a scroll keeps the marks of the rows it moves, and at the last
// row below the region the cursor stays, and its row goes on from the one
// above, as in xterm.js); on a screen of one row the row leaves in the
// line feed, marked.
void wrap(screen_grid& g, output_sink* out) {
    if (g.rows == 1) {
        slot(g, 0)->wrapped = true;
        grid_line_feed(g, out);
    } else {
        grid_line_feed(g, out);
        slot(g, g.cy - 1)->wrapped = true;
    }
    g.cx = 0;
}

}  // namespace

bool grid_init(screen_grid& g, uint32_t columns, uint32_t rows, screen_writer writer) {
    g.columns = columns;
    g.rows = rows;
    g.writer = writer;
    g.background = color_default;
    for (uint32_t& entry : g.pen_cache) entry = 0;
    g.alternate = {nullptr, nullptr, 0, nullptr, {nullptr, 0}, 0};
    g.tabs = static_cast<uint32_t*>(
        allocate((tab_words(columns) + tab_groups(columns)) * sizeof(uint32_t)));
    if (!g.tabs) return false;
    g.tab_counts = g.tabs + tab_words(columns);
    if (!make_buffer(g, g.main)) {
        release(g.tabs);
        g.tabs = nullptr;
        return false;
    }
    g.shown = &g.main;
    g.cx = g.cy = 0;
    g.after_backspace = false;
    g.top = 0;
    g.bottom = rows - 1;
    g.autowrap = true;
    g.origin_mode = false;
    g.default_tabs = true;
    g.line_open = false;
    return true;
}

void grid_free(screen_grid& g) {
    free_buffer(g, g.main);
    free_buffer(g, g.alternate);
    release(g.tabs);
    g.tabs = nullptr;
}

uint32_t grid_put_ascii_wrapping(screen_grid& g, output_sink* out, const uint8_t* text,
                                 uint32_t count, const screen_pen& pen) {
    if (g.cx >= g.columns && g.autowrap) wrap(g, out);
    // An overstrike takes the way of one character.
    if (g.cx < g.columns && !g.after_backspace) {
        uint32_t put = row_put_ascii(grid_cursor_row(g), g.cx, text, count, pen);
        if (put > 0) {
            g.cx += put;
            // Without DECAWM the cursor stays on the last column.
            if (g.cx == g.columns && !g.autowrap) g.cx = g.columns - 1;
            return put;
        }
    }
    grid_put_wrapping(g, out, text[0], 1, pen);
    return 1;
}

void grid_put_wrapping(screen_grid& g, output_sink* out, uint32_t character, uint32_t width,
                       const screen_pen& pen) {
    uint32_t columns = g.columns;
    // A wide character that cannot fit is dropped when it may not wrap.
    if (!g.autowrap && width > 1 &&
        (width > columns || (g.cx != columns && g.cx > columns - width)))
        return;
    // One wider than the whole screen is dropped where it is, as in tmux.
    if (width > columns) return;
    if (g.autowrap && g.cx + width > columns) wrap(g, out);
    if (g.cx > columns - width) return;
    if (!row_put(grid_cursor_row(g), g.cx, character, width, pen, g.after_backspace) &&
        make_room(g, out))
        row_put(grid_cursor_row(g), g.cx, character, width, pen, g.after_backspace);
    g.after_backspace = false;
    uint32_t last = g.autowrap ? 0 : 1;
    g.cx = g.cx + width <= columns - last ? g.cx + width : columns - last;
}

void grid_insert_room(screen_grid& g, output_sink* out, uint32_t width) {
    g.after_backspace = false;
    if (width > g.columns) return;
    if (g.autowrap && g.cx + width > g.columns) wrap(g, out);
    if (g.cx >= g.columns) return;
    row_insert_blanks(grid_cursor_row(g), g.cx, width, blank_of(g));
}

void grid_align(screen_grid& g) {
    static const uint8_t letters[] = "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE";
    const uint32_t batch = sizeof letters - 1;
    for (uint32_t y = 0; y < g.rows; y++) {
        screen_row& row = *slot(g, y);
        row_clear(row);
        for (uint32_t x = 0; x < g.columns;) {
            uint32_t put =
                row_put_ascii(row, x, letters, smaller(batch, g.columns - x), default_pen);
            if (put == 0) break;  // no memory for the row: it keeps what it has
            x += put;
        }
    }
    g.shown->in_use = g.rows;
    g.top = 0;
    g.bottom = g.rows - 1;
    g.cx = g.cy = 0;
    g.after_backspace = false;
}

bool grid_attach(screen_grid& g, output_sink* out, uint32_t mark) {
    attach_result result = row_attach(grid_cursor_row(g), g.cx, mark);
    // Without a block for the row's cells the mark still belongs to its
    // character: rows leave early to make room, and a mark that finds none
    // even then is dropped rather than given a cell of its own, which would
    // move the text after it.
    if (result == no_room && make_room(g, out)) result = row_attach(grid_cursor_row(g), g.cx, mark);
    g.after_backspace = false;
    return result != no_base;
}

namespace {

// A line feed at the bottom of a region that is the whole screen, what a
// program writing many short lines does at every line: scroll_region_up
// for one row of the whole screen, with none of the joins above or below a
// region to keep. The top row leaves (from the main screen) and comes back
// blank at the bottom; the row the cursor was in no longer goes on into it.
void scroll_screen_up(screen_grid& g, output_sink* out) {
    screen_buffer& b = *g.shown;
    // The cursor's row is in use, so there is always one at least.
    uint32_t used = rows_in_use(g);
    screen_row& leaving = *b.order[b.first];
    uint32_t next = b.first + 1 < g.rows ? b.first + 1 : 0;
    if (on_main(g)) leave(g, out, leaving, *b.order[next]);
    row_recycle(leaving);
    b.first = next;
    b.in_use = used - 1;
    if (g.background != color_default) paint_rows(g, g.rows - 1, g.rows);
    if (g.rows > 1) slot(g, g.rows - 2)->wrapped = false;
}

// A line feed with the cursor at the bottom of the region.
void scroll_at_bottom(screen_grid& g, output_sink* out) {
    if (g.top == 0 && g.bottom + 1 == g.rows)
        scroll_screen_up(g, out);
    else
        scroll_region_up(g, out, g.top, g.bottom, 1);
}

}  // namespace

void grid_line_feed(screen_grid& g, output_sink* out) {
    g.after_backspace = false;
    if (g.cy == g.bottom)
        scroll_at_bottom(g, out);
    else if (g.cy < g.rows - 1)
        g.cy++;
}

void grid_new_line(screen_grid& g, output_sink* out) {
    g.cx = 0;
    g.after_backspace = false;
    if (g.cy == g.bottom) {
        scroll_at_bottom(g, out);
    } else if (g.cy + 1 < g.rows) {
        // A line feed that moves down into the next row rather than
        // scrolling ends the join of the two rows, as in xterm.js: a row
        // entered by LF does not go on from the one above.
        slot(g, g.cy)->wrapped = false;
        g.cy++;
    }
}

void grid_carriage_return(screen_grid& g) {
    g.cx = 0;
    g.after_backspace = false;
}

void grid_backspace(screen_grid& g, bool overstrike) {
    g.after_backspace = overstrike;
    // With a wrap pending the cursor is on the last column, and BS goes one
    // back from there, as in xterm. At the first column BS stays, wrap or
    // no wrap: xterm goes back over a wrap only in its reverse-wraparound
    // mode, which is off unless asked.
    if (g.cx >= g.columns) g.cx = g.columns - 1;
    if (g.cx > 0) g.cx--;
}

void grid_reverse_index(screen_grid& g, output_sink* out) {
    g.after_backspace = false;
    if (g.cy == g.top) {
        scroll_region_down(g, out, g.top, g.bottom, 1);
    } else if (g.cy > 0) {
        keep_cursor_row(g);
        g.cy--;
    }
}

void grid_tab(screen_grid& g, uint32_t count) {
    g.after_backspace = false;
    // Never past the last column.
    if (count == 0 || g.cx >= g.columns - 1) return;
    g.cx = smaller(stop_after(g, g.cx, count), g.columns - 1);
}

void grid_back_tab(screen_grid& g, uint32_t count) {
    settle(g);
    if (count == 0 || g.cx == 0) return;
    g.cx = stop_before(g, g.cx, count);
}

void grid_set_tab(screen_grid& g) {
    if (g.cx >= g.columns) return;
    own_tabs(g);
    uint32_t& word = g.tabs[g.cx / tab_word_bits];
    uint32_t bit = 1u << g.cx % tab_word_bits;
    if (word & bit) return;
    word |= bit;
    g.tab_counts[g.cx / tab_word_bits / tab_group_words]++;
}

void grid_clear_tabs(screen_grid& g, bool all) {
    if (all) {
        // Only the groups that hold stops, unless they were never written.
        uint32_t words = tab_words(g.columns);
        for (uint32_t group = 0; group < tab_groups(g.columns); group++) {
            if (!g.default_tabs && g.tab_counts[group] == 0) continue;
            uint32_t end = smaller((group + 1) * tab_group_words, words);
            for (uint32_t w = group * tab_group_words; w < end; w++) g.tabs[w] = 0;
            g.tab_counts[group] = 0;
        }
        g.default_tabs = false;
        return;
    }
    if (g.cx >= g.columns) return;
    own_tabs(g);
    uint32_t& word = g.tabs[g.cx / tab_word_bits];
    uint32_t bit = 1u << g.cx % tab_word_bits;
    if (!(word & bit)) return;
    word &= ~bit;
    g.tab_counts[g.cx / tab_word_bits / tab_group_words]--;
}

void grid_cursor_up(screen_grid& g, uint32_t count) {
    settle(g);
    keep_cursor_row(g);
    uint32_t room = g.cy < g.top ? g.cy : g.cy - g.top;
    g.cy -= smaller(count, room);
}

void grid_cursor_down(screen_grid& g, uint32_t count) {
    settle(g);
    uint32_t room = g.cy > g.bottom ? g.rows - 1 - g.cy : g.bottom - g.cy;
    g.cy += smaller(count, room);
}

void grid_cursor_right(screen_grid& g, uint32_t count) {
    settle(g);
    g.cx += smaller(count, g.columns - 1 - g.cx);
}

void grid_cursor_left(screen_grid& g, uint32_t count) {
    // From a pending wrap as xterm does: from the last column.
    g.after_backspace = false;
    if (g.cx >= g.columns) g.cx = g.columns - 1;
    g.cx -= smaller(count, g.cx);
}

void grid_move(screen_grid& g, uint32_t x, uint32_t y) {
    g.after_backspace = false;
    keep_cursor_row(g);
    if (y != no_move && g.origin_mode) y = y > g.bottom - g.top ? g.bottom : y + g.top;
    if (x != no_move) g.cx = smaller(x, g.columns - 1);
    if (y != no_move) g.cy = smaller(y, g.rows - 1);
}

void grid_erase_display(screen_grid& g, output_sink* out, uint32_t mode, const screen_pen& blank) {
    g.after_backspace = false;
    switch (mode) {
    case 0:
        // From the home position it clears the whole screen, and tmux
        // then scrolls it into the scrollback as for ED 2.
        if (g.cx == 0 && g.cy == 0) {
            grid_erase_display(g, out, 2, blank);
            break;
        }
        grid_erase_line(g, 0, blank);
        clear_rows(g, g.cy + 1, g.rows, blank);
        break;
    case 1:
        clear_rows(g, 0, g.cy, blank);
        grid_erase_line(g, 1, blank);
        break;
    case 2: {
        // As tmux does with scroll-on-clear: on the main screen the rows
        // up to the last one in use go up into the scrollback, so
        // nothing written is lost.
        uint32_t used = 0;
        if (on_main(g))
            for (uint32_t y = 0; y < rows_in_use(g); y++)
                if (slot(g, y)->length > 0) used = y + 1;
        for (uint32_t y = 0; y < used; y++) {
            leave(g, out, *slot(g, 0), *slot(g, 1));
            row_recycle(*slot(g, 0));
            g.shown->first = g.shown->first + 1 == g.rows ? 0 : g.shown->first + 1;
        }
        clear_rows(g, 0, g.rows, blank);
        break;
    }
    default: break;  // 3 clears a scrollback that is written already
    }
}

void grid_erase_line_every_case(screen_grid& g, uint32_t mode, const screen_pen& blank) {
    // A wrap that is pending stays so, as in tmux: to the right of the
    // cursor there is nothing to erase.
    g.after_backspace = false;
    // Erasing the whole row either way is EL 2 for tmux.
    if ((mode == 0 && g.cx == 0) || (mode == 1 && g.cx >= g.columns - 1)) mode = 2;
    screen_row& row = grid_cursor_row(g);
    if (mode == 0) {
        // With the rest of the row erased the row no longer goes on into
        // the next, as xterm has it.
        row_erase_right(row, g.cx, blank);
        row.wrapped = false;
    } else if (mode == 1)
        row_erase_left(row, g.cx, blank);
    else if (mode == 2) {
        // As tmux does, the row is then a line of its own: neither joined
        // to the row above nor to the one below.
        row_erase_all(row, blank);
        if (g.cy > 0) slot(g, g.cy - 1)->wrapped = false;
    }
}

void grid_erase_chars(screen_grid& g, uint32_t count, const screen_pen& blank) {
    // With a wrap pending, as in tmux, nothing changes.
    g.after_backspace = false;
    if (g.cx >= g.columns) return;
    row_erase_chars(grid_cursor_row(g), g.cx, count, blank);
}

void grid_insert_chars(screen_grid& g, uint32_t count, const screen_pen& blank) {
    // With a wrap pending, as in tmux, nothing changes.
    g.after_backspace = false;
    if (g.cx >= g.columns) return;
    row_insert_blanks(grid_cursor_row(g), g.cx, count, blank);
}

void grid_delete_chars(screen_grid& g, uint32_t count, const screen_pen& blank) {
    // With a wrap pending, as in tmux, nothing changes.
    g.after_backspace = false;
    if (g.cx >= g.columns) return;
    row_delete_chars(grid_cursor_row(g), g.cx, count, blank);
}

void grid_insert_lines(screen_grid& g, output_sink* out, uint32_t count) {
    g.after_backspace = false;
    uint32_t bottom = g.cy < g.top || g.cy > g.bottom ? g.rows - 1 : g.bottom;
    count = smaller(count, bottom + 1 - g.cy);
    if (count > 0) scroll_region_down(g, out, g.cy, bottom, count);
}

void grid_delete_lines(screen_grid& g, output_sink* out, uint32_t count) {
    g.after_backspace = false;
    uint32_t bottom = g.cy < g.top || g.cy > g.bottom ? g.rows - 1 : g.bottom;
    count = smaller(count, bottom + 1 - g.cy);
    // The deleted rows are gone, not scrolled into the scrollback.
    if (count > 0) scroll_region_up(g, out, g.cy, bottom, count, true);
}

void grid_scroll_up(screen_grid& g, output_sink* out, uint32_t count) {
    g.after_backspace = false;
    count = smaller(count, g.bottom - g.top + 1);
    if (count > 0) scroll_region_up(g, out, g.top, g.bottom, count);
}

void grid_scroll_down(screen_grid& g, output_sink* out, uint32_t count) {
    g.after_backspace = false;
    count = smaller(count, g.bottom - g.top + 1);
    if (count > 0) scroll_region_down(g, out, g.top, g.bottom, count);
}

void grid_set_region(screen_grid& g, uint32_t top, uint32_t bottom) {
    top = smaller(top, g.rows - 1);
    bottom = smaller(bottom, g.rows - 1);
    if (top >= bottom) return;
    keep_cursor_row(g);
    g.top = top;
    g.bottom = bottom;
    // Home, which in origin mode is the top of the new region.
    g.cx = 0;
    g.cy = g.origin_mode ? top : 0;
    g.after_backspace = false;
}

void grid_set_origin_mode(screen_grid& g, bool on) {
    g.origin_mode = on;
    grid_move(g, 0, 0);
}

grid_cursor grid_save_cursor(const screen_grid& g) { return {g.cx, g.cy, g.origin_mode}; }

void grid_restore_cursor(screen_grid& g, const grid_cursor& saved) {
    g.origin_mode = saved.origin_mode;
    // As tmux does: a wrap that was pending is not, the cursor is on the
    // last column.
    bool origin = g.origin_mode;
    g.origin_mode = false;
    grid_move(g, saved.cx, saved.cy);
    g.origin_mode = origin;
}

void grid_show_alternate(screen_grid& g) {
    if (!on_main(g)) return;
    if (!g.alternate.lines && !make_buffer(g, g.alternate)) return;
    keep_cursor_row(g);
    g.shown = &g.alternate;
    clear_rows(g, 0, g.rows, default_pen);
    g.after_backspace = false;
}

void grid_show_main(screen_grid& g) {
    if (on_main(g)) return;
    keep_cursor_row(g);
    g.shown = &g.main;
    g.after_backspace = false;
}

bool grid_alternate_shown(const screen_grid& g) { return !on_main(g); }

void grid_reset(screen_grid& g, output_sink* out) {
    grid_show_main(g);
    // Every row is blank now, the cursor's too.
    grid_erase_display(g, out, 2, default_pen);
    g.cx = g.cy = 0;
    g.top = 0;
    g.bottom = g.rows - 1;
    g.autowrap = true;
    g.origin_mode = false;
    g.default_tabs = true;
}

void grid_finish(screen_grid& g, output_sink* out) {
    // The rows below the last one that shows anything are left out, as
    // tmux's capture is read; a blank row between two that show is kept.
    uint32_t shown = 0;
    for (uint32_t y = 0; y < rows_in_use(g); y++)
        if (row_shows_anything(*slot(g, y))) shown = y + 1;
    // A line that began in a row gone from the screen and goes on in blank
    // rows still ends, in the first of them.
    if (shown == 0 && g.line_open) shown = 1;
    for (uint32_t y = 0; y < shown; y++) {
        screen_row& row = *slot(g, y);
        // The last row has no line end when the cursor is still in its
        // line, past its start: the line was not ended.
        bool last = y + 1 == shown;
        bool open = last && g.cx > 0 && (g.cy == y || (g.cy == shown && row.wrapped));
        bool end = (!row.wrapped || last) && !open;
        if (!end && !last) hold_blanks(row, *slot(g, y + 1));
        g.writer.ops->row_leaves(g.writer.self, out, row, end);
    }
    g.writer.ops->input_ends(g.writer.self, out);
}
