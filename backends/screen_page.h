// The page writer of -screen: an HTML page whose PRE element holds the rows
// that leave the screen, each a line, rows joined by a wrap as one.
#pragma once

#include "runtime/growing.h"
#include "runtime/limits.h"
#include "terminal/links.h"
#include "terminal/pen.h"
#include "terminal/writer.h"

// What the command line asks of the page.
struct screen_look {
    const char* title;  // -title, or null
    const char* name;   // the input file or the program of -exec; null: standard input
    bool light;         // the light scheme
    bool fragment;      // the style block and the PRE element only
    uint32_t columns;   // the terminal's width: the PRE element's, in characters
};

// The opening tags of the looks written, as the bytes they gave: the lines
// of a log repeat a few dozen looks, and building a tag costs many times
// what copying it does. A look's tag has its place by a hash of the look
// (or one of the few after it); the bytes of the tags follow each other in
// `bytes`.
enum {
    span_place_bits = small_limits ? 2 : 8,
    remembered_spans = 1 << span_place_bits,
    span_bytes = small_limits ? 512 : 16384,
    longest_span = 256,
    span_slack = 16,
};
static_assert(span_bytes >= longest_span && span_bytes <= 65536, "a tag's start fits its field");
struct span_memory {
    screen_pen looks[remembered_spans];
    uint16_t starts[remembered_spans];
    uint16_t lengths[remembered_spans];  // 0: the place holds no tag
    // Followed by a block that may be read, so that a tag is copied in
    // whole blocks.
    uint8_t bytes[span_bytes + span_slack];
    uint32_t used;  // bytes in use
};

struct page_writer {
    const screen_links* links;
    screen_look look;
    growing_array<uint8_t> title;
    bool header_written;
    // What is open at the end of a row that goes on in the next: a link or
    // a look cut by a wrap stays one element across the joined rows.
    uint16_t open_link;
    bool span;
    screen_pen open_pen;
    span_memory spans;
};

void page_init(page_writer& page, const screen_links* links, const screen_look& look);
screen_writer page_writer_of(page_writer& page);
