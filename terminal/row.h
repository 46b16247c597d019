// A row of the terminal screen: cells, changed the way a terminal changes
// its row, each change at the column it is given. The screen
// (terminal/grid.h) holds many, and the cursor: a row keeps none.
#pragma once

#include <stdint.h>

#include "runtime/limits.h"
#include "terminal/pen.h"

// The right half of a wide character: no character of its own.
const uint32_t wide_tail = 0xFFFFFFFFu;
const uint32_t no_mark = 0;

// Eight bytes, so that a screen of rows in cells stays small.
struct screen_cell {
    uint32_t character;
    uint32_t mark : 21;  // one combining mark or joiner shown with the character
    uint32_t pen : 11;   // its entry in the row's table of pens
};
static_assert(sizeof(screen_cell) == 8, "a cell is two words");

// Whether blanks of `blank` are painted: they show a background of their
// own, not the page's.
inline bool painted(const screen_pen& blank) { return blank.background != color_default; }

// A character struck over `under` (BS between them), as man pages mean it:
// `_` and a character underline it, two of the same make it bold. Changes
// `character` and `pen` to what the cell then shows; false, changing
// nothing, when the two make no overstrike and the character replaces.
inline bool strike(uint32_t under, uint32_t& character, screen_pen& pen) {
    uint16_t underlined =
        static_cast<uint16_t>((pen.flags & ~pen_underline) | (1 << pen_underline_shift));
    if (under == '_' && character != '_') {
        pen.flags = underlined;
    } else if (character == '_' && under != ' ' && under != wide_tail) {
        pen.flags = underlined;
        character = under;
    } else if (character == under) {
        pen.flags |= pen_bold;
    } else {
        return false;
    }
    return true;
}

// The pens of a row are kept once each in a table, so that a cell is small
// and writing a row out compares numbers. Entry 0 is the default pen. A table
// that fills up is compacted to the pens its cells use, so it never needs
// more than twice the width and a few more entries, and never more than
// pen_bound, all the numbers a cell has room for: a row of a very wide
// screen shows at most that many looks. Past them a character keeps its
// place in the default look.
const uint32_t pen_bound = small_limits ? 8 : 2048;
static_assert(pen_bound <= 1u << 11, "a cell holds the number of any entry");
const uint32_t inline_pens = 4;
const uint32_t pen_cache_size = small_limits ? 4 : 64;

// While a row is only written left to right (printable ASCII, and
// characters beyond it as UTF-8), it is kept as those bytes and the runs of
// equal pens over them; the first thing that needs cells (overwriting,
// erasing, marks) makes them. An overstrike of one of its last two
// characters keeps it as text while they all take one column.
struct text_run {
    uint32_t start;  // the byte of `text` the run starts at
    uint32_t pen;
};
const uint32_t inline_runs = small_limits ? 2 : 4;

// Blocks of cells of a screen's whole width, one for every row of the
// screen, that its rows take as they need cells and give back as they
// leave: the last one given back is the next one taken, so that the few
// rows that need cells at a time keep using the same memory.
// Every row's text is followed by this many bytes that may be read (their
// values mean nothing), so that it can be read in whole blocks to its end.
const uint32_t text_slack = 16;
// The bytes of text a reserved row has room for, for each of its columns:
// any character of one column in the Basic Multilingual Plane.
const uint32_t reserved_text_bytes = 3;

struct cell_pool {
    screen_cell** blocks;
    uint32_t count;
};

// A row holds no cells until it is written to; its blocks grow with the
// text up to the width of the screen, so a screen of short lines stays
// small.
struct screen_row {
    // The row is kept as text: its characters are `text`, their looks `runs`;
    // `cells` are not made yet.
    bool as_text;
    bool wrapped;    // the text goes on in the row below (a wrap at the right edge)
    bool wide_text;  // a character of the `text` takes two columns
    // The row's text has room for its whole width from the start, and its
    // cells come from the screen's pool: writing to it never needs the heap.
    bool reserved;
    cell_pool* pool;
    uint8_t* text;  // `text_capacity` bytes, and text_slack more that may be read
    text_run* runs;
    uint32_t run_count;
    uint32_t run_capacity;
    screen_cell* cell_block;  // made with the first cell that is needed
    screen_cell* cells;       // cell_block + front, `cell_capacity` cells on
    uint32_t cell_capacity;
    // Cells of the block before `cells`: deleting near the start of a row
    // moves the cells before the deleted ones up instead of all those after,
    // and inserting there moves them back down.
    uint32_t front;
    // Cells [blank_first, blank_end) are known to be blanks of pen entry
    // blank_pen, so that erasing them again costs nothing. Anything else that
    // changes cells shrinks the range; it may always be smaller than the truth.
    uint32_t blank_first;
    uint32_t blank_end;
    uint32_t blank_pen;
    uint32_t length;  // cells in use
    // The bytes of `text` in use while the row is kept as text: `length` as
    // long as its text is ASCII, as no other character takes fewer bytes
    // than columns.
    uint32_t text_bytes;
    uint32_t capacity;  // cells the row has room for; cells are never more
    // Bytes of text that `text` has room for: `capacity`, and more in a
    // reserved row, as characters beyond ASCII take more than a byte.
    uint32_t text_capacity;
    // The column up to which printable ASCII at the end of the text has
    // room, a byte a column: the width, or less where the bytes run out.
    uint32_t text_limit;
    uint32_t width;  // the columns of the screen: the most cells a row holds
    screen_pen* pens;
    uint32_t pen_count;
    uint32_t pen_capacity;
    uint32_t last_pen;  // the entry found or added last
    // New pens asked for since the table was last compacted (or emptied):
    // a table full of pens in use is compacted again only once they are a
    // thirty-second of the row's length, so that it is not compacted for
    // nothing at every new look.
    uint32_t pens_asked;
    // The pen refused last, while no other was asked for since: asked again
    // (the rest of its text, which may come in pieces) it is refused again
    // at once, so that how the text was cut changes nothing.
    bool refusing;
    screen_pen refused;
    // While the table is full: where each pen is in it, to find those the
    // cache does not know (`indexed` false: to be made again).
    uint16_t* pen_index;
    bool indexed;
    uint32_t* pen_cache;  // by a hash of the pen: an entry that may hold it;
                          // shared by the rows of a screen, as it is only a hint
    screen_pen own_pens[inline_pens];
    text_run own_runs[inline_runs];
};

