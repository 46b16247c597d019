// libFuzzer target: the scan loop and the backends on arbitrary input.
// The first byte picks the flavour (FONT, CSS or the terminal screen), how
// the reads cut the rest, the size of the output buffers, and whether the
// input is repeated past two read blocks; the second how the input ends and
// where a failing output gives up, or for the screen whether it writes the
// page (-screen) or text (-screentext) and what size it has (the default,
// or a size from 1x1 up to 65536x1000 drawn from the input). Checked:
// - the output and the log do not depend on the cuts or the buffer sizes;
// - no ESC survives into a document; the old flavours hold no line break, a
//   -screen page no CR, and a finished page ends its document;
// - -screentext writes UTF-8 without ESC, CR, TAB or any other control
//   character but the line feed, and no blank before a line feed;
// - the screen's heap stays within a bound of its size, whatever the input;
// - at the end every cell and run of every row has a look its row's table
//   holds, with a link the screen's table of links holds; a row's runs
//   start in order within it, the cells it knows to be blanks are, and the
//   right half of a wide character follows a left half;
// - every input is read to its end, and the log is a copy of it;
// - in plain text every line feed outside a control string survives: no
//   byte that cannot end a sequence is swallowed as its final byte;
// - with the FONT and CSS flavours: a read that fails after the input gives
//   the same document and log, and is reported; an output that fails after
//   k bytes holds exactly the document's first k bytes, ends the scan
//   (reported as a failed write only when the document is longer), and the
//   log still holds a start of the input;
// and nothing may read or write out of bounds (the sanitizers watch that).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/html.h"
#include "backends/screen.h"
#include "core/converter.h"
#include "core/options.h"
#include "terminal/width.h"
#include "tests/fake/fake_kernel32.h"

