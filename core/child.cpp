// Child process mode: the program named after -exec runs with its standard
// input on one pipe and its standard output and error on another, whose read
// end the scan loop converts. A second thread copies the user's console input
// into the child's input pipe.
#include "core/child_input.h"
#include "core/converter.h"

#include "runtime/runtime.h"

namespace {

const DWORD pipe_size = 2048;
const DWORD forward_size = 256;

DWORD WINAPI forward_console_input(LPVOID) {
    char buffer[forward_size];
    for (;;) {
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        DWORD read = 0;
        if (!ReadFile(input, buffer, forward_size, &read, nullptr)) break;
        // A file or a null device answers every read after its end with zero
        // bytes; only a console can deliver more after an empty read.
        DWORD mode;
        if (read == 0 && !GetConsoleMode(input, &mode)) break;
        if (!write_to_child(buffer, read)) break;
    }
    // The end of our input is the end of the child's: a filter started as
    // the child would otherwise wait for more, and the conversion with it.
    close_child_input();
    return 0;
}

// A console on standard input is put in line mode with echo, so that the
// user types whole lines to the child, and the mode found is noted to be put
// back. A console whose mode cannot be set is not ours to use (POSIX: the
// terminal of a job in the background, which would be stopped by its first
// read): false, and nothing is read from it. Anything else, a file or a
// pipe, is forwarded as it is.
bool take_console(console_found* console) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD found;
    if (!GetConsoleMode(input, &found)) return true;
    if (!SetConsoleMode(input, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))
        return false;
    console->handle = input;
    console->mode = found;
    console->changed = true;
    return true;
}

bool output_wraps_lines() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
           (mode & ENABLE_WRAP_AT_EOL_OUTPUT);
}

bool launch_failed() {
    print_out("Could not launch process, error %i\n", GetLastError());
    return false;
}

}  // namespace

int32_t start_child(const char* program, HANDLE* input, HANDLE* child_input,
                    console_found* console) {
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    SECURITY_ATTRIBUTES inheritable;
    fill_bytes(&startup, 0, sizeof startup);
    fill_bytes(&process, 0, sizeof process);
    fill_bytes(&inheritable, 0, sizeof inheritable);
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;

    // Nothing may be launched with a pipe end that does not exist, so a pipe
    // that cannot be made is reported like a launch that failed.
    HANDLE child_stdin, input_writer, output_reader, child_stdout;
    if (!CreatePipe(&child_stdin, &input_writer, &inheritable, pipe_size)) return launch_failed();
    if (!CreatePipe(&output_reader, &child_stdout, &inheritable, pipe_size))
        return launch_failed();

    char terminal[256];
    format_unbounded(terminal, "color;windowsize;extendedchars%s",
                     output_wraps_lines() ? ";autolinewrap" : "");
    SetEnvironmentVariableA("NTTERM", terminal);

    // The child may inherit its own two ends only.
    SetHandleInformation(output_reader, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(input_writer, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(child_stdin, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(child_stdout, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    startup.hStdInput = child_stdin;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = child_stdout;
    startup.hStdError = child_stdout;
    startup.cb = sizeof startup;

    // A command interpreter started as the child writes its prompt in colour.
    SetEnvironmentVariableA("PROMPT", "$e[31;1m$p$e[37m$g");

    // The name is both the executable and the whole command line: it is
    // taken as a file, never searched for, and no argument reaches the child.
    if (!CreateProcessA(program, const_cast<char*>(program), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
        return launch_failed();

    CloseHandle(child_stdin);
    CloseHandle(child_stdout);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    *input = output_reader;
    *child_input = input_writer;
    open_child_input(input_writer);
    if (take_console(console))
        CreateThread(nullptr, 0, forward_console_input, nullptr, 0, nullptr);
    else
        close_child_input();
    return true;
}

void restore_console(const console_found* console) {
    if (console->changed) SetConsoleMode(console->handle, console->mode);
}
