// The scan loop against a recording backend: every call it makes is written
// down, and the same input is fed whole and cut into pieces at every position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/flavours.h"
#include "core/converter.h"
#include "core/options.h"
#include "terminal/terminal.h"
#include "tests/fake/case_names.h"
#include "tests/fake/fake_kernel32.h"

namespace {

// The record_ functions append one line here for each call scan_input makes, and scan() clears the
// list, runs the loop and returns a copy with the log and the result. The tests compare such
// copies, first joining neighbouring text with merged(), so that only the bytes between sequences
// count and not how they were split. The list, recorded_text and recorder_limit are globals shared
// by all the tests below, so a test that changes the limit has to put it back.
std::vector<std::string> calls;

// Makes ESC, line feed and carriage return readable; other bytes, BEL included, go through as they
// are. A backslash followed by an e in the input would look the same as ESC, and the checks that
// search for "\\e" depend on that not happening: the random alphabets hold a backslash but no e.
std::string shown(const uint8_t* bytes, uint32_t length) {
    std::string text;
    for (uint32_t i = 0; i < length; i++) {
        char c = static_cast<char>(bytes[i]);
        if (c == 0x1b)
            text += "\\e";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else
            text += c;
    }
    return text;
}

void record_begin(void*, output_sink*) { calls.push_back("begin"); }
void record_end(void*, output_sink*) { calls.push_back("end"); }
// The text calls' bytes, joined.
std::string recorded_text;

void record_text(void*, output_sink*, const uint8_t* bytes, uint32_t length) {
    // A run of no bytes must not be reported: the "text " line it left would make a difference
    // between two ways of cutting the same input.
    EXPECT_GE(length, 1u);
    calls.push_back("text " + shown(bytes, length));
    recorded_text.append(reinterpret_cast<const char*>(bytes), length);
}
// Declared ahead because the two callbacks below check against recorder_limit, which is defined
// further down.
uint32_t recorder_limit_now();

void record_escape(void*, output_sink*, const uint8_t* bytes, uint32_t length) {
    // The shortest sequence handed on is ESC [ and a final byte, as in "\x1b[m", which makes three
    // bytes. Two-byte escapes such as ESC 7 never reach a slot; the table expects them to vanish
    // from the calls.
    EXPECT_GE(length, 3u);
    EXPECT_LE(length, recorder_limit_now());
    calls.push_back("esc " + shown(bytes, length));
}

// Takes the sequences with a private prefix, a colon or intermediate bytes, such as "\x1b[?25l" or
// "\x1b[1 q". The final byte does not decide: "\x1b[1@" and "\x1b[2~" are expected in the escape
// slot. The length bounds are the same in both.
void record_other(void*, output_sink*, const uint8_t* bytes, uint32_t length) {
    EXPECT_GE(length, 3u);
    EXPECT_LE(length, recorder_limit_now());
    calls.push_back("other " + shown(bytes, length));
}
// A control string's parts: "open", "string" for content, "close".
void record_string(void*, output_sink*, const uint8_t* bytes, uint32_t length) {
    std::string part = shown(bytes, length);
    // The part is told from its bytes alone. ESC with any byte but a backslash opens, as in ESC ].
    // ESC backslash, BEL or no bytes at all closes, the last when another sequence cuts the string
    // short. Content cannot be confused with these because it may hold neither ESC nor BEL, which
    // is checked below.
    bool opening = length == 2 && bytes[0] == 0x1b && bytes[1] != '\\';
    bool closing = length == 0 || (length == 1 && bytes[0] == 0x07) ||
                   (length == 2 && bytes[0] == 0x1b && bytes[1] == '\\');
    if (!opening && !closing) {
        EXPECT_EQ(part.find_first_of("\x07\x1b"), std::string::npos);
        // shown() has already turned each ESC into the two characters \e, so this search is the
        // one that finds an ESC inside the content.
        EXPECT_EQ(part.find("\\e"), std::string::npos);
    }
    // A close without bytes is recorded as "close " with the blank at the end, and the table has
    // to spell it that way.
    calls.push_back((opening ? "open " : closing ? "close " : "string ") + part);
}

// Filled by position. The last four functions have the same signature, so two of them in the wrong
// order would still compile and only show up as calls recorded under the wrong word.
const output_ops recorder = {record_begin,  record_end,   record_text,
                             record_escape, record_other, record_string};

void record_short(void*, output_sink*, const uint8_t* bytes, uint32_t length) {
    EXPECT_GE(length, 2u);
    EXPECT_LE(length, recorder_limit_now());
    calls.push_back("short " + shown(bytes, length));
}
// A backend that takes the escapes that are not CSI, as the terminal does.
const output_ops short_recorder = {record_begin, record_end,    record_text, record_escape,
                                   record_other, record_string, record_short};
// The operations the next scans drive.
const output_ops* scanned_ops = &recorder;

// Copies of what one scan left behind, so a result stays valid when the next scan() resets the
// fakes and clears the globals. That is what lets a test hold a reference run against later ones.
struct run_result {
    std::vector<std::string> calls;
    std::string log;
    int32_t result;
};

// The recorder's longest_sequence for the next scans.
uint32_t recorder_limit = longest_sequence_limit;
// Whether the recorder takes controls inside CSI sequences as a terminal does.
bool recorder_controls_inside = false;
// Whether the recorder takes only the openings of control strings.
bool recorder_openings_only = false;

uint32_t recorder_limit_now() { return recorder_limit; }

run_result scan(const std::vector<std::string>& pieces, bool pipe = false,
                uint32_t log_size = output_buffer_size) {
    fake::reset();
    calls.clear();
    recorded_text.clear();
    fake::handle* input = fake::make("input");
    input->reads = pieces;
    input->fail_at_end = pipe;
    if (pipe) fake::set_file_type(input, FILE_TYPE_PIPE);
    fake::handle* log = fake::make("log");
    std::vector<uint8_t> buffer(scan_block_size + 2 * output_buffer_size);
    output_sink out, log_sink;
    init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size,
                output_buffer_size);
    init_output(&log_sink, fake::as_handle(log),
                buffer.data() + scan_block_size + output_buffer_size, log_size);
    backend recording = {scanned_ops, nullptr, recorder_limit,
                         false,       false,   recorder_controls_inside};
    recording.string_openings_only = recorder_openings_only;
    int32_t result = scan_input(recording, fake::as_handle(input), &out, &log_sink, buffer.data());
    for (const std::string& piece : log->writes) EXPECT_FALSE(piece.empty());
    EXPECT_EQ(log_sink.used, 0u);
    return {calls, log->written(), result};
}

