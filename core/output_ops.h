// The backend table the scan loop drives, and the operations several
// backends share.
#pragma once

#include <stdint.h>

#include "core/output.h"
#include "platform/kernel32.h"

typedef int32_t (*frame_op)(output_sink* out, HANDLE child_input);
typedef int32_t (*piece_op)(output_sink* out, HANDLE child_input, const uint8_t* bytes,
                            uint32_t length);

// The longest escape sequence any backend is handed, ESC included. Real
// programs write SGR sequences of 50 bytes and more (three true colours);
// a longer sequence than this is dropped whole.
const uint32_t longest_sequence_limit = 4096;

struct output_ops {
    frame_op begin_output;
    frame_op end_output;
    piece_op emit_text;    // at least 1 byte, none of them ESC
    piece_op emit_escape;  // ESC '[' digits-and-';' final byte, 3 to longest_sequence bytes
    // Every other CSI sequence, up to longest_sequence bytes: private ones (ESC[?25l),
    // sub-parameters (ESC[38:5:208m), intermediate bytes (ESC[1 q).
    piece_op emit_other_escape;
    // A control string (OSC, DCS, SOS, PM, APC) of any length, in parts: its
    // opening (ESC and the introducer, 2 bytes), pieces of its content (never
    // BEL or ESC), then its end: BEL, ESC '\', or no bytes at all when an
    // ESC that starts something else cuts it short.
    piece_op emit_string;
    // The longest escape the scan loop waits for. A CSI sequence or an
    // escape with intermediate bytes that grows past it is dropped up to and
    // including its final byte, and the scan goes on. Every selector sets it
    // to longest_sequence_limit.
    uint32_t longest_sequence = longest_sequence_limit;
};

// Writes nothing; serves any slot.
int32_t emit_nothing(output_sink* out, HANDLE child_input);
int32_t emit_nothing(output_sink* out, HANDLE child_input, const uint8_t* bytes,
                     uint32_t length);

// The bytes as they are.
int32_t emit_raw_text(output_sink* out, HANDLE child_input, const uint8_t* bytes,
                      uint32_t length);

int32_t select_text(output_ops* ops);
int32_t select_win32(output_ops* ops);
int32_t select_html4(output_ops* ops);
int32_t select_html5(output_ops* ops);
int32_t select_screen(output_ops* ops);