namespace {

enum flavour { font_flavour, css_flavour, screen_flavour, screentext_flavour, text_flavour };

bool is_screen(flavour kind) { return kind == screen_flavour || kind == screentext_flavour; }

struct setup {
    flavour kind = font_flavour;
    size_t cut = 0;       // bytes per read; 0: the whole input at once
    bool pipe = false;    // the end is a broken pipe, not a read of nothing
    DWORD end_error = 0;  // the read after the input fails with it
    uint32_t out_size = output_buffer_size;
    size_t out_room = static_cast<size_t>(-1);  // bytes the output takes before it fails
    DWORD out_error = ERROR_NO_DATA;
    uint32_t columns = 0;  // the screen's size; 0: the default
    uint32_t rows = 0;
};

struct outcome {
    std::string out;
    std::string log;
    int32_t result;
    size_t peak_heap;  // the most heap the conversion held at once
};

// The state of the -screen and -screentext backends, kept from run to run.
screen_state screen;

// Every look a row refers to is one its table holds, and its link one the
// screen holds: a cell or a run whose entry lies past the table would show
// a look left from before, or read past the table. And the row's other
// promises to itself hold (see screen_row in screen_row.h).
bool looks_in_tables(const screen_grid& g, uint32_t links) {
    auto held = [links](const screen_row& line, uint32_t entry) {
        return entry < line.pen_count && line.pens[entry].link <= links;
    };
    for (const screen_buffer* b : {&g.main, &g.alternate}) {
        if (!b->lines) continue;
        for (uint32_t y = 0; y < g.rows; y++) {
            const screen_row& line = b->lines[y];
            if (line.as_text) {
                // The text is its columns' characters, within its room.
                if (line.text_bytes > line.text_capacity) return false;
                uint32_t columns = 0;
                bool wide = false;
                for (uint32_t i = 0; i < line.text_bytes;) {
                    uint8_t lead = line.text[i];
                    uint32_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                    uint32_t c = bytes == 1 ? lead : lead & (0x7F >> bytes);
                    for (uint32_t k = 1; k < bytes; k++) c = c << 6 | (line.text[i + k] & 0x3F);
                    wide |= character_width(c) == 2;
                    columns += character_width(c) == 2 ? 2 : 1;
                    i += bytes;
                }
                if (columns != line.length || wide != line.wide_text) return false;
                // ASCII at its end has room up to the width or the end of its bytes.
                uint32_t bytes_left = line.text_capacity - line.text_bytes;
                uint32_t limit =
                    line.width - line.length < bytes_left ? line.width : line.length + bytes_left;
                if (line.text_limit != limit) return false;
                for (uint32_t r = 0; r < line.run_count; r++) {
                    if (!held(line, line.runs[r].pen)) return false;
                    if (line.runs[r].start > line.text_bytes) return false;
                    if (r > 0 && line.runs[r].start < line.runs[r - 1].start) return false;
                }
            } else {
                for (uint32_t i = 0; i < line.length; i++) {
                    const screen_cell& cell = line.cells[i];
                    if (!held(line, cell.pen)) return false;
                    if (cell.character == wide_tail &&
                        (i == 0 || line.cells[i - 1].character == wide_tail))
                        return false;
                }
                uint32_t end = line.blank_end < line.length ? line.blank_end : line.length;
                for (uint32_t i = line.blank_first; i < end; i++) {
                    const screen_cell& cell = line.cells[i];
                    if (cell.character != ' ' || cell.mark != no_mark || cell.pen != line.blank_pen)
                        return false;
                }
            }
        }
    }
    return true;
}

// The screen's operations, with that check before the rows go out at the end.
output_ops checked_screen_ops;
void end_checked(void* self, output_sink* out) {
    terminal& t = *static_cast<terminal*>(self);
    if (t.ready && !looks_in_tables(t.grid, links_count(t.links))) std::abort();
    end_screen(self, out);
}

outcome convert(const std::string& input, const setup& how) {
    // The screen of the run before goes first, into the world it came from.
    release_terminal(screen.t);
    fake::reset();
    static html_state html;
    options chosen = {};
    chosen.columns = how.columns ? how.columns : default_columns;
    chosen.rows = how.columns ? how.rows : default_rows;
    backend b;
    if (how.kind == screen_flavour)
        b = screen_backend(&screen, chosen);
    else if (how.kind == screentext_flavour)
        b = screentext_backend(&screen, chosen);
    else if (how.kind == css_flavour)
        b = html_backend(&html, false);
    else if (how.kind == font_flavour)
        b = html_backend(&html, true);
    else
        b = text_backend(nullptr, options{});
    if (is_screen(how.kind)) {
        checked_screen_ops = *b.ops;
        checked_screen_ops.end_output = end_checked;
        b.ops = &checked_screen_ops;
    }
    fake::handle* source = fake::make("input");
    size_t cut = how.cut ? how.cut : input.size() + 1;
    for (size_t at = 0; at < input.size(); at += cut)
        source->reads.push_back(input.substr(at, cut));
    source->fail_at_end = how.pipe || how.end_error;
    if (how.end_error) source->end_error = how.end_error;
    fake::std_out()->write_room = how.out_room;
    fake::std_out()->write_error = how.out_error;
    fake::handle* log = fake::make("log");
    // One block for every run: filling a fresh one each time would cost more
    // than the conversion.
    static std::vector<uint8_t> buffer(scan_block_size + 2 * output_buffer_size);
    output_sink out, log_sink;
    init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size,
                how.out_size);
    init_output(&log_sink, fake::as_handle(log), buffer.data() + scan_block_size + how.out_size,
                how.out_size);
    int32_t result = scan_input(b, fake::as_handle(source), &out, &log_sink, buffer.data());
    return {fake::std_out()->written(), log->written(), result, fake::heap().peak_bytes};
}

bool same(const outcome& a, const outcome& b) {
    return a.out == b.out && a.log == b.log && a.result == b.result;
}

bool opens_string(char c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }

// The line feeds that lie outside control strings (ESC ] P X ^ _ up to BEL,
// ESC \ or the next ESC), read straight from the byte rules; with
// `last_outside`, also whether the input's last byte is one of them.
size_t line_feeds_outside_strings(const std::string& input, bool* last_outside = nullptr) {
    size_t count = 0;
    bool in_string = false;
    if (last_outside) *last_outside = false;
    for (size_t i = 0; i < input.size(); i++) {
        char c = input[i];
        if (in_string) {
            if (c == '\x07') {
                in_string = false;
            } else if (c == '\x1b') {
                in_string = false;
                if (i + 1 < input.size() && input[i + 1] == '\\')
                    i++;
                else
                    i--;  // this ESC begins what follows
            }
            continue;
        }
        if (c == '\n') {
            count++;
            if (last_outside && i + 1 == input.size()) *last_outside = true;
        }
        if (c == '\x1b' && i + 1 < input.size() && opens_string(input[i + 1])) {
            in_string = true;
            i++;
        }
    }
    return count;
}