// Text runs and the content of control strings may be cut anywhere; what
// matters is the bytes between sequences.
std::vector<std::string> merged(const std::vector<std::string>& raw) {
    std::vector<std::string> out;
    for (const std::string& call : raw) {
        // rfind with position 0 can match only at the start, so it tests for a prefix. The 5 and 7
        // below are the lengths of "text " and "string ", cut off so that only the bytes are
        // appended.
        bool text = call.rfind("text ", 0) == 0;
        bool content = call.rfind("string ", 0) == 0;
        if ((text || content) && !out.empty() &&
            out.back().rfind(text ? "text " : "string ", 0) == 0)
            out.back() += call.substr(text ? 5 : 7);
        else
            out.push_back(call);
    }
    return out;
}

// The calls are compared in merged form only, so how a case splits its text has no effect: the
// case of 120 bytes lists runs of 50, 50 and 20 and would accept a single run as well.
struct scan_case {
    const char* name;
    std::string input;
    std::vector<std::string> calls;  // when the input arrives in one piece
    std::string log;                 // "=" stands for the whole input
    int32_t result;
};

// Kept as a string of its own because a hex escape swallows every hex digit after it: "\x1b7" in
// one literal would be read as a single character code, not as ESC and the digit 7.
const std::string e = "\x1b";

