// The -screen and -screentext flavours: a terminal screen of C columns and R
// rows (terminal/grid.h) that the input is played on; the rows that
// leave it go to the page writer (an HTML page) or the text writer.
#pragma once

#include <stdint.h>

#include "core/backend.h"
#include "runtime/growing.h"
#include "terminal/grid.h"
#include "terminal/links.h"
#include "terminal/utf8.h"

// The character sets a terminal has: ASCII, DEC's special graphics (the
// line drawing of curses boxes) and the UK set (# is £).
enum character_set : uint8_t { set_ascii, set_dec_graphics, set_uk };

// What G0 to G3 hold, which of them is in use (SI: G0, SO: G1, LS2 and LS3:
// G2 and G3), and the set of a single shift (SS2, SS3) for the next
// character only: 0 when none is pending.
struct character_sets {
    uint8_t g[4];
    uint8_t in_use;
    uint8_t single_shift;
};

// What DECSC saves.
struct saved_state {
    grid_cursor cursor;
    screen_pen pen;
    character_sets sets;
};

// The terminal: the backend's state, in the block the converter provides.
// terminal_backend sets what the command line chose; begin_output makes the
// screen and end_output gives it back.
struct terminal {
    uint32_t columns;  // the size -size chose
    uint32_t rows;
    screen_grid grid;
    bool ready;      // the grid has its rows
    bool styled;     // the writer shows colours, links and titles: a text has none
    screen_pen pen;  // the attributes of the moment, with the link of the moment
    character_sets sets;
    bool insert_mode;  // IRM: a character pushes the rest of the row right
    // The characters take the one way that maps them and inserts them, not
    // the ways for runs of text: a set other than ASCII is in use or a
    // single shift is pending, or IRM is on.
    bool one_by_one;
    // The last graphic character written, as it shows, for REP; 0 after a
    // control, a sequence or at the start; `repeatable` is what it was when
    // the sequence being applied came.
    uint32_t last_graphic;
    uint32_t repeatable;
    utf8_decoder decoder;
    bool overstruck;  // a character, BS and a character came: look ahead for BS
    saved_state saved;
    saved_state before_alternate;  // ?1049
    screen_links links;
    uint32_t links_limit;  // compact the links when the table has this many
    uint32_t uris_limit;   // or their URIs this many bytes
    uint32_t links_asked;  // links opened since the table was last collected
    uint32_t links_wait;   // how many before a full table is collected again
    screen_writer writer;

    // The control string being gathered.
    bool in_string;
    uint8_t introducer;
    bool string_cut;  // it passed the bound of a control string
    growing_array<uint8_t> string;
};

// The backend of a terminal of columns x rows (0: the default) whose rows go
// to `writer`; `styled` when the writer shows colours, links and titles.
backend terminal_backend(terminal& t, uint32_t columns, uint32_t rows, bool styled,
                         screen_writer writer);
// Gives back what a conversion that did not reach end_output left (a failed
// write ends it without one); nothing when it reached it.
void release_terminal(terminal& t);

void begin_screen(void* self, output_sink* out);
void end_screen(void* self, output_sink* out);
// Text without ESC, cut anywhere (also inside a UTF-8 sequence).
void emit_screen_text(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);
// A whole CSI sequence of any form (ESC '[' parameter bytes, intermediate
// bytes, final byte); those of digits and ';' only take a shorter way.
void emit_screen_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length);
// ESC '[', digits and ';', a final byte: no marker and no intermediate byte,
// so SGR, the most common sequence of all, needs no more than its fields.
void emit_screen_decimal_escape(void* self, output_sink* out, const uint8_t* sequence,
                                uint32_t length);
// A two-byte escape (ESC 7, ESC M) or an escape with intermediate bytes
// (ESC ( 0, ESC # 8).
void emit_screen_short_escape(void* self, output_sink* out, const uint8_t* sequence,
                              uint32_t length);
// A control string in parts, as the scan loop hands it on: the opening (ESC
// and the introducer), pieces of the content, the end (BEL, ESC '\' or no
// bytes). OSC 0 and 2 set the title, OSC 8 opens and closes links.
void emit_screen_string(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);
// The same where the writer is not styled: a text shows neither links nor
// titles, so of a string only its opening counts, which breaks the text as
// any sequence does.
void emit_text_screen_string(void* self, output_sink* out, const uint8_t* bytes, uint32_t length);
