// The page writer of -screen: an HTML page whose PRE element holds the rows
// that leave the screen, each a line, rows joined by a wrap as one.
#pragma once

#include "backends/screen_links.h"
#include "runtime/growing.h"
#include "backends/screen_writer.h"

struct page_writer {
    const screen_links* links;
    growing_array<uint8_t> title;
    bool header_written;
};

void page_init(page_writer& page, const screen_links* links);
void page_free(page_writer& page);
screen_writer page_writer_of(page_writer& page);
