// A scripted stand-in for the KERNEL32 services, for tests that need to see
// exactly which calls the program makes: reads come from a list of chunks, and
// every write and heap block is recorded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel32.h"

namespace fake {

struct handle {
    std::string name;
    std::vector<std::string> reads;  // delivered in order, one chunk per ReadFile
    size_t next_read = 0;
    bool fail_at_end = false;         // after the last chunk: fail (a pipe) or deliver 0 (a file)
    bool peek_finds_nothing = false;  // PeekNamedPipe reports 0 bytes, as for a live pipe
    bool peek_finds_all =
        false;           // it reports every chunk left, as a full pipe holds more than a read takes
    unsigned peeks = 0;  // PeekNamedPipe calls on it
    std::function<void()> on_read;        // called at the start of every ReadFile
    std::vector<DWORD> read_rooms;        // the bytes every ReadFile asked for, in order
    DWORD end_error = ERROR_BROKEN_PIPE;  // the error of the read after the last chunk
    bool fail_writes = false;             // WriteFile fails, yet its bytes are still recorded
    // Bytes WriteFile takes before it fails with write_error, as a full disk
    // does: the write that reaches the limit stores what fits and succeeds.
    size_t write_room = static_cast<size_t>(-1);
    DWORD write_error = ERROR_DISK_FULL;
    std::vector<std::string> writes;  // one entry per WriteFile
    std::string written() const;      // all writes joined
    bool closed = false;
    int closes = 0;                            // CloseHandle calls on it
    bool inheritable = false;                  // as CreatePipe and SetHandleInformation left it
    std::vector<WORD> attributes;              // every SetConsoleTextAttribute, in order
    std::vector<size_t> written_at_attribute;  // bytes written before each of them
    bool console = false;                      // console calls succeed on it
    // GetConsoleMode succeeds on it (with mode 0): the program takes it for
    // a console. reset() makes standard output one, so that the messages
    // are the console's lines there.
    bool console_mode = false;
    SMALL_RECT window = {0, 0, 79, 24};  // what GetConsoleScreenBufferInfo reports
    // GetFileInformationByHandle reports volume 1 and this index; 0 makes
    // the call fail with ERROR_INVALID_HANDLE, as Wine does for the handles
    // it makes from inherited Unix descriptors.
    DWORD file_index = 0;
    unsigned ends_set = 0;    // SetEndOfFile calls
    DWORD file_size = 0;      // what GetFileInformationByHandle and GetFileSize report
    bool size_fails = false;  // GetFileSize fails
    bool existed = true;      // CreateFileA with OPEN_ALWAYS says ERROR_ALREADY_EXISTS
};

// Forget every handle, block and counter; standard handles become fresh.
void reset();

handle* std_in();
handle* std_out();
handle* std_err();
handle* make(const std::string& name);
HANDLE as_handle(handle* h);
handle* from_handle(HANDLE h);

// Process-heap accounting.
struct heap_stats {
    std::vector<size_t> alloc_sizes;  // every HeapAlloc, in order
    size_t frees = 0;
    size_t live = 0;
    bool fail_next = false;                   // the next HeapAlloc returns null
    bool fail_all = false;                    // every HeapAlloc returns null while set
    std::vector<void*> blocks;                // every block returned, in order (may be freed)
    size_t live_bytes = 0;                    // the bytes of the blocks not yet freed
    size_t peak_bytes = 0;                    // the most live_bytes has been
    std::unordered_map<void*, size_t> sizes;  // the size of every live block
};
// Every block HeapAlloc returns is filled with this byte first.
const unsigned char heap_fill = 0xCD;
heap_stats& heap();

// Names CreateFileA opens: each is a handle made by make(); others fail with 2.
void add_file(const std::string& name, handle* h);

// What GetCommandLineA returns (reset() makes it empty).
void set_command_line(const std::string& line);

// What GetFileType answers for a handle (default FILE_TYPE_DISK).
void set_file_type(handle* h, DWORD type);

// Makes `h` a console screen showing `window`: SetConsoleTextAttribute and
// GetConsoleScreenBufferInfo succeed on it (on any other handle they fail,
// though the attribute is still recorded).
void set_console_window(handle* h, SMALL_RECT window);

// CreateThread runs the routine at once, before it returns, and gives a new
// handle named "thread". While threads are held it keeps the routine for
// run_held_threads() instead; while they fail it returns null.
void hold_threads(bool hold);
void fail_threads(bool fail);
// Runs the held routines in the order they were started; returns how many.
// With `first`, those started before the first-th stay held.
size_t run_held_threads(size_t first = 0);

// Child processes. By default CreatePipe and CreateProcessA fail (error 2)
// and GetProcAddress finds nothing. With launches() the pipes are made (the
// child's output pipe delivers `child_output` and then breaks), the launch
// succeeds and the process ends with `exit_code`; with pseudo_console() the
// pseudo console calls are found and succeed. Either way every call of
// theirs is recorded in calls(), with its main arguments.
struct child_world {
    bool launches = false;
    bool pseudo_console = false;
    std::vector<std::string> child_output;
    DWORD exit_code = 0;
    std::vector<std::string> calls;
    handle* input_pipe = nullptr;  // the child's input: what it was sent
    std::string command_line;      // as CreateProcessA got it
    // As CreateProcessVectorA got them (POSIX: the arguments after --).
    std::vector<std::string> arguments;
    DWORD creation_flags = 0;
    DWORD startup_flags = 0;
    DWORD startup_size = 0;
    BOOL inherit = FALSE;
    // What the child started with: its standard handles as the startup
    // information gave them (empty without STARTF_USESTDHANDLES, "(none)"
    // for a null handle), and the open handles it inherited, by name, in the
    // order they were made.
    std::string child_stdin, child_stdout, child_stderr;
    std::vector<std::string> inherited;
    // Called at the start of every read of the child's output pipe.
    std::function<void()> on_output_read;
    std::vector<PHANDLER_ROUTINE> control_routines;
};
child_world& children();

}  // namespace fake