bool is_start_of(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF) with no control character but the line feed, C1 included, and
// no blank at the end of a line.
bool is_screen_text(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n') || c == 0x7f) return false;
            if (c == '\n' && i > 0 && text[i - 1] == ' ') return false;
            i++;
            continue;
        }
        uint32_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
        if (length == 0 || c > 0xf4 || i + length > text.size()) return false;
        uint32_t code = c & (0x7f >> length);
        for (uint32_t k = 1; k < length; k++) {
            uint8_t next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = code << 6 | (next & 0x3f);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code < 0xe000))
            return false;
        if (code >= 0x80 && code < 0xa0) return false;
        i += length;
    }
    return true;
}

uint32_t hash_of(const std::string& input) {
    uint32_t h = 2166136261u;
    for (char c : input) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

// The size of the screen, from bits 1 to 4 of byte 1: the default (0 to
// 3); tiny screens, where everything wraps and scrolls (4 to 7); ordinary
// ones (8 to 14); and the extremes -size takes (15), most_columns (65536)
// columns and most_rows (1000) rows, one at a time (with a few rows, or a few
// columns), so that the screen itself stays within what a fuzzing run can
// hold. The extremes are rarest: with them a run costs about ten times as
// much. Built with small limits, the largest size is small too.
void choose_size(setup& how, uint32_t kind, uint32_t h) {
    const uint32_t ordinary_columns = std::min(most_columns, 240u);
    const uint32_t ordinary_rows = std::min(most_rows, 120u);
    if (kind <= 3) return;
    if (kind <= 7) {
        how.columns = 1 + h % 12;
        how.rows = 1 + (h >> 8) % 5;
    } else if (kind <= 14) {
        how.columns = 1 + h % ordinary_columns;
        how.rows = 1 + (h >> 12) % ordinary_rows;
    } else if (h & 1) {
        const uint32_t columns[] = {most_columns, most_columns - 1, most_columns / 2,
                                    1 + (h >> 8) % most_columns};
        how.columns = columns[(h >> 1) & 3];
        how.rows = 1 + (h >> 3) % 8;
    } else {
        const uint32_t rows[] = {most_rows, most_rows - 1, most_rows / 2, 1 + (h >> 8) % most_rows};
        how.rows = rows[(h >> 1) & 3];
        how.columns = 1 + (h >> 3) % std::min(most_columns, 64u);
    }
}

// What the screen may hold at most: its rows on both screens, each as wide
// as the screen at a generous 64 bytes a cell, and a margin for the page's
// stores. It does not grow with the input.
size_t heap_bound(const setup& how) {
    size_t columns = how.columns ? how.columns : 160, rows = how.columns ? how.rows : 100;
    return (size_t{1} << 20) + 2 * rows * (512 + 64 * columns);
}

}  // namespace

