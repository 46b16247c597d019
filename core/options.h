// The command line, parsed into one value.
#pragma once

#include <stdint.h>

#include "core/backend.h"
#include "runtime/limits.h"

// A new option is a field here and a row of the switch table in
// core/options.cpp; a flavour's constructor is given the whole value.
// The terminal of -screen and -screentext: -size CxR, C from 1 to
// most_columns, R from 1 to most_rows.
const uint32_t most_columns = small_limits ? 40 : 65536;
const uint32_t most_rows = small_limits ? 24 : 1000;
const uint32_t default_columns = small_limits ? 32 : 160;
const uint32_t default_rows = small_limits ? 12 : 100;

struct options {
    const flavour* output_flavour;  // the flavour of output
    const char* input;  // the input file, or with `exec` the program; null: standard input
    const char* log;    // the file the input is copied into, or null
    const char* title;  // the title of an HTML document, or null: the flavour's own
    bool exec;          // run `input` and convert its output
    bool light;         // -screen: a page on a light background
    bool fragment;      // -screen: the style block and the PRE element, no page around
    bool usage;         // show the usage text and do nothing else
    bool version;       // show the version banner alone and do nothing else
    bool mistake;       // the command line is wrong: the usage text, as a failure
    // What is wrong, for the one line that says so: the three texts in a row.
    const char* mistake_before;
    const char* mistake_argument;
    const char* mistake_after;
    const char* size;  // -size as written, or null
    uint32_t columns;  // the terminal's size, from `size` or the default (also -pty's)
    uint32_t rows;
    bool pty;  // run the program on a pseudo terminal of columns x rows
    // The command line made of the arguments after --, a process-heap block
    // that free_options gives back; null when there was no --. On POSIX,
    // where a program is given its arguments one by one, it is only the
    // program's name for people (the title of a page); the arguments
    // themselves are passed on as they are.
    char* joined;
    bool no_memory;  // the arguments after -- could not be joined for want of memory
    // The arguments after --, as given (POSIX only; null elsewhere and
    // without --).
    char* const* arguments;
    uint32_t argument_count;
};

// Reads the arguments after the program's name. Switches start with '-' (on
// Windows also '/'; elsewhere '/' only before a switch name, so absolute
// paths stay names) and ignore case; the last flavour switch wins, the last
// name is the input. An unknown switch, -log without a name and -exec
// without a program are mistakes; -help, --help, -? and no name with a
// terminal on standard input ask for the usage text, --version for the
// banner.
// `--` ends the switches: the arguments after it are the program and its
// arguments and imply -exec. On Windows they are joined into one command
// line (an argument the rule of the split cannot carry is a mistake); on
// POSIX they go to the program as they are.
options parse_options(uint32_t count, char** vector, const flavour_table& flavours);
void free_options(options* chosen);

// Writes the version banner and the usage text, the flavours' lines among
// the switches in the order of their names, to standard output. Returns 1,
// or 2 when the text could not be written.
int32_t show_usage(const flavour_table& flavours);

// Writes the version banner alone, one line, to standard output. Returns 1,
// or 2 when it could not be written.
int32_t show_version();

// A mistake on the command line: on a console the usage text, as always;
// anywhere else one line on standard error that names the mistake. Returns
// 2.
int32_t show_mistake(const options& chosen, const flavour_table& flavours);