std::vector<scan_case> cases() {
    return {
        {"sgr around text",
         e + "[1;31mred" + e + "[0m\r\n",
         {"begin", "esc \\e[1;31m", "text red", "esc \\e[0m", "text \\r\\n", "end"},
         "=",
         1},
        {"empty input", "", {}, "", 1},
        {"bare sgr with a byte after it",
         e + "[mx",
         {"begin", "esc \\e[m", "text x", "end"},
         "=",
         1},
        {"bare sgr at the very end waits and is lost, but logged",
         "a" + e + "[m",
         {"begin", "text a", "end"},
         "=",
         1},
        {"sgr with a digit at the very end",
         "a" + e + "[0m",
         {"begin", "text a", "esc \\e[0m", "end"},
         "=",
         1},
        // Only 0x40 to 0x7E ends a sequence; another byte breaks it off and
        // is scanned as what it is.
        {"line feed breaks a sequence and stays",
         "a" + e + "[1\nb",
         {"begin", "text a", "text \\nb", "end"},
         "=",
         1},
        {"line feed right after ESC [ at the very end stays",
         "a" + e + "[\n",
         {"begin", "text a", "text \\n", "end"},
         "=",
         1},
        {"esc breaks a sequence and begins the next",
         e + "[" + e + "[31mx",
         {"begin", "esc \\e[31m", "text x", "end"},
         "=",
         1},
        {"a control byte after intermediates breaks it",
         e + "[1;2 \x01z",
         {"begin", "text \x01z", "end"},
         "=",
         1},
        {"a byte from 0x80 breaks it", e + "[3\xe9x", {"begin", "text \xe9x", "end"}, "=", 1},
        {"the lowest and highest final bytes",
         e + "[1@a" + e + "[2~b",
         {"begin", "esc \\e[1@", "text a", "esc \\e[2~", "text b", "end"},
         "=",
         1},
        {"unfinished sequence after text", "ab" + e + "[12", {"begin", "text ab", "end"}, "=", 1},
        {"unfinished sequence alone", e + "[12", {"begin", "end"}, "=", 1},
        {"lone esc at the end", "ab" + e, {"begin", "text ab", "end"}, "=", 1},
        {"private csi goes to the other slot",
         e + "[?25lhide" + e + "[?25h",
         {"begin", "other \\e[?25l", "text hide", "other \\e[?25h", "end"},
         "=",
         1},
        {"colon and intermediate csi go to the other slot",
         e + "[38:5:208mA" + e + "[>4;2mB" + e + "[4:3mC" + e + "[1 qD",
         {"begin", "other \\e[38:5:208m", "text A", "other \\e[>4;2m", "text B", "other \\e[4:3m",
          "text C", "other \\e[1 q", "text D", "end"},
         "=",
         1},
        {"charset escape", "a" + e + "(Bb", {"begin", "text a", "text b", "end"}, "=", 1},
        {"two-byte escapes", e + "7" + e + "=x" + e + "8", {"begin", "text x", "end"}, "=", 1},
        {"two-byte escape just before the last byte", e + "7x", {"begin", "text x", "end"}, "=", 1},
        {"osc hyperlink ended by esc backslash",
         e + "]8;;http://example.invalid/a" + e + "\\link" + e + "]8;;" + e + "\\ end",
         {"begin", "open \\e]", "string 8;;http://example.invalid/a", "close \\e\\", "text link",
          "open \\e]", "string 8;;", "close \\e\\", "text  end", "end"},
         "=",
         1},
        {"osc ended by bel",
         e + "]0;title\x07"
             "after",
         {"begin", "open \\e]", "string 0;title", "close \x07", "text after", "end"},
         "=",
         1},
        {"osc cut short by another sequence",
         e + "]0;ti" + e + "[31mx",
         {"begin", "open \\e]", "string 0;ti", "close ", "esc \\e[31m", "text x", "end"},
         "=",
         1},
        {"an empty osc",
         e + "]" + e + "\\x",
         {"begin", "open \\e]", "close \\e\\", "text x", "end"},
         "=",
         1},
        {"control string longer than the buffer",
         e + "P" + std::string(120, 'q') + e + "\\ok",
         {"begin", "open \\eP", "string " + std::string(120, 'q'), "close \\e\\", "text ok", "end"},
         "=",
         1},
        {"esc before a control byte drops the esc only",
         e + "\x01x",
         {"begin", "text \x01x", "end"},
         "=",
         1},
        {"esc before esc", e + e + "[32mg", {"begin", "esc \\e[32m", "text g", "end"}, "=", 1},
        {"escape with intermediates cut by a control byte",
         e + "(\nz",
         {"begin", "text \\nz", "end"},
         "=",
         1},
        {"a 52-byte sgr of three true colours",
         "a" + e + "[0;1;3;4;38;2;255;128;0;48;2;10;20;30;58;2;255;0;0mb",
         {"begin", "text a", "esc \\e[0;1;3;4;38;2;255;128;0;48;2;10;20;30;58;2;255;0;0m", "text b",
          "end"},
         "=",
         1},
        // True colours of 17 to 20 bytes, around the longest that the loop
        // takes without a call, and ones of that length broken off or private.
        {"true colours of 17 to 20 bytes",
         "a" + e + "[38;2;255;95;95mb" + e + "[1;38;2;255;135;0mc" + e + "[1;38;2;255;135;10md" +
             e + "[1;38;2;255;135;1\ne" + e + "[?1;38;2;255;13mf" + e + "[1;38;2;255;135;0m",
         {"begin", "text a", "esc \\e[38;2;255;95;95m", "text b", "esc \\e[1;38;2;255;135;0m",
          "text c", "esc \\e[1;38;2;255;135;10m", "text d", "text \\ne",
          "other \\e[?1;38;2;255;13m", "text f", "esc \\e[1;38;2;255;135;0m", "end"},
         "=",
         1},
        {"longest sequence that fits",
         e + "[" + std::string(4093, '1') + "m",
         {"begin", "esc \\e[" + std::string(4093, '1') + "m", "end"},
         "=",
         1},
        {"longest private sequence that fits",
         e + "[?" + std::string(4092, '2') + "h",
         {"begin", "other \\e[?" + std::string(4092, '2') + "h", "end"},
         "=",
         1},
        // A longer one is dropped up to and including its final byte; the
        // scan goes on after it, and the log keeps it.
        {"a sequence one byte too long is dropped whole",
         "ok" + e + "[" + std::string(4094, '1') + "m after" + e + "[31mx",
         {"begin", "text ok", "text  after", "esc \\e[31m", "text x", "end"},
         "=",
         1},
        {"a long sequence with intermediates is dropped whole",
         e + "[" + std::string(4100, '1') + "  qx",
         {"begin", "text x", "end"},
         "=",
         1},
        {"a long sequence ends at intermediates that fill the limit",
         e + "[1" + std::string(4100, ' ') + "qx",
         {"begin", "text x", "end"},
         "=",
         1},
        {"a line feed breaks a long sequence and stays",
         e + "[" + std::string(4100, '1') + "\nz",
         {"begin", "text \\nz", "end"},
         "=",
         1},
        {"an esc breaks a long sequence and begins the next",
         e + "[" + std::string(4100, '1') + e + "[32mg",
         {"begin", "esc \\e[32m", "text g", "end"},
         "=",
         1},
        {"a parameter byte after intermediates breaks a long sequence",
         e + "[" + std::string(4100, '1') + " 5x",
         {"begin", "text 5x", "end"},
         "=",
         1},
        {"a long sequence unfinished at the end",
         "ab" + e + "[" + std::string(4100, '1'),
         {"begin", "text ab", "end"},
         "=",
         1},
        {"a long escape with intermediates is dropped whole",
         e + std::string(4200, ' ') + "Ax",
         {"begin", "text x", "end"},
         "=",
         1},
        {"a long escape with intermediates broken by a control byte",
         e + std::string(4200, '(') + "\x01z",
         {"begin", "text \x01z", "end"},
         "=",
         1},
        {"text of 120 bytes",
         std::string(120, 't'),
         {"begin", "text " + std::string(50, 't'), "text " + std::string(50, 't'),
          "text " + std::string(20, 't'), "end"},
         "=",
         1},
        {"an escape with many intermediates is dropped",
         e + std::string(60, ' ') + "Ax",
         {"begin", "text x", "end"},
         "=",
         1},
    };
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// scan_case. A failure then shows the case's name instead of a dump of the struct.
void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class scan_loop : public testing::TestWithParam<scan_case> {};

TEST_P(scan_loop, whole_input) {
    const scan_case& c = GetParam();
    // An empty input becomes an empty list of reads, not one read of no bytes. The table expects
    // no calls for it, not even begin.
    run_result got = scan(c.input.empty() ? std::vector<std::string>{} : std::vector{c.input});
    EXPECT_EQ(merged(got.calls), merged(c.calls));
    EXPECT_EQ(got.log, c.log == "=" ? c.input : c.log);
    EXPECT_EQ(got.result, c.result);
}

// The output must depend only on the bytes, never on where the reads cut them.
TEST_P(scan_loop, same_result_wherever_the_reads_cut) {
    const scan_case& c = GetParam();
    // The run in one piece is the reference here, not the table, so a failure in this test alone
    // means that the place of a cut changed the result.
    run_result whole = scan({c.input});
    std::vector<std::vector<std::string>> cuts;
    // An input of n bytes gives n - 1 ways to cut it in two, and the bytes one by one are added as
    // another. Each is run with both endings, so the 4-byte input "\x1b[mx" is scanned 8 times
    // besides the reference.
    for (size_t at = 1; at < c.input.size(); at++)
        cuts.push_back({c.input.substr(0, at), c.input.substr(at)});
    std::vector<std::string> bytes;
    for (char byte : c.input) bytes.emplace_back(1, byte);
    // Without this check an empty input would add an empty list of pieces, and pieces[0] below
    // would read past its end.
    if (!bytes.empty()) cuts.push_back(bytes);
    for (const auto& pieces : cuts) {
        for (bool pipe : {false, true}) {
            run_result got = scan(pieces, pipe);
            SCOPED_TRACE("first piece " + std::to_string(pieces[0].size()) + " of " +
                         std::to_string(pieces.size()));
            EXPECT_EQ(merged(got.calls), merged(whole.calls));
            EXPECT_EQ(got.log, whole.log);
            EXPECT_EQ(got.result, whole.result);
        }
    }
}

// A backend that takes only the openings of control strings gets every
// call but their content and ends, wherever the reads cut; the log keeps
// every byte.
TEST_P(scan_loop, string_openings_only_wherever_the_reads_cut) {
    const scan_case& c = GetParam();
    std::vector<std::string> expected;
    for (const std::string& call : merged(c.calls))
        if (call.rfind("string ", 0) != 0 && call.rfind("close ", 0) != 0) expected.push_back(call);
    std::vector<std::vector<std::string>> cuts = {{c.input}};
    for (size_t at = 1; at < c.input.size(); at++)
        cuts.push_back({c.input.substr(0, at), c.input.substr(at)});
    recorder_openings_only = true;
    for (const auto& pieces : cuts) {
        for (bool pipe : {false, true}) {
            run_result got = scan(pieces, pipe);
            SCOPED_TRACE("first piece " + std::to_string(pieces[0].size()));
            EXPECT_EQ(merged(got.calls), expected);
            EXPECT_EQ(got.log, c.log == "=" ? c.input : c.log);
            EXPECT_EQ(got.result, c.result);
        }
    }
    recorder_openings_only = false;
}

INSTANTIATE_TEST_SUITE_P(cases, scan_loop, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<scan_case>& info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names and needs each to be unique. Everything but lower-case
                             // letters and digits turns into an underscore, capitals too, so two
                             // cases must differ in more than blanks, capitals or punctuation.
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ? *p
                                                                                              : '_';
                             return name;
                         });

