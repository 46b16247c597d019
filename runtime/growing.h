// A growing array of plain items on the process heap: it doubles as it
// fills, up to a bound, and refuses (changing nothing) what the bound or the
// heap does not allow. It may start in storage of its own (`on_heap` false),
// so that a short array needs no heap block at all.
#pragma once

#include <stdint.h>

#include "runtime/runtime.h"

template <typename T>
struct growing_array {
    T* items;
    uint32_t count;
    uint32_t capacity;
    bool on_heap;  // `items` is a heap block of this array's
};

// An empty array in `storage` of `capacity` items (none: nullptr, 0).
template <typename T>
growing_array<T> make_growing(T* storage = nullptr, uint32_t capacity = 0) {
    return {storage, 0, capacity, false};
}

// Room for `needed` items, at most `bound`. False when that is past the
// bound or the heap has no bigger block; the items stay as they were.
template <typename T>
bool grow_to(growing_array<T>& a, uint32_t needed, uint32_t bound) {
    if (needed <= a.capacity) return true;
    if (needed > bound) return false;
    uint32_t capacity = a.capacity ? a.capacity : 16;
    while (capacity < needed) capacity = capacity > bound / 2 ? bound : capacity * 2;
    void* block = HeapAlloc(GetProcessHeap(), 0, capacity * static_cast<uint32_t>(sizeof(T)));
    if (!block) return false;
    copy_bytes(block, a.items, a.count * static_cast<uint32_t>(sizeof(T)));
    if (a.on_heap) HeapFree(GetProcessHeap(), 0, a.items);
    a.items = static_cast<T*>(block);
    a.capacity = capacity;
    a.on_heap = true;
    return true;
}

// Appends `count` items unless the array would pass `bound` items.
template <typename T>
bool append_items(growing_array<T>& a, const T* items, uint32_t count, uint32_t bound) {
    if (count > bound || a.count > bound - count) return false;
    if (!grow_to(a, a.count + count, bound)) return false;
    copy_bytes(a.items + a.count, items, count * static_cast<uint32_t>(sizeof(T)));
    a.count += count;
    return true;
}

// Frees the heap block, if any, and empties the array into `storage`.
template <typename T>
void release_items(growing_array<T>& a, T* storage = nullptr, uint32_t capacity = 0) {
    if (a.on_heap) HeapFree(GetProcessHeap(), 0, a.items);
    a = make_growing(storage, capacity);
}
