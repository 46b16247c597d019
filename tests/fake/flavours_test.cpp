// The table of flavours against the texts that list the switches: the usage
// text comes from it, and the completion, the manual page, the README and
// the end-to-end suite's copy of the usage text must name the same switches.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "backends/flavours.h"
#include "core/options.h"
#include "tests/fake/case_names.h"
#include "tests/fake/fake_kernel32.h"

namespace {

std::string source_file(const std::string& path) {
    std::ifstream in(std::string(OMBRIX_SOURCE_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The usage text the program writes, without the banner before it.
std::string usage_text() {
    fake::reset();
    show_usage(program_flavours);
    std::string out = fake::std_out()->written();
    size_t start = out.find("Usage:");
    return start == std::string::npos ? "" : out.substr(start);
}

// "-name" of every line of the usage text that introduces a switch.
std::vector<std::string> usage_switches() {
    std::vector<std::string> names;
    std::regex line("\n  (-[a-z0-9]+)");
    std::string text = usage_text();
    for (auto m = std::sregex_iterator(text.begin(), text.end(), line); m != std::sregex_iterator();
         ++m)
        names.push_back((*m)[1]);
    return names;
}

std::vector<std::string> flavour_switches() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < program_flavours.count; i++)
        names.push_back(std::string("-") + program_flavours.entries[i].name);
    return names;
}

TEST(Flavours, UsageTextHoldsEveryFlavourInOrder) {
    std::vector<std::string> all = usage_switches();
    EXPECT_EQ(all, (std::vector<std::string>{"-exec", "-fragment", "-help", "-html4", "-html5",
                                             "-light", "-log", "-pty", "-screen", "-screentext",
                                             "-size", "-text", "-title", "-win32"}));
    for (const std::string& name : flavour_switches())
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    EXPECT_STREQ(program_flavours.entries[program_flavours.fallback].name, "html4");
}

TEST(Flavours, TheEndToEndSuiteHasTheSameUsageText) {
    std::string script = source_file("tests/e2e/run.py");
    size_t start = script.find("USAGE_TEXT = (");
    ASSERT_NE(start, std::string::npos);
    size_t end = script.find("\n)\n", start);
    std::string copy;
    std::regex piece("b\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::string block = script.substr(start, end - start);
    for (auto m = std::sregex_iterator(block.begin(), block.end(), piece);
         m != std::sregex_iterator(); ++m) {
        std::string literal = (*m)[1];
        for (size_t i = 0; i < literal.size(); i++) {
            if (literal[i] == '\\' && i + 1 < literal.size() && literal[i + 1] == 'n') {
                copy += '\n';
                i++;
            } else {
                copy += literal[i];
            }
        }
    }
    EXPECT_EQ(copy, usage_text());
}

TEST(Flavours, TheCompletionOffersEverySwitch) {
    std::string completion = source_file("completions/ombrix");
    std::smatch words;
    ASSERT_TRUE(std::regex_search(completion, words, std::regex("switches='([^']*)'")));
    std::set<std::string> offered;
    std::istringstream list(words[1].str());
    for (std::string word; list >> word;) offered.insert(word);
    // Beside the switches: --, the end of them.
    EXPECT_EQ(offered.erase("--"), 1u);
    std::vector<std::string> expected = usage_switches();
    EXPECT_EQ(offered, std::set<std::string>(expected.begin(), expected.end()));
}

TEST(Flavours, TheManualPageDescribesEverySwitch) {
    std::string page = source_file("docs/ombrix.1");
    // Each switch is an item of its own: .TP, then .B/.BR/.BI and its name.
    std::vector<std::string> items;
    std::regex item("\n\\.TP\n\\.B[RI]? \\\\(-[a-z0-9]+)");
    for (auto m = std::sregex_iterator(page.begin(), page.end(), item); m != std::sregex_iterator();
         ++m)
        items.push_back((*m)[1]);
    EXPECT_EQ(items, usage_switches());
    // And the flavours are the backend switches of which the last one wins.
    size_t start = page.find("Of the backend switches");
    size_t end = page.find("the last one given wins", start);
    ASSERT_NE(end, std::string::npos);
    std::string list = page.substr(start, end - start);
    std::vector<std::string> named;
    std::regex name("\\\\(-[a-z0-9]+)");
    for (auto m = std::sregex_iterator(list.begin(), list.end(), name); m != std::sregex_iterator();
         ++m)
        named.push_back((*m)[1]);
    EXPECT_EQ(named, flavour_switches());
}

// The command line as one value: each row the arguments after the program's
// name and what they choose ("-" for none).
// The options of a command line: the program's name, then `arguments`. The
// options point into the words, which are kept until the next call.
options parsed(const std::vector<std::string>& arguments) {
    static std::vector<std::string> words;
    fake::reset();
    words = {"ombrix"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> vector;
    for (std::string& a : words) vector.push_back(a.data());
    return parse_options(static_cast<uint32_t>(vector.size()), vector.data(), program_flavours);
}

std::string joined(const std::vector<std::string>& arguments) {
    std::string all;
    for (const std::string& a : arguments) all += a + " ";
    return all;
}

struct parse_case {
    std::vector<std::string> arguments;
    std::string flavour, input, log;
    bool exec, usage, mistake;
    std::string title = "-";
    bool light = false, fragment = false, version = false;
};

void PrintTo(const parse_case& c, std::ostream* os) { *os << joined(c.arguments); }

std::vector<parse_case> parse_cases() {
    const std::vector<parse_case> cases = {
        {{"in"}, "html4", "in", "-", false, false, false},
        {{"-TEXT", "/html5", "a", "b"}, "html5", "b", "-", false, false, false},
        {{"-log", "-text", "in"}, "html4", "in", "-text", false, false, false},
        {{"in", "-exec"}, "html4", "in", "-", true, false, false},
        {{"-exec"}, "html4", "-", "-", true, false, true},
        {{"in", "-log"}, "html4", "in", "-", false, false, true},
        {{"in", "-bold"}, "html4", "in", "-", false, false, true},
        {{"in", "-?"}, "html4", "in", "-", false, true, false},
        {{"-help", "-bold"}, "html4", "-", "-", false, true, true},
        {{"/var/log/x", "-win32"}, "win32", "/var/log/x", "-", false, false, false},
        // Standard input is no terminal here.
        {{"-screen"}, "screen", "-", "-", false, false, false},
        // The title is the next argument, whatever it looks like.
        {{"-TITLE", "-text", "in"}, "html4", "in", "-", false, false, false, "-text"},
        {{"in", "-title"}, "html4", "in", "-", false, false, true},
        {{"/LIGHT", "-fragment", "-screen"},
         "screen",
         "-",
         "-",
         false,
         false,
         false,
         "-",
         true,
         true},
        // The long forms, in any case; no other switch has one.
        {{"--help"}, "html4", "-", "-", false, true, false},
        {{"--Version", "in"}, "html4", "in", "-", false, false, false, "-", false, false, true},
        {{"--text"}, "html4", "-", "-", false, false, true},
        {{"--log", "x"}, "html4", "x", "-", false, false, true},
#if !defined(_WIN32)
        // '/' before a name that is no switch is a path, "/-help" too.
        {{"/-help"}, "html4", "/-help", "-", false, false, false},
#endif
    };
    return cases;
}

class OptionsParse : public testing::TestWithParam<parse_case> {};

TEST_P(OptionsParse, IntoOneValue) {
    const parse_case& c = GetParam();
    options o = parsed(c.arguments);
    EXPECT_EQ(o.output_flavour->name, c.flavour);
    EXPECT_EQ(o.input ? o.input : "-", c.input);
    EXPECT_EQ(o.log ? o.log : "-", c.log);
    EXPECT_EQ(o.exec, c.exec);
    EXPECT_EQ(o.usage, c.usage);
    EXPECT_EQ(o.mistake, c.mistake);
    EXPECT_EQ(o.title ? o.title : "-", c.title);
    EXPECT_EQ(o.light, c.light);
    EXPECT_EQ(o.fragment, c.fragment);
    EXPECT_EQ(o.version, c.version);
}

INSTANTIATE_TEST_SUITE_P(Options, OptionsParse, testing::ValuesIn(parse_cases()),
                         [](const testing::TestParamInfo<parse_case>& info) {
                             return arguments_test_name(info.param.arguments);
                         });

// -size CxR: the terminal of -screen and -screentext, in bounds or a mistake.
struct size_case {
    std::vector<std::string> arguments;
    uint32_t columns, rows;
    bool mistake;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << joined(c.arguments); }

std::vector<size_case> size_cases() {
    const std::vector<size_case> cases = {
        {{"in"}, 160, 100, false},
        {{"in", "-size", "80x24"}, 80, 24, false},
        {{"-SIZE", "1X1", "in"}, 1, 1, false},
        {{"in", "-size", "65536x1000"}, 65536, 1000, false},
        {{"in", "-size", "10x2", "-size", "20x3"}, 20, 3, false},
        {{"in", "-size", "0x24"}, 160, 100, true},
        {{"in", "-size", "80x0"}, 160, 100, true},
        {{"in", "-size", "65537x24"}, 160, 100, true},
        {{"in", "-size", "80x1001"}, 160, 100, true},
        {{"in", "-size", "4294967376x24"}, 160, 100, true},
        {{"in", "-size", "80x"}, 160, 100, true},
        {{"in", "-size", "x24"}, 160, 100, true},
        {{"in", "-size", "80x24x"}, 160, 100, true},
        {{"in", "-size", "80by24"}, 160, 100, true},
        {{"in", "-size", " 80x24"}, 160, 100, true},
        {{"in", "-size"}, 160, 100, true},
    };
    return cases;
}

class OptionsSize : public testing::TestWithParam<size_case> {};

TEST_P(OptionsSize, TheTerminalSize) {
    const size_case& c = GetParam();
    options o = parsed(c.arguments);
    EXPECT_EQ(o.mistake, c.mistake);
    if (!c.mistake) {
        EXPECT_EQ(o.columns, c.columns);
        EXPECT_EQ(o.rows, c.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionsSize, testing::ValuesIn(size_cases()),
                         [](const testing::TestParamInfo<size_case>& info) {
                             return arguments_test_name(info.param.arguments);
                         });

TEST(Flavours, TheReadmeTableHasEverySwitch) {
    std::string readme = source_file("README.md");
    for (const std::string& name : usage_switches())
        EXPECT_NE(readme.find("\n| `" + name), std::string::npos) << name;
}

}  // namespace
