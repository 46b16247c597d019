// Child process mode: the program -exec starts, and how it ended.
#pragma once

#include <stdint.h>

#include "platform/kernel32.h"

struct child_console;

struct child_options {
    // The program and its arguments, as one command line.
    const char* command_line;
    // On a pseudo console of this size instead of pipes.
    bool pseudo_console;
    uint32_t columns;
    uint32_t rows;
};

struct child_process {
    HANDLE output;           // the read end of what the program writes
    HANDLE input;            // the write end of its input
    HANDLE process;
    child_console* console;  // null without a pseudo console
};

// Starts the program. On success fills *child and returns 1: the thread that
// forwards the user's input runs, and a Ctrl+C or a request to end no longer
// ends the converter (the program gets it and ends, and its output with
// it). On failure it has printed the launch message and returns 0.
int32_t start_child(const child_options* options, child_process* child);

// How the program ended.
enum child_end { child_succeeded, child_failed };

// Ends the converter's part: closes its ends of the program's pipes and its
// pseudo console, so the program is told the conversion is over. With
// `wait`, then waits for the program to end and says how it did; without,
// returns child_failed at once.
int32_t end_child(child_process* child, bool wait);
