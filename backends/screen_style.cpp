// The style block of a -screen page, written when the page starts.
#include "backends/screen_style.h"

#include "terminal/palette.h"

namespace {

template <uint32_t size>
void put_text(output_sink* out, const char (&text)[size]) {
    put_literal(out, text);
}

void put_string(output_sink* out, const char* text) {
    uint32_t length = 0;
    while (text[length]) length++;
    put_short(out, text, length);
}

// The default text and background colours of each scheme, and of paper.
const uint32_t dark_foreground = 0xe5e5e5, dark_background = 0x000000;
const uint32_t light_foreground = 0x1f1f1f, light_background = 0xffffff;
const uint32_t paper_foreground = 0x000000, paper_background = 0xffffff;

void put_property(output_sink* out, const char* name, uint32_t rgb) {
    put_string(out, name);
    put_text(out, ":#");
    put_hex(out, rgb, 6);
    put_text(out, ";");
}

void put_color_property(output_sink* out, uint32_t index, uint32_t rgb) {
    put_text(out, "--c");
    put_decimal(out, index);
    put_text(out, ":#");
    put_hex(out, rgb, 6);
    put_text(out, ";");
}

// --fg, --bg and the colours below `to`, eight to a line: xterm's 256, the
// first sixteen the light scheme's when `light`.
void put_colors(output_sink* out, uint32_t foreground, uint32_t background, bool light,
                uint32_t to) {
    put_property(out, "--fg", foreground);
    put_property(out, "--bg", background);
    for (uint32_t i = 0; i < to; i++) {
        put_color_property(out, i, light && i < 16 ? screen_light_sixteen[i] : xterm_rgb(i));
        if (i % 8 == 7 && i + 1 < to) put_text(out, "\n");
    }
}

// A rule's selector: the page's own, or under the fragment's class.
struct scope {
    output_sink* out;
    const char* name;  // null on a page
    void rule(const char* page_selector, const char* fragment_selector, const char* body) {
        if (name) {
            put_text(out, ".");
            put_string(out, name);
            put_string(out, fragment_selector);
        } else {
            put_string(out, page_selector);
        }
        put_string(out, body);
    }
    // Before a class of the lines: nothing on a page, ".ombrix " in a
    // fragment.
    void line_prefix() {
        if (!name) return;
        put_text(out, ".");
        put_string(out, name);
        put_text(out, " ");
    }
};

const char line_classes[] =
    ".fr{color:var(--bg)}|.gr{background-color:var(--fg)}\n"
    "|.b{font-weight:bold}|.d{opacity:.5}|.i{font-style:italic}\n"
    "|.u{text-decoration-line:underline}|.s{text-decoration-line:line-through}"
    "|.o{text-decoration-line:overline}\n"
    "|.us{text-decoration-line:underline line-through}"
    "|.uo{text-decoration-line:underline overline}"
    "|.so{text-decoration-line:line-through overline}"
    "|.uso{text-decoration-line:underline line-through overline}\n"
    "|.u2{text-decoration-style:double}|.u3{text-decoration-style:wavy}"
    "|.u4{text-decoration-style:dotted}|.u5{text-decoration-style:dashed}\n"
    "|.h{color:transparent}\n";

// The classes of line_classes, each under the scope: the list is cut at '|'.
void put_line_classes(scope& s) {
    const char* part = line_classes;
    while (*part) {
        uint32_t length = 0;
        while (part[length] && part[length] != '|') length++;
        s.line_prefix();
        put_short(s.out, part, length);
        part += length;
        if (*part == '|') part++;
    }
}

void put_sixteen_classes(scope& s, char prefix, const char* property) {
    for (uint32_t i = 0; i < 16; i++) {
        char name[5] = {'.', prefix, static_cast<char>(i < 10 ? '0' + i : '1'), 0, 0};
        if (i >= 10) name[3] = static_cast<char>('0' + i - 10);
        s.line_prefix();
        put_string(s.out, name);
        put_text(s.out, "{");
        put_string(s.out, property);
        put_text(s.out, ":var(--c");
        put_decimal(s.out, i);
        put_text(s.out, ")}");
    }
    put_text(s.out, "\n");
}

}  // namespace

