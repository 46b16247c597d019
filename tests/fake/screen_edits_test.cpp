// Line edits, scrolls, tab stops and clears of the terminal behind -screen
// and -screentext at any count and at the widest screen: a line edit or a
// scroll of many rows moves the rows once, tab stops are found a word at a
// time, and clearing skips the rows that are blank. Each is checked
// against what the slow way gives: the edit repeated one row at a time,
// the stops walked column by column in a model, the rows scrolled out one
// line feed at a time.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "backends/screen.h"
#include "core/converter.h"
#include "core/options.h"
#include "tests/fake/fake_kernel32.h"
#include "tests/fake/scan_pieces.h"

namespace {

// The whole output of -screen (html) or -screentext for `input`.
std::string converted(const std::string& input, uint32_t columns, uint32_t rows, bool html) {
    fake::reset();
    options chosen = {};
    chosen.columns = columns;
    chosen.rows = rows;
    static std::vector<uint64_t> state((sizeof(screen_state) + 7) / 8);
    backend b =
        html ? screen_backend(state.data(), chosen) : screentext_backend(state.data(), chosen);
    return scan_pieces(b, input, {});
}

std::string csi(uint64_t n, char final_byte) { return "\x1b[" + std::to_string(n) + final_byte; }

std::string times(const std::string& text, uint64_t count) {
    std::string all;
    for (uint64_t i = 0; i < count; i++) all += text;
    return all;
}

// A random input of text in many looks and links, wide characters, cursor
// moves, regions, origin mode, both screens, erases and resets, with line
// edits and scrolls at counts from 1 to far past the region: `fast` as
// written, `slow` with each edit as that many edits of one row (as many
// as make a difference: a scroll up by more than its region is one by the
// region, which the slow input must not pass, for every blank row scrolled
// up leaves for the page).
struct edit_inputs {
    std::string fast;
    std::string slow;
};

edit_inputs random_edits(std::mt19937& random, uint32_t columns, uint32_t rows, size_t steps) {
    edit_inputs made;
    uint32_t top = 0, bottom = rows - 1;  // the region, as the terminal keeps it
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    auto both = [&](const std::string& bytes) {
        made.fast += bytes;
        made.slow += bytes;
    };
    const std::vector<std::string> texts = {
        "abc",           "x",        "line of text", "\xe4\xb8\xad\xe6\x96\x87",
        "a\xe4\xb8\xad", "\xc3\xa9", "e\xcc\x81",    "\xe2\x94\x80\xe2\x94\x80",
        "_\b_x\bx"};
    const std::vector<std::string> looks = {"\x1b[m",   "\x1b[31m",         "\x1b[1;44m",
                                            "\x1b[7m",  "\x1b[38;5;208m",   "\x1b[4;58;5;2m",
                                            "\x1b[42m", "\x1b[48;2;1;2;3m", "\x1b[9m"};
    const std::vector<std::string> links = {"\x1b]8;;http://a/\x07", "\x1b]8;id=1;http://b/\x1b\\",
                                            "\x1b]8;;\x07"};
    for (size_t s = 0; s < steps; s++) {
        switch (pick(16)) {
        case 0:
        case 1:
        case 2: both(texts[pick(texts.size())]); break;
        case 3: both(looks[pick(looks.size())]); break;
        case 4: both(links[pick(links.size())]); break;
        case 5: both(pick(2) ? "\r\n" : "\n"); break;
        case 6:
            both("\x1b[" + std::to_string(1 + pick(rows + 2)) + ";" +
                 std::to_string(1 + pick(columns + 2)) + "H");
            break;
        case 7: {
            const char* moves[] = {"\x1b[A", "\x1b[3A", "\x1b[B", "\x1b[2B",    "\x1bM",
                                   "\033D",  "\b",      "\r",     "\x1b[9999A", "\x1b[9999B"};
            both(moves[pick(10)]);
            break;
        }
        case 8: {
            uint32_t t = 1 + pick(rows), b = 1 + pick(rows);
            both("\x1b[" + std::to_string(t) + ";" + std::to_string(b) + "r");
            if (t < b) top = t - 1, bottom = b - 1;
            break;
        }
        case 9: {
            const char* modes[] = {"\x1b[?6h",  "\x1b[?6l",  "\x1b[?1049h", "\x1b[?1049l",
                                   "\x1b[?47h", "\x1b[?47l", "\x1b[?7l",    "\x1b[?7h"};
            both(modes[pick(8)]);
            break;
        }
        case 10: {
            const char* erases[] = {"\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[K", "\x1b[1K", "\x1b[2K"};
            both(erases[pick(6)]);
            break;
        }
        case 11:
            if (pick(4) == 0) {
                both("\033c");
                top = 0, bottom = rows - 1;
            }
            break;
        default: {
            const char finals[] = {'L', 'M', 'S', 'T'};
            char final_byte = finals[pick(4)];
            uint32_t height = bottom + 1 - top;
            const uint64_t counts[] = {1,    2,        3,    height - 1, height,     height + 1,
                                       rows, rows + 7, 1000, 65535,      4000000000u};
            uint64_t n = counts[pick(11)];
            if (n == 0) n = 1;
            made.fast += csi(n, final_byte);
            uint64_t repeat = n < rows ? n : rows;
            if (final_byte == 'S' && n > height) repeat = height;
            made.slow += times(std::string("\x1b[") + final_byte, repeat);
            break;
        }
        }
    }
    both("\x1b]8;;\x07\x1b[m@");
    return made;
}

// The page, and the text, of many random inputs: an edit of many rows gives
// what that many edits of one row give, inside regions and out, on either
// screen, to the rows that reach the page and their looks and links.
TEST(ScreenEdits, ManyRowsAtOnceAsOneByOne) {
    struct size {
        uint32_t columns, rows;
    };
    const size sizes[] = {{1, 1}, {3, 2}, {10, 4}, {7, 9}, {12, 13}, {80, 24}};
    std::mt19937 random(23);
    for (int round = 0; round < 600; round++) {
        size at = sizes[round % 6];
        edit_inputs inputs = random_edits(random, at.columns, at.rows, 10 + random() % 60);
        SCOPED_TRACE(testing::PrintToString(inputs.fast));
        for (bool html : {true, false})
            ASSERT_EQ(converted(inputs.fast, at.columns, at.rows, html),
                      converted(inputs.slow, at.columns, at.rows, html))
                << (html ? "-screen" : "-screentext") << " at " << at.columns << "x" << at.rows;
    }
}

// The rows that reach the page from edits at the largest counts on the
// largest screen: the whole region and no more.
TEST(ScreenEdits, HugeCountsOnTheTallestScreen) {
    const uint32_t rows = most_rows;
    struct edit_case {
        const char* name;
        std::string fast, slow;
    };
    const std::string filled = "\x1b[1;1Htop\x1b[500;1Hmiddle\x1b[1000;1Hbottom";
    const std::vector<edit_case> cases = {
        {"SU of the whole screen sends every row up, blank ones too",
         filled + csi(4294967295u, 'S'), filled + times("\x1b[S", rows)},
        {"SU in a region sends its rows up, the others stay",
         filled + "\x1b[400;600r" + csi(65535, 'S'),
         filled + "\x1b[400;600r" + times("\x1b[S", 201)},
        // Blank rows past those in use leave together; a line wrapped into
        // the last row in use still ends.
        {"SU sends up the blank rows below as line feeds at the bottom do",
         "\x1b[1;1Htop\x1b[5;1Hmid" + csi(4294967295u, 'S') + "\x1b[H",
         "\x1b[1;1Htop\x1b[5;1Hmid\x1b[1000;1H" + times("\n", rows) + "\x1b[H"},
        {"and after a wrapped row", times("w", 20) + "rap" + csi(1000, 'S') + "\x1b[H",
         times("w", 20) + "rap\x1b[1000;1H" + times("\n", rows) + "\x1b[H"},
        {"SD loses the rows at the bottom", filled + csi(999, 'T'), filled + times("\x1b[T", 999)},
        {"IL and DL at a row in the middle",
         filled + "\x1b[2;1H" + csi(600, 'L') + "\x1b[700;1H" + csi(65535, 'M'),
         filled + "\x1b[2;1H" + times("\x1b[L", 600) + "\x1b[700;1H" + times("\x1b[M", 301)},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool html : {true, false})
            EXPECT_EQ(converted(c.fast + "@", 20, rows, html),
                      converted(c.slow + "@", 20, rows, html));
    }
}

