// The converter's main function: switches, usage text, set-up and clean-up
// around the scan loop.
#include "core/converter.h"

#include "core/child.h"
#include "core/child_input.h"
#include "core/file_identity.h"
#include "runtime/runtime.h"

namespace {

enum switch_effect { set_usage, set_exec, choose_html4, choose_html5, take_log, set_pty,
                     choose_screen, choose_text, choose_win32 };

struct switch_entry {
    const char* name;
    switch_effect effect;
};

// Compared in this order; the first equal name decides.
const switch_entry switches[] = {
    {"?", set_usage},        {"exec", set_exec}, {"help", set_usage},
    {"html4", choose_html4}, {"html5", choose_html5}, {"log", take_log},
    {"pty", set_pty},        {"screen", choose_screen}, {"text", choose_text}, {"win32", choose_win32},
};

const switch_entry* find_switch(const char* name) {
    for (const switch_entry& entry : switches)
        if (lstrcmpiA(name, entry.name) == 0) return &entry;
    return nullptr;
}

// On Windows '-' and '/' both introduce a switch. Elsewhere '/' begins every
// absolute path, so there it introduces a switch only when a switch name
// follows, and /var/log/build.log stays a file name.
bool is_switch(const char* argument) {
    if (argument[0] == '-') return true;
#if defined(_WIN32)
    return argument[0] == '/';
#else
    return argument[0] == '/' && find_switch(argument + 1);
#endif
}

#if defined(__clang__)
const uint32_t compiler_major = __clang_major__;
const uint32_t compiler_minor = __clang_minor__;
#else
const uint32_t compiler_major = __GNUC__;
const uint32_t compiler_minor = __GNUC_MINOR__;
#endif

const char usage_text[] =
    "Usage:\n"
    "  ombrix [Options] [-log filename] [-exec binary|filename]\n"
    "\n"
    " Options include:\n"
    "  -exec binary    Run process and pipe its output into ombrix\n"
    "  -help           Display this usage text\n"
    "  -html4          Generate output with FONT tags (no backgrounds)\n"
    "  -html5          Generate output with CSS\n"
    "  -log filename   Replicate input to filename\n"
    "  -pty            Run the process on a pseudo terminal\n"
    "  -screen         Generate HTML as the terminal shows it\n"
    "  -text           Generate output as plain text\n"
    "  -win32          Convert to native Win32\n"
    "\n"
    " If filename and exec are not specified, operates on standard input.\n";

void write_text(HANDLE out, const char* text) {
    DWORD written;
    WriteFile(out, text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
}

bool input_is_console() {
    DWORD type = GetFileType(GetStdHandle(STD_INPUT_HANDLE)) & ~static_cast<DWORD>(FILE_TYPE_REMOTE);
    return type == FILE_TYPE_CHAR;
}

HANDLE open_input(const char* name) {
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opened without truncating: whether the file may be emptied is only known
// once it has been compared with what the program reads and writes. Opened
// for writing only: the identity and the cut at the end need no read, and a
// log on a FIFO must not make the program a reader of it, or the FIFO would
// never break when its own reader leaves.
HANDLE open_log(const char* name) {
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The exit codes: 1 for a conversion that ran to its end and for the usage
// text asked for; 2 for every failure, so that scripts can tell them apart.
const int32_t finished_code = 1;
const int32_t failure_code = 2;

int32_t print_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t result = print_to(2, format, arguments);
    va_end(arguments);
    return result;
}

// The exit code of a conversion of a program's output that ran to its end,
// when the program did not end with 0.
const int32_t program_failed_code = 3;

// The size of the pseudo terminal of -pty.
const uint32_t default_columns = 160;
const uint32_t default_rows = 100;

// A refusal because two files are one. When standard output is one of them
// the message goes to standard error: written to standard output it would
// land in the very file the refusal protects.
int32_t refuse(const char* message, bool output_involved) {
    if (output_involved)
        print_error(message, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    else
        print_out(message, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    return failure_code;
}

int32_t fail(const char* message, DWORD error) {
    print_out(message, error);
    return failure_code;
}

// Whether the input `read` may be the output file `written`. Where their
// identities are not known for sure, an empty input is let through: it has
// nothing that could grow.
bool grows_into(const file_identity& read, const file_identity& written) {
    return same_file(read, written) && (identities_known(read, written) || !empty_file(read));
}

const char open_input_failed[] = "Could not open file, error %i\n";
const char open_log_failed[] = "Could not open log file, error %i\n";
const char launch_failed[] = "Could not launch process, error %i\n";

}  // namespace

int32_t show_usage(void) {
    char banner[80];
    format_bounded(banner, sizeof banner,
                   "Ombrix version %i.%i, compiled %s, %s, C version %i.%02i\n\n", 0u, 60u,
                   __DATE__, "Wrenlet", compiler_major, compiler_minor);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    write_text(out, banner);
    write_text(out, usage_text);
    return finished_code;
}

namespace {

// `joined` gets the command line made of the arguments after --, the
// caller's to free.
int32_t convert(uint32_t count, char** vector, console_found* console, char** joined) {
    output_ops ops;
    const char* input_name = nullptr;
    const char* log_name = nullptr;
    bool usage = false;
    bool exec = false;
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE log = INVALID_HANDLE_VALUE;
    HANDLE child_input = INVALID_HANDLE_VALUE;
    bool pty = false;
    uint32_t columns = default_columns, rows = default_rows;

    bool mistake = false;  // an unknown switch, or one without its name
    select_html4(&ops);
    for (uint32_t i = 1; i < count; i++) {
        const char* argument = vector[i];
        if (argument[0] == '-' && argument[1] == '-' && argument[2] == 0) {
            // The rest is the program and its arguments, joined into the one
            // command line a program is started with.
            exec = true;
            if (i + 1 == count) break;
            int32_t made = join_command_line(vector + i + 1, count - i - 1, joined);
            if (made == join_no_memory)
                return fail("Could not allocate memory, error %i\n", GetLastError());
            if (made == join_cannot_carry) mistake = true;
            input_name = *joined;
            break;
        }
        if (!is_switch(argument)) {
            input_name = argument;
            continue;
        }
        const switch_entry* named = find_switch(argument + 1);
        if (!named) {
            mistake = true;
            continue;
        }
        switch (named->effect) {
        case set_usage: usage = true; break;
        case set_exec: exec = true; break;
        case set_pty: pty = true; break;
        case choose_html4: select_html4(&ops); break;
        case choose_html5: select_html5(&ops); break;
        case choose_screen: select_screen(&ops); break;
        case choose_text: select_text(&ops); break;
        case choose_win32: select_win32(&ops); break;
        case take_log:
            // A -log with no name after it is a mistake worth pointing out,
            // not a reason to run without the log the user asked for.
            if (i + 1 < count)
                log_name = vector[++i];
            else
                mistake = true;
            break;
        }
    }

    // The usage text after a mistake is a failure: the command did not run.
    if (mistake || (exec && !input_name)) {
        show_usage();
        return failure_code;
    }
    if (!input_name && input_is_console()) usage = true;
    if (usage) return show_usage();

    // An input that is the output file would grow as it is read, without
    // end; a log that is the input or the output would overwrite it. With
    // -exec standard input is read too: it is forwarded to the program.
    // Every check comes before anything is truncated, written or started.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    file_identity output_file = identity_of(output);
    file_identity console_file = {false, false, false, 0, 0, 0, 0, 0};
    if (exec || !input_name) console_file = identity_of(GetStdHandle(STD_INPUT_HANDLE));
    file_identity input_file = console_file;

    if (grows_into(console_file, output_file)) return refuse(open_input_failed, true);
    child_process child;
    if (exec) {
        // A program that is not there is reported before the log is touched.
        // It is looked for as the system's launcher looks for it; the log
        // must not be its file either.
        uint32_t words = 0;
        char** program = split_command_line(input_name, &words);
        if (!program) return fail("Could not allocate memory, error %i\n", GetLastError());
        char found[path_room];
        DWORD missing = ERROR_FILE_NOT_FOUND;
        if (words > 0) missing = find_program(program[0], found, sizeof found);
        HeapFree(GetProcessHeap(), 0, program);
        if (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND)
            return fail(launch_failed, missing);
        if (missing == ERROR_SUCCESS) input_file = identity_of_name(found);
    } else if (input_name) {
        input = open_input(input_name);
        if (input == INVALID_HANDLE_VALUE) {
            // The system may refuse the file itself: Windows' command
            // interpreter opens `>> a.txt` admitting no readers. Standard
            // output is then the file, and the message must not go there.
            DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION &&
                same_file(identity_of_name(input_name), output_file))
                return refuse(open_input_failed, true);
            return fail(open_input_failed, error);
        }
        input_file = identity_of(input);
        if (grows_into(input_file, output_file)) return refuse(open_input_failed, true);
    } else {
        input = GetStdHandle(STD_INPUT_HANDLE);
    }

    if (log_name) {
        log = open_log(log_name);
        if (log == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION &&
                same_file(identity_of_name(log_name), output_file))
                return refuse(open_log_failed, true);
            return fail(open_log_failed, error);
        }
        // A log made just now is none of the files opened before it; only
        // one that was there may be one of them.
        bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        file_identity log_file = identity_of(log);
        if (existed) {
            if (same_file(log_file, output_file)) return refuse(open_log_failed, true);
            if (same_file(log_file, input_file) || same_file(log_file, console_file))
                return refuse(open_log_failed, false);
        }
        // Only a disk file has an end to cut; a device or a pipe has none.
        bool disk = (GetFileType(log) & ~static_cast<DWORD>(FILE_TYPE_REMOTE)) == FILE_TYPE_DISK;
        if (disk && !SetEndOfFile(log)) return fail(open_log_failed, GetLastError());
    }

    // One block holds the input buffer and the two output buffers.
    const uint32_t block_size = scan_block_size + 2 * output_buffer_size;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, block_size);
    uint8_t* buffer = memory ? static_cast<uint8_t*>(GlobalLock(memory)) : nullptr;
    if (!buffer) return fail("Could not allocate memory, error %i\n", GetLastError());

    // The program starts only once everything else is ready.
    if (exec) {
        child_options options = {input_name, pty, columns, rows};
        if (!start_child(&options, &child, console)) {
            GlobalUnlock(memory);
            GlobalFree(memory);
            return failure_code;
        }
        input = child.output;
        child_input = child.input;
    }

    output_sink out;
    init_output(&out, output, buffer + scan_block_size, output_buffer_size);
    output_sink log_sink;
    init_output(&log_sink, log, buffer + scan_block_size + output_buffer_size,
                output_buffer_size);

    // On a pseudo console the converter is the terminal: it answers the
    // size query itself, with the terminal's size, in every flavour.
    terminal_size terminal = {columns, rows};
    int32_t ended = scan_input(&ops, input, &out, pty && exec ? INVALID_HANDLE_VALUE : child_input,
                               log != INVALID_HANDLE_VALUE ? &log_sink : nullptr, buffer,
                               pty && exec ? &terminal : nullptr);
    // A reader of the output that has gone ends the conversion as it ends
    // every filter; any other failure is one the user must learn of.
    int32_t code = finished_code;
    if (ended == scan_read_failed) {
        print_out("Could not read file, error %i\n", GetLastError());
        code = failure_code;
    }
    if (log_sink.error) {
        print_out("Could not write log file, error %i\n", log_sink.error);
        code = failure_code;
    }
    if (out.error && !output_reader_gone(out.error) && !output_missing(out.error))
        code = failure_code;

    GlobalUnlock(memory);
    GlobalFree(memory);
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    if (!exec) {
        if (input_name) CloseHandle(input);
        return code;
    }
    // The document is out; what is left is how the program ended, which is
    // waited for only after a conversion that ran to its end.
    bool finished = code == 1;
    int32_t ending = end_child(&child, finished);
    if (!finished) return code;
    return ending == child_succeeded ? 1 : program_failed_code;
}

}  // namespace

int32_t converter_main(uint32_t count, char** vector) {
    // Whatever way the conversion ends, the console is left as it was found.
    console_found console = {INVALID_HANDLE_VALUE, 0, false};
    char* joined = nullptr;
    int32_t code = convert(count, vector, &console, &joined);
    restore_console(&console);
    if (joined) HeapFree(GetProcessHeap(), 0, joined);
    return code;
}
