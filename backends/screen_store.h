// A growing store of bytes on the process heap, bounded by its user.
#pragma once

#include <stdint.h>

#include "platform/kernel32.h"
#include "runtime/runtime.h"

struct byte_store {
    uint8_t* data;
    uint32_t length;
    uint32_t capacity;
};

// Appends unless the store would pass `limit` or the heap has no room.
inline bool store_append(byte_store& s, const void* bytes, uint32_t count, uint32_t limit) {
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

inline void store_free(byte_store& s) {
    if (s.data) HeapFree(GetProcessHeap(), 0, s.data);
    s = {nullptr, 0, 0};
}
