// A row of the screen: its cells, overwriting and erasing them at a column.
#include "terminal/row.h"

#include "platform/kernel32.h"
#include "runtime/blocks.h"
#include "runtime/runtime.h"
#include "terminal/width.h"

namespace {

const uint32_t default_entry = 0;

screen_cell blank_cell(uint32_t pen) { return {' ', no_mark, pen}; }

uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t larger(uint32_t a, uint32_t b) { return a > b ? a : b; }

void* allocate(uint32_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void release(void* block) { HeapFree(GetProcessHeap(), 0, block); }

void release_runs(screen_row& line) {
    if (line.runs != line.own_runs) release(line.runs);
    line.runs = line.own_runs;
    line.run_capacity = inline_runs;
}

void release_cells(screen_row& line) {
    if (line.cell_block && line.reserved)
        line.pool->blocks[line.pool->count++] = line.cell_block;
    else if (line.cell_block)
        release(line.cell_block);
    line.cell_block = line.cells = nullptr;
    line.cell_capacity = 0;
    line.front = 0;
}

// Moves the cells back to the start of their block.
void close_front(screen_row& line) {
    if (line.front == 0) return;
    move_bytes(line.cell_block, line.cells, line.length * sizeof(screen_cell));
    line.cells = line.cell_block;
    line.cell_capacity += line.front;
    line.front = 0;
}

// Cells [first, end) are about to change: they are no longer known blanks.
// Of the known range the larger part that is left stays known.
void forget_blanks(screen_row& line, uint32_t first, uint32_t end) {
    if (end <= line.blank_first || first >= line.blank_end) return;
    uint32_t before = first > line.blank_first ? first - line.blank_first : 0;
    uint32_t after = line.blank_end > end ? line.blank_end - end : 0;
    if (before >= after)
        line.blank_end = line.blank_first + before;
    else
        line.blank_first = end;
}

void forget_all_blanks(screen_row& line) { line.blank_first = line.blank_end = 0; }

void release_pens(screen_row& line) {
    if (line.pens != line.own_pens) release(line.pens);
    line.pens = line.own_pens;
    line.pen_capacity = inline_pens;
    if (line.pen_index) release(line.pen_index);
    line.pen_index = nullptr;
    line.indexed = false;
}

// After the bytes of the text or the room for them change otherwise than
// by printable ASCII at its end.
void update_text_limit(screen_row& line) {
    line.text_limit = smaller(line.width, line.text_capacity - (line.text_bytes - line.length));
}

// The bytes of the character that starts `text`, as the row keeps it (well
// formed, never a lone continuation byte), and its value.
uint32_t read_character(const uint8_t* text, uint32_t* character) {
    uint8_t b0 = text[0];
    if (b0 < 0x80) {
        *character = b0;
        return 1;
    }
    if (b0 < 0xE0) {
        *character = static_cast<uint32_t>(b0 & 0x1F) << 6 | (text[1] & 0x3F);
        return 2;
    }
    if (b0 < 0xF0) {
        *character = static_cast<uint32_t>(b0 & 0x0F) << 12 |
                     static_cast<uint32_t>(text[1] & 0x3F) << 6 | (text[2] & 0x3F);
        return 3;
    }
    *character = static_cast<uint32_t>(b0 & 0x07) << 18 |
                 static_cast<uint32_t>(text[1] & 0x3F) << 12 |
                 static_cast<uint32_t>(text[2] & 0x3F) << 6 | (text[3] & 0x3F);
    return 4;
}

// Cells for the characters of a row kept as text. False when the heap has no
// block for them.
bool make_cells(screen_row& line) {
    if (!line.as_text) return true;
    line.cells = line.cell_block;
    line.cell_capacity += line.front;
    line.front = 0;
    if (line.cell_capacity < line.capacity) {
        // A reserved row takes a block of the whole width from its screen's
        // pool, which holds one for every row.
        void* block = line.reserved ? line.pool->blocks[--line.pool->count]
                                    : allocate(line.capacity * sizeof(screen_cell));
        if (!block) return false;
        release_cells(line);
        line.cell_block = line.cells = static_cast<screen_cell*>(block);
        line.cell_capacity = line.capacity;
    }
    forget_all_blanks(line);
    line.as_text = false;
    bool ascii = line.text_bytes == line.length;
    uint32_t column = 0;
    for (uint32_t r = 0; r < line.run_count; r++) {
        uint32_t end = r + 1 < line.run_count ? line.runs[r + 1].start : line.text_bytes;
        uint32_t pen = line.runs[r].pen;
        uint32_t i = line.runs[r].start;
        if (ascii) {
            for (; i < end; i++) line.cells[i] = {line.text[i], no_mark, pen};
            continue;
        }
        while (i < end) {
            uint32_t c;
            i += read_character(line.text + i, &c);
            line.cells[column++] = {c, no_mark, pen};
            if (line.wide_text && character_width(c) == 2)
                line.cells[column++] = {wide_tail, no_mark, pen};
        }
    }
    return true;
}

void clear_pens(screen_row& line) {
    line.pens[default_entry] = default_pen;
    line.pen_count = 1;
    line.last_pen = default_entry;
    line.pens_asked = 0;
    line.refusing = false;
    line.indexed = false;
    // The cache is only a hint, checked on every use, so it may keep what
    // the previous row left in it.
}

uint32_t pen_mix(const screen_pen& p) {
    uint32_t h = p.foreground * 0x9E3779B1u ^ p.background * 0x85EBCA77u ^
                 p.underline_color * 0xC2B2AE3Du ^ (static_cast<uint32_t>(p.flags) << 16 | p.link);
    return h ^ (h >> 15);
}

uint32_t pen_hash(const screen_pen& p) { return pen_mix(p) % pen_cache_size; }

// The most entries a row's table may have: room for a pen in every cell
// twice over, so that a compacted table always has room again, up to the
// numbers a cell can hold.
uint32_t pen_limit(const screen_row& line) { return smaller(2 * line.width + 64, pen_bound); }

// Keeps only the pens the cells use (and the default one), renumbered, in a
// table of the same size. False when the heap has no room for the work.
bool compact_pens(screen_row& line) {
    uint32_t* renumbered = static_cast<uint32_t*>(allocate(line.pen_count * sizeof(uint32_t)));
    screen_pen* kept_pens =
        renumbered ? static_cast<screen_pen*>(allocate(line.pen_capacity * sizeof(screen_pen)))
                   : nullptr;
    if (!kept_pens) {
        if (renumbered) release(renumbered);
        return false;
    }
    const uint32_t unseen = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < line.pen_count; i++) renumbered[i] = unseen;
    renumbered[default_entry] = default_entry;
    kept_pens[default_entry] = default_pen;
    uint32_t kept = 1;
    auto keep = [&](uint32_t pen) {
        if (renumbered[pen] == unseen) {
            kept_pens[kept] = line.pens[pen];
            renumbered[pen] = kept++;
        }
        return renumbered[pen];
    };
    if (line.as_text)
        for (uint32_t r = 0; r < line.run_count; r++) line.runs[r].pen = keep(line.runs[r].pen);
    else
        for (uint32_t i = 0; i < line.length; i++) line.cells[i].pen = keep(line.cells[i].pen);
    release(renumbered);
    uint32_t capacity = line.pen_capacity;
    release_pens(line);
    line.pens = kept_pens;
    line.pen_capacity = capacity;
    line.pen_count = kept;
    line.last_pen = default_entry;
    line.pens_asked = 0;
    line.refusing = false;
    forget_all_blanks(line);
    return true;
}

// The entry of a pen in a full table, looked for one by one, as the cache
// may not know it; false when there is none.
// A full table stays as it is until it is compacted or emptied, so the
// index of it is made once, the first time a pen is looked for, in twice as
// many slots as the table can have entries.
const uint32_t index_slots = 2 * pen_bound;
const uint16_t no_slot = 0xFFFF;

bool find_pen(screen_row& line, const screen_pen& pen, uint32_t* entry) {
    auto found = [&](uint32_t i) {
        *entry = line.last_pen = line.pen_cache[pen_hash(pen)] = i;
        return true;
    };
    if (!line.indexed) {
        if (!line.pen_index)
            line.pen_index = static_cast<uint16_t*>(allocate(index_slots * sizeof(uint16_t)));
        if (!line.pen_index) {
            // Without the heap for it, one by one.
            for (uint32_t i = 0; i < line.pen_count; i++)
                if (same_pen(line.pens[i], pen)) return found(i);
            return false;
        }
        for (uint32_t slot = 0; slot < index_slots; slot++) line.pen_index[slot] = no_slot;
        for (uint32_t i = 0; i < line.pen_count; i++) {
            uint32_t slot = pen_mix(line.pens[i]) % index_slots;
            while (line.pen_index[slot] != no_slot) slot = (slot + 1) % index_slots;
            line.pen_index[slot] = static_cast<uint16_t>(i);
        }
        line.indexed = true;
    }
    for (uint32_t slot = pen_mix(pen) % index_slots; line.pen_index[slot] != no_slot;
         slot = (slot + 1) % index_slots)
        if (same_pen(line.pens[line.pen_index[slot]], pen)) return found(line.pen_index[slot]);
    return false;
}

// The pen in the table's cache slot `cached`, when that is the one.
inline bool cached_pen(screen_row& line, const screen_pen& pen, uint32_t cached, uint32_t* entry) {
    if (cached >= line.pen_count || !same_pen(line.pens[cached], pen)) return false;
    *entry = line.last_pen = cached;
    return true;
}

// A new pen at the end of a table with room for it, asked for and found.
inline void add_pen(screen_row& line, const screen_pen& pen, uint32_t& cached, uint32_t* entry) {
    line.pens[line.pen_count] = pen;
    *entry = line.last_pen = cached = line.pen_count++;
}

// intern for a pen other than the last one found.
bool intern_other(screen_row& line, const screen_pen& pen, uint32_t* entry) {
    uint32_t& cached = line.pen_cache[pen_hash(pen)];
    if (cached_pen(line, pen, cached, entry)) return true;
    if (line.pen_count >= pen_limit(line)) {
        if (line.refusing && same_pen(line.refused, pen)) return false;
        line.refusing = false;
        if (find_pen(line, pen, entry)) return true;
        // A table of pens nearly all in use would free next to nothing: it
        // waits, refusing, until enough new ones were asked for to pay for
        // the work, and refuses while it has no free entry after it.
        bool compacted = line.pens_asked >= line.length / 32 && compact_pens(line);
        if (!compacted) line.pens_asked++;
        if (line.pen_count >= pen_limit(line)) {
            line.refusing = true;
            line.refused = pen;
            return false;
        }
    }
    line.refusing = false;
    line.pens_asked++;
    if (line.pen_count == line.pen_capacity) {
        uint32_t capacity = smaller(line.pen_capacity * 2, pen_limit(line));
        void* block = allocate(capacity * sizeof(screen_pen));
        if (!block) return false;
        move_bytes(block, line.pens, line.pen_count * sizeof(screen_pen));
        release_pens(line);
        line.pens = static_cast<screen_pen*>(block);
        line.pen_capacity = capacity;
    }
    add_pen(line, pen, cached, entry);
    return true;
}

// The entry of `pen`, added when it is new. False when the table is full.
inline bool intern(screen_row& line, const screen_pen& pen, uint32_t* entry) {
    if (same_pen(line.pens[line.last_pen], pen)) {
        *entry = line.last_pen;
        return true;
    }
    return intern_other(line, pen, entry);
}

// intern with the commonest ways of intern_other inline, for the text that
// starts a run after nearly every change of look: the pen found through the
// cache, or added to a table with room for it (below its capacity, which is
// never above its limit), as intern_other adds it.
static_assert(inline_pens <= pen_bound && inline_pens <= 64, "a table's room is within its limit");
__attribute__((always_inline)) inline bool intern_at_once(screen_row& line, const screen_pen& pen,
                                                          uint32_t* entry) {
    if (same_pen(line.pens[line.last_pen], pen)) {
        *entry = line.last_pen;
        return true;
    }
    uint32_t& cached = line.pen_cache[pen_hash(pen)];
    if (cached_pen(line, pen, cached, entry)) return true;
    if (line.pen_count < line.pen_capacity) {
        line.refusing = false;
        line.pens_asked++;
        add_pen(line, pen, cached, entry);
        return true;
    }
    return intern_other(line, pen, entry);
}

// The entry of `pen`, or the default one when the table has no room for it:
// text keeps its characters and loses only its looks (blanks their
// background).
inline uint32_t entry_of(screen_row& line, const screen_pen& pen) {
    uint32_t entry;
    return intern(line, pen, &entry) ? entry : default_entry;
}

uint32_t blank_entry(screen_row& line, const screen_pen& blank) { return entry_of(line, blank); }

// ensure where the row has no room yet.
__attribute__((noinline)) bool grow_room(screen_row& line, uint32_t needed) {
    if (needed > line.width) return false;
    if (needed <= line.capacity && needed <= line.cell_capacity + line.front) {
        close_front(line);
        return true;
    }
    uint32_t capacity = line.capacity ? line.capacity : 64;
    while (capacity < needed) capacity *= 2;
    capacity = smaller(capacity, line.width);
    uint8_t* text = static_cast<uint8_t*>(allocate(capacity + text_slack));
    if (!text) return false;
    if (!line.as_text) {
        void* block = allocate(capacity * sizeof(screen_cell));
        if (!block) {
            release(text);
            return false;
        }
        move_bytes(block, line.cells, line.length * sizeof(screen_cell));
        release_cells(line);
        line.cell_block = line.cells = static_cast<screen_cell*>(block);
        line.cell_capacity = capacity;
    } else if (line.text) {
        move_bytes(text, line.text, line.text_bytes);
    }
    if (line.text) release(line.text);
    line.text = text;
    line.capacity = line.text_capacity = capacity;
    update_text_limit(line);
    return true;
}

// Room for `needed` cells (no more than the width). False when the heap has
// no bigger block. Nearly always the room is there: that is inline.
inline bool ensure(screen_row& line, uint32_t needed) {
    bool cells_fit = line.as_text || needed <= line.cell_capacity;
    if (needed <= line.capacity && cells_fit) return true;
    return grow_room(line, needed);
}

void fill_blanks(screen_row& line, uint32_t first, uint32_t end, uint32_t entry) {
    for (uint32_t i = first; i < end; i++) line.cells[i] = blank_cell(entry);
}

// Blank cells up to `end`, for a column past the end of the text.
void fill_gap(screen_row& line, uint32_t end) {
    for (uint32_t i = line.length; i < end; i++) line.cells[i] = blank_cell(default_entry);
    if (end > line.length) line.length = end;
}

// Before cells [first, end) change: a wide character cut in two by the edge
// of that range loses its other half, which becomes a blank.
void split_wide_edges(screen_row& line, uint32_t first, uint32_t end) {
    if (first < line.length && first > 0 && line.cells[first].character == wide_tail)
        line.cells[first - 1].character = ' ', line.cells[first - 1].mark = no_mark;
    if (end < line.length && line.cells[end].character == wide_tail)
        line.cells[end].character = ' ';
}

// Sets cells [first, end) blank, within the text; with a coloured
// background the blank may also reach past the end of the text, up to the
// width. Cells known to be those blanks already are left as they are.
void blank_range(screen_row& line, uint32_t first, uint32_t end, const screen_pen& blank) {
    end = smaller(end, line.width);
    if (painted(blank)) {
        if (!ensure(line, end)) end = smaller(end, smaller(line.capacity, line.cell_capacity));
        if (first < end) fill_gap(line, end);
    }
    end = smaller(end, line.length);
    if (first >= end) return;
    uint32_t entry = blank_entry(line, blank);
    bool known = line.blank_first < line.blank_end && line.blank_pen == entry;
    if (known && first >= line.blank_first && end <= line.blank_end) return;  // blank already
    split_wide_edges(line, first, end);
    if (known && first <= line.blank_end && end >= line.blank_first) {
        // Only the cells on either side of those known to be blank change.
        if (first < line.blank_first) fill_blanks(line, first, line.blank_first, entry);
        if (end > line.blank_end) fill_blanks(line, line.blank_end, end, entry);
        line.blank_first = smaller(first, line.blank_first);
        line.blank_end = larger(end, line.blank_end);
        return;
    }
    fill_blanks(line, first, end, entry);
    line.blank_first = first;
    line.blank_end = end;
    line.blank_pen = entry;
}

}  // namespace