// A backend with emit_short_escape gets two-byte escapes and escapes with
// intermediate bytes (character sets, DECALN) whole, wherever the reads
// cut them; one cut short by a control byte is dropped, the control kept.
TEST(scan_loop_short_escapes, reach_a_backend_that_takes_them) {
    scanned_ops = &short_recorder;
    const std::string input =
        e + "7" + e + "(0q" + e + ")B" + e + "#8" + e + "(%5" + e + "N" + e + "(\n" + e + "(";
    const std::vector<std::string> expected = {
        "begin",       "short \\e7",   "short \\e(0", "text q",   "short \\e)B",
        "short \\e#8", "short \\e(%5", "short \\eN",  "text \\n", "end"};
    EXPECT_EQ(merged(scan({input}).calls), expected);
    for (size_t at = 1; at < input.size(); at++)
        EXPECT_EQ(merged(scan({input.substr(0, at), input.substr(at)}).calls), expected)
            << "cut at " << at;
    scanned_ops = &recorder;
}

// A backend that takes controls inside a CSI sequence as a terminal does:
// each acts where it stands (its bytes handed on as text before the
// sequence), and the sequence goes on without it; ESC, CAN, SUB and a byte
// that no sequence holds still break it off. The log has the bytes as they
// came.
std::vector<scan_case> terminal_cases() {
    return {
        {"a control inside a sequence acts and the sequence goes on",
         "a" + e + "[2\bCb",
         {"begin", "text a", "text \b", "esc \\e[2C", "text b", "end"},
         "=",
         1},
        {"controls anywhere among the parameters",
         e + "[\r1;\n2\bHx",
         {"begin", "text \\r\\n\b", "esc \\e[1;2H", "text x", "end"},
         "=",
         1},
        {"controls after a private marker and among intermediate bytes",
         e + "[?\t25\vl" + e + "[2 \bqx",
         {"begin", "text \t\v", "other \\e[?25l", "text \b", "other \\e[2 q", "text x", "end"},
         "=",
         1},
        {"DEL inside a sequence is taken out of it",
         e + "[3\x7f"
             "Ax",
         {"begin", "text \x7f", "esc \\e[3A", "text x", "end"},
         "=",
         1},
        {"CAN and SUB break a sequence off",
         e +
             "[2\x18"
             "C" +
             e +
             "[2\x1a"
             "C",
         {"begin",
          "text \x18"
          "C",
          "text \x1a"
          "C",
          "end"},
         "=",
         1},
        {"an ESC after a control begins the next sequence",
         e + "[2\b" + e + "[3Ax",
         {"begin", "text \b", "esc \\e[3A", "text x", "end"},
         "=",
         1},
        {"a byte beyond ASCII after a control breaks the sequence off",
         e + "[2\b\xc3\xa9",
         {"begin", "text \b", "text \xc3\xa9", "end"},
         "=",
         1},
        {"controls of a sequence the input ends in act",
         "a" + e + "[1\n\r",
         {"begin", "text a", "text \\n\\r", "end"},
         "=",
         1},
        {"a control right after ESC [ at the very end acts",
         "a" + e + "[\n",
         {"begin", "text a", "text \\n", "end"},
         "=",
         1},
        {"controls of a sequence too long to hold act, the sequence is dropped",
         e + "[" + std::string(100, '1') + "\n" + std::string(4100, '1') + "\r2Cx",
         {"begin", "text \\n\\r", "text x", "end"},
         "=",
         1},
        {"controls among the intermediate bytes of a sequence too long to hold act",
         e + "[" + std::string(4100, ' ') + "\t \bqx",
         {"begin", "text \t\b", "text x", "end"},
         "=",
         1},
        {"a sequence of the longest length with controls inside is whole",
         e + "[" + std::string(longest_sequence_limit - 4, '1') + "\bCx",
         {"begin", "text \b", "esc \\e[" + std::string(longest_sequence_limit - 4, '1') + "C",
          "text x", "end"},
         "=",
         1},
        {"one byte more is too long",
         e + "[" + std::string(longest_sequence_limit - 3, '1') + "\bCx",
         {"begin", "text \b", "text x", "end"},
         "=",
         1},
    };
}

