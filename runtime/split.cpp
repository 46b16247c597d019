// The command-line split: only spaces separate, a double quote at the start
// of an argument groups up to the next one, there are no escapes.
#include "runtime/runtime.h"

namespace {

const char* skip_spaces(const char* p) {
    while (*p == ' ') p++;
    return p;
}

// One walk over the line. With `vector` null it only counts; otherwise it
// stores the elements and copies the strings into `strings`. Returns the
// argument count; *characters gets the number of argument characters.
uint32_t walk_line(const char* line, char** vector, char* strings, uint32_t* characters) {
    const char* p = skip_spaces(line);
    uint32_t count = 0;
    uint32_t chars = 0;
    for (;;) {
        char terminator = ' ';
        if (*p == '"') {
            terminator = '"';
            p++;
        }
        // An argument that would begin at the end of the line does not exist.
        if (!*p) break;
        if (vector) vector[count] = strings + chars + count;
        count++;
        for (; *p && *p != terminator; p++) {
            if (vector) strings[chars + count - 1] = *p;
            chars++;
        }
        if (vector) strings[chars + count - 1] = 0;
        if (!*p) break;
        p = skip_spaces(p + 1);
    }
    *characters = chars;
    return count;
}

}  // namespace

char** split_command_line(const char* line, uint32_t* count_out) {
    uint32_t characters;
    uint32_t count = walk_line(line, nullptr, nullptr, &characters);
    uint32_t size = count * static_cast<uint32_t>(sizeof(char*)) + count + characters;
    char** vector = static_cast<char**>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!vector) {
        *count_out = 0;
        return nullptr;
    }
    *count_out = count;
    if (count) walk_line(line, vector, reinterpret_cast<char*>(vector + count), &characters);
    return vector;
}
