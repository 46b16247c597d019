// A row read as runs (terminal/runs.h), the one way the writers read a row:
// each case builds a row with the row's own operations and lists the runs
// it must give, their text, columns, look and link, for rows kept as text
// and rows in cells; and the text alone, looks aside, is the same text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/runs.h"
#include "tests/fake/case_names.h"
#include "tests/fake/fake_kernel32.h"

namespace {

const uint32_t red = color_palette | 1;
const uint32_t green = color_palette | 2;
const uint16_t underlined = 1 << pen_underline_shift;

screen_pen pen(uint32_t foreground, uint16_t flags = 0, uint16_t link = 0,
               uint32_t background = color_default) {
    return {foreground, background, color_default, flags, link};
}
const screen_pen plain = pen(color_default);

struct shown_run {
    std::string text;
    uint32_t columns;
    uint32_t foreground;
    uint32_t background;
    uint16_t flags;
    uint16_t link;
    bool operator==(const shown_run&) const = default;
};

void PrintTo(const shown_run& r, std::ostream* os) {
    *os << "{\"" << r.text << "\", " << r.columns << " columns, fg " << std::hex << r.foreground
        << " bg " << r.background << " flags " << r.flags << std::dec << " link " << r.link << "}";
}

// A row and the table cache its pens are found through.
struct test_row {
    std::unique_ptr<screen_row> row = std::make_unique<screen_row>();
    uint32_t cache[pen_cache_size] = {};
    // The column the next character goes to, and whether it strikes the
    // one there (it comes right after a BS), as the grid keeps them.
    uint32_t at = 0;
    bool struck = false;
    explicit test_row(uint32_t width) {
        fake::reset();
        *row = {};
        row_init(*row, width, cache);
    }
    ~test_row() { row_free(*row); }
};

// What a case does to its row, through the row's operations.
using edit = std::function<void(test_row&)>;

// Printable ASCII, as the text between two sequences comes.
edit ascii(const std::string& text, screen_pen p = plain) {
    return [=](test_row& t) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
        uint32_t count = static_cast<uint32_t>(text.size());
        while (count > 0) {
            uint32_t put = t.struck ? 0 : row_put_ascii(*t.row, t.at, bytes, count, p);
            if (put == 0) {
                ASSERT_TRUE(row_put(*t.row, t.at, *bytes, 1, p, t.struck));
                put = 1;
            }
            t.at += put;
            t.struck = false;
            bytes += put;
            count -= put;
        }
    };
}
// One character of `width` columns.
edit put(uint32_t character, uint32_t width, screen_pen p = plain) {
    return [=](test_row& t) {
        ASSERT_TRUE(row_put(*t.row, t.at, character, width, p, t.struck));
        t.at += width;
        t.struck = false;
    };
}
edit mark(uint32_t m) {
    return [=](test_row& t) { ASSERT_EQ(row_attach(*t.row, t.at, m), attached); };
}
edit backspace() {
    return [](test_row& t) {
        if (t.at > 0) t.at--;
        t.struck = true;
    };
}
edit move_to(uint32_t column) {
    return [=](test_row& t) {
        t.at = column;
        t.struck = false;
    };
}
edit erase_chars(uint32_t count, uint32_t background) {
    return [=](test_row& t) {
        row_erase_chars(*t.row, t.at, count, pen(color_default, 0, 0, background));
    };
}
// A pen asked for has an entry of its own again: the cache that finds the
// entries is only a hint, and one that forgot gives an equal pen a second
// entry.
edit forget_entries() {
    return [](test_row& t) {
        for (uint32_t& entry : t.cache) entry = 0;
    };
}
std::vector<shown_run> runs_of(const screen_row& row) {
    std::vector<shown_run> runs;
    run_reader reader;
    read_runs(reader, row);
    row_run run;
    bool ended = false;
    while (next_run(reader, run)) {
        EXPECT_FALSE(ended) << "a run after the one marked last";
        EXPECT_EQ(run.look.link, 0u);
        runs.push_back({std::string(reinterpret_cast<const char*>(run.text), run.length),
                        run.columns, run.look.foreground, run.look.background, run.look.flags,
                        run.link});
        ended = run.last;
    }
    return runs;
}

// The row's text from next_text, and its columns.
std::pair<std::string, uint32_t> text_of(const screen_row& row) {
    std::pair<std::string, uint32_t> text;
    run_reader reader;
    read_runs(reader, row);
    row_run piece;
    bool ended = false;
    while (next_text(reader, piece)) {
        EXPECT_FALSE(ended) << "a piece after the one marked last";
        text.first.append(reinterpret_cast<const char*>(piece.text), piece.length);
        text.second += piece.columns;
        ended = piece.last;
    }
    return text;
}