// Where the cursor stands after tab moves, as a model of the stops walked
// one column at a time says, on screens that end at and just past the
// edges of a word and of a group of words of stops, and on the widest one.
TEST(ScreenEdits, TabStopsAsAModelWalksThem) {
    const uint32_t widths[] = {8, 31, 32, 33, 100, 2047, 2048, 2049, 4100, most_columns};
    std::mt19937 random(4);
    for (uint32_t columns : widths) {
        SCOPED_TRACE(columns);
        for (int round = 0; round < 4; round++) {
            std::set<uint32_t> stops;
            bool every_eight = true;
            auto model_stop = [&](uint32_t x) {
                return every_eight ? x % 8 == 0 && x > 0 : stops.count(x) > 0;
            };
            auto own = [&] {
                if (!every_eight) return;
                stops.clear();
                for (uint32_t x = 8; x < columns; x += 8) stops.insert(x);
                every_eight = false;
            };
            auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
            std::string input;
            std::vector<uint32_t> expected;
            const uint32_t probes = columns > 5000 ? 12 : 40;
            for (uint32_t row = 0; row < probes; row++) {
                // Stops set and cleared, at columns one by one or in runs.
                for (uint32_t k = pick(6); k > 0; k--) {
                    uint32_t x = pick(columns);
                    input += "\x1b[" + std::to_string(x + 1) + "G";
                    switch (pick(8)) {
                    case 0: input += "\x1b[3g", stops.clear(), every_eight = false; break;
                    case 1: input += "\x1b[g", own(), stops.erase(x); break;
                    case 2: input += "\033c", stops.clear(), every_eight = true; break;
                    default: {
                        uint32_t run = 1 + pick(columns < 300 ? columns : 300);
                        uint32_t step = 1 + pick(9);
                        own();
                        for (uint32_t i = 0; i < run && x < columns; i++, x += step) {
                            input += "\x1b[" + std::to_string(x + 1) + "G\x1bH";
                            stops.insert(x);
                        }
                    }
                    }
                }
                // A line for each probe, the cursor moved by stops in it.
                uint32_t x = pick(columns);
                input += "\x1b[" + std::to_string(x + 1) + "G";
                uint32_t n = pick(3) == 0 ? 65535 : 1 + pick(pick(2) ? 5 : 200);
                bool forward = pick(2);
                input +=
                    forward ? (n == 1 && pick(2) ? std::string("\t") : csi(n, 'I')) : csi(n, 'Z');
                for (uint32_t i = 0; i < n; i++) {
                    if (forward) {
                        if (x >= columns - 1) break;
                        do x++;
                        while (!model_stop(x) && x < columns - 1);
                    } else {
                        if (x == 0) break;
                        do x--;
                        while (x > 0 && !model_stop(x));
                    }
                }
                input += "@\r\n";
                expected.push_back(x);
            }
            // Lines scroll up and ESC c sends them up: each reaches the
            // text in its turn.
            std::string text = converted(input, columns, 3, false);
            size_t at = 0;
            for (uint32_t row = 0; row < probes; row++) {
                size_t end = text.find('\n', at);
                ASSERT_NE(end, std::string::npos) << "row " << row;
                std::string line = text.substr(at, end - at);
                EXPECT_EQ(line.find('@'), expected[row]) << "row " << row;
                at = end + 1;
            }
        }
    }
}

