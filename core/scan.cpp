// The scan loop: cuts the input into text runs and escape sequences.
//
// Everything that starts with ESC is recognised by its ECMA-48 shape, so that
// the text after it survives. A CSI sequence or an escape with intermediate
// bytes that grows past the longest one the backends take is dropped whole,
// as it streams past, and the scan goes on after its final byte. CSI
// sequences made of ESC '[' digits-and-';' and one final byte go to
// emit_escape, other CSI sequences (ESC[?25l, ESC[38:5:208m) to
// emit_other_escape, control strings (OSC hyperlinks, DCS), which may be
// longer than the buffer, in parts to emit_string, two-byte escapes (ESC 7)
// and escapes with intermediate bytes (ESC ( B) to emit_short_escape where
// there is one; else they are dropped. A control inside a CSI sequence
// breaks it off, or, for a terminal, acts and the sequence goes on.
#include "core/child_input.h"
#include "core/converter.h"
#include "core/csi.h"
#include "runtime/near.h"
#include "runtime/runtime.h"

namespace {

const uint8_t esc = 0x1b;
const uint8_t bel = 0x07;

// The byte classes of ECMA-48, as ranges.
bool is_parameter(uint8_t byte) { return byte >= 0x30 && byte <= 0x3f; }
bool is_intermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x2f; }
// The controls a terminal carries out inside a CSI sequence, which then goes
// on: all of C0 and DEL but ESC, which begins another sequence, and CAN and
// SUB, which cancel it.
bool acts_inside(uint8_t byte) {
    return (byte < 0x20 && byte != 0x1b && byte != 0x18 && byte != 0x1a) || byte == 0x7f;
}

template <bool (*member)(uint8_t)>
uint32_t count_members(const uint8_t* bytes, uint32_t length) {
    uint32_t n = 0;
    while (n < length && member(bytes[n])) n++;
    return n;
}

struct scanner {
    const output_ops* ops;
    void* self;
    uint32_t longest_sequence;
    output_sink* out;
    uint8_t* buffer;
    uint32_t total;
    uint32_t position;
    uint8_t inside;                 // what the next byte belongs to when not to text (inside_state)
    const terminal_size* terminal;  // -pty: the size the program's terminal reports
    bool controls_inside;           // the backend's controls_inside_sequences
    bool openings_only;             // the backend's string_openings_only
    // The log, and how far into the buffer it has the bytes already: a
    // sequence with controls inside is put in order in the buffer, once
    // the log has it as it came.
    output_sink* log;
    uint32_t logged;
};

// What the scan is in the middle of at the end of a block. A sequence too
// long to hold is dropped as it comes; what may still follow in it before
// its final byte decides where it ends.
enum inside_state : uint8_t {
    inside_nothing,
    inside_control_string,   // an OSC, DCS, SOS, PM or APC string is open
    skip_csi_parameters,     // parameter bytes, intermediate bytes, final byte 0x40 to 0x7E
    skip_csi_intermediates,  // intermediate bytes, final byte 0x40 to 0x7E
    skip_escape,             // intermediate bytes, final byte 0x30 to 0x7E (ESC ( B)
};

enum step { step_go_on, step_wait };

// ESC[18t asks the terminal for its size in characters; the answer goes to
// the program's input by the writer of reports, so that a program that does
// not read it cannot stop the conversion.
// `sequence` is a whole CSI sequence ending in 't'; one with other
// parameter bytes than digits and ';' (a private one) is no size query.
void answer_size_query(const terminal_size* terminal, const uint8_t* sequence, uint32_t length) {
    for (uint32_t i = 2; i + 1 < length; i++) {
        if ((sequence[i] < '0' || sequence[i] > '9') && sequence[i] != ';') return;
    }
    csi_reader r = csi_read(sequence + 2, length - 3);
    csi_parameter first;
    if (!csi_next(r, first) || csi_wrapped(first) != 18) return;
    char report[child_report_room];
    int32_t size = format_bounded(report, sizeof report, "%c[8;%u;%ut", 0x1b, terminal->rows,
                                  terminal->columns);
    send_to_child(report, static_cast<uint32_t>(size));
}