void row_init(screen_row& line, uint32_t width, uint32_t* cache) {
    line.reserved = false;
    line.pool = nullptr;
    line.text = nullptr;
    line.cell_block = line.cells = nullptr;
    line.front = 0;
    line.capacity = line.text_capacity = 0;
    line.cell_capacity = 0;
    line.width = width;
    line.pen_cache = cache;
    line.pen_index = nullptr;
    line.pens = line.own_pens;
    line.pen_capacity = inline_pens;
    line.runs = line.own_runs;
    line.run_capacity = inline_runs;
    row_clear(line);
}

void row_reserve(screen_row& line, uint8_t* text, cell_pool* pool) {
    line.text = text;
    line.capacity = line.width;
    line.text_capacity = line.width * reserved_text_bytes;
    line.pool = pool;
    line.reserved = true;
    row_clear(line);
}

void row_free(screen_row& line) {
    release_cells(line);
    if (line.reserved) {
        // The text block is the screen's.
        line.text = nullptr;
        line.reserved = false;
    }
    if (line.text) release(line.text);
    release_pens(line);
    release_runs(line);
    line.text = nullptr;
    line.capacity = line.text_capacity = 0;
    row_clear(line);
}

void row_clear(screen_row& line) {
    line.cells = line.cell_block;
    line.cell_capacity += line.front;
    line.front = 0;
    forget_all_blanks(line);
    line.as_text = true;
    line.wrapped = false;
    line.run_count = 0;
    line.length = line.text_bytes = 0;
    line.wide_text = false;
    update_text_limit(line);
    clear_pens(line);
}

