// Decoding UTF-8 as browsers do, and what a decoded character shows as.
#pragma once

#include <stdint.h>

struct utf8_decoder {
    uint32_t value;
    uint8_t needed;  // continuation bytes still to come
    uint8_t lower;   // bounds of the next continuation byte
    uint8_t upper;
};

const utf8_decoder fresh_decoder = {0, 0, 0x80, 0xBF};
const uint32_t replacement = 0xFFFD;

// The UTF-8 decoder of the WHATWG Encoding standard: each maximal piece of
// an ill-formed sequence becomes one U+FFFD. Returns the character a byte
// completes, no_character while a sequence goes on, and reprocess_byte when
// the byte broke a sequence: the caller takes U+FFFD for the broken
// sequence and then feeds the byte again.
const uint32_t no_character = 0xFFFFFFFFu;
const uint32_t reprocess_byte = 0xFFFFFFFEu;

inline uint32_t decode_byte(utf8_decoder& d, uint8_t byte) {
    if (d.needed == 0) {
        if (byte < 0x80) return byte;
        d.lower = 0x80;
        d.upper = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            d.needed = 1;
            d.value = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            if (byte == 0xE0) d.lower = 0xA0;
            if (byte == 0xED) d.upper = 0x9F;
            d.needed = 2;
            d.value = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            if (byte == 0xF0) d.lower = 0x90;
            if (byte == 0xF4) d.upper = 0x8F;
            d.needed = 3;
            d.value = byte & 0x07;
        } else {
            return replacement;
        }
        return no_character;
    }
    if (byte < d.lower || byte > d.upper) {
        d.needed = 0;
        return reprocess_byte;
    }
    d.lower = 0x80;
    d.upper = 0xBF;
    d.value = (d.value << 6) | (byte & 0x3F);
    if (--d.needed > 0) return no_character;
    return d.value;
}

// A well-formed character of two or three bytes at the start of `bytes`:
// its length, or 0 when the bytes are another case (decode_byte takes it).
inline uint32_t whole_character(const uint8_t* bytes, uint32_t length, uint32_t* character) {
    uint8_t b0 = bytes[0];
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (length < 2 || (bytes[1] & 0xC0) != 0x80) return 0;
        *character = static_cast<uint32_t>(b0 & 0x1F) << 6 | (bytes[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (length < 3 || (bytes[1] & 0xC0) != 0x80 || (bytes[2] & 0xC0) != 0x80) return 0;
        // No overlong form, no surrogate.
        if ((b0 == 0xE0 && bytes[1] < 0xA0) || (b0 == 0xED && bytes[1] > 0x9F)) return 0;
        *character = static_cast<uint32_t>(b0 & 0x0F) << 12 |
                     static_cast<uint32_t>(bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F);
        return 3;
    }
    return 0;
}

// The characters an HTML page or a text may not hold become U+FFFD: C1
// controls and noncharacters.
inline uint32_t allowed_character(uint32_t c) {
    if (c >= 0x80 && c <= 0x9F) return replacement;
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return replacement;
    return c;
}

// What a decoded character shows as on the page: controls as their
// pictures, the rest as allowed_character says.
inline uint32_t shown_character(uint32_t c) {
    if (c < 0x20) return 0x2400 + c;
    if (c == 0x7F) return 0x2421;
    return allowed_character(c);
}
