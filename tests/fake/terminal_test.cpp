// The terminal screen alone, a table of cases per group of sequences, as
// libvterm tests its screen: bytes in, rows and cursor out. Each input is
// written on a small screen and read back as -screentext writes it, with
// an '@' written last where the cursor is. The expected rows are tmux
// 3.3a's (capture-pane of the same bytes in a pane of that size), except
// where a comment says why not. Every input is also cut at every place.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backends/screen.h"
#include "core/converter.h"
#include "core/csi.h"
#include "core/options.h"
#include "terminal/csi_table.h"
#include "terminal/width.h"
#include "tests/fake/case_names.h"
#include "tests/fake/fake_kernel32.h"
#include "tests/fake/scan_pieces.h"

namespace {

// Plays byte strings through the -screentext backend on a small screen and compares the text that
// comes out with the expected text. Each group of sequences is a function that returns a table,
// and check() or check_written() walks it, running every input whole and again with a cut at each
// place. All runs go through written(), which sets up the backend anew. check() reads the result
// through played(), which drops trailing blanks and blank rows, while check_written() compares the
// bytes as they are, for the cases where those endings matter.
struct terminal_case {
    const char* name;
    uint32_t columns;
    uint32_t rows;
    std::string input;
    std::string shown;  // the rows, trailing blanks and blank rows left out
};

// What -screentext writes for `input`, fed to the scan loop in the pieces
// that `cuts` makes.
std::string written(const std::string& input, uint32_t columns, uint32_t rows,
                    const std::vector<size_t>& cuts, uint32_t out_size = output_buffer_size) {
    fake::reset();
    options chosen = {};
    chosen.columns = columns;
    chosen.rows = rows;
    static std::vector<uint64_t> state((sizeof(screen_state) + 7) / 8);
    backend b = screentext_backend(state.data(), chosen);
    return scan_pieces(b, input, cuts, out_size);
}

// What the PRE element of the -screen page for `input` holds.
std::string painted(const std::string& input, uint32_t columns, uint32_t rows,
                    const std::vector<size_t>& cuts) {
    fake::reset();
    options chosen = {};
    chosen.columns = columns;
    chosen.rows = rows;
    static std::vector<uint64_t> state((sizeof(screen_state) + 7) / 8);
    backend b = screen_backend(state.data(), chosen);
    std::string page = scan_pieces(b, input, cuts, output_buffer_size);
    size_t start = page.find("<pre>\n"), end = page.find("</pre>");
    if (start == std::string::npos || end == std::string::npos) return "(no page: " + page + ")";
    return page.substr(start + 6, end - start - 6);
}

// The same, read as tmux's capture is compared.
std::string played(const std::string& input, uint32_t columns, uint32_t rows,
                   const std::vector<size_t>& cuts) {
    std::string text = written(input, columns, rows, cuts);
    // Trailing blanks of each row and blank rows at the end, as tmux's
    // capture is compared.
    std::string shown, line;
    std::vector<std::string> lines;
    // The added line feed closes the last row, which would otherwise stay in `line` and be lost.
    // Text that already ends in a line feed gains one empty row here, which the loop below takes
    // off again.
    for (char c : text + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        line.clear();
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The separator goes between rows only, so blank rows in the middle still count: "ab", "" and
    // "cd" give "ab\n\ncd".
    for (size_t i = 0; i < lines.size(); i++) shown += (i ? "\n" : "") + lines[i];
    return shown;
}

void PrintTo(const terminal_case& c, std::ostream* os) { *os << c.name; }

// The case's rows, and the same rows wherever the reads cut the input: once
// at each place, and between every two bytes.
class TerminalShows : public testing::TestWithParam<terminal_case> {};

TEST_P(TerminalShows, TheseRowsWhereverTheInputIsCut) {
    const terminal_case& c = GetParam();
    std::string input = c.input + "@";
    EXPECT_EQ(played(input, c.columns, c.rows, {}), c.shown);
    for (size_t at = 1; at < input.size(); at++)
        ASSERT_EQ(played(input, c.columns, c.rows, {at}), c.shown) << "cut at " << at;
    std::vector<size_t> every;
    for (size_t at = 1; at < input.size(); at++) every.push_back(at);
    EXPECT_EQ(played(input, c.columns, c.rows, every), c.shown);
}

// The bytes -screentext writes, exactly: no row that shows nothing at the
// end, line ends where the input ended its lines.
class TerminalWrites : public testing::TestWithParam<terminal_case> {};

TEST_P(TerminalWrites, TheseBytesWhereverTheInputIsCut) {
    const terminal_case& c = GetParam();
    EXPECT_EQ(written(c.input, c.columns, c.rows, {}), c.shown);
    for (size_t at = 1; at < c.input.size(); at++)
        ASSERT_EQ(written(c.input, c.columns, c.rows, {at}), c.shown) << "cut at " << at;
}

std::string times(const std::string& text, int count) {
    std::string all;
    for (int i = 0; i < count; i++) all += text;
    return all;
}

// The PRE element of the page, exactly, wherever the reads cut the input:
// for what only the page shows (looks).
class TerminalPaints : public testing::TestWithParam<terminal_case> {};

TEST_P(TerminalPaints, ThisPageWhereverTheInputIsCut) {
    const terminal_case& c = GetParam();
    EXPECT_EQ(painted(c.input, c.columns, c.rows, {}), c.shown);
    for (size_t at = 1; at < c.input.size(); at++)
        ASSERT_EQ(painted(c.input, c.columns, c.rows, {at}), c.shown) << "cut at " << at;
}

std::vector<terminal_case> cursor_cases() {
    return {
        {"CUU CUD CUF CUB move and stop at the edges", 10, 4,
         "ab\r\n\r\ncd\x1b[A\x1b[9A\x1b[2C\x1b[D\x1b[5B", "ab\n\ncd\n   @"},
        {"CUU and CUD of 0 move by one", 10, 4, "\n\n\x1b[0A\x1b[0B\x1b[0A", "\n@"},
        {"CUF stops at the last column, CUB at the first", 10, 3, "\x1b[99Cx\r\x1b[99D",
         "@        x"},
        {"CNL and CPL go to column 1", 10, 4, "abc\x1b[2Ed\x1b[Fe", "abc\ne@\nd"},
        {"CHA and HPA set the column", 10, 3, "abcdef\x1b[3Gx\x1b[5`y\x1b[99G", "abxdyf   @"},
        // tmux 3.3a has no HPR (it ignores ESC[2a); terminals that have it
        // move right as CUF does, as here.
        {"HPR moves right as CUF does, and stops at the last column", 10, 3,
         "abcdef\r\x1b[2ax\x1b[99a", "abxdef   @"},
        {"CUP and HVP, clamped to the screen", 10, 4, "\x1b[2;3Hx\x1b[4;1fy\x1b[H\x1b[99;99H",
         "\n  x\n\ny        @"},
        {"CUP with missing fields is 1", 10, 4, "\x1b[3;5H\x1b[;2Hx\x1b[2;H", " x\n@"},
        {"VPA sets the row", 10, 4, "ab\x1b[3dc\x1b[99d", "ab\n\n  c\n   @"},
        {"VPR moves down and stops at the bottom", 10, 4, "ab\x1b[2ec\x1b[ed\x1b[9ee",
         "ab\n\n  c\n   de@"},
        {"VPR goes past the bottom of the region, as CUD does not", 10, 6,
         "\x1b[2;4r\x1b[3;1Ha\x1b[9eb\x1b[3;3H\x1b[9Bc", "\n\na\n  c@\n\n b"},
        // As xterm's own VPR, from the row counted in the region; xterm.js
        // counts the region's top twice (a, b on the last row of it).
        {"VPR in origin mode counts from the top of the region", 10, 6,
         "\x1b[2;4r\x1b[?6h\x1b[1ea\x1b[9eb\x1b[?6l", "@\n\na\n b"},
        {"CUU stops at the top of the region, CUD at its bottom", 10, 6,
         "\x1b[2;4r\x1b[3;1H\x1b[9Aa\x1b[9Bb", "\na\n\n b@"},
        {"outside the region CUU and CUD stop at the screen", 10, 6,
         "\x1b[3;4r\x1b[2;1H\x1b[9Aa\x1b[6;1H\x1b[Ab", "a\n\n\n\nb@"},
    };
}

std::vector<terminal_case> erase_cases() {
    return {
        {"EL 0 1 2", 10, 3, "abcdefgh\x1b[4G\x1b[K\r\nabcdefgh\x1b[4G\x1b[1K\r\nabcdefgh\x1b[2K",
         "abc\n    efgh\n        @"},
        {"ED 0 erases from the cursor to the end", 10, 3, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[J",
         "aaa\nb@"},
        {"ED 1 erases from the start to the cursor", 10, 3, "aaa\r\nbbb\r\nccc\x1b[2;2H\x1b[1J",
         "\n @b\nccc"},
        {"ED 2 moves the rows up into the scrollback, the cursor stays", 10, 3,
         "aaa\r\nbbb\x1b[2Jx", "aaa\nbbb\n\n   x@"},
        {"ED 3 changes nothing", 10, 3, "aaa\r\nbbb\x1b[3J", "aaa\nbbb@"},
        {"ED 0 from the home position moves the rows up into the scrollback", 10, 3,
         "row 1\nrow 2\nrow 3\nrow 4\nrow 5\n\x1b[H\x1b[Jfresh\n",
         "row 1\nrow 2\nrow 3\nrow 4\nrow 5\nfresh\n@"},
        {"EL 2 on a continuation row makes it a line of its own", 10, 5,
         "0123456789ABCDEFGHIJ012\x1b[A\r\x1b[2Ktop\n\n", "0123456789\ntop\n012\n@"},
        {"EL 2 on a continuation row, then nothing: an empty line stays", 10, 5,
         "0123456789ABCDEFGHIJ012\x1b[A\r\x1b[2K\n\n", "0123456789\n\n012\n@"},
        // The cursor leaves by CUP: a LF down from a wrapped row parts it
        // from the next of its own (see the joins below).
        {"EL 2 on the first row of a line parts it from the next", 10, 5,
         "0123456789ABCDEFGHIJ012\x1b[2A\x1b[2K\x1b[3;1H", "\nABCDEFGHIJ@12"},
        // xterm's EL 0 ends the row's wrap: the rest of the row is gone, so
        // it no longer goes on into the next. tmux keeps the two joined.
        {"EL 0 inside a wrapped row ends its wrap", 10, 5,
         "0123456789ABCDEFGHIJ012\x1b[A\x1b[K\n\n", "0123456789ABC\n012\n@"},
        {"... and past the end of a wrapped row that DCH made short", 5, 3,
         "abcdefgh\x1b[A\x1b[1G\x1b[3P\x1b[4G\x1b[K\x1b[B\r\n", "de\nfgh\n@"},
        {"EL 0 from column 1 is EL 2", 10, 5, "0123456789ABCDEFGHIJ012\x1b[A\r\x1b[Ktop\n\n",
         "0123456789\ntop\n012\n@"},
        {"... and from column 1 of an empty row that the one above goes on into", 5, 3,
         "abcdef\r\x1b[P\x1b[Kx\r\n", "abcde\nx\n@"},
        {"EL 0 on the last character erases it", 10, 3, "abc\b\x1b[K\n", "ab\n@"},
        {"EL 1 from the last column is EL 2", 10, 5,
         "0123456789ABCDEFGHIJ012\x1b[A\x1b[10G\x1b[1Ktop\n\n", "0123456789\n         top2\n\n@"},
        {"EL 1 inside a wrapped row keeps it joined", 10, 5,
         "0123456789ABCDEFGHIJ012\x1b[A\x1b[4G\x1b[1K\x1b[4;1H", "0123456789    EFGHIJ012\n@"},
        {"ECH inside a wrapped row keeps it joined", 10, 5,
         "0123456789ABCDEFGHIJ012\x1b[A\x1b[2X\x1b[4;1H", "0123456789ABC  FGHIJ012\n@"},
        // Nothing is protected (DECSCA is ignored): the selective erases
        // erase all.
        {"DECSED and DECSEL erase as ED and EL", 10, 3,
         "aaa\r\nbbbbb\r\nccc\x1b[2;4H\x1b[?K\x1b[1;2H\x1b[?1J", " @a\nbbb\nccc"},
        {"ECH erases in place, not past the edge", 10, 3,
         "abcdefghij\r\x1b[3C\x1b[2X\x1b[8G\x1b[9X", "abc  fg@"},
    };
}

std::vector<terminal_case> edit_cases() {
    return {
        {"ICH inserts blanks, cells pushed off the edge are gone", 10, 3,
         "abcdefghij\x1b[3G\x1b[2@", "ab@ cdefgh"},
        {"DCH deletes cells", 10, 3, "abcdefghij\x1b[3G\x1b[2P", "ab@fghij"},
        // tmux 3.3a keeps the other half in the row: its capture passes
        // over a lone second half and shows a lone first half as the whole
        // character. Half a character cannot show, so here it is a blank.
        {"DCH of the first half of a wide character blanks its second", 10, 3,
         "a\u4e2db\x1b[2G\x1b[P\x1b[9G", "a b     @"},
        {"DCH of the second half of a wide character blanks its first", 10, 3,
         "a\u4e2db\x1b[3G\x1b[P\x1b[9G", "a b     @"},
        {"IL inserts rows at the cursor, the bottom row is lost", 10, 4,
         "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[L", "a\n@\nb\nc"},
        {"DL deletes rows at the cursor", 10, 4, "a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[2M", "a\n@"},
        {"IL and DL inside a region leave the rows below it", 10, 5,
         "a\r\nb\r\nc\r\nd\r\ne\x1b[2;4r\x1b[3;1H\x1b[L\x1b[2;1H\x1b[M", "a\n@\nc\n\ne"},
    };
}

std::vector<terminal_case> scroll_cases() {
    return {
        {"LF at the bottom scrolls the screen up", 10, 3, "a\nb\nc\nd", "a\nb\nc\nd@"},
        {"on a screen of one row each line scrolls out whole", 5, 1, "abcdefgh\nxy\n",
         "abcdefgh\nxy\n@"},
        // The rows scrolled out of a region below the top are gone.
        {"LF at the bottom of a region scrolls only the region", 10, 5,
         "top\r\n\r\n\r\n\r\nend\x1b[2;4r\x1b[4;1Hx\ny\nz", "top\nx\ny\nz@\nend"},
        {"SU and SD scroll the region", 10, 4, "a\r\nb\r\nc\r\nd\x1b[2S\x1b[1T",
         "a\nb\n\nc\nd\n @"},
        {"IND, NEL and RI", 10, 4,
         "ab\x1b"
         "Dc\x1b"
         "Ed\x1bM\x1bM\x1bM\x1bMe",
         " e@\n\nab\n  c"},
        {"RI at the top scrolls down", 10, 3, "a\r\nb\r\nc\x1b[H\x1bMx", "x@\na\nb"},
        {"VT and FF go down without a CR", 10, 4,
         "ab\x0b"
         "c\x0c"
         "d",
         "ab\n  c\n   d@"},
        {"DECSTBM moves the cursor home, a region of one row is ignored", 10, 4,
         "ab\x1b[2;3rx\x1b[3;3r\x1b[2;2Hy", "xb\n y@"},
    };
}

// Literals are split after "\x1b" when the next character is a hex digit, such as 7, 8, c, D or E,
// since the compiler would read it as part of the escape.
std::vector<terminal_case> save_cases() {
    return {
        {"DECSC and DECRC keep the cursor", 10, 3,
         "ab\x1b"
         "7\x1b[3;5Hx\x1b"
         "8y",
         "aby@\n\n    x"},
        {"CSI s and CSI u keep the cursor", 10, 3, "ab\x1b[s\x1b[3;5Hx\x1b[uy", "aby@\n\n    x"},
        {"DECRC without DECSC goes home", 10, 3,
         "abc\x1b"
         "8x",
         "x@c"},
        {"a pending wrap is not restored", 5, 3,
         "abcde\x1b"
         "7\x1b[3;1H\x1b"
         "8x",
         "abcdx@"},
    };
}

std::vector<terminal_case> modes_cases() {
    return {
        {"DECAWM off: the last column is overwritten", 5, 3, "\x1b[?7labcdefg\x1b[?7h\r\nhijklmn",
         "abcdg\nhijklmn@"},
        {"DECOM counts rows from the top of the region", 10, 6,
         "\x1b[2;4r\x1b[?6h\x1b[1;1Ha\x1b[9;1Hb\x1b[?6l\x1b[1;1Hc", "c@\na\n\nb"},
        {"the alternate screen: its rows never leave, the main screen comes back", 10, 3,
         "main\r\n\x1b[?1049halt1\nalt2\nalt3\nalt4\x1b[?1049lx", "main\nx@"},
        {"?47 and ?1047 switch without the cursor", 10, 3,
         "ab\x1b[?47h\x1b[2;2Hq\x1b[?47lc\x1b[?1047hz\x1b[?1047ld", "ab\n  c d@"},
        {"other modes change nothing", 10, 3, "a\x1b[?25l\x1b[?2004h\x1b[?1h\x1b[?1000h\x1b[4hb",
         "ab@"},
        // The fields a sequence keeps: more than xterm's 30 and xterm.js's
        // 32, which ignore the modes past theirs as these are.
        {"the last mode of a list of the most fields applies", 5, 3,
         "\x1b[?" + times("1;", csi_field_limit - 1) + "7labcdefg", "abcd@"},
        {"a mode past the most fields changes nothing", 5, 3,
         "\x1b[?" + times("1;", csi_field_limit) + "7labcdefg", "abcdefg@"},
        {"a ':' voids a list of modes", 5, 3, "\x1b[?7:1labcdefg", "abcdefg@"},
    };
}

std::vector<terminal_case> tabs_cases() {
    return {
        {"HT goes to the next stop, the last column at most", 20, 3, "a\tb\tc\td",
         "a       b       c  d@"},
        {"ESC c brings the stops every 8 back", 20, 3,
         "\x1b[3g\x1b"
         "c\tx",
         "        x@"},
        {"HTS after ESC c keeps the stops every 8", 20, 3,
         "\x1b"
         "c\x1b[4G\x1bH\r\t\tx\ty",
         "        x       y@"},
        {"TBC 0 after ESC c clears one of the stops every 8", 30, 3,
         "\x1b"
         "c\x1b[9G\x1b[g\r\tx",
         "                x@"},
        {"HTS sets a stop, TBC 0 and 3 clear", 20, 3, "\x1b[4G\x1bH\r\tx\x1b[0g\r\ty\x1b[3g\r\tz",
         "   y               z@"},
        // tmux 3.3a has no CHT (it ignores ESC[2I); terminals that have it
        // move by stops, as here.
        {"CHT and CBT move by stops", 30, 3, "\x1b[2Ia\x1b[Zb\x1b[9Zc", "c@              b"},
        {"CBT before the first stop goes to the first column", 20, 3, "abcde\x1b[Zx", "x@cde"},
    };
}

std::vector<terminal_case> wrap_cases() {
    return {
        {"text wraps at the last column with a deferred wrap", 5, 3, "abcde\rx", "x@cde"},
        {"a wrap pending then LF", 5, 3, "abcde\nf", "abcde\nf@"},
        {"a wide character that does not fit wraps", 5, 3, "abcd\xe4\xb8\xad", "abcd\xe4\xb8\xad@"},
        // From the last column, as in xterm; tmux starts past it.
        {"CUB from a pending wrap starts at the last column", 5, 3, "abcde\x1b[D", "abc@e"},
        {"EL with a wrap pending erases nothing and the wrap stays", 5, 3, "abcde\x1b[K", "abcde@"},
        // xterm goes back over a wrap only in reverse-wraparound mode, off
        // unless asked; tmux goes back.
        {"BS at column 0 stays there after a wrap", 5, 3, "abcdef\b\bx", "abcdex@"},
        {"a combining mark after a wide character joins it", 10, 3, "ab\u4e2d\u0301\x1b[Gx\x1b[5G",
         "xb\u4e2d\u0301@"},
        {"wrapping at the bottom scrolls", 5, 2, "abcdefghijklm", "abcdefghijklm@"},
    };
}

// DEC special graphics for ` to ~, as xterm shows them.
const std::string dec_graphics =
    "\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510\u250c\u2514\u253c"
    "\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264\u2265\u03c0\u2260\u00a3"
    "\u00b7";

// The expected rows of these groups are xterm.js's (@xterm/headless) for
// the same bytes, which tmux's capture cannot show (it prints DEC graphics
// as their letters), except where a comment says why not.
std::vector<terminal_case> charset_cases() {
    return {
        {"DEC special graphics in G0 draw a curses box", 10, 4, "\x1b(0lqqk\r\nx  x\r\nmqqj\x1b(B",
         "\u250c\u2500\u2500\u2510\n\u2502  \u2502\n"
         "\u2514\u2500\u2500\u2518@"},
        {"DEC special graphics map ` to ~, and nothing else", 40, 3,
         "\x1b(0_`abcdefghijklmnopqrstuvwxyz{|}~AZ\xc3\xa9\x1b(B",
         "_" + dec_graphics + "AZ\xc3\xa9@"},
        {"G1 through SO, back to G0 through SI", 10, 3,
         "\x1b)0a\x0e"
         "aq\x0fq",
         "a\u2592\u2500q@"},
        {"ESC ( B goes back to ASCII, ESC ( A is the UK set", 10, 3,
         "\x1b(0q\x1b(Bq\x1b(A#a\x1b(B#", "\u2500q\u00a3a#@"},
        // xterm.js has no single shifts; xterm's own control sequences do.
        {"SS2 and SS3 take G2 and G3 for one character", 10, 3, "\x1b*0\x1b+A\x1bNqq\x1bO##",
         "\u2500q\u00a3#@"},
        // xterm applies a single shift to the next character, whatever it
        // is: one the set does not map shows as itself and takes the shift.
        // A control or a sequence before it does not.
        {"a character beyond ASCII takes the single shift", 10, 3, "\x1b*0\x1bN\xc3\xa9q",
         "\xc3\xa9q@"},
        {"a wide character takes the single shift", 10, 3, "\x1b*0\x1bN\u4e2dq", "\u4e2dq@"},
        {"a control or a sequence does not take the single shift", 10, 3, "\x1b*0\x1bN\r\n\x1b[Cq",
         "\n \u2500@"},
        {"LS2 and LS3 put G2 and G3 in use until SI", 10, 3, "\x1b*0\x1b+A\x1bnq\x1bo#\x0fq#",
         "\u2500\u00a3q#@"},
        {"DECSC and DECRC keep the sets", 10, 3,
         "\x1b(0\x1b"
         "7\x1b(Bq\x1b"
         "8q",
         "\u2500@"},
        {"CSI s and CSI u keep the set in use", 10, 3, "\x1b)0\x0e\x1b[s\x0f\x1b[uq", "\u2500@"},
        {"ESC c brings ASCII back", 10, 3,
         "\x1b(0\x1b"
         "cq",
         "q@"},
        // xterm has other national sets: ASCII here.
        {"a set of another language is ASCII", 10, 3, "\x1b(0\x1b(Kq", "q@"},
        {"a set in use goes through overstrike and wrapping", 4, 3, "\x1b(0qqqqq\bq\x1b(B",
         "\u2500\u2500\u2500\u2500\u2500@"},
        {"box drawing written as UTF-8 in a DEC set stays", 10, 3, "\x1b(0\u2500\u2502q\x1b(B",
         "\u2500\u2502\u2500@"},
    };
}

std::vector<terminal_case> repeat_cases() {
    return {
        {"REP repeats the last character", 10, 3, "Z\x1b[3b", "ZZZZ@"},
        {"REP of 0 is 1", 10, 3, "Z\x1b[0b", "ZZ@"},
        {"REP at the start repeats nothing", 10, 3, "\x1b[3bx", "x@"},
        {"REP after a control repeats nothing", 10, 3, "Z\r\n\x1b[3b", "Z\n@"},
        {"REP after another sequence repeats nothing", 10, 3, "Z\x1b[1C\x1b[3b", "Z @"},
        {"REP after an SGR repeats nothing", 10, 3, "Z\x1b[31m\x1b[3b", "Z@"},
        {"REP after an SGR that ends a character being decoded repeats nothing", 10, 3,
         "a\xc3\x1b[m\x1b[2b", "a\ufffd@"},
        {"REP right after REP repeats nothing", 10, 3, "Z\x1b[2b\x1b[2b", "ZZZ@"},
        {"REP repeats a DEC graphic as it shows", 10, 3, "\x1b(0q\x1b[2b", "\u2500\u2500\u2500@"},
        {"REP repeats a wide character", 10, 3, "\xe4\xb8\xad\x1b[2b",
         "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad@"},
        {"REP repeats the last of a run of box drawing", 10, 3, "\u250c\u2500\x1b[2b",
         "\u250c\u2500\u2500\u2500@"},
        {"REP wraps like text", 4, 3, "ab\x1b[5b", "abbbbbb@"},
        {"REP after an overstrike repeats the character that came last", 10, 3, "a\b_\x1b[2b",
         "a__@"},
        {"REP after an underline repeats the character struck", 10, 3, "_\bx\x1b[1b", "xx@"},
        {"REP after an overstruck word repeats the character that came last", 10, 3,
         "a\b_b\b_\x1b[2b", "ab__@"},
        // xterm.js writes all 99999; the screen holds 8.
        {"REP writes at most as many as the screen holds", 4, 2, "Z\x1b[99999b", "ZZZZZZZZZ@"},
    };
}

// Control strings: a text shows neither titles nor links, and a string
// breaks the text as a sequence does. A UTF-8 character cut short by one
// is U+FFFD, as on the page (tmux drops it).
std::vector<terminal_case> string_cases() {
    return {
        {"titles and links show nothing", 10, 3,
         "a\x1b]0;t\x07"
         "b\x1b]8;;http://x/\x1b\\c\x1b]8;;\x1b\\d",
         "abcd@"},
        {"DCS and APC strings show nothing", 10, 3, "a\x1bPq#0\x1b\\b\x1b_x\x1b\\c", "abc@"},
        {"REP after a control string repeats nothing", 10, 3, "Z\x1b]0;t\x07\x1b[3b", "Z@"},
        {"a BS before a control string only moves", 10, 3, "ab\b\x1b]0;t\x07_", "a_@"},
        {"a character cut short by a control string is U+FFFD", 10, 3,
         "a\xc3\x1b]8;;http://x/\x07"
         "b",
         "a\ufffdb@"},
        {"an ESC cuts a string short and is scanned", 10, 3, "a\x1b]0;t\x1b[1Cb", "a b@"},
    };
}

std::vector<terminal_case> insert_cases() {
    return {
        {"IRM pushes the rest of the row right", 10, 3, "abcdef\r\x1b[4hXY\x1b[4l", "XY@bcdef"},
        {"cells pushed past the edge are gone", 5, 3, "abcde\r\x1b[4hXY\x1b[4l", "XY@bc"},
        {"with a wrap pending the character goes to the next row", 5, 3, "abcde\x1b[4hX\x1b[4l",
         "abcdeX@"},
        {"a wide character takes two columns of room", 10, 3, "abc\r\x1b[4h\xe4\xb8\xad\x1b[4l",
         "\xe4\xb8\xad@bc"},
        {"IRM among other modes, REP in insert mode", 10, 3, "abc\r\x1b[2;4hZ\x1b[2b\x1b[20;4l",
         "ZZZ@bc"},
        {"ESC[4l ends insert mode, ESC c too", 10, 3,
         "ab\r\x1b[4h\x1b[4lX\x1b[4h\x1b"
         "cxy\r1",
         "Xb\n1@"},
    };
}

std::vector<terminal_case> align_cases() {
    return {
        {"DECALN fills the screen with E and homes the cursor", 5, 3, "ab\r\nc\x1b[3;4H\x1b#8",
         "@EEEE\nEEEEE\nEEEEE"},
        // xterm resets the region (xterm.js keeps it): the top row then
        // scrolls onto the page.
        {"DECALN makes the region the whole screen", 5, 3, "\x1b[2;3r\x1b#8\x1b[3;1H\n",
         "EEEEE\nEEEEE\nEEEEE\n@"},
        {"other escapes with # change nothing", 5, 3, "ab\x1b#3\x1b#6", "ab@"},
    };
}

// Exactly what is written at the end of the input.
std::vector<terminal_case> end_cases() {
    const std::string bar = "\u2500", block = "\u2588", shade = "\u2592", wide = "\u4e2d";
    return {
        // Box drawing and block elements go to the row in runs of their own.
        {"a run of box drawing longer than a row wraps", 10, 6, "x" + times(bar, 40) + "\n",
         "x" + times(bar, 40) + "\n"},
        {"without autowrap a run stays on the last column, and splits wide characters", 10, 6,
         "\x1b[?7l" + times(block, 35) + "y\n" + times(wide, 3) + "\r" + times(shade, 3) + "\n",
         times(block, 9) + "y\n" + times(shade, 3) + " " + wide + "\n"},
        {"rows below the last one that shows are left out", 80, 24,
         "a\n\x1b"
         "7\x1b[24;1Hstatus\x1b"
         "8\x1b[J",
         "a\n"},
        {"a row of blanks at the end shows nothing", 80, 24, "a\nbc\x1b[1K\n", "a\n"},
        // Plain text has no colours: such a row shows nothing there (the
        // page keeps it).
        {"a row of blanks in a background colour is blank text", 10, 3, "a\n\x1b[41m  \x1b[m\n",
         "a\n"},
        {"a blank row between two rows with text stays", 10, 4, "a\n\nb\n", "a\n\nb\n"},
        // An underline shows, as tmux captures it: blanks struck under it
        // make a row that shows, bold ones do not.
        {"a row of underlined blanks at the end is kept", 10, 3, "a\n_\b _\b \n", "a\n\n"},
        {"a row of bold blanks at the end is left out", 10, 3, "a\n \b  \b \n", "a\n"},
        {"overstruck words keep their characters, an underlined blank too", 20, 3,
         "N\bNA\bA _\bf_\b _\bx x\b_ y\by\by\n\n_\bx_\b \n_\b_\b \n", "NA f x x y\n\nx\n\n"},
        {"the last line without a line end has none", 10, 3, "a\nb", "a\nb"},
        // Text right after a sequence goes on in the row at once, unless it
        // reaches the edge, the cursor is held there, characters take one
        // way each (insert mode, another set), a character is being decoded
        // or its first character is overstruck (from then on the text looks
        // ahead for BS).
        {"text after a sequence at the edge, in insert mode, another set and overstruck", 10, 10,
         "\x1b[mabcdefghijkl\n\x1b[?7l\x1b[mabcdefghijkl\x1b[m\n\x1b[?7hab\r\x1b[4h\x1b[mX\x1b[4l\n"
         "\x1b(0\x1b[mqqq\x1b(B\n\x1b[m\xc3x\n\x1b[mN\bN\x1b[mx\n_\b \x1b[mab\n",
         "abcdefghijkl\nabcdefghil\nXab\n" + times(bar, 3) + "\n\ufffdx\nNx\n ab\n"},
        // An SGR between two texts ends the character being decoded and an
        // overstrike, and changes nothing more.
        {"an SGR ends a character being decoded and an overstrike", 10, 3,
         "a\xc3\x1b[31mb\xe2\x94\x1b[m\nx\b\x1b[1m_\x1b[m\n", "a\ufffdb\ufffd\n_\n"},
        {"text after a sequence once overstruck goes on up to the character before a BS", 10, 4,
         "N\bN\x1b[mab\bbc\n\x1b[mab\ncd\bd e\n\x1b[ma_\b x\n\x1b[mabcdefghijk\bkl\n",
         "Nabc\nab\ncd e\na x\nabcdefghijkl\n"},
        {"blanks at the end of a wrapped row before an empty row are trailing", 5, 3,
         "x\nabcdefgh\x1b[A\x1b[2G\x1b[K\x1b[B\r\x1b[K\ny", "x\na\n\ny"},
        {"EL 0 in a wrapped row ends the line there", 5, 3, "abcdefgh\x1b[A\x1b[4G\x1b[K\n",
         "abc\nfgh\n"},
        // A blank is a column, and a byte of the row's text however many
        // bytes the characters before it take.
        {"blanks at the end of a wrapped row beyond ASCII are inside the line", 5, 3,
         "\u00e9\u2010   x\n\u00e9\u2010   \ny", "\u00e9\u2010   x\n\u00e9\u2010\ny"},
        // The line's first row scrolled off and its last is blank: the
        // line still ends (found by fuzzing).
        {"a line that scrolled off into a blank row still ends", 2, 2, "ab \n", "ab\n"},
        {"... and when an ESC waits before the LF", 2, 2, "ab \x1b\n", "ab\n"},
        {"a line that scrolled off and goes on under the cursor has no end", 2, 2, "ab ", "ab"},
        {"ESC[K as the last bytes acts", 10, 3, "abc\r\x1b[K", ""},
        {"a wide character wider than the screen is dropped where it is", 1, 5,
         "xxxa \xe6\xbc\xa2\n", "xxxa\n"},
    };
}

// Sequences the terminal knows and ignores: nothing changes, and they take
// no row of the same final byte without their marker or intermediate byte.
// The expected rows are xterm.js's.
std::vector<terminal_case> ignored_cases() {
    return {
        {"DA and its second and third forms change nothing", 10, 3,
         "ab\x1b[c\x1b[0c\x1b[>c\x1b[>0c\x1b[=cc", "abc@"},
        {"DSR, DECDSR and XTMODKEYS off change nothing", 10, 3, "ab\x1b[6n\x1b[5n\x1b[?6n\x1b[>4nc",
         "abc@"},
        {"DECRQM and XTSMPOINTER change nothing", 10, 3,
         "ab\x1b[4$p\x1b[?25$p\x1b[?2026$p\x1b[>1pc", "abc@"},
        {"DECLL, DECSCUSR, DECSCA and XTVERSION change nothing", 10, 3,
         "ab\x1b[1q\x1b[2 q\x1b[ q\x1b[1\"q\x1b[>q\x1b[>0qc", "abc@"},
        {"XTRESTORE is no DECSTBM: the cursor stays", 10, 3, "ab\x1b[?7r\x1b[?1;7rc", "abc@"},
        {"XTSAVE is no SCOSC", 10, 3, "ab\x1b[scd\x1b[?7sef\x1b[uX", "abX@ef"},
        {"window operations change nothing", 10, 3,
         "ab\x1b[22;0t\x1b[23;0t\x1b[8;5;5t\x1b[18t\x1b[14t\x1b[>0;1tc", "abc@"},
        {"XTRMTITLE is no SD", 10, 3, "a\r\nb\x1b[>1T\x1b[>0;1Tc", "a\nbc@"},
        {"XTSMGRAPHICS is no SU", 10, 3, "a\r\nb\x1b[?1;1S\x1b[?2;1;0Sc", "a\nbc@"},
        {"the keyboard protocol of kitty is no SCORC", 10, 3,
         "ab\x1b[scd\x1b[?u\x1b[>1u\x1b[<u\x1b[=1;1uX", "abcdX@"},
        {"DECREQTPARM and media copy change nothing", 10, 3,
         "ab\x1b[x\x1b[1x\x1b[0i\x1b[4i\x1b[?4ic", "abc@"},
        {"a marker or intermediate bytes make another function, or none", 10, 3,
         "abc\r\x1b[2$C\x1b[2!C\x1b[>2C\x1b[2 !Cx", "x@c"},
    };
}

// DECSTR, the soft reset, as xterm.js does it (and xterm: its ReallyReset
// without a full reset).
std::vector<terminal_case> soft_reset_cases() {
    return {
        {"DECSTR keeps the screen and the cursor", 10, 3, "ab\r\ncd\x1b[!pe", "ab\ncde@"},
        {"DECSTR turns IRM off", 10, 3, "abc\r\x1b[4h\x1b[!pX", "X@c"},
        {"DECSTR with a parameter is DECSTR", 10, 3, "abc\r\x1b[4h\x1b[1!pX", "X@c"},
        {"DECSTR makes the region the whole screen and DECOM off, the cursor stays", 10, 5,
         "top\r\nx\x1b[2;3r\x1b[?6h\x1b[2;3H\x1b[!pm\x1b[5;1H\n\nz", "top\nx\n  m\n\n\n\nz@"},
        {"DECSTR turns DECAWM on", 5, 3, "\x1b[?7l\x1b[!pabcdefg", "abcdefg@"},
        {"DECSTR brings ASCII back in every set and ends a single shift", 10, 3,
         "\x1b(0\x1b)0\x1b*0\x0e\x1bN\x1b[!pqq", "qq@"},
        {"DECSTR puts the saved cursor home", 10, 3,
         "ab\x1b"
         "7cd\x1b[!p\x1b"
         "8X",
         "X@cd"},
        {"CSI u after DECSTR goes home too", 10, 3, "ab\x1b[scd\x1b[!p\x1b[uX", "X@cd"},
    };
}

// What only the page shows: looks. The expected rows are xterm.js's cells.
std::vector<terminal_case> look_cases() {
    return {
        {"SGR sets the look", 10, 3, "a\x1b[1;31mb\x1b[mc\n", "a<span class=\"f9 b\">b</span>c\n"},
        {"XTMODKEYS is no SGR", 10, 3, "a\x1b[>4;2mb\x1b[>1mc\n", "abc\n"},
        {"SGR with an intermediate byte is no SGR", 10, 3, "a\x1b[1 mb\x1b[31$mc\n", "abc\n"},
        {"DECSTR resets the look", 10, 3, "a\x1b[1;31mb\x1b[!pc\n",
         "a<span class=\"f9 b\">b</span>c\n"},
        {"DECSTR saves the look of a new terminal", 10, 3,
         "\x1b[32m\x1b"
         "7\x1b[!p\x1b[31m\x1b"
         "8a\n",
         "a\n"},
    };
}

// Every row of the table of CSI sequences has a case: the name of one
// of the cases above that writes it. A row added without one fails here.
const std::map<std::string, std::string> row_cases = {
    {"@", "ICH inserts blanks, cells pushed off the edge are gone"},
    {"A", "CUU CUD CUF CUB move and stop at the edges"},
    {"B", "CUU CUD CUF CUB move and stop at the edges"},
    {"C", "CUU CUD CUF CUB move and stop at the edges"},
    {"D", "CUU CUD CUF CUB move and stop at the edges"},
    {"E", "CNL and CPL go to column 1"},
    {"F", "CNL and CPL go to column 1"},
    {"G", "CHA and HPA set the column"},
    {"H", "CUP and HVP, clamped to the screen"},
    {"I", "CHT and CBT move by stops"},
    {"J", "ED 0 erases from the cursor to the end"},
    {"?J", "DECSED and DECSEL erase as ED and EL"},
    {"K", "EL 0 1 2"},
    {"?K", "DECSED and DECSEL erase as ED and EL"},
    {"L", "IL inserts rows at the cursor, the bottom row is lost"},
    {"M", "DL deletes rows at the cursor"},
    {"P", "DCH deletes cells"},
    {"S", "SU and SD scroll the region"},
    {"?S", "XTSMGRAPHICS is no SU"},
    {"T", "SU and SD scroll the region"},
    {">T", "XTRMTITLE is no SD"},
    {"X", "ECH erases in place, not past the edge"},
    {"Z", "CHT and CBT move by stops"},
    {"`", "CHA and HPA set the column"},
    {"a", "HPR moves right as CUF does, and stops at the last column"},
    {"b", "REP repeats the last character"},
    {"c", "DA and its second and third forms change nothing"},
    {"=c", "DA and its second and third forms change nothing"},
    {">c", "DA and its second and third forms change nothing"},
    {"d", "VPA sets the row"},
    {"e", "VPR moves down and stops at the bottom"},
    {"f", "CUP and HVP, clamped to the screen"},
    {"g", "HTS sets a stop, TBC 0 and 3 clear"},
    {"h", "IRM pushes the rest of the row right"},
    {"?h", "DECOM counts rows from the top of the region"},
    {"i", "DECREQTPARM and media copy change nothing"},
    {"?i", "DECREQTPARM and media copy change nothing"},
    {"l", "IRM pushes the rest of the row right"},
    {"?l", "DECAWM off: the last column is overwritten"},
    {"m", "SGR sets the look"},
    {">m", "XTMODKEYS is no SGR"},
    {"n", "DSR, DECDSR and XTMODKEYS off change nothing"},
    {">n", "DSR, DECDSR and XTMODKEYS off change nothing"},
    {"?n", "DSR, DECDSR and XTMODKEYS off change nothing"},
    {"!p", "DECSTR turns IRM off"},
    {"$p", "DECRQM and XTSMPOINTER change nothing"},
    {">p", "DECRQM and XTSMPOINTER change nothing"},
    {"?$p", "DECRQM and XTSMPOINTER change nothing"},
    {"q", "DECLL, DECSCUSR, DECSCA and XTVERSION change nothing"},
    {" q", "DECLL, DECSCUSR, DECSCA and XTVERSION change nothing"},
    {"\"q", "DECLL, DECSCUSR, DECSCA and XTVERSION change nothing"},
    {">q", "DECLL, DECSCUSR, DECSCA and XTVERSION change nothing"},
    {"r", "DECSTBM moves the cursor home, a region of one row is ignored"},
    {"?r", "XTRESTORE is no DECSTBM: the cursor stays"},
    {"s", "CSI s and CSI u keep the cursor"},
    {"?s", "XTSAVE is no SCOSC"},
    {"t", "window operations change nothing"},
    {">t", "window operations change nothing"},
    {"u", "CSI s and CSI u keep the cursor"},
    {"<u", "the keyboard protocol of kitty is no SCORC"},
    {"=u", "the keyboard protocol of kitty is no SCORC"},
    {">u", "the keyboard protocol of kitty is no SCORC"},
    {"?u", "the keyboard protocol of kitty is no SCORC"},
    {"x", "DECREQTPARM and media copy change nothing"},
};

// A row's key as it is written: marker, intermediate byte, final byte.
std::string row_key(const csi_entry& row) {
    std::string key;
    if (row.marker) key += static_cast<char>(row.marker);
    if (row.intermediate) key += static_cast<char>(row.intermediate);
    return key + static_cast<char>(row.final_byte);
}

// Whether `input` holds a CSI sequence of the row's key.
bool writes_row(const std::string& input, const csi_entry& row) {
    for (size_t at = input.find("\x1b["); at != std::string::npos;
         at = input.find("\x1b[", at + 1)) {
        size_t end = at + 2;
        while (end < input.size() && input[end] >= 0x20 && input[end] <= 0x3f) end++;
        if (end >= input.size()) break;
        std::string inside = input.substr(at + 2, end - at - 2);
        uint8_t marker = !inside.empty() && inside[0] >= '<' && inside[0] <= '?' ? inside[0] : 0;
        uint8_t intermediate = 0;
        for (char c : inside)
            if (c >= 0x20 && c <= 0x2f) intermediate = static_cast<uint8_t>(c);
        if (static_cast<uint8_t>(input[end]) == row.final_byte && marker == row.marker &&
            intermediate == row.intermediate)
            return true;
    }
    return false;
}

class CsiRow : public testing::TestWithParam<csi_entry> {};

TEST_P(CsiRow, HasACaseThatWritesIt) {
    const csi_entry& row = GetParam();
    auto named = row_cases.find(row_key(row));
    ASSERT_NE(named, row_cases.end()) << "no case names the row " << row_key(row);
    std::vector<terminal_case> all;
    for (auto group : {cursor_cases, erase_cases, edit_cases, scroll_cases, save_cases, modes_cases,
                       tabs_cases, wrap_cases, charset_cases, repeat_cases, insert_cases,
                       align_cases, ignored_cases, soft_reset_cases, look_cases})
        for (const terminal_case& c : group()) all.push_back(c);
    const terminal_case* found = nullptr;
    for (const terminal_case& c : all)
        if (named->second == c.name) found = &c;
    ASSERT_NE(found, nullptr) << "no case is named " << named->second;
    EXPECT_TRUE(writes_row(found->input, row)) << found->name << " does not write " << row_key(row);
}

std::vector<csi_entry> table_rows() { return {csi_table, csi_table + csi_table_size}; }

}  // namespace

// Rows of cells (characters beyond ASCII, wide ones, marks) go out whole
// through output buffers of every small size, never past their end.
TEST(Terminal, RowsThroughSmallBuffers) {
    std::string line;
    // One round is 8 columns and 16 bytes, so twelve make 96 columns, three rows of 40. Both lines
    // fill the six rows exactly.
    for (int i = 0; i < 12; i++) line += "a\u00e9\u6f22e\u0301\U0001f600\u2500";
    std::string input = line + "\n" + line + "\x1b[2;3H\u00e9\n";
    std::string whole = written(input, 40, 6, {});
    // Without this, an empty result would equal itself at every buffer size and the test would
    // prove nothing.
    ASSERT_NE(whole.find("\u6f22"), std::string::npos);
    // A full row is five rounds, 80 bytes, so these sizes run from a fifth of a row to one and a
    // half.
    for (uint32_t size = 16; size <= 120; size++)
        ASSERT_EQ(written(input, 40, 6, {}, size), whole) << "buffer of " << size;
}

// REP writes the character again: the screen and the page are those of the
// character written as many times more, in insert mode too, where REP makes
// its room a batch at a time rather than a character (over a full row, a
// pending wrap, a wide character with one column left, without autowrap).
TEST(Terminal, RepIsTheCharacterWrittenAgain) {
    const std::string full(70, 'r');
    struct repeat_case {
        const char* name;
        uint32_t columns;
        std::string before;     // modes and text before the character
        std::string character;  // as it comes
        uint32_t count;
    };
    const std::vector<repeat_case> cases = {
        {"ASCII over rows", 70, "ab", "x", 150},
        {"ASCII in insert mode over a full row", 70, full + "\r\x1b[4h", "x", 150},
        {"ASCII in insert mode mid row", 70, full + "\x1b[1;30H\x1b[4h", "x", 100},
        {"in insert mode with a wrap pending", 70, full + "\x1b[4h", "x", 75},
        {"in insert mode without autowrap", 70, full + "\x1b[1;60H\x1b[?7l\x1b[4h", "x", 30},
        {"beyond ASCII in insert mode", 70, full + "\r\x1b[4h", "\u00e9", 140},
        {"a DEC graphic in insert mode", 70, full + "\r\x1b[4h\x1b(0", "q", 140},
        {"a wide character in insert mode, one column left", 69, full + "\r\x1b[4h", "\u4e2d", 70},
        {"a wide character without insert mode", 69, "a", "\u4e2d", 70},
        {"in a colour and insert mode", 70, full + "\r\x1b[31;44m\x1b[4h", "x", 90},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string repeated = c.before + c.character + "\x1b[" + std::to_string(c.count) + "b";
        std::string written_out = c.before;
        for (uint32_t i = 0; i <= c.count; i++) written_out += c.character;
        EXPECT_EQ(written(repeated, c.columns, 5, {}), written(written_out, c.columns, 5, {}));
        EXPECT_EQ(painted(repeated, c.columns, 5, {}), painted(written_out, c.columns, 5, {}));
    }
}

// The mapped sets are written a batch at a time as characters of one
// column, as ASCII is.
TEST(Terminal, MappedCharactersTakeOneColumn) {
    for (char32_t c : std::u32string(U"\u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424"
                                     U"\u240b\u2518\u2510\u250c\u2514\u253c\u23ba\u23bb\u2500"
                                     U"\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264\u2265"
                                     U"\u03c0\u2260\u00a3\u00b7"))
        EXPECT_EQ(character_width(c), 1u) << std::hex << static_cast<uint32_t>(c);
}

// Rows that move in a scroll region, and which rows join into one line as
// they move, after DCH and at LF. The expected rows of this group are
// xterm.js's (@xterm/headless) for the same bytes: its mark of a wrap
// belongs to the row that goes on from the one above, and moves with that
// row. tmux 3.3a differs where a comment says so.
std::vector<terminal_case> region_cases() {
    return {
        // tmux homes to the first row of the screen.
        {"DECSTBM in origin mode homes to the top of the new region", 10, 6, "\x1b[?6h\x1b[3;5rx",
         "\n\nx@"},
        {"DECSTBM with origin mode on from an earlier region", 10, 6, "\x1b[2;3r\x1b[?6h\x1b[4;5rx",
         "\n\n\nx@"},
        // tmux ends a row's join where rows move in below it, and keeps the
        // row moved down a line of its own.
        {"IL below a wrapped row parts it; the last blank row goes on into the row moved down", 10,
         5, "0123456789ABCDEFGHIJ\x1b[2;1H\x1b[L", "0123456789\n@         ABCDEFGHIJ"},
        {"IL inside a wrapped line: the rows moved down keep their joins", 10, 5,
         "0123456789ABCDEFGHIJabc\x1b[2;1H\x1b[L\x1b[5;1H",
         "0123456789\n          ABCDEFGHIJabc\n@"},
        {"DL brings up a row of its own under a wrapped row: they do not join", 10, 5,
         "0123456789ABCDEFGHIJ\r\nabc\x1b[2;1H\x1b[M", "0123456789\n@bc"},
        {"LF at the bottom of a region under a wrapped row parts it", 10, 5,
         "0123456789ABCDEFGHIJ\x1b[2;3r\x1b[3;1H\nx", "0123456789\n\nx@"},
        {"SU: the blank row that comes in goes on into the row below the region", 10, 5,
         "top\r\n0123456789ABCDEFGHIJ\x1b[1;2r\x1b[S\x1b[r\x1b[5;1H",
         "top\n0123456789\n          ABCDEFGHIJ\n\n@"},
        {"SD: the row moved to the bottom of the region goes on into the row below", 10, 5,
         "top\r\n0123456789ABCDEFGHIJ\x1b[1;2r\x1b[T\x1b[r\x1b[5;1H",
         "\ntop       ABCDEFGHIJ\n\n@"},
        {"SD: a row of text beyond ASCII moved to the bottom of the region holds its blanks", 10, 5,
         "t\xc3\xa9\xe4\xb8\xad\r\n0123456789ABCDEFGHIJ\x1b[1;2r\x1b[T\x1b[r\x1b[5;1H",
         "\nt\xc3\xa9\xe4\xb8\xad      ABCDEFGHIJ\n\n@"},
        {"a wrap at the bottom of a region joins the row that scrolled up to the new one", 10, 5,
         "top\r\n0123456789ABCDEFGHIJ\x1b[1;2r\x1b[2;1HxxxxxxxxxxYY\x1b[r\x1b[5;1H",
         "top\nxxxxxxxxxxYY        ABCDEFGHIJ\n\n@"},
        {"DCH in a wrapped row keeps its blanks inside the line", 10, 4,
         "0123456789AB\x1b[1;2H\x1b[3P", "0@56789   AB"},
        // Under a line on the page that goes on into the top row.
        {"RI at the top ends the line on the page; the blank row goes on into the row moved down",
         10, 3, "0123456789ABCDEFGHIJ\r\n\r\n\x1b[H\x1bM\x1b[3;1H",
         "0123456789\n          ABCDEFGHIJ\n@"},
        {"DL at the top ends the line on the page", 10, 3,
         "0123456789ABCDEFGHIJ\r\n\r\n\x1b[H\x1b[M\x1b[3;1H", "0123456789\n\n\n@"},
        {"DL at the top keeps the line on the page going on into a row that went on", 10, 3,
         "0123456789ABCDEFGHIJKLMNOPQRST\r\n\x1b[H\x1b[M\x1b[3;1H", "0123456789KLMNOPQRST\n\n@"},
        {"RI, IL and DL at the top of the alternate screen leave the line on the page", 10, 3,
         "0123456789ABCDEFGHIJ\r\n\r\n\x1b[?1049h\x1bM\x1b[L\x1b[M\x1b[?1049l\x1b[3;1H",
         "0123456789ABCDEFGHIJ\n\n@"},
        // tmux keeps the two rows joined.
        {"LF down from a wrapped row parts it from the next", 10, 5,
         "0123456789ABCDEFGHIJ012\x1b[2A\n\n", "0123456789\nABCDEFGHIJ\n@12"},
    };
}
// A row of the table as its key is written.
void PrintTo(const csi_entry& row, std::ostream* os) { *os << "CSI " << row_key(row); }

INSTANTIATE_TEST_SUITE_P(End, TerminalWrites, testing::ValuesIn(end_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Cursor, TerminalShows, testing::ValuesIn(cursor_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Erase, TerminalShows, testing::ValuesIn(erase_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Edit, TerminalShows, testing::ValuesIn(edit_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Scroll, TerminalShows, testing::ValuesIn(scroll_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(SavedCursor, TerminalShows, testing::ValuesIn(save_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Modes, TerminalShows, testing::ValuesIn(modes_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Tabs, TerminalShows, testing::ValuesIn(tabs_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Wrap, TerminalShows, testing::ValuesIn(wrap_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(CharacterSets, TerminalShows, testing::ValuesIn(charset_cases()),
                         case_name());
INSTANTIATE_TEST_SUITE_P(Repeat, TerminalShows, testing::ValuesIn(repeat_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Strings, TerminalShows, testing::ValuesIn(string_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(InsertMode, TerminalShows, testing::ValuesIn(insert_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Alignment, TerminalShows, testing::ValuesIn(align_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Region, TerminalShows, testing::ValuesIn(region_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Ignored, TerminalShows, testing::ValuesIn(ignored_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(SoftReset, TerminalShows, testing::ValuesIn(soft_reset_cases()),
                         case_name());
INSTANTIATE_TEST_SUITE_P(Looks, TerminalPaints, testing::ValuesIn(look_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Table, CsiRow, testing::ValuesIn(table_rows()),
                         [](const testing::TestParamInfo<csi_entry>& info) {
                             return sequence_test_name(row_key(info.param));
                         });
