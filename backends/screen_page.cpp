// The page writer of -screen: each row that leaves the screen becomes a line
// of the PRE element of an HTML page; the header goes out before the first.
#include "backends/screen_page.h"

#include "backends/screen_style.h"
#include "runtime/blocks.h"
#include "runtime/runtime.h"
#include "terminal/palette.h"
#include "terminal/runs.h"
#include "terminal/utf8.h"

namespace {

// A title keeps its first title_limit bytes.
const uint32_t title_limit = small_limits ? 16 : 4096;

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
// output_room gives at most what the smallest buffer holds.
static_assert(longest_entity <= 16, "an entity fits the smallest output buffer");

// A text of a length known when compiled, at `at`, in one copy.
template <uint32_t size>
inline uint8_t* put_fixed(uint8_t* at, const char (&text)[size]) {
    __builtin_memcpy(at, text, size - 1);
    return at + size - 1;
}

// One of the four characters that HTML escapes, as its entity, at `at`:
// each entity written at once, as this runs for every quote in a log.
inline uint8_t* put_entity(uint8_t* at, uint8_t c) {
    static_assert(text_length(entity_of('"')) == 6 && text_length(entity_of('&')) == 5 &&
                      text_length(entity_of('<')) == 4 && text_length(entity_of('>')) == 4,
                  "the entities below are those of entity_of");
    switch (c) {
    case '<': return put_fixed(at, "&lt;");
    case '>': return put_fixed(at, "&gt;");
    case '&': return put_fixed(at, "&amp;");
    default: return put_fixed(at, "&quot;");
    }
}

// The bytes of a row's UTF-8 that go into the page as they are: all but
// the four that HTML escapes.
struct byte_table {
    bool as_is[256];
    constexpr byte_table() : as_is() {
        for (uint32_t b = 0; b < 256; b++) as_is[b] = b != '<' && b != '>' && b != '&' && b != '"';
    }
};
constexpr byte_table kept_bytes;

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
    return write_utf8(at, c);
}

// A character as UTF-8, HTML-escaped, into the sink.
void put_character(output_sink* out, uint32_t c) {
    output_commit(out, encode_character(output_room(out, longest_character), c));
}

// --- The document -------------------------------------------------------------

const char document_start[] = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
const char head_end[] = "</title>\n";
const char body_start[] = "</head>\n<body>\n<pre>\n";
const char document_end[] = "</pre>\n</body>\n</html>\n";
const char fragment_end[] = "</pre>\n";
const char default_title[] = "ombrix";

void put_escaped_text(output_sink* out, const uint8_t* bytes, uint32_t length);

// Text from the command line (-title, the name of the input or of the
// program run): in the system's code page, which on Windows is seldom
// UTF-8, so it goes through UTF-16; each character escaped as the lines'
// are. Text that cannot be converted, or finds no memory, is taken as UTF-8.
void put_command_line_text(output_sink* out, const char* text) {
    int length = lstrlenA(text);
    int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    WCHAR* wide = units > 0 ? static_cast<WCHAR*>(HeapAlloc(
                                  GetProcessHeap(), 0, static_cast<SIZE_T>(units) * sizeof(WCHAR)))
                            : nullptr;
    if (!wide || MultiByteToWideChar(CP_ACP, 0, text, length, wide, units) != units) {
        if (wide) HeapFree(GetProcessHeap(), 0, wide);
        put_escaped_text(out, reinterpret_cast<const uint8_t*>(text),
                         static_cast<uint32_t>(length));
        return;
    }
    for (int i = 0; i < units; i++) {
        uint32_t c = wide[i];
        bool high = c >= 0xD800 && c < 0xDC00;
        if (high && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00u);
        else if (c >= 0xD800 && c < 0xE000)
            c = replacement;
        put_character(out, shown_character(c));
    }
    HeapFree(GetProcessHeap(), 0, wide);
}

// The title: -title, else the last window title before the first line,
// else the name of the input file or of the program run, else "ombrix".
// An empty one counts as none.
void put_title(const page_writer& page, output_sink* out) {
    const screen_look& look = page.look;
    if (look.title && look.title[0])
        put_command_line_text(out, look.title);
    else if (page.title.count > 0)
        put_escaped_text(out, page.title.items, page.title.count);
    else if (look.name && look.name[0])
        put_command_line_text(out, look.name);
    else
        put_text(out, default_title);
}

