// A row in cells read as runs: the text of its cells, made into the
// reader's room.
#include "terminal/runs.h"

#include "runtime/runtime.h"
#include "terminal/row.h"
#include "terminal/width.h"

namespace {

// The most bytes a cell makes: a character and a mark, four of UTF-8 each.
const uint32_t longest_cell = 8;
static_assert(run_text_limit >= longest_cell, "a run holds at least one cell");

// The second word of a cell: its mark and its pen's entry.
inline uint32_t mark_and_pen(const screen_cell& cell) {
    uint32_t word;
    __builtin_memcpy(&word, reinterpret_cast<const uint8_t*>(&cell) + 4, 4);
    return word;
}

// The text of the cells from reader.next on, as far as the reader's room
// has space for a cell at its longest; `by_look`: only those that look like
// the first one.
template <bool by_look>
bool read_cells(run_reader& reader, row_run& run) {
    const screen_row& row = *reader.row;
    const uint32_t length = row.length;
    uint32_t i = reader.next;
    if (i >= length) return false;
    const screen_cell* cells = row.cells;
    const uint32_t entry = cells[i].pen;
    const screen_pen& pen = row.pens[entry];
    // With a printable character and no mark, the commonest cell by far,
    // the second word is all there is to test.
    const uint32_t plain_word = mark_and_pen({0, no_mark, entry});
    uint8_t* at = reader.text;
    const uint8_t* const room_end = reader.text + run_text_limit;
    const uint32_t start = i;
    // In batches of as many cells as the room has space for at their longest.
    for (uint32_t room;
         i < length && (room = static_cast<uint32_t>(room_end - at) / longest_cell);) {
        const uint32_t stop = length - i < room ? length : i + room;
        for (; i < stop; i++) {
            const screen_cell& cell = cells[i];
            uint32_t c = cell.character;
            if (by_look) {
                if (mark_and_pen(cell) == plain_word && c < 0x80) {
                    *at++ = static_cast<uint8_t>(c);
                    continue;
                }
                // Two entries may hold equal pens; the look is what counts.
                if (cell.pen != entry && !same_pen(row.pens[cell.pen], pen)) goto look_changes;
            }
            // A mark is 0 or far above 0x80: one comparison tests both.
            if ((c | cell.mark) < 0x80) {
                *at++ = static_cast<uint8_t>(c);
                continue;
            }
            if (c == wide_tail) continue;
            at = write_utf8(at, c);
            if (cell.mark != no_mark) at = write_utf8(at, cell.mark);
        }
    }
look_changes:
    reader.next = i;
    run.last = i == length;
    run.text = reader.text;
    run.length = static_cast<uint32_t>(at - reader.text);
    run.columns = i - start;
    if (by_look) take_look(run, pen);
    return true;
}

}  // namespace

uint32_t text_columns(const screen_row& row, const uint8_t* text, uint32_t bytes) {
    static_assert(text_slack >= 8, "a word may be read past the text's end");
    if (!row.wide_text) {
        // A column a character: the bytes less those that go on one, counted
        // a word at a time (the bytes past the end are left out).
        uint32_t continuing = 0;
        for (uint32_t i = 0; i < bytes; i += 8) {
            uint64_t word;
            __builtin_memcpy(&word, text + i, 8);
            // 10xxxxxx: the top bit set, the one below it clear.
            uint64_t marks = (word & ~(word << 1) & 0x8080808080808080ull) >> 7;
            if (bytes - i < 8) marks &= (1ull << (8 * (bytes - i))) - 1;
            continuing += static_cast<uint32_t>((marks * 0x0101010101010101ull) >> 56);
        }
        return bytes - continuing;
    }
    uint32_t columns = 0;
    for (uint32_t i = 0; i < bytes; i++) {
        uint8_t b = text[i];
        if ((b & 0xC0) == 0x80) continue;
        columns++;
        if (b < 0xE0) continue;
        // Wide characters all take three bytes or four.
        uint32_t c =
            b < 0xF0 ? static_cast<uint32_t>(b & 0x0F) << 12 |
                           static_cast<uint32_t>(text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F)
                     : static_cast<uint32_t>(b & 0x07) << 18 |
                           static_cast<uint32_t>(text[i + 1] & 0x3F) << 12 |
                           static_cast<uint32_t>(text[i + 2] & 0x3F) << 6 | (text[i + 3] & 0x3F);
        if (character_width(c) == 2) columns++;
    }
    return columns;
}

bool next_cell_run(run_reader& reader, row_run& run) { return read_cells<true>(reader, run); }

bool next_cell_text(run_reader& reader, row_run& run) { return read_cells<false>(reader, run); }
