// Console control events on POSIX: SIGINT, SIGTERM and SIGHUP.
//
// On Windows a Ctrl+C or the closing of the console reaches every process on
// the console, the program's own children with it. Here a signal sent to the
// program alone (kill, a CI runner's timeout) would not reach them, so the
// layer passes each one on to the processes it started before the program's
// handler routines see it.
#pragma once

#include <sys/types.h>

namespace ombrix::posix {

// Starts passing the signals on (once; signals that were ignored when the
// program started stay ignored, as a shell's `nohup` asks).
void watch_control_signals();

// The signals the child of a fork must get back to their defaults before it
// runs anything: fills `caught` with them, returns how many.
int caught_control_signals(int* caught, int room);

// Registers a started process: a signal is passed to `pid`, or with
// `own_group` to its whole process group. Returns a slot for forget_child,
// or -1 when every slot is taken (the process then only gets what the
// terminal sends it).
int remember_child(pid_t pid, bool own_group);
void forget_child(int slot);

// Puts the terminal settings found before the program changed them back
// (console.cpp); a signal that ends the program does so first.
void put_back_terminal();

}  // namespace ombrix::posix
