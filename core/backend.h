// A backend: the operations the scan loop drives, and the value they work
// on. Each flavour of output is one; backends/flavours.cpp lists them, and
// the program's main hands that table to the converter.
#pragma once

#include <stdint.h>

#include "core/output.h"

typedef void (*frame_op)(void* self, output_sink* out);
typedef void (*piece_op)(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);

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
    // An escape that is neither CSI nor a control string: ESC and one byte
    // (ESC 7, ESC M), or ESC, intermediate bytes and a final byte (ESC ( 0,
    // ESC # 8), up to longest_sequence bytes; none: they are dropped.
    piece_op emit_short_escape = nullptr;
};

struct backend {
    const output_ops* ops;
    void* self;  // handed to every operation
    // The longest escape the scan loop waits for. A CSI sequence or an
    // escape with intermediate bytes that grows past it is dropped up to and
    // including its final byte, and the scan goes on. Every backend sets it
    // to longest_sequence_limit.
    uint32_t longest_sequence;
    // Text goes out as it is and every sequence is dropped: the scan loop
    // then copies the text itself, without a call per piece.
    bool text_only;
    // ESC '[' and a final byte as the very last bytes of the input are a
    // whole sequence: a terminal acts on the ESC[J or ESC[K a program ends
    // with. Other flavours drop them, as the line converters always have.
    bool tail_is_sequence = false;
    // A control (BS, CR, LF, ...) among the bytes of a CSI sequence acts
    // where it stands and the sequence goes on, as on a terminal:
    // ESC[2 BS C is BS, then ESC[2C. Other flavours break the sequence off
    // there and take the control as text, so that no line break is lost.
    bool controls_inside_sequences = false;
    // The flavour keeps a screen of rows in memory: a pipe is read in
    // smaller blocks (converter.h, lean_pipe_block_size), so that the pages
    // a read fills do not add to what the screen holds.
    bool lean_reads = false;
    // The backend does nothing with a control string but its opening (a
    // text shows no links and no titles): the scan loop steps over the
    // content and the end without handing them on.
    bool string_openings_only = false;
};

struct options;

// One flavour of output: its switch, its line of the usage text, and how to
// make its backend in `state_size` bytes that the converter provides
// (aligned to 8; none when 0).
struct flavour {
    const char* name;   // the switch without its '-'
    const char* usage;  // "  -name  what it does\n"
    uint32_t state_size;
    backend (*make)(void* state, const options& chosen);
};

// The flavours, in the order of the usage text; `fallback` is the one used
// when no switch chooses.
struct flavour_table {
    const flavour* entries;
    uint32_t count;
    uint32_t fallback;
};

// Operations several backends share: nothing at all, and the bytes as they are.
void emit_nothing(void* self, output_sink* out);
void emit_nothing(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);
void emit_raw_text(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);

// The plain-text backend: text as it is, every sequence dropped.
backend text_backend(void* state, const options& chosen);