void row_free_extras(screen_row& line) {
    release_cells(line);
    if (line.pen_capacity > 4 * inline_pens) release_pens(line);
}

// Blocks are copied whole, the last one overlapping those before it.
uint32_t copy_printable(uint8_t* to, const uint8_t* text, uint32_t count) {
    uint32_t put = 0;
    if (count >= block_bytes) {
        for (;;) {
            uint32_t from = smaller(put, count - block_bytes);
            byte_block block = load_block(text + from);
            __builtin_memcpy(to + from, &block, block_bytes);
            auto others = block_hits(unprintable_bytes(block));
            if (others) return from + first_hit(others);
            put = from + block_bytes;
            if (put == count) return put;
        }
    }
    while (put < count && text[put] >= 0x20 && text[put] < 0x7F) {
        to[put] = text[put];
        put++;
    }
    return put;
}

namespace {

// Room for twice the runs. False when the heap has none.
bool grow_runs(screen_row& line) {
    uint32_t capacity = line.run_capacity * 2;
    void* block = allocate(capacity * sizeof(text_run));
    if (!block) return false;
    move_bytes(block, line.runs, line.run_count * sizeof(text_run));
    release_runs(line);
    line.runs = static_cast<text_run*>(block);
    line.run_capacity = capacity;
    return true;
}

// A run of `pen` from byte `start` of a row's text on, unless its last run
// is of that pen already. False when the heap has no room for it.
inline bool open_run(screen_row& line, uint32_t start, uint32_t pen) {
    if (line.run_count > 0 && line.runs[line.run_count - 1].pen == pen) return true;
    if (line.run_count == line.run_capacity && !grow_runs(line)) return false;
    line.runs[line.run_count++] = {start, pen};
    return true;
}

// Room in a row's text for `bytes` more bytes after the gap from its end to
// column `at` (the bytes never need more room than the width).
inline bool text_room(screen_row& line, uint32_t at, uint32_t bytes) {
    uint32_t needed = line.text_bytes + (at - line.length) + bytes;
    return needed <= line.text_capacity || (needed <= line.width && ensure(line, needed));
}

// The blanks of the gap a move left between the end of a row kept as text
// and column `at`, in the default look. False when the heap has no room for
// them.
inline bool close_gap(screen_row& line, uint32_t at) {
    uint32_t gap = at - line.length;
    if (!open_run(line, line.text_bytes, default_entry)) return false;
    for (uint32_t i = 0; i < gap; i++) line.text[line.text_bytes + i] = ' ';
    line.text_bytes += gap;
    line.length = at;
    return true;
}

// Appends to a row kept as text; see row_put_ascii.
uint32_t append_text(screen_row& line, uint32_t at, const uint8_t* text, uint32_t count,
                     uint32_t entry) {
    // While the text is ASCII the room for the cells is room for its bytes.
    if (line.text_bytes != line.length && !text_room(line, at, count)) {
        uint32_t room = line.text_capacity - line.text_bytes;
        uint32_t gap = at - line.length;
        count = room > gap ? smaller(count, room - gap) : 0;
        if (count == 0) return 0;
    }
    if (at > line.length && !close_gap(line, at)) return 0;
    if (!open_run(line, line.text_bytes, entry)) return 0;
    uint32_t put = copy_printable(line.text + line.text_bytes, text, count);
    line.length = at + put;
    line.text_bytes += put;
    return put;
}

// A character of `width` columns at the end of a row kept as text, as UTF-8
// bytes. The row must have room for them and for a run more.
void push_character(screen_row& line, const uint8_t* bytes, uint32_t count, uint32_t entry,
                    uint32_t width = 1) {
    open_run(line, line.text_bytes, entry);
    for (uint32_t i = 0; i < count; i++) line.text[line.text_bytes + i] = bytes[i];
    line.text_bytes += count;
    line.length += width;
}

// The byte of a row's text where the character of `column` starts, found
// from the end of the text: `column` is near it.
uint32_t byte_of_column(const screen_row& line, uint32_t column) {
    if (line.text_bytes == line.length) return column;
    uint32_t at = line.text_bytes;
    for (uint32_t c = line.length; c > column; c--) {
        at--;
        while ((line.text[at] & 0xC0) == 0x80) at--;
    }
    return at;
}

// The pen entry of the text at byte `at` of a row kept as text.
uint32_t entry_at(const screen_row& line, uint32_t at) {
    uint32_t r = line.run_count - 1;
    while (line.runs[r].start > at) r--;
    return line.runs[r].pen;
}

// row_put for a row kept as text, without making its cells: a character at
// the end of the text (after the gap a move left), or, with `overstrike`,
// one of one column over one of its last two characters, as man pages
// overstrike (over the last but one when the character before the BS took
// the last column), while they all take one column. False, having changed
// nothing the cells would show otherwise, when the row needs its cells for
// it.
bool put_as_text(screen_row& line, uint32_t at, uint32_t character, uint32_t width,
                 const screen_pen& pen, bool overstrike) {
    uint8_t bytes[4];
    uint32_t count = static_cast<uint32_t>(write_utf8(bytes, character) - bytes);
    if (at >= line.length) {
        if (!text_room(line, at, count)) return false;
        uint32_t entry = entry_of(line, pen);
        if (at > line.length && !close_gap(line, at)) return false;
        if (!open_run(line, line.text_bytes, entry)) return false;
        push_character(line, bytes, count, entry, width);
        line.wide_text |= width == 2;
        update_text_limit(line);
        return true;
    }
    if (width != 1 || line.wide_text || !overstrike || at + 2 < line.length) return false;
    uint32_t first = byte_of_column(line, at);
    uint32_t under;
    uint32_t under_bytes = read_character(line.text + first, &under);
    // Overstrikes add up: _ BS x BS x is an underlined bold x.
    screen_pen struck = pen;
    struck.flags |= line.pens[entry_at(line, first)].flags & (pen_bold | pen_underline);
    if (strike(under, character, struck))
        count = static_cast<uint32_t>(write_utf8(bytes, character) - bytes);
    else
        struck = pen;
    // Room for the bytes, and for the runs of the character and the one
    // after it, so that nothing fails once the text is taken apart.
    if (line.text_bytes - under_bytes + count > line.text_capacity) {
        uint32_t needed = line.text_bytes - under_bytes + count;
        if (needed > line.width || !ensure(line, needed)) return false;
    }
    if (line.run_count + 2 > line.run_capacity && !grow_runs(line)) return false;
    // Finding room for the look may renumber the pens of the runs.
    uint32_t entry = entry_of(line, struck);
    // The character after it, when it was the last but one.
    uint8_t after[4];
    uint32_t after_character;
    uint32_t after_bytes = at + 1 < line.length
                               ? read_character(line.text + first + under_bytes, &after_character)
                               : 0;
    uint32_t after_entry = after_bytes ? entry_at(line, first + under_bytes) : 0;
    for (uint32_t i = 0; i < after_bytes; i++) after[i] = line.text[first + under_bytes + i];
    while (line.run_count > 0 && line.runs[line.run_count - 1].start >= first) line.run_count--;
    uint32_t length = line.length;
    line.text_bytes = first;
    line.length = at;
    push_character(line, bytes, count, entry);
    if (after_bytes) push_character(line, after, after_bytes, after_entry);
    line.length = length;
    update_text_limit(line);
    return true;
}

}  // namespace

