// The command-line split: only spaces separate, a double quote at the start
// of an argument groups up to the next one, there are no escapes. And its
// inverse, the join.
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

namespace {

// How an argument must be written so that the split gives it back.
enum argument_form { form_bare, form_quoted, form_impossible };

argument_form form_of(const char* argument) {
    bool has_space = false, has_quote = false;
    for (const char* p = argument; *p; p++) {
        if (*p == ' ') has_space = true;
        if (*p == '"') has_quote = true;
    }
    bool bare = argument[0] && !has_space && argument[0] != '"';
    if (bare) return form_bare;
    // Inside quotes the next double quote ends the argument.
    return has_quote ? form_impossible : form_quoted;
}

}  // namespace

int32_t join_command_line(char* const* arguments, uint32_t count, char** line) {
    *line = nullptr;
    uint32_t size = 1;
    for (uint32_t i = 0; i < count; i++) {
        argument_form form = form_of(arguments[i]);
        if (form == form_impossible) return join_cannot_carry;
        size += static_cast<uint32_t>(lstrlenA(arguments[i])) + 1 + (form == form_quoted ? 2 : 0);
    }
    char* out = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!out) return join_no_memory;
    char* p = out;
    for (uint32_t i = 0; i < count; i++) {
        if (i > 0) *p++ = ' ';
        bool quoted = form_of(arguments[i]) == form_quoted;
        if (quoted) *p++ = '"';
        for (const char* a = arguments[i]; *a; a++) *p++ = *a;
        if (quoted) *p++ = '"';
    }
    *p = 0;
    *line = out;
    return join_done;
}
