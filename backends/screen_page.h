// The page writer of -screen: an HTML page whose PRE element holds the rows
// that leave the screen, each a line, rows joined by a wrap as one.
#pragma once

#include "runtime/growing.h"
#include "runtime/limits.h"
#include "terminal/links.h"
#include "terminal/writer.h"

// What the command line asks of the page.
struct screen_look {
    const char* title;  // -title, or null
    const char* name;   // the input file or the program of -exec; null: standard input
    bool light;         // the light scheme
    bool fragment;      // the style block and the PRE element only
    uint32_t columns;   // the terminal's width: the PRE element's, in characters
};

// The opening tags of the last few looks written, as the bytes they gave:
// the lines of a log repeat a handful of looks, and building a tag costs
// many times what copying it does.
enum { remembered_spans = small_limits ? 2 : 8, longest_span = 256 };
struct span_memory {
    screen_pen pens[remembered_spans];
    uint16_t lengths[remembered_spans];
    uint8_t tags[remembered_spans][longest_span];
    uint32_t count;  // entries in use
    uint32_t next;   // the entry the next new look replaces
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