bool row_put(screen_row& line, uint32_t at, uint32_t character, uint32_t width,
             const screen_pen& pen, bool overstrike) {
    uint32_t end = at + width;
    if (!ensure(line, end)) return false;
    if (line.as_text && put_as_text(line, at, character, width, pen, overstrike)) return true;
    if (!make_cells(line)) return false;
    forget_blanks(line, at, end);
    if (overstrike && width == 1 && at < line.length) {
        screen_cell& cell = line.cells[at];
        uint32_t under = cell.character;
        // Overstrikes add up: _ BS x BS x is an underlined bold x.
        screen_pen struck = pen;
        struck.flags |= cell_pen(line, cell).flags & (pen_bold | pen_underline);
        if (strike(under, character, struck)) {
            // Only the struck look is asked for, as when the three come at
            // once (overstrike_at_once): a full table has the same say either way,
            // however the input was cut.
            uint32_t mark = character == under ? cell.mark : no_mark;
            cell = {character, mark, entry_of(line, struck)};
            return true;
        }
    }
    uint32_t entry = entry_of(line, pen);
    fill_gap(line, at);
    split_wide_edges(line, at, end);
    line.cells[at] = {character, no_mark, entry};
    if (width == 2) line.cells[at + 1] = {wide_tail, no_mark, entry};
    if (end > line.length) line.length = end;
    return true;
}