bool opens_control_string(uint8_t byte) {
    return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

// Inside a control string: hand on its bytes up to and including BEL or
// ESC '\'. An ESC followed by anything else ends the string before that ESC.
step skip_control_string(scanner& s) {
    uint32_t left = s.total - s.position;
    uint32_t run = find_either(s.buffer + s.position, left, bel, esc);
    if (run > 0 && !s.openings_only) s.ops->emit_string(s.self, s.out, s.buffer + s.position, run);
    s.position += run;
    if (s.position == s.total) return step_wait;
    uint32_t end = 0;
    if (s.buffer[s.position] == 0x07) {
        end = 1;
    } else {
        if (s.position + 1 == s.total) return step_wait;  // ESC '\' may be cut in two
        if (s.buffer[s.position + 1] == '\\') end = 2;
    }
    if (!s.openings_only) s.ops->emit_string(s.self, s.out, s.buffer + s.position, end);
    s.position += end;
    s.inside = inside_nothing;
    return step_go_on;
}

// Drops the rest of a sequence that grew too long: its parameter and
// intermediate bytes and its final byte. Any other byte ends it broken and is
// scanned as what it is, as in a sequence of ordinary length.
step skip_long_sequence(scanner& s) {
    const uint8_t* run = s.buffer + s.position;
    uint32_t left = s.total - s.position;
    uint32_t length = 0;
    for (;;) {
        if (s.inside == skip_csi_parameters) {
            length += count_members<is_parameter>(run + length, left - length);
            if (length < left && !(s.controls_inside && acts_inside(run[length])))
                s.inside = skip_csi_intermediates;
        }
        length += count_members<is_intermediate>(run + length, left - length);
        // A control inside a CSI sequence acts though the sequence is dropped.
        if (length == left || s.inside == skip_escape || !s.controls_inside ||
            !acts_inside(run[length]))
            break;
        s.ops->emit_text(s.self, s.out, run + length, 1);
        length++;
    }
    s.position += length;
    if (length == left) return step_wait;
    uint8_t final_byte = run[length];
    uint8_t lowest_final = s.inside == skip_escape ? 0x30 : 0x40;
    if (final_byte >= lowest_final && final_byte <= 0x7e) s.position++;
    s.inside = inside_nothing;
    return step_go_on;
}

// Emits the controls among `length` bytes at `bytes`, each run of them at
// once.
__attribute__((noinline)) void emit_controls(scanner& s, const uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length;) {
        uint32_t run = 0;
        while (i + run < length && acts_inside(bytes[i + run])) run++;
        if (run > 0) s.ops->emit_text(s.self, s.out, bytes + i, run);
        i += run + 1;
    }
}

// ESC '[' at the position with a control among its bytes, for a backend
// that takes them as a terminal does: each control acts where it stands,
// and the sequence around them is the one without them.
__attribute__((noinline)) step scan_csi_around_controls(scanner& s) {
    uint32_t left = s.total - s.position;
    uint32_t limit = s.longest_sequence;
    if (left > limit) left = limit;
    uint8_t* at = s.buffer + s.position;
    uint32_t i = 2;
    bool intermediates = false;
    bool decimal = true;  // digits and ';' only
    for (; i < left; i++) {
        uint8_t byte = at[i];
        if (acts_inside(byte)) continue;
        if (is_parameter(byte) && !intermediates) {
            if ((byte < '0' || byte > '9') && byte != ';') decimal = false;
            continue;
        }
        if (!is_intermediate(byte)) break;
        intermediates = true;
        decimal = false;
    }
    if (i == left) {
        // No final byte yet: waiting, or dropped as a sequence too long to
        // hold, its controls carried out all the same.
        if (left < limit) return step_wait;
        emit_controls(s, at + 2, left - 2);
        s.position += left;
        s.inside = intermediates ? skip_csi_intermediates : skip_csi_parameters;
        return step_go_on;
    }
    uint8_t final_byte = at[i];
    emit_controls(s, at + 2, i - 2);
    if (final_byte < 0x40 || final_byte > 0x7e) {
        // Broken off, as in scan_csi; the byte is scanned as what it is.
        s.position += i;
        return step_go_on;
    }
    // The log takes the bytes as they came; then the sequence's own bytes
    // close up to its final byte, over the controls already carried out.
    uint32_t end = s.position + i + 1;
    if (s.log) put_bytes(s.log, s.buffer + s.logged, end - s.logged);
    s.logged = end;
    uint32_t to = i;
    for (uint32_t from = i + 1; from-- > 0;)
        if (!acts_inside(at[from])) at[to--] = at[from];
    const uint8_t* sequence = at + to + 1;
    uint32_t length = i - to;
    if (final_byte == 't' && s.terminal) answer_size_query(s.terminal, sequence, length);
    piece_op emit = decimal ? s.ops->emit_escape : s.ops->emit_other_escape;
    emit(s.self, s.out, sequence, length);
    s.position = end;
    return step_go_on;
}

