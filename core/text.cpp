// The plain-text backend and the operations several backends share.
#include "core/output_ops.h"

int32_t emit_nothing(output_sink*, HANDLE) { return 1; }

int32_t emit_nothing(output_sink*, HANDLE, const uint8_t*, uint32_t) { return 1; }

int32_t emit_raw_text(output_sink* out, HANDLE, const uint8_t* bytes, uint32_t length) {
    put_short(out, bytes, length);
    return 1;
}

int32_t select_text(output_ops* ops) {
    ops->begin_output = emit_nothing;
    ops->end_output = emit_nothing;
    ops->emit_text = emit_raw_text;
    ops->emit_escape = emit_nothing;
    ops->emit_other_escape = emit_nothing;
    ops->emit_string = emit_nothing;
    ops->longest_sequence = longest_sequence_limit;
    return 1;
}
