// The SGR interpreter with its two profiles, the CSI parameter reader, and
// the nearest of the sixteen colours.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/csi.h"
#include "terminal/palette.h"
#include "terminal/sgr.h"
#include "tests/fake/case_names.h"

namespace {

// A colour as "-" (the default), "pN" (one of the 16), "iN" (one of the 256)
// or "#rrggbb".
std::string colour(uint32_t c) {
    char text[16];
    switch (c & color_kind) {
    case color_default: return "-";
    case color_palette: std::snprintf(text, sizeof text, "p%u", c & 0xFFFFFF); break;
    case color_indexed: std::snprintf(text, sizeof text, "i%u", c & 0xFFFFFF); break;
    default: std::snprintf(text, sizeof text, "#%06x", c & 0xFFFFFF); break;
    }
    return text;
}

// "foreground/background", then the attributes set.
std::string describe(const screen_pen& p) {
    std::string s = colour(p.foreground) + "/" + colour(p.background);
    if (p.flags & pen_bold) s += " bold";
    if (p.flags & pen_dim) s += " dim";
    if (p.flags & pen_italic) s += " italic";
    uint32_t underline = (p.flags & pen_underline) >> pen_underline_shift;
    if (underline) s += " u" + std::to_string(underline);
    if (p.flags & pen_inverse) s += " inverse";
    if (p.flags & pen_conceal) s += " conceal";
    if (p.flags & pen_strike) s += " strike";
    if (p.flags & pen_overline) s += " overline";
    if (p.flags & pen_blink) s += " blink";
    if (p.underline_color != color_default) s += " ul=" + colour(p.underline_color);
    return s;
}

std::string applied(sgr_profile profile, const std::string& parameters) {
    screen_pen pen = profile == sgr_classic ? classic_pen : default_pen;
    apply_sgr(pen, profile, reinterpret_cast<const uint8_t*>(parameters.data()),
              static_cast<uint32_t>(parameters.size()));
    // The classic flavours show bold as the bright form of the foreground.
    if (profile == sgr_classic) {
        pen.foreground = color_palette | classic_foreground(pen);
        pen.flags = static_cast<uint16_t>(pen.flags & ~pen_bold);
    }
    return describe(pen);
}

// Each row: the parameters of ESC[...m, the pen of the classic flavours
// (-html4, -html5, -win32; from classic_pen) and of -screen (from the
// default pen). Every difference between the two is meant.
struct sgr_case {
    std::string parameters;
    std::string classic;
    std::string terminal;
};

void PrintTo(const sgr_case& c, std::ostream* os) { *os << "ESC[" << c.parameters << "m"; }

std::vector<sgr_case> each_profile_cases() {
    const std::vector<sgr_case> cases = {
        // Empty fields are 0; numbers as written, leading zeros and all.
        {"", "p7/p0", "-/-"},
        {";", "p7/p0", "-/-"},
        {"1;;4", "p7/p0 u1", "-/- u1"},
        {";5", "p7/p0", "-/- blink"},
        {"12;", "p7/p0", "-/-"},
        {"007", "p0/p7", "-/- inverse"},
        // Numbers too large for anything: the classic flavours wrap them at 2^32.
        {"4294967297", "p15/p0", "-/-"},
        {"4294967326", "p0/p0", "-/-"},
        // Bold brightens the foreground colours 0-7 in the classic flavours, before or after the
        // colour alike; 7 swaps at once, and bold brightens what ends up in front.
        {"1;31", "p9/p0", "p1/- bold"},
        {"31;1", "p9/p0", "p1/- bold"},
        {"7", "p0/p7", "-/- inverse"},
        {"7;31", "p1/p7", "p1/- inverse"},
        {"31;7", "p0/p1", "p1/- inverse"},
        {"41;7;1", "p9/p7", "-/p1 bold inverse"},
        {"39;49", "p7/p0", "-/-"},
        // One or two short codes are applied without fields; these are the
        // edges of that: a colour group after a code or before one, a code
        // of three digits that is no code, one of four digits, a third code.
        {"1;38", "p15/p0", "-/- bold"},
        {"38;1", "p7/p0", "-/-"},
        {"999;4", "p7/p0 u1", "-/- u1"},
        {"0004;1", "p15/p0 u1", "-/- bold u1"},
        {"31;", "p7/p0", "-/-"},
        {"1;4;7", "p8/p7 u1", "-/- bold u1 inverse"},
        {"1;39", "p15/p0", "-/- bold"},
        {"90;107", "p8/p15", "p8/p15"},
        // The forms taken without the loop, and those next to them that it takes.
        {"01;31", "p9/p0", "p1/- bold"},
        {"9;53", "p7/p0", "-/- strike overline"},
        {"4;38", "p7/p0 u1", "-/- u1"},
        {"21;5", "p7/p0", "-/- u2 blink"},
        {"38;51", "p7/p0", "-/-"},
        {"58;5", "p7/p0", "-/-"},
        {"1:31", "p15/p0", "-/-"},
        {"1;3:", "p15/p0", "-/- bold"},
        {"3a", "p7/p0", "-/-"},
        // 256 colours and true colour: the nearest of the sixteen, or the colour itself.
        {"38;5;196", "p9/p0", "i196/-"},
        {"48;5;0", "p7/p0", "-/i0"},
        {"58;5;255", "p7/p0", "-/- ul=i255"},
        {"38;2;220;50;47", "p9/p0", "#dc322f/-"},
        {"1;48;2;0;255;1;4", "p15/p10 u1", "-/#00ff01 bold u1"},
        {"58;2;;;", "p7/p0", "-/- ul=#000000"},
        {"38;5;1;38;5;2", "p2/p0", "i2/-"},
        {"0038;0005;0000000000255", "p15/p0", "i255/-"},
        {"38;2;1;2;3", "p0/p0", "#010203/-"},
        {"38;5;0", "p0/p0", "i0/-"},
        {"38;5;7", "p7/p0", "i7/-"},
        {"38;5;8", "p8/p0", "i8/-"},
        {"38;5;15", "p15/p0", "i15/-"},
        {"48;5;7", "p7/p7", "-/i7"},
        {"48;5;8", "p7/p8", "-/i8"},
        {"48;5;15", "p7/p15", "-/i15"},
        {"38;5;33", "p14/p0", "i33/-"},
        {"38;5;244", "p8/p0", "i244/-"},
        {"38;2;255;255;0", "p11/p0", "#ffff00/-"},
        {"48;2;0;128;128", "p7/p6", "-/#008080"},
        {"58;5;1", "p7/p0", "-/- ul=i1"},
        {"58;2;255;0;0", "p7/p0", "-/- ul=#ff0000"},
        // Colour groups cut short, out of range or with another selector: the classic flavours go
        // on after them, the terminal drops the rest.
        {"38", "p7/p0", "-/-"},
        {"38;", "p7/p0", "-/-"},
        {"48;5", "p7/p0", "-/-"},
        {"38;2;1;2", "p7/p0", "-/-"},
        {"38;1;31", "p1/p0", "-/-"},
        {"38;7;1", "p15/p0", "-/-"},
        {"58;4;5;1", "p15/p0", "-/-"},
        {"38;5;256;1", "p15/p0", "-/- bold"},
        {"38;5;4294967297", "p7/p0", "-/-"},
        {"38;2;1;999;3;4", "p7/p0 u1", "-/- u1"},
        {"38;4294967301;1", "p15/p0", "-/-"},
        {"4294967334;5;1", "p15/p0", "-/- bold blink"},
        // What only the terminal shows, and its resets.
        {"1;2;3;5;8;9;53", "p15/p0", "-/- bold dim italic conceal strike overline blink"},
        {"6", "p7/p0", "-/- blink"},
        {"21", "p7/p0", "-/- u2"},
        {"1;2;22", "p7/p0", "-/-"},
        {"3;23", "p7/p0", "-/-"},
        {"4;24", "p7/p0 u1", "-/-"},
        {"5;25", "p7/p0", "-/-"},
        {"7;27", "p0/p7", "-/-"},
        {"8;28", "p7/p0", "-/-"},
        {"9;29", "p7/p0", "-/-"},
        {"53;55", "p7/p0", "-/-"},
        {"58;5;1;59", "p7/p0", "-/-"},
        // Sub-parameters: the classic flavours read up to the first ':' (the scan loop never hands
        // them such a sequence as SGR).
        {"4:3", "p7/p0 u1", "-/- u3"},
        {"4:", "p7/p0 u1", "-/- u1"},
        {"4:0", "p7/p0 u1", "-/-"},
        {"4:5", "p7/p0 u1", "-/- u5"},
        {"1:2;3", "p15/p0", "-/- italic"},
        {"38:5:208", "p7/p0", "i208/-"},
        {"38:2::1:2:3", "p7/p0", "#010203/-"},
        {"38:2:1:2:3", "p7/p0", "#010203/-"},
        {"48:2:0:1:2:3", "p7/p0", "-/#010203"},
        {"58:5:9", "p7/p0", "-/- ul=i9"},
        {"38:5:300", "p7/p0", "-/-"},
        {"38:2:1:2", "p7/p0", "-/-"},
        {"4;38:5:1;1", "p7/p0 u1", "i1/- bold u1"},
        {"38;5;1:2", "p1/p0", "i1/- dim"},
    };
    return cases;
}

class SgrEachProfile : public testing::TestWithParam<sgr_case> {};

TEST_P(SgrEachProfile, GivesThesePens) {
    EXPECT_EQ(applied(sgr_classic, GetParam().parameters), GetParam().classic);
    EXPECT_EQ(applied(sgr_terminal, GetParam().parameters), GetParam().terminal);
}

// Named by the sequence, byte for byte.
INSTANTIATE_TEST_SUITE_P(Sgr, SgrEachProfile, testing::ValuesIn(each_profile_cases()),
                         [](const testing::TestParamInfo<sgr_case>& info) {
                             return sequence_test_name(info.param.parameters + "m");
                         });

// The terminal keeps the first 64 fields; the classic walk reads them all.
TEST(Sgr, TheTerminalReadsSixtyFourFields) {
    std::string sixty_four(64, ';');
    EXPECT_EQ(applied(sgr_classic, sixty_four + "1"), "p15/p0");
    EXPECT_EQ(applied(sgr_terminal, sixty_four + "1"), "-/-");
    EXPECT_EQ(applied(sgr_terminal, sixty_four.substr(2) + "1"), "-/- bold");
}

// The terminal applies SGR to the pen it has; a sequence with bytes other
// than digits, ';' and ':' changes nothing.
TEST(Sgr, TheTerminalPenCarriesOver) {
    screen_pen pen = default_pen;
    const char* steps[] = {"1", "38;5;9", "?4", "4:3", "22", ">1"};
    for (const char* step : steps)
        apply_sgr(pen, sgr_terminal, reinterpret_cast<const uint8_t*>(step),
                  static_cast<uint32_t>(std::strlen(step)));
    EXPECT_EQ(describe(pen), "i9/- u3");
}

struct read_case {
    std::string parameters;
    // Each field as value and flags: m missing, s sub-parameter, l above
    // 255, t more than nine digits; then its classic (wrapped) value.
    std::vector<std::string> fields;
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.parameters; }

std::vector<read_case> fields_cases() {
    const std::vector<read_case> cases = {
        {"", {"0 m 0"}},
        {";", {"0 m 0", "0 m 0"}},
        {"1;22:3::", {"1 1", "22 22", "3 s 3", "0 ms 0", "0 ms 0"}},
        {"0255;256", {"255 255", "256 l 256"}},
        {"999999999;1000000000", {"999999999 l 999999999", "100000000 lt 1000000000"}},
        {"4294967297", {"429496729 lt 1"}},
        {"000000000000001", {"1 1"}},
        {"12?3", {"12 12"}},  // another byte ends the fields
    };
    return cases;
}

class CsiReaderFields : public testing::TestWithParam<read_case> {};

TEST_P(CsiReaderFields, ValuesAndFlags) {
    const read_case& c = GetParam();
    csi_reader r = csi_read(reinterpret_cast<const uint8_t*>(c.parameters.data()),
                            static_cast<uint32_t>(c.parameters.size()));
    std::vector<std::string> fields;
    csi_parameter p;
    while (csi_next(r, p)) {
        std::string flags;
        if (p.flags & csi_missing) flags += "m";
        if (p.flags & csi_sub) flags += "s";
        if (p.flags & csi_large) flags += "l";
        if (p.flags & csi_too_large) flags += "t";
        fields.push_back(std::to_string(p.value) + (flags.empty() ? "" : " " + flags) + " " +
                         std::to_string(csi_wrapped(p)));
    }
    EXPECT_EQ(fields, c.fields);
}

INSTANTIATE_TEST_SUITE_P(CsiReader, CsiReaderFields, testing::ValuesIn(fields_cases()),
                         [](const testing::TestParamInfo<read_case>& info) {
                             return sequence_test_name(info.param.parameters);
                         });

// The first field as the console's ESC[18t check reads it: wrapped at
// 2^32, ended by any byte that is not a digit.
TEST(CsiReader, WrappedFirstField) {
    const std::pair<std::string, uint32_t> rows[] = {
        {"31m", 31},       {"3", 3},          {"", 0},
        {"m31", 0},        {";5", 0},         {"007", 7},
        {"0", 0},          {"12:34", 12},     {"4294967295", 4294967295u},
        {"4294967296", 0}, {"4294967297", 1}, {"99999999999", 1215752191u},
    };
    for (const auto& [text, value] : rows) {
        SCOPED_TRACE(text);
        csi_reader r = csi_read(reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size()));
        csi_parameter first;
        ASSERT_TRUE(csi_next(r, first));
        EXPECT_EQ(csi_wrapped(first), value);
    }
}