// A page: its head with the title and the style block, then the PRE
// element. A fragment: the style block and the PRE element, whose class
// scopes the block.
void write_header(page_writer& page, output_sink* out) {
    if (page.header_written) return;
    page.header_written = true;
    const screen_look& look = page.look;
    if (look.fragment) {
        write_screen_style(out, look.light, true, look.columns);
        put_text(out, "<pre class=\"");
        const char* scope = screen_scope(look.light);
        put(out, scope, static_cast<uint32_t>(lstrlenA(scope)));
        put_text(out, "\">\n");
        return;
    }
    put_text(out, document_start);
    put_title(page, out);
    put_text(out, head_end);
    write_screen_style(out, look.light, false, look.columns);
    put_text(out, body_start);
}

void write_footer(const page_writer& page, output_sink* out) {
    if (page.look.fragment)
        put_text(out, fragment_end);
    else
        put_text(out, document_end);
}

// Text of the title: decoded and escaped like the rows.
void put_escaped_text(output_sink* out, const uint8_t* bytes, uint32_t length) {
    utf8_decoder d = fresh_decoder;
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

// How each byte of a link goes into an attribute value: as it is,
// percent-encoded where a URL may not hold the byte as it is (controls,
// space, bytes beyond ASCII, quotes and a few more), or '&' as a character
// reference.
enum uri_form : uint8_t { uri_as_is, uri_encoded, uri_entity };
struct uri_table {
    uri_form form[256];
    constexpr uri_table() : form() {
        for (uint32_t b = 0; b < 256; b++) {
            bool encode = b <= 0x20 || b >= 0x7F;
            for (const char* c = "\"<>\\^`{|}'"; *c; c++) encode = encode || b == uint8_t(*c);
            form[b] = encode ? uri_encoded : b == '&' ? uri_entity : uri_as_is;
        }
    }
};
constexpr uri_table uri_forms;

// Where the first byte of `uri` from `i` on is that does not go as it is:
// `length` when none is. With SSE2 a block at a time, the last block
// overlapping those before it, as nearly every link is a long run of bytes
// that go as they are.
uint32_t uri_run_end(const uint8_t* uri, uint32_t i, uint32_t length) {
#if defined(__SSE2__)
    // Outside '!' to '~', or one of " & ' < > \ ^ ` { | }: pairs that differ
    // in one bit are one comparison each.
    auto stops = [](const uint8_t* at) {
        byte_block b = load_block(at);
        byte_block marks = ~bytes_in_range(b, 0x21, 0x7E) | bytes_in_range(b, '{', '}') |
                           equal_bytes(b, splat_block('"')) | equal_bytes(b, splat_block('`')) |
                           equal_bytes(b | splat_block(0x01), splat_block('\'')) |
                           equal_bytes(b | splat_block(0x02), splat_block('>')) |
                           equal_bytes(b | splat_block(0x02), splat_block('^'));
        return block_hits(marks);
    };
    if (length - i >= block_bytes) {
        for (; i + block_bytes <= length; i += block_bytes)
            if (uint32_t hits = stops(uri + i)) return i + first_hit(hits);
        if (i == length) return length;
        uint32_t from = length - block_bytes;
        uint32_t hits = stops(uri + from) >> (i - from);
        return hits ? i + first_hit(hits) : length;
    }
#endif
    while (i < length && uri_forms.form[uri[i]] == uri_as_is) i++;
    return i;
}

// The URI as an attribute value. Runs of bytes that go as they are, the
// whole of nearly every link, are copied at once.
void put_uri(output_sink* out, const uint8_t* uri, uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
        uint32_t start = i;
        i = uri_run_end(uri, i, length);
        if (i > start) put_short(out, uri + start, i - start);
        if (i == length) break;
        uint8_t b = uri[i++];
        if (uri_forms.form[b] == uri_entity) {
            put_text(out, "&amp;");
        } else {
            put_byte(out, '%');
            put_hex(out, b, 2, hex_upper);
        }
    }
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
        *write_hex(reinterpret_cast<uint8_t*>(text) + 1, rgb, 6) = 0;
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
        bool indexed =
            (color & color_kind) == color_palette || (color & color_kind) == color_indexed;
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

// Where a look's tag is looked for first in the memory of tags: the top
// bits of a sum of products, each of which every bit of its part of the
// look moves, as the looks of a log differ in a few low bits of a colour
// and of the flags. The products are independent, so that the place is
// ready soon after the look is.
uint32_t span_place(const screen_pen& look) {
    uint32_t h = look.foreground * 0x9E3779B1u ^ look.background * 0x85EBCA77u ^
                 (look.underline_color ^ static_cast<uint32_t>(look.flags) << 16) * 0xC2B2AE3Du;
    return h >> (32 - span_place_bits);
}

// Every remembered tag forgotten.
void forget_spans(span_memory& spans) {
    fill_bytes(spans.lengths, 0, sizeof spans.lengths);
    spans.used = 0;
}

static_assert(block_bytes <= span_slack, "a block may be read past a tag");

// How many places from its own a look's tag may be in: the looks of a log,
// a few dozen, find room within a few places of theirs in the memory's
// many.
const uint32_t span_probes = remembered_spans < 8 ? remembered_spans : 8;

// Where a look's tag is in the memory of tags: in one of the span_probes
// places from the look's own, looked at in turn; an empty one on the way
// means it is not remembered (tags are only ever forgotten all at once).
// Returns the place, or remembered_spans when the tag is not there; then
// `free_place` is where it may go: the empty place, else the look's own.
inline uint32_t find_span(const span_memory& spans, const screen_pen& look, uint32_t& free_place) {
    const uint32_t place = span_place(look);
    free_place = place;
    for (uint32_t probe = 0, p = place; probe < span_probes; probe++) {
        if (!spans.lengths[p]) {
            free_place = p;
            return remembered_spans;
        }
        if (same_pen(spans.looks[p], look)) return p;
        p = p + 1 < remembered_spans ? p + 1 : 0;
    }
    return remembered_spans;
}

// open_span through the memory of tags. A tag is remembered only when it
// was written whole into room made for it beforehand, in the place
// find_span gave. When the memory's bytes are used up it starts again
// empty.
void open_span_remembered(span_memory& spans, output_sink* out, const screen_pen& look) {
    uint32_t free_place;
    uint32_t found = find_span(spans, look, free_place);
    if (found < remembered_spans) {
        put_blocks(out, spans.bytes + spans.starts[found], spans.lengths[found]);
        return;
    }
    const uint32_t place = span_place(look);
    output_room(out, longest_span);
    bool whole = output_free(out) >= longest_span;
    uint32_t before = out->used;
    open_span(out, look);
    uint32_t length = out->used - before;
    if (!whole || length > longest_span) return;
    if (spans.used + length > span_bytes) {
        forget_spans(spans);
        free_place = place;
    }
    spans.looks[free_place] = look;
    spans.starts[free_place] = static_cast<uint16_t>(spans.used);
    spans.lengths[free_place] = static_cast<uint16_t>(length);
    copy_bytes(spans.bytes + spans.used, out->data + before, length);
    spans.used += length;
}

// The bytes of a block of text that HTML escapes ('<', '>', '&', '"'), as a
// mask for first_hit. '<' and '>' differ in one bit, and so do '"' and '&'.
inline auto escaped_bytes(const uint8_t* text) {
    byte_block block = load_block(text);
    return block_hits(equal_bytes(block | splat_block(0x02), splat_block('>')) |
                      equal_bytes(block | splat_block(0x04), splat_block('&')));
}

// The block of text at `i` copied whole to `at`; then past its first `count`
// bytes when `escaped` marks none of them, else past those before the first
// marked byte and that byte's entity. What follows it is written again.
template <typename hits>
inline void put_block(uint8_t*& at, const uint8_t* text, uint32_t& i, hits escaped,
                      uint32_t count) {
    __builtin_memcpy(at, text + i, block_bytes);
    if (escaped == 0) {
        at += count;
        i += count;
        return;
    }
    uint32_t before = first_hit(escaped);
    at += before;
    i += before;
    at = put_entity(at, text[i++]);
}

// The UTF-8 of a run, escaped, straight into the sink in batches of as many
// bytes as it has room for at the longest form of each. A whole block may
// be read past the text's end (run_slack).
__attribute__((always_inline)) inline void put_run_text(output_sink* out, const uint8_t* text,
                                                        uint32_t length) {
    // A whole block is copied before the entities in it are placed.
    static_assert(block_bytes <= block_bytes * longest_entity, "a block fits its budget");
    static_assert(block_bytes <= run_slack, "a block may be read past a run's text");
    // The commonest run, a few bytes between two sequences with nothing to
    // escape, as one block.
    if (length < block_bytes && output_free(out) >= block_bytes &&
        hits_before(escaped_bytes(text), length) == 0) {
        __builtin_memcpy(out->data + out->used, text, block_bytes);
        out->used += length;
        return;
    }
    while (length > 0) {
        uint8_t* at = output_room(out, longest_entity);
        uint32_t room = output_free(out) / longest_entity;
        uint32_t part = length < room ? length : room;
        uint32_t i = 0;
        while (i + block_bytes <= part)
            put_block(at, text, i, escaped_bytes(text + i), block_bytes);
        // The rest, shorter than a block, as one more block of which only
        // the first bytes count, while the sink has room for all of it.
        while (i < part && static_cast<uint32_t>(out->data + out->size - at) >= block_bytes)
            put_block(at, text, i, hits_before(escaped_bytes(text + i), part - i), part - i);
        for (; i < part; i++) {
            uint8_t c = text[i];
            if (kept_bytes.as_is[c])
                *at++ = c;
            else
                at = put_entity(at, c);
        }
        output_commit(out, at);
        text += part;
        length -= part;
    }
}

// Text of fewer than block_bytes bytes, escaped, at `at`, a block at a time
// up to each byte that HTML escapes: at most block_bytes * longest_entity
// bytes are written, and a block past them may be. A whole block may be
// read past the text's end (run_slack).
inline uint8_t* put_short_text(uint8_t* at, const uint8_t* text, uint32_t length) {
    uint32_t hits = hits_before(escaped_bytes(text), length);
    uint32_t i = 0;
    while (hits) {
        uint32_t next = first_hit(hits);
        __builtin_memcpy(at, text + i, block_bytes);
        at += next - i;
        at = put_entity(at, text[next]);
        i = next + 1;
        hits &= hits - 1;
    }
    __builtin_memcpy(at, text + i, block_bytes);
    return at + (length - i);
}

// The most a run in the link open writes straight into the sink: the end of
// a span, a remembered tag copied in whole blocks, and text shorter than a
// block at its longest, with a block past it.
const uint32_t short_text_room = block_bytes * longest_entity + block_bytes;
const uint32_t run_room = sizeof "</span>" - 1 + longest_span + block_bytes + short_text_room;

// The most the end of a line writes straight into the sink.
const uint32_t line_end_room = sizeof "</span></a>\n" - 1;

inline void close_elements(page_writer& page, output_sink* out) {
    if (page.span) put_text(out, "</span>");
    if (page.open_link) put_text(out, "</a>");
    page.span = false;
    page.open_link = 0;
}

// Closes and opens elements for text in `look` with `link`: a run in the
// look of the span open goes on in it.
void enter(page_writer& page, output_sink* out, const screen_pen& look, uint16_t link) {
    if (link != page.open_link) {
        if (page.span) put_text(out, "</span>");
        page.span = false;
        if (page.open_link) put_text(out, "</a>");
        page.open_link = link;
        if (link) {
            uint32_t length;
            const uint8_t* uri = links_uri(*page.links, link, &length);
            put_text(out, "<a href=\"");
            put_uri(out, uri, length);
            put_text(out, "\">");
        }
    }
    if (page.span && !same_pen(look, page.open_pen)) {
        put_text(out, "</span>");
        page.span = false;
    }
    if (!page.span && !plain_look(look)) {
        open_span_remembered(page.spans, out, look);
        page.open_pen = look;
        page.span = true;
    }
}

// The row as HTML, a run at a time; every element opened is closed again
// at the end of its line, which ends with a line feed.
inline void write_runs(page_writer& page, output_sink* out, const screen_row& row, bool line_end) {
    run_reader reader;
    read_runs(reader, row);
    row_run run;
    // Where the sink's buffer is, which never moves; and what a run needs
    // taken before anything is written, as a write through a byte pointer
    // could, for all the compiler knows, change any of it.
    uint8_t* const data = out->data;
    uint8_t* const end = data + out->size;
    while (next_run(reader, run, false)) {
        const uint8_t* const text = run.text;
        const uint32_t length = run.length;
        uint8_t* at = data + out->used;
        // The commonest run by far: in the link open, while the sink has
        // room for all of its tags and text, which are then written
        // straight into it, without a check of the room for each.
        if (run.link != page.open_link || static_cast<uint32_t>(end - at) < run_room) {
            enter(page, out, run.look, run.link);
            put_run_text(out, text, length);
            continue;
        }
        bool span = page.span;
        if (span && !same_pen(run.look, page.open_pen)) {
            at = put_fixed(at, "</span>");
            span = false;
        }
        if (!span && !plain_look(run.look)) {
            page.open_pen = run.look;
            uint32_t free_place;
            uint32_t found = find_span(page.spans, run.look, free_place);
            if (found < remembered_spans) {
                const uint8_t* tag = page.spans.bytes + page.spans.starts[found];
                uint32_t tag_length = page.spans.lengths[found];
                // The first block at once: no tag is shorter than one
                // (<span class="b">), and a shorter one could be copied as a
                // block too, as the memory is followed by one.
                __builtin_memcpy(at, tag, block_bytes);
                for (uint32_t i = block_bytes; i < tag_length; i += block_bytes)
                    __builtin_memcpy(at + i, tag + i, block_bytes);
                at += tag_length;
            } else {
                out->used = static_cast<uint32_t>(at - data);
                open_span_remembered(page.spans, out, page.open_pen);
                at = data + out->used;
            }
            span = true;
        }
        page.span = span;
        const uint32_t left = static_cast<uint32_t>(end - at);
        if (length < block_bytes && left >= short_text_room) {
            at = put_short_text(at, text, length);
            out->used = static_cast<uint32_t>(at - data);
        } else if (left >= block_bytes && length <= (left - block_bytes) / longest_entity) {
            // Longer text that fits at its longest: a block at a time, the
            // last one of which only the first bytes count.
            uint32_t i = 0;
            while (i + block_bytes <= length)
                put_block(at, text, i, escaped_bytes(text + i), block_bytes);
            while (i < length)
                put_block(at, text, i, hits_before(escaped_bytes(text + i), length - i),
                          length - i);
            out->used = static_cast<uint32_t>(at - data);
        } else {
            out->used = static_cast<uint32_t>(at - data);
            put_run_text(out, text, length);
        }
    }
    if (!line_end) return;
    // The end of the line: what is open closed, and the line feed, at once
    // when the sink has room for them all.
    uint8_t* at = data + out->used;
    if (static_cast<uint32_t>(end - at) < line_end_room) {
        close_elements(page, out);
        put_byte(out, '\n');
        return;
    }
    if (page.span) at = put_fixed(at, "</span>");
    if (page.open_link) at = put_fixed(at, "</a>");
    *at++ = '\n';
    page.span = false;
    page.open_link = 0;
    out->used = static_cast<uint32_t>(at - data);
}

// The scan loop hands the output on before it may wait for more input, so
// a live program's page grows row by row.
__attribute__((noinline)) void write_row(page_writer& page, output_sink* out, const screen_row& row,
                                         bool line_end) {
    write_header(page, out);
    write_runs(page, out, row, line_end);
}

void row_leaves(void* self, output_sink* out, const screen_row& row, bool line_end) {
    page_writer& page = *static_cast<page_writer*>(self);
    // A blank row with nothing open, as a scroll of many rows sends up: a
    // line end alone, without the work of a row.
    if (row_columns(row) == 0 && page.header_written && !page.span && !page.open_link) {
        if (line_end) put_byte(out, '\n');
        return;
    }
    write_row(page, out, row, line_end);
}

void blank_rows_leave(void* self, output_sink* out, uint32_t count) {
    page_writer& page = *static_cast<page_writer*>(self);
    if (count == 0) return;
    // The first closes what its line left open, as a row of its own would.
    write_header(page, out);
    close_elements(page, out);
    put_line_ends(out, count);
}

// The last OSC 0 or OSC 2 before the first row leaves the screen is the
// page's title.
void take_title(void* self, const uint8_t* text, uint32_t length) {
    page_writer& page = *static_cast<page_writer*>(self);
    if (page.header_written) return;
    page.title.count = 0;
    append_items(page.title, text, length < title_limit ? length : title_limit, title_limit);
}

void input_ends(void* self, output_sink* out) {
    page_writer& page = *static_cast<page_writer*>(self);
    write_header(page, out);
    close_elements(page, out);
    write_footer(page, out);
}

uint16_t held_link(void* self) { return static_cast<page_writer*>(self)->open_link; }

void link_renumbered(void* self, uint16_t link) {
    static_cast<page_writer*>(self)->open_link = link;
}

// Nothing of one conversion is left for the next.
void start_afresh(page_writer& page) {
    page.title = make_growing<uint8_t>();
    page.header_written = false;
    page.open_link = 0;
    page.span = false;
    page.open_pen = default_pen;
    forget_spans(page.spans);
}

void release(void* self) {
    page_writer& page = *static_cast<page_writer*>(self);
    release_items(page.title);
    start_afresh(page);
}

const screen_writer_ops page_ops = {row_leaves, blank_rows_leave, take_title, input_ends,
                                    held_link,  link_renumbered,  release};

}  // namespace

void page_init(page_writer& page, const screen_links* links, const screen_look& look) {
    page.links = links;
    page.look = look;
    start_afresh(page);
}

screen_writer page_writer_of(page_writer& page) { return {&page_ops, &page}; }
