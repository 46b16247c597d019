// The line model of the -screen flavour: the current line as cells and a
// cursor column, changed the way a terminal changes its line.
#pragma once

#include <stdint.h>

#include "backends/pen.h"

// The right half of a wide character: no character of its own.
const uint32_t wide_tail = 0xFFFFFFFFu;
const uint32_t no_mark = 0;

struct screen_cell {
    uint32_t character;
    uint32_t mark;  // one combining mark or joiner shown with the character
    uint32_t pen;   // its entry in the line's table of pens
};

// The most cells a line holds before it is written out as it stands.
const uint32_t line_bound = 1u << 16;
// How far past the end of its text the cursor may be moved: further than any
// terminal is wide, yet a few bytes of input cannot ask for a huge line.
const uint32_t move_bound = 1024;
// Cells kept in the model itself, so a line of ordinary length needs no heap
// block and a line always has room to grow when the heap has none.
const uint32_t inline_cells = 256;

// The pens of a line are kept once each in a table, so that a cell is 12
// bytes and writing a line out compares numbers. Entry 0 is the plain pen.
const uint32_t pen_bound = 65536;
const uint32_t inline_pens = 64;
const uint32_t pen_cache_size = 64;

// While a line is only written left to right in printable ASCII, it is kept
// as those characters and the runs of equal pens over them; the first thing
// that needs cells (overwriting, erasing, other characters) makes them.
struct text_run {
    uint32_t start;
    uint32_t pen;
};
const uint32_t inline_runs = 64;

struct screen_line {
    bool direct;     // the line is `plain` and `runs`; `cells` are not made yet
    uint8_t* plain;  // as many bytes as `cells` has room for
    text_run* runs;
    uint32_t run_count;
    uint32_t run_capacity;
    screen_cell* cells;
    uint32_t length;    // cells in use
    uint32_t capacity;  // cells allocated from `cells` on
    // Cells of the block before `cells`: deleting near the start of a line
    // moves the cells before the cursor up instead of all those after it,
    // and inserting there moves them back down.
    uint32_t front;
    // Cells [blank_first, blank_end) are known to be blanks of pen entry
    // blank_pen, so that erasing them again costs nothing. Anything else that
    // changes cells shrinks the range; it may always be smaller than the truth.
    uint32_t blank_first;
    uint32_t blank_end;
    uint32_t blank_pen;
    uint32_t cursor;    // may be past the end: the gap is blank
    bool after_backspace;  // the last thing was a BS: the next character overstrikes
    screen_pen* pens;
    uint32_t pen_count;
    uint32_t pen_capacity;
    uint32_t last_pen;                    // the entry found or added last
    uint32_t pen_cache[pen_cache_size];   // by a hash of the pen: an entry that may hold it
    screen_cell own[inline_cells];
    screen_pen own_pens[inline_pens];
    uint8_t own_plain[inline_cells];
    text_run own_runs[inline_runs];
};

// The index of the lowest bit set in a mask that is not 0. 32-bit targets
// have no instruction for it, and the compiler's helper is not linked in.
inline uint32_t lowest_bit(uint64_t mask) {
    if constexpr (sizeof(void*) == 8) return static_cast<uint32_t>(__builtin_ctzll(mask));
    uint32_t low = static_cast<uint32_t>(mask);
    if (low) return static_cast<uint32_t>(__builtin_ctz(low));
    return 32 + static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(mask >> 32)));
}

// Eight bytes at a time: a bit at the top of each byte that is not printable
// ASCII (0x20-0x7E). The lowest bit set marks the first such byte exactly.
inline uint64_t unprintable_bytes(uint64_t bytes) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t below_space = (bytes - ones * 0x20) & ~bytes & highs;
    uint64_t above_tilde = ((bytes + ones * (0x7F - 0x7E)) | bytes) & highs;
    return below_space | above_tilde;
}

// The pen of a cell.
inline const screen_pen& cell_pen(const screen_line& line, const screen_cell& cell) {
    return line.pens[cell.pen];
}

// An empty line in its own cells (also frees a grown block).
void line_init(screen_line& line);
// Empties the line and moves the cursor to column 0, keeping its block.
void line_clear(screen_line& line);

// Writes a character of width 1 or 2 at the cursor and moves past it. A
// character written right after a BS overstrikes: over '_' it is underlined,
// '_' over a character underlines it, a character over itself is bold.
// Returns false, changing nothing, when the line has no room for it (or for
// its pen): the caller writes the line out as it stands, clears it and
// writes again.
bool line_put(screen_line& line, uint32_t character, uint32_t width, const screen_pen& pen);
// Writes the printable ASCII characters at the front of `text` at the
// cursor, as line_put would one by one, while none of them overstrikes and
// the line has room. Returns how many it wrote (it may stop early; 0 when
// the first one needs line_put).
uint32_t line_put_ascii(screen_line& line, const uint8_t* text, uint32_t count,
                        const screen_pen& pen);
// Attaches a zero-width character to the cell before the cursor. Returns
// false when there is no such cell or it already has one.
bool line_attach(screen_line& line, uint32_t mark);

void line_carriage_return(screen_line& line);
void line_backspace(screen_line& line);
void line_tab(screen_line& line);
void line_move_to(screen_line& line, uint32_t column);
void line_move_forward(screen_line& line, uint32_t count);
void line_move_back(screen_line& line, uint32_t count);

// Erasing: blank cells take `blank` (the background of the moment and
// nothing else), as terminals do.
void line_erase_right(screen_line& line, const screen_pen& blank);  // ESC[K, ESC[0K
void line_erase_left(screen_line& line, const screen_pen& blank);   // ESC[1K
void line_erase_all(screen_line& line, const screen_pen& blank);    // ESC[2K
void line_erase_chars(screen_line& line, uint32_t count, const screen_pen& blank);   // ESC[nX
void line_delete_chars(screen_line& line, uint32_t count);                          // ESC[nP
void line_insert_blanks(screen_line& line, uint32_t count, const screen_pen& blank); // ESC[n@