uint32_t row_put_ascii(screen_row& line, uint32_t at, const uint8_t* text, uint32_t count,
                       const screen_pen& pen) {
    // Text at the end of a row kept as text that has room for it, as text
    // in a new look nearly always is: no gap to close, and the room for
    // ASCII known already (it ends before the width).
    if (line.as_text && at == line.length && at < line.text_limit) {
        count = smaller(count, line.text_limit - at);
        uint32_t entry;
        if (!intern_at_once(line, pen, &entry)) entry = default_entry;
        if (open_run(line, line.text_bytes, entry)) {
            uint32_t put = copy_printable(line.text + line.text_bytes, text, count);
            line.length = at + put;
            line.text_bytes += put;
            return put;
        }
    }
    if (at >= line.width) return 0;
    count = smaller(count, line.width - at);
    if (!ensure(line, at + count)) count = line.capacity > at ? line.capacity - at : 0;
    if (count == 0) return 0;
    uint32_t entry = entry_of(line, pen);
    if (line.as_text && at >= line.length) {
        uint32_t put = append_text(line, at, text, count, entry);
        // With no room for another run the row goes on in cells.
        if (put > 0) return put;
    }
    if (!make_cells(line)) return 0;
    fill_gap(line, at);
    forget_blanks(line, at, at + count);
    split_wide_edges(line, at, at);
    screen_cell* cells = line.cells + at;
    uint32_t put = 0;
    while (put < count && text[put] >= 0x20 && text[put] < 0x7F) {
        cells[put] = {text[put], no_mark, entry};
        put++;
    }
    uint32_t end = at + put;
    // The cell after the run may be the right half of a wide character whose
    // left half was just overwritten.
    if (end < line.length && line.cells[end].character == wide_tail)
        line.cells[end].character = ' ';
    if (end > line.length) line.length = end;
    return put;
}

