// The child's input: the write end of the pipe to the child's standard input,
// shared by the thread that forwards the user's input, the size reports of
// the console backend and the final close.
//
// Nobody waits for anybody here. The users at work are counted, and the last
// one out after a close was asked for closes the handle, so no write goes
// through a closed handle and no close waits for a write. The size reports
// never wait for the child either: a writer thread writes them, and while it
// is stuck on a pipe the child does not read, further reports are dropped.
#pragma once

#include <stdint.h>

#include "platform/kernel32.h"

// Makes `write_end` the child's input. Called once, before any thread uses it.
void open_child_input(HANDLE write_end);

// One write of `size` bytes through the child's input on the calling thread;
// 0 when it failed or the input is closed or closing.
int32_t write_to_child(const void* bytes, uint32_t size);

// Queues a size report of at most child_report_room bytes for the writer
// thread and returns at once: 1 when queued, 0 when it was dropped (the input
// is closed, or the writer has child_report_queue reports waiting already).
// Reports reach the child whole and in order. Main thread only.
enum { child_report_room = 32, child_report_queue = 256 };
int32_t send_to_child(const char* report, uint32_t size);

// Asks for the child's input to be closed: at once when nobody is using it,
// otherwise by the last user when it is done. Later writes and reports are
// dropped. Any thread, any number of times.
void close_child_input(void);
