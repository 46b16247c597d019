// The -screen flavour: decodes UTF-8, applies controls, CSI sequences and
// OSC strings to the line model, and writes each finished line as HTML.
#include "backends/screen.h"

#include "backends/screen_line.h"
#include "backends/screen_width.h"
#include "backends/sgr.h"
#include "core/csi.h"
#include "runtime/runtime.h"

namespace {

// --- Output -----------------------------------------------------------------

void put(output_sink* out, const void* bytes, uint32_t length) { put_short(out, bytes, length); }

template <uint32_t size>
void put_text(output_sink* out, const char (&text)[size]) {
    put_literal(out, text);
}

void put_byte(output_sink* out, uint8_t byte) {
    if (out->used < out->size)
        out->data[out->used++] = byte;
    else
        put_bytes(out, &byte, 1);
}

const char hex_digits[] = "0123456789abcdef";

// The four characters that HTML escapes, and their entities.
constexpr const char* entity_of(uint8_t c) {
    return c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : "&quot;";
}

constexpr uint32_t text_length(const char* text) {
    uint32_t length = 0;
    while (text[length]) length++;
    return length;
}

constexpr uint32_t longest_entity_length() {
    uint32_t longest = 0;
    for (const char* c = "<>&\""; *c; c++) {
        uint32_t length = text_length(entity_of(static_cast<uint8_t>(*c)));
        longest = length > longest ? length : longest;
    }
    return longest;
}

// The longest form encode_character writes: an entity or four bytes of
// UTF-8 (the highest character, U+10FFFF, needs four).
const uint32_t longest_entity = longest_entity_length();
const uint32_t longest_utf8 = 4;
const uint32_t longest_character = longest_entity > longest_utf8 ? longest_entity : longest_utf8;
// A cell shows a character and maybe one mark, each anything
// encode_character writes. The line writer reserves this much for each cell.
const uint32_t longest_cell = 2 * longest_character;
// output_room gives at most what the smallest buffer holds.
static_assert(longest_cell <= 16, "a cell fits the smallest output buffer");

// One of the four characters that HTML escapes, as its entity, at `at`.
inline uint8_t* put_entity(uint8_t* at, uint8_t c) {
    for (const char* entity = entity_of(c); *entity; entity++) *at++ = static_cast<uint8_t>(*entity);
    return at;
}

// The ASCII characters that go into the page as they are.
struct ascii_table {
    bool as_is[128];
    constexpr ascii_table() : as_is() {
        for (uint32_t c = ' '; c < 0x7F; c++) as_is[c] = c != '<' && c != '>' && c != '&' && c != '"';
    }
};
constexpr ascii_table plain_ascii;

// A character as UTF-8, HTML-escaped, at `at`: at most longest_character
// bytes. Returns where it ends.
inline uint8_t* encode_character(uint8_t* at, uint32_t c) {
    if (c < 0x80) {
        if (c != '<' && c != '>' && c != '&' && c != '"') {
            *at++ = static_cast<uint8_t>(c);
            return at;
        }
        return put_entity(at, static_cast<uint8_t>(c));
    }
    if (c < 0x800) {
        at[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        at[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return at + 2;
    }
    if (c < 0x10000) {
        at[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        at[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        at[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return at + 3;
    }
    at[0] = static_cast<uint8_t>(0xF0 | ((c >> 18) & 0x07));
    at[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    at[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    at[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return at + 4;
}

// A character as UTF-8, HTML-escaped, into the sink.
void put_character(output_sink* out, uint32_t c) {
    output_commit(out, encode_character(output_room(out, longest_character), c));
}

// --- Growing byte stores ------------------------------------------------------

struct byte_store {
    uint8_t* data;
    uint32_t length;
    uint32_t capacity;
};

// Appends unless the store would pass `limit` or the heap has no room.
bool store_append(byte_store& s, const uint8_t* bytes, uint32_t count, uint32_t limit) {
    if (count > limit || s.length > limit - count) return false;
    uint32_t needed = s.length + count;
    if (needed > s.capacity) {
        uint32_t capacity = s.capacity ? s.capacity : 256;
        while (capacity < needed) capacity *= 2;
        void* block = HeapAlloc(GetProcessHeap(), 0, capacity);
        if (!block) return false;
        if (s.data) {
            move_bytes(block, s.data, s.length);
            HeapFree(GetProcessHeap(), 0, s.data);
        }
        s.data = static_cast<uint8_t*>(block);
        s.capacity = capacity;
    }
    move_bytes(s.data + s.length, bytes, count);
    s.length += count;
    return true;
}

void store_free(byte_store& s) {
    if (s.data) HeapFree(GetProcessHeap(), 0, s.data);
    s = {nullptr, 0, 0};
}

// --- State --------------------------------------------------------------------

// Limits that keep memory bounded on hostile input. A control string longer
// than string_limit is cut there; a title keeps its first title_limit bytes.
const uint32_t string_limit = 65536 + 16;
const uint32_t title_limit = 4096;
const uint32_t link_store_limit = 1u << 20;
const uint32_t link_entry_limit = 65535;

struct link_entry {
    uint32_t offset;
    uint32_t length;
};

struct utf8_decoder {
    uint32_t value;
    uint8_t needed;  // continuation bytes still to come
    uint8_t lower;   // bounds of the next continuation byte
    uint8_t upper;
};

struct screen_state {
    screen_line line;
    screen_pen pen;  // the attributes of the moment; its link stays 0
    utf8_decoder decoder;
    bool header_written;
    byte_store title;

    // The control string being gathered.
    bool in_string;
    uint8_t introducer;
    bool string_cut;  // it passed string_limit
    byte_store string;

    // The hyperlink of the moment, and this line's table of links: cells
    // refer to entries by number, 1 upward.
    bool link_active;
    byte_store link;
    uint16_t line_link;  // the entry of the active link in this line, 0: none yet
    byte_store line_links;  // link_entry records
    byte_store line_uris;
};

screen_state state;

// --- The document -------------------------------------------------------------

const char document_start[] = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
const char default_title[] = "ombrix";
constexpr char style_start[] = "</title>\n<style>\n:root{--fg:#e5e5e5;--bg:#000000;";
// The 16 colours, then the 6x6x6 cube and the grey ramp of the 256-colour set.
constexpr uint32_t base_colors[16] = {
    0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
};
constexpr char style_rules[] =
    "}\n"
    "body{margin:0;background:var(--bg);color:var(--fg)}\n"
    "pre{margin:0;padding:8px;font-family:monospace}\n"
    "a{color:inherit;text-decoration:none}\n"
    "a:hover{text-decoration:underline}\n";
constexpr char style_end[] =
    ".fr{color:var(--bg)}.gr{background-color:var(--fg)}\n"
    ".b{font-weight:bold}.d{opacity:.5}.i{font-style:italic}\n"
    ".u{text-decoration-line:underline}.s{text-decoration-line:line-through}"
    ".o{text-decoration-line:overline}\n"
    ".us{text-decoration-line:underline line-through}.uo{text-decoration-line:underline overline}"
    ".so{text-decoration-line:line-through overline}"
    ".uso{text-decoration-line:underline line-through overline}\n"
    ".u2{text-decoration-style:double}.u3{text-decoration-style:wavy}"
    ".u4{text-decoration-style:dotted}.u5{text-decoration-style:dashed}\n"
    ".h{color:transparent}\n"
    "</style>\n</head>\n<body>\n<pre>\n";
const char document_end[] = "</pre>\n</body>\n</html>\n";

constexpr uint32_t palette_rgb(uint32_t index) {
    if (index < 16) return base_colors[index];
    if (index < 232) {
        const uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
        uint32_t n = index - 16;
        return (static_cast<uint32_t>(levels[n / 36]) << 16) |
               (static_cast<uint32_t>(levels[(n / 6) % 6]) << 8) | levels[n % 6];
    }
    uint32_t grey = 8 + 10 * (index - 232);
    return (grey << 16) | (grey << 8) | grey;
}

// The style block, the same on every page: the 256 colours as custom
// properties, the rules, the classes of the 16 colours. It is put together
// when the program is compiled: first to count its bytes, then into an
// array of that size.
template <uint32_t size>
struct style_text {
    char text[size];
    uint32_t length;

    constexpr void add(const char* part) {
        for (; *part; part++, length++)
            if (length < size) text[length] = *part;
    }
    constexpr void add_decimal(uint32_t value) {
        char digits[10] = {};
        uint32_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count > 0) {
            char digit[2] = {digits[--count], 0};
            add(digit);
        }
    }
    constexpr void add_hex6(uint32_t rgb) {
        for (int shift = 20; shift >= 0; shift -= 4) {
            char digit[2] = {"0123456789abcdef"[(rgb >> shift) & 15], 0};
            add(digit);
        }
    }
    constexpr style_text() : text(), length(0) {
        add(style_start);
        for (uint32_t i = 0; i < 256; i++) {
            add("--c");
            add_decimal(i);
            add(":#");
            add_hex6(palette_rgb(i));
            add(";");
            if (i % 8 == 7 && i < 255) add("\n");
        }
        add(style_rules);
        for (uint32_t i = 0; i < 16; i++) {
            add(".f");
            add_decimal(i);
            add("{color:var(--c");
            add_decimal(i);
            add(")}");
        }
        add("\n");
        for (uint32_t i = 0; i < 16; i++) {
            add(".g");
            add_decimal(i);
            add("{background-color:var(--c");
            add_decimal(i);
            add(")}");
        }
        add("\n");
        add(style_end);
    }
};

constexpr uint32_t style_length = style_text<1>().length;
constexpr style_text<style_length> page_style;

void put_escaped_text(output_sink* out, const uint8_t* bytes, uint32_t length);

void write_header(output_sink* out) {
    if (state.header_written) return;
    state.header_written = true;
    put_text(out, document_start);
    if (state.title.length > 0)
        put_escaped_text(out, state.title.data, state.title.length);
    else
        put_text(out, default_title);
    put_bytes(out, page_style.text, page_style.length);
}

// --- Characters -----------------------------------------------------------------

const uint32_t replacement = 0xFFFD;

// What a decoded character shows as: controls as their pictures, and the
// characters an HTML page may not hold as U+FFFD.
uint32_t shown_character(uint32_t c) {
    if (c < 0x20) return 0x2400 + c;
    if (c == 0x7F) return 0x2421;
    if (c >= 0x80 && c <= 0x9F) return replacement;
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return replacement;
    return c;
}

// The UTF-8 decoder of the WHATWG Encoding standard, as browsers have it: each
// maximal piece of an ill-formed sequence becomes one U+FFFD. Returns the
// character a byte completes, no_character while a sequence goes on, and
// reprocess_byte when the byte broke a sequence: the caller takes U+FFFD for
// the broken sequence and then feeds the byte again.
const uint32_t no_character = 0xFFFFFFFFu;
const uint32_t reprocess_byte = 0xFFFFFFFEu;

uint32_t decode_byte(utf8_decoder& d, uint8_t byte) {
    if (d.needed == 0) {
        if (byte < 0x80) return byte;
        d.lower = 0x80;
        d.upper = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            d.needed = 1;
            d.value = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            if (byte == 0xE0) d.lower = 0xA0;
            if (byte == 0xED) d.upper = 0x9F;
            d.needed = 2;
            d.value = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            if (byte == 0xF0) d.lower = 0x90;
            if (byte == 0xF4) d.upper = 0x8F;
            d.needed = 3;
            d.value = byte & 0x07;
        } else {
            return replacement;
        }
        return no_character;
    }
    if (byte < d.lower || byte > d.upper) {
        d.needed = 0;
        return reprocess_byte;
    }
    d.lower = 0x80;
    d.upper = 0xBF;
    d.value = (d.value << 6) | (byte & 0x3F);
    if (--d.needed > 0) return no_character;
    return d.value;
}

// Text of the title or of a URI: decoded and escaped like the lines, but
// without a line model.
void put_escaped_text(output_sink* out, const uint8_t* bytes, uint32_t length) {
    utf8_decoder d = {0, 0, 0x80, 0xBF};
    for (uint32_t i = 0; i < length; i++) {
        uint32_t c = decode_byte(d, bytes[i]);
        if (c == no_character) continue;
        if (c == reprocess_byte) {
            put_character(out, replacement);
            i--;
            continue;
        }
        put_character(out, shown_character(c));
    }
    if (d.needed > 0) put_character(out, replacement);
}

// --- Hyperlinks -------------------------------------------------------------------

bool safe_scheme(const uint8_t* uri, uint32_t length) {
    static const char* const schemes[] = {"http", "https", "ftp", "file", "mailto"};
    for (const char* scheme : schemes) {
        uint32_t i = 0;
        while (scheme[i] && i < length && (uri[i] | 0x20) == static_cast<uint8_t>(scheme[i])) i++;
        if (!scheme[i] && i < length && uri[i] == ':') return true;
    }
    return false;
}

// The URI as an attribute value: percent-encoded where a URL may not hold the
// byte as it is, '&' as a character reference.
void put_uri(output_sink* out, const uint8_t* uri, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) {
        uint8_t b = uri[i];
        bool encode = b <= 0x20 || b >= 0x7F;
        switch (b) {
            case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|':
            case '}': case '\'':
                encode = true;
                break;
            default: break;
        }
        if (encode) {
            put_byte(out, '%');
            put_byte(out, "0123456789ABCDEF"[b >> 4]);
            put_byte(out, "0123456789ABCDEF"[b & 15]);
        } else if (b == '&') {
            put_text(out, "&amp;");
        } else {
            put_byte(out, b);
        }
    }
}

link_entry* line_link_entries() { return reinterpret_cast<link_entry*>(state.line_links.data); }
uint32_t line_link_count() { return state.line_links.length / sizeof(link_entry); }

bool same_uri(const link_entry& e) {
    if (e.length != state.link.length) return false;
    const uint8_t* a = state.line_uris.data + e.offset;
    for (uint32_t i = 0; i < e.length; i++)
        if (a[i] != state.link.data[i]) return false;
    return true;
}

// The entry of the active link in this line's table, added when new (a few
// recent entries are looked at, so that a redrawn line reuses them). False
// when the table is full.
bool intern_link() {
    uint32_t count = line_link_count();
    link_entry* entries = line_link_entries();
    for (uint32_t back = 0; back < 8 && back < count; back++) {
        if (same_uri(entries[count - 1 - back])) {
            state.line_link = static_cast<uint16_t>(count - back);
            return true;
        }
    }
    if (count >= link_entry_limit) return false;
    link_entry entry = {state.line_uris.length, state.link.length};
    uint32_t uris_before = state.line_uris.length;
    if (!store_append(state.line_uris, state.link.data, state.link.length, link_store_limit))
        return false;
    if (!store_append(state.line_links, reinterpret_cast<const uint8_t*>(&entry), sizeof entry,
                      link_entry_limit * sizeof(link_entry))) {
        state.line_uris.length = uris_before;
        return false;
    }
    state.line_link = static_cast<uint16_t>(count + 1);
    return true;
}

// --- Writing a line -----------------------------------------------------------------

bool plain_look(const screen_pen& p) {
    return p.foreground == color_default && p.background == color_default &&
           (p.flags & ~pen_blink) == 0;
}

// One CSS property from a colour: a class for the 16 colours, a custom
// property for the rest of the 256, the exact value for RGB.
struct look_builder {
    output_sink* out;
    bool class_open;
    char style[160];
    uint32_t style_length;

    void add_class(const char* name) {
        if (class_open) {
            put_byte(out, ' ');
        } else {
            put_text(out, " class=\"");
            class_open = true;
        }
        uint32_t length = 0;
        while (name[length]) length++;
        put(out, name, length);
    }
    void add_style(const char* text) {
        while (*text && style_length < sizeof style) style[style_length++] = *text++;
    }
    void add_style_hex(uint32_t rgb) {
        char text[8] = {'#'};
        for (int i = 0; i < 6; i++) text[1 + i] = hex_digits[(rgb >> (20 - 4 * i)) & 15];
        text[7] = 0;
        add_style(text);
    }
    void add_style_decimal(uint32_t value) {
        char text[12];
        format_unbounded(text, "%u", value);
        add_style(text);
    }
    // `prefix` names the class ("f" or "g", none: always a style);
    // `property` the CSS property.
    void add_color(uint32_t color, char prefix, const char* property) {
        uint32_t value = color & 0xFFFFFF;
        bool indexed = (color & color_kind) == color_palette || (color & color_kind) == color_indexed;
        if (prefix && indexed && value < 16) {
            char name[4] = {prefix, static_cast<char>(value < 10 ? '0' + value : '1'), 0, 0};
            if (value >= 10) name[2] = static_cast<char>('0' + value - 10);
            add_class(name);
            return;
        }
        add_style(property);
        add_style(":");
        if (indexed) {
            add_style("var(--c");
            add_style_decimal(value);
            add_style(")");
        } else {
            add_style_hex(value);
        }
        add_style(";");
    }
};

void open_span(output_sink* out, const screen_pen& p) {
    put_text(out, "<span");
    look_builder look;
    look.out = out;
    look.class_open = false;
    look.style_length = 0;
    uint32_t foreground = p.foreground;
    uint32_t background = p.background;
    if ((p.flags & pen_bold) && (foreground & color_kind) == color_palette &&
        (foreground & 0xFF) < 8)
        foreground += 8;
    bool inverse = p.flags & pen_inverse;
    if (inverse) {
        uint32_t swap = foreground;
        foreground = background;
        background = swap;
    }
    if (p.flags & pen_conceal)
        look.add_class("h");
    else if (foreground != color_default)
        look.add_color(foreground, 'f', "color");
    else if (inverse)
        look.add_class("fr");
    if (background != color_default)
        look.add_color(background, 'g', "background-color");
    else if (inverse)
        look.add_class("gr");
    if (p.flags & pen_bold) look.add_class("b");
    if (p.flags & pen_dim) look.add_class("d");
    if (p.flags & pen_italic) look.add_class("i");
    uint32_t underline = (p.flags & pen_underline) >> pen_underline_shift;
    char lines[4] = {};
    uint32_t line_count = 0;
    if (underline) lines[line_count++] = 'u';
    if (p.flags & pen_strike) lines[line_count++] = 's';
    if (p.flags & pen_overline) lines[line_count++] = 'o';
    if (line_count) look.add_class(lines);
    if (underline >= 2) {
        char style_class[3] = {'u', static_cast<char>('0' + underline), 0};
        look.add_class(style_class);
    }
    if (underline && p.underline_color != color_default)
        look.add_color(p.underline_color, 0, "text-decoration-color");
    if (look.class_open) put_text(out, "\"");
    if (look.style_length) {
        put_text(out, " style=\"");
        put(out, look.style, look.style_length);
        put_text(out, "\"");
    }
    put_text(out, ">");
}

// The characters of the cells from `from` on that share its look, as escaped
// UTF-8, straight into the sink, in batches of as many cells as the buffer
// has room for at longest_cell bytes each. Returns where the pen changes.
uint32_t put_run(output_sink* out, const screen_line& line, uint32_t from) {
    const screen_cell* cells = line.cells;
    const uint32_t to = line.length;
    const uint32_t pen = cells[from].pen;
    // Two entries may hold equal pens; the look is what counts.
    auto same = [&](uint32_t other) {
        return other == pen || same_pen(line.pens[other], line.pens[pen]);
    };
    uint32_t i = from;
    while (i < to) {
        uint8_t* at = output_room(out, longest_cell);
        uint32_t room = output_free(out) / longest_cell;
        uint32_t end = to - i < room ? to : i + room;
        for (; i < end; i++) {
            const screen_cell& cell = cells[i];
            if (cell.pen != pen && !same(cell.pen)) {
                output_commit(out, at);
                return i;
            }
            uint32_t c = cell.character;
            // A mark is 0 or far above 0x80: one comparison tests both.
            if ((c | cell.mark) < 0x80) {
                // The cells hold no controls (they show as pictures).
                if (plain_ascii.as_is[c])
                    *at++ = static_cast<uint8_t>(c);
                else
                    at = put_entity(at, static_cast<uint8_t>(c));
                continue;
            }
            if (c == wide_tail) continue;
            at = encode_character(at, c);
            if (cell.mark != no_mark) at = encode_character(at, cell.mark);
        }
        output_commit(out, at);
    }
    return i;
}

// The bytes of a block of text that HTML escapes ('<', '>', '&', '"'), as a
// mask whose lowest set bit marks the first of them. '<' and '>' differ in
// one bit, and so do '"' and '&'.
#if defined(__SSE2__)
const uint32_t block_size = 16;

uint32_t escaped_bytes(const uint8_t* text) {
    typedef uint8_t __attribute__((vector_size(16))) byte_block;
    typedef char __attribute__((vector_size(16))) char_block;
    byte_block block;
    __builtin_memcpy(&block, text, sizeof block);
    byte_block hits = ((block | 0x02) == '>') | ((block | 0x04) == '&');
    return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(reinterpret_cast<char_block>(hits)));
}

uint32_t first_escaped(uint32_t mask) { return static_cast<uint32_t>(__builtin_ctz(mask)); }
#else
const uint32_t block_size = 8;

uint64_t escaped_bytes(const uint8_t* text) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto zeros = [&](uint64_t x) { return (x - ones) & ~x & highs; };
    uint64_t word;
    __builtin_memcpy(&word, text, 8);
    return zeros((word | ones * 0x02) ^ (ones * '>')) | zeros((word | ones * 0x04) ^ (ones * '&'));
}

uint32_t first_escaped(uint64_t mask) { return lowest_bit(mask) / 8; }
#endif

// Printable ASCII of a direct line, escaped, straight into the sink in
// batches of as many bytes as it has room for at the longest form of each.
void put_plain(output_sink* out, const uint8_t* text, uint32_t length) {
    // A whole block is copied before the entities in it are placed.
    static_assert(block_size <= block_size * longest_entity, "a block fits its budget");
    while (length > 0) {
        uint8_t* at = output_room(out, longest_entity);
        uint32_t room = output_free(out) / longest_entity;
        uint32_t part = length < room ? length : room;
        uint32_t i = 0;
        while (i + block_size <= part) {
            // The whole block goes out; what follows the first byte to
            // escape is written again after its entity.
            __builtin_memcpy(at, text + i, block_size);
            auto escaped = escaped_bytes(text + i);
            if (escaped == 0) {
                at += block_size;
                i += block_size;
                continue;
            }
            uint32_t before = first_escaped(escaped);
            at += before;
            i += before;
            at = put_entity(at, text[i++]);
        }
        for (; i < part; i++) {
            uint8_t c = text[i];
            if (plain_ascii.as_is[c])
                *at++ = c;
            else
                at = put_entity(at, c);
        }
        output_commit(out, at);
        text += part;
        length -= part;
    }
}

// The line as HTML; every element opened is closed again.
void write_cells(output_sink* out) {
    const screen_line& line = state.line;
    const link_entry* entries = line_link_entries();
    uint16_t open_link = 0;
    bool span = false;
    screen_pen open_pen = default_pen;
    // Closes and opens elements for text in `pen`.
    auto enter = [&](const screen_pen& pen) {
        screen_pen look = pen;
        look.link = 0;
        if (pen.link != open_link) {
            if (span) put_text(out, "</span>");
            span = false;
            if (open_link) put_text(out, "</a>");
            open_link = pen.link;
            if (open_link) {
                const link_entry& e = entries[open_link - 1];
                put_text(out, "<a href=\"");
                put_uri(out, state.line_uris.data + e.offset, e.length);
                put_text(out, "\">");
            }
        }
        if (span && !same_pen(look, open_pen)) {
            put_text(out, "</span>");
            span = false;
        }
        if (!span && !plain_look(look)) {
            open_span(out, look);
            open_pen = look;
            span = true;
        }
    };
    if (line.direct) {
        for (uint32_t r = 0; r < line.run_count; r++) {
            uint32_t start = line.runs[r].start;
            uint32_t end = r + 1 < line.run_count ? line.runs[r + 1].start : line.length;
            if (start >= end) continue;
            enter(line.pens[line.runs[r].pen]);
            put_plain(out, line.plain + start, end - start);
        }
    } else {
        uint32_t i = 0;
        while (i < line.length) {
            enter(cell_pen(line, line.cells[i]));
            i = put_run(out, line, i);
        }
    }
    if (span) put_text(out, "</span>");
    if (open_link) put_text(out, "</a>");
}

// Writes the line out (with a line break when it ended) and starts a new one.
// The scan loop hands the output on before it may wait for more input, so a
// live program's page grows line by line.
void write_line(output_sink* out, bool line_break) {
    write_header(out);
    write_cells(out);
    if (line_break) put_byte(out, '\n');
    line_clear(state.line);
    state.line_links.length = 0;
    state.line_uris.length = 0;
    state.line_link = 0;
}

// --- Characters into the line ---------------------------------------------------------

screen_pen linked_pen(output_sink* out) {
    screen_pen p = state.pen;
    if (state.line_link == 0 && !intern_link()) {
        write_line(out, false);
        if (!intern_link()) return p;  // no memory for the link: the text stays
    }
    p.link = state.line_link;
    return p;
}

// The pen of the moment with the link of the moment.
inline screen_pen writing_pen(output_sink* out) {
    return state.link_active ? linked_pen(out) : state.pen;
}

void write_character(output_sink* out, uint32_t c) {
    c = shown_character(c);
    uint32_t width = character_width(c);
    if (width == 0) {
        if (line_attach(state.line, c)) return;
        width = 1;
    }
    screen_pen p = writing_pen(out);
    if (line_put(state.line, c, width, p)) return;
    write_line(out, false);
    p = writing_pen(out);
    line_put(state.line, c, width, p);
}

// A sequence of a UTF-8 character left unfinished by something other than
// text shows as U+FFFD.
void finish_decoding(output_sink* out) {
    if (state.decoder.needed == 0) return;
    state.decoder.needed = 0;
    write_character(out, replacement);
}

void write_control(output_sink* out, uint8_t byte) {
    switch (byte) {
        case '\n': write_line(out, true); break;
        case '\r': line_carriage_return(state.line); break;
        case '\b': line_backspace(state.line); break;
        case '\t': line_tab(state.line); break;
        default: write_character(out, byte); break;
    }
}

// --- CSI sequences ---------------------------------------------------------------------

screen_pen blank_pen() {
    screen_pen blank = default_pen;
    blank.background = state.pen.background;
    return blank;
}

// --- Control strings ---------------------------------------------------------------------

// The number before the first ';' of an OSC string, and where the rest starts.
bool osc_command(const byte_store& s, uint32_t* command, uint32_t* rest) {
    uint32_t i = 0, value = 0;
    while (i < s.length && s.data[i] >= '0' && s.data[i] <= '9' && i < 6)
        value = value * 10 + (s.data[i++] - '0');
    if (i == 0 || i >= s.length || s.data[i] != ';') return false;
    *command = value;
    *rest = i + 1;
    return true;
}

void apply_link(const uint8_t* text, uint32_t length, bool cut) {
    // Parameters, ';', then the URI; an empty URI ends the link.
    uint32_t i = 0;
    while (i < length && text[i] != ';') i++;
    if (i == length) return;
    const uint8_t* uri = text + i + 1;
    uint32_t uri_length = length - i - 1;
    state.line_link = 0;
    state.link_active = false;
    state.link.length = 0;
    if (cut || uri_length == 0 || !safe_scheme(uri, uri_length)) return;
    if (!store_append(state.link, uri, uri_length, string_limit)) return;
    state.link_active = true;
}

void apply_string() {
    uint32_t command, rest;
    if (state.introducer != ']' || !osc_command(state.string, &command, &rest)) return;
    const uint8_t* text = state.string.data + rest;
    uint32_t length = state.string.length - rest;
    if ((command == 0 || command == 2) && !state.header_written) {
        state.title.length = 0;
        store_append(state.title, text, length < title_limit ? length : title_limit, title_limit);
    } else if (command == 8) {
        apply_link(text, length, state.string_cut);
    }
}

}  // namespace

// --- Operations ------------------------------------------------------------------------------

void reset_screen(void) {
    line_init(state.line);
    store_free(state.title);
    store_free(state.string);
    store_free(state.link);
    store_free(state.line_links);
    store_free(state.line_uris);
    state.pen = default_pen;
    state.decoder = {0, 0, 0x80, 0xBF};
    state.header_written = false;
    state.in_string = false;
    state.string_cut = false;
    state.link_active = false;
    state.line_link = 0;
}

void begin_screen(void*, output_sink*) { reset_screen(); }

void end_screen(void*, output_sink* out) {
    finish_decoding(out);
    if (state.line.length > 0) write_line(out, false);
    write_header(out);
    put_text(out, document_end);
}

void emit_screen_text(void*, output_sink* out, const uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) {
        uint8_t byte = bytes[i];
        if (state.decoder.needed == 0 && byte >= 0x20 && byte < 0x7F) {
            // A run of printable ASCII, the bulk of most input, in one go.
            uint32_t put = line_put_ascii(state.line, bytes + i, length - i, writing_pen(out));
            if (put == 0) write_character(out, byte);
            i += put > 0 ? put - 1 : 0;
            continue;
        }
        if (state.decoder.needed == 0 && byte < 0x80) {
            if (byte >= 0x20 && byte != 0x7F)
                write_character(out, byte);
            else
                write_control(out, byte);
            continue;
        }
        uint32_t c = decode_byte(state.decoder, byte);
        if (c == no_character) continue;
        if (c == reprocess_byte) {
            write_character(out, replacement);
            i--;
            continue;
        }
        write_character(out, c);
    }
}

void emit_screen_escape(void*, output_sink* out, const uint8_t* sequence, uint32_t length) {
    finish_decoding(out);
    state.line.after_backspace = false;
    if (length < 3 || sequence[1] != '[') return;
    uint8_t final_byte = sequence[length - 1];
    // Private sequences (ESC[?25l, ESC[>4;2m) and those with intermediate
    // bytes mean something else; so does a ':' outside SGR.
    if (final_byte == 'm') {
        apply_sgr(state.pen, sgr_terminal, sequence + 2, length - 3);
        return;
    }
    csi_parameters list;
    if (!split_csi(sequence + 2, length - 3, list)) return;
    if (list.sub_parameters) return;
    screen_line& line = state.line;
    uint32_t n = csi_count(list, 1);
    switch (final_byte) {
        case 'K': {
            uint32_t mode = csi_count(list, 0);
            if (mode == 0) line_erase_right(line, blank_pen());
            else if (mode == 1) line_erase_left(line, blank_pen());
            else if (mode == 2) line_erase_all(line, blank_pen());
            break;
        }
        case 'G': case '`': line_move_to(line, n - 1); break;
        case 'C': case 'a': line_move_forward(line, n); break;
        case 'D': line_move_back(line, n); break;
        case 'X': line_erase_chars(line, n, blank_pen()); break;
        case 'P': line_delete_chars(line, n); break;
        case '@': line_insert_blanks(line, n, blank_pen()); break;
        default: break;  // other lines, the screen, modes: nothing to show
    }
}

void emit_screen_string(void*, output_sink* out, const uint8_t* bytes, uint32_t length) {
    bool opening = length == 2 && bytes[0] == 0x1b && bytes[1] != '\\';
    bool ending = length == 0 || (length == 1 && bytes[0] == 0x07) ||
                  (length == 2 && bytes[0] == 0x1b && bytes[1] == '\\');
    if (opening) {
        finish_decoding(out);
        state.line.after_backspace = false;
        state.in_string = true;
        state.introducer = bytes[1];
        state.string_cut = false;
        state.string.length = 0;
    } else if (ending) {
        if (!state.in_string) return;
        state.in_string = false;
        if (length > 0) apply_string();  // one cut short by an ESC means nothing
    } else if (state.in_string && !state.string_cut &&
               !store_append(state.string, bytes, length, string_limit)) {
        // Keep what fits: a title is cut anyway, a link that long is dropped.
        uint32_t room = string_limit - state.string.length;
        if (room < length) store_append(state.string, bytes, room, string_limit);
        state.string_cut = true;
    }
}

namespace {

const output_ops screen_ops = {begin_screen, end_screen, emit_screen_text,
                               emit_screen_escape, emit_screen_escape, emit_screen_string};

}  // namespace

backend screen_backend(void*, const options&) {
    // Modern programs write SGR sequences of more than 50 bytes (true
    // colour for text, background and underline at once).
    return {&screen_ops, nullptr, longest_sequence_limit, false};
}