// Frees at the end of each input what its runs left allocated (the stand-in's
// handles, the -screen terminal's rows and stores), so that an input's
// allocations and frees match: else libFuzzer takes nearly every input for
// a possible leak and runs it again under LeakSanitizer.
struct end_of_input {
    ~end_of_input() {
        release_terminal(screen.t);
        fake::reset();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    end_of_input cleanup;
    if (size < 2) return 0;
    // Byte 0, bits 7 and 5: the flavour; bit 6: a pipe; the rest: where reads
    // cut and how small the output buffers are. Byte 1: how the input ends
    // and where the output fails; for the screen, bit 0 chooses -screentext
    // and bits 1 to 4 the size.
    std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    setup how;
    how.kind = (data[0] & 0x20) ? screen_flavour : (data[0] & 0x80) ? css_flavour : font_flavour;
    if (how.kind == screen_flavour) {
        if (data[1] & 1) how.kind = screentext_flavour;
        choose_size(how, (data[1] >> 1) & 15, hash_of(input));
    }
    setup pieces_how = how;
    pieces_how.pipe = data[0] & 0x40;
    pieces_how.cut = 1 + (data[0] & 0x1f);
    pieces_how.out_size = 16 + static_cast<uint32_t>(data[0] & 0x1f) * 3;

    outcome whole = convert(input, how);
    outcome pieces = convert(input, pieces_how);
    if (!same(whole, pieces)) std::abort();
    if (is_screen(how.kind) && whole.peak_heap > heap_bound(how)) std::abort();
    if (how.kind == screentext_flavour) {
        if (!is_screen_text(whole.out)) std::abort();
        // The last line too is written without its trailing blanks, and an
        // input that ends with a line feed ends its last line.
        if (!whole.out.empty() && whole.out.back() == ' ') std::abort();
        bool ends_line = false;
        line_feeds_outside_strings(input, &ends_line);
        if (ends_line && !whole.out.empty() && whole.out.back() != '\n') std::abort();
    } else if (how.kind != screen_flavour) {
        if (whole.out.find_first_of("\n\r\x1b") != std::string::npos) std::abort();
    } else {
        if (whole.out.find_first_of("\r\x1b") != std::string::npos) std::abort();
        const std::string end = "</pre>\n</body>\n</html>\n";
        if (whole.result == scan_finished && !input.empty() &&
            (whole.out.size() < end.size() ||
             whole.out.compare(whole.out.size() - end.size(), end.size(), end) != 0))
            std::abort();
    }
    // Repeated past two read blocks: the block boundaries fall inside
    // whatever the input holds, and whole blocks must give what small pieces
    // do. Rarely (one input in 128), since it costs a hundred ordinary runs:
    // at one in 32 it took two thirds of the target's time. Not on the
    // screen's extremes, where a thousand copies of an ESC c (each resets
    // 65536 tab stops) take seconds.
    bool extreme = how.columns > 240 || how.rows > 120;
    if ((data[0] & 0x10) && input.size() % 64 == 1 && !extreme) {
        std::string long_input;
        while (long_input.size() < 2 * file_block_size + 7) long_input += input;
        setup blocks_how = how;
        blocks_how.cut = long_input.size();
        blocks_how.pipe = pieces_how.pipe;
        setup small_how = pieces_how;
        small_how.cut = 4093;
        small_how.out_size = output_buffer_size;
        small_how.pipe = !pieces_how.pipe;
        outcome blocks = convert(long_input, blocks_how);
        if (!same(blocks, convert(long_input, small_how))) std::abort();
        if (is_screen(how.kind) && blocks.peak_heap > heap_bound(how)) std::abort();
    }

    // However long its sequences, an input is read to its end and logged.
    if (whole.result != scan_finished || whole.log != input) std::abort();

    setup text = how;
    text.kind = text_flavour;
    outcome plain = convert(input, text);
    if (plain.result == scan_finished) {
        size_t feeds = 0;
        for (char c : plain.out) feeds += c == '\n';
        if (feeds != line_feeds_outside_strings(input)) std::abort();
    }

    // The failure paths live in the scan loop, whatever the backend: the
    // cheaper flavours try them, and the -screen runs keep their time for
    // the page.
    if (is_screen(how.kind)) return 0;

    if (whole.result == scan_finished) {
        setup failing_read = pieces_how;
        failing_read.end_error = data[1] & 1 ? ERROR_GEN_FAILURE : ERROR_ACCESS_DENIED;
        outcome read = convert(input, failing_read);
        if (read.result != scan_read_failed || GetLastError() != failing_read.end_error ||
            read.out != whole.out || read.log != input)
            std::abort();
    }

    setup failing_write = pieces_how;
    failing_write.out_room = whole.out.empty() ? 0 : data[1] % (whole.out.size() + 1);
    failing_write.out_error = data[1] & 0x80 ? ERROR_DISK_FULL : ERROR_NO_DATA;
    outcome written = convert(input, failing_write);
    if (written.out != whole.out.substr(0, failing_write.out_room)) std::abort();
    if (!is_start_of(written.log, input)) std::abort();
    bool cut_short = failing_write.out_room < whole.out.size();
    if (cut_short && written.result != scan_write_failed) std::abort();
    if (!cut_short && written.result != whole.result) std::abort();
    return 0;
}
