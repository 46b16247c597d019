// libFuzzer target: the command-line split. The input is the command line
// (up to its first zero byte). The count and the block must agree with an
// independent reading of the rule (only spaces separate, a double quote at
// the start of an argument groups up to the next one, no escapes), the block
// must be exactly as large as what the copy stores, and nothing may read or
// write out of bounds: the scripted heap hands out blocks of the exact size
// asked for, so the sanitizer sees every byte past one. The join, the
// inverse of the split, must give back a line that splits into the same
// arguments, and refuse exactly the arguments the rule cannot carry (a
// double quote in one that needs quotes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/fake/fake_kernel32.h"

namespace {

std::vector<std::string> arguments_of(const std::string& line) {
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') i++;
    while (i < line.size()) {
        char terminator = ' ';
        if (line[i] == '"') {
            terminator = '"';
            if (++i == line.size()) break;
        }
        size_t end = line.find(terminator, i);
        if (end == std::string::npos) end = line.size();
        arguments.push_back(line.substr(i, end - i));
        i = end < line.size() ? end + 1 : end;
        while (i < line.size() && line[i] == ' ') i++;
    }
    return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    std::string line(reinterpret_cast<const char*>(data), zero ? zero - data : size);
    std::vector<std::string> expected = arguments_of(line);

    fake::reset();
    uint32_t count = 12345;
    char** vector = split_command_line(line.c_str(), &count);
    if (!vector || count != expected.size()) std::abort();
    if (fake::heap().alloc_sizes.size() != 1) std::abort();
    size_t block_size = fake::heap().alloc_sizes[0];

    // Pointers first, then each string with its terminator, back to back,
    // up to the block's last byte.
    size_t characters = 0;
    for (const std::string& argument : expected) characters += argument.size();
    if (block_size != count * sizeof(char*) + count + characters) std::abort();
    const char* block = reinterpret_cast<const char*>(vector);
    const char* next = block + count * sizeof(char*);
    for (uint32_t i = 0; i < count; i++) {
        if (vector[i] != next) std::abort();
        if (std::memcmp(vector[i], expected[i].data(), expected[i].size()) != 0) std::abort();
        if (vector[i][expected[i].size()] != 0) std::abort();
        next += expected[i].size() + 1;
    }
    if (next != block + block_size) std::abort();

    // The arguments split from the line, and the same with one made of the
    // whole line (which may hold spaces and double quotes anywhere).
    std::vector<std::string> lists[2] = {expected, expected};
    lists[1].push_back(line);
    for (std::vector<std::string>& arguments : lists) {
        std::vector<char*> pointers;
        bool carried = true;
        for (std::string& argument : arguments) {
            pointers.push_back(argument.data());
            bool bare =
                !argument.empty() && argument[0] != '"' && argument.find(' ') == std::string::npos;
            if (!bare && argument.find('"') != std::string::npos) carried = false;
        }
        char* joined = nullptr;
        int32_t result =
            join_command_line(pointers.data(), static_cast<uint32_t>(pointers.size()), &joined);
        if (result != (carried ? join_done : join_cannot_carry)) std::abort();
        if (!carried) {
            if (joined) std::abort();
            continue;
        }
        if (arguments_of(joined) != arguments) std::abort();
        HeapFree(GetProcessHeap(), 0, joined);
    }
    HeapFree(GetProcessHeap(), 0, vector);
    return 0;
}