struct runs_case {
    std::string name;
    std::vector<edit> edits;
    bool in_cells;  // whether the row holds cells by then
    std::vector<shown_run> runs;
};

void PrintTo(const runs_case& c, std::ostream* os) { *os << c.name; }

const std::vector<runs_case> runs_cases = {
    {"an empty row gives no run", {}, false, {}},
    {"text in one look is one run", {ascii("hello")}, false, {{"hello", 5, 0, 0, 0, 0}}},
    {"text in looks is a run for each look",
     {ascii("ab", pen(red)), ascii("cd", pen(green)), ascii("e", pen(red))},
     false,
     {{"ab", 2, red, 0, 0, 0}, {"cd", 2, green, 0, 0, 0}, {"e", 1, red, 0, 0, 0}}},
    {"a gap left by a move is blanks in the plain look",
     {ascii("ab", pen(red)), move_to(5), ascii("c", pen(red))},
     false,
     {{"ab", 2, red, 0, 0, 0}, {"   ", 3, 0, 0, 0, 0}, {"c", 1, red, 0, 0, 0}}},
    {"a link is the run's, not its look's",
     {ascii("go", pen(red, 0, 3)), ascii("!", pen(red))},
     false,
     {{"go", 2, red, 0, 0, 3}, {"!", 1, red, 0, 0, 0}}},
    {"cells in one look are one run",
     {ascii("ab", pen(red)), put(' ', 1), move_to(1), ascii("b", pen(red))},
     true,
     {{"ab", 2, red, 0, 0, 0}, {" ", 1, 0, 0, 0, 0}}},
    {"text beyond ASCII kept as text is its bytes and its columns",
     {put(0xE9, 1), put(0x1F600, 2, pen(green)), ascii("!", pen(green))},
     false,
     {{"\xc3\xa9", 1, 0, 0, 0, 0}, {"\xf0\x9f\x98\x80!", 3, green, 0, 0, 0}}},
    {"text beyond ASCII longer than a word counts its columns to its last byte",
     {put(0xE9, 1), put(0xE9, 1), put(0xE9, 1), put(0x2010, 1), put(0xE9, 1), put(0xE9, 1),
      put(0xE9, 1), put(0xE9, 1), put(0xE9, 1), ascii("abc")},
     false,
     {{"\xc3\xa9\xc3\xa9\xc3\xa9\xe2\x80\x90\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
       "abc",
       12, 0, 0, 0, 0}}},
    {"a wide character kept as text is two columns",
     {ascii("a", pen(red)), put(0x4E2D, 2, pen(red)), put(0xE9, 1, pen(red))},
     false,
     {{"a\xe4\xb8\xad\xc3\xa9", 4, red, 0, 0, 0}}},
    {"a character beyond ASCII is its UTF-8",
     {put(0xE9, 1), put(0x1F600, 2, pen(green)), ascii("!", pen(green)), move_to(3),
      ascii("!", pen(green))},
     true,
     {{"\xc3\xa9", 1, 0, 0, 0, 0}, {"\xf0\x9f\x98\x80!", 3, green, 0, 0, 0}}},
    {"a wide character is its text once and two columns",
     {put(0x4E2D, 2, pen(red)), ascii("b", pen(red)), move_to(2), ascii("b", pen(red))},
     true,
     {{"\xe4\xb8\xad"
       "b",
       3, red, 0, 0, 0}}},
    {"a mark follows its character",
     {ascii("e"), mark(0x301), ascii("x")},
     true,
     {{"e\xcc\x81x", 2, 0, 0, 0, 0}}},
    {"the right half of a wide character in a look of its own shows no text",
     {put(0x4E2D, 2, pen(red)), backspace(), backspace(), put('_', 1, pen(red))},
     true,
     {{"\xe4\xb8\xad", 1, red, 0, underlined, 0}, {"", 1, red, 0, 0, 0}}},
    {"a character struck over itself is bold",
     {ascii("aX"), move_to(0), ascii("a"), move_to(2), backspace(), put('X', 1)},
     true,
     {{"a", 1, 0, 0, 0, 0}, {"X", 1, 0, 0, pen_bold, 0}}},
    {"a character struck over itself in a row kept as text is bold",
     {ascii("aX"), backspace(), put('X', 1)},
     false,
     {{"a", 1, 0, 0, 0, 0}, {"X", 1, 0, 0, pen_bold, 0}}},
    {"blanks erased in a colour are a run of their background",
     {ascii("ab"), erase_chars(3, green)},
     true,
     {{"ab", 2, 0, 0, 0, 0}, {"   ", 3, 0, green, 0, 0}}},
    {"two entries of one look are one run",
     {ascii("ab", pen(red)), ascii("x", pen(green)), move_to(2), forget_entries(),
      ascii("c", pen(red))},
     true,
     {{"abc", 3, red, 0, 0, 0}}},
    {"links end runs in cells",
     {put(0xE9, 1, pen(red, 0, 1)), ascii("a", pen(red, 0, 2)), ascii("b", pen(red, 0, 2)),
      move_to(2), ascii("b", pen(red, 0, 2))},
     true,
     {{"\xc3\xa9", 1, red, 0, 0, 1}, {"ab", 2, red, 0, 0, 2}}},
};

