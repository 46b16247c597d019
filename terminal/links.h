// The OSC 8 hyperlinks of the screen: one table for every row, the cells
// refer to its entries by number (1 upward) through their pens.
#pragma once

#include <stdint.h>

#include "runtime/growing.h"
#include "runtime/limits.h"

struct link_entry {
    uint32_t offset;
    uint32_t length;
};

struct screen_links {
    growing_array<link_entry> entries;
    growing_array<uint8_t> uris;
};

// The table's bounds: a full table is compacted to the links still on the
// screen before a new one is refused.
const uint32_t link_store_limit = small_limits ? 64 : 1u << 20;
// Every number a pen's link can hold.
const uint32_t link_entry_limit = small_limits ? 6 : 65535;

void links_free(screen_links& links);
uint32_t links_count(const screen_links& links);

// The number of a link to `uri`: one of the last few added when it is the
// same, else a new one; 0 when the table is full or the heap has no room.
uint16_t links_add(screen_links& links, const uint8_t* uri, uint32_t length);

const uint8_t* links_uri(const screen_links& links, uint16_t link, uint32_t* length);

// Keeps the links whose entry in `kept` (one per link, from index 1) is not
// 0, in their order, and writes their new numbers there.
void links_compact(screen_links& links, uint16_t* kept);
