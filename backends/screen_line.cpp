// The line model: cells, cursor, overwriting, moves and erasing.
#include "backends/screen_line.h"

#include "platform/kernel32.h"
#include "runtime/runtime.h"

namespace {

const screen_pen plain_pen = {color_default, color_default, color_default, 0, 0};

bool plain_background(const screen_pen& blank) { return blank.background == color_default; }

screen_cell blank_cell(const screen_pen& pen) { return {' ', no_mark, pen}; }

uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t larger(uint32_t a, uint32_t b) { return a > b ? a : b; }

void release(screen_line& line) {
    if (line.cells != line.own) HeapFree(GetProcessHeap(), 0, line.cells);
    line.cells = line.own;
    line.capacity = inline_cells;
}

// Room for `needed` cells. False when that is past the bound or the heap has
// no bigger block.
bool ensure(screen_line& line, uint32_t needed) {
    if (needed <= line.capacity) return true;
    if (needed > line_bound) return false;
    uint32_t capacity = line.capacity;
    while (capacity < needed) capacity *= 2;
    capacity = smaller(capacity, line_bound);
    void* block = HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(screen_cell));
    if (!block) return false;
    screen_cell* cells = static_cast<screen_cell*>(block);
    move_bytes(cells, line.cells, line.length * sizeof(screen_cell));
    release(line);
    line.cells = cells;
    line.capacity = capacity;
    return true;
}

// Blank cells up to `end`, for a cursor past the end of the text.
void fill_gap(screen_line& line, uint32_t end) {
    for (uint32_t i = line.length; i < end; i++) line.cells[i] = blank_cell(plain_pen);
    if (end > line.length) line.length = end;
}

// Before cells [first, end) change: a wide character cut in two by the edge
// of that range loses its other half, which becomes a blank.
void split_wide_edges(screen_line& line, uint32_t first, uint32_t end) {
    if (first < line.length && first > 0 && line.cells[first].character == wide_tail)
        line.cells[first - 1].character = ' ', line.cells[first - 1].mark = no_mark;
    if (end < line.length && line.cells[end].character == wide_tail)
        line.cells[end].character = ' ';
}

// Sets cells [first, end) blank, within the text; with a coloured
// background the blank may also reach past the end of the text.
void blank_range(screen_line& line, uint32_t first, uint32_t end, const screen_pen& blank) {
    if (!plain_background(blank)) {
        end = smaller(end, larger(line.length, move_bound));
        if (!ensure(line, end)) end = smaller(end, line.capacity);
        if (first < end) fill_gap(line, end);
    }
    end = smaller(end, line.length);
    if (first >= end) return;
    split_wide_edges(line, first, end);
    for (uint32_t i = first; i < end; i++) line.cells[i] = blank_cell(blank);
}

// Where a move to the right may end: past the text by move_bound at most,
// never to the left of the cursor, never past the bound.
uint32_t move_limit(const screen_line& line, uint32_t target) {
    uint32_t limit = larger(larger(line.length, move_bound), line.cursor);
    return smaller(smaller(target, limit), line_bound);
}

}  // namespace

void line_init(screen_line& line) {
    if (line.cells && line.cells != line.own) release(line);
    line.cells = line.own;
    line.capacity = inline_cells;
    line.length = 0;
    line.cursor = 0;
    line.after_backspace = false;
}

void line_clear(screen_line& line) {
    line.length = 0;
    line.cursor = 0;
    line.after_backspace = false;
}

bool line_put(screen_line& line, uint32_t character, uint32_t width, const screen_pen& pen) {
    uint32_t at = line.cursor;
    uint32_t end = at + width;
    if (!ensure(line, end)) return false;
    bool overstrike = line.after_backspace && width == 1 && at < line.length;
    line.after_backspace = false;
    fill_gap(line, at);
    if (overstrike) {
        screen_cell& cell = line.cells[at];
        uint32_t under = cell.character;
        // Overstrikes add up: _ BS x BS x is an underlined bold x.
        screen_pen struck = pen;
        struck.flags |= cell.pen.flags & (pen_bold | pen_underline);
        uint16_t underlined = static_cast<uint16_t>((struck.flags & ~pen_underline) |
                                                    (1 << pen_underline_shift));
        if (under == '_' && character != '_') {
            struck.flags = underlined;
        } else if (character == '_' && under != ' ' && under != wide_tail) {
            struck.flags = underlined;
            character = under;
        } else if (character == under) {
            struck.flags |= pen_bold;
        } else {
            overstrike = false;
        }
        if (overstrike) {
            uint32_t mark = character == under ? cell.mark : no_mark;
            cell = {character, mark, struck};
            line.cursor = end;
            return true;
        }
    }
    split_wide_edges(line, at, end);
    line.cells[at] = {character, no_mark, pen};
    if (width == 2) line.cells[at + 1] = {wide_tail, no_mark, pen};
    if (end > line.length) line.length = end;
    line.cursor = end;
    return true;
}