bool row_reopen_run(screen_row& line, const screen_pen& pen) {
    if (line.run_count < 2 || line.run_count == line.run_capacity || looks_may_fill(line.width))
        return false;
    uint32_t before = line.runs[line.run_count - 2].pen;
    if (!same_pen(line.pens[before], pen)) return false;
    line.runs[line.run_count++] = {line.text_bytes, before};
    line.last_pen = before;
    return true;
}

namespace {

// Whether characters in `pen` at column `at` go on at the end of a row's
// text, in the look of its last run.
bool goes_on_text(const screen_row& line, uint32_t at, const screen_pen& pen) {
    if (at != line.length || line.run_count == 0) return false;
    uint32_t last = line.runs[line.run_count - 1].pen;
    return last == line.last_pen && same_pen(line.pens[last], pen);
}

}  // namespace

uint32_t row_append_characters(screen_row& line, uint32_t at, const uint32_t* characters,
                               uint32_t count, const screen_pen& pen) {
    if (count == 0) return 0;
    uint8_t* to = line.text + line.text_bytes;
    const uint8_t* end = line.text + line.text_capacity;
    if (!goes_on_text(line, at, pen)) {
        // In a new look, as a quotation mark after a change of colour often
        // is: its run opens here, as row_put would open it for the first of
        // them. Where the table may fill, row_put asks it, as the table's
        // say then depends on the order it was asked in.
        if (at != line.length || looks_may_fill(line.width)) return 0;
        uint32_t c = characters[0];
        uint32_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (static_cast<uint32_t>(end - to) < bytes) return 0;
        uint32_t entry;
        if (!intern_at_once(line, pen, &entry) || !open_run(line, line.text_bytes, entry)) return 0;
    }
    uint32_t put = 0;
    // Room for the longest form of each needs no look at each.
    if (static_cast<uint32_t>(end - to) >= 4 * count) {
        for (; put < count; put++) to = write_utf8(to, characters[put]);
    } else {
        for (; put < count; put++) {
            uint32_t c = characters[put];
            uint32_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            if (static_cast<uint32_t>(end - to) < bytes) break;
            to = write_utf8(to, c);
        }
        if (put == 0) return 0;
    }
    line.text_bytes = static_cast<uint32_t>(to - line.text);
    line.length = at + put;
    update_text_limit(line);
    return put;
}

