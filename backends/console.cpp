// The Win32 console backend: text goes out unchanged, each SGR sequence
// becomes the console text attribute of the text after it, and a child's
// window-size query (ESC[18t) is answered on the child's standard input.
#include "backends/console.h"

#include "backends/palette.h"
#include "backends/sgr.h"
#include "core/child_input.h"
#include "runtime/runtime.h"

namespace {

// ANSI colour numbers (red = 1, blue = 4) to the console's bits (red = 4, blue = 1).
const uint16_t ansi_to_console[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct attribute_state {
    uint16_t attribute;
    bool underline;
};

void apply_code(void* state, uint32_t code) {
    attribute_state& s = *static_cast<attribute_state*>(state);
    uint16_t& a = s.attribute;
    if (code == 0) {
        a = 0x0007;
        s.underline = false;
    } else if (code == 1) {
        a |= 0x0008;
    } else if (code == 4) {
        s.underline = true;
    } else if (code == 7) {
        a = static_cast<uint16_t>(((a & 0x0F) << 4) | ((a >> 4) & 0x0F));
    } else if (code >= 30 && code <= 37) {
        a = static_cast<uint16_t>((a & 0xFFF0) | ansi_to_console[code - 30]);
    } else if (code == 39) {
        a = static_cast<uint16_t>((a & ~0x0008) | 0x0007);
    } else if (code >= 40 && code <= 47) {
        a = static_cast<uint16_t>((a & 0xFF0F) | (ansi_to_console[code - 40] << 4));
    } else if (code == 49) {
        a &= 0xFF0F;
    } else if (code >= 90 && code <= 97) {
        a = static_cast<uint16_t>((a & 0xFFF8) | ansi_to_console[code - 90] | 0x0008);
    } else if (code >= 100 && code <= 107) {
        a = static_cast<uint16_t>((a & 0xFF8F) | ((ansi_to_console[code - 100] | 0x8) << 4));
    }
}

void apply_colour(void* state, const sgr_colour& colour) {
    uint32_t code;
    if (sixteen_colour_code(colour, &code)) apply_code(state, code);
}

const sgr_handlers handlers = {apply_code, apply_colour};

void report_window_size(output_sink* out, HANDLE child_input, const uint8_t* sequence,
                        uint32_t length) {
    if (child_input == INVALID_HANDLE_VALUE || sequence[length - 1] != 't') return;
    if (parse_decimal(sequence + 2, length - 2) != 18) return;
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
    attribute_state state = {0x0007, false};
    walk_sgr(sequence, length, handlers, &state);
    return static_cast<uint16_t>(state.attribute | (state.underline ? 0x8000 : 0));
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
