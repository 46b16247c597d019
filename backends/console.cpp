// The Win32 console backend: text goes out unchanged, SGR sequences become
// console text attributes.
#include "core/output_ops.h"

int32_t select_win32(output_ops* ops) {
    ops->begin_output = emit_nothing;
    ops->end_output = emit_nothing;
    ops->emit_text = emit_raw_text;
    ops->emit_escape = emit_nothing;
    return 1;
}