class RowRuns : public testing::TestWithParam<runs_case> {};

TEST_P(RowRuns, AreThese) {
    const runs_case& c = GetParam();
    test_row t(40);
    for (const edit& e : c.edits) e(t);
    ASSERT_EQ(!t.row->as_text, c.in_cells) << "the case reads the other form of row";
    std::vector<shown_run> runs = runs_of(*t.row);
    EXPECT_EQ(runs, c.runs);
    std::string text;
    uint32_t columns = 0;
    for (const shown_run& r : runs) text += r.text, columns += r.columns;
    EXPECT_EQ(columns, row_columns(*t.row));
    EXPECT_EQ(text_of(*t.row), std::make_pair(text, columns));
}

INSTANTIATE_TEST_SUITE_P(Cases, RowRuns, testing::ValuesIn(runs_cases),
                         [](const auto& info) { return test_name(info.param.name); });

// Text in new looks at the end of a row kept as text, ASCII and beyond it,
// wherever it crosses the end of the room the row has so far (a row that
// is not reserved grows its text as it goes), on a screen whose table of
// looks cannot fill and on one where it may.
TEST(RowRuns, NewLooksAcrossTheRoomOfTheText) {
    for (uint32_t width : {200u, 1000u}) {
        for (uint32_t before = 50; before < 140; before++) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", " << before << " before");
            test_row t(width);
            ascii(std::string(before, 'a'))(t);
            ascii("bcdefghijklmn", pen(red))(t);
            const uint32_t e_acute = 0xE9;
            uint32_t put = row_put_in_cells(*t.row, t.at, &e_acute, 1, pen(green));
            if (put == 0) ASSERT_TRUE(row_put(*t.row, t.at, e_acute, 1, pen(green), false));
            t.at++;
            ascii("z", pen(green))(t);
            ascii("!")(t);
            ASSERT_TRUE(t.row->as_text);
            std::vector<shown_run> expected = {{std::string(before, 'a'), before, 0, 0, 0, 0},
                                               {"bcdefghijklmn", 13, red, 0, 0, 0},
                                               {"\xc3\xa9z", 2, green, 0, 0, 0},
                                               {"!", 1, 0, 0, 0, 0}};
            EXPECT_EQ(runs_of(*t.row), expected);
        }
    }
}

// A row in cells whose text in one look is longer than the reader's room
// comes in runs of that look, each within the room, cut only between
// cells: characters of one to four bytes and marks, at every place of the
// room's end, the widest screen's row included.
TEST(RowRuns, LongerThanTheReadersRoom) {
    const uint32_t widths[] = {run_text_limit / 2, run_text_limit * 3 + 5, 65536};
    for (uint32_t width : widths) {
        for (uint32_t shift = 0; shift < 8; shift++) {
            SCOPED_TRACE(testing::Message() << width << " columns, " << shift << " first");
            test_row t(width);
            std::string expected(shift, 'a');
            ascii(std::string(shift, 'a'), pen(red))(t);
            for (uint32_t i = 0, column = shift; column + 2 <= width; i++) {
                switch (i % 4) {
                case 0: put(0xE9, 1, pen(red))(t), expected += "\xc3\xa9", column += 1; break;
                case 1: put(0x4E2D, 2, pen(red))(t), expected += "\xe4\xb8\xad", column += 2; break;
                case 2:
                    put(0x10348, 1, pen(red))(t), mark(0xE0100)(t), column += 1;
                    expected += "\xf0\x90\x8d\x88\xf3\xa0\x84\x80";
                    break;
                default: ascii("\"", pen(red))(t), expected += "\"", column += 1; break;
                }
            }
            std::vector<shown_run> runs = runs_of(*t.row);
            std::string text;
            uint32_t columns = 0;
            for (const shown_run& r : runs) {
                EXPECT_LE(r.text.size(), run_text_limit);
                EXPECT_EQ(r.foreground, red);
                text += r.text, columns += r.columns;
            }
            EXPECT_EQ(text, expected);
            EXPECT_EQ(columns, row_columns(*t.row));
            EXPECT_EQ(text_of(*t.row), std::make_pair(expected, columns));
        }
    }
}

}  // namespace