// The pen of a cell.
inline const screen_pen& cell_pen(const screen_row& line, const screen_cell& cell) {
    return line.pens[cell.pen];
}

// An empty row of `width` columns (1 to 65536); `cache` has pen_cache_size
// entries. The memory holds no row yet (or one that row_free freed).
void row_init(screen_row& line, uint32_t width, uint32_t* cache);
// Gives an empty row room for its whole width, so that it never needs the
// heap for its text: `text` holds `width` times reserved_text_bytes bytes
// and text_slack more, kept until row_free, and
// its cells come from `pool` when they are needed and go back to it when
// the row is freed or leaves the screen. The caller owns both.
void row_reserve(screen_row& line, uint8_t* text, cell_pool* pool);
// Frees the row's blocks.
void row_free(screen_row& line);
// Empties the row, keeping its blocks.
void row_clear(screen_row& line);
// Empties a row that left the screen: its cells and a grown table of pens
// are freed (cells go back to the pool), as few rows need them again; its
// text block stays.
void row_free_extras(screen_row& line);
inline void row_recycle(screen_row& line) {
    if (line.cell_block || line.pens != line.own_pens) row_free_extras(line);
    row_clear(line);
}

// The column `at` of a change may be past the end of the text: the gap is
// blank.
//
// Writes a character of width 1 or 2 at column `at`. With `overstrike` (it
// comes right after a BS) a character of width 1 strikes the one under it:
// over '_' it is underlined, '_' over a character underlines it, a
// character over itself is bold. The character must fit between `at` and
// the width. Returns false, changing nothing, when the heap has no room for
// it (never for a reserved row). A pen the row's table has no room for is
// written as the default one: the character stays, its looks are lost.
bool row_put(screen_row& line, uint32_t at, uint32_t character, uint32_t width,
             const screen_pen& pen, bool overstrike);
// Writes the printable ASCII characters at the front of `text` from column
// `at` on, as row_put would one by one with no overstrike, while the row has
// room before its width. Returns how many it wrote (it may stop early; 0
// when the first one needs row_put or the row is full).
uint32_t row_put_ascii(screen_row& line, uint32_t at, const uint8_t* text, uint32_t count,
                       const screen_pen& pen);
// row_put for the common case, inline: characters of width 1 in the pen
// of the last cell written, each over a cell in the row's cells that is
// neither half of a wide character nor a known blank, with no overstrike;
// in a row kept as text, at the end of its text in the pen of its last run,
// as long as its text has room for their bytes.
// Returns how many of the `count` it wrote, up to the first that is another
// case (0: none, changing nothing); row_put then does that one.
// For a row kept as text, row_append_characters, which also opens a run in
// a new look at the end of the text (asking the row's table for it), except
// on screens wide enough for the table to fill.
uint32_t row_append_characters(screen_row& line, uint32_t at, const uint32_t* characters,
                               uint32_t count, const screen_pen& pen);
// As row_append_characters, for characters of one column that are three
// bytes of UTF-8 each (box drawing, as it came): their bytes go on at the end
// of a row kept as text as they are. 0 when the row is in cells or another
// case.
uint32_t row_append_three_byte_characters(screen_row& line, uint32_t at, const uint8_t* bytes,
                                          uint32_t count, const screen_pen& pen);
inline uint32_t row_put_in_cells(screen_row& line, uint32_t at, const uint32_t* characters,
                                 uint32_t count, const screen_pen& pen) {
    if (line.as_text) return row_append_characters(line, at, characters, count, pen);
    if (!same_pen(line.pens[line.last_pen], pen)) return 0;
    uint32_t put = 0;
    for (; put < count; put++, at++) {
        if (at > line.length || at >= line.cell_capacity) break;
        if (at < line.blank_end && at >= line.blank_first) break;
        screen_cell* cell = line.cells + at;
        if (at < line.length && (cell->character == wide_tail ||
                                 (at + 1 < line.length && cell[1].character == wide_tail)))
            break;
        *cell = {characters[put], no_mark, line.last_pen};
        if (at == line.length) line.length++;
    }
    return put;
}