// ESC '[' at the position: parameter bytes, intermediate bytes, final byte.
// `plain`: the backend copies text only and drops every sequence.
template <bool plain>
step scan_csi(scanner& s) {
    uint32_t left = s.total - s.position;
    // Wait until at least one byte follows the third, so that ESC '[' 'm' at
    // the very end of the input is not taken for a whole sequence. A third
    // byte that can neither go on nor end the sequence breaks it off at once,
    // or a line feed there would be lost with the unfinished tail.
    if (left == 3) {
        uint8_t third = s.buffer[s.position + 2];
        if ((third < 0x20 || third > 0x7e) &&
            !(!plain && s.controls_inside && acts_inside(third))) {
            s.position += 2;
            return step_go_on;
        }
    }
    if (left <= 3) return step_wait;
    uint32_t limit = s.longest_sequence;
    if (left > limit) left = limit;
    const uint8_t* run = s.buffer + s.position + 2;
    uint32_t room = left - 2;
    uint32_t digits = count_decimal_fields(run, room);
    uint32_t length = digits;
    // Nearly always the final byte follows the digits at once; no other
    // parameter or intermediate byte can then be there.
    if (length < room && (run[length] < 0x40 || run[length] > 0x7e)) {
        length += count_members<is_parameter>(run + length, room - length);
        length += count_members<is_intermediate>(run + length, room - length);
    }
    if (length == room) {
        // The final byte has not arrived. Once the sequence has as many
        // bytes as it may have, waiting is useless: what is there is
        // dropped, and so is the rest of it as it comes.
        if (left < limit) return step_wait;
        s.position += left;
        s.inside = is_intermediate(run[room - 1]) ? skip_csi_intermediates : skip_csi_parameters;
        return step_go_on;
    }
    uint8_t final_byte = run[length];
    if (final_byte < 0x40 || final_byte > 0x7e) {
        if (!plain && s.controls_inside && acts_inside(final_byte))
            return scan_csi_around_controls(s);
        // No final byte can be this one: the sequence ends broken, and the
        // byte is scanned as what it is (a line feed stays a line break, an
        // ESC begins the next sequence).
        s.position += length + 2;
        return step_go_on;
    }
    if (final_byte == 't' && s.terminal)
        answer_size_query(s.terminal, s.buffer + s.position, length + 3);
    if (!plain) {
        piece_op emit = digits == length ? s.ops->emit_escape : s.ops->emit_other_escape;
        emit(s.self, s.out, s.buffer + s.position, length + 3);
    }
    s.position += length + 3;
    return step_go_on;
}

// ESC followed by anything but '['.
step scan_other_escape(scanner& s) {
    uint32_t left = s.total - s.position;
    if (left < 2) return step_wait;
    uint8_t next = s.buffer[s.position + 1];
    if (opens_control_string(next)) {
        s.ops->emit_string(s.self, s.out, s.buffer + s.position, 2);
        s.position += 2;
        s.inside = inside_control_string;
        // Its content and end, mostly in the buffer already, at once.
        return skip_control_string(s);
    }
    if (next >= 0x20 && next <= 0x2f) {
        uint32_t limit = s.longest_sequence;
        if (left > limit) left = limit;
        uint32_t run = count_members<is_intermediate>(s.buffer + s.position + 1, left - 1);
        if (run == left - 1) {
            if (left < limit) return step_wait;
            s.position += left;  // cannot ever fit: dropped, the rest too
            s.inside = skip_escape;
            return step_go_on;
        }
        uint8_t final_byte = s.buffer[s.position + 1 + run];
        bool whole = final_byte >= 0x30 && final_byte <= 0x7e;
        if (whole && s.ops->emit_short_escape)
            s.ops->emit_short_escape(s.self, s.out, s.buffer + s.position, run + 2);
        s.position += 1 + run + (whole ? 1 : 0);
        return step_go_on;
    }
    // A two-byte escape, or a lone ESC before a byte that cannot follow it.
    if (next >= 0x30 && next <= 0x7e) {
        if (s.ops->emit_short_escape)
            s.ops->emit_short_escape(s.self, s.out, s.buffer + s.position, 2);
        s.position += 2;
    } else {
        s.position += 1;
    }
    return step_go_on;
}

