// The HTML backends: an HTML document with FONT elements (-html4) or styled
// SPAN elements (-html5).
#include "backends/html.h"

#include "runtime/runtime.h"
#include "terminal/palette.h"
#include "terminal/sgr.h"

namespace {

const char header_text[] = "<HTML><HEAD><TITLE>corvane output</TITLE></HEAD>";
const char title_start[] = "<HTML><HEAD><TITLE>";
const char title_end[] = "</TITLE></HEAD>";
const char font_body[] =
    "<BODY><DIV STYLE=\"background-color: #000000; color: #c0c0c0; font-family: monospace; "
    "white-space: pre;\"><B>";
const char css_body[] =
    "<BODY><DIV STYLE=\"background-color: #000000; color: #c0c0c0; border-style: ridge; "
    "border-width: 4px; display: inline-block; font-weight: 900; font-family: monospace; "
    "white-space: pre;\">";
const char font_footer[] = "</B></DIV></BODY></HTML>";
const char css_footer[] = "</DIV></BODY></HTML>";
const char font_close[] = "</FONT>";
const char css_close[] = "</SPAN>";
// The elements an SGR sequence opens, with six hex digits after each '#'.
const char font_open[] = "<FONT COLOR=#";
const char font_open_end[] = ">";
const char css_open[] = "<SPAN STYLE=\"color:#";
const char css_open_middle[] = ";background-color:#";
const char css_open_end[] = "\">";
const char underline_start[] = "<U>";
const char underline_end[] = "</U>";

// The bytes a text run cannot carry as they are; CR has no replacement.
struct replacement {
    uint8_t byte;
    const char* text;
};
constexpr replacement replacements[] = {
    {'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {' ', "&nbsp;"}, {'\n', "<BR>"}, {'\r', ""},
};
const uint32_t longest_replacement = 6;
// A run longer than this goes the careful way: its rendering could pass the
// range of the room check.
const uint32_t longest_quick_run = 1u << 20;

// What every byte becomes, padded so that one 8-byte copy moves it: its
// text as the eight bytes of a word (little-endian, as on every machine the
// program is built for), and its length apart, so that each is one indexed
// load.
const uint32_t rendering_room = 8;
// emit_html_text keeps this much room at the end of the buffer.
static_assert(rendering_room <= 16, "a rendering fits the smallest output buffer");
struct rendering_table {
    uint64_t text[256];
    uint8_t length[256];
};
constexpr rendering_table make_rendering_table() {
    rendering_table table = {};
    for (uint32_t byte = 0; byte < 256; byte++) {
        table.text[byte] = byte;
        table.length[byte] = 1;
    }
    for (const replacement& r : replacements) {
        uint64_t text = 0;
        uint8_t length = 0;
        for (; r.text[length]; length++)
            text |= static_cast<uint64_t>(static_cast<uint8_t>(r.text[length])) << (8 * length);
        table.text[r.byte] = text;
        table.length[r.byte] = length;
    }
    return table;
}
constexpr rendering_table renderings = make_rendering_table();

// Renders one byte at `to`; returns where the next one goes.
inline uint8_t* render(uint8_t* to, uint8_t byte) {
    __builtin_memcpy(to, &renderings.text[byte], rendering_room);
    return to + renderings.length[byte];
}

template <uint32_t size>
void write_text(output_sink* out, const char (&text)[size]) {
    put_literal(out, text);
}

template <uint32_t size>
uint8_t* append(uint8_t* to, const char (&text)[size]) {
    __builtin_memcpy(to, text, size - 1);
    return to + size - 1;
}

// Six lower-case hex digits.
uint8_t* append_colour(uint8_t* to, uint32_t colour) { return write_hex(to, colour, 6); }

// The parts of every element this flavour opens.
void make_parts(html_state& h) {
    for (uint32_t entry = 0; entry < 16; entry++) {
        uint8_t* start = h.opening[entry];
        uint8_t* end = start;
        if (h.font) {
            end = append(end, font_open);
            end = append_colour(end, html_palette[entry]);
            end = append(end, font_open_end);
        } else {
            end = append(end, css_open);
            end = append_colour(end, html_palette[entry]);
            end = append(end, css_open_middle);
        }
        h.opening_length = static_cast<uint8_t>(end - start);
        append(append_colour(h.background[entry], html_palette[entry]), css_open_end);
    }
}

// Closes the element the last SGR sequence opened, with its U if it has one.
uint8_t* append_close(const html_state& h, uint8_t* to) {
    if (!h.span_open) return to;
    if (h.underline_open) to = append(to, underline_end);
    return h.font ? append(to, font_close) : append(to, css_close);
}

// Pieces are put together in the output buffer itself, or, when that is too
// small to hold one, next to it.
const uint32_t piece_room = 96;

struct piece {
    output_sink* out;
    uint8_t* start;
    uint8_t aside[piece_room];
};

uint8_t* begin_piece(piece& p) {
    p.start = p.out->size >= piece_room ? output_room(p.out, piece_room) : p.aside;
    return p.start;
}

void end_piece(piece& p, uint8_t* end) {
    uint32_t length = static_cast<uint32_t>(end - p.start);
    if (p.start == p.aside)
        put_bytes(p.out, p.aside, length);
    else
        output_commit(p.out, end);
}

void close_element(const html_state& h, output_sink* out) {
    piece p;
    p.out = out;
    end_piece(p, append_close(h, begin_piece(p)));
}

// A title given on the command line. A title is one line of text: the
// characters HTML escapes become their entities and control bytes spaces;
// every other byte goes as it is, as in the text of the document.
void write_title(output_sink* out, const char* title) {
    for (const uint8_t* c = reinterpret_cast<const uint8_t*>(title); *c; c++) {
        switch (*c) {
        case '<': write_text(out, "&lt;"); break;
        case '>': write_text(out, "&gt;"); break;
        case '&': write_text(out, "&amp;"); break;
        case '"': write_text(out, "&quot;"); break;
        default: {
            uint8_t byte = *c < 0x20 || *c == 0x7F ? ' ' : *c;
            put_bytes(out, &byte, 1);
        }
        }
    }
}

// The colour of the classic pen, 0-15.
uint32_t palette_entry(uint32_t colour) { return colour & 15; }

}  // namespace

void begin_html(void* self, output_sink* out) {
    const html_state& h = *static_cast<html_state*>(self);
    if (h.title && h.title[0]) {
        write_text(out, title_start);
        write_title(out, h.title);
        write_text(out, title_end);
    } else {
        write_text(out, header_text);
    }
    put_bytes(out, h.font ? font_body : css_body,
              h.font ? sizeof font_body - 1 : sizeof css_body - 1);
}

void end_html(void* self, output_sink* out) {
    const html_state& h = *static_cast<html_state*>(self);
    close_element(h, out);
    put_bytes(out, h.font ? font_footer : css_footer,
              h.font ? sizeof font_footer - 1 : sizeof css_footer - 1);
}

// Straight into the output buffer, which is written whenever it has less
// room left than one more byte's rendering needs. Every byte is one copy of
// its table entry, with no branch on what the byte is.
void emit_html_text(void*, output_sink* out, const uint8_t* bytes, uint32_t length) {
    const uint8_t* end = bytes + length;
    uint8_t* const data = out->data;
    uint8_t* to = data + out->used;
    // Nearly always the whole run surely fits: then there is nothing to
    // check but the end of the run.
    if (length <= longest_quick_run &&
        length * longest_replacement + rendering_room <= output_free(out)) {
        for (; end - bytes >= 4; bytes += 4) {
            to = render(to, bytes[0]);
            to = render(to, bytes[1]);
            to = render(to, bytes[2]);
            to = render(to, bytes[3]);
        }
        while (bytes < end) to = render(to, *bytes++);
        output_commit(out, to);
        return;
    }
    const uint8_t* limit = data + out->size - rendering_room;
    while (bytes < end) {
        if (to > limit) {
            output_commit(out, to);
            flush_output(out);
            to = data + out->used;
        }
        // As many bytes as surely fit, each taking at most the longest
        // replacement.
        uint32_t fit = static_cast<uint32_t>(limit - to) / longest_replacement + 1;
        const uint8_t* stop = static_cast<uint32_t>(end - bytes) > fit ? bytes + fit : end;
        while (bytes < stop) to = render(to, *bytes++);
    }
    output_commit(out, to);
}

namespace {

// The element a sequence opens, U included: at most 56 characters after
// the closing tags of the one before, well within a piece.
uint8_t* append_element(const html_state& h, uint8_t* to, const screen_pen& pen) {
    static_assert(html_opening_room + 11 <= piece_room,
                  "a piece holds the closing tags and the copies");
    __builtin_memcpy(to, h.opening[classic_foreground(pen)], html_opening_room);
    to += h.opening_length;
    if (!h.font) {
        __builtin_memcpy(to, h.background[palette_entry(pen.background)], 8);
        to += 8;
    }
    if (pen.flags & pen_underline) to = append(to, underline_start);
    return to;
}

}  // namespace

// Every sequence starts from the default (bold aside, which lasts until 22
// or 0), not from the previous element, so its element is made afresh from
// the sequence: the pen it sets, then the closing tags and the element,
// copied from fixed parts straight into the output buffer.
void emit_html_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length) {
    html_state& h = *static_cast<html_state*>(self);
    if (length < 3 || sequence[length - 1] != 'm') return;
    screen_pen pen = classic_pen;
    if (h.bold) pen.flags = pen_bold;
    apply_sgr(pen, sgr_classic, sequence + 2, length - 3);
    h.bold = (pen.flags & pen_bold) != 0;
    piece p;
    p.out = out;
    uint8_t* end = append_element(h, append_close(h, begin_piece(p)), pen);
    end_piece(p, end);
    h.underline_open = (pen.flags & pen_underline) != 0;
    h.span_open = true;
}

namespace {

const output_ops html_ops = {begin_html,       end_html,     emit_html_text,
                             emit_html_escape, emit_nothing, emit_nothing};

}  // namespace

backend html_backend(html_state* state, bool font, const char* title) {
    fill_bytes(state, 0, sizeof *state);
    state->font = font;
    state->title = title;
    make_parts(*state);
    return {&html_ops, state, longest_sequence_limit, false};
}
