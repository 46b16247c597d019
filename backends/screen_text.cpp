// The text writer: the characters of each row that leaves the screen.
#include "backends/screen_text.h"

#include "runtime/runtime.h"

namespace {

void put_byte(output_sink* out, uint8_t byte) {
    if (out->used < out->size)
        out->data[out->used++] = byte;
    else
        put_bytes(out, &byte, 1);
}

// The most a cell writes: a character and a mark, four bytes of UTF-8 each.
const uint32_t longest_cell = 8;

// The cells up to `end` as UTF-8: a wide character once, a mark after its
// character. Straight into the sink, in batches of as many cells as it has
// room for at their longest.
void put_cells(output_sink* out, const screen_row& row, uint32_t end) {
    uint32_t i = 0;
    while (i < end) {
        uint8_t* at = output_room(out, longest_cell);
        uint32_t room = output_free(out) / longest_cell;
        uint32_t stop = end - i < room ? end : i + room;
        for (; i < stop; i++) {
            const screen_cell& cell = row.cells[i];
            uint32_t c = cell.character;
            // A mark is 0 or far above 0x80: one comparison tests both.
            if ((c | cell.mark) < 0x80) {
                *at++ = static_cast<uint8_t>(c);
                continue;
            }
            if (c == wide_tail) continue;
            at = write_utf8(at, c);
            if (cell.mark != no_mark) at = write_utf8(at, cell.mark);
        }
        output_commit(out, at);
    }
}

void row_leaves(void* self, output_sink* out, const screen_row& row, bool line_end) {
    text_writer_state& state = *static_cast<text_writer_state*>(self);
    // Blanks are one byte of a direct row's text each, as they are a cell.
    uint32_t length = row.direct ? row.plain_length : row.length;
    uint32_t end = length;
    if (row.direct)
        while (end > 0 && row.plain[end - 1] == ' ') end--;
    else
        while (end > 0 && row.cells[end - 1].character == ' ' && row.cells[end - 1].mark == no_mark)
            end--;
    if (end > 0) {
        // Blanks at the end of a row that goes on in the next are inside
        // the line once text follows them, and trailing if none does.
        for (; state.blanks > 0; state.blanks--) put_byte(out, ' ');
        if (row.direct)
            put_short(out, row.plain, end);
        else
            put_cells(out, row, end);
    }
    state.blanks += length - end;
    if (line_end || !row.wrapped) state.blanks = 0;
    if (line_end) put_byte(out, '\n');
}

void blank_rows_leave(void* self, output_sink* out, uint32_t count) {
    text_writer_state& state = *static_cast<text_writer_state*>(self);
    if (count == 0) return;
    state.blanks = 0;
    put_line_ends(out, count);
}

void no_title(void*, const uint8_t*, uint32_t) {}
void nothing_more(void*, output_sink*) {}
uint16_t no_link(void*) { return 0; }
void no_renumbering(void*, uint16_t) {}
void start_afresh(void* self) { static_cast<text_writer_state*>(self)->blanks = 0; }

const screen_writer_ops text_ops = {row_leaves, blank_rows_leave, no_title,    nothing_more,
                                    no_link,    no_renumbering,   start_afresh};

}  // namespace

screen_writer text_writer(text_writer_state& state) {
    state.blanks = 0;
    return {&text_ops, &state};
}
