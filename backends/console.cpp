// The Win32 console backend: text goes out unchanged, each SGR sequence
// becomes the console text attribute of the text after it, and a child's
// window-size query (ESC[18t) is answered on the child's standard input.
#include "backends/console.h"

#include "backends/sgr.h"
#include "core/child_input.h"
#include "core/csi.h"
#include "runtime/runtime.h"

namespace {

// ANSI colour numbers (red = 1, blue = 4) to the console's bits (red = 4, blue = 1).
const uint16_t ansi_to_console[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// One of the sixteen colours of the classic pen as the console's four bits.
uint16_t console_colour(uint32_t colour) {
    return static_cast<uint16_t>(ansi_to_console[colour & 7] | (colour & 8));
}

void report_window_size(output_sink* out, HANDLE child_input, const uint8_t* sequence,
                        uint32_t length) {
    if (child_input == INVALID_HANDLE_VALUE || sequence[length - 1] != 't') return;
    csi_reader r = csi_read(sequence + 2, length - 3);
    csi_parameter first;
    if (!csi_next(r, first) || csi_wrapped(first) != 18) return;
    // The window the child asks about is the one the text so far went to.
    flush_output(out);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out->handle, &info)) return;
    int32_t width = int32_t(info.srWindow.Right) - int32_t(info.srWindow.Left) + 1;
    int32_t height = int32_t(info.srWindow.Bottom) - int32_t(info.srWindow.Top) + 1;
    char report[32];
    int32_t size = format_unbounded(report, "%c[8;%i;%it", 0x1b, width, height);
    // Written by another thread: a child that does not read its input must
    // not stop the conversion.
    send_to_child(report, static_cast<uint32_t>(size));
}

}  // namespace

uint16_t console_attribute(const uint8_t* sequence, uint32_t length) {
    screen_pen pen = classic_pen;
    if (length < 3) return 0x0007;
    apply_sgr(pen, sgr_classic, sequence + 2, length - 3);
    return static_cast<uint16_t>(console_colour(pen.foreground) |
                                 (console_colour(pen.background) << 4) |
                                 ((pen.flags & pen_underline) ? 0x8000 : 0));
}

int32_t emit_console_escape(output_sink* out, HANDLE child_input, const uint8_t* sequence,
                            uint32_t length) {
    if (length >= 3 && sequence[length - 1] == 'm') {
        // The attribute applies to text written after it, so the text before
        // must be on the console first.
        flush_output(out);
        SetConsoleTextAttribute(out->handle, console_attribute(sequence, length));
    } else {
        report_window_size(out, child_input, sequence, length);
    }
    return 1;
}

int32_t select_win32(output_ops* ops) {
    ops->begin_output = emit_nothing;
    ops->end_output = emit_nothing;
    ops->emit_text = emit_raw_text;
    ops->emit_escape = emit_console_escape;
    ops->emit_other_escape = emit_nothing;
    ops->emit_string = emit_nothing;
    ops->longest_sequence = longest_sequence_limit;
    return 1;
}
