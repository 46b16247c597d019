// The text writer: the characters of each row that leaves the screen.
#include "backends/screen_text.h"

#include "runtime/blocks.h"
#include "runtime/runtime.h"
#include "terminal/runs.h"

namespace {

void put_byte(output_sink* out, uint8_t byte) {
    if (out->used < out->size)
        out->data[out->used++] = byte;
    else
        put_bytes(out, &byte, 1);
}

// A run's text goes into the sink a block at a time (put_blocks): a whole
// block may be read past the text's end.
static_assert(block_bytes <= run_slack, "a block may be read past a run's text");

// The row's text, trailing blanks left out: blanks are held back until text
// follows them in the same line, in this row or, across a wrap, in the next.
void row_leaves(void* self, output_sink* out, const screen_row& row, bool line_end) {
    text_writer_state& state = *static_cast<text_writer_state*>(self);
    uint32_t blanks = state.blanks;
    run_reader reader;
    read_runs(reader, row);
    row_run piece;
    for (bool more = next_text(reader, piece); more;
         more = !piece.last && next_text(reader, piece)) {
        const uint8_t* text = piece.text;
        const uint32_t length = piece.length;
        uint32_t end = length;
        while (end > 0 && text[end - 1] == ' ') end--;
        if (end > 0) {
            for (; blanks > 0; blanks--) put_byte(out, ' ');
            put_blocks(out, text, end);
        }
        // A blank is one byte and one column.
        blanks += length - end;
    }
    state.blanks = line_end || !row_goes_on(row) ? 0 : blanks;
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
