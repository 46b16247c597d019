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
const char font_open[] = "<FONT COLOR=#%06x>";
const char css_open[] = "<SPAN STYLE=\"color:#%06x;background-color:#%06x\">";
const char underline_start[] = "<U>";
const char underline_end[] = "</U>";

// The bytes a text run cannot carry as they are; CR has no replacement.
const char special_bytes[] = "<>& \n\r";

bool font_flavour() { return html_level == 4; }

void write_bytes(output_sink* out, const void* bytes, uint32_t length) {
    put_short(out, bytes, length);
}

template <uint32_t size>
void write_text(output_sink* out, const char (&text)[size]) {
    put_literal(out, text);
}

// Closes the element the last SGR sequence opened, with its U if it has one.
void close_element(output_sink* out) {
    if (!span_open) return;
    if (underline_open) write_text(out, underline_end);
    if (font_flavour())
        write_text(out, font_close);
    else
        write_text(out, css_close);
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

int32_t emit_html_text(output_sink* out, HANDLE, const uint8_t* bytes, uint32_t length) {
    while (length > 0) {
        uint32_t plain = count_until_set(bytes, length, special_bytes);
        if (plain > 0) {
            write_bytes(out, bytes, plain);
            bytes += plain;
            length -= plain;
            if (length == 0) break;
        }
        switch (*bytes) {
            case '<': write_text(out, "&lt;"); break;
            case '>': write_text(out, "&gt;"); break;
            case '&': write_text(out, "&amp;"); break;
            case ' ': write_text(out, "&nbsp;"); break;
            case '\n': write_text(out, "<BR>"); break;
            default: break;  // CR: dropped, so CR LF makes one line break
        }
        bytes++;
        length--;
    }
    return 1;
}

int32_t emit_html_escape(output_sink* out, HANDLE, const uint8_t* sequence, uint32_t length) {
    if (length < 3 || sequence[length - 1] != 'm') return 1;

    // Every sequence starts from the default, not from the previous element.
    rendition r = {default_colour, false};
    walk_sgr(sequence, length, handlers, &r);

    close_element(out);

    // The longest element, the SPAN, has 53 characters.
    char element[64];
    int32_t formatted;
    if (font_flavour())
        formatted = format_unbounded(element, font_open, html_palette[r.colour & 0x0F]);
    else
        formatted = format_unbounded(element, css_open, html_palette[r.colour & 0x0F],
                                     html_palette[r.colour >> 4]);
    if (formatted > 0) write_bytes(out, element, static_cast<uint32_t>(formatted));
    if (r.underline) write_text(out, underline_start);

    underline_open = r.underline ? 1 : 0;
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