// False for rows of `width` columns whose table has room for twice the width:
// it can never be full of looks in use, so what it holds never shows.
inline bool looks_may_fill(uint32_t width) { return 2 * width + 64 >= pen_bound; }

// Copies the printable ASCII at the front of the `count` bytes, and maybe
// some bytes after it (never more than `count`); returns how many there are.
uint32_t copy_printable(uint8_t* to, const uint8_t* text, uint32_t count);

// Text back in the look of the run before the last, as plain text after a
// bold or underlined word is, at the end of a row kept as text: opens its
// run there, asking the row's table for nothing (it could refuse only on
// the widest screens, where it is asked). False, changing nothing, when
// the look is another or the row has no room for the run as it is.
bool row_reopen_run(screen_row& line, const screen_pen& pen);

// row_put_ascii for the commonest case, inline: a few printable ASCII
// characters that go on at the end of a row still kept as text, in the pen
// of its last run, as the text between two sequences nearly always does
// (and all of the text of a row without colours), or that begin an empty
// row in the pen its table found last (the default one of a row just
// emptied), as the first text of every line does. Returns how many it
// wrote; 0, changing nothing, when the case is another.
__attribute__((always_inline)) inline uint32_t row_append_text(screen_row& line, uint32_t at,
                                                               const uint8_t* text, uint32_t count,
                                                               const screen_pen& pen) {
    if (!line.as_text || at != line.length) return 0;
    const bool first = line.run_count == 0;
    if (first) {
        if (at != 0 || !same_pen(line.pens[line.last_pen], pen)) return 0;
    } else {
        uint32_t last = line.runs[line.run_count - 1].pen;
        if ((last != line.last_pen || !same_pen(line.pens[last], pen)) &&
            !row_reopen_run(line, pen))
            return 0;
    }
    uint32_t room = line.text_limit - at;
    if (count > room) count = room;
    uint8_t* to = line.text + line.text_bytes;
    uint32_t put = 0;
    if (count >= 16) {
        put = copy_printable(to, text, count);
    } else {
        while (put < count && static_cast<uint8_t>(text[put] - 0x20) < 0x5F) {
            to[put] = text[put];
            put++;
        }
    }
    if (first) {
        // Its run opens only with text in it, as row_put_ascii opens it.
        if (put == 0) return 0;
        line.runs[0] = {0, line.last_pen};
        line.run_count = 1;
    }
    line.length = at + put;
    line.text_bytes += put;
    return put;
}

// Before a character and the one that overstrikes it are written at once:
// asks the row's table for their pens in turn, as writing one and then the
// other would. False, changing nothing, when the table may not have room for
// both without compacting (it then depends on the cells they are written to).
bool row_take_pens(screen_row& line, const screen_pen& first, const screen_pen& second);

// Keeps only the pens the row's cells use in its table, renumbered; they
// stay as they are when the heap has no room for the work.
void row_compact_pens(screen_row& line);

// Attaches a zero-width character to the character before column `at`
// (both halves of a wide one count as it).
enum attach_result { attached, no_base, no_room };
// no_base, changing nothing, when there is no such cell or it already has
// one; no_room when the row needs its cells for it and the heap has no
// block for them (never for a reserved row).
attach_result row_attach(screen_row& line, uint32_t at, uint32_t mark);

// Erasing: blank cells take `blank` (the background of the moment and
// nothing else), as xterm's do (bce): in a background colour an erase that
// reaches the right edge paints every cell up to it, while unpainted blanks at
// the end of a row are no cells at all. Each edit is at column `at` (up to
// the width: there only what reaches past it changes).
void row_erase_right(screen_row& line, uint32_t at, const screen_pen& blank);  // ESC[K, ESC[0K
void row_erase_left(screen_row& line, uint32_t at, const screen_pen& blank);   // ESC[1K
void row_erase_all(screen_row& line, const screen_pen& blank);                 // ESC[2K
void row_erase_chars(screen_row& line, uint32_t at, uint32_t count,
                     const screen_pen& blank);  // ESC[nX
void row_delete_chars(screen_row& line, uint32_t at, uint32_t count,
                      const screen_pen& blank);  // ESC[nP
void row_insert_blanks(screen_row& line, uint32_t at, uint32_t count,
                       const screen_pen& blank);  // ESC[n@
// Unpainted blank cells from the end of the text to the right edge: a row
// that goes on in the next holds every cell of its width, blanks too, as
// they are inside the line.
void row_fill_to_edge(screen_row& line);

// Whether the row's first character takes two columns.
bool row_starts_wide(const screen_row& line);

// False when the row shows nothing: no cells, or only blanks with no
// background or line of their own.
bool row_shows_anything(const screen_row& line);
