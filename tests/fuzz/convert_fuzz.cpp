// libFuzzer target: the scan loop and the HTML backends on arbitrary input.
// The first byte picks the flavour (FONT, CSS or -screen) and how the reads
// cut the rest; the output and the log must not depend on the cuts, and
// nothing may read or write out of bounds (the sanitizers watch that).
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

outcome convert(const std::string& input, size_t cut, flavour kind, bool pipe) {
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
    std::vector<uint8_t> buffer(scan_block_size + 2 * output_buffer_size);
    output_sink out, log_sink;
    init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size,
                output_buffer_size);
    init_output(&log_sink, fake::as_handle(log),
                buffer.data() + scan_block_size + output_buffer_size, output_buffer_size);
    int32_t result = scan_input(&ops, fake::as_handle(source), &out, INVALID_HANDLE_VALUE,
                                &log_sink, buffer.data());
    return {fake::std_out()->written(), log->written(), result};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Bits 7 and 5: the flavour; bit 6: a pipe; the rest: where reads cut.
    flavour kind = (data[0] & 0x20) ? screen_flavour : (data[0] & 0x80) ? css_flavour : font_flavour;
    size_t cut = 1 + (data[0] & 0x1f);
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    outcome whole = convert(input, input.size() + 1, kind, false);
    outcome pieces = convert(input, cut, kind, data[0] & 0x40);
    if (whole.out != pieces.out || whole.log != pieces.log || whole.result != pieces.result)
        std::abort();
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
    return 0;
}
