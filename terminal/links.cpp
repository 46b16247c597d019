// The table of hyperlinks shared by the rows of the screen.
#include "terminal/links.h"

namespace {

link_entry* entries_of(const screen_links& links) { return links.entries.items; }

uint64_t word_at(const uint8_t* at) {
    uint64_t word;
    __builtin_memcpy(&word, at, sizeof word);
    return word;
}

// Eight bytes at a time, the last eight first: the links of a listing share
// their start (the folder) and differ near their end.
bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t length) {
    if (length < 8) {
        for (uint32_t i = 0; i < length; i++)
            if (a[i] != b[i]) return false;
        return true;
    }
    if (word_at(a + length - 8) != word_at(b + length - 8)) return false;
    for (uint32_t i = 0; i + 8 < length; i += 8)
        if (word_at(a + i) != word_at(b + i)) return false;
    return true;
}

}  // namespace

void links_free(screen_links& links) {
    release_items(links.entries);
    release_items(links.uris);
}

uint32_t links_count(const screen_links& links) { return links.entries.count; }

uint16_t links_add(screen_links& links, const uint8_t* uri, uint32_t length) {
    uint32_t count = links_count(links);
    link_entry* entries = entries_of(links);
    // A program that redraws a linked line sends the same link again. Those
    // of the same length are found first, without a branch each, as which
    // are is a toss-up the processor cannot foresee.
    uint32_t same_length = 0;
    if (count >= 8) {
        const link_entry* last = entries + count - 1;
#pragma GCC unroll 8
        for (uint32_t back = 0; back < 8; back++)
            same_length |= static_cast<uint32_t>(last[-static_cast<int32_t>(back)].length == length)
                           << back;
    } else {
        for (uint32_t back = 0; back < count; back++)
            same_length |= static_cast<uint32_t>(entries[count - 1 - back].length == length)
                           << back;
    }
    for (; same_length; same_length &= same_length - 1) {
        uint32_t back = static_cast<uint32_t>(__builtin_ctz(same_length));
        if (same_bytes(links.uris.items + entries[count - 1 - back].offset, uri, length))
            return static_cast<uint16_t>(count - back);
    }
    if (count >= link_entry_limit) return 0;
    link_entry entry = {links.uris.count, length};
    growing_array<uint8_t>& uris = links.uris;
    uint32_t uris_before = uris.count;
    // Nearly always both arrays have the room: the link goes in at once.
    if (length <= uris.capacity - uris_before && length <= link_store_limit - uris_before &&
        count < links.entries.capacity) {
        copy_bytes(uris.items + uris_before, uri, length);
        uris.count += length;
        entries[count] = entry;
        links.entries.count = count + 1;
        return static_cast<uint16_t>(count + 1);
    }
    if (!append_items(uris, uri, length, link_store_limit)) return 0;
    if (!append_items(links.entries, &entry, 1, link_entry_limit)) {
        uris.count = uris_before;
        return 0;
    }
    return static_cast<uint16_t>(count + 1);
}

const uint8_t* links_uri(const screen_links& links, uint16_t link, uint32_t* length) {
    const link_entry& e = entries_of(links)[link - 1];
    *length = e.length;
    return links.uris.items + e.offset;
}

void links_compact(screen_links& links, uint16_t* kept) {
    uint32_t count = links_count(links);
    link_entry* entries = entries_of(links);
    uint32_t next = 0;
    uint32_t offset = 0;
    // URIs lie in the order of their entries, so each moves down or stays:
    // those of a run of kept entries lie together and move at once.
    uint32_t run_from = 0, run_bytes = 0;
    auto move_run = [&]() {
        if (run_bytes && run_from != offset - run_bytes)
            move_bytes(links.uris.items + offset - run_bytes, links.uris.items + run_from,
                       run_bytes);
        run_bytes = 0;
    };
    for (uint32_t i = 0; i < count; i++) {
        if (!kept[i + 1]) {
            move_run();
            continue;
        }
        link_entry e = entries[i];
        if (run_bytes == 0) run_from = e.offset;
        run_bytes += e.length;
        entries[next] = {offset, e.length};
        offset += e.length;
        kept[i + 1] = static_cast<uint16_t>(++next);
    }
    move_run();
    links.entries.count = next;
    links.uris.count = offset;
}
