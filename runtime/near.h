// Byte primitives for the hot loops, inline: a look at the next block before
// the out-of-line search. Where sequences are dense, the text between two of
// them is a few bytes long, and setting up a call and a loop would cost more
// than the search itself.
#pragma once

#include <stdint.h>

#include "runtime/runtime.h"

#if defined(__SSE2__)
const uint32_t near_block = 16;

// The number of bytes before the first `byte` among the 16 at `at`, or 16.
inline uint32_t find_in_block(const uint8_t* at, uint8_t byte) {
    typedef char __attribute__((vector_size(16))) block;
    block bytes;
    __builtin_memcpy(&bytes, at, sizeof bytes);
    block hits = bytes == (block{} + static_cast<char>(byte));
    uint32_t mask = static_cast<uint32_t>(__builtin_ia32_pmovmskb128(hits)) | 0x10000;
    return static_cast<uint32_t>(__builtin_ctz(mask));
}
#else
const uint32_t near_block = 8;

// The number of bytes before the first `byte` among the 8 at `at`, or 8,
// a word at a time. A word's lowest flagged byte is exact: a false flag can
// only follow a true one.
inline uint32_t find_in_block(const uint8_t* at, uint8_t byte) {
    typedef uintptr_t __attribute__((may_alias, aligned(1))) word;
    const uintptr_t ones = ~uintptr_t(0) / 0xff;
    for (uint32_t n = 0; n < 8; n += sizeof(uintptr_t)) {
        uintptr_t x = *reinterpret_cast<const word*>(at + n) ^ (ones * byte);
        uintptr_t flags = (x - ones) & ~x & (ones << 7);
        if (flags) {
            if (sizeof(uintptr_t) == 8)
                return n + static_cast<uint32_t>(__builtin_ctzll(flags)) / 8;
            return n + static_cast<uint32_t>(__builtin_ctz(static_cast<uint32_t>(flags))) / 8;
        }
    }
    return 8;
}
#endif

// As find_byte: the bytes before the first `byte` in [from, end), or all.
inline uint32_t find_byte_near(const uint8_t* from, const uint8_t* end, uint8_t byte) {
    uint32_t left = static_cast<uint32_t>(end - from);
    if (left < near_block) return find_byte(from, left, byte);
    uint32_t n = find_in_block(from, byte);
    if (n < near_block) return n;
    return near_block + find_byte(from + near_block, left - near_block, byte);
}
