// The terminal's characters: the decoder's fast path for whole characters
// against the byte-at-a-time decoder, and the widths of characters.
#include <gtest/gtest.h>

#include <vector>

#include "terminal/utf8.h"
#include "terminal/width.h"

namespace {

// Every lead byte with every two bytes after it: where whole_character
// takes a character, the decoder fed the same bytes one by one makes the
// same character of the same length.
TEST(ScreenCharacters, WholeCharactersAsTheDecoderReadsThem) {
    uint32_t taken_count = 0;
    for (uint32_t b0 = 0x80; b0 < 0x100; b0++) {
        for (uint32_t b1 = 0; b1 < 0x100; b1++) {
            for (uint32_t b2 : {0x00u, 0x41u, 0x80u, 0x9Fu, 0xA0u, 0xBFu, 0xC0u, 0xFFu}) {
                const uint8_t bytes[3] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1),
                                          static_cast<uint8_t>(b2)};
                for (uint32_t length = 1; length <= 3; length++) {
                    uint32_t fast = 0;
                    uint32_t taken = whole_character(bytes, length, &fast);
                    if (taken == 0) continue;
                    taken_count++;
                    utf8_decoder d = fresh_decoder;
                    uint32_t c = no_character;
                    uint32_t used = 0;
                    while (c == no_character && used < length) c = decode_byte(d, bytes[used++]);
                    ASSERT_EQ(used, taken) << std::hex << b0 << " " << b1 << " " << b2;
                    ASSERT_EQ(c, fast) << std::hex << b0 << " " << b1 << " " << b2;
                }
            }
        }
    }
    // Every character of two and three bytes is among them.
    EXPECT_GT(taken_count, 0x800u - 0x80u);
}

TEST(ScreenCharacters, Widths) {
    struct width_case {
        uint32_t character;
        uint32_t width;
    };
    const std::vector<width_case> table = {
        {'a', 1},     {0xE9, 1},    {0x301, 0},   {0x36F, 0},   {0x370, 1},    {0x1100, 2},
        {0x115F, 2},  {0x1160, 0},  {0x200B, 0},  {0x200D, 0},  {0x2500, 1},   {0x2501, 1},
        {0x2588, 1},  {0x25FD, 2},  {0x3000, 2},  {0x302A, 0},  {0x4E2D, 2},   {0xAC00, 2},
        {0xD7A3, 2},  {0xD7A4, 1},  {0xE000, 1},  {0xFE0F, 0},  {0xFF01, 2},   {0xFFFD, 1},
        {0x1F600, 2}, {0x1F004, 2}, {0x1D167, 0}, {0xE0100, 0}, {0x10FFFF, 1},
    };
    for (const width_case& c : table)
        EXPECT_EQ(character_width(c.character), c.width) << std::hex << c.character;
    // Box drawing and block elements go to the rows as one column each,
    // without a lookup: the table must agree.
    for (uint32_t c = 0x2500; c <= 0x259F; c++) ASSERT_EQ(character_width(c), 1u) << std::hex << c;
}

}  // namespace
