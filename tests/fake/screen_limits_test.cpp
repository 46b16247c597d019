// The bounded tables of the terminal at their limits: a row's table of looks,
// the table of links, the screen's room for cells when the heap has none.
// Each refuses what does not fit cleanly: a look or a link past the limit is
// dropped, the character stays in its place. The cases are written in terms
// of the limits, so they run as well in the build where the limits are small
// (OMBRIX_SMALL_LIMITS, tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "backends/screen.h"
#include "core/converter.h"
#include "core/options.h"
#include "terminal/runs.h"
#include "tests/fake/fake_kernel32.h"
#include "tests/fake/scan_pieces.h"

namespace {

std::vector<uint64_t> state_block((sizeof(screen_state) + 7) / 8);

backend make_terminal(uint32_t columns, uint32_t rows, bool page) {
    options chosen = {};
    chosen.columns = columns;
    chosen.rows = rows;
    return page ? screen_backend(state_block.data(), chosen)
                : screentext_backend(state_block.data(), chosen);
}

// The page's lines (what its PRE element holds), or the text, of `input`
// played whole on a screen of that size.
std::string convert(const std::string& input, uint32_t columns, uint32_t rows, bool page = true) {
    fake::reset();
    std::string out = scan_pieces(make_terminal(columns, rows, page), input, {});
    if (!page) return out;
    size_t start = out.find("<pre>\n");
    size_t end = out.rfind("</pre>");
    if (start == std::string::npos || end == std::string::npos) return "(no page: " + out + ")";
    return out.substr(start + 6, end - start - 6);
}

std::string rgb_sgr(uint32_t i) {
    char sgr[40];
    std::snprintf(sgr, sizeof sgr, "\x1b[38;2;%u;%u;0m", i % 256, i / 256);
    return sgr;
}

std::string rgb_span(uint32_t i, const std::string& text) {
    char style[24];
    std::snprintf(style, sizeof style, "color:#%02x%02x00;", i % 256, i / 256);
    return "<span style=\"" + std::string(style) + "\">" + text + "</span>";
}

std::string link_open(const std::string& uri) { return "\x1b]8;;" + uri + "\x1b\\"; }
std::string anchor(const std::string& uri, const std::string& text) {
    return "<a href=\"" + uri + "\">" + text + "</a>";
}
std::string uri_of(const char* kind, uint32_t i) {
    return "http://" + std::string(kind) + "/" + std::to_string(i);
}

// A row as wide as its table of looks has entries, a character in a look of
// its own in every cell: all but the last fit (entry 0 is the plain look),
// the last keeps its place in the plain look. Kept as text (ASCII) and in
// cells (a character beyond ASCII first), and drawn again: the looks the
// table holds are found however many there are.
TEST(ScreenLimits, ARowOfMoreLooksThanItsTableHolds) {
    const uint32_t width = pen_bound;
    for (const std::string first : {"x", "\xc3\xa9"}) {
        SCOPED_TRACE(first);
        std::string row, expected;
        for (uint32_t i = 0; i < width; i++) {
            std::string c = i == 0 ? first : "x";
            row += rgb_sgr(i) + c;
            expected += i + 1 < width ? rgb_span(i, c) : c;
        }
        EXPECT_EQ(convert(row + "\n", width, 1), expected + "\n");
        EXPECT_EQ(convert(row + "\r" + row + "\n", width, 1), expected + "\n");
        EXPECT_EQ(convert(row + "\n", width, 1, false), first + std::string(width - 1, 'x') + "\n");
    }
}

// The same with a link of its own in every cell: the link that does not fit
// is dropped, the text stays.
TEST(ScreenLimits, ARowOfMoreLinksThanItsTableOfLooksHolds) {
    if (link_entry_limit <= pen_bound) GTEST_SKIP() << "the table of links is the smaller";
    const uint32_t width = pen_bound;
    std::string row, expected;
    for (uint32_t i = 0; i < width; i++) {
        row += link_open(uri_of("h", i)) + "x";
        expected += i + 1 < width ? anchor(uri_of("h", i), "x") : "x";
    }
    EXPECT_EQ(convert(row + link_open("") + "\n", width, 1), expected + "\n");
}

// A full table whose looks went out of use is compacted and takes new ones
// again: the row overwritten in the plain look, then in new looks. The
// compaction that found the table full of looks in use waits for a
// thirty-second of the row's width in new looks before the next: those are
// written in the plain look.
TEST(ScreenLimits, AFullTableOfLooksMakesRoomForNewOnes) {
    const uint32_t width = pen_bound;
    std::string input;
    for (uint32_t i = 0; i < width; i++) input += rgb_sgr(i) + "x";
    input += "\x1b[m\r" + std::string(width / 2, 'y');
    std::string expected = std::string(width / 2, 'y');
    for (uint32_t i = width / 2; i < width; i++) {
        input += rgb_sgr(width + i) + "z";
        expected += i < width / 2 + width / 32 ? "z" : rgb_span(width + i, "z");
    }
    EXPECT_EQ(convert(input + "\n", width, 1), expected + "\n");
}

// The most links the table holds, each over a cell of its own (rows of as
// many as a row's table of looks takes), then new links over another cell,
// again and again: the table is full of links in use, so each new one is
// dropped and its text stays. A collection of the table costs every row, so
// it must not run for each new link: the heap blocks it takes count it.
TEST(ScreenLimits, NewLinksWhileTheTableIsFullOfLinksInUse) {
    const uint32_t per_row = std::min(pen_bound - 1, most_columns);
    const uint32_t rows = (link_entry_limit + per_row - 1) / per_row + 2;
    std::string input;
    for (uint32_t i = 0; i < link_entry_limit; i++) {
        if (i % per_row == 0) input += "\x1b[" + std::to_string(i / per_row + 1) + "H";
        input += link_open(uri_of("a", i)) + "x";
    }
    const uint32_t added = 5000;
    std::string more = "\x1b[" + std::to_string(rows) + "H";
    for (uint32_t i = 0; i < added; i++)
        more += link_open(uri_of("b", i)) + "y" + "\x1b[" + std::to_string(rows) + "H";
    convert(input + link_open(""), per_row, rows);
    size_t blocks_of_fill = fake::heap().alloc_sizes.size();
    std::string lines = convert(input + more + link_open(""), per_row, rows);
    // Every link of the table is still there; the cell of the new ones shows
    // its text.
    std::string expected;
    for (uint32_t i = 0; i < link_entry_limit; i++) {
        if (i > 0 && i % per_row == 0) expected += "\n";
        expected += anchor(uri_of("a", i), "x");
    }
    EXPECT_EQ(lines, expected + "\n\ny\n");
    // A collection of a table that large takes a block, and one for each row
    // whose looks it compacts: far fewer than one for each new link.
    if (link_entry_limit >= 1024)
        EXPECT_LE(fake::heap().alloc_sizes.size(), blocks_of_fill + added / 8);
}

// New links over cells whose links were the table's: the collections free
// the links no cell shows any more, also where the row's table of looks
// still held their looks. Every cell shows its own link or none, never
// another's.
TEST(ScreenLimits, NewLinksOverOldOnesAtTheTablesLimit) {
    const uint32_t per_row = std::min(pen_bound - 1, most_columns);
    const uint32_t rows = (link_entry_limit + per_row - 1) / per_row;
    std::string input;
    for (uint32_t i = 0; i < link_entry_limit; i++) {
        if (i % per_row == 0) input += "\x1b[" + std::to_string(i / per_row + 1) + "H";
        input += link_open(uri_of("a", i)) + "x";
    }
    const uint32_t added = std::min(link_entry_limit, 3 * per_row);
    for (uint32_t i = 0; i < added; i++) {
        input += "\x1b[" + std::to_string(i / per_row + 1) + ";" + std::to_string(i % per_row + 1) +
                 "H" + link_open(uri_of("b", i)) + "y";
    }
    std::string lines =
        convert(input + link_open("") + "\x1b[" + std::to_string(rows) + "H\n", per_row, rows + 1);
    uint32_t shown = 0;
    size_t at = 0;
    for (uint32_t i = 0; i < link_entry_limit; i++) {
        if (i > 0 && i % per_row == 0) {
            ASSERT_EQ(lines[at], '\n') << i;
            at++;
        }
        std::string text = i < added ? "y" : "x";
        std::string linked = anchor(uri_of(i < added ? "b" : "a", i), text);
        if (lines.compare(at, linked.size(), linked) == 0) {
            at += linked.size();
            shown += i < added;
        } else {
            ASSERT_EQ(lines.substr(at, 1), text) << i << ": " << lines.substr(at, 80);
            ASSERT_LT(i, added) << "an old link was lost";
            at++;
        }
    }
    // Most of the new links found room.
    EXPECT_GE(shown, added / 2);
}

// A link open across a wrap stays one element on the page while its rows
// leave the screen; a collection of the table that renumbers the links
// renumbers it too, so that another link never takes its number there.
TEST(ScreenLimits, ALinkOpenAcrossAWrapKeepsItsNumber) {
    std::string input = link_open("http://a/") + "abcdefg" + "\r" + link_open("http://b/") + "xyz";
    // Links opened without text until the table is collected.
    for (uint32_t i = 0; i < 300; i++) input += link_open(uri_of("c", i));
    input += link_open("") + "\n";
    EXPECT_EQ(convert(input, 4, 1),
              anchor("http://a/", "abcd") + anchor("http://b/", "xyz") + "\n");
}

// The page remembers the tags of the looks it wrote, as many as it has
// places and bytes for: more looks than that, each written many times, in
// orders that find some remembered, some pushed out of their place and some
// after the memory started again, each open with the tag of its own look.
TEST(ScreenLimits, MoreLooksThanThePageRemembers) {
    // Each tag is more than 16 bytes: the memory's bytes run out too.
    const uint32_t looks = span_bytes / 16;
    static_assert(span_bytes / 16 >= 2 * remembered_spans, "more looks than places");
    std::string input, expected;
    auto line = [&](uint32_t i) {
        input += rgb_sgr(i) + "x\n";
        expected += rgb_span(i, "x") + "\n";
    };
    for (uint32_t i = 0; i < looks; i++) line(i);
    for (uint32_t i = looks; i > 0; i--) line(i - 1);
    for (uint32_t i = 0; i < 4 * looks; i++) line(i % 5 == 0 ? i / 5 % looks : i * 37 % 11);
    EXPECT_EQ(convert(input, 80, 1), expected);
}

// A row in cells longer in one look than the reader's room
// (terminal/runs.h) is one span on the page and all of its text in
// -screentext: entities and characters of every length on either side of a
// cut of the room, blanks across a cut kept inside the line, blanks at its
// end dropped from the text.
TEST(ScreenLimits, ARunLongerThanTheReadersRoom) {
    const uint32_t width = 3 * run_text_limit + 7;
    std::string row = "\xc3\xa9", page_row = "\xc3\xa9";
    uint32_t columns = 1;
    auto add = [&](const std::string& text, const std::string& on_page, uint32_t taken) {
        row += text, page_row += on_page, columns += taken;
    };
    auto blanks = [&](uint32_t count) {
        add(std::string(count, ' '), std::string(count, ' '), count);
    };
    for (uint32_t i = 0; columns + run_text_limit / 2 + 10 < width; i++) {
        add("x\"", "x&quot;", 2);
        add("\xe4\xb8\xad", "\xe4\xb8\xad", 2);
        add("e\xcc\x81", "e\xcc\x81", 1);
        if (i % 3 == 2) blanks(run_text_limit / 4 + 1);
    }
    std::string text = row.substr(0, row.find_last_not_of(' ') + 1);
    blanks(width - 1 - columns);
    std::string input = "\x1b[31m" + row + "\x1b[m\n";
    EXPECT_EQ(convert(input, width, 1), "<span class=\"f1\">" + page_row + "</span>\n");
    EXPECT_EQ(convert(input, width, 1, false), text + "\n");
}

// A combining mark on a screen too big to have its room made at once: when
// the heap has no block for the cells of its character's row, rows leave the
// screen early to make room and the mark still goes onto its character (a
// blank one too, and one at the end of a row with its wrap pending), so the
// text after it stays where it was.
TEST(ScreenLimits, AMarkKeepsItsCharacterWhenTheHeapIsShort) {
    // More cells than a screen has its room made for.
    const uint32_t width = small_limits ? most_columns : 4000;
    const uint32_t rows = 100;
    const std::string mark = "\xcc\x81";
    struct shape {
        const char* name;
        std::string before;
        std::string after;
    };
    const std::vector<shape> shapes = {
        {"a blank in the last column", std::string(width - 1, 'x') + " ", "yz\rQ\n"},
        {"a blank before the last column", std::string(width - 2, 'x') + " ", "yz\rQ\n"},
        {"a character in the last column", std::string(width, 'x'), "yz\rQ\n"},
        {"a character in the middle", "ab", "c\rQ\n"},
    };
    for (bool page : {true, false}) {
        for (const shape& s : shapes) {
            SCOPED_TRACE(std::string(s.name) + (page ? ", page" : ", text"));
            std::string outputs[2];
            for (int short_heap = 0; short_heap < 2; short_heap++) {
                fake::reset();
                std::vector<uint8_t> buffer(output_buffer_size);
                output_sink sink;
                init_output(&sink, fake::as_handle(fake::std_out()), buffer.data(),
                            output_buffer_size);
                backend b = make_terminal(width, rows, page);
                b.ops->begin_output(b.self, &sink);
                auto text = [&](const std::string& bytes) {
                    emit_screen_text(b.self, &sink, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()));
                };
                text("one\ntwo\n" + s.before);
                if (short_heap) fake::heap().fail_next = true;
                text(mark);
                fake::heap().fail_next = false;
                text(s.after);
                b.ops->end_output(b.self, &sink);
                EXPECT_EQ(flush_output(&sink), 1);
                outputs[short_heap] = fake::std_out()->written();
            }
            EXPECT_EQ(outputs[1], outputs[0]);
        }
    }
}

