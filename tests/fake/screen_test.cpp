// The -screen flavour against the recording stand-in: the lines of the page
// for tables of inputs, the document around them, when lines are written,
// bounds, and the same page for every way of cutting the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "backends/screen.h"
#include "core/converter.h"
#include "core/options.h"
#include "tests/fake/case_names.h"
#include "tests/fake/fake_kernel32.h"
#include "tests/fake/scan_pieces.h"

namespace {

// The kind decides in play which emit function gets the pieces: text goes to emit_screen_text, an
// escape sequence to emit_screen_escape, a control string to emit_screen_string.
enum step_kind { text_step, escape_step, string_step, end_step };

struct step {
    // For text_step and escape_step play reads pieces[0] and nothing after it, so such a step
    // needs exactly one piece; only string_step walks the whole vector.
    step_kind kind;
    std::vector<std::string> pieces;  // a control string may come in several
};

// One T is one call of emit_screen_text, so two in a row stand for text cut between two reads.
// Controls such as CR, LF, BS and TAB travel inside the text, not as steps of their own.
step T(const std::string& bytes) { return {text_step, {bytes}}; }
// ESC is joined on at run time, which keeps it apart from what follows: written as one literal,
// the c of ESC c would be read as a further hex digit of \x1b.
step E(const std::string& after_esc) { return {escape_step, {"\x1b" + after_esc}}; }
// An OSC string's content, in one piece or several.
step O(const std::string& content) { return {string_step, {content}}; }
// play sends the opening ESC ] and the closing BEL as calls of their own, so even content given in
// one piece reaches the backend in three calls. The pieces here hold the content alone.
step O(const std::vector<std::string>& pieces) { return {string_step, pieces}; }

std::vector<uint8_t> sink_buffer(output_buffer_size);
// Some tests point this sink at a buffer that lives only as long as the test. A new run therefore
// has to go through init_output, as start and page_with do, before anything is sent.
output_sink sink;

// Everything the page has so far: what was written and what waits in the sink.
std::string so_far() {
    // Written bytes come first because the sink holds what follows them. Reading both without a
    // flush lets a test see when a row goes out without itself causing a write.
    return fake::std_out()->written() +
           std::string(reinterpret_cast<const char*>(sink.data), sink.used);
}

// The size of the terminal the next backend gets, as -size sets it.
uint32_t chosen_columns = default_columns;
// These values outlive a test. Tests that change them put 160 by 100 back at their end, because
// the expected strings elsewhere depend on it: the move far to the right expects 159 blanks before
// its x.
uint32_t chosen_rows = default_rows;
// Takes effect with the next backend made; a screen that is already running keeps the size it was
// given.
void set_screen_size(uint32_t columns, uint32_t rows) {
    chosen_columns = columns;
    chosen_rows = rows;
}

// The backend's state, as the converter provides it.
std::vector<uint64_t> state_block((sizeof(screen_state) + 7) / 8);
backend screen;

// The zeroed options leave title and input null and light and fragment false, so a page made this
// way is a whole document in the dark scheme, titled "ombrix" unless the input sets a window
// title.
backend make_screen() {
    options chosen = {};
    chosen.columns = chosen_columns;
    chosen.rows = chosen_rows;
    return screen_backend(state_block.data(), chosen);
}

void start() {
    fake::reset();
    init_output(&sink, fake::as_handle(fake::std_out()), sink_buffer.data(), output_buffer_size);
    screen = make_screen();
    screen.ops->begin_output(screen.self, &sink);
}

// The length goes with the pointer, so bytes may hold a NUL. The string of C0 controls in
// character_cases begins with one.
void send(piece_op op, const std::string& bytes) {
    op(screen.self, &sink, reinterpret_cast<const uint8_t*>(bytes.data()),
       static_cast<uint32_t>(bytes.size()));
}

void play(const std::vector<step>& steps, bool finish = true) {
    for (const step& s : steps) {
        switch (s.kind) {
        case text_step: send(emit_screen_text, s.pieces[0]); break;
        case escape_step:
            // CSI sequences and the other escapes, as the scan loop hands them on.
            send(s.pieces[0][1] == '[' ? emit_screen_escape : emit_screen_short_escape,
                 s.pieces[0]);
            break;
        case string_step:
            send(emit_screen_string, "\x1b]");
            for (const std::string& piece : s.pieces) send(emit_screen_string, piece);
            send(emit_screen_string, "\x07");
            break;
        case end_step: break;
        }
    }
    if (finish) {
        end_screen(screen.self, &sink);
        EXPECT_EQ(flush_output(&sink), 1);
    }
}

std::string page(const std::vector<step>& steps) {
    start();
    play(steps);
    return fake::std_out()->written();
}

// The newline belongs to the marker: an HTML parser drops one newline straight after the PRE tag.
// An empty first row is therefore still shown, and the case for it expects two further newlines
// here.
const std::string pre_start = "<pre>\n";
const std::string pre_end = "</pre>\n</body>\n</html>\n";

// What the PRE element holds.
std::string lines_of(const std::string& document) {
    // A document of the wrong shape comes back as a text that holds all of it, so the failed
    // comparison in the caller prints what was really written. A fragment lands here too, as its
    // PRE tag carries a class.
    size_t start = document.find(pre_start);
    // The size is tested before the subtraction below, which is unsigned and would wrap for a
    // document shorter than the 23 bytes of pre_end.
    if (start == std::string::npos || document.size() < pre_end.size() ||
        document.compare(document.size() - pre_end.size(), pre_end.size(), pre_end) != 0)
        return "(no document: " + document + ")";
    // From here start is the first byte of the rows. With the tag found at 100 in a document of
    // 200 bytes, start becomes 106 and the rows are 200 - 23 - 106 = 71 bytes long.
    start += pre_start.size();
    return document.substr(start, document.size() - pre_end.size() - start);
}

// Returns the title as it stands in the markup, entities included, so expected titles are written
// escaped. The 7 is the length of the opening tag.
std::string title_of(const std::string& document) {
    size_t start = document.find("<title>");
    size_t end = document.find("</title>");
    if (start == std::string::npos || end == std::string::npos) return "(no title)";
    return document.substr(start + 7, end - start - 7);
}

// Neither this nor styled and link escapes anything: text, classes and address must be given as
// the page has them. An element with both a class and a style is spelled out by hand in the
// tables, class first.
std::string span(const std::string& classes, const std::string& text) {
    return "<span class=\"" + classes + "\">" + text + "</span>";
}
std::string styled(const std::string& style, const std::string& text) {
    return "<span style=\"" + style + "\">" + text + "</span>";
}
std::string link(const std::string& href, const std::string& text) {
    return "<a href=\"" + href + "\">" + text + "</a>";
}

// The lines are compared whole, with their newlines. They end in one only if the input ended its
// last row, so "two" without LF is expected without a newline.
struct screen_case {
    const char* name;
    std::vector<step> steps;
    std::string lines;
};

const std::string fffd = "\xef\xbf\xbd";

std::vector<screen_case> line_model_cases() {
    return {
        {"a progress bar redrawn with CR shows its last state", {T("10%\r20%\r30%\n")}, "30%\n"},
        {"shorter text after CR overwrites the front only", {T("abcdef\rxy\n")}, "xycdef\n"},
        {"CR LF ends the line once", {T("a\r\nb\r\n")}, "a\nb\n"},
        {"ESC[K after CR removes the rest", {T("abcdef\rxy"), E("[K"), T("\n")}, "xy\n"},
        {"ESC[0K is ESC[K; at the end it changes nothing",
         {T("ab"), E("[0K"), T("c"), E("[K\n")},
         "abc"},
        {"ESC[1K blanks up to and with the cursor",
         {T("abcdef"), E("[3D"), E("[1K"), T("\n")},
         "    ef\n"},
        {"ESC[2K blanks the line, the cursor stays", {T("abc"), E("[2K"), T("x\n")}, "   x\n"},
        {"BS moves back one column", {T("ab\bc\n")}, "ac\n"},
        {"BS stops at column 0", {T("\b\bx\n")}, "x\n"},
        {"TAB fills with spaces to the next multiple of 8",
         {T("a\tb\n12345678\tx\n")},
         "a       b\n12345678        x\n"},
        {"TAB moves over text without erasing it", {T("abcdefghij\r\tX\n")}, "abcdefghXj\n"},
        {"a trailing TAB writes nothing", {T("ab\t\n")}, "ab\n"},
        {"ESC[nG moves to column n", {T("abc"), E("[6G"), T("x\n")}, "abc  x\n"},
        {"ESC[G and ESC[0G go to column 1",
         {T("abc"), E("[G"), T("X"), E("[0G"), T("Y\n")},
         "Ybc\n"},
        {"ESC[nC and ESC[nD move right and left",
         {T("ab"), E("[2C"), T("c"), E("[4D"), T("X\n")},
         "aX  c\n"},
        {"ESC[C and ESC[D move by one", {T("ab"), E("[D"), E("[D"), E("[C"), T("X\n")}, "aX\n"},
        {"ESC[nD stops at column 0", {T("ab"), E("[99D"), T("X\n")}, "Xb\n"},
        {"a move far past the text stops at the last column",
         {E("[99999999C"), T("x\n")},
         std::string(159, ' ') + "x\n"},
        {"ESC[nX blanks n cells in place",
         {T("abcdef\r"), E("[2C"), E("[2X"), T("\n")},
         "ab  ef\n"},
        {"ESC[nP deletes n cells", {T("abcdef\r"), E("[2C"), E("[2P"), T("\n")}, "abef\n"},
        {"ESC[n@ inserts n blanks", {T("abcdef\r"), E("[2C"), E("[2@"), T("X\n")}, "abX cdef\n"},
        {"overstrike: _ BS x is an underlined x, x BS x a bold x",
         {T("_\bu x\bx y\b_\n")},
         span("u", "u") + " " + span("b", "x") + " " + span("u", "y") + "\n"},
        {"overstrikes add up",
         {T("_\bb\bb c\bc\b_\n")},
         span("b u", "b") + " " + span("b u", "c") + "\n"},
        {"overstrike of different characters just overwrites", {T("a\bb\n")}, "b\n"},
        {"overstrikes in the two columns before the last",
         {T(std::string(157, 'a') + "_\bxy\by\n")},
         std::string(157, 'a') + span("u", "x") + span("b", "y") + "\n"},
        // With the wrap pending BS goes back from the last column, as in
        // xterm: the second y lands one column before the first.
        {"BS from the last column",
         {T(std::string(159, 'a') + "y\by\n")},
         std::string(158, 'a') + "yy\n"},
        {"an overstrike across two reads",
         {T("_"), T("\b"), T("x y\b"), T("y\n")},
         span("u", "x") + " " + span("b", "y") + "\n"},
        {"a character after CR is no overstrike", {T("x\rx\n")}, "x\n"},
        {"man-style bold and underlined words",
         {T("N\bNA\bAM\bME\bE\n_\bf_\bi_\bl_\be\n")},
         span("b", "NAME") + "\n" + span("u", "file") + "\n"},
        {"man-style words after indentation and after other text",
         {T("       b\bba\bas\bsh\bh - a _\bf_\bi_\bl_\be, x\by\n")},
         "       " + span("b", "bash") + " - a " + span("u", "file") + ", y\n"},
        {"box drawing and block elements, one column each, in a bar of colours",
         {T("\u250c\u2500\u2510 "), E("[32m"), T("\u2588\u2588\u258c"), E("[m"), T("\u2591|\n")},
         "\u250c\u2500\u2510 " + span("f2", "\u2588\u2588\u258c") + "\u2591|\n"},
        {"a wide character takes two columns", {T("\xe4\xb8\xad\tx\n")}, "\xe4\xb8\xad      x\n"},
        {"overwriting half a wide character blanks the other half",
         {T("\xe4\xb8\xad\xe4\xb8\xad\ra"), E("[2C"), T("b\n")},
         "a  b\n"},
        {"a combining mark stays with its character",
         {T("e\xcc\x81x\re\xcc\x81\n")},
         "e\xcc\x81x\n"},
        {"overwriting a character drops its mark", {T("e\xcc\x81\rf\n")}, "f\n"},
        {"a mark with nothing before it gets its own cell", {T("\xcc\x81x\n")}, "\xcc\x81x\n"},
        {"a line across many reads",
         {T("ab"), T("c\r"), T("X"), E("[1C"), T("Y"), T("\n")},
         "XbY\n"},
        {"the last line needs no LF", {T("one\ntwo")}, "one\ntwo"},
        {"an empty first line is kept", {T("\n\nx\n")}, "\n\nx\n"},
    };
}

std::vector<screen_case> character_cases() {
    std::string controls;
    for (int c = 0; c < 0x20; c++) {
        // BS, TAB, LF, VT, FF and CR move the cursor; ESC starts a sequence.
        if ((c >= '\b' && c <= '\r') || c == 0x1b) continue;
        controls += static_cast<char>(c);
    }
    return {
        {"HTML specials are escaped",
         {T("<a href=\"x\">&amp;</a>\n")},
         "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;\n"},
        {"valid UTF-8 passes as it is",
         {T("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!\n")},
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!\n"},
        // As on a terminal: BEL, NUL, ENQ, SO and SI, DEL take no cell.
        {"C0 controls show nothing", {T("a" + controls + "b\n")}, "ab\n"},
        {"DEL shows nothing",
         {T("a\x7f"
            "b\n")},
         "ab\n"},
        {"a BEL after CR leaves the text as it was", {T("12345\r\a\n")}, "12345\n"},
        {"C1 controls and noncharacters are U+FFFD",
         {T("\xc2\x85\xef\xbf\xbe\xef\xb7\x90\n")},
         fffd + fffd + fffd + "\n"},
        {"a byte that starts nothing",
         {T("a\xff"
            "b\x80\n")},
         "a" + fffd + "b" + fffd + "\n"},
        {"overlong forms", {T("\xc0\x80\xe0\x80\xaf\n")}, fffd + fffd + fffd + fffd + fffd + "\n"},
        {"a surrogate", {T("\xed\xa0\x80\n")}, fffd + fffd + fffd + "\n"},
        {"past U+10FFFF", {T("\xf4\x90\x80\x80\n")}, fffd + fffd + fffd + fffd + "\n"},
        {"a sequence cut short by ASCII is one U+FFFD", {T("\xe2\x82x\n")}, fffd + "x\n"},
        {"a sequence cut short by a control", {T("\xe2\x82\n")}, fffd + "\n"},
        {"a sequence cut short by an escape sequence",
         {T("\xc3"), E("[m"), T("x\n")},
         fffd + "x\n"},
        {"a sequence across two reads", {T("\xe2"), T("\x82"), T("\xac\n")}, "\xe2\x82\xac\n"},
        {"a sequence cut short by the end of the input", {T("a\xf0\x9f\x98")}, "a" + fffd},
    };
}

std::vector<screen_case> attribute_cases() {
    return {
        {"a colour up to the reset",
         {E("[31m"), T("r"), E("[0m"), T("n\n")},
         span("f1", "r") + "n\n"},
        {"ESC[m resets", {E("[1m"), T("a"), E("[m"), T("b\n")}, span("b", "a") + "b\n"},
        // As compilers quote names: ‘ and ’ right after each change of look.
        {"characters beyond ASCII that start a look",
         {T("a"), E("[1m"), T("\u2018b\u2019"), E("[m"), T("\u2019\u00e9"), E("[31m"),
          T("\u20ac\n")},
         "a" + span("b", "\u2018b\u2019") + "\u2019\u00e9" + span("f1", "\u20ac") + "\n"},
        {"a row that starts with one in a look",
         {E("[32m"), T("\u00e9"), E("[m"), T("\u20ac\n")},
         span("f2", "\u00e9") + "\u20ac\n"},
        {"one in a look after a gap",
         {T("a"), E("[2C"), E("[31m"), T("\u00e9"), E("[1m"), T("\u00e9\n")},
         "a  " + span("f1", "\u00e9") + span("f9 b", "\u00e9") + "\n"},
        {"attributes last across lines",
         {E("[32m"), T("a\nb\n")},
         span("f2", "a") + "\n" + span("f2", "b") + "\n"},
        {"bold brightens the 8 base colours",
         {E("[1;31m"), T("a"), E("[22;91m"), T("b\n")},
         span("f9 b", "a") + span("f9", "b") + "\n"},
        {"background classes",
         {E("[42m"), T("a"), E("[102m"), T("b"), E("[49m"), T("c\n")},
         span("g2", "a") + span("g10", "b") + "c\n"},
        {"dim, italic, underline, strike, overline",
         {E("[2;3;4;9;53m"), T("a"), E("[22;23;24;29;55m"), T("b\n")},
         span("d i uso", "a") + "b\n"},
        {"each decoration alone",
         {E("[9m"), T("s"), E("[29;53m"), T("o\n")},
         span("s", "s") + span("o", "o") + "\n"},
        {"underline styles",
         {E("[4:2m"), T("a"), E("[4:3m"), T("b"), E("[21m"), T("c"), E("[4:1m"), T("d"), E("[4:0m"),
          T("e\n")},
         span("u u2", "a") + span("u u3", "b") + span("u u2", "c") + span("u", "d") + "e\n"},
        {"4;3 is underline and italic", {E("[4;3m"), T("a\n")}, span("i u", "a") + "\n"},
        {"inverse of the default colours",
         {E("[7m"), T("a"), E("[27m"), T("b\n")},
         span("fr gr", "a") + "b\n"},
        {"inverse swaps the colours",
         {E("[31;42;7m"), T("a"), E("[39m"), T("b\n")},
         span("f2 g1", "a") + span("f2 gr", "b") + "\n"},
        {"bold brightens before inverse swaps",
         {E("[1;31;7m"), T("a\n")},
         span("fr g9 b", "a") + "\n"},
        {"conceal",
         {E("[8;31m"), T("a"), E("[28m"), T("b\n")},
         span("h", "a") + span("f1", "b") + "\n"},
        {"blink is not shown", {E("[5m"), T("a"), E("[25;6m"), T("b\n")}, "ab\n"},
        {"256 colours",
         {E("[38;5;196;48;5;21m"), T("a"), E("[38;5;3;1m"), T("b\n")},
         styled("color:var(--c196);background-color:var(--c21);", "a") +
             "<span class=\"f3 b\" style=\"background-color:var(--c21);\">b</span>\n"},
        {"true colour",
         {E("[38;2;1;2;3m"), T("a"), E("[0;48;2;255;0;16m"), T("b\n")},
         styled("color:#010203;", "a") + styled("background-color:#ff0010;", "b") + "\n"},
        {"the colon forms",
         {E("[38:5:208m"), T("a"), E("[38:2::1:2:3m"), T("b"), E("[38:2:4:5:6m"), T("c"),
          E("[48:2:0:7:8:9m"), T("d\n")},
         styled("color:var(--c208);", "a") + styled("color:#010203;", "b") +
             styled("color:#040506;", "c") +
             styled("color:#040506;background-color:#070809;", "d") + "\n"},
        {"underline colour and its reset",
         {E("[4;58;5;9m"), T("a"), E("[58:2::10:20:30m"), T("b"), E("[59m"), T("c\n")},
         "<span class=\"u\" style=\"text-decoration-color:var(--c9);\">a</span>"
         "<span class=\"u\" style=\"text-decoration-color:#0a141e;\">b</span>" +
             span("u", "c") + "\n"},
        {"39 and 49 restore the defaults",
         {E("[31;41;39m"), T("a"), E("[49m"), T("b\n")},
         span("g1", "a") + "b\n"},
        {"colour values out of range are ignored",
         {E("[31m"), E("[38;5;256m"), T("a"), E("[38;2;1;2;300;1m"), T("b\n")},
         span("f1", "a") + span("f9 b", "b") + "\n"},
        {"an unfinished colour ends the sequence",
         {E("[38;5m"), T("a"), E("[1;38;2;1m"), T("b\n")},
         "a" + span("b", "b") + "\n"},
        {"private and intermediate forms are no SGR",
         {E("[>4;2m"), E("[?1m"), E("[1 m"), T("a\n")},
         "a\n"},
        {"sub-parameters outside SGR void the sequence", {T("ab"), E("[1:2D"), T("c\n")}, "abc\n"},
        // Painted to the right edge, as xterm paints an erase (bce).
        {"ESC[2K with a background colours the row",
         {T("abc"), E("[44m"), E("[2K"), E("[m"), T("\n")},
         span("g4", std::string(160, ' ')) + "\n"},
        {"ESC[K with a background colours the rest of the row",
         {T("abc\r"), E("[1C"), E("[44m"), E("[K"), E("[m"), T("\n")},
         "a" + span("g4", std::string(159, ' ')) + "\n"},
        {"... and from the end of its text",
         {T("abc"), E("[44m"), E("[K"), E("[m"), T("\n")},
         "abc" + span("g4", std::string(157, ' ')) + "\n"},
        {"ESC[n@ at the end with a background colours the new cells",
         {T("ab"), E("[41m"), E("[3@"), E("[m"), T("\n"), T("ab"), E("[3@"), T("\n")},
         "ab" + span("g1", "   ") + "\nab\n"},
        {"ESC[nX with a background colours past the end",
         {T("a"), E("[44m"), E("[3X"), E("[m"), T("\n")},
         "a" + span("g4", "   ") + "\n"},
        {"erased cells take the background only",
         {E("[1;4;31;44m"), T("ab\r"), E("[1X"), T("\n")},
         span("g4", " ") + span("f9 g4 b u", "b") + "\n"},
        {"grep --color lines lose their ESC[K",
         {E("[01;31m"), E("[K"), T("match"), E("[m"), E("[K"), T(" rest\n")},
         span("f9 b", "match") + " rest\n"},
    };
}

std::vector<screen_case> link_cases() {
    return {
        {"an OSC 8 link",
         {O("8;;https://example.com/a?b=1&c=2"), T("x"), O("8;;"), T("y\n")},
         link("https://example.com/a?b=1&amp;c=2", "x") + "y\n"},
        {"every allowed scheme, in any letter case",
         {O("8;;HTTP://a"), T("1"), O("8;;ftp://b"), T("2"), O("8;;file:///c"), T("3"),
          O("8;;mailto:d@e"), T("4"), O("8;;Https://f"), T("5"), O("8;;"), T("\n")},
         link("HTTP://a", "1") + link("ftp://b", "2") + link("file:///c", "3") +
             link("mailto:d@e", "4") + link("Https://f", "5") + "\n"},
        {"other schemes keep the text and drop the link",
         {O("8;;javascript:alert(1)"), T("a"), O("8;;data:text/html,x"), T("b"), O("8;;https"),
          T("c"), O("8;;httpx://d"), T("d"), O("8;;"), T("\n")},
         "abcd\n"},
        {"each scheme at its shortest and in mixed case, and cut short",
         {O("8;;ftp:"),  T("1"), O("8;;http:"),   T("2"), O("8;;MAILTO:"), T("3"),
          O("8;;fTp:x"), T("4"), O("8;;hTtPs:y"), T("5"), O("8;;FILE:z"),  T("6"),
          O("8;;ftp"),   T("a"), O("8;;mailto"),  T("b"), O("8;;file"),    T("c"),
          O("8;;htt"),   T("d"), O("8;;ftp\x1a"), T("e"), O("8;;mail:"),   T("f"),
          O("8;;"),      T("\n")},
         link("ftp:", "1") + link("http:", "2") + link("MAILTO:", "3") + link("fTp:x", "4") +
             link("hTtPs:y", "5") + link("FILE:z", "6") + "abcdef\n"},
        {"quotes, angle brackets and more are percent-encoded",
         {O("8;;http://e/\"<>'` x\xc3\xa9\x01"), T("a\n")},
         link("http://e/%22%3C%3E%27%60%20x%C3%A9%01", "a") + "\n"},
        {"a link across lines is closed and opened again",
         {O("8;;http://x"), T("a\nb"), O("8;;"), T("\n")},
         link("http://x", "a") + "\n" + link("http://x", "b") + "\n"},
        {"attributes inside a link",
         {O("8;;http://x"), E("[31m"), T("a"), E("[m"), T("b"), O("8;;"), T("\n")},
         "<a href=\"http://x\">" + span("f1", "a") + "b</a>\n"},
        {"parameters before the URI",
         {O("8;id=7:x=y;http://x"), T("a\n")},
         link("http://x", "a") + "\n"},
        {"two links side by side",
         {O("8;;http://a"), T("1"), O("8;;http://b"), T("2\n")},
         link("http://a", "1") + link("http://b", "2") + "\n"},
        {"a link in pieces",
         {O(std::vector<std::string>{"8", ";;ht", "tp://x/", "y"}), T("a\n")},
         link("http://x/y", "a") + "\n"},
        {"a redrawn linked line shows its last state",
         {O("8;;http://a"), T("10%"), O("8;;"), T("\r"), O("8;;http://a"), T("99%"), O("8;;"),
          T("\n")},
         link("http://a", "99%") + "\n"},
        {"without the second ';' nothing changes", {O("8;http://x"), T("a\n")}, "a\n"},
        {"a dropped link ends the link before it",
         {O("8;;http://a"), T("1"), O("8;;javascript:x"), T("2\n")},
         link("http://a", "1") + "2\n"},
        {"a link longer than the bound is dropped",
         {O("8;;http://" + std::string(70000, 'a')), T("x\n")},
         "x\n"},
        {"other OSC strings do nothing",
         {O("1;icon"), O("7;file:///tmp"), O("133;A"), T("a\n")},
         "a\n"},
    };
}

void PrintTo(const screen_case& c, std::ostream* os) { *os << c.name; }

class ScreenPage : public testing::TestWithParam<screen_case> {};

TEST_P(ScreenPage, HasTheseLines) { EXPECT_EQ(lines_of(page(GetParam().steps)), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(LineModel, ScreenPage, testing::ValuesIn(line_model_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Characters, ScreenPage, testing::ValuesIn(character_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Attributes, ScreenPage, testing::ValuesIn(attribute_cases()), case_name());
INSTANTIATE_TEST_SUITE_P(Links, ScreenPage, testing::ValuesIn(link_cases()), case_name());

// A link the same as one of the last eight added is that link again: text
// in it goes on in the same element. Links that differ in one byte, at any
// place of links of any length, are two; so is one added before the last
// eight.
TEST(ScreenLinks, TheSameAsOneOfTheLastEightIsThatLink) {
    for (size_t length = 5; length <= 26; length++) {
        std::string scheme = length < 8 ? "ftp:" : "http://";
        std::string a = scheme + std::string(length - scheme.size(), 'a');
        // Every letter in the other case: a link that shows the same page
        // may differ in the case of its scheme too.
        for (size_t at = 0; at < length; at++) {
            if (!isalpha(static_cast<unsigned char>(a[at]))) continue;
            std::string b = a;
            b[at] ^= 0x20;
            EXPECT_EQ(lines_of(page({O("8;;" + a), T("1"), O("8;;" + b), O("8;;" + a), T("2"),
                                     O("8;;" + b), T("3"), O("8;;"), T("\n")})),
                      link(a, "12") + link(b, "3") + "\n")
                << a << " and " << b;
        }
    }
    for (size_t between = 0; between <= 10; between++) {
        // Links of the same length as the first, and others.
        std::vector<step> steps = {O("8;;http://x/a"), T("1")};
        for (size_t i = 0; i < between; i++)
            steps.push_back(O("8;;http://x/" + std::string(i % 2 ? 1 : 2, 'b' + i)));
        steps.insert(steps.end(), {O("8;;http://x/a"), T("2"), O("8;;"), T("\n")});
        std::string expected = between < 8 ? link("http://x/a", "12")
                                           : link("http://x/a", "1") + link("http://x/a", "2");
        EXPECT_EQ(lines_of(page(steps)), expected + "\n") << between << " between";
    }
}

// Every byte a link may hold, at every place of links of several lengths
// on either side of the blocks a link is looked at in, twice in some: each
// goes into the attribute as it is, percent-encoded, or as a character
// reference.
TEST(ScreenLinks, EveryByteAtEveryPlaceOfTheAttribute) {
    auto href_of = [](const std::string& uri) {
        std::string href;
        for (unsigned char b : uri) {
            if (b <= 0x20 || b >= 0x7F ||
                std::string("\"<>\\^`{|}'").find(b) != std::string::npos) {
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", b);
                href += hex;
            } else if (b == '&') {
                href += "&amp;";
            } else {
                href += static_cast<char>(b);
            }
        }
        return href;
    };
    for (int b = 0; b < 256; b++) {
        if (b == 0x07 || b == 0x1b) continue;  // they end the string
        std::vector<step> steps;
        std::string expected;
        for (size_t length : {15, 16, 17, 31, 32, 33, 47}) {
            for (size_t at = 9; at < length; at++) {
                std::string uri = "http://e/" + std::string(length - 9, 'a');
                uri[at] = static_cast<char>(b);
                if (at + 2 < length) uri[at + 2] = static_cast<char>(b);
                steps.push_back(O("8;;" + uri));
                steps.push_back(T("x"));
                steps.push_back(O("8;;"));
                steps.push_back(T("\n"));
                expected += link(href_of(uri), "x") + "\n";
            }
        }
        ASSERT_EQ(lines_of(page(steps)), expected) << "byte " << b;
    }
}

// The page of a small screen: what leaves it, and in which order.
struct sized_case {
    const char* name;
    uint32_t columns, rows;
    std::vector<step> steps;
    std::string lines;
};

void PrintTo(const sized_case& c, std::ostream* os) { *os << c.name; }

std::vector<sized_case> page_of_the_screen_cases() {
    const std::vector<sized_case> table = {
        {"rows joined by a wrap are one line, a look cut by the wrap one element",
         4,
         3,
         {E("[31m"), T("abcdef"), E("[m"), T("\n")},
         span("f1", "abcdef") + "\n"},
        {"a link cut by a wrap is one link across the joined rows",
         4,
         3,
         {O("8;;http://x"), T("abcdef"), O("8;;"), T("\n")},
         link("http://x", "abcdef") + "\n"},
        {"a look that changes at the wrap is closed there",
         4,
         3,
         {E("[31m"), T("abcd"), E("[32m"), T("ef"), E("[m"), T("\n")},
         span("f1", "abcd") + span("f2", "ef") + "\n"},
        {"rows at the end that show nothing are left out",
         10,
         4,
         {T("a\nbc"), E("[1K"), T("\n"), E("[4;1H"), T("   ")},
         "a\n"},
        {"a row at the end that shows only a background colour stays",
         10,
         4,
         {T("a\n"), E("[41m"), T("  "), E("[m"), T("\n")},
         "a\n" + span("g1", "  ") + "\n"},
        {"a link and a look open at the end of the input are closed",
         4,
         3,
         {O("8;;http://x"), E("[31m"), T("abcdef")},
         "<a href=\"http://x\">" + span("f1", "abcdef") + "</a>"},
        {"rows that scroll off the top come first, in order",
         10,
         2,
         {T("one\ntwo\nthree\nfour")},
         "one\ntwo\nthree\nfour"},
        {"ED 2 puts the rows up to the last one in use above the screen",
         10,
         3,
         {T("a\nb\n\n"), E("[2J"), E("[H"), T("c\n")},
         "a\nb\nc\n"},
        {"a redraw in place shows its last state only",
         10,
         3,
         {T("1/3\n2/3\n"), E("[2A"), T("3/3\n"), E("[K"), T("done\n")},
         "3/3\ndone\n"},
        {"rows of the alternate screen never reach the page",
         10,
         2,
         {T("before\n"), E("[?1049h"), T("a\nb\nc\nd"), E("[?1049l"), T("after\n")},
         "before\nafter\n"},
        // As tmux shows it: the main screen is hidden, only rows that
        // scrolled off it are above.
        {"at the end the alternate screen shown is written",
         10,
         2,
         {T("before\n"), E("[?1049h"), T("frame")},
         "\nframe"},
        // As on a terminal: only a region at the top of the screen saves
        // the rows scrolled out of it.
        {"rows scrolled out of a region below the top are gone",
         10,
         3,
         {T("head\n"), E("[2;3r"), E("[2;1H"), T("x\ny\nz\n")},
         "head\nz\n"},
        {"rows scrolled out of a region at the top leave, rows below it stay",
         10,
         3,
         {E("[3;1H"), T("status"), E("[1;2r"), T("a\nb\nc\n")},
         "a\nb\nc\n\nstatus\n"},
        // Painted in the background of the moment, as xterm paints (bce).
        {"ED 2 in a background colour paints the whole screen",
         4,
         2,
         {T("ab"), E("[44m"), E("[2J"), E("[m"), T("\n")},
         "ab\n" + span("g4", "    ") + "\n" + span("g4", "    ") + "\n"},
        {"a row scrolled in by LF takes the background",
         4,
         2,
         {E("[44m"), T("a\nb\nc"), E("[m"), T("\n")},
         span("g4", "a") + "\n" + span("g4", "b") + "\n" + span("g4", "c   ") + "\n"},
        {"rows inserted by IL and scrolled in by SD take the background",
         4,
         4,
         {T("a\nb"), E("[H"), E("[44m"), E("[L"), E("[T"), E("[m"), E("[4;1H"), T("x\n")},
         span("g4", "    ") + "\n" + span("g4", "    ") + "\na\nx\n"},
        // SU of a region at the top saves the row it scrolls out, as LF
        // does, in xterm and tmux (xterm.js drops it).
        {"rows that DL and SU bring in at the bottom take the background",
         4,
         3,
         {T("a\nb\nc"), E("[H"), E("[44m"), E("[M"), E("[S"), E("[m"), T("x\n")},
         "b\nx\n" + span("g4", "    ") + "\n" + span("g4", "    ") + "\n"},
        {"the cells DCH brings in at the edge take the background",
         6,
         2,
         {T("abcdef\r"), E("[1C"), E("[44m"), E("[2P"), E("[m"), T("\n")},
         "adef" + span("g4", "  ") + "\n"},
        {"ECH and EL 1 in a background colour",
         6,
         2,
         {T("abcdef\r"), E("[1C"), E("[44m"), E("[2X"), E("[5G"), E("[1K"), E("[m"), T("\n")},
         span("g4", "     ") + "f\n"},
        {"ESC c starts a new screen below what was shown",
         10,
         3,
         {T("old\n"), E("c"), T("new\n")},
         "old\nnew\n"},
        // ESC[K alone takes a way of its own through the terminal.
        {"ESC[K inside a wrapped row blanks in the background colour",
         5,
         3,
         {T("abcdefgh"), E("[A"), E("[2G"), E("[44m"), E("[K"), E("[m"), E("[B"), T("\r\n")},
         "a" + span("g4", "    ") + "\nfgh\n"},
        {"VT and FF are line feeds, no pictures",
         10,
         3,
         {T("a\x0b"
            "b\x0c"
            "c\n")},
         "a\n b\n  c\n"},
    };
    return table;
}

class ScreenPageOfTheScreen : public testing::TestWithParam<sized_case> {};

TEST_P(ScreenPageOfTheScreen, HasTheseLines) {
    const sized_case& c = GetParam();
    set_screen_size(c.columns, c.rows);
    EXPECT_EQ(lines_of(page(c.steps)), c.lines);
    set_screen_size(160, 100);
}

INSTANTIATE_TEST_SUITE_P(ScreenBackend, ScreenPageOfTheScreen,
                         testing::ValuesIn(page_of_the_screen_cases()), case_name());

struct title_case {
    const char* name;
    std::vector<step> steps;
    std::string title;
};

void PrintTo(const title_case& c, std::ostream* os) { *os << c.name; }

std::vector<title_case> title_cases() {
    const std::vector<title_case> table = {
        {"no title", {T("x\n")}, "ombrix"},
        {"OSC 0", {O("0;build <1> & \"2\""), T("x\n")}, "build &lt;1&gt; &amp; &quot;2&quot;"},
        {"the last of OSC 0 and OSC 2 before the first line",
         {O("0;a"), T("x"), O("2;b"), T("\n")},
         "b"},
        {"a title after the first line has left the screen is too late",
         {T("x" + std::string(100, '\n')), O("2;late")},
         "ombrix"},
        {"a title while the first line is still on the screen", {T("x\n"), O("2;soon")}, "soon"},
        {"a title with an unfinished line at the end", {T("x"), O("2;t")}, "t"},
        {"invalid UTF-8 and controls in a title", {O("0;a\xff\x01")}, "a" + fffd + "\xe2\x90\x81"},
        {"a long title is cut", {O("0;" + std::string(5000, 't'))}, std::string(4096, 't')},
        {"OSC 1 is no title", {O("1;icon")}, "ombrix"},
    };
    return table;
}

class ScreenTitle : public testing::TestWithParam<title_case> {};

TEST_P(ScreenTitle, IsThis) { EXPECT_EQ(title_of(page(GetParam().steps)), GetParam().title); }

INSTANTIATE_TEST_SUITE_P(ScreenBackend, ScreenTitle, testing::ValuesIn(title_cases()), case_name());

TEST(ScreenBackend, Document) {
    std::string document = page({T("x")});
    // A reverse search from position 0 can match only there, so this tests how the document starts
    // without searching the rest of it.
    EXPECT_EQ(
        document.rfind("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>", 0),
        0u);
    // The colours from 16 on follow xterm's cube and grey ramp: 196 is 16 + 5 * 36, full red and
    // nothing else, 231 is the cube's white corner, 232 is grey level 8, and 255 is 8 + 23 * 10 =
    // 238, hex ee.
    for (const char* part :
         {"--fg:", "--bg:", "--c0:#000000;", "--c15:#ffffff;", "--c16:#000000;", "--c196:#ff0000;",
          "--c231:#ffffff;", "--c232:#080808;", "--c255:#eeeeee;", ".f15{color:var(--c15)}",
          ".g0{background-color:var(--c0)}", "</style>\n</head>\n<body>\n<pre>\n"})
        EXPECT_NE(document.find(part), std::string::npos) << part;
    EXPECT_EQ(lines_of(document), "x");
    // Nothing but the empty PRE when the input had no line.
    EXPECT_EQ(lines_of(page({})), "");
    // TAB and cursor moves write no cells. The row stays empty, and rows at the end that show
    // nothing are left out.
    EXPECT_EQ(lines_of(page({T("\t"), E("[5C")})), "");
}

// The page with the look the command line asks for.
std::string page_with(screen_look look, const std::vector<step>& steps) {
    fake::reset();
    init_output(&sink, fake::as_handle(fake::std_out()), sink_buffer.data(), output_buffer_size);
    // The same preparation as start, except that the look fills the options: its name goes in as
    // input, as if that were what is being read. The screen size still comes from set_screen_size.
    options chosen = {};
    chosen.columns = chosen_columns;
    chosen.rows = chosen_rows;
    chosen.title = look.title;
    chosen.input = look.name;
    chosen.light = look.light;
    chosen.fragment = look.fragment;
    screen = screen_backend(state_block.data(), chosen);
    screen.ops->begin_output(screen.self, &sink);
    play(steps);
    return fake::std_out()->written();
}

// -title first, then the window title, then the name of what is read, then
// "ombrix"; each escaped as the lines are, an empty one passed over.
// Its cases have a look of their own.
namespace chain {

struct title_case {
    const char* name;
    screen_look look;
    std::vector<step> steps;
    std::string title;
};

void PrintTo(const title_case& c, std::ostream* os) { *os << c.name; }

std::vector<title_case> title_chain_cases() {
    const std::vector<title_case> table = {
        {"-title wins over the window title", {"given", "in.log"}, {O("0;osc"), T("x\n")}, "given"},
        {"the window title wins over the name", {nullptr, "in.log"}, {O("2;osc"), T("x\n")}, "osc"},
        {"the input's name",
         {nullptr, "logs/build <1>.log"},
         {T("x\n")},
         "logs/build &lt;1&gt;.log"},
        {"an empty -title counts as none", {"", "in.log"}, {T("x\n")}, "in.log"},
        {"an empty name counts as none", {nullptr, ""}, {T("x\n")}, "ombrix"},
        // The command line is in the system's code page, here 1252: the
        // page has it in UTF-8.
        {"-title with markup and a control",
         {"a&b<\x09>", nullptr},
         {},
         "a&amp;b&lt;\xe2\x90\x89&gt;"},
        {"-title in the system's code page", {"Caf\xe9 \xff", nullptr}, {}, "Caf\xc3\xa9 \xc3\xbf"},
        {"the input's name in the system's code page",
         {nullptr, "r\xe9sum\xe9.log"},
         {},
         "r\xc3\xa9sum\xc3\xa9.log"},
    };
    return table;
}

}  // namespace chain

class ScreenTitleChain : public testing::TestWithParam<chain::title_case> {};

TEST_P(ScreenTitleChain, GivesThisTitle) {
    EXPECT_EQ(title_of(page_with(GetParam().look, GetParam().steps)), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(ScreenBackend, ScreenTitleChain,
                         testing::ValuesIn(chain::title_chain_cases()), case_name());

// The backend takes its look from the options: -title, the input's name,
// -light and -fragment.
TEST(ScreenBackend, LookFromTheOptions) {
    options chosen = {};
    chosen.title = "t";
    chosen.input = "in.txt";
    chosen.light = true;
    chosen.fragment = true;
    backend b = screen_backend(state_block.data(), chosen);
    const screen_look& look = static_cast<const screen_state*>(b.self)->page.look;
    EXPECT_STREQ(look.title, "t");
    EXPECT_STREQ(look.name, "in.txt");
    EXPECT_TRUE(look.light);
    EXPECT_TRUE(look.fragment);
}

// The sixteen colours and the defaults a style block gives the first
// selector that defines them (':root', or the fragment's class), or the
// print block's.
struct scheme {
    // Colours are held as 0xRRGGBB, the form luminance takes apart.
    uint32_t fg = 0, bg = 0;
    uint32_t sixteen[16] = {};
};

// The search includes the colon and the hash, so --c1 can't be found inside --c15. The two
// characters are then skipped and six hex digits read: "--c15:#ffffff" gives 0xffffff.
uint32_t property(const std::string& block, const std::string& name) {
    size_t at = block.find(name + ":#");
    EXPECT_NE(at, std::string::npos) << name;
    // A fatal assertion can't be used in a function that returns a value, so a missing property is
    // reported above and then read as 0 instead of indexing from npos.
    return at == std::string::npos ? 0
                                   : std::stoul(block.substr(at + name.size() + 2, 6), nullptr, 16);
}

scheme scheme_of(const std::string& document, bool print) {
    // The text is cut at the first closing brace after the start, so the screen colours and the
    // print colours, which use the same names, can't be mixed up. If the block is missing, substr
    // throws and the test fails.
    size_t start = print ? document.find("@media print{") : document.find("<style>");
    std::string block = document.substr(start, document.find('}', start) - start);
    scheme s;
    s.fg = property(block, "--fg");
    s.bg = property(block, "--bg");
    for (int i = 0; i < 16; i++) s.sixteen[i] = property(block, "--c" + std::to_string(i));
    return s;
}

// The relative luminance that WCAG defines, from 0 for black to 1 for white. Yellow ffff00 has
// full red and green, so 0.2126 + 0.7152 = 0.9278.
double luminance(uint32_t rgb) {
    double sum = 0;
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; i++) {
        double c = ((rgb >> (16 - 8 * i)) & 255) / 255.0;
        // Undoes the sRGB curve before the weights are applied, with the straight part near black
        // and the power above it. Summing the raw channel values would overrate dark colours.
        c = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        sum += weights[i] * c;
    }
    return sum;
}

// The order of the arguments doesn't matter. Equal colours give 1, black on white 1.05 / 0.05 =
// 21, and the 0.05 keeps the divisor above zero.
double contrast(uint32_t a, uint32_t b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The light scheme and paper: dark text on white, and each of the sixteen
// colours at least 3:1 against it; the 256 beyond them as xterm has them.
TEST(ScreenBackend, LightSchemeAndPrintKeepTheirContrast) {
    std::string dark = page({T("x\n")});
    std::string light = page_with({nullptr, nullptr, true, false}, {T("x\n")});
    // The dark page is checked for its print block as well: paper is white whatever the scheme on
    // the screen is.
    struct scheme_case {
        const char* name;
        scheme s;
    } cases[] = {
        {"light", scheme_of(light, false)},
        {"light, printed", scheme_of(light, true)},
        {"dark, printed", scheme_of(dark, true)},
    };
    for (const scheme_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.s.bg, 0xffffffu);
        EXPECT_GE(contrast(c.s.fg, c.s.bg), 7.0);
        for (int i = 0; i < 16; i++) EXPECT_GE(contrast(c.s.sixteen[i], c.s.bg), 3.0) << i;
    }
    EXPECT_EQ(scheme_of(dark, false).bg, 0u);
    // This yellow shows why print needs colours of its own: on white it would reach only 1.05 /
    // 0.9778, about 1.07, far below the 3 asked for above.
    EXPECT_EQ(scheme_of(dark, false).sixteen[11], 0xffff00u);
    for (const char* part : {"--c16:#000000;", "--c196:#ff0000;", "--c255:#eeeeee;"})
        EXPECT_NE(light.find(part), std::string::npos) << part;
    // The lines are the same in both schemes.
    EXPECT_EQ(lines_of(light), lines_of(dark));
}

// A fragment: the style block, every rule under the class of its PRE
// element, and the PRE element; no document around them.
TEST(ScreenBackend, Fragment) {
    const std::vector<step> steps = {O("0;osc"), E("[31m"), T("red"), E("[m"), T(" <x>\n")};
    std::string document = page(steps);
    for (bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        std::string scope = light ? "ombrix-light" : "ombrix";
        // Both a given title and a window title are present, to show that a fragment has no title
        // element even then.
        std::string fragment = page_with({"given", "in.txt", light, true}, steps);
        ASSERT_EQ(fragment.rfind("<style>\n." + scope + "{--fg:", 0), 0u) << fragment;
        std::string pre = "</style>\n<pre class=\"" + scope + "\">\n";
        size_t lines = fragment.find(pre);
        ASSERT_NE(lines, std::string::npos);
        // Compares up to the very end, so nothing may follow the closing PRE tag. The document's
        // rows serve as the model for both schemes, since a look is written as a class or
        // variable, not as the scheme's own colour.
        EXPECT_EQ(fragment.substr(lines + pre.size()), lines_of(document) + "</pre>\n");
        for (const char* absent :
             {"<html", "<head", "<body", "<title", ":root", "\nbody{", "\npre{", "\na{", "\n.f1{"})
            EXPECT_EQ(fragment.find(absent), std::string::npos) << absent;
        // Every rule of the block, in and out of the print block, starts with
        // the fragment's class.
        std::string block = fragment.substr(7, lines - 7);
        // Group 2 is a selector: text after the start, a closing brace, a newline, a comma or the
        // opening of the print block, up to a brace or comma. Leaving out the at sign keeps the
        // @media line itself from being taken for a selector.
        std::regex selector("(^|[}\n,]|print\\{)([^{}\n,@]+)[{,]");
        int rules = 0;
        for (auto m = std::sregex_iterator(block.begin(), block.end(), selector);
             m != std::sregex_iterator(); ++m, ++rules)
            EXPECT_EQ((*m)[2].str().rfind("." + scope, 0), 0u) << (*m)[2];
        // Without this count the loop would pass on a block in which the expression matches
        // nothing.
        EXPECT_GT(rules, 40);
        for (std::string part : {" .f1{color:var(--c1)}", " .g15{background-color:var(--c15)}",
                                 " .b{font-weight:bold}", " span{all:unset}"})
            EXPECT_NE(fragment.find("." + scope + part), std::string::npos) << part;
    }
    // A fragment with no line is the style block and an empty PRE element.
    std::string empty = page_with({nullptr, nullptr, false, true}, {});
    const std::string end = "</style>\n<pre class=\"ombrix\">\n</pre>\n";
    EXPECT_EQ(empty.substr(empty.size() - end.size()), end);
}

// The PRE element is as wide as the terminal, in characters, and breaks a
// line joined from wrapped rows anywhere, blanks too, as the terminal
// wrapped it; a link is underlined.
TEST(ScreenBackend, ThePreIsTheTerminalsWidth) {
    for (bool fragment : {false, true}) {
        SCOPED_TRACE(fragment ? "fragment" : "page");
        set_screen_size(37, 5);
        std::string document = page_with({nullptr, nullptr, false, fragment}, {T("x\n")});
        set_screen_size(160, 100);
        for (const char* part :
             {"white-space:pre-wrap;white-space:break-spaces;", "word-break:break-all;",
              "width:37ch", "box-sizing:content-box", "{color:inherit;text-decoration:underline}"})
            EXPECT_NE(document.find(part), std::string::npos) << part;
    }
}

// A row goes out when it leaves the screen, and not before: at the top of a
// screen of two rows, and at once on a screen of one row.
TEST(ScreenBackend, WritesEachRowWhenItLeavesTheScreen) {
    set_screen_size(80, 2);
    start();
    // The CR returns to column 0 while red is still set, so X replaces a in red, b and c keep
    // their default look, and d is red. "second" then sits on the lower of the two rows and
    // nothing has scrolled.
    play({T("abc"), E("[31m"), T("d\r"), T("X\nsecond")}, false);
    // Not even the head of the document is out yet; it waits for the first row so that a window
    // title can still change it.
    EXPECT_EQ(so_far(), "");
    // This LF on the bottom row scrolls the screen and pushes the first row out, with the whole
    // head before it. That is why only the tail of the output is compared.
    play({T("\n")}, false);
    std::string first = so_far();
    std::string line = "<pre>\n" + span("f1", "X") + "bc" + span("f1", "d") + "\n";
    ASSERT_GE(first.size(), line.size());
    EXPECT_EQ(first.substr(first.size() - line.size()), line);
    play({T("third\n")}, false);
    EXPECT_EQ(so_far(), first + span("f1", "second") + "\n");
    // "third" is still on the screen here, so it comes out only now, when the screen is ended.
    play({});
    EXPECT_EQ(so_far(), first + span("f1", "second") + "\n" + span("f1", "third") + "\n" + pre_end);

    set_screen_size(80, 1);
    // With a single row each LF scrolls at once, so "one" is out while "tw" still waits for the
    // rest of its line.
    start();
    play({T("one\ntw")}, false);
    EXPECT_NE(so_far().find("<pre>\none\n"), std::string::npos);
    play({T("o\n")}, false);
    EXPECT_EQ(lines_of(so_far() + pre_end), "one\ntwo\n");
    play({});
    set_screen_size(160, 100);
}

// A line longer than the screen is wide wraps into rows that the page
// joins again; rows off the top of the screen go out, so memory stays
// bounded by the screen however long the line is.
TEST(ScreenBackend, LongLinesWrapAndStayOneLine) {
    start();
    std::string text;
    for (int i = 0; i < 100000; i++) text += static_cast<char>('a' + i % 26);
    play({T(text)}, false);
    // 100000 characters fill 625 rows of 160, and the screen holds the last 100 of them. The first
    // 50 must therefore be out long before the line has ended.
    EXPECT_NE(so_far().find(text.substr(0, 160 * 50)), std::string::npos);
    play({T("\rX\n")});
    // The position is counted from the last character, not from the length. 99999 / 160 is 624, so
    // X lands at 99840, the start of the last full row; 100000 / 160 would give 625 and an index
    // past the end.
    std::string expected = text;
    // CR goes to the start of the cursor's row, the last of the wrapped
    // ones: its wrap is still pending.
    expected[((text.size() - 1) / 160) * 160] = 'X';
    EXPECT_EQ(lines_of(fake::std_out()->written()), expected + "\n");
    size_t largest = 0;
    for (size_t size : fake::heap().alloc_sizes) largest = std::max(largest, size);
    // The bound is 16 bytes for each cell of the screen, 256000 in all. A buffer that grew with
    // the line would pass it as the input gets longer.
    EXPECT_LE(largest, 160u * 100 * 16);
}

// Each look is kept once per row: a row redrawn a hundred thousand times in
// two colours still shows only its last state, and a row of more looks than
// its table holds keeps them all.
TEST(ScreenBackend, LooksOfARow) {
    std::vector<step> redraws;
    // Passes with one digit are a column shorter and leave an old % behind. The last pass is 99999
    // % 100 = 99, which covers all the columns, so only "# 99%" may remain.
    for (int i = 0; i < 100000; i++)
        for (const step& part :
             {T("\r"), E("[32m"), T("#"), E("[m"), T(" " + std::to_string(i % 100) + "%")})
            redraws.push_back(part);
    redraws.push_back(T("\n"));
    EXPECT_EQ(lines_of(page(redraws)), span("f2", "#") + " 99%\n");

    std::vector<step> colours;
    std::string expected;
    // The count goes past 65536, so the red part is used too: 69999 is 0x01116f, sent as 1;17;111
    // and expected as #01116f. No two neighbours share a look, so each x needs an element of its
    // own, across the wraps as well.
    for (int i = 0; i < 70000; i++) {
        char sgr[32], hex[8];
        std::snprintf(sgr, sizeof sgr, "[38;2;%d;%d;%dm", i >> 16, (i >> 8) & 255, i & 255);
        std::snprintf(hex, sizeof hex, "%06x", i);
        colours.push_back(E(sgr));
        colours.push_back(T("x"));
        expected += styled(std::string("color:#") + hex + ";", "x");
    }
    colours.push_back(T("\n"));
    EXPECT_EQ(lines_of(page(colours)), expected + "\n");

    // Redrawn in ever new colours, a row's table is compacted to the looks
    // its cells show.
    std::vector<step> recoloured;
    // Ends with i = 2999, and 2999 % 256 is 183, hex b7: hence c183 for "ab" and #0102b7 for "c".
    for (int i = 0; i < 3000; i++) {
        char sgr[32];
        std::snprintf(sgr, sizeof sgr, "[38;5;%dm", i % 256);
        recoloured.push_back(T("\r"));
        recoloured.push_back(E(sgr));
        recoloured.push_back(T("ab"));
        recoloured.push_back(E("[38;2;1;2;" + std::to_string(i % 256) + "m"));
        recoloured.push_back(T("c"));
    }
    recoloured.push_back(T("\n"));
    EXPECT_EQ(lines_of(page(recoloured)),
              styled("color:var(--c183);", "ab") + styled("color:#0102b7;", "c") + "\n");
}

// A screen of an ordinary size has the room for its text from the start:
// with no heap left at all nothing written is lost, a long line, a
// character other than ASCII, overwriting and more looks in a row than its
// own small table holds (those beyond it lose their colour, never their
// characters). The page is finished.
TEST(ScreenBackend, NoMemoryLosesNothing) {
    for (uint32_t rows : {1u, 100u}) {
        SCOPED_TRACE(rows);
        set_screen_size(80, rows);
        start();
        play({T("first\n")}, false);
        // Set after start, so the screen already has its room and from here on it has to manage
        // with that.
        fake::heap().fail_all = true;
        std::string text;
        for (int i = 0; i < 100; i++) text += static_cast<char>('a' + i % 26);
        std::vector<step> steps = {T(text + "\n"), T("plain text\n\xc3\xa9 and more\n"),
                                   T("abc\rX\n"), E("[31m"), T("red")};
        // Adds six more colours after the red, one character each, so the row asks for more looks
        // than its small table holds.
        for (int i = 2; i < 8; i++)
            steps.push_back(E("[3" + std::to_string(i) + "m")), steps.push_back(T("x"));
        steps.push_back(T("\n"));
        play(steps);
        std::string page_lines = lines_of(fake::std_out()->written());
        // Each character reached the page, whatever its looks.
        std::string characters;
        // Strips the tags by jumping from each opening bracket to its closing one. What is left is
        // the text alone, which must be complete even where a colour was given up.
        for (size_t i = 0; i < page_lines.size(); i++) {
            if (page_lines[i] == '<')
                i = page_lines.find('>', i);
            else
                characters += page_lines[i];
        }
        EXPECT_EQ(characters,
                  "first\n" + text + "\nplain text\n\xc3\xa9 and more\nXbc\nredxxxxxx\n");
        // Red was among the first looks of its row, so it must keep its colour; only later ones
        // may lose theirs.
        EXPECT_NE(page_lines.find(span("f1", "red")), std::string::npos);
        EXPECT_FALSE(fake::heap().alloc_sizes.empty());
    }
    set_screen_size(160, 100);
}

// A screen too big to have its room made at once grows its rows; when the
// heap refuses a block, the rows above the cursor leave the screen early
// and empty rows give theirs back, so the character still reaches the page.
TEST(ScreenBackend, NoMemoryOnABigScreenMovesRowsOut) {
    set_screen_size(4000, 100);
    start();
    play({T("one\ntwo\nthr")}, false);
    EXPECT_EQ(so_far(), "");
    fake::heap().fail_next = true;
    // A combining mark needs the row's cells.
    play({T("e\u0301e\n")}, false);
    // The rows above the cursor went out at once, in their order.
    EXPECT_EQ(lines_of(so_far() + pre_end), "one\ntwo\n");
    play({T("four\n")});
    EXPECT_EQ(lines_of(fake::std_out()->written()), "one\ntwo\nthre\u0301e\nfour\n");
    set_screen_size(160, 100);
}

// On a screen too big to have its room made at once, a row kept as text
// beyond ASCII whose text the heap cannot give more room goes on in cells,
// and loses nothing.
TEST(ScreenBackend, NoMemoryForMoreTextBeyondAsciiGoesOnInCells) {
    set_screen_size(4000, 100);
    start();
    std::string e_acutes;
    for (int i = 0; i < 64; i++) e_acutes += "\xc3\xa9";
    play({T("one\ntwo\n" + e_acutes)}, false);
    fake::heap().fail_next = true;
    play({T("\xc3\xa9!\n")}, false);
    EXPECT_EQ(so_far(), "");
    play({T("four\n")});
    EXPECT_EQ(lines_of(fake::std_out()->written()), "one\ntwo\n" + e_acutes + "\xc3\xa9!\nfour\n");
    set_screen_size(160, 100);
}

// A screen that cannot have its room is a failure at its start: the
// message is all the output, and the sink's error ends the conversion as a
// failure.
TEST(ScreenBackend, NoMemoryForTheScreenIsAFailure) {
    // Written out instead of calling start, because the heap must begin to fail after the reset
    // and before begin_output.
    fake::reset();
    init_output(&sink, fake::as_handle(fake::std_out()), sink_buffer.data(), output_buffer_size);
    screen = make_screen();
    fake::heap().fail_all = true;
    screen.ops->begin_output(screen.self, &sink);
    EXPECT_EQ(sink.error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // Text sent after the failure must neither crash nor reach the output. The screen is ended by
    // hand below because play, when it finishes, expects the flush to succeed, and here it must
    // return 0.
    play({T("text\n")}, false);
    end_screen(screen.self, &sink);
    EXPECT_EQ(flush_output(&sink), 0);
    EXPECT_EQ(fake::std_out()->written(), "Could not allocate memory, error 8\n");
    fake::heap().fail_all = false;
    // No block may be left behind by a start that failed.
    EXPECT_EQ(fake::heap().live, 0u);
}

// The widest cells, an entity with a mark of two, three or four bytes (10
// bytes of page each), at every place in output buffers of every size from
// the smallest up: the page is right and nothing is written past the buffer.
TEST(ScreenBackend, TheWidestCellsFitEveryBuffer) {
    const std::vector<std::string> marks = {"\xcc\x81", "\xe2\x80\x8d", "\xf3\xa0\x84\x80"};
    for (const std::string& mark : marks) {
        std::string input, expected;
        // Each pair is one cell: the quote takes 6 bytes as an entity and the mark up to 4 more.
        // Written as one unit, that is the most a cell here asks of the buffer.
        for (int i = 0; i < 200; i++) input += "\"" + mark, expected += "&quot;" + mark;
        for (int i = 0; i < 300; i++) input += "\"", expected += "&quot;";
        for (uint32_t size = 16; size <= 80; size++) {
            // The plain letters in front shift the cells byte by byte. Twelve shifts are more than
            // a cell's 10 bytes, so a buffer's end falls at every place within a cell.
            for (uint32_t before = 0; before < 12; before++) {
                SCOPED_TRACE(testing::Message() << "size " << size << ", before " << before);
                fake::reset();
                // The 64 bytes past the size given to the sink are a guard filled with A5; the
                // loop at the end finds a write that went too far.
                std::vector<uint8_t> memory(size + 64, 0xA5);
                init_output(&sink, fake::as_handle(fake::std_out()), memory.data(), size);
                screen = make_screen();
                begin_screen(screen.self, &sink);
                std::string line = std::string(before, 'a') + input + "\n";
                play({T(line)});
                ASSERT_EQ(lines_of(fake::std_out()->written()),
                          std::string(before, 'a') + expected + "\n");
                for (uint32_t i = size; i < memory.size(); i++) ASSERT_EQ(memory[i], 0xA5);
            }
        }
    }
}

// The page of `steps` through output buffers of every size from 16 bytes to
// `largest`: the same lines each time, and nothing written past a buffer.
void through_every_buffer(const std::vector<step>& steps, const std::string& expected,
                          uint32_t largest) {
    for (uint32_t size = 16; size <= largest; size++) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        fake::reset();
        std::vector<uint8_t> memory(size + 64, 0xA5);
        init_output(&sink, fake::as_handle(fake::std_out()), memory.data(), size);
        screen = make_screen();
        begin_screen(screen.self, &sink);
        play(steps);
        ASSERT_EQ(lines_of(fake::std_out()->written()), expected);
        for (uint32_t i = size; i < memory.size(); i++) ASSERT_EQ(memory[i], 0xA5);
    }
}

// Runs shorter than a block, a block long and longer, in a look and plain,
// with the bytes HTML escapes first, last, alone, side by side, at the edges
// of blocks and everywhere: each written at once into the buffer when it has
// room for the run at its longest, else piece by piece, through buffers of
// every size around that room, and nothing is written past a buffer's end.
TEST(ScreenBackend, RunsWithEntitiesAtEveryPlace) {
    const std::vector<std::pair<std::string, std::string>> pieces = {
        {"<", "&lt;"},
        {"a&", "a&amp;"},
        {"\"b", "&quot;b"},
        {"abcdefghijklmn>", "abcdefghijklmn&gt;"},
        {"<bcdefghijklmno", "&lt;bcdefghijklmno"},
        {"abcdefg&\"hijklm", "abcdefg&amp;&quot;hijklm"},
        {std::string(15, '"'),
         [] {
             std::string all;
             for (int i = 0; i < 15; i++) all += "&quot;";
             return all;
         }()},
        {"abcdefghijklmnop", "abcdefghijklmnop"},
        {"abcdefghijklmno<", "abcdefghijklmno&lt;"},
        {"abcdefghijklmno<>bcdefghijklmno&\"bcdefghijklmno<",
         "abcdefghijklmno&lt;&gt;bcdefghijklmno&amp;&quot;bcdefghijklmno&lt;"},
        {std::string(79, '"'),
         [] {
             std::string all;
             for (int i = 0; i < 79; i++) all += "&quot;";
             return all;
         }()},
        {"\xc3\xa9<\xe2\x82\xac>\xf0\x9f\x98\x80", "\xc3\xa9&lt;\xe2\x82\xac&gt;\xf0\x9f\x98\x80"},
    };
    std::vector<step> steps;
    std::string expected;
    for (size_t i = 0; i < pieces.size(); i++) {
        const auto& [text, on_page] = pieces[i];
        steps.push_back(E("[3" + std::to_string(i % 8) + "m"));
        steps.push_back(T(text));
        steps.push_back(E("[m"));
        steps.push_back(T(text + "\n"));
        expected += span("f" + std::to_string(i % 8), on_page) + on_page + "\n";
    }
    through_every_buffer(steps, expected, 640);
}

// Tags of looks are remembered once written. Looks written for the first
// time and again from the memory, and text ending in an entity just before
// a change of look, give the same page through buffers of every small size,
// and nothing is written past a buffer's end.
TEST(ScreenBackend, LooksAndEntitiesThroughSmallBuffers) {
    const std::vector<std::pair<std::string, std::string>> looks = {
        {"31", "f1"}, {"32", "f2"}, {"33", "f3"}, {"34", "f4"},     {"35", "f5"},
        {"36", "f6"}, {"37", "f7"}, {"91", "f9"}, {"38;5;100", ""}, {"48;5;200", ""}};
    std::vector<step> steps;
    std::string expected;
    // All ten, then the last eight again, then the first two again.
    std::vector<size_t> order;
    for (size_t i = 0; i < 10; i++) order.push_back(i);
    for (size_t i = 2; i < 10; i++) order.push_back(i);
    order.push_back(0);
    order.push_back(1);
    for (size_t which : order) {
        const auto& [sgr, classes] = looks[which];
        steps.push_back(E("[0;" + sgr + "m"));
        steps.push_back(T("x\""));
        if (!classes.empty())
            expected += span(classes, "x&quot;");
        else
            expected += styled(
                sgr[0] == '3' ? "color:var(--c100);" : "background-color:var(--c200);", "x&quot;");
    }
    steps.push_back(E("[m"));
    steps.push_back(T("0123456789abcde&fgh\"<\n"));
    expected += "0123456789abcde&amp;fgh&quot;&lt;\n";
    through_every_buffer(steps, expected, 300);
}

TEST(ScreenBackend, TheBackendValue) {
    backend b = make_screen();
    EXPECT_EQ(b.self, state_block.data());
    EXPECT_EQ(b.ops->begin_output, &begin_screen);
    EXPECT_EQ(b.ops->end_output, &end_screen);
    EXPECT_EQ(b.ops->emit_text, &emit_screen_text);
    EXPECT_EQ(b.ops->emit_escape, &emit_screen_decimal_escape);
    EXPECT_EQ(b.ops->emit_other_escape, &emit_screen_escape);
    EXPECT_EQ(b.ops->emit_string, &emit_screen_string);
    EXPECT_EQ(b.ops->emit_short_escape, &emit_screen_short_escape);
    EXPECT_EQ(b.longest_sequence, longest_sequence_limit);
    EXPECT_FALSE(b.text_only);
}

// The page through the scan loop, fed whole and cut at random places.
std::string convert(const std::string& input, const std::vector<size_t>& cuts) {
    // The cuts are offsets into the input; an empty list feeds it whole. The fake is reset each
    // time, so two results can be compared as complete pages.
    fake::reset();
    backend b = make_screen();
    return scan_pieces(b, input, cuts);
}

// A live program on a screen of one row: each finished line is on standard
// output before the program waits for the next read; an unfinished one is
// not.
TEST(ScreenBackend, ALiveProgramsLinesGoOutAsTheyEnd) {
    fake::reset();
    set_screen_size(80, 1);
    backend b = make_screen();
    fake::handle* source = fake::make("child output");
    source->reads = {"\x1b]0;build\x07one\n", "tw", "o\rTWO\n", "3"};
    source->fail_at_end = true;
    source->peek_finds_nothing = true;
    fake::set_file_type(source, FILE_TYPE_PIPE);
    std::vector<std::string> seen;
    // Runs at each read and so records what had reached standard output by then. The page is still
    // open at that moment, so its end is added for lines_of to accept it.
    source->on_read = [&] { seen.push_back(lines_of(fake::std_out()->written() + pre_end)); };
    std::vector<uint8_t> buffer(scan_block_size);
    std::vector<uint8_t> out_buffer(output_buffer_size);
    output_sink out;
    init_output(&out, fake::as_handle(fake::std_out()), out_buffer.data(), output_buffer_size);
    scan_input(b, fake::as_handle(source), &out, nullptr, buffer.data());
    const std::string none = "(no document: " + pre_end + ")";
    // One entry per read, the last being the read that finds the end. Before the first there is no
    // document; "tw" changes nothing, as its line is unfinished; "TWO" is there before the read
    // after its LF, and "3" appears in none of them, only in the finished page.
    EXPECT_EQ(seen, (std::vector<std::string>{none, "one\n", "one\n", "one\nTWO\n", "one\nTWO\n"}));
    EXPECT_EQ(title_of(fake::std_out()->written()), "build");
    EXPECT_EQ(lines_of(fake::std_out()->written()), "one\nTWO\n3");
    set_screen_size(160, 100);
}

// Text beyond ASCII and overstrikes on narrow rows, where a row's text
// runs out of room in bytes before it runs out of columns and overstrikes
// reach the last column: the page of each case, wherever the reads cut it.
struct cut_case {
    const char* name;
    uint32_t columns;
    std::string input;
    std::string lines;
};

void PrintTo(const cut_case& c, std::ostream* os) { *os << c.name; }

const std::string dash = "\u2010", e_acute = "\u00e9", bar = "\u2500", bold_a = "\U0001d400",
                  wide = "\u4e2d";

std::string times(uint32_t count, const std::string& text) {
    std::string all;
    for (uint32_t i = 0; i < count; i++) all += text;
    return all;
}

std::vector<cut_case> cut_cases() {
    return {
        {"overstruck characters beyond ASCII", 20,
         dash + "\b" + dash + " _\b" + dash + " " + e_acute + "\b" + e_acute + " _\b" + e_acute +
             " " + e_acute + "\b_\n",
         span("b", dash) + " " + span("u", dash) + " " + span("b", e_acute) + " " +
             span("u", e_acute) + " " + span("u", e_acute) + "\n"},
        {"overstrikes beyond ASCII add up, and one of different characters replaces", 20,
         "_\b" + e_acute + "\b" + e_acute + " " + e_acute + "\bx y\b" + dash + "\n",
         span("b u", e_acute) + " x " + dash + "\n"},
        {"a bold word, a dash and an underlined word", 30,
         "N\bNA\bAM\bME\bE " + dash + "\b" + dash + "x _\bf_\bi_\bl_\be\n",
         span("b", "NAME") + " " + span("b", dash) + "x " + span("u", "file") + "\n"},
        {"overstrikes on the last column strike the column before it", 10,
         "abcdefghiy\by\nabcdefgh" + e_acute + "y\by\nabcdefgh_y\by\n" + e_acute + "bcdefghyy\by\n",
         "abcdefghyy\nabcdefghyy\nabcdefgh" + span("u", "y") + "y\n" + e_acute + "bcdefgh" +
             span("b", "y") + "y\n"},
        {"an overstruck word in a row with more bytes than columns", 10,
         times(4, e_acute) + "N\bNA\bAM\bME\bE\n", times(4, e_acute) + span("b", "NAME") + "\n"},
        {"an overstrike whose character has no room in the row's bytes", 10,
         "aaaaaaaa_\b" + dash + "\n", "aaaaaaaa" + span("u", dash) + "\n"},
        // Four bytes a column are more than a row's text has room for.
        {"an overstruck word beyond the room for the row's text", 20,
         times(14, bold_a) + "N\bNA\bAM\bME\bES\bS\n",
         times(14, bold_a) + span("b", "NAMES") + "\n"},
        {"an overstrike beyond the room for the row's text", 10,
         times(7, bold_a) + "_\b" + dash + "\n", times(7, bold_a) + span("u", dash) + "\n"},
        {"a row of characters of four bytes beyond the room for its text", 10,
         times(10, bold_a) + "\n" + times(7, bold_a) + "\x1b[31m" + bold_a + bar + "\x1b[m" +
             e_acute + "\n",
         times(10, bold_a) + "\n" + times(7, bold_a) + span("f1", bold_a + bar) + e_acute + "\n"},
        {"a row of box drawing wider in bytes than its columns", 10,
         times(10, bar) + "\n" + "a\x1b[31m" + times(4, bar) + "\x1b[m" + times(5, e_acute) + "\n",
         times(10, bar) + "\na" + span("f1", times(4, bar)) + times(5, e_acute) + "\n"},
        {"text beyond ASCII overwritten, erased, moved and marked", 20,
         e_acute + dash + "x\rab\n" + e_acute + dash + "abc\x1b[3D\x1b[P\x1b[@!\n" + e_acute +
             dash + "cd\x1b[2D\x1b[K\n" + "a\x1b[4G" + e_acute + "\n" + dash + "\xcc\x81" +
             e_acute + "\n",
         "abx\n" + e_acute + dash + "!bc\n" + e_acute + dash + "\na  " + e_acute + "\n" + dash +
             "\xcc\x81" + e_acute + "\n"},
        {"wide characters overwritten, marked and overstruck", 10,
         wide + "\u6587x\rab\n" + wide + "\u0301x\n" + wide + "a\ba\na" + wide + "\b\bb\n",
         "ab\u6587x\n" + wide + "\u0301x\n" + wide + span("b", "a") + "\nab \n"},
        {"a wide character that does not fit wraps", 5, "ab" + wide + "\u6587x\n",
         "ab" + wide + "\u6587x\n"},
        {"colours over wide characters", 10,
         "\x1b[31m" + wide + "\x1b[m\u6587\u5b57\x1b[1m\U0001f600\x1b[m!\n",
         span("f1", wide) + "\u6587\u5b57" + span("b", "\U0001f600") + "!\n"},
        {"box drawing past the right edge, more than a batch of it at once", 10,
         times(45, bar) + "\n", times(45, bar) + "\n"},
        {"box drawing after a row has cells goes on in cells", 10,
         "a\xcc\x81" + times(3, bar) + "\n", "a\xcc\x81" + times(3, bar) + "\n"},
        {"box drawing without autowrap stays on the last column", 10,
         "\x1b[?7l" + times(12, bar) + "x\n", times(9, bar) + "x\n"},
        // The first text of a row opens its run at once, in the pen the row
        // found last; in another pen, after a move, or in a row that has to
        // grow (the widest screen) it takes the general way.
        {"the first text of rows as wide as the screen, and wider", 10,
         "abcdefghij\nabcdefghijkl\n\x1b[31mab\x1b[mc\n",
         "abcdefghij\nabcdefghijkl\n" + span("f1", "ab") + "c\n"},
        {"the first text of a row after a move, an erase and an overstrike", 10,
         "\x1b[4Gab\n\x1b[Kcd\n\x1b[41m\x1b[K\x1b[mef\nx\bxy\n",
         "   ab\ncd\nef" + span("g1", "        ") + "\n" + span("b", "x") + "y\n"},
        // A line feed alone between sequences, or after a character left
        // unfinished (a cut there hands it on alone), and at the bottom.
        {"line feeds alone, after an unfinished character and at the bottom", 4,
         "ab\xc3\nc\x1b[31m\n\x1b[m\n\x1b[1m\n\xe2\x94\n\x1b[m\n\n\n\x1b[9Bd\x1b[m\n\x1b[1m\n\x1b["
         "m\ne\n",
         "ab\ufffd\nc\n\n\n" + span("b", "\ufffd") + "\n\n\n\n\nd\n\n\ne\n"},
        {"the first text of rows that grow as they are written", 65536,
         "ab\n\x1b[32mcd\x1b[mef\n\n" + times(100, "g") + "\n",
         "ab\n" + span("f2", "cd") + "ef\n\n" + times(100, "g") + "\n"},
        {"colours over text beyond ASCII", 20,
         e_acute + "\x1b[31m" + dash + "\x1b[m" + "\u00fc\x1b[1m" + bar + bar + "\x1b[m\n",
         e_acute + span("f1", dash) + "\u00fc" + span("b", bar + bar) + "\n"},
    };
}

class ScreenPageWhereverCut : public testing::TestWithParam<cut_case> {};

TEST_P(ScreenPageWhereverCut, HasTheseLines) {
    const cut_case& c = GetParam();
    set_screen_size(c.columns, 10);
    EXPECT_EQ(lines_of(convert(c.input, {})), c.lines);
    for (size_t at = 1; at < c.input.size(); at++)
        ASSERT_EQ(lines_of(convert(c.input, {at})), c.lines) << "cut at " << at;
    std::vector<size_t> every;
    for (size_t at = 1; at < c.input.size(); at++) every.push_back(at);
    EXPECT_EQ(lines_of(convert(c.input, every)), c.lines);
    set_screen_size(160, 100);
}

INSTANTIATE_TEST_SUITE_P(ScreenBackend, ScreenPageWhereverCut, testing::ValuesIn(cut_cases()),
                         case_name());

// The widest row of text beyond ASCII, on a screen that has the room for
// its rows' text from the start and on one that grows them: the row is
// whole, and the line goes on after its wrap with an overstrike.
TEST(ScreenBackend, TheWidestRowBeyondASCII) {
    std::string row = times(65536, e_acute);
    for (uint32_t rows : {1u, 10u}) {
        SCOPED_TRACE(rows);
        set_screen_size(65536, rows);
        EXPECT_EQ(lines_of(convert(row + "x" + dash + "\b" + dash + "\n", {})),
                  row + "x" + span("b", dash) + "\n");
    }
    set_screen_size(160, 100);
}

// Some atoms are incomplete on purpose, such as a lone ESC or two bytes of a three-byte character.
// Placed next to others at random, they form sequences that no table lists.
TEST(ScreenBackend, SamePageForEveryCut) {
    const std::vector<std::string> atoms = {
        "a",
        "Z",
        " ",
        "<",
        "&",
        "\"",
        "\r",
        "\n",
        "\b",
        "\t",
        "\x01",
        "\x7f",
        "\xc3\xa9",
        "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80",
        "\xcc\x81",
        "\xff",
        "\xe2\x82",
        "\x1b[31m",
        "\x1b[1;4m",
        "\x1b[m",
        "\x1b[7m",
        "\x1b[38;5;196m",
        "\x1b[48;2;1;2;3m",
        "\x1b[K",
        "\x1b[1K",
        "\x1b[2K",
        "\x1b[3D",
        "\x1b[5G",
        "\x1b[2C",
        "\x1b[X",
        "\x1b[P",
        "\x1b[2@",
        "\x1b[?25l",
        "\x1b]8;;http://x\x07",
        "\x1b]8;;\x1b\\",
        "\x1b]0;title\x07",
        "\x1b(B",
        "\x1b",
        "_\b",
        "x\bx",
        "x\b_",
        " \b_",
        "\u2500\u2588\u259f",
        "\u25a0",
        "\xe2\x94",
    };
    // The seed is fixed, so the same 300 inputs come up on every run and a failure can be
    // repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 300; round++) {
        std::string input;
        size_t count = 1 + random() % 40;
        for (size_t i = 0; i < count; i++) input += atoms[random() % atoms.size()];
        std::string whole = convert(input, {});
        ASSERT_EQ(whole.rfind("</html>\n"), whole.size() - 8);
        std::vector<size_t> cuts;
        // Steps of 1 to 7 bytes, beginning at 1 at the earliest and staying below the length, so
        // no piece is empty and cuts fall inside characters and escape sequences.
        for (size_t at = 1 + random() % 7; at < input.size(); at += 1 + random() % 7)
            cuts.push_back(at);
        SCOPED_TRACE(testing::PrintToString(input));
        // Compared from the title on: the style block is the same anyway.
        auto shown = [](const std::string& page) { return title_of(page) + "|" + lines_of(page); };
        ASSERT_EQ(shown(convert(input, cuts)), shown(whole));
        // The hardest way to cut: every byte comes alone, so each sequence and character must be
        // put together entirely from state kept between calls.
        std::vector<size_t> every;
        for (size_t at = 1; at < input.size(); at++) every.push_back(at);
        ASSERT_EQ(shown(convert(input, every)), shown(whole));
    }
}

}  // namespace
