// The HTML backends: an HTML document with FONT elements (-html4) or styled
// SPAN elements (-html5).
#include "backends/html.h"

#include "backends/palette.h"
#include "backends/sgr.h"
#include "runtime/runtime.h"

namespace {

const char header_text[] = "<HTML><HEAD><TITLE>corvane output</TITLE></HEAD>";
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

// What every byte becomes, padded so that one 8-byte copy moves it.
struct rendering {
    char text[8];
    uint64_t length;  // as wide as the text: an entry of 16 bytes is quick to index
};
const uint32_t rendering_room = 8;
// emit_html_text keeps this much room at the end of the buffer.
static_assert(rendering_room <= 16, "a rendering fits the smallest output buffer");
struct rendering_table {
    rendering of[256];
};
constexpr rendering_table make_rendering_table() {
    rendering_table table = {};
    for (uint32_t byte = 0; byte < 256; byte++) {
        table.of[byte].text[0] = static_cast<char>(byte);
        table.of[byte].length = 1;
    }
    for (const replacement& r : replacements) {
        rendering& entry = table.of[r.byte];
        entry = {};
        while (r.text[entry.length]) {
            entry.text[entry.length] = r.text[entry.length];
            entry.length++;
        }
    }
    return table;
}
constexpr rendering_table renderings = make_rendering_table();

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

// The colour of the classic pen, 0-15.
uint32_t palette_entry(uint32_t colour) { return colour & 15; }

}  // namespace

void begin_html(void* self, output_sink* out) {
    const html_state& h = *static_cast<html_state*>(self);
    write_text(out, header_text);
    put_bytes(out, h.font ? font_body : css_body, h.font ? sizeof font_body - 1 : sizeof css_body - 1);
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
        while (bytes < stop) {
            const rendering& r = renderings.of[*bytes++];
            __builtin_memcpy(to, r.text, rendering_room);
            to += r.length;
        }
    }
    output_commit(out, to);
}

namespace {

html_element make_element(bool font, const uint8_t* sequence, uint32_t length) {
    // Every sequence starts from the default, not from the previous element.
    screen_pen pen = classic_pen;
    apply_sgr(pen, sgr_classic, sequence + 2, length - 3);
    bool underline = pen.flags & pen_underline;
    html_element e;
    uint8_t* end = e.text;
    if (font) {
        end = append(end, font_open);
        end = append_colour(end, html_palette[palette_entry(pen.foreground)]);
        end = append(end, font_open_end);
    } else {
        end = append(end, css_open);
        end = append_colour(end, html_palette[palette_entry(pen.foreground)]);
        end = append(end, css_open_middle);
        end = append_colour(end, html_palette[palette_entry(pen.background)]);
        end = append(end, css_open_end);
    }
    if (underline) end = append(end, underline_start);
    e.length = static_cast<uint8_t>(end - e.text);
    e.underline = underline;
    return e;
}

// Real output uses a handful of SGR sequences over and over, so the element
// each recent one opened is kept: most sequences then cost a comparison and
// one copy. An element depends on the sequence and the flavour only.
const html_element& element_for(html_state& h, const uint8_t* sequence, uint32_t length) {
    if (length > html_longest_remembered) {
        h.fresh = make_element(h.font, sequence, length);
        return h.fresh;
    }
    html_remembered& slot = h.recent[(length * 7 + sequence[length - 2] * 3 + sequence[2]) & 15];
    bool same = slot.length == length;
    for (uint32_t i = 2; same && i < length - 1; i++) same = slot.sequence[i] == sequence[i];
    if (!same) {
        slot.made = make_element(h.font, sequence, length);
        slot.length = static_cast<uint8_t>(length);
        for (uint32_t i = 0; i < length; i++) slot.sequence[i] = sequence[i];
    }
    return slot.made;
}

}  // namespace

void emit_html_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length) {
    html_state& h = *static_cast<html_state*>(self);
    if (length < 3 || sequence[length - 1] != 'm') return;
    const html_element& e = element_for(h, sequence, length);

    // The closing tags and the element: at most 67 characters.
    piece p;
    p.out = out;
    uint8_t* end = append_close(h, begin_piece(p));
    __builtin_memcpy(end, e.text, sizeof e.text);
    end_piece(p, end + e.length);

    h.underline_open = e.underline;
    h.span_open = true;
}

namespace {

const output_ops html_ops = {begin_html, end_html, emit_html_text,
                             emit_html_escape, emit_nothing, emit_nothing};

}  // namespace

backend html_backend(html_state* state, bool font) {
    fill_bytes(state, 0, sizeof *state);
    state->font = font;
    return {&html_ops, state, longest_sequence_limit, false};
}
