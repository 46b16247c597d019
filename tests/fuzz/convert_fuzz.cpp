// libFuzzer target: the scan loop and the backends on arbitrary input.
// The first byte picks the flavour (FONT, CSS or -screen), how the reads cut
// the rest, the size of the output buffers, and whether the input is
// repeated past two read blocks; the second how the input ends and where a
// failing output gives up. Checked:
// - the output and the log do not depend on the cuts or the buffer sizes;
// - no ESC survives into a document; the old flavours hold no line break, a
//   -screen page no CR, and a finished page ends its document;
// - every input is read to its end, and the log is a copy of it;
// - in plain text every line feed outside a control string survives: no
//   byte that cannot end a sequence is swallowed as its final byte;
// - with the FONT and CSS flavours: a read that fails after the input gives
//   the same document and log, and is reported; an output that fails after
//   k bytes holds exactly the document's first k bytes, ends the scan
//   (reported as a failed write only when the document is longer), and the
//   log still holds a start of the input;
// and nothing may read or write out of bounds (the sanitizers watch that).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/html.h"
#include "backends/screen.h"
#include "core/converter.h"
#include "core/options.h"
#include "tests/fake/fake_kernel32.h"

namespace {

enum flavour { font_flavour, css_flavour, screen_flavour, text_flavour };

struct setup {
    flavour kind = font_flavour;
    size_t cut = 0;          // bytes per read; 0: the whole input at once
    bool pipe = false;       // the end is a broken pipe, not a read of nothing
    DWORD end_error = 0;     // the read after the input fails with it
    uint32_t out_size = output_buffer_size;
    size_t out_room = static_cast<size_t>(-1);  // bytes the output takes before it fails
    DWORD out_error = ERROR_NO_DATA;
};

struct outcome {
    std::string out;
    std::string log;
    int32_t result;
};

// The -screen backend's state, kept from run to run.
terminal screen;

outcome convert(const std::string& input, const setup& how) {
    fake::reset();
    static html_state html;
    options chosen = {};
    chosen.columns = default_columns;
    chosen.rows = default_rows;
    backend b;
    if (how.kind == screen_flavour)
        b = screen_backend(&screen, chosen);
    else if (how.kind == css_flavour)
        b = html_backend(&html, false);
    else if (how.kind == font_flavour)
        b = html_backend(&html, true);
    else
        b = text_backend(nullptr, options{});
    fake::handle* source = fake::make("input");
    size_t cut = how.cut ? how.cut : input.size() + 1;
    for (size_t at = 0; at < input.size(); at += cut) source->reads.push_back(input.substr(at, cut));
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
    return {fake::std_out()->written(), log->written(), result};
}

bool same(const outcome& a, const outcome& b) {
    return a.out == b.out && a.log == b.log && a.result == b.result;
}

bool opens_string(char c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }

// The line feeds that lie outside control strings (ESC ] P X ^ _ up to BEL,
// ESC \ or the next ESC), read straight from the byte rules.
size_t line_feeds_outside_strings(const std::string& input) {
    size_t count = 0;
    bool in_string = false;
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
        if (c == '\n') count++;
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

}  // namespace

// Frees at the end of each input what its runs left allocated (the stand-in's
// handles, the -screen terminal's rows and stores), so that an input's
// allocations and frees match: else libFuzzer takes nearly every input for
// a possible leak and runs it again under LeakSanitizer.
struct end_of_input {
    ~end_of_input() {
        release_terminal(screen);
        fake::reset();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    end_of_input cleanup;
    if (size < 2) return 0;
    // Byte 0, bits 7 and 5: the flavour; bit 6: a pipe; the rest: where reads
    // cut and how small the output buffers are. Byte 1: how the input ends
    // and where the output fails.
    setup how;
    how.kind = (data[0] & 0x20) ? screen_flavour : (data[0] & 0x80) ? css_flavour : font_flavour;
    setup pieces_how = how;
    pieces_how.pipe = data[0] & 0x40;
    pieces_how.cut = 1 + (data[0] & 0x1f);
    pieces_how.out_size = 16 + static_cast<uint32_t>(data[0] & 0x1f) * 3;
    std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

    outcome whole = convert(input, how);
    outcome pieces = convert(input, pieces_how);
    if (!same(whole, pieces)) std::abort();
    if (how.kind != screen_flavour) {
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
    // at one in 32 it took two thirds of the target's time.
    if ((data[0] & 0x10) && input.size() % 64 == 1) {
        std::string long_input;
        while (long_input.size() < 2 * scan_block_size + 7) long_input += input;
        setup blocks_how = how;
        blocks_how.cut = long_input.size();
        blocks_how.pipe = pieces_how.pipe;
        setup small_how = pieces_how;
        small_how.cut = 4093;
        small_how.out_size = output_buffer_size;
        small_how.pipe = !pieces_how.pipe;
        if (!same(convert(long_input, blocks_how), convert(long_input, small_how))) std::abort();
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
    if (how.kind == screen_flavour) return 0;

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
    if (cut_short && written.result != scan_write_failed)
        std::abort();
    if (!cut_short && written.result != whole.result) std::abort();
    return 0;
}