class scan_loop_terminal : public testing::TestWithParam<scan_case> {};

TEST_P(scan_loop_terminal, wherever_the_reads_cut) {
    const scan_case& c = GetParam();
    recorder_controls_inside = true;
    std::vector<std::vector<std::string>> cuts = {{c.input}};
    for (size_t at = 1; at < c.input.size(); at++)
        cuts.push_back({c.input.substr(0, at), c.input.substr(at)});
    for (const auto& pieces : cuts) {
        for (bool pipe : {false, true}) {
            run_result got = scan(pieces, pipe);
            SCOPED_TRACE("first piece " + std::to_string(pieces[0].size()));
            EXPECT_EQ(merged(got.calls), merged(c.calls));
            EXPECT_EQ(got.log, c.input);
            EXPECT_EQ(got.result, c.result);
        }
    }
    recorder_controls_inside = false;
}

INSTANTIATE_TEST_SUITE_P(controls_inside, scan_loop_terminal, testing::ValuesIn(terminal_cases()),
                         case_name());

// begin waits for the first bytes: when the very first read fails, neither begin nor end is
// called, yet the result is still 1. An input that holds only an incomplete sequence does get
// both.
TEST(scan_loop_input, a_failed_first_read_calls_nothing) {
    run_result got = scan({}, true);
    EXPECT_TRUE(got.calls.empty());
    EXPECT_EQ(got.result, 1);
}

}  // namespace