// Every look a row refers to is one its table holds, with a link the
// screen's table holds, checked as the input ends, before the rows go out.
bool looks_in_tables(const terminal& t) {
    const screen_grid& g = t.grid;
    uint32_t links = links_count(t.links);
    auto held = [links](const screen_row& line, uint32_t entry) {
        return entry < line.pen_count && line.pens[entry].link <= links;
    };
    for (const screen_buffer* b : {&g.main, &g.alternate}) {
        for (uint32_t y = 0; b->lines && y < g.rows; y++) {
            const screen_row& line = b->lines[y];
            if (line.pen_count > pen_bound) return false;
            for (uint32_t r = 0; line.as_text && r < line.run_count; r++)
                if (!held(line, line.runs[r].pen)) return false;
            for (uint32_t i = 0; !line.as_text && i < line.length; i++)
                if (!held(line, line.cells[i].pen)) return false;
        }
    }
    return t.pen.link <= links && t.writer.ops->held_link(t.writer.self) <= links;
}

output_ops checked_ops;
bool tables_held = true;
void end_checked(void* self, output_sink* out) {
    const terminal& t = *static_cast<const terminal*>(self);
    if (t.ready && !looks_in_tables(t)) tables_held = false;
    end_screen(self, out);
}

// Random mixes of what fills the tables (new colours, new and repeated
// links, marks) and what moves and edits the rows, on screens up to the
// largest size: every row keeps to its tables, the page is whole, every link
// on it is one the input opened, and reading the input in pieces gives the
// same page.
TEST(ScreenLimits, RandomMixesKeepToTheTables) {
    std::mt19937 random(23);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const std::vector<std::string> others = {"\r",
                                             "\n",
                                             "\b",
                                             "\t",
                                             "\x1b[K",
                                             "\x1b[1K",
                                             "\x1b[2K",
                                             "\x1b[J",
                                             "\x1b[2J",
                                             "\x1b[3X",
                                             "\x1b[2@",
                                             "\x1b[3P",
                                             "\x1b[L",
                                             "\x1b[2M",
                                             "\x1b[S",
                                             "\x1b[T",
                                             "\x1bM",
                                             "\x1b"
                                             "7",
                                             "\x1b"
                                             "8",
                                             "\x1b[?1049h",
                                             "\x1b[?1049l",
                                             "\x1b[?7l",
                                             "\x1b[?7h",
                                             "\x1b[2;3r",
                                             "\x1b[r",
                                             "\x1b"
                                             "c",
                                             "\xcc\x81",
                                             "\xe6\xbc\xa2",
                                             "\xc3\xa9",
                                             "_\b",
                                             "\x1b[m",
                                             "\x1b[4;1m",
                                             "\x1b[44m"};
    for (uint32_t run = 0; run < 300; run++) {
        uint32_t columns = 1 + pick(std::min(most_columns, 240u));
        uint32_t rows = 1 + pick(std::min(most_rows, 30u));
        SCOPED_TRACE(testing::Message() << "run " << run << ", " << columns << "x" << rows);
        std::string input;
        for (uint32_t step = 0, steps = 50 + pick(400); step < steps; step++) {
            switch (pick(8)) {
            case 0: input += rgb_sgr(pick(4096)); break;
            case 1: input += link_open(uri_of(pick(2) ? "p" : "q", pick(40))); break;
            case 2: input += link_open(pick(4) ? uri_of("u", run * 1000 + step) : ""); break;
            case 3:
                input += "\x1b[" + std::to_string(1 + pick(rows)) + ";" +
                         std::to_string(1 + pick(columns)) + "H";
                break;
            case 4: input += others[pick(static_cast<uint32_t>(others.size()))]; break;
            default: input += std::string(1 + pick(12), static_cast<char>('a' + pick(26))); break;
            }
        }
        tables_held = true;
        fake::reset();
        backend b = make_terminal(columns, rows, true);
        checked_ops = *b.ops;
        checked_ops.end_output = end_checked;
        b.ops = &checked_ops;
        std::string whole = scan_pieces(b, input, {});
        ASSERT_TRUE(tables_held);
        ASSERT_EQ(whole.substr(whole.size() - 23), "</pre>\n</body>\n</html>\n");
        for (size_t at = whole.find("<a href=\""); at != std::string::npos;
             at = whole.find("<a href=\"", at + 1)) {
            std::string href = whole.substr(at + 9, whole.find('"', at + 9) - at - 9);
            ASSERT_NE(input.find("\x1b]8;;" + href + "\x1b\\"), std::string::npos) << href;
        }
        std::vector<size_t> cuts;
        for (size_t at = 1 + pick(7); at < input.size(); at += 1 + pick(7)) cuts.push_back(at);
        fake::reset();
        ASSERT_EQ(scan_pieces(b, input, cuts), whole);
        ASSERT_TRUE(tables_held);
    }
}

}  // namespace
