// The rule by which a command line is split into arguments: only spaces
// separate, a double quote at the start of an argument groups up to the next
// one, and there are no escapes. The program's own split (runtime/split.cpp)
// and the POSIX layer's CreateProcessA both follow it, from here.
#pragma once

#include <stddef.h>

// Walks `line` once. With `argv` null it only counts; otherwise it stores
// each argument's start in argv[i] and its characters, each followed by a
// zero byte, back to back from `text` (which needs `characters` plus the
// count bytes). Returns the count; *characters gets the number of argument
// characters, terminators not included.
inline size_t split_arguments(const char* line, char** argv, char* text, size_t* characters) {
    const char* p = line;
    while (*p == ' ') p++;
    size_t count = 0;
    size_t stored = 0;
    for (;;) {
        char terminator = ' ';
        if (*p == '"') {
            terminator = '"';
            p++;
        }
        // An argument that would begin at the end of the line does not exist.
        if (!*p) break;
        if (argv) argv[count] = text + stored;
        count++;
        for (; *p && *p != terminator; p++) {
            if (argv) text[stored] = *p;
            stored++;
        }
        if (argv) text[stored] = 0;
        stored++;
        if (!*p) break;
        p++;
        while (*p == ' ') p++;
    }
    *characters = stored - count;
    return count;
}