namespace {

// Inputs drawn from the bytes that matter to the scanner, cut at random
// places: the backend must see the same text and sequences however they
// arrive, and every call must keep the contract.
TEST(scan_loop_property, random_inputs_do_not_depend_on_the_cuts) {
    const std::string alphabet = std::string("\x1b\x1b\x1b[[[]P0123456789;;?:m m\x07\\( 7ax\n", 30);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 800; round++) {
        // Half the rounds with a limit that random sequences often cross,
        // anywhere in their parameters or intermediates.
        recorder_limit = round % 2 ? 12 : longest_sequence_limit;
        // A quarter of them as a terminal takes controls inside sequences.
        recorder_controls_inside = round % 4 >= 2;
        std::string input;
        uint32_t size = 1 + next(160);
        for (uint32_t i = 0; i < size; i++) input += alphabet[next(alphabet.size())];
        if (next(4) == 0) input.insert(next(input.size()), "\x1b[" + std::string(50, '1'));
        if (next(8) == 0) input.insert(next(input.size()), "\x1b[" + std::string(4100, '1'));
        run_result whole = scan({input});
        for (const std::string& call : whole.calls) {
            if (call.rfind("text ", 0) == 0) EXPECT_EQ(call.find("\\e"), std::string::npos) << call;
        }
        for (int cutting = 0; cutting < 8; cutting++) {
            std::vector<std::string> pieces;
            for (size_t at = 0; at < input.size();) {
                size_t length = 1 + next(60);
                pieces.push_back(input.substr(at, length));
                at += length;
            }
            run_result got = scan(pieces, cutting % 2 == 1);
            ASSERT_EQ(merged(got.calls), merged(whole.calls)) << testing::PrintToString(input);
            ASSERT_EQ(got.log, whole.log);
            ASSERT_EQ(got.result, whole.result);
        }
        ASSERT_EQ(whole.log, input);
    }
    recorder_limit = longest_sequence_limit;
    recorder_controls_inside = false;
}

}  // namespace

namespace {

// The plain-text backend has a pass of its own, with short paths of its
// own: whatever the input and wherever the reads cut it, it must keep
// exactly the text the general pass hands on, and log the same bytes.
TEST(scan_loop_property, the_plain_text_pass_keeps_the_text_the_general_one_finds) {
    const std::string alphabet =
        std::string("\x1b\x1b\x1b\x1b[[[[]P0123456789;;?:<m mK\x07\\(( 7ax\n\r\x7f", 40);
    uint32_t seed = 4242;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    options chosen = {};
    backend text = text_backend(nullptr, chosen);
    for (int round = 0; round < 600; round++) {
        std::string input;
        uint32_t size = 1 + next(200);
        for (uint32_t i = 0; i < size; i++) input += alphabet[next(alphabet.size())];
        std::vector<std::string> pieces;
        for (size_t at = 0; at < input.size();) {
            // Odd rounds use pieces of 1 to 40 bytes, even ones up to 400. As the input has at
            // most 200 bytes, many even rounds deliver it in a single read, while the odd ones cut
            // through sequences.
            size_t length = 1 + next(round % 2 ? 40 : 400);
            pieces.push_back(input.substr(at, length));
            at += length;
        }
        run_result general = scan(pieces, round % 3 == 0);
        // The bytes as they came, not the readable form in calls, because they are compared below
        // with what the text backend really wrote.
        std::string expected = recorded_text;

        // Empties the fakes so that the standard output holds only what the second pass writes.
        // The log of the first pass is a copy in general and survives this. The setup of scan() is
        // repeated here because that function always runs the recorder.
        fake::reset();
        fake::handle* source = fake::make("input");
        source->reads = pieces;
        source->fail_at_end = round % 3 == 0;
        fake::handle* log = fake::make("log");
        std::vector<uint8_t> buffer(scan_block_size + 2 * output_buffer_size);
        output_sink out, log_sink;
        init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size,
                    output_buffer_size);
        init_output(&log_sink, fake::as_handle(log),
                    buffer.data() + scan_block_size + output_buffer_size, output_buffer_size);
        int32_t result = scan_input(text, fake::as_handle(source), &out, &log_sink, buffer.data());
        ASSERT_EQ(fake::std_out()->written(), expected) << testing::PrintToString(input);
        ASSERT_EQ(log->written(), general.log);
        ASSERT_EQ(result, general.result);
    }
}