TEST(CsiReader, SplitKeepsSixtyFourFieldsAndRefusesOtherBytes) {
    csi_parameters list;
    std::string many;
    for (int i = 0; i < 70; i++) many += std::to_string(i) + (i == 68 ? ":" : ";");
    ASSERT_TRUE(split_csi(reinterpret_cast<const uint8_t*>(many.data()),
                          static_cast<uint32_t>(many.size()), list));
    EXPECT_EQ(list.count, csi_field_limit);
    EXPECT_EQ(list.field[63].value, 63u);
    EXPECT_TRUE(list.sub_parameters);  // the ':' past the limit still counts
    const uint8_t private_form[] = {'?', '2', '5'};
    EXPECT_FALSE(split_csi(private_form, 3, list));
    EXPECT_EQ(csi_count(list, 1), 1u);
}

TEST(Palette, EachEntryIsItsOwnNearest) {
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t c = html_palette[i];
        EXPECT_EQ(nearest_palette_entry(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)), i);
    }
}

TEST(Palette, TheXtermColours) {
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0, 0x000000},   {1, 0xcd0000},   {7, 0xe5e5e5},   {12, 0x5c5cff},  {15, 0xffffff},
        {16, 0x000000},  {21, 0x0000ff},  {33, 0x0087ff},  {196, 0xff0000}, {231, 0xffffff},
        {232, 0x080808}, {244, 0x808080}, {255, 0xeeeeee},
    };
    for (const auto& [index, rgb] : rows) EXPECT_EQ(xterm_rgb(index), rgb) << index;
}

TEST(Palette, TiesGoToTheLowerIndex) {
    EXPECT_EQ(nearest_palette_entry(64, 0, 0), 0u);       // black or red
    EXPECT_EQ(nearest_palette_entry(160, 160, 160), 7u);  // silver or grey
    EXPECT_EQ(nearest_palette_entry(0, 64, 64), 0u);      // black or teal
    EXPECT_EQ(nearest_palette_entry(128, 128, 64), 3u);   // olive or grey
}

}  // namespace
