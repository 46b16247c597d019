// libFuzzer target: the scan loop and the HTML backends on arbitrary input.
// The first byte picks the flavour (FONT, CSS or -screen), how the reads cut
// the rest, the size of the output buffers, and whether the input is
// repeated past two read blocks; the output and the log must not depend on
// any of these, and nothing may read or write out of bounds (the sanitizers
// watch that).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/html.h"
#include "backends/screen.h"
#include "core/converter.h"
#include "tests/fake/fake_kernel32.h"

namespace {

struct outcome {
    std::string out;
    std::string log;
    int32_t result;
};

enum flavour { font_flavour, css_flavour, screen_flavour };

outcome convert(const std::string& input, size_t cut, flavour kind, bool pipe, uint32_t out_size) {
    fake::reset();
    span_open = 0;
    underline_open = 0;
    output_ops ops;
    if (kind == screen_flavour)
        select_screen(&ops);
    else if (kind == css_flavour)
        select_html5(&ops);
    else
        select_html4(&ops);
    fake::handle* source = fake::make("input");
    for (size_t at = 0; at < input.size(); at += cut) source->reads.push_back(input.substr(at, cut));
    source->fail_at_end = pipe;
    fake::handle* log = fake::make("log");
    static std::vector<uint8_t> buffer(scan_block_size + 2 * output_buffer_size);
    output_sink out, log_sink;
    init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size, out_size);
    init_output(&log_sink, fake::as_handle(log), buffer.data() + scan_block_size + out_size,
                out_size);
    int32_t result = scan_input(&ops, fake::as_handle(source), &out, INVALID_HANDLE_VALUE,
                                &log_sink, buffer.data());
    return {fake::std_out()->written(), log->written(), result};
}

bool same(const outcome& a, const outcome& b) {
    return a.out == b.out && a.log == b.log && a.result == b.result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Bits 7 and 5: the flavour; bit 6: a pipe; the rest: where reads cut and
    // how small the output buffers are.
    flavour kind = (data[0] & 0x20) ? screen_flavour : (data[0] & 0x80) ? css_flavour : font_flavour;
    bool pipe = data[0] & 0x40;
    size_t cut = 1 + (data[0] & 0x1f);
    uint32_t small_buffer = 16 + static_cast<uint32_t>(data[0] & 0x1f) * 3;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    outcome whole = convert(input, input.size() + 1, kind, false, output_buffer_size);
    outcome pieces = convert(input, cut, kind, pipe, small_buffer);
    if (!same(whole, pieces)) std::abort();
    // No ESC survives into a document. The old flavours never hold a line
    // break; a -screen page holds no CR, and a finished one ends its document.
    if (kind != screen_flavour) {
        if (whole.out.find_first_of("\n\r\x1b") != std::string::npos) std::abort();
    } else {
        if (whole.out.find_first_of("\r\x1b") != std::string::npos) std::abort();
        const std::string end = "</pre>\n</body>\n</html>\n";
        if (whole.result == 1 && !input.empty() &&
            (whole.out.size() < end.size() || whole.out.compare(whole.out.size() - end.size(), end.size(), end) != 0))
            std::abort();
    }
    // Repeated past two read blocks: the block boundaries fall inside
    // whatever the input holds, and whole blocks must give what small pieces
    // do.
    if ((data[0] & 0x10) && input.size() % 4 == 1) {
        std::string long_input;
        while (long_input.size() < 2 * scan_block_size + 7) long_input += input;
        outcome blocks = convert(long_input, long_input.size(), kind, pipe, output_buffer_size);
        outcome small = convert(long_input, 4093, kind, !pipe, small_buffer);
        if (!same(blocks, small)) std::abort();
    }
    return 0;
}
