// The plain-text backend and the operations several backends share.
#include "core/backend.h"

// Drops everything but text, which goes to the sink byte for byte, unescaped.
void emit_nothing(void*, output_sink*) {}

void emit_nothing(void*, output_sink*, const uint8_t*, uint32_t) {}

void emit_raw_text(void*, output_sink* out, const uint8_t* bytes, uint32_t length) {
    put_short(out, bytes, length);
}

namespace {

// Each slot's function type picks the emit_nothing overload.
const output_ops text_ops = {emit_nothing, emit_nothing, emit_raw_text,
                             emit_nothing, emit_nothing, emit_nothing};

}  // namespace

backend text_backend(void*, const options&) {
    // None of the operations reads its void* argument, so no state is allocated.
    return {&text_ops, nullptr, longest_sequence_limit, true};
}