uint32_t line_put_ascii(screen_line& line, const uint8_t* text, uint32_t count,
                        const screen_pen& pen) {
    if (line.after_backspace) return 0;
    uint32_t at = line.cursor;
    uint32_t end = at + count;
    if (!ensure(line, end)) return 0;
    fill_gap(line, at);
    split_wide_edges(line, at, end);
    screen_cell* cells = line.cells + at;
    for (uint32_t i = 0; i < count; i++) cells[i] = {text[i], no_mark, pen};
    if (end > line.length) line.length = end;
    line.cursor = end;
    return count;
}

bool line_attach(screen_line& line, uint32_t mark) {
    line.after_backspace = false;
    uint32_t at = line.cursor;
    if (at == 0 || at > line.length) return false;
    at--;
    if (line.cells[at].character == wide_tail && at > 0) at--;
    screen_cell& cell = line.cells[at];
    if (cell.mark != no_mark || cell.character == wide_tail) return false;
    cell.mark = mark;
    return true;
}

void line_carriage_return(screen_line& line) {
    line.cursor = 0;
    line.after_backspace = false;
}

void line_backspace(screen_line& line) {
    if (line.cursor > 0) line.cursor--;
    line.after_backspace = true;
}

void line_tab(screen_line& line) {
    line.cursor = smaller((line.cursor / 8 + 1) * 8, line_bound);
    line.after_backspace = false;
}

void line_move_to(screen_line& line, uint32_t column) {
    if (column <= line.cursor)
        line.cursor = column;
    else
        line.cursor = move_limit(line, column);
    line.after_backspace = false;
}

void line_move_forward(screen_line& line, uint32_t count) {
    uint32_t target = line.cursor + count;
    if (target < line.cursor) target = line_bound;  // wrapped around
    line.cursor = move_limit(line, target);
    line.after_backspace = false;
}

void line_move_back(screen_line& line, uint32_t count) {
    line.cursor = count > line.cursor ? 0 : line.cursor - count;
    line.after_backspace = false;
}

void line_erase_right(screen_line& line, const screen_pen&) {
    // The page has no right edge to paint up to, so the cells go.
    line.after_backspace = false;
    if (line.cursor >= line.length) return;
    split_wide_edges(line, line.cursor, line.length);
    line.length = line.cursor;
}

void line_erase_left(screen_line& line, const screen_pen& blank) {
    line.after_backspace = false;
    uint32_t end = line.cursor + 1;
    blank_range(line, 0, end, blank);
}

void line_erase_all(screen_line& line, const screen_pen& blank) {
    line.after_backspace = false;
    if (plain_background(blank)) {
        line.length = 0;
        return;
    }
    blank_range(line, 0, line.length, blank);
}

void line_erase_chars(screen_line& line, uint32_t count, const screen_pen& blank) {
    line.after_backspace = false;
    uint32_t end = line.cursor + count;
    if (end < line.cursor) end = line_bound;
    blank_range(line, line.cursor, end, blank);
}

void line_delete_chars(screen_line& line, uint32_t count) {
    line.after_backspace = false;
    uint32_t at = line.cursor;
    if (at >= line.length) return;
    uint32_t removed = smaller(count, line.length - at);
    split_wide_edges(line, at, at + removed);
    move_bytes(line.cells + at, line.cells + at + removed,
               (line.length - at - removed) * sizeof(screen_cell));
    line.length -= removed;
}

void line_insert_blanks(screen_line& line, uint32_t count, const screen_pen& blank) {
    line.after_backspace = false;
    uint32_t at = line.cursor;
    if (at >= line.length || count == 0) return;
    count = smaller(count, move_bound);
    if (!ensure(line, line.length + count)) count = smaller(count, line.capacity - line.length);
    split_wide_edges(line, at, at);
    move_bytes(line.cells + at + count, line.cells + at,
               (line.length - at) * sizeof(screen_cell));
    for (uint32_t i = at; i < at + count; i++) line.cells[i] = blank_cell(blank);
    line.length += count;
}
