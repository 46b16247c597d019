// The pseudo console behind an HPCON: a pseudo terminal, and two threads
// that move bytes between it and the pipes the caller gave, as the pseudo
// console of Windows reads its input pipe and writes its output pipe.
#pragma once

#include "platform/kernel32.h"

namespace ombrix::posix {

struct PseudoConsole;

// The console an HPCON names, or null when it names none; the terminal a
// process started on it gets (-1 when there is none any more).
PseudoConsole* pseudo_console_of(HPCON value);
int terminal_of(PseudoConsole* console);

// After a process was started on the console: this program's copy of the
// terminal is closed, so that the terminal's end shows when the last
// process on it has gone.
void terminal_taken(PseudoConsole* console);

// The pseudo console an attribute list of CreateProcessA names: true with
// *console null when it names none, false when the one it names is not open.
bool pseudo_console_in(LPPROC_THREAD_ATTRIBUTE_LIST list, PseudoConsole** console);

}  // namespace ombrix::posix
