// The command-line split, by the rule of platform/command_line.h.
#include "platform/command_line.h"
#include "runtime/runtime.h"

char** split_command_line(const char* line, uint32_t* count_out) {
    size_t characters;
    uint32_t count = static_cast<uint32_t>(split_arguments(line, nullptr, nullptr, &characters));
    uint32_t size = count * static_cast<uint32_t>(sizeof(char*)) + count +
                    static_cast<uint32_t>(characters);
    char** vector = static_cast<char**>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!vector) {
        *count_out = 0;
        return nullptr;
    }
    *count_out = count;
    if (count) split_arguments(line, vector, reinterpret_cast<char*>(vector + count), &characters);
    return vector;
}
