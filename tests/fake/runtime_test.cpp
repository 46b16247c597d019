// The in-house runtime against the scripted KERNEL32 stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "backends/flavours.h"
#include "core/converter.h"
#include "runtime/growing.h"
#include "runtime/runtime.h"
#include "tests/fake/fake_kernel32.h"

using namespace std::literals;

namespace {

// What the program's main does.
int32_t convert_with_every_flavour(uint32_t count, char** vector) {
    // Fits converter_main into the two-parameter form that run_command_line takes, by fixing the
    // table of flavours.
    return converter_main(count, vector, program_flavours);
}

// ---------------------------------------------------------------------------
// Command-line split

struct split_row {
    // The raw line as the process would get it, and the arguments expected from it, with the
    // program's name as the first.
    const char* line;
    std::vector<std::string> arguments;
};

// The block size: one pointer and one zero byte per argument plus the
// characters (5 x count + characters on the 32-bit target).
size_t block_size(const std::vector<std::string>& arguments) {
    // For prog "a b" c with 8-byte pointers this is 3 x 8 for the vector, 3 zero bytes and 8
    // characters, 35 in total.
    size_t size = 0;
    for (const auto& a : arguments) size += sizeof(char*) + 1 + a.size();
    return size;
}

// The program never frees the block; the tests do, to stay leak-free.
void release(char** vector) {
    // The vector stands at the start of the block and the strings lie behind it, so this one call
    // frees them together. The strings must not be used afterwards.
    if (vector) HeapFree(GetProcessHeap(), 0, vector);
}

// Makes a test of its own from each row. The reset before it empties the heap's records, which is
// why the test can expect exactly one allocation and look for it at index 0.
class split_table : public ::testing::TestWithParam<split_row> {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_P(split_table, count_arguments_and_block) {
    const split_row& row = GetParam();
    // A value that no row expects, so a split that forgot to store the count would be noticed.
    uint32_t count = 12345;
    char** vector = split_command_line(row.line, &count);
    ASSERT_NE(vector, nullptr);
    ASSERT_EQ(count, row.arguments.size());
    // One allocation for vector and strings together means the space has to be measured before
    // anything is stored, and measuring must follow the same rules as storing.
    ASSERT_EQ(fake::heap().alloc_sizes.size(), 1u);
    const size_t size = block_size(row.arguments);
    EXPECT_EQ(fake::heap().alloc_sizes[0], size);
    EXPECT_EQ(static_cast<void*>(vector), fake::heap().blocks[0]);
    EXPECT_EQ(fake::heap().frees, 0u);

    // The strings follow the vector directly, each with one zero byte.
    const char* next = reinterpret_cast<const char*>(vector + count);
    // Walks the strings with its own pointer. Each vector element has to equal it, which proves
    // that the strings lie in order and without gaps, besides having the right text.
    for (uint32_t k = 0; k < count; k++) {
        EXPECT_EQ(vector[k], next) << "element " << k;
        EXPECT_EQ(std::string(vector[k]), row.arguments[k]) << "element " << k;
        next += row.arguments[k].size() + 1;
    }
    // After the last string the pointer must stand exactly at the end of the block: nothing was
    // asked for in excess and nothing written beyond.
    EXPECT_EQ(next, reinterpret_cast<const char*>(vector) + size);

