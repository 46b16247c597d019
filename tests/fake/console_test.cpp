// The Win32 console backend against the recording stand-in: the attribute
// each SGR sequence sets, and the size report a child's ESC[18t gets.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include <memory>

#include "backends/console.h"
#include "core/child_input.h"
#include "core/converter.h"
#include "tests/fake/case_names.h"
#include "tests/fake/extended_colours.h"
#include "tests/fake/fake_kernel32.h"

namespace {

// The edges of a SMALL_RECT are inclusive: 119 - 0 + 1 is 120 columns and 29 - 0 + 1 is 30 rows.
const SMALL_RECT window_120_by_30 = {0, 0, 119, 29};

struct console_run {
    fake::handle* out;
    fake::handle* child;  // null when no child runs
    // One backend for the run, made by the first emit: bold lasts from one
    // sequence to the next.
    std::shared_ptr<console_state> state = nullptr;
    backend console = {};
};

// A new handle as the child's input.
fake::handle* child_input(const char* name) {
    fake::handle* h = fake::make(name);
    open_child_input(fake::as_handle(h));
    return h;
}

// A console screen of 120 by 30 as standard output, and a child input pipe.
console_run console_with_child(bool child = true) {
    fake::reset();
    fake::set_console_window(fake::std_out(), window_120_by_30);
    return {fake::std_out(), child ? child_input("child input") : nullptr};
}

void emit(console_run& run, const std::string& sequence) {
    uint8_t buffer[64];
    output_sink out;
    init_output(&out, fake::as_handle(run.out), buffer, sizeof buffer);
    if (!run.state) {
        run.state = std::make_shared<console_state>();
        run.console = console_backend(run.state.get(), run.child != nullptr);
    }
    const backend& console = run.console;
    console.ops->emit_escape(console.self, &out, reinterpret_cast<const uint8_t*>(sequence.data()),
                             static_cast<uint32_t>(sequence.size()));
    EXPECT_EQ(out.used, 0u);
    flush_output(&out);
}

// gtest names: letters and digits, everything else '_'.
std::string test_name(const char* text) {
    // For example "width first, height second" becomes "width_first__height_second". Two cases of
    // one table must not end up with the same name, because gtest requires unique ones. The cast
    // is needed since isalnum is undefined for negative values.
    std::string name;
    for (const char* p = text; *p; p++) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

struct sgr_case {
    const char* sequence;  // after ESC
    WORD attribute;
};

const sgr_case sgr_cases[] = {
    {"[m", 0x0007},
    {"[0m", 0x0007},
    {"[1;31m", 0x000C},  // bold gives intensity before the colour or after it
    {"[31;1m", 0x000C},
    {"[32m", 0x0002},
    {"[4m", 0x8007},
    {"[4;0m", 0x0007},
    {"[0;4m", 0x8007},
    {"[4;7m", 0x8070},  // the swap leaves underline alone
    {"[7m", 0x0070},
    {"[1;7m", 0x0078},  // bold brightens what ends up in front
    {"[31;7m", 0x0040},
    {"[44;7m", 0x0071},
    {"[44m", 0x0017},
    {"[30;47m", 0x0070},
    {"[93;101m", 0x00CE},
    {"[90m", 0x0008},
    {"[97m", 0x000F},
    {"[47;100m", 0x0087},
    {"[107;40m", 0x0007},  // 40 takes background intensity away
    {"[101;49m", 0x0007},
    {"[1;49m", 0x000F},
    {"[44;49m", 0x0007},
    {"[1;39m", 0x000F},
    {"[31;39m", 0x0007},
    {"[44;39m", 0x0017},
    {"[38;5;1m", 0x0004},  // one colour of the 256, not three codes
    {"[48;5;4m", 0x0017},
    {"[;1m", 0x000F},  // an empty field is 0
    {"[1;;31m", 0x0004},
    {"[1;m", 0x0007},
    {"[01m", 0x000F},
    {"[4294967297m", 0x000F},  // wraps around to 1
    // Codes next to the ranges, and others, do nothing.
    {"[2;3;5;8;22;24;27;29;38;48;50;89;98;99;108m", 0x0007},
};

// gtest finds this by the type of its argument, so it must stay in the namespace of sgr_case;
// without it a failure would show the raw bytes of the case.
void PrintTo(const sgr_case& c, std::ostream* os) { *os << "ESC" << c.sequence; }

class console_sgr : public ::testing::TestWithParam<sgr_case> {};

TEST_P(console_sgr, sets_one_attribute_and_writes_nothing) {
    console_run run = console_with_child();
    emit(run, std::string("\x1b") + GetParam().sequence);
    // The vector has one entry even for a sequence of many codes: they are combined first and set
    // with a single call.
    EXPECT_EQ(run.out->attributes, std::vector<WORD>{GetParam().attribute});
    EXPECT_TRUE(run.out->writes.empty());
    EXPECT_TRUE(run.child->writes.empty());
}

INSTANTIATE_TEST_SUITE_P(table, console_sgr, ::testing::ValuesIn(sgr_cases),
                         [](const auto& info) { return "ESC" + test_name(info.param.sequence); });

class console_extended_colour : public ::testing::TestWithParam<extended_colour_case> {};

TEST_P(console_extended_colour, sets_its_attribute) {
    console_run run = console_with_child();
    emit(run, std::string("\x1b") + GetParam().sequence);
    EXPECT_EQ(run.out->attributes, std::vector<WORD>{GetParam().attribute});
}

// Named by the sequence, byte for byte.
INSTANTIATE_TEST_SUITE_P(table, console_extended_colour, ::testing::ValuesIn(extended_colour_cases),
                         [](const auto& info) {
                             return sequence_test_name(info.param.sequence + 1);
                         });

// Colours and underline start from the default in every sequence; bold
// lasts until 22 or 0, and gives the colours after it their intensity.
TEST(console_sgr_sequence, each_starts_from_the_default_but_bold_lasts) {
    console_run run = console_with_child();
    for (const char* sequence :
         {"[1m", "[32m", "[4;44m", "[22m", "[7m", "[1m", "[0;31m", "[1m", "[m", "[34m"})
        emit(run, std::string("\x1b") + sequence);
    EXPECT_EQ(run.out->attributes, (std::vector<WORD>{0x000F, 0x000A, 0x801F, 0x0007, 0x0070,
                                                      0x000F, 0x0004, 0x000F, 0x0007, 0x0001}));
}

TEST(console_sgr_sequence, redirected_output_gets_nothing) {
    // No attribute shows on a file: none is set, and nothing is written
    // instead.
    fake::reset();
    console_run run = {fake::std_out(), child_input("child input")};
    emit(run, "\x1b[1;31m");
    emit(run, "\x1b[m");
    EXPECT_TRUE(run.out->attributes.empty());
    EXPECT_TRUE(run.out->writes.empty());
    EXPECT_TRUE(run.child->writes.empty());
}

struct report_case {
    const char* name;
    const char* sequence;  // after ESC
    SMALL_RECT window;
    // Empty when the sequence must not be answered.
    std::vector<std::string> child_writes;
};

const std::string report_120_by_30 = "\x1b[8;120;30t";

// The size comes from the window edges, each difference plus one: 129 - 10 + 1 is 120 and 299 -
// 270 + 1 is 30 for the scrolled window, and equal edges give 1. The first field is compared as a
// number, so "018" is a query while "181" is not, and an empty first field does not let a later 18
// count.
const report_case report_cases[] = {
    {"the size query", "[18t", window_120_by_30, {report_120_by_30}},
    {"only the first field counts", "[18;0t", window_120_by_30, {report_120_by_30}},
    {"further fields are ignored", "[18;1;2t", window_120_by_30, {report_120_by_30}},
    {"a leading zero", "[018t", window_120_by_30, {report_120_by_30}},
    {"the window, not the buffer, scrolled down", "[18t", {10, 270, 129, 299}, {report_120_by_30}},
    {"width first, height second", "[18t", {0, 0, 29, 119}, {"\x1b[8;30;120t"}},
    {"a one-cell window", "[18t", {5, 5, 5, 5}, {"\x1b[8;1;1t"}},
    {"the largest window", "[18t", {0, 0, 32766, 32766}, {"\x1b[8;32767;32767t"}},
    {"no parameter", "[t", window_120_by_30, {}},
    {"another query", "[19t", window_120_by_30, {}},
    {"a field after an empty first one", "[;18t", window_120_by_30, {}},
    {"18 and more digits", "[181t", window_120_by_30, {}},
    {"a resize request", "[8;30;120t", window_120_by_30, {}},
    {"another final byte", "[18J", window_120_by_30, {}},
    {"erase display", "[2J", window_120_by_30, {}},
};

void PrintTo(const report_case& c, std::ostream* os) { *os << "ESC" << c.sequence; }

class console_report : public ::testing::TestWithParam<report_case> {};

TEST_P(console_report, one_write_to_the_child_and_nothing_else) {
    const report_case& c = GetParam();
    fake::reset();
    fake::set_console_window(fake::std_out(), c.window);
    console_run run = {fake::std_out(), child_input("child input")};
    emit(run, std::string("\x1b") + c.sequence);
    EXPECT_EQ(run.child->writes, c.child_writes);
    // The answer goes to the child's input; on the screen it would show up as stray text.
    EXPECT_TRUE(run.out->writes.empty());
    EXPECT_TRUE(run.out->attributes.empty());
}

INSTANTIATE_TEST_SUITE_P(table, console_report, ::testing::ValuesIn(report_cases),
                         [](const auto& info) { return test_name(info.param.name); });

TEST(console_report_edges, no_child_no_write) {
    console_run run = console_with_child(false);
    emit(run, "\x1b[18t");
    EXPECT_TRUE(run.out->writes.empty());
    EXPECT_TRUE(run.out->attributes.empty());
}

// With no window there is no size to report, so the child gets no answer rather than an invented
// one.
TEST(console_report_edges, no_console_no_write) {
    fake::reset();
    console_run run = {fake::std_out(), child_input("child input")};
    emit(run, "\x1b[18t");
    EXPECT_TRUE(run.child->writes.empty());
    EXPECT_TRUE(run.out->writes.empty());
}

TEST(console_report_edges, a_failed_write_is_not_repeated) {
    console_run run = console_with_child();
    run.child->fail_writes = true;
    emit(run, "\x1b[18t");
    EXPECT_EQ(run.child->writes, std::vector<std::string>{report_120_by_30});
}

// The backend as the scan loop drives it: text goes out unchanged, nothing
// frames the output.
TEST(console_backend, through_the_scan_loop) {
    console_run run = console_with_child();
    console_state state;
    backend console = console_backend(&state, true);
    fake::handle* input = fake::make("child output");
    input->reads = {"a\x1b[31mb\x1b[18tc\r\n\x1b[0m"};
    // The read after the last block fails instead of returning no bytes. The scan takes this as
    // the end of the input and still returns 1.
    input->fail_at_end = true;
    // One allocation serves both sides: the scan reads into the first scan_block_size bytes and
    // the sink uses the rest. The sink must start behind the scan block, or output would overwrite
    // input not yet scanned.
    std::vector<uint8_t> buffer(scan_block_size + output_buffer_size);
    output_sink out;
    init_output(&out, fake::as_handle(run.out), buffer.data() + scan_block_size,
                output_buffer_size);
    EXPECT_EQ(scan_input(console, fake::as_handle(input), &out, nullptr, buffer.data()), 1);
    EXPECT_EQ(run.out->written(), "abc\r\n");
    EXPECT_EQ(run.out->attributes, (std::vector<WORD>{0x0004, 0x0007}));
    // Each attribute is set after the text before it has reached the console.
    EXPECT_EQ(run.out->written_at_attribute, (std::vector<size_t>{1, 5}));
    EXPECT_EQ(run.child->writes, std::vector<std::string>{report_120_by_30});
}

// Into a file or a pipe the colours do not show, so the text between them
// is not written out at each change: it goes out in one block, as the other
// flavours' text does.
TEST(console_backend, redirected_output_in_whole_blocks) {
    fake::reset();
    console_state state;
    backend console = console_backend(&state, false);
    fake::handle* input = fake::make("input");
    input->reads = {"a\x1b[31mb\x1b[1;44mc\r\n\x1b[0md"};
    std::vector<uint8_t> buffer(scan_block_size + output_buffer_size);
    output_sink out;
    init_output(&out, fake::as_handle(fake::std_out()), buffer.data() + scan_block_size,
                output_buffer_size);
    EXPECT_EQ(scan_input(console, fake::as_handle(input), &out, nullptr, buffer.data()), 1);
    flush_output(&out);
    EXPECT_EQ(fake::std_out()->writes, std::vector<std::string>{"abc\r\nd"});
    EXPECT_TRUE(fake::std_out()->attributes.empty());
}

}  // namespace