// Inputs several blocks of a file long, with sequences of every kind placed
// across the block boundaries: the calls and the log are the same as when the
// input comes in small pieces, from a file or a pipe (whose reads move the
// carried bytes to a new place in the buffer each time), and the log is the
// same with a small log buffer.
TEST(scan_loop_property, large_inputs_do_not_depend_on_the_block_boundaries) {
    const std::vector<std::string> sequences = {"\x1b[1;31m",
                                                "\x1b[m",
                                                "\x1b[?25l",
                                                "\x1b(B",
                                                "\x1b"
                                                "7",
                                                "\x1b]8;;http://x/\x1b\\",
                                                "\x1b]0;t\x07",
                                                "\x1bP" + std::string(70, 'q') + "\x1b\\",
                                                "\x1b[" + std::string(47, '2') + "m",
                                                "\x1b" + std::string(55, ' ') + "A",
                                                "\x1b\x1b[4m",
                                                "\x1b[" + std::string(4100, '3') + "m",
                                                "\x1b[1" + std::string(4100, ' ') + "q",
                                                "\x1b" + std::string(4100, '(') + "B"};
    uint32_t seed = 777;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 24; round++) {
        std::string input;
        while (input.size() < 3 * file_block_size) {
            // Plain text up to just before a boundary, then a sequence over it.
            size_t boundary = (input.size() / file_block_size + 1) * file_block_size;
            size_t before = boundary - input.size();
            const std::string& sequence = sequences[next(sequences.size())];
            size_t lead = before > sequence.size() ? before - next(sequence.size() + 1) : 0;
            input += std::string(lead, 't') + sequence + "text\n";
            for (int i = 0; i < 200; i++) input += sequences[next(sequences.size())] + "word ";
        }
        if (round % 6 == 5)
            input.insert(file_block_size - 10 - round, "\x1b[" + std::string(4200, '1'));
        std::vector<std::string> small;
        for (size_t at = 0; at < input.size(); at += 37) small.push_back(input.substr(at, 37));
        run_result reference = scan(small);
        run_result whole = scan({input}, round % 2 == 1);
        ASSERT_EQ(merged(whole.calls), merged(reference.calls));
        ASSERT_EQ(whole.log, reference.log);
        ASSERT_EQ(whole.result, reference.result);
        std::vector<std::string> pieces;
        for (size_t at = 0; at < input.size();) {
            size_t length = 1 + next(3 * file_block_size / 2);
            pieces.push_back(input.substr(at, length));
            at += length;
        }
        run_result cut = scan(pieces, round % 2 == 0, 16 + next(100));
        ASSERT_EQ(merged(cut.calls), merged(reference.calls));
        ASSERT_EQ(cut.log, reference.log);
        ASSERT_EQ(cut.result, reference.result);
    }
}

// A live pipe: each read finds only the next chunk, and nothing is ready
// before it. Whatever the chunks so far produced must be written out before
// the program waits for the next one, output and log alike.
struct live_case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> out_at_read;  // output written when each read starts
    std::vector<std::string> log_at_read;
};

void PrintTo(const live_case& c, std::ostream* os) { *os << c.name; }

std::vector<live_case> live_cases() {
    const std::vector<live_case> live = {
        {"lines", {"one\n", "two\n"}, {"", "one\n", "one\ntwo\n"}, {"", "one\n", "one\ntwo\n"}},
        {"a prompt without a line feed", {"$ "}, {"", "$ "}, {"", "$ "}},
        {"a sequence cut by the wait",
         {"a\x1b[3", "1mb"},
         {"", "a", "ab"},
         {"", "a", "a\x1b[31mb"}},
    };
    return live;
}

class scan_loop_live : public testing::TestWithParam<live_case> {};

TEST_P(scan_loop_live, nothing_waits_in_a_buffer_while_the_input_may_block) {
    const live_case& c = GetParam();
    options chosen = {};
    backend text = text_backend(nullptr, chosen);
    fake::reset();
    fake::handle* input = fake::make("child output");
    input->reads = c.chunks;
    input->fail_at_end = true;
    input->peek_finds_nothing = true;
    fake::set_file_type(input, FILE_TYPE_PIPE);
    fake::handle* log = fake::make("log");
    std::vector<std::string> out_seen, log_seen;
    input->on_read = [&] {
        out_seen.push_back(fake::std_out()->written());
        log_seen.push_back(log->written());
    };
    std::vector<uint8_t> buffer(scan_block_size + 2 * output_buffer_size);
    output_sink out, log_sink;
    init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size,
                output_buffer_size);
    init_output(&log_sink, fake::as_handle(log),
                buffer.data() + scan_block_size + output_buffer_size, output_buffer_size);
    EXPECT_EQ(scan_input(text, fake::as_handle(input), &out, &log_sink, buffer.data()), 1);
    EXPECT_EQ(out_seen, c.out_at_read);
    EXPECT_EQ(log_seen, c.log_at_read);
}

INSTANTIATE_TEST_SUITE_P(scan_loop_output, scan_loop_live, testing::ValuesIn(live_cases()),
                         case_name());

// A read that takes less than its room has emptied the pipe: what was
// converted goes out before the next read, with no look at the pipe. Only a
// read that fills its room leaves open whether more is waiting: one look
// tells, and while the bytes it found last, the reads that take them cannot
// wait, so nothing is written before them either.
TEST(scan_loop_output, only_a_read_that_fills_its_room_needs_a_look_at_the_pipe) {
    // As much as a read takes, in short runs of text that the output gathers.
    std::string full;
    while (full.size() < pipe_block_size) full += "text\x1b[m";
    full.resize(pipe_block_size);
    struct look_case {
        const char* name;
        std::vector<std::string> chunks;
        bool peek_finds_all;  // otherwise the look finds nothing waiting
        unsigned peeks;
        std::vector<bool> all_written_at_read;  // nothing converted is held when each read starts
    };
    const std::vector<look_case> cases = {
        {"short reads", {"one\n", "two\n", "three\n"}, true, 0, {true, true, true, true}},
        {"full reads, the look finds more",
         {full + full + "tail\n"},
         true,
         1,
         {true, false, false, true}},
        {"a full read, the look finds nothing", {full, "tail\n"}, false, 1, {true, true, true}},
    };
    options chosen = {};
    backend text = text_backend(nullptr, chosen);
    for (const look_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::handle* input = fake::make("pipe");
        input->reads = c.chunks;
        input->fail_at_end = true;
        input->peek_finds_all = c.peek_finds_all;
        input->peek_finds_nothing = !c.peek_finds_all;
        fake::set_file_type(input, FILE_TYPE_PIPE);
        std::vector<bool> all_written;
        std::vector<uint8_t> buffer(scan_block_size + 2 * output_buffer_size);
        output_sink out;
        input->on_read = [&] { all_written.push_back(out.used == 0); };
        init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size,
                    output_buffer_size);
        EXPECT_EQ(scan_input(text, fake::as_handle(input), &out, nullptr, buffer.data()), 1);
        EXPECT_EQ(input->peeks, c.peeks);
        EXPECT_EQ(all_written, c.all_written_at_read);
    }
}