uint32_t row_append_three_byte_characters(screen_row& line, uint32_t at, const uint8_t* bytes,
                                          uint32_t count, const screen_pen& pen) {
    if (!line.as_text || count == 0 || !goes_on_text(line, at, pen)) return 0;
    uint32_t room = (line.text_capacity - line.text_bytes) / 3;
    uint32_t put = count < room ? count : room;
    if (put == 0) return 0;
    copy_bytes(line.text + line.text_bytes, bytes, 3 * put);
    line.text_bytes += 3 * put;
    line.length = at + put;
    update_text_limit(line);
    return put;
}

bool row_take_pens(screen_row& line, const screen_pen& first, const screen_pen& second) {
    if (line.pen_count + 2 > pen_limit(line)) return false;
    uint32_t entry;
    return intern(line, first, &entry) && intern(line, second, &entry);
}

void row_compact_pens(screen_row& line) {
    if (line.pen_count > 1) compact_pens(line);
}

attach_result row_attach(screen_row& line, uint32_t at, uint32_t mark) {
    if (at == 0 || at > line.length) return no_base;
    at--;
    if (line.as_text) {
        // Text kept as text has no marks.
        if (!make_cells(line)) return no_room;
    }
    if (line.cells[at].character == wide_tail && at > 0) at--;
    screen_cell& cell = line.cells[at];
    if (cell.mark != no_mark || cell.character == wide_tail) return no_base;
    forget_blanks(line, at, at + 1);
    cell.mark = mark;
    return attached;
}

void row_erase_right(screen_row& line, uint32_t at, const screen_pen& blank) {
    // In a background colour the erased cells are painted to the right
    // edge, as xterm paints them (bce).
    if (painted(blank)) {
        if (at < line.width && make_cells(line)) blank_range(line, at, line.width, blank);
        return;
    }
    if (at >= line.length || !make_cells(line)) return;
    // A row that goes on in the next stays joined to it, as in tmux: its
    // erased cells are blanks inside the line.
    if (line.wrapped) {
        blank_range(line, at, line.width, blank);
        return;
    }
    // Unpainted blanks to the end of the row are nothing: the cells go.
    split_wide_edges(line, at, line.length);
    line.length = at;
    line.blank_end = smaller(line.blank_end, line.length);
    line.blank_first = smaller(line.blank_first, line.blank_end);
}

void row_erase_left(screen_row& line, uint32_t at, const screen_pen& blank) {
    if (!make_cells(line)) return;
    blank_range(line, 0, at + 1, blank);
}

void row_erase_all(screen_row& line, const screen_pen& blank) {
    line.wrapped = false;
    if (!painted(blank)) {
        line.length = line.text_bytes = 0;
        line.wide_text = false;
        update_text_limit(line);
        line.run_count = 0;
        line.as_text = true;
        clear_pens(line);
        forget_all_blanks(line);
        return;
    }
    // Painted blanks fill the row to its right edge.
    if (!make_cells(line)) return;
    blank_range(line, 0, line.width, blank);
}

void row_erase_chars(screen_row& line, uint32_t at, uint32_t count, const screen_pen& blank) {
    if (!make_cells(line)) return;
    blank_range(line, at, at + smaller(count, line.width), blank);
}

