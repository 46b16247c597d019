// The answer to a program's size query (ESC[18t) when the converter is its
// terminal (-pty): what reaches the program's input for each query, through
// a backend that copies text only and through one that sees every sequence
// (the scan loop has a pass for each), and through the terminal of
// -screentext, wherever the reads cut the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/html.h"
#include "backends/screen.h"
#include "core/child_input.h"
#include "core/converter.h"
#include "core/options.h"
#include "tests/fake/case_names.h"
#include "tests/fake/fake_kernel32.h"

namespace {

struct size_case {
    const char* name;
    uint32_t columns, rows;
    std::string output;                // what the program writes
    std::vector<std::string> answers;  // what it then reads, one write each
    // A terminal takes a control inside a sequence as it comes and the
    // sequence goes on; other flavours break the sequence off there: then
    // only the terminal answers.
    bool only_a_terminal = false;
};

enum backend_kind { text_only, every_sequence, a_terminal };

void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

const std::string query = "\x1b[18t";

std::vector<size_case> size_cases() {
    return {
        {"the size query is answered rows first", 80, 24, "a" + query + "b", {"\x1b[8;24;80t"}},
        {"each query has its answer",
         100,
         40,
         query + "x" + query,
         {"\x1b[8;40;100t", "\x1b[8;40;100t"}},
        {"more fields and leading zeros", 80, 24, "\x1b[018;5;6t", {"\x1b[8;24;80t"}},
        // Longer than the scan loop's short sequences.
        {"a query with many leading zeros",
         80,
         24,
         "\x1b[" + std::string(40, '0') + "18t",
         {"\x1b[8;24;80t"}},
        {"a private query is none", 80, 24, "\x1b[?18t\x1b[>18t", {}},
        {"other window reports are none", 80, 24, "\x1b[14t\x1b[19t\x1b[8;5;5t\x1b[t", {}},
        {"an empty first field is none", 80, 24, "\x1b[;18t", {}},
        // An ESC ends a control string, and begins the query.
        {"a query that cuts a title short is answered",
         80,
         24,
         "\x1b]0;t\x1b[18t\x07",
         {"\x1b[8;24;80t"}},
        {"the largest terminal",
         most_columns,
         most_rows,
         query,
         {"\x1b[8;" + std::to_string(most_rows) + ";" + std::to_string(most_columns) + "t"}},
        {"the smallest terminal", 1, 1, query, {"\x1b[8;1;1t"}},
        {"a query with controls inside", 80, 24, "\x1b[1\r8\bt", {"\x1b[8;24;80t"}, true},
    };
}

// The reports the program's input got when the converter, as the terminal
// of `c`, scanned its output in the pieces `cuts` makes.
std::vector<std::string> answered(const size_case& c, backend_kind kind,
                                  const std::vector<size_t>& cuts) {
    fake::reset();
    fake::handle* input = fake::make("child input");
    open_child_input(fake::as_handle(input));
    fake::handle* source = fake::make("program output");
    size_t at = 0;
    for (size_t cut : cuts) {
        source->reads.push_back(c.output.substr(at, cut - at));
        at = cut;
    }
    source->reads.push_back(c.output.substr(at));
    options chosen = {};
    html_state html;
    static std::vector<uint64_t> screen((sizeof(screen_state) + 7) / 8);
    backend b = kind == text_only        ? text_backend(nullptr, chosen)
                : kind == every_sequence ? html_backend(&html, false)
                                         : screentext_backend(screen.data(), chosen);
    std::vector<uint8_t> buffer(scan_block_size), out_buffer(output_buffer_size);
    output_sink out;
    init_output(&out, fake::as_handle(fake::std_out()), out_buffer.data(), output_buffer_size);
    terminal_size terminal = {c.columns, c.rows};
    scan_input(b, fake::as_handle(source), &out, nullptr, buffer.data(), &terminal);
    close_child_input();
    return input->writes;
}

class SizeAnswer : public testing::TestWithParam<size_case> {};

TEST_P(SizeAnswer, ReachesTheProgramWhereverTheReadsCut) {
    const size_case& c = GetParam();
    for (backend_kind kind : {text_only, every_sequence, a_terminal}) {
        SCOPED_TRACE(kind == text_only        ? "text only"
                     : kind == every_sequence ? "every sequence"
                                              : "a terminal");
        std::vector<std::string> expected = c.answers;
        if (c.only_a_terminal && kind != a_terminal) expected.clear();
        EXPECT_EQ(answered(c, kind, {}), expected);
        for (size_t at = 1; at < c.output.size(); at++)
            ASSERT_EQ(answered(c, kind, {at}), expected) << "cut at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Pty, SizeAnswer, testing::ValuesIn(size_cases()), case_name());

// Without a terminal (no -pty) nobody answers: the program's terminal is
// the converter's own, or none.
TEST(SizeAnswerWithoutPty, NoAnswer) {
    fake::reset();
    fake::handle* input = fake::make("child input");
    open_child_input(fake::as_handle(input));
    fake::handle* source = fake::make("program output");
    source->reads = {query};
    options chosen = {};
    backend b = text_backend(nullptr, chosen);
    std::vector<uint8_t> buffer(scan_block_size), out_buffer(output_buffer_size);
    output_sink out;
    init_output(&out, fake::as_handle(fake::std_out()), out_buffer.data(), output_buffer_size);
    scan_input(b, fake::as_handle(source), &out, nullptr, buffer.data());
    close_child_input();
    EXPECT_TRUE(input->writes.empty());
}

}  // namespace
