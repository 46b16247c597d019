// The rule by which a command line is split into arguments: only spaces
// separate, a double quote at the start of an argument groups up to the next
// one, and there are no escapes. The program's own split (runtime/split.cpp)
// and the POSIX layer's CreateProcessA both follow it, from here; so does
// its inverse, the join of arguments into a line (runtime/split.cpp).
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

// How an argument is written into a line so that the split gives it back:
// as it is; in double quotes (one that is empty, holds a space or starts
// with a double quote); or not at all (one of those that holds a double
// quote too: inside quotes the next double quote ends the argument).
enum argument_form { form_bare, form_quoted, form_impossible };

inline argument_form form_of_argument(const char* argument) {
    bool has_space = false, has_quote = false;
    for (const char* p = argument; *p; p++) {
        if (*p == ' ') has_space = true;
        if (*p == '"') has_quote = true;
    }
    if (argument[0] && !has_space && argument[0] != '"') return form_bare;
    return has_quote ? form_impossible : form_quoted;
}

// Joins `count` arguments, none of them form_impossible, separated by one
// space. With `line` null it only counts; returns the line's length, its
// zero byte not included.
inline size_t join_arguments(char* const* arguments, size_t count, char* line) {
    size_t length = 0;
    for (size_t i = 0; i < count; i++) {
        if (i > 0) {
            if (line) line[length] = ' ';
            length++;
        }
        bool quoted = form_of_argument(arguments[i]) == form_quoted;
        if (quoted) {
            if (line) line[length] = '"';
            length++;
        }
        for (const char* a = arguments[i]; *a; a++) {
            if (line) line[length] = *a;
            length++;
        }
        if (quoted) {
            if (line) line[length] = '"';
            length++;
        }
    }
    if (line) line[length] = 0;
    return length;
}
