// The Win32 console backend: text goes out unchanged, each SGR sequence
// becomes the console text attribute of the text after it, and a child's
// window-size query (ESC[18t) is answered on the child's standard input.
#include "backends/console.h"

#include "core/child_input.h"
#include "core/csi.h"
#include "runtime/runtime.h"
#include "terminal/sgr.h"

namespace {

// ANSI colour numbers (red = 1, blue = 4) to the console's bits (red = 4, blue = 1).
const uint16_t ansi_to_console[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// One of the sixteen colours of the classic pen as the console's four bits.
uint16_t console_colour(uint32_t colour) {
    return static_cast<uint16_t>(ansi_to_console[colour & 7] | (colour & 8));
}

void report_window_size(const console_state& c, output_sink* out, const uint8_t* sequence,
                        uint32_t length) {
    if (!c.answers_child || sequence[length - 1] != 't') return;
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

// Whether a text attribute can show: on a file or a pipe
// SetConsoleTextAttribute fails, so the text before a sequence need not
// reach the output first, and the text goes out in whole blocks rather than
// a write for every change of colour.
bool shows_attributes(console_state& c, output_sink* out) {
    if (c.output_kind == 0) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        c.output_kind = GetConsoleScreenBufferInfo(out->handle, &info) ? 1 : 2;
    }
    return c.output_kind == 1;
}

}  // namespace

uint16_t console_attribute(const uint8_t* sequence, uint32_t length, bool* bold) {
    screen_pen pen = classic_pen;
    if (length < 3) return 0x0007;
    if (*bold) pen.flags = pen_bold;
    apply_sgr(pen, sgr_classic, sequence + 2, length - 3);
    *bold = (pen.flags & pen_bold) != 0;
    return static_cast<uint16_t>(console_colour(classic_foreground(pen)) |
                                 (console_colour(pen.background) << 4) |
                                 ((pen.flags & pen_underline) ? 0x8000 : 0));
}

void emit_console_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length) {
    console_state& c = *static_cast<console_state*>(self);
    if (length >= 3 && sequence[length - 1] == 'm') {
        if (!shows_attributes(c, out)) return;
        // The attribute applies to text written after it, so the text before
        // must be on the console first.
        flush_output(out);
        SetConsoleTextAttribute(out->handle, console_attribute(sequence, length, &c.bold));
    } else {
        report_window_size(c, out, sequence, length);
    }
}

namespace {

const output_ops console_ops = {emit_nothing,        emit_nothing, emit_raw_text,
                                emit_console_escape, emit_nothing, emit_nothing};

}  // namespace

backend console_backend(console_state* state, bool answers_child) {
    state->answers_child = answers_child;
    state->bold = false;
    state->output_kind = 0;
    return {&console_ops, state, longest_sequence_limit, false};
}