// Where a control string or a sequence too long to hold goes on. Kept out
// of the loop below, which mostly sees text and short sequences.
__attribute__((noinline)) step go_on_inside(scanner& s) {
    return s.inside == inside_control_string ? skip_control_string(s) : skip_long_sequence(s);
}

// The shape nearly every sequence of real output has: ESC '[', a few digits
// and ';' (none, as in ESC[m and ESC[K, to a true colour such as
// ESC[1;38;2;255;135;0m), and a final byte, all of it in the buffer. Its
// length, or 0 for anything else, which the general path takes on: a
// longer or an unusual sequence, one cut off by the end of the buffer, one
// that breaks off. Taken here it is what scan_csi would make of it, with no
// call and no block set-up. A backend that drops every sequence need not
// tell digits from the other parameter bytes, so for it ESC[?25l is as
// short.
// A true colour of the text with one attribute before it is 19 bytes at most.
const uint32_t short_sequence = 19;

// What each byte can be in such a sequence: one lookup instead of two
// range tests.
enum : uint8_t {
    decimal_field = 1,  // a digit or ';'
    parameter = 2,      // 0x30-0x3F, the decimal fields among them
    final_byte = 4,     // 0x40-0x7E
    intermediate = 8,   // 0x20-0x2F
    escape_final = 16,  // 0x30-0x7E, what ends an escape with intermediate bytes
};
struct byte_kinds {
    uint8_t of[256];
};
constexpr byte_kinds make_byte_kinds() {
    byte_kinds kinds = {};
    for (uint32_t byte = 0x20; byte <= 0x2f; byte++) kinds.of[byte] = intermediate;
    for (uint32_t byte = 0x30; byte <= 0x3f; byte++) kinds.of[byte] = parameter | escape_final;
    for (uint32_t byte = '0'; byte <= '9'; byte++) kinds.of[byte] |= decimal_field;
    kinds.of[';'] |= decimal_field;
    for (uint32_t byte = 0x40; byte <= 0x7e; byte++) kinds.of[byte] = final_byte | escape_final;
    return kinds;
}
constexpr byte_kinds kinds = make_byte_kinds();

#if defined(__SSE2__)
// The number of leading parameter bytes among the 16 at `at` (digits and
// ';' only unless `plain`), found with no loop: how many there are varies
// from one sequence to the next, and a loop's exit would be a branch
// mispredicted nearly every time.
template <bool plain>
inline uint32_t parameters_in_16(const uint8_t* at) {
    typedef uint8_t __attribute__((vector_size(16))) block;
    typedef char __attribute__((vector_size(16))) signed_block;
    block bytes;
    __builtin_memcpy(&bytes, at, sizeof bytes);
    block members;
    if (plain)
        members = (bytes - 0x30) <= 0x0f;
    else
        members = ((bytes - '0') <= 9) | (bytes == ';');
    uint32_t mask =
        static_cast<uint32_t>(__builtin_ia32_pmovmskb128(reinterpret_cast<signed_block>(members)));
    return static_cast<uint32_t>(__builtin_ctz(~mask));
}
#endif

// `longest` is the most bytes the sequence may have: short_sequence, or the
// backend's longest_sequence when that is less.
template <bool plain>
inline uint32_t short_csi_length(const uint8_t* at, uint32_t left, uint32_t longest) {
    // scan_csi waits for a fourth byte before it takes a sequence of three.
    if (left < 4 || at[1] != '[') return 0;
    uint32_t n;
#if defined(__SSE2__)
    // The 16 bytes after ESC '[', and the one after them that may end it.
    if (left >= 19) {
        n = 2 + parameters_in_16<plain>(at + 2);
        if (n >= longest || !(kinds.of[at[n]] & final_byte)) return 0;
        return n + 1;
    }
#endif
    const uint8_t member = plain ? parameter : decimal_field;
    uint32_t end = left < longest ? left : longest;
    n = 2;
    while (n < end && (kinds.of[at[n]] & member)) n++;
    if (n == end || !(kinds.of[at[n]] & final_byte)) return 0;
    return n + 1;
}

// ESC, one intermediate byte and a final one, as ESC ( B, which chooses a
// character set: its length, or 0.
inline uint32_t short_escape_length(const uint8_t* at, uint32_t left) {
    if (left < 3 || !(kinds.of[at[1]] & intermediate) || !(kinds.of[at[2]] & escape_final))
        return 0;
    return 3;
}