namespace {

// DCH within the text: the cells after the deleted ones move left. Costs
// the cells moved: those before them or those after the deleted
// ones, whichever are fewer.
void delete_cells(screen_row& line, uint32_t at, uint32_t count) {
    if (at >= line.length || count == 0 || !make_cells(line)) return;
    uint32_t removed = smaller(count, line.length - at);
    split_wide_edges(line, at, at + removed);
    uint32_t after = line.length - at - removed;
    if (at < after) {
        move_bytes(line.cells + removed, line.cells, at * sizeof(screen_cell));
        line.cells += removed;
        line.front += removed;
        line.cell_capacity -= removed;
    } else {
        move_bytes(line.cells + at, line.cells + at + removed, after * sizeof(screen_cell));
    }
    line.length -= removed;
    // Known blanks keep their place in the row, less the deleted cells.
    auto moved = [&](uint32_t column) {
        return column <= at ? column : column < at + removed ? at : column - removed;
    };
    line.blank_first = moved(line.blank_first);
    line.blank_end = moved(line.blank_end);
}

}  // namespace

// In a background colour the cells that come in at the right edge are
// painted blanks, as xterm paints them (bce).
void row_delete_chars(screen_row& line, uint32_t at, uint32_t count, const screen_pen& blank) {
    if (count == 0 || at >= line.width) return;
    delete_cells(line, at, count);
    if (!painted(blank) || !make_cells(line)) return;
    uint32_t painted = smaller(count, line.width - at);
    blank_range(line, line.width - painted, line.width, blank);
}

void row_fill_to_edge(screen_row& line) {
    if (line.length < line.width && make_cells(line) && ensure(line, line.width))
        fill_gap(line, line.width);
}

// Costs the blanks written and the cells moved: those before `at`
// when the block has room in front of them and they are fewer, else those
// after it. Cells pushed past the right edge are gone.
void row_insert_blanks(screen_row& line, uint32_t at, uint32_t count, const screen_pen& blank) {
    if (count == 0 || at >= line.width || !make_cells(line)) return;
    count = smaller(count, line.width - at);
    if (at >= line.length) {
        // Nothing to shift: the blanks only show with a background.
        blank_range(line, at, at + count, blank);
        return;
    }
    // The blanks' entry first: finding room for it may renumber the pens of
    // the cells, which must all still lie within the length then.
    uint32_t entry = blank_entry(line, blank);
    // What stays of the cells after `at`.
    uint32_t kept = smaller(line.length, line.width - count) - at;
    if (at + kept < line.length) split_wide_edges(line, at + kept, at + kept);
    line.length = at + kept;
    split_wide_edges(line, at, at);
    if (at < kept && line.front >= count) {
        move_bytes(line.cells - count, line.cells, at * sizeof(screen_cell));
        line.cells -= count;
        line.front -= count;
        line.cell_capacity += count;
    } else {
        if (!ensure(line, at + count + kept)) return;
        move_bytes(line.cells + at + count, line.cells + at, kept * sizeof(screen_cell));
    }
    fill_blanks(line, at, at + count, entry);
    line.length = at + count + kept;
    // Known blanks after `at` move along; a range the new blanks cut
    // in two keeps its first part, or grows when the new ones are alike.
    if (at <= line.blank_first) {
        line.blank_first += count;
        line.blank_end += count;
    } else if (at < line.blank_end) {
        if (entry == line.blank_pen)
            line.blank_end += count;
        else
            line.blank_end = at;
    }
    line.blank_end = smaller(line.blank_end, line.length);
    line.blank_first = smaller(line.blank_first, line.blank_end);
}

bool row_starts_wide(const screen_row& line) {
    if (line.length < 2) return false;
    if (!line.as_text) return line.cells[1].character == wide_tail;
    if (!line.wide_text) return false;
    uint32_t c;
    read_character(line.text, &c);
    return character_width(c) == 2;
}

bool row_shows_anything(const screen_row& line) {
    // A blank shows when its background, inverse video or a line drawn
    // through or under it does.
    auto shows = [](const screen_pen& p) {
        return p.background != color_default ||
               (p.flags & (pen_inverse | pen_underline | pen_strike | pen_overline)) != 0;
    };
    if (line.as_text) {
        for (uint32_t r = 0; r < line.run_count; r++) {
            uint32_t start = line.runs[r].start;
            uint32_t end = r + 1 < line.run_count ? line.runs[r + 1].start : line.text_bytes;
            if (start >= end) continue;
            if (shows(line.pens[line.runs[r].pen])) return true;
            for (uint32_t i = start; i < end; i++)
                if (line.text[i] != ' ') return true;
        }
        return false;
    }
    for (uint32_t i = 0; i < line.length; i++) {
        const screen_cell& cell = line.cells[i];
        if (cell.character != ' ' || cell.mark != no_mark || shows(cell_pen(line, cell)))
            return true;
    }
    return false;
}
