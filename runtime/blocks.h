// Blocks of bytes looked at all at once: sixteen with SSE2, else a machine
// word (four or eight bytes) with the borrow trick. The searches of the scan
// loop use these; so should any other loop that looks for a few byte values.
#pragma once

#include <stdint.h>

#if defined(__SSE2__)

typedef uint8_t __attribute__((vector_size(16))) byte_block;
const uint32_t block_bytes = 16;

inline byte_block load_block(const uint8_t* at) {
    byte_block block;
    __builtin_memcpy(&block, at, sizeof block);
    return block;
}

inline byte_block splat_block(uint8_t byte) { return byte_block{} + byte; }

// The marks of the bytes of `block` equal to those of `other`.
inline byte_block equal_bytes(byte_block block, byte_block other) {
    return reinterpret_cast<byte_block>(block == other);
}

// The marks of the bytes from `low` to `high`.
inline byte_block bytes_in_range(byte_block block, uint8_t low, uint8_t high) {
    return reinterpret_cast<byte_block>((block - splat_block(low)) <=
                                        splat_block(static_cast<uint8_t>(high - low)));
}

// The marks of the bytes that are not printable ASCII (0x20-0x7E).
inline byte_block unprintable_bytes(byte_block block) { return ~bytes_in_range(block, 0x20, 0x7E); }

// Marks as a mask, bit i for byte i: 0 when no byte is marked.
inline uint32_t block_hits(byte_block marks) {
    typedef char __attribute__((vector_size(16))) char_block;
    return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(reinterpret_cast<char_block>(marks)));
}

// The first marked byte of a mask that is not 0.
inline uint32_t first_hit(uint32_t hits) { return static_cast<uint32_t>(__builtin_ctz(hits)); }

// The marks of the first `count` bytes only (count below block_bytes).
inline uint32_t hits_before(uint32_t hits, uint32_t count) { return hits & ((1u << count) - 1); }

#else

typedef uintptr_t byte_block;
const uint32_t block_bytes = sizeof(uintptr_t);
const uintptr_t block_ones = ~uintptr_t(0) / 0xff;

inline byte_block load_block(const uint8_t* at) {
    byte_block block;
    __builtin_memcpy(&block, at, sizeof block);
    return block;
}

inline byte_block splat_block(uint8_t byte) { return block_ones * byte; }

// The top bit of each byte equal to its neighbour in `other`. A borrow may
// mark bytes after the first equal one as well, but never one before it:
// the lowest mark is exact, and that is the one first_hit takes.
inline byte_block equal_bytes(byte_block block, byte_block other) {
    byte_block x = block ^ other;
    return (x - block_ones) & ~x & (block_ones << 7);
}

// The top bit of each byte that is not printable ASCII (0x20-0x7E), the
// lowest mark exact as above: those below 0x20 by a borrow, those from 0x7F
// up by a carry into the top bit or the top bit itself.
inline byte_block unprintable_bytes(byte_block block) {
    const byte_block highs = block_ones << 7;
    byte_block below_space = (block - block_ones * 0x20) & ~block & highs;
    byte_block from_delete = ((block + block_ones) | block) & highs;
    return below_space | from_delete;
}

// The words are little-endian: the lowest mark is the first byte's.
inline uintptr_t block_hits(byte_block marks) { return marks; }

inline uint32_t first_hit(uintptr_t hits) {
    return static_cast<uint32_t>(__builtin_ctzl(static_cast<unsigned long>(hits))) / 8;
}

// The marks of the first `count` bytes only (count below block_bytes). A
// false mark may follow a true one, never precede it, so cutting keeps the
// first exact.
inline uintptr_t hits_before(uintptr_t hits, uint32_t count) {
    return hits & ((uintptr_t(1) << (8 * count)) - 1);
}

#endif