// One pass over the valid bytes of the buffer. A backend that copies text
// only has a pass of its own that copies text runs and drops sequences
// without a call through the table: that is most of its time. The position is kept in a
// register on the common path (text, then a short sequence) and handed
// back to the scanner only for the general one. With `answers` (a pseudo
// terminal) the short sequences are looked at for size queries too; the
// pass without it pays nothing for them.
template <bool plain, bool answers>
step scan_pass(scanner& s) {
    const uint8_t* const start = s.buffer;
    const uint8_t* const end = s.buffer + s.total;
    output_sink* const out = s.out;
    const output_ops* const ops = s.ops;
    void* const self = s.self;
    const uint32_t longest_short =
        s.longest_sequence < short_sequence ? s.longest_sequence : short_sequence;
    const terminal_size* const terminal = s.terminal;
    const uint8_t* at = start + s.position;
    for (;;) {
        if (s.inside != inside_nothing) {
            s.position = static_cast<uint32_t>(at - start);
            step outcome = go_on_inside(s);
            if (outcome != step_go_on) return outcome;
            at = start + s.position;
            continue;
        }
        if (at == end) break;
        if (*at != esc) {
            uint32_t run = 1 + find_byte_near(at + 1, end, esc);
            if (plain)
                put_run(out, at, run, static_cast<uint32_t>(end - at));
            else
                ops->emit_text(self, out, at, run);
            at += run;
            if (at == end) break;
        }
        // An ESC is at the position.
        uint32_t left = static_cast<uint32_t>(end - at);
        uint32_t length = short_csi_length<plain>(at, left, longest_short);
        if (length) {
            if (answers && at[length - 1] == 't') answer_size_query(terminal, at, length);
            if (!plain) ops->emit_escape(self, out, at, length);
            at += length;
            continue;
        }
        length = short_escape_length(at, left);
        if (length) {
            if (!plain && ops->emit_short_escape) ops->emit_short_escape(self, out, at, length);
            at += length;
            continue;
        }
        s.position = static_cast<uint32_t>(at - start);
        bool csi = at + 1 < end && at[1] == '[';
        step outcome = csi ? scan_csi<plain>(s) : scan_other_escape(s);
        if (outcome != step_go_on) return outcome;
        at = start + s.position;
    }
    s.position = static_cast<uint32_t>(at - start);
    return step_go_on;
}

}  // namespace

namespace {

// What is known of the input before a read: whether a read can wait at all
// (anything but a disk file can), whether the last read left nothing behind,
// and how many bytes a look found waiting that reads have not taken yet.
//
// A read of a pipe takes what is waiting, up to its room, and waits only
// when nothing is. So a read that took less than its room emptied the pipe,
// and the next one may wait: what was converted goes out first, with no
// look. Only a read that filled its room leaves the question open; with a
// buffer larger than the pipe that happens only where the pipe is larger
// than the layer makes it. Then one look tells, and while bytes it found
// are left, the next reads cannot wait and need no look of their own.
struct input_state {
    HANDLE handle;
    bool disk;
    bool emptied;  // the last read took less than its room (before the first: nothing to write)
    DWORD waiting;
};

// True when the next read could wait: anything but a disk file, unless data
// is known to be there.
bool read_may_wait(input_state& input) {
    if (input.disk || input.waiting > 0) return false;
    if (input.emptied) return true;
    DWORD ready = 0;
    if (!PeekNamedPipe(input.handle, nullptr, 0, nullptr, &ready, nullptr)) return true;
    input.waiting = ready;
    return ready == 0;
}

// A read with `room` bytes of room took `delivered` bytes out of what was
// waiting.
void took(input_state& input, DWORD delivered, DWORD room) {
    input.waiting = delivered < input.waiting ? input.waiting - delivered : 0;
    input.emptied = delivered < room;
}

void flush_all(output_sink* out, output_sink* log) {
    flush_output(out);
    if (log) flush_output(log);
}

bool write_failed(const output_sink* out, const output_sink* log) {
    return out->error || (log && log->error);
}

// After a failed write nothing more is converted; the log keeps what was
// consumed, as far as it can.
int32_t end_on_write_failure(output_sink* out, output_sink* log) {
    flush_all(out, log);
    return scan_write_failed;
}

// The system copies a read out of its own pages (a file's cached pages, a
// pipe's), and that copy is fastest when the bytes keep their offset within
// a page: a block that lands a few bytes past it, as a buffer from the heap
// may, makes every load wait on the stores just made. So the read goes to
// the offset the bytes have there, and the bytes carried over are put just
// before it. For a file that offset is where it is read, counted from where
// the reads began; for a pipe the same, while it does not run dry: after a
// read that emptied it, its writer starts a new page.
const uint32_t page_size = 4096;

uint8_t* page_start(uint8_t* buffer) {
    uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
    return buffer + ((page_size - address % page_size) % page_size);
}

}  // namespace

