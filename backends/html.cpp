// The HTML backends: an HTML document with FONT elements (html_level 4) or
// styled SPAN elements (any other level).
#include "backends/html.h"

#include "backends/palette.h"
#include "backends/sgr.h"
#include "runtime/runtime.h"

int32_t html_level = 5;
uint8_t span_open = 0;
uint8_t underline_open = 0;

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

bool font_flavour() { return html_level == 4; }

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
uint8_t* append_colour(uint8_t* to, uint32_t colour) {
    const char digits[] = "0123456789abcdef";
    for (int32_t i = 5; i >= 0; i--) {
        to[i] = digits[colour & 0xF];
        colour >>= 4;
    }
    return to + 6;
}

// Closes the element the last SGR sequence opened, with its U if it has one.
uint8_t* append_close(uint8_t* to) {
    if (!span_open) return to;
    if (underline_open) to = append(to, underline_end);
    return font_flavour() ? append(to, font_close) : append(to, css_close);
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

void close_element(output_sink* out) {
    piece p;
    p.out = out;
    end_piece(p, append_close(begin_piece(p)));
}

struct rendition {
    // Low nibble foreground, high nibble background; bit 3 of each is bright.
    uint8_t colour;
    bool underline;
};

const uint8_t default_colour = 0x07;

void apply_code(void* state, uint32_t code) {
    rendition* r = static_cast<rendition*>(state);
    uint8_t foreground = r->colour & 0x0F;
    uint8_t background = r->colour & 0xF0;
    if (code == 0) {
        r->colour = default_colour;
        r->underline = false;
    } else if (code == 1) {
        r->colour |= 0x08;
    } else if (code == 4) {
        r->underline = true;
    } else if (code == 7) {
        r->colour = static_cast<uint8_t>((foreground << 4) | (background >> 4));
    } else if (code >= 30 && code <= 37) {
        r->colour = static_cast<uint8_t>(background | (code - 30));
    } else if (code == 39) {
        r->colour = static_cast<uint8_t>(background | 7);
    } else if (code >= 40 && code <= 47) {
        r->colour = static_cast<uint8_t>(((code - 40) << 4) | foreground);
    } else if (code == 49) {
        r->colour = foreground;
    } else if (code >= 90 && code <= 97) {
        r->colour = static_cast<uint8_t>(background | (code - 90 + 8));
    } else if (code >= 100 && code <= 107) {
        r->colour = static_cast<uint8_t>(((code - 100 + 8) << 4) | foreground);
    }
}

void apply_colour(void* state, const sgr_colour& colour) {
    uint32_t code;
    if (sixteen_colour_code(colour, &code)) apply_code(state, code);
}

const sgr_handlers handlers = {apply_code, apply_colour};

}  // namespace

int32_t begin_html(output_sink* out, HANDLE) {
    write_text(out, header_text);
    if (font_flavour())
        write_text(out, font_body);
    else
        write_text(out, css_body);
    return 1;
}

int32_t end_html(output_sink* out, HANDLE) {
    close_element(out);
    if (font_flavour())
        write_text(out, font_footer);
    else
        write_text(out, css_footer);
    return 1;
}

// Straight into the output buffer, which is written whenever it has less
// room left than one more byte's rendering needs. Every byte is one copy of
// its table entry, with no branch on what the byte is.
int32_t emit_html_text(output_sink* out, HANDLE, const uint8_t* bytes, uint32_t length) {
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
    return 1;
}

namespace {

// The element an SGR sequence opens, U included.
struct element {
    uint8_t length;
    bool underline;
    uint8_t text[62];  // the longest, a SPAN with its U, has 56 characters
};

element make_element(const uint8_t* sequence, uint32_t length) {
    // Every sequence starts from the default, not from the previous element.
    rendition r = {default_colour, false};
    walk_sgr(sequence, length, handlers, &r);
    element e;
    uint8_t* end = e.text;
    if (font_flavour()) {
        end = append(end, font_open);
        end = append_colour(end, html_palette[r.colour & 0x0F]);
        end = append(end, font_open_end);
    } else {
        end = append(end, css_open);
        end = append_colour(end, html_palette[r.colour & 0x0F]);
        end = append(end, css_open_middle);
        end = append_colour(end, html_palette[r.colour >> 4]);
        end = append(end, css_open_end);
    }
    if (r.underline) end = append(end, underline_start);
    e.length = static_cast<uint8_t>(end - e.text);
    e.underline = r.underline;
    return e;
}

// Real output uses a handful of SGR sequences over and over, so the element
// each recent one opened is kept: most sequences then cost a comparison and
// one copy. An element depends on the sequence and the flavour only.
struct remembered {
    uint8_t length;  // of the sequence; 0 for an empty slot
    bool font;
    uint8_t sequence[22];
    element made;
};
const uint32_t longest_remembered = 22;
remembered recent[16];

const element& element_for(const uint8_t* sequence, uint32_t length) {
    static element fresh;
    if (length > longest_remembered) {
        fresh = make_element(sequence, length);
        return fresh;
    }
    remembered& slot = recent[(length * 7 + sequence[length - 2] * 3 + sequence[2]) & 15];
    bool same = slot.length == length && slot.font == font_flavour();
    for (uint32_t i = 2; same && i < length - 1; i++) same = slot.sequence[i] == sequence[i];
    if (!same) {
        slot.made = make_element(sequence, length);
        slot.length = static_cast<uint8_t>(length);
        slot.font = font_flavour();
        for (uint32_t i = 0; i < length; i++) slot.sequence[i] = sequence[i];
    }
    return slot.made;
}

}  // namespace

int32_t emit_html_escape(output_sink* out, HANDLE, const uint8_t* sequence, uint32_t length) {
    if (length < 3 || sequence[length - 1] != 'm') return 1;
    const element& e = element_for(sequence, length);

    // The closing tags and the element: at most 67 characters.
    piece p;
    p.out = out;
    uint8_t* end = append_close(begin_piece(p));
    __builtin_memcpy(end, e.text, sizeof e.text);
    end_piece(p, end + e.length);

    underline_open = e.underline ? 1 : 0;
    span_open = 1;
    return 1;
}

static void fill_html_ops(output_ops* ops) {
    ops->begin_output = begin_html;
    ops->end_output = end_html;
    ops->emit_text = emit_html_text;
    ops->emit_escape = emit_html_escape;
    ops->emit_other_escape = emit_nothing;
    ops->emit_string = emit_nothing;
    ops->longest_sequence = longest_sequence_limit;
}

int32_t select_html4(output_ops* ops) {
    html_level = 4;
    fill_html_ops(ops);
    return 1;
}

int32_t select_html5(output_ops* ops) {
    html_level = 5;
    fill_html_ops(ops);
    return 1;
}
