// The page writer of -screen: an HTML page whose PRE element holds the rows
// that leave the screen, each a line, rows joined by a wrap as one.
#pragma once

#include "backends/screen_links.h"
#include "backends/screen_writer.h"
#include "runtime/growing.h"

// What the command line asks of the page.
struct screen_look {
    const char* title;  // -title, or null
    const char* name;   // the input file or the program of -exec; null: standard input
    bool light;         // the light scheme
    bool fragment;      // the style block and the PRE element only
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
};

void page_init(page_writer& page, const screen_links* links, const screen_look& look);
void page_free(page_writer& page);
screen_writer page_writer_of(page_writer& page);