namespace {

// The controls inside the unfinished sequence the input ends in, for a
// backend that takes them as a terminal does.
__attribute__((noinline)) void act_in_tail(const backend& b, output_sink* out, const uint8_t* tail,
                                           uint32_t length) {
    if (tail[0] != 0x1b || tail[1] != '[') return;
    for (uint32_t i = 2; i < length; i++)
        if (acts_inside(tail[i])) b.ops->emit_text(b.self, out, tail + i, 1);
}

}  // namespace

bool output_reader_gone(DWORD error) {
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

int32_t scan_input(const backend& b, HANDLE input, output_sink* out, output_sink* log,
                   uint8_t* buffer, const terminal_size* terminal) {
    bool plain = b.text_only;
    DWORD type = file_type(input);
    bool disk = type == FILE_TYPE_DISK;
    input_state state = {input, disk, true, 0};
    const uint32_t pipe_block = b.lean_reads ? lean_pipe_block_size : pipe_block_size;
    const uint32_t block = type == FILE_TYPE_PIPE ? pipe_block : file_block_size;
    uint8_t* const first_page = page_start(buffer);
    uint32_t landing = 0;         // the next read's offset within a page of the source
    uint8_t* start = first_page;  // the carried bytes, then the read
    scanner s = {b.ops,
                 b.self,
                 b.longest_sequence,
                 out,
                 start,
                 0,
                 0,
                 inside_nothing,
                 terminal,
                 b.controls_inside_sequences,
                 b.string_openings_only,
                 log,
                 0};
    uint32_t carried = 0;
    bool begun = false;
    DWORD read_error = 0;
    for (;;) {
        if (read_may_wait(state)) {
            flush_all(out, log);
            if (write_failed(out, log)) return end_on_write_failure(out, log);
        }
        DWORD delivered = 0;
        DWORD room = block - carried;
        if (!ReadFile(input, start + carried, room, &delivered, nullptr)) {
            // A pipe whose writers have all gone has simply ended.
            DWORD error = GetLastError();
            if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF)
                read_error = error ? error : ERROR_GEN_FAILURE;
            break;
        }
        if (delivered == 0) break;
        took(state, delivered, room);
        landing = disk || !state.emptied ? (landing + delivered) % page_size : 0;
        s.buffer = start;
        s.total = carried + delivered;
        if (!begun) {
            b.ops->begin_output(b.self, out);
            begun = true;
        }
        s.position = 0;
        s.logged = 0;
        if (terminal)
            plain ? scan_pass<true, true>(s) : scan_pass<false, true>(s);
        else if (plain)
            scan_pass<true, false>(s);
        else
            scan_pass<false, false>(s);
        if (log && s.position > s.logged) put_bytes(log, start + s.logged, s.position - s.logged);
        if (write_failed(out, log)) return end_on_write_failure(out, log);
        carried = s.total - s.position;
        uint8_t* next = first_page + (landing + page_size - carried % page_size) % page_size;
        if (carried > 0) move_bytes(next, start + s.position, carried);
        start = next;
    }
    if (b.tail_is_sequence && carried == 3 && start[0] == 0x1b && start[1] == '[' &&
        start[2] >= 0x40 && start[2] <= 0x7e && begun) {
        b.ops->emit_escape(b.self, out, start, 3);
        if (log) put_bytes(log, start, 3);
        carried = 0;
    }
    // The controls inside a sequence the input ends in have acted.
    if (b.controls_inside_sequences && carried > 2) act_in_tail(b, out, start, carried);
    // The tail was read too, though nothing could be made of it.
    if (log && carried > 0) put_bytes(log, start, carried);
    if (begun) b.ops->end_output(b.self, out);
    flush_all(out, log);
    if (write_failed(out, log)) return scan_write_failed;
    if (read_error) {
        SetLastError(read_error);
        return scan_read_failed;
    }
    return scan_finished;
}
