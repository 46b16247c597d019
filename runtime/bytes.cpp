// Byte primitives and the searches of the scan loop.
#include "runtime/blocks.h"
#include "runtime/runtime.h"

namespace {

// A 32-bit store that may alias any type and need not be aligned.
typedef uint32_t __attribute__((may_alias, aligned(1))) word_alias;

// Returns the index of the first byte equal to either value, or `length` when there is none. Whole
// blocks are loaded only while they fit, so nothing at or past `length` is read.
__attribute__((always_inline)) inline uint32_t find_in_blocks(const uint8_t* buffer,
                                                              uint32_t length, uint8_t first,
                                                              uint8_t second) {
    uint32_t n = 0;
    const byte_block a = splat_block(first), b = splat_block(second);
    for (; n + block_bytes <= length; n += block_bytes) {
        byte_block block = load_block(buffer + n);
        auto hits = block_hits(equal_bytes(block, a) | equal_bytes(block, b));
        // With machine words a mask may hold false marks, but only above a true one. That holds
        // for both masks joined here, so the lowest mark is still exact.
        if (hits) return n + first_hit(hits);
    }
    for (; n < length; n++)
        if (buffer[n] == first || buffer[n] == second) return n;
    return n;
}

bool is_decimal_field(uint8_t byte) { return (byte >= '0' && byte <= '9') || byte == ';'; }

}  // namespace

// Passing the byte twice makes both comparisons the same, so one search serves both functions.
uint32_t find_byte(const uint8_t* buffer, uint32_t length, uint8_t byte) {
    return find_in_blocks(buffer, length, byte, byte);
}

uint32_t find_either(const uint8_t* buffer, uint32_t length, uint8_t first, uint8_t second) {
    return find_in_blocks(buffer, length, first, second);
}

// The length of the leading run of digits and semicolons, not a number of fields: "12;5m" gives 4.
uint32_t count_decimal_fields(const uint8_t* buffer, uint32_t length) {
    uint32_t n = 0;
#if defined(__SSE2__)
    const byte_block semicolon = splat_block(';');
    for (; n + block_bytes <= length; n += block_bytes) {
        byte_block block = load_block(buffer + n);
        // The mask has 16 useful bits, and the complement sets the upper 16 as well. Without the
        // cut to 0xffff, a block of nothing but digits would look like a hit.
        uint32_t others =
            ~block_hits(bytes_in_range(block, '0', '9') | equal_bytes(block, semicolon)) & 0xffff;
        if (others) return n + first_hit(others);
    }
#endif
    while (n < length && is_decimal_field(buffer[n])) n++;
    return n;
}

void* move_bytes(void* destination, const void* source, uint32_t byte_count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uintptr_t to = reinterpret_cast<uintptr_t>(d), from = reinterpret_cast<uintptr_t>(s);
    if (to == from || byte_count == 0) return destination;
    // At this distance the ranges share no byte, which copy_bytes needs, as it may write before it
    // has read everything.
    if ((to > from ? to - from : from - to) >= byte_count) {
        copy_bytes(d, s, byte_count);
        return destination;
    }
    // The blocks overlap: 16 bytes at a time, each piece read whole before
    // it is written, in the direction that reads every byte before a write
    // can reach it.
    const uint32_t piece = 16;
    // Moving down, front to back: a piece lands below the source bytes still to be read, even at a
    // distance of 1.
    if (to < from) {
        uint32_t i = 0;
        for (; i + piece <= byte_count; i += piece) {
            uint8_t bytes[piece];
            __builtin_memcpy(bytes, s + i, piece);
            __builtin_memcpy(d + i, bytes, piece);
        }
        for (; i < byte_count; i++) d[i] = s[i];
    } else {
        // Moving up, back to front. What is left after the pieces is the first `n` bytes, also
        // taken from the last down.
        uint32_t n = byte_count;
        for (; n >= piece; n -= piece) {
            uint8_t bytes[piece];
            __builtin_memcpy(bytes, s + n - piece, piece);
            __builtin_memcpy(d + n - piece, bytes, piece);
        }
        while (n--) d[n] = s[n];
    }
    return destination;
}

void copy_bytes(void* destination, const void* source, uint32_t byte_count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    // Short blocks, the usual text run between two sequences, as a few
    // overlapping moves of fixed size.
    if (byte_count <= 16) {
        if (byte_count >= 8) {
            // The two moves may overlap: 11 bytes go as 0-7 and 3-10.
            __builtin_memcpy(d, s, 8);
            __builtin_memcpy(d + byte_count - 8, s + byte_count - 8, 8);
        } else if (byte_count >= 4) {
            __builtin_memcpy(d, s, 4);
            __builtin_memcpy(d + byte_count - 4, s + byte_count - 4, 4);
        } else {
            for (uint32_t i = 0; i < byte_count; i++) d[i] = s[i];
        }
        return;
    }
    if (byte_count <= 256) {
        // The strict bound leaves the last 1 to 16 bytes to the move below: 40 bytes go as 0-15,
        // 16-31 and 24-39.
        for (uint32_t i = 0; i + 16 < byte_count; i += 16) __builtin_memcpy(d + i, s + i, 16);
        __builtin_memcpy(d + byte_count - 16, s + byte_count - 16, 16);
        return;
    }
#if defined(__i386__) || defined(__x86_64__)
    // The string move is the quickest long copy on every x86 of the last decade.
    uintptr_t n = byte_count;
    // The instruction changes all three registers, so they are read-write operands.
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
#else
    for (uint32_t i = 0; i < byte_count; i++) d[i] = s[i];
#endif
}

// Fills from the end down: for 7 bytes, 6, 5 and 4 singly, then 0-3 as one word.
void* fill_bytes(void* destination, uint8_t value, uint32_t byte_count) {
    uint8_t* end = static_cast<uint8_t*>(destination) + byte_count;
    for (uint32_t tail = byte_count & 3; tail; tail--) *--end = value;
    word_alias* word = reinterpret_cast<word_alias*>(end);
    // Repeats the byte in all four places: 0xAB gives 0xABABABAB.
    uint32_t pattern = value * 0x01010101u;
    for (uint32_t words = byte_count >> 2; words; words--) *--word = pattern;
    return destination;
}