    // Every byte of the block is written (the fake fills new blocks).
    const auto* bytes = reinterpret_cast<const unsigned char*>(vector + count);
    // Looks at the string part alone, since a pointer may contain the fill value by chance. For
    // the same reason no row may use that byte in an argument.
    for (size_t i = 0; i < size - count * sizeof(char*); i++)
        EXPECT_NE(bytes[i], fake::heap_fill) << "string byte " << i;
    release(vector);
}

// The rows fix the splitting rules. Only a space separates, so a tab stays inside a word. A quote
// counts only at the start of an argument: a"b" is kept as typed. A closing quote ends the
// argument even without a space, so "abc"def gives two. A backslash does not protect a quote. An
// unclosed quote reaches to the end of the line, and with nothing behind it gives no argument,
// whereas a closed empty pair gives an empty one.
INSTANTIATE_TEST_SUITE_P(
    table, split_table,
    ::testing::Values(
        split_row{"prog a b", {"prog", "a", "b"}}, split_row{"   prog   a   ", {"prog", "a"}},
        split_row{"\"C:\\a b\\prog.exe\" -html5 in.txt", {"C:\\a b\\prog.exe", "-html5", "in.txt"}},
        split_row{"prog \"a b\" c", {"prog", "a b", "c"}},
        split_row{"prog \"\" x", {"prog", "", "x"}},
        split_row{"prog \"abc\"def", {"prog", "abc", "def"}},
        split_row{"prog a\"b\"", {"prog", "a\"b\""}},
        split_row{"prog a \"b c", {"prog", "a", "b c"}}, split_row{"prog x \"", {"prog", "x"}},
        split_row{"prog\tb c", {"prog\tb", "c"}},
        // Further edge cases.
        split_row{"\"a\"\"b\"", {"a", "b"}}, split_row{"prog \"\"", {"prog", ""}},
        split_row{"prog \"  \"  ", {"prog", "  "}}, split_row{"prog   \"", {"prog"}},
        split_row{"\t", {"\t"}}, split_row{"prog a\\\"b", {"prog", "a\\\"b"}},
        split_row{"prog \\\"a b\\\"", {"prog", "\\\"a", "b\\\""}},
        split_row{"prog \"a\\\" b\"", {"prog", "a\\", "b\""}},
        split_row{"prog abc\"def\"", {"prog", "abc\"def\""}}));

TEST(split, block_sizes_on_the_32_bit_target) {
    // prog "a b" c and prog a "b c: 3 arguments and 8 characters each.
    for (const char* line : {"prog \"a b\" c", "prog a \"b c"}) {
        // Needed inside the loop: index 0 of alloc_sizes must belong to the line being tried and
        // not to the one before.
        fake::reset();
        uint32_t count;
        char** vector = split_command_line(line, &count);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(fake::heap().alloc_sizes[0], 3 * sizeof(char*) + 3 + 8);
        // 3 x 4 for the pointers, 3 zero bytes and 8 characters make 23; with wider pointers only
        // the general sum above applies.
        if (sizeof(char*) == 4) {
            EXPECT_EQ(fake::heap().alloc_sizes[0], 23u);
        }
        release(vector);
    }
}

// A line without arguments still gives a vector that is not null, from a request of 0 bytes.
// Callers can thus take null as the sign of a failed allocation and nothing else.
TEST(split, no_arguments_stores_nothing) {
    for (const char* line : {"", " ", "     ", "\"", "   \""}) {
        fake::reset();
        uint32_t count = 99;
        char** vector = split_command_line(line, &count);
        EXPECT_NE(vector, nullptr) << '[' << line << ']';
        EXPECT_EQ(count, 0u) << '[' << line << ']';
        ASSERT_EQ(fake::heap().alloc_sizes.size(), 1u);
        EXPECT_EQ(fake::heap().alloc_sizes[0], 0u);
        // The fake hands out one byte for an empty block; it stays untouched.
        EXPECT_EQ(*reinterpret_cast<unsigned char*>(vector), fake::heap_fill);
        release(vector);
    }
}

// On failure the count is set to 0 as well, so a caller that looks at the count first finds no
// arguments to read.
TEST(split, failed_allocation_gives_null_and_count_0) {
    fake::reset();
    fake::heap().fail_next = true;
    uint32_t count = 99;
    EXPECT_EQ(split_command_line("prog a b", &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fake::heap().live, 0u);
}

// Without memory for the argument block the process says so and fails.
TEST(split, a_block_that_cannot_be_had_is_reported_with_exit_code_2) {
    // The heap refuses from the start, so the message has to be formatted and written without an
    // allocation. The print tests further down check the same of print_out.
    fake::reset();
    fake::heap().fail_all = true;
    EXPECT_EQ(run_command_line("ombrix -text in.txt", convert_with_every_flavour), 2);
    EXPECT_EQ(fake::std_out()->written(), "Could not allocate memory, error 8\n");
    EXPECT_EQ(fake::heap().live, 0u);
}

// Takes the line from the faked GetCommandLineA, so it has to be set after the reset and before
// the split.
TEST(split, reads_the_fake_command_line) {
    fake::reset();
    fake::set_command_line("ombrix -text in.txt");
    uint32_t count;
    char** vector = split_command_line(GetCommandLineA(), &count);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(vector[2], "in.txt");
    release(vector);
}

// ---------------------------------------------------------------------------
// Formatting engine

int32_t core_call(char* buffer, uint32_t size, const char* format, ...) {
    // Turns a plain call into the argument list that format_core expects. The helpers after it do
    // the same for the other functions that take a list.
    va_list arguments;
    va_start(arguments, format);
    int32_t result = format_core(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

uint32_t length_call(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    uint32_t result = format_length(format, arguments);
    va_end(arguments);
    return result;
}

// format_length and format_core walk the same list without copying it here.
int32_t measured_call(char* buffer, uint32_t* size_out, const char* format, ...) {
    // The list is started once and used twice, so format_length must leave it where it was. On
    // targets where va_list is an array the callee works on the caller's own list, and one that
    // had been read would make format_core begin behind the arguments.
    va_list arguments;
    va_start(arguments, format);
    *size_out = format_length(format, arguments);
    // Passes on exactly the measured size, so a measurement one byte short would show as a cut or
    // failed result.
    int32_t result = format_core(buffer, *size_out, format, arguments);
    va_end(arguments);
    return result;
}

int32_t print_call(uintptr_t designator, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t result = print_to(designator, format, arguments);
    va_end(arguments);
    return result;
}

const uint16_t units_mixed[] = {0x41, 0x1F, 0x7F, 0xE9, 0x100, 0x42, 0};
const uint16_t units_ab[] = {'a', 'b', 0};
const uint16_t units_empty[] = {0};
// Null pointers that already have the type their conversion reads, as nothing converts them on the
// way through variable arguments. The rows expect "(null)" for both.
const char* const null_bytes = nullptr;
const uint16_t* const null_units = nullptr;
// The bit pattern of -1. The rows expect 4294967295 for %d and %i too, because these conversions
// print without a sign.
const unsigned minus_one = 0xFFFFFFFFu;

// Variable arguments cannot be stored in a table, so a row keeps four functions instead, each with
// the same format and arguments built in. The expected text carries its length, which lets "a\0b"
// hold a zero byte.
struct format_row {
    std::string_view expected;
    const char* format;
    int32_t (*unbounded)(char* buffer);
    int32_t (*bounded)(char* buffer, uint32_t size);
    uint32_t (*length)();
    int32_t (*measured)(char* buffer, uint32_t* size_out);
};

// GoogleTest finds this by the type of its argument and uses it to name a row by its format in
// messages.
void PrintTo(const format_row& row, std::ostream* os) { *os << '"' << row.format << '"'; }

// Pastes the format and the arguments into four lambdas. They must convert to plain function
// pointers and so capture nothing: arguments can be constants or names at namespace scope, not
// local variables. __VA_OPT__ adds the comma only if arguments follow.
#define ROW(expected, format, ...)                                                          \
    format_row {                                                                            \
        expected, format,                                                                   \
            [](char* b) { return format_unbounded(b, format __VA_OPT__(, ) __VA_ARGS__); }, \
            [](char* b, uint32_t n) {                                                       \
                return format_bounded(b, n, format __VA_OPT__(, ) __VA_ARGS__);             \
            },                                                                              \
            []() { return length_call(format __VA_OPT__(, ) __VA_ARGS__); },                \
            [](char* b, uint32_t* n) {                                                      \
                return measured_call(b, n, format __VA_OPT__(, ) __VA_ARGS__);              \
            }                                                                               \
    }

// A width is a limit as well as a minimum: %2d of 123 keeps the last digits, "23", while %3s of
// "hello" keeps the first letters, "hel". The minus sign moves strings to the left but not
// numbers, and a leading 0 fills numbers but not strings. An unknown conversion writes FMTERR and
// takes no argument, so %q%d with 7 gives FMTERR7.
const format_row format_rows[] = {
    ROW(""sv, ""),
    ROW("plain text"sv, "plain text"),
    // Numbers: unsigned 32-bit, no sign.
    ROW("4294967295"sv, "%d", minus_one),
    ROW("4294967295"sv, "%i", minus_one),
    ROW("4294967295"sv, "%u", minus_one),
    ROW("ffffffff"sv, "%x", minus_one),
    ROW("0"sv, "%d", 0u),
    ROW("0"sv, "%x", 0u),
    ROW("deadbeef"sv, "%x", 0xdeadbeefu),
    ROW("1234567890"sv, "%u", 1234567890u),
    ROW("   42"sv, "%5d", 42u),
    ROW("00042"sv, "%05d", 42u),
    ROW("   42"sv, "%-5d", 42u),
    ROW("00042"sv, "%-05d", 42u),
    ROW("23"sv, "%2d", 123u),
    ROW("0000ff"sv, "%06x", 0xffu),
    ROW("ff"sv, "%02x", 0x1ffu),
    ROW("5"sv, "%00d", 5u),
    ROW("5"sv, "%0d", 5u),
    ROW("123"sv, "%0d", 123u),
    ROW("7|7"sv, "%hd|%ld", 7u, 7u),
    ROW("4294967295"sv, "%10u", minus_one),
    ROW("  4294967295"sv, "%12u", minus_one),
    ROW("5"sv, "%1d", 12345u),
    ROW("0"sv, "%1x", 0x10u),
    ROW("   0"sv, "%4d", 0u),
    ROW("000000000000"sv, "%012x", 0u),
    // Strings.
    ROW("   hello|"sv, "%8s|", "hello"),
    ROW("hello   |"sv, "%-8s|", "hello"),
    ROW("hel"sv, "%3s", "hello"),
    ROW("hello|"sv, "%-s|", "hello"),
    ROW("        "sv, "%8s", ""),
    ROW("      ab"sv, "%08s", "ab"),
    ROW("ab"sv, "%hs", "ab"),
    ROW("hello"sv, "%5s", "hello"),
    ROW("(null)"sv, "%s", null_bytes),
    ROW("(null)"sv, "%ls", null_units),
    ROW("(nu"sv, "%3s", null_bytes),
    ROW("  (null)"sv, "%8ls", null_units),
    ROW("(null)  |"sv, "%-8hs|", null_bytes),
    ROW("A?\x7f??B"sv, "%ls", units_mixed),
    ROW("A?\x7f?"sv, "%4ls", units_mixed),
    ROW("A?\x7f??B  |"sv, "%-8ls|", units_mixed),
    ROW("   ab"sv, "%5ls", units_ab),
    ROW("[]"sv, "[%ls]", units_empty),
    ROW("[]"sv, "[%s]", ""),
    ROW("abc"sv, "abc%s", ""),
    // Characters and %%.
    ROW("A"sv, "%c", 0x141),
    ROW("x"sv, "%5c", 'x'),
    ROW("a\0b"sv, "a%cb", 0),
    ROW("\xe9"sv, "%c", 0xe9),
    ROW("%"sv, "%5%"),
    ROW("%"sv, "%%"),
    ROW("%3"sv, "%%%d", 3u),
    ROW("100%"sv, "%d%%", 100u),
    // Unrecognised conversions consume no slot.
    ROW("FMTERR"sv, "%X"),
    ROW("FMTERR"sv, "%p"),
    ROW("FMTERR"sv, "%f"),
    ROW("FMTERR7"sv, "%q%d", 7u),
    ROW("FMTERRhi"sv, "%q%s", "hi"),
    ROW("FMTERRd"sv, "%lld"),
    ROW("FMTERRs"sv, "%hls"),
    ROW("FMTERR5d"sv, "%0-5d"),
    ROW("FMTERR5d"sv, "%--5d"),
    // A directive cut off by the end of the format.
    ROW("abcFMTERR"sv, "abc%"),
    ROW("FMTERR"sv, "%-"),
    ROW("FMTERR"sv, "%05"),
    ROW("FMTERR"sv, "%-012l"),
    ROW("FMTERR"sv, "%h"),
    // Mixed.
    ROW("Could not open file, error 2\n"sv, "Could not open file, error %i\n", 2u),
    ROW("<font color=#800000>"sv, "<font color=#%06x>", 0x800000u),
    ROW("a1b  2cxy"sv, "a%ub%3xc%s", 1u, 2u, "xy"),
};

class format_table : public ::testing::TestWithParam<format_row> {};

// The array is filled with '#' first. After the call the zero must follow the text directly, and
// the byte behind it must still be '#', so a write one byte too far is caught.
TEST_P(format_table, unbounded) {
    const format_row& row = GetParam();
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    int32_t result = row.unbounded(buffer);
    ASSERT_EQ(result, static_cast<int32_t>(row.expected.size()));
    // Compares by length and not up to a zero, since the row for %c with 0 has a zero byte in the
    // middle of its text.
    EXPECT_EQ(std::string_view(buffer, result), row.expected);
    EXPECT_EQ(buffer[result], 0);
    EXPECT_EQ(buffer[result + 1], '#');
}

// The length counts the closing zero, the result of a format call does not; hence the 1 between
// them.
TEST_P(format_table, length_is_unbounded_plus_1) {
    const format_row& row = GetParam();
    char buffer[64];
    EXPECT_EQ(row.length(), static_cast<uint32_t>(row.unbounded(buffer)) + 1);
    EXPECT_EQ(row.length(), row.expected.size() + 1);
}

// The smallest buffer that holds the whole text. One byte less would cut it or make the call fail,
// as the bounded rows show.
TEST_P(format_table, fits_a_buffer_of_exactly_the_length) {
    const format_row& row = GetParam();
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    int32_t result = row.bounded(buffer, row.length());
    ASSERT_EQ(result, static_cast<int32_t>(row.expected.size()));
    EXPECT_EQ(std::string_view(buffer, result), row.expected);
    EXPECT_EQ(buffer[result], 0);
    EXPECT_EQ(buffer[result + 1], '#');
}

TEST_P(format_table, length_and_core_on_the_same_list) {
    const format_row& row = GetParam();
    char buffer[64];
    uint32_t size = 0;
    int32_t result = row.measured(buffer, &size);
    EXPECT_EQ(size, row.expected.size() + 1);
    ASSERT_EQ(result, static_cast<int32_t>(row.expected.size()));
    EXPECT_EQ(std::string_view(buffer, result), row.expected);
}

INSTANTIATE_TEST_SUITE_P(table, format_table, ::testing::ValuesIn(format_rows));

// The numbers are the text plus its zero: FMTERR has 6 characters, so "%q" needs 7 and "abc%"
// needs 3 + 6 + 1 = 10. With %2d just two digits of 123456 are kept, so 3 are enough.
TEST(format_length, named_values) {
    EXPECT_EQ(length_call(""), 1u);
    EXPECT_EQ(length_call("%q"), 7u);
    EXPECT_EQ(length_call("%d", minus_one), 11u);
    EXPECT_EQ(length_call("%x", minus_one), 9u);
    EXPECT_EQ(length_call("%30s", "x"), 31u);
    EXPECT_EQ(length_call("%2d", 123456u), 3u);
    EXPECT_EQ(length_call("abc%"), 10u);
}

// A width of three digits: 250 spaces and the 7 make 251 characters.
TEST(format_unbounded, wide_field) {
    char buffer[300];
    std::string expected(250, ' ');
    expected += "7";
    EXPECT_EQ(format_unbounded(buffer, "%251d", 7u), 251);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(length_call("%251d", 7u), 252u);
}

// ---------------------------------------------------------------------------
// Bounded buffer

struct bounded_row {
    // The size passed to the call, with the closing zero included. A size of 4 has room for three
    // characters.
    uint32_t size;
    const char* format;
    // The number of characters stored, or -1 if the text was given up for lack of room.
    int32_t expected_result;
    std::string_view expected_buffer;  // the first `size` bytes; '#' = untouched
    int32_t (*call)(char* buffer, uint32_t size);
};

void PrintTo(const bounded_row& row, std::ostream* os) {
    *os << "size " << row.size << " \"" << row.format << '"';
}

// Works like ROW with a single function. The size is a parameter of the lambda, so the test passes
// the row's own value to it.
#define BOUNDED(size, format, result, buffer, ...)                          \
    bounded_row {                                                           \
        size, format, result, buffer, [](char* b, uint32_t n) {             \
            return format_bounded(b, n, format __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                   \
    }

// A directive may be cut: %s of "abcde" in 3 bytes gives "ab" and 2. A plain character that finds
// no room fails the call, which returns -1 and sets the first byte to zero, leaving the rest as it
// was. For "%dx" with 123 in 3 bytes, 1 and 2 are stored, then x has just the place of the zero
// left, so the buffer reads zero, 2, '#'.
const bounded_row bounded_rows[] = {
    BOUNDED(4, "abc", 3, "abc\0"sv),
    BOUNDED(3, "abc", -1, "\0b#"sv),
    BOUNDED(1, "", 0, "\0"sv),
    BOUNDED(1, "x", -1, "\0"sv),
    BOUNDED(1, "%d", -1, "\0"sv, 5u),
    BOUNDED(3, "%s", 2, "ab\0"sv, "abcde"),
    BOUNDED(3, "%5d", -1, "\0 1"sv, 1u),
    BOUNDED(2, "%5d", -1,
            "\0"
            "1"sv,
            1u),
    BOUNDED(4, "ab%5d", -1, "\0b 7"sv, 7u),
    BOUNDED(3, "%d", 2, "12\0"sv, 123u),
    BOUNDED(3, "%dx", -1,
            "\0"
            "2#"sv,
            123u),
    BOUNDED(3, "%x", 2, "ab\0"sv, 0xabcu),
    BOUNDED(4, "%05d", -1,
            "\0"
            "004"sv,
            42u),
    BOUNDED(5, "%8s", 4, "    \0"sv, "ab"),
    BOUNDED(5, "%-8s", 4, "ab  \0"sv, "ab"),
    BOUNDED(5, "%ls", 4, "A?\x7f?\0"sv, units_mixed),
    // A directive cut off by the end of the format, cut by the limit.
    BOUNDED(5, "abc%", 4, "abcF\0"sv),
    BOUNDED(5, "%q", 4, "FMTE\0"sv),
    BOUNDED(4, "abc%", -1, "\0bc#"sv),
    BOUNDED(4, "abc%q", -1, "\0bc#"sv),
    BOUNDED(4, "abc%%", -1, "\0bc#"sv),
    BOUNDED(4, "abc%c", -1, "\0bc#"sv, 'x'),
    BOUNDED(4, "abc%d", -1, "\0bc#"sv, 0u),
    // Elements that store nothing are read on over at the limit.
    BOUNDED(4, "abc%s", 3, "abc\0"sv, ""),
    BOUNDED(4, "abc%-s", 3, "abc\0"sv, ""),
    BOUNDED(4, "abc%0s", 3, "abc\0"sv, ""),
    BOUNDED(4, "abc%s%ls%s", 3, "abc\0"sv, "", units_empty, ""),
    BOUNDED(1, "%s", 0, "\0"sv, ""),
    BOUNDED(3, "%s%s", 2, "ab\0"sv, "abc", ""),
    // ... but anything that stores a character still fails.
    BOUNDED(4, "abc%sx", -1, "\0bc#"sv, ""),
    BOUNDED(4, "abc%s%d", -1, "\0bc#"sv, "", 1u),
    BOUNDED(4, "abc%1s", -1, "\0bc#"sv, ""),
    BOUNDED(4, "abc%s", -1, "\0bc#"sv, null_bytes),
    BOUNDED(4, "abc%ls", -1, "\0bc#"sv, null_units),
    BOUNDED(4, "abc%s", -1, "\0bc#"sv, "d"),
    BOUNDED(3, "%5d%s", -1, "\0 1"sv, 1u, ""),
};

class bounded_table : public ::testing::TestWithParam<bounded_row> {};

TEST_P(bounded_table, result_and_buffer) {
    const bounded_row& row = GetParam();
    // Checks the row itself first. In a literal, digits straight after \0 would join it as one
    // octal escape, so some rows split the literal in two; a row that missed this would have the
    // wrong length and stop here.
    ASSERT_EQ(row.expected_buffer.size(), row.size);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(row.call(buffer, row.size), row.expected_result);
    EXPECT_EQ(std::string_view(buffer, row.size), row.expected_buffer);
    // Everything behind the given size must be untouched, in the failing rows too.
    for (size_t i = row.size; i < sizeof buffer; i++) EXPECT_EQ(buffer[i], '#') << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(table, bounded_table, ::testing::ValuesIn(bounded_rows));

TEST(format_core, takes_a_va_list) {
    char buffer[16];
    EXPECT_EQ(core_call(buffer, sizeof buffer, "%s=%u", "n", 9u), 3);
    EXPECT_STREQ(buffer, "n=9");
}

// ---------------------------------------------------------------------------
// Writing to a handle

class print_test : public ::testing::Test {
protected:
    // Clears the recorded writes and allocations, which the tests below count from zero.
    void SetUp() override { fake::reset(); }
};

// With designator 0 not even an empty write is made. That differs from an empty text for
// designator 1, which is expected to give one write of no bytes.
TEST_F(print_test, designator_0_does_nothing) {
    EXPECT_EQ(print_call(0, "hello %d\n", 5u), 0);
    EXPECT_TRUE(fake::std_out()->writes.empty());
    EXPECT_TRUE(fake::std_err()->writes.empty());
    EXPECT_TRUE(fake::heap().alloc_sizes.empty());
}

TEST_F(print_test, designator_1_is_one_write_to_stdout) {
    EXPECT_EQ(print_call(1, "x=%d\n", 5u), 4);
    ASSERT_EQ(fake::std_out()->writes.size(), 1u);
    EXPECT_EQ(fake::std_out()->writes[0], "x=5\n");
    EXPECT_TRUE(fake::std_err()->writes.empty());
}

TEST_F(print_test, designator_2_is_stderr) {
    EXPECT_EQ(print_call(2, "err"), 3);
    ASSERT_EQ(fake::std_err()->writes.size(), 1u);
    EXPECT_EQ(fake::std_err()->writes[0], "err");
    EXPECT_TRUE(fake::std_out()->writes.empty());
}

// The designator is the address of the variable that holds the handle, not the handle itself, so
// target has to exist until the call returns.
TEST_F(print_test, other_designator_is_the_address_of_a_handle) {
    fake::handle* file = fake::make("file");
    HANDLE target = fake::as_handle(file);
    EXPECT_EQ(print_call(reinterpret_cast<uintptr_t>(&target), "%s!", "to file"), 8);
    ASSERT_EQ(file->writes.size(), 1u);
    EXPECT_EQ(file->writes[0], "to file!");
    EXPECT_TRUE(fake::std_out()->writes.empty());
}

// Printing takes nothing from the heap: a message must still get out when
// the heap is exhausted. Up to 255 characters leave in one write from a
// buffer on the stack; longer outputs leave in pieces of 256 bytes.
TEST_F(print_test, outputs_of_every_length_use_no_heap) {
    // Refuses every allocation during the loop, and the last check goes further: none may have
    // been asked for at all.
    fake::heap().fail_all = true;
    struct {
        uint32_t length;
        // The sizes of the writes in order. A text of 256 leaves as one full piece with no empty
        // write after it, and 1000 is three pieces of 256 and a rest of 232.
        std::vector<size_t> pieces;
    } cases[] = {
        {0, {0}},     {19, {19}},      {20, {20}},        {255, {255}},
        {256, {256}}, {257, {256, 1}}, {512, {256, 256}}, {1000, {256, 256, 256, 232}},
    };
    for (const auto& c : cases) {
        // Removes the writes alone. A full reset here would also drop the record of allocations
        // that is checked after the loop.
        fake::std_out()->writes.clear();
        std::string text(c.length, 'x');
        // The letters repeat after 26 places, which does not divide 256, so pieces that were
        // swapped or repeated would not give the same text.
        for (uint32_t i = 0; i < c.length; i++) text[i] = static_cast<char>('a' + i % 26);
        EXPECT_EQ(print_call(1, "%s", text.c_str()), static_cast<int32_t>(c.length));
        EXPECT_EQ(fake::std_out()->written(), text) << c.length;
        std::vector<size_t> sizes;
        for (const std::string& w : fake::std_out()->writes) sizes.push_back(w.size());
        EXPECT_EQ(sizes, c.pieces) << c.length;
    }
    EXPECT_TRUE(fake::heap().alloc_sizes.empty());
}

// Cut in pieces, every element renders as it does whole: numbers with their
// fill across a piece's end, padded and wide texts, FMTERR.
TEST_F(print_test, pieces_join_to_the_formatted_text) {
    // The widths are chosen so that fields lie across the borders: the number fills places 0 to
    // 299 and so crosses 256, and the padded string fills 301 to 570 and crosses 512. The text has
    // 594 characters, more than two full pieces.
    const char* format = "%300d|%-270s|%05x|%ls|%q|%c%%";
    uint32_t size;
    char whole[1024];
    // Formats the text in one go as the reference. Both calls must get the same arguments in the
    // same order, or the comparison below means nothing.
    int32_t length = measured_call(whole, &size, format, 42u, "left", 0xabcu, units_mixed, 'z');
    EXPECT_EQ(length, static_cast<int32_t>(size - 1));
    EXPECT_EQ(print_call(1, format, 42u, "left", 0xabcu, units_mixed, 'z'),
              static_cast<int32_t>(size - 1));
    EXPECT_EQ(fake::std_out()->written(), std::string(whole));
    EXPECT_GT(fake::std_out()->writes.size(), 1u);
    EXPECT_TRUE(fake::heap().alloc_sizes.empty());
}

// The result counts the characters formatted, not those the file accepted. The single recorded
// write shows that a failure is not tried again.
TEST_F(print_test, failed_write_still_returns_the_length) {
    fake::std_out()->fail_writes = true;
    EXPECT_EQ(print_call(1, "%d\n", 123u), 4);
    ASSERT_EQ(fake::std_out()->writes.size(), 1u);
    EXPECT_EQ(fake::std_out()->writes[0], "123\n");
}

// An empty string at the end of the format stores nothing and must not cost the text before it. In
// the second call the first %20s pads an empty string to 20 spaces and the other two add nothing.
TEST_F(print_test, trailing_empty_string_is_written_whole) {
    EXPECT_EQ(print_call(1, "abc%s", ""), 3);
    EXPECT_EQ(print_call(1, "%20s%s%ls", "", "", units_empty), 20);
    ASSERT_EQ(fake::std_out()->writes.size(), 2u);
    EXPECT_EQ(fake::std_out()->writes[0], "abc");
    EXPECT_EQ(fake::std_out()->writes[1], std::string(20, ' '));
}

TEST_F(print_test, empty_output_is_one_empty_write) {
    EXPECT_EQ(print_call(1, ""), 0);
    ASSERT_EQ(fake::std_out()->writes.size(), 1u);
    EXPECT_EQ(fake::std_out()->writes[0], "");
}

// This is the message that the failed split above is expected to print. The 35 counts its
// characters with the line feed.
TEST_F(print_test, print_out_goes_to_stdout_even_without_a_heap) {
    fake::heap().fail_all = true;
    EXPECT_EQ(print_out("Could not allocate memory, error %i\n", 8u), 35);
    ASSERT_EQ(fake::std_out()->writes.size(), 1u);
    EXPECT_EQ(fake::std_out()->writes[0], "Could not allocate memory, error 8\n");
    EXPECT_TRUE(fake::heap().alloc_sizes.empty());
}

// ---------------------------------------------------------------------------
// Byte primitives

TEST(move_bytes, up_and_down) {
    // The target overlaps the end of the source, so the copy must run from the last byte down.
    // Copying upwards would read bytes already replaced and give "abababghij".
    char up[] = "abcdefghij";
    EXPECT_EQ(move_bytes(up + 2, up, 4), up + 2);
    EXPECT_STREQ(up, "ababcdghij");

    // The opposite overlap, where the copy must run from the first byte up. Going downwards would
    // give "efefefghij".
    char down[] = "abcdefghij";
    EXPECT_EQ(move_bytes(down, down + 2, 4), down);
    EXPECT_STREQ(down, "cdefefghij");

    char same[] = "abcdefghij";
    move_bytes(same + 3, same + 3, 4);
    EXPECT_STREQ(same, "abcdefghij");

    char apart[] = "abcdefghij";
    move_bytes(apart, apart + 6, 4);
    EXPECT_STREQ(apart, "ghijefghij");
}

// With a count of 0 the target is still returned, and overlapping pointers change nothing.
TEST(move_bytes, count_0_writes_nothing) {
    char bytes[] = "abcdefghij";
    EXPECT_EQ(move_bytes(bytes + 2, bytes, 0), bytes + 2);
    EXPECT_EQ(move_bytes(bytes, bytes + 2, 0), bytes);
    EXPECT_STREQ(bytes, "abcdefghij");
}

// The eighth byte must keep its 8, which shows that a count of 7 is not rounded up.
TEST(fill_bytes, seven_of_eight) {
    unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(fill_bytes(bytes, 0xAB, 7), bytes);
    for (int i = 0; i < 7; i++) EXPECT_EQ(bytes[i], 0xAB) << i;
    EXPECT_EQ(bytes[7], 8);
}

// Four starting offsets with fourteen counts each. The furthest fill ends at 3 + 13 = 16, so at
// least 8 of the 24 bytes remain behind it to show an overrun, and with an offset the bytes in
// front are checked too.
TEST(fill_bytes, every_count_and_offset) {
    for (uint32_t offset = 0; offset < 4; offset++) {
        for (uint32_t count = 0; count <= 13; count++) {
            unsigned char bytes[24];
            std::memset(bytes, 0x11, sizeof bytes);
            fill_bytes(bytes + offset, 0x00, count);
            for (uint32_t i = 0; i < sizeof bytes; i++) {
                bool inside = i >= offset && i < offset + count;
                EXPECT_EQ(bytes[i], inside ? 0x00 : 0x11) << offset << '/' << count << '/' << i;
            }
        }
    }
}

TEST(fill_bytes, count_0_writes_nothing) {
    unsigned char bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(fill_bytes(bytes, 0xFF, 0), bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
}

// ---------------------------------------------------------------------------
// Counting the digits and ';' of a sequence

// The block search must stop where the byte loop would: every byte value
// (the neighbours of '0'-'9' and ';' above all) at every place in and after
// the first two blocks, and every length cut before it.
TEST(count_decimal_fields, agrees_with_the_byte_loop) {
    // The plain definition that the faster search is held against: the number of leading bytes
    // that are a digit or ';'.
    auto byte_loop = [](const uint8_t* bytes, uint32_t length) {
        uint32_t n = 0;
        while (n < length && ((bytes[n] >= '0' && bytes[n] <= '9') || bytes[n] == ';')) n++;
        return n;
    };
    uint8_t bytes[40];
    for (uint32_t place = 0; place < sizeof bytes; place++) {
        // The counter is wider than a byte because a uint8_t would wrap from 255 to 0 and the loop
        // would not end.
        for (uint32_t value = 0; value < 256; value++) {
            // Fills the array with bytes that count, so at most the one byte set next can stop the
            // search. A 'x' at place 20 gives 20 for lengths above 20 and the length itself up to
            // there.
            for (uint32_t i = 0; i < sizeof bytes; i++) bytes[i] = "0123456789;"[i % 11];
            bytes[place] = static_cast<uint8_t>(value);
            for (uint32_t length = 0; length <= sizeof bytes; length++)
                ASSERT_EQ(count_decimal_fields(bytes, length), byte_loop(bytes, length))
                    << "byte " << value << " at " << place << ", length " << length;
        }
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Numbers and characters as text

std::string written(uint8_t* (*write)(uint8_t*), size_t room = 16) {
    // One more byte than the room, filled with '#', so there is a byte to check even behind a text
    // that uses the room fully. The writers return the place after their last byte and add no
    // closing zero, which is why the text is taken from the distance.
    std::vector<uint8_t> text(room + 1, '#');
    uint8_t* end = write(text.data());
    EXPECT_EQ(text[end - text.data()], '#');  // nothing written past the end
    return std::string(text.begin(), text.begin() + (end - text.data()));
}

TEST(writers, hex_decimal_and_utf8) {
    EXPECT_EQ(written([](uint8_t* to) { return write_hex(to, 0xc0c0c0, 6); }), "c0c0c0");
    EXPECT_EQ(written([](uint8_t* to) { return write_hex(to, 0x0000ff, 6); }), "0000ff");
    EXPECT_EQ(written([](uint8_t* to) { return write_hex(to, 0x3c, 2, hex_upper); }), "3C");
    // With fewer digits than the number has, the low ones are kept; with more, as for 0x0000ff in
    // 6, zeros are put in front.
    EXPECT_EQ(written([](uint8_t* to) { return write_hex(to, 0x12345678, 4); }), "5678");
    EXPECT_EQ(written([](uint8_t* to) { return write_decimal(to, 0); }), "0");
    EXPECT_EQ(written([](uint8_t* to) { return write_decimal(to, 10); }), "10");
    EXPECT_EQ(written([](uint8_t* to) { return write_decimal(to, 4294967295u); }), "4294967295");
    EXPECT_EQ(written([](uint8_t* to) { return write_utf8(to, 0x41); }), "A");
    // 0x7ff is the largest code point with two bytes. The lines after it need three, and 0x1f600
    // needs four.
    EXPECT_EQ(written([](uint8_t* to) { return write_utf8(to, 0x7ff); }), "\xdf\xbf");
    EXPECT_EQ(written([](uint8_t* to) { return write_utf8(to, 0x20ac); }), "\xe2\x82\xac");
    EXPECT_EQ(written([](uint8_t* to) { return write_utf8(to, 0xfffd); }), "\xef\xbf\xbd");
    EXPECT_EQ(written([](uint8_t* to) { return write_utf8(to, 0x1f600); }), "\xf0\x9f\x98\x80");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The growing array

TEST(growing_array, starts_in_its_own_storage_then_doubles_on_the_heap) {
    // Starts from storage the caller owns, so the first four items cost no allocation. The last
    // argument of append_items is the bound on the count, far away in this test.
    fake::reset();
    uint32_t own[4];
    growing_array<uint32_t> a = make_growing(own, 4);
    for (uint32_t i = 0; i < 4; i++) ASSERT_TRUE(append_items(a, &i, 1, 100));
    EXPECT_EQ(a.items, own);
    EXPECT_TRUE(fake::heap().alloc_sizes.empty());
    uint32_t five = 5;
    // The fifth item no longer fits. The capacity goes from 4 to 8 on the heap, and the four items
    // from the caller's array have to be carried over.
    ASSERT_TRUE(append_items(a, &five, 1, 100));
    EXPECT_TRUE(a.on_heap);
    EXPECT_EQ(a.capacity, 8u);
    EXPECT_EQ(std::vector<uint32_t>(a.items, a.items + a.count),
              (std::vector<uint32_t>{0, 1, 2, 3, 5}));
    // Gives back the heap block and sets the count to 0; own lives on the stack and is not part of
    // what is freed.
    release_items(a);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(fake::heap().live, 0u);
}

// Without storage of its own the array needs the heap from the first item on.
TEST(growing_array, refuses_past_the_bound_or_without_heap) {
    fake::reset();
    growing_array<uint8_t> a = make_growing<uint8_t>();
    const uint8_t bytes[40] = {};
    EXPECT_TRUE(append_items(a, bytes, 20, 24));
    EXPECT_EQ(a.capacity, 24u);  // doubling stops at the bound
    // 20 + 5 would pass the bound of 24 and is refused as a whole. The next append of 4 reaches 24
    // exactly, which shows both that the bound itself is allowed and that the refused call added
    // nothing.
    EXPECT_FALSE(append_items(a, bytes, 5, 24));
    EXPECT_TRUE(append_items(a, bytes, 4, 24));
    EXPECT_EQ(a.count, 24u);
    release_items(a);
    // Set after the release, so the array is empty again and has to allocate. The failed append
    // must leave it empty, with a null pointer and a count of 0.
    fake::heap().fail_all = true;
    EXPECT_FALSE(append_items(a, bytes, 1, 24));
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.items, nullptr);
}

}  // namespace