// Dark enough for a white background: yellow becomes ochre, white and bright
// white greys; each bright colour is lighter than its normal one, and none
// falls below 3.6:1 (bright white, #858585).
const uint32_t screen_light_sixteen[16] = {
    0x000000, 0xc4161c, 0x1b7f28, 0x8c6b00, 0x1c4fd8, 0xa723a6, 0x0a7b83, 0x6e6e6e,
    0x595959, 0xe0302a, 0x2b8a36, 0xa07800, 0x4a6cf0, 0xc233c2, 0x14858f, 0x858585,
};

const char* screen_scope(bool light) { return light ? "ombrix-light" : "ombrix"; }

namespace {

// How the PRE element lays its lines out: a line joined from wrapped rows
// breaks at the terminal's width, anywhere in a word or a run of blanks, as
// the terminal wrapped it, while copying it still gives one line. Browsers
// without break-spaces take pre-wrap.
void put_layout(output_sink* out, uint32_t columns) {
    put_text(out,
             "box-sizing:content-box;white-space:pre-wrap;white-space:break-spaces;"
             "word-break:break-all;overflow-wrap:anywhere");
    if (columns == 0) return;
    put_text(out, ";width:");
    put_decimal(out, columns);
    put_text(out, "ch");
}

}  // namespace

void write_screen_style(output_sink* out, bool light, bool fragment, uint32_t columns) {
    scope s = {out, fragment ? screen_scope(light) : nullptr};
    put_text(out, "<style>\n");
    s.rule(":root", "", "{");
    if (light)
        put_colors(out, light_foreground, light_background, true, 256);
    else
        put_colors(out, dark_foreground, dark_background, false, 256);
    if (fragment) {
        // The PRE element is the fragment's whole box: what a page's body
        // and pre give it, here, so that a host's rules for pre do not
        // change how it looks.
        put_text(out,
                 "\ndisplay:block;margin:0;padding:8px;border:0;background:var(--bg);"
                 "color:var(--fg);font-family:monospace;font-style:normal;font-weight:normal;"
                 "text-align:left;overflow-x:auto;");
        put_layout(out, columns);
        put_text(out, "}\n");
        // A host's rules for span and a would colour the text of the lines.
        s.rule("", " span", "{all:unset}\n");
    } else {
        put_text(out, "}\n");
        put_text(out,
                 "body{margin:0;background:var(--bg);color:var(--fg)}\n"
                 "pre{margin:0;padding:8px;font-family:monospace;");
        put_layout(out, columns);
        put_text(out, "}\n");
    }
    // A link is underlined in the colour of its text, on the screen and on
    // paper: a look inside it draws its own underline, over the link's. A
    // host's rule for a:visited weighs as much as ".ombrix a", and one that
    // comes later would win: the fragment names :visited too. The classes
    // of the lines below weigh more than "a span" and keep their own lines.
    if (fragment) {
        s.rule("", " a,", "");
        s.rule("", " a:visited", "{color:inherit;text-decoration:underline}\n");
    } else {
        put_text(out, "a{color:inherit;text-decoration:underline}\n");
    }
    s.rule("a span", " a span", "{text-decoration-line:underline}\n");
    put_sixteen_classes(s, 'f', "color");
    put_sixteen_classes(s, 'g', "background-color");
    put_line_classes(s);
    // On paper the page is dark text on white whatever its scheme, in the
    // light scheme's colours; the backgrounds of the lines are printed, so
    // that inverse text stays readable.
    put_text(out, "@media print{");
    s.rule(":root", "", "{");
    put_colors(out, paper_foreground, paper_background, true, 16);
    put_text(out, "}");
    s.rule("body", "", "{-webkit-print-color-adjust:exact;print-color-adjust:exact}");
    put_text(out, "}\n</style>\n");
}