// ESC c and ESC[2J at the largest size: the rows in use go up to the page,
// written anywhere on the screen and in either screen, as if they had
// scrolled out line by line; nothing stays behind.
TEST(ScreenEdits, ClearsAndResetsOfTheLargestScreen) {
    const uint32_t columns = most_columns, rows = most_rows;
    const std::string corner = "\x1b[1000;65536H\x1b[41mz\x1b[m";
    struct clear_case {
        const char* name;
        std::string input, same;
    };
    const std::vector<clear_case> cases = {
        {"ED 2 sends the rows up to the last one in use", corner + "\x1b[H\x1b[2Jq",
         corner + times("\n", rows) + "\x1b[Hq"},
        {"ESC c too", "\x1b[3;5Ha" + corner + "\x1b[5;1H\033cq",
         "\x1b[3;5Ha" + corner + times("\n", rows) + "\x1b[Hq"},
        {"rows written after the cursor went up", "\x1b[900;9Hlow\x1b[2;1Hhigh\x1b[H\x1b[2Jq",
         "\x1b[900;9Hlow\x1b[2;1Hhigh\x1b[1000;1H" + times("\n", 900) + "\x1b[Hq"},
        {"rows moved down by IL and RI are in use", "x\x1b[H\x1b[700L\x1bM\x1b[2Jq",
         "\x1b[702;1Hx\x1b[1000;1H" + times("\n", 702) + "\x1b[Hq"},
        {"a clear of the alternate screen leaves its rows on the page",
         "\x1b[?1049h\x1b[999;3Halt\x1b[2J\x1b[?1049l\x1b[2Jq", "q"},
        {"the alternate screen shown again is blank",
         "\x1b[?1049h\x1b[999;3Halt\x1b[?1049l\x1b[?1049hq", "\x1b[?1049hq"},
        {"ED 2 twice and a reset after it", corner + "\x1b[2J\x1b[2J\033c\033cq",
         corner + times("\n", rows) + "\x1b[Hq"},
    };
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool html : {true, false})
            EXPECT_EQ(converted(c.input, columns, rows, html),
                      converted(c.same, columns, rows, html));
    }
}

}  // namespace