// A file is read in blocks of file_block_size; a pipe in blocks of
// pipe_block_size, or of lean_pipe_block_size for a flavour that keeps a
// screen in memory: every read asks for its whole block (the text carries
// nothing over), up to the last, which finds the pipe's end.
TEST(scan_loop_output, each_input_is_read_in_blocks_of_its_size) {
    struct block_case {
        const char* name;
        DWORD type;
        bool lean;
        uint32_t block;
    };
    const std::vector<block_case> cases = {
        {"a file", FILE_TYPE_DISK, false, file_block_size},
        {"a file, lean reads", FILE_TYPE_DISK, true, file_block_size},
        {"a pipe", FILE_TYPE_PIPE, false, pipe_block_size},
        {"a pipe, lean reads", FILE_TYPE_PIPE, true, lean_pipe_block_size},
    };
    options chosen = {};
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.name);
        backend text = text_backend(nullptr, chosen);
        text.lean_reads = c.lean;
        // Two blocks and a bit, waiting whole: each read fills its room.
        std::string waiting(2 * c.block + 100, 'x');
        fake::reset();
        fake::handle* input = fake::make("input");
        input->reads = {waiting};
        input->fail_at_end = c.type == FILE_TYPE_PIPE;
        input->peek_finds_all = true;
        fake::set_file_type(input, c.type);
        std::vector<uint8_t> buffer(scan_block_size + 2 * output_buffer_size);
        output_sink out;
        init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size,
                    output_buffer_size);
        EXPECT_EQ(scan_input(text, fake::as_handle(input), &out, nullptr, buffer.data()), 1);
        EXPECT_EQ(input->read_rooms, std::vector<DWORD>(4, c.block));
        EXPECT_EQ(fake::std_out()->written(), waiting);
    }
}

// Every flavour that keeps a screen reads lean, the others not.
TEST(scan_loop_output, the_screen_flavours_read_lean) {
    for (uint32_t i = 0; i < program_flavours.count; i++) {
        const flavour& f = program_flavours.entries[i];
        SCOPED_TRACE(f.name);
        options chosen = {};
        chosen.output_flavour = &f;
        std::vector<uint64_t> state(f.state_size / 8 + 1);
        backend b = f.make(state.data(), chosen);
        bool screen = std::string(f.name) == "screen" || std::string(f.name) == "screentext";
        EXPECT_EQ(b.lean_reads, screen);
        if (screen) release_terminal(*static_cast<terminal*>(static_cast<void*>(state.data())));
    }
}

}  // namespace

namespace {

// The limit is the table's: sequences up to it arrive whole, wherever the
// reads cut them, and a longer one is dropped whole, its final byte too.
TEST(scan_loop_limit, the_table_sets_the_longest_sequence) {
    recorder_limit = 100;
    // With the limit at 100, this one has 2 + 90 + 1 = 93 bytes and the private one 94, so both
    // arrive whole. too_long has 2 + 98 + 1 = 101, one more than allowed, and must vanish with its
    // final m. The escape with 120 blanks crosses the limit inside its intermediates.
    const std::string long_sgr = e + "[" + std::string(90, '1') + "m";
    const std::string long_private = e + "[?" + std::string(90, '2') + "h";
    const std::string too_long = e + "[" + std::string(98, '1') + "m";
    const std::string long_intermediates = e + std::string(120, ' ') + "Ax";
    struct limit_case {
        std::string input;
        std::vector<std::string> calls;
    };
    const std::vector<limit_case> table = {
        {"a" + long_sgr + "b",
         {"begin", "text a", "esc \\e[" + std::string(90, '1') + "m", "text b", "end"}},
        {long_private + "x",
         {"begin", "other \\e[?" + std::string(90, '2') + "h", "text x", "end"}},
        {"ok" + too_long + "go", {"begin", "text ok", "text go", "end"}},
        {long_intermediates, {"begin", "text x", "end"}},
    };
    for (const limit_case& c : table) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(merged(scan({c.input}).calls), merged(c.calls));
        // Cuts at 1, 8, 15 and so on, which for the 95 bytes of the first case makes 14 runs. The
        // log must equal the input each time, dropped sequences included.
        for (size_t at = 1; at < c.input.size(); at += 7) {
            run_result got = scan({c.input.substr(0, at), c.input.substr(at)}, true);
            EXPECT_EQ(merged(got.calls), merged(c.calls));
            EXPECT_EQ(got.log, c.input);
            EXPECT_EQ(got.result, 1);
        }
    }
    // Puts back the shared limit for whatever test runs next.
    recorder_limit = longest_sequence_limit;
}

}  // namespace
