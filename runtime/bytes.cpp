// Byte primitives and the byte-set helpers.
#include "runtime/runtime.h"

namespace {

// A 32-bit store that may alias any type and need not be aligned.
typedef uint32_t __attribute__((may_alias, aligned(1))) word_alias;

bool in_set(uint8_t byte, const char* set) {
    if (!byte) return false;
    for (; *set; set++)
        if (static_cast<uint8_t>(*set) == byte) return true;
    return false;
}

}  // namespace

void* move_bytes(void* destination, const void* source, uint32_t byte_count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (reinterpret_cast<uintptr_t>(d) > reinterpret_cast<uintptr_t>(s)) {
        while (byte_count--) d[byte_count] = s[byte_count];
    } else {
        for (uint32_t i = 0; i < byte_count; i++) d[i] = s[i];
    }
    return destination;
}

void copy_bytes(void* destination, const void* source, uint32_t byte_count) {
#if defined(__i386__) || defined(__x86_64__)
    // The string move is the quickest copy on every x86 of the last decade.
    void* d = destination;
    const void* s = source;
    uintptr_t n = byte_count;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
#else
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (uint32_t i = 0; i < byte_count; i++) d[i] = s[i];
#endif
}

void* fill_bytes(void* destination, uint8_t value, uint32_t byte_count) {
    uint8_t* end = static_cast<uint8_t*>(destination) + byte_count;
    for (uint32_t tail = byte_count & 3; tail; tail--) *--end = value;
    word_alias* word = reinterpret_cast<word_alias*>(end);
    uint32_t pattern = value * 0x01010101u;
    for (uint32_t words = byte_count >> 2; words; words--) *--word = pattern;
    return destination;
}

uint32_t count_in_set(const uint8_t* buffer, uint32_t length, const char* set) {
    uint32_t n = 0;
    while (n < length && in_set(buffer[n], set)) n++;
    return n;
}

uint32_t count_until_set(const uint8_t* buffer, uint32_t length, const char* set) {
    uint32_t n = 0;
    while (n < length && !in_set(buffer[n], set)) n++;
    return n;
}

uint32_t parse_decimal(const uint8_t* buffer, uint32_t length) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < length && buffer[i] >= '0' && buffer[i] <= '9'; i++)
        value = value * 10 + (buffer[i] - '0');
    return value;
}
