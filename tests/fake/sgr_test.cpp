// The shared SGR walk and the nearest of the sixteen colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/palette.h"
#include "backends/sgr.h"

namespace {

// Each event as text: a code as its number, a colour group as
// "target=5;index", "target=2;r,g,b" or "target=none".
void record_code(void* state, uint32_t code) {
    static_cast<std::vector<std::string>*>(state)->push_back(std::to_string(code));
}

void record_colour(void* state, const sgr_colour& colour) {
    std::string event = std::to_string(colour.target) + "=";
    switch (colour.form) {
        case sgr_indexed: event += "5;" + std::to_string(colour.index); break;
        case sgr_rgb:
            event += "2;" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
                     std::to_string(colour.blue);
            break;
        case sgr_no_colour: event += "none"; break;
    }
    static_cast<std::vector<std::string>*>(state)->push_back(event);
}

const sgr_handlers recorder = {record_code, record_colour};

TEST(SgrWalk, CodesAndColourGroups) {
    struct walk_case {
        std::string sequence;
        std::vector<std::string> events;
    };
    const std::vector<walk_case> walks = {
        {"\x1b[m", {"0"}},
        {"\x1b[;m", {"0", "0"}},
        {"\x1b[1;;4m", {"1", "0", "4"}},
        {"\x1b[;5m", {"0", "5"}},
        {"\x1b[12;m", {"12", "0"}},
        {"\x1b[007m", {"7"}},
        {"\x1b[4294967297m", {"1"}},  // 32-bit wrap-around
        {"\x1b[1;2J", {"1", "2"}},    // the walk does not look at the final byte
        {"\x1b[?", {"0"}},

        {"\x1b[38;5;196m", {"38=5;196"}},
        {"\x1b[48;5;0m", {"48=5;0"}},
        {"\x1b[58;5;255m", {"58=5;255"}},
        {"\x1b[38;2;220;50;47m", {"38=2;220,50,47"}},
        {"\x1b[1;48;2;0;255;1;4m", {"1", "48=2;0,255,1", "4"}},
        {"\x1b[58;2;;;m", {"58=2;0,0,0"}},
        {"\x1b[38;5;1;38;5;2m", {"38=5;1", "38=5;2"}},
        {"\x1b[0038;0005;0000000000255m", {"38=5;255"}},
        {"\x1b[38;2;1;2;3J", {"38=2;1,2,3"}},

        {"\x1b[38m", {"38=none"}},
        {"\x1b[38;m", {"38=none"}},  // an empty selector is 0
        {"\x1b[48;5m", {"48=none"}},
        {"\x1b[38;2;1;2m", {"38=none"}},
        {"\x1b[38;1;31m", {"38=none", "31"}},
        {"\x1b[58;4;5;1m", {"58=none", "5", "1"}},
        {"\x1b[38;5;256;1m", {"38=none", "1"}},
        {"\x1b[38;5;4294967297m", {"38=none"}},
        {"\x1b[38;2;1;999;3;4m", {"38=none", "4"}},
        {"\x1b[38;4294967301;1m", {"38=none", "1"}},  // a wrapped 5 is no selector
        {"\x1b[4294967334;5;1m", {"38", "5", "1"}},   // nor a wrapped 38 a group
    };
    for (const walk_case& w : walks) {
        SCOPED_TRACE(w.sequence.substr(1));
        std::vector<std::string> events;
        walk_sgr(reinterpret_cast<const uint8_t*>(w.sequence.data()),
                 static_cast<uint32_t>(w.sequence.size()), recorder, &events);
        EXPECT_EQ(events, w.events);
    }
}

TEST(Palette, EachEntryIsItsOwnNearest) {
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t c = html_palette[i];
        EXPECT_EQ(nearest_palette_entry(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)), i);
    }
}

TEST(Palette, TiesGoToTheLowerIndex) {
    EXPECT_EQ(nearest_palette_entry(64, 0, 0), 0u);       // black or red
    EXPECT_EQ(nearest_palette_entry(160, 160, 160), 7u);  // silver or grey
    EXPECT_EQ(nearest_palette_entry(0, 64, 64), 0u);      // black or teal
    EXPECT_EQ(nearest_palette_entry(128, 128, 64), 3u);   // olive or grey
}

TEST(Palette, SixteenColourCodes) {
    struct code_case {
        sgr_colour colour;
        bool changes;
        uint32_t code;
    };
    const code_case cases[] = {
        {{38, sgr_indexed, 0, 0, 0, 0}, true, 30},
        {{38, sgr_indexed, 7, 0, 0, 0}, true, 37},
        {{38, sgr_indexed, 8, 0, 0, 0}, true, 90},
        {{38, sgr_indexed, 15, 0, 0, 0}, true, 97},
        {{48, sgr_indexed, 0, 0, 0, 0}, true, 40},
        {{48, sgr_indexed, 7, 0, 0, 0}, true, 47},
        {{48, sgr_indexed, 8, 0, 0, 0}, true, 100},
        {{48, sgr_indexed, 15, 0, 0, 0}, true, 107},
        {{38, sgr_rgb, 0, 255, 255, 0}, true, 93},
        {{48, sgr_rgb, 0, 0, 128, 128}, true, 46},
        {{38, sgr_no_colour, 0, 0, 0, 0}, false, 0},
        {{48, sgr_no_colour, 0, 0, 0, 0}, false, 0},
        {{58, sgr_indexed, 1, 0, 0, 0}, false, 0},
        {{58, sgr_rgb, 0, 255, 0, 0}, false, 0},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colour.target) + " form " + std::to_string(c.colour.form));
        uint32_t code = 0;
        EXPECT_EQ(sixteen_colour_code(c.colour, &code), c.changes);
        if (c.changes) EXPECT_EQ(code, c.code);
    }
}

}  // namespace
