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
// once it has been compared with what the program reads and writes.
HANDLE open_log(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int32_t refuse(const char* message) {
    print_out(message, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    return 1;
}

// The exit code of a conversion that a failed read or write cut short.
const int32_t failure_code = 2;
// The exit code of a conversion of a program's output that ran to its end,
// when the program did not end with 0.
const int32_t program_failed_code = 3;

// The size of the pseudo terminal of -pty.
const uint32_t default_columns = 160;
const uint32_t default_rows = 100;

const char open_input_failed[] = "Could not open file, error %i\n";
const char open_log_failed[] = "Could not open log file, error %i\n";

}  // namespace

int32_t show_usage(void) {
    char banner[80];
    format_bounded(banner, sizeof banner,
                   "Ombrix version %i.%i, compiled %s, %s, C version %i.%02i\n\n", 0u, 60u,
                   __DATE__, "Wrenlet", compiler_major, compiler_minor);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    write_text(out, banner);
    write_text(out, usage_text);
    return 1;
}

int32_t converter_main(uint32_t count, char** vector) {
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

    select_html4(&ops);
    for (uint32_t i = 1; i < count; i++) {
        const char* argument = vector[i];
        if (argument[0] == '-' && argument[1] == '-' && argument[2] == 0) {
            // The rest is the program and its arguments, joined into the one
            // command line a program is started with.
            exec = true;
            if (i + 1 == count) break;
            char* line;
            int32_t joined = join_command_line(vector + i + 1, count - i - 1, &line);
            if (joined == join_no_memory) {
                print_out("Could not allocate memory, error %i\n", GetLastError());
                return 1;
            }
            if (joined == join_cannot_carry) usage = true;
            input_name = line;
            break;
        }
        if (!is_switch(argument)) {
            input_name = argument;
            continue;
        }
        const switch_entry* named = find_switch(argument + 1);
        switch (named ? named->effect : set_usage) {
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
                usage = true;
            break;
        }
    }

    if (!input_name && input_is_console()) usage = true;
    if (usage || (exec && !input_name)) return show_usage();

    // An input that is the output file would grow as it is read, without
    // end; a log that is the input or the output would overwrite it. With
    // -exec standard input is read too: it is forwarded to the program.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    file_identity output_file = identity_of(output);
    file_identity console_file = {false, 0, 0, 0};
    if (exec || !input_name) console_file = identity_of(GetStdHandle(STD_INPUT_HANDLE));
    file_identity input_file = console_file;

    if (same_file(console_file, output_file)) return refuse(open_input_failed);
    child_process child;
    if (exec) {
        child_options options = {input_name, pty, columns, rows};
        if (!start_child(&options, &child)) return 1;
        input = child.output;
        child_input = child.input;
        // The log must not be the program's file either.
        uint32_t words = 0;
        char** program = split_command_line(input_name, &words);
        if (program && words > 0) input_file = identity_of_name(program[0]);
    } else if (input_name) {
        input = open_input(input_name);
        if (input == INVALID_HANDLE_VALUE) {
            print_out(open_input_failed, GetLastError());
            return 1;
        }
        input_file = identity_of(input);
        if (same_file(input_file, output_file)) return refuse(open_input_failed);
    } else {
        input = GetStdHandle(STD_INPUT_HANDLE);
    }

    if (log_name) {
        log = open_log(log_name);
        if (log == INVALID_HANDLE_VALUE) {
            print_out(open_log_failed, GetLastError());
            return 1;
        }
        file_identity log_file = identity_of(log);
        if (same_file(log_file, input_file) || same_file(log_file, console_file) ||
            same_file(log_file, output_file))
            return refuse(open_log_failed);
        // Only a disk file has an end to cut; a device or a pipe has none.
        bool disk = (GetFileType(log) & ~static_cast<DWORD>(FILE_TYPE_REMOTE)) == FILE_TYPE_DISK;
        if (disk && !SetEndOfFile(log)) {
            print_out(open_log_failed, GetLastError());
            return 1;
        }
    }

    // One block holds the input buffer and the two output buffers.
    const uint32_t block_size = scan_block_size + 2 * output_buffer_size;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, block_size);
    uint8_t* buffer = memory ? static_cast<uint8_t*>(GlobalLock(memory)) : nullptr;
    if (!buffer) {
        print_out("Could not allocate memory, error %i\n", GetLastError());
        return 1;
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
    if (ended == scan_gave_up) return 0;
    // A reader of the output that has gone ends the conversion as it ends
    // every filter; any other failure is one the user must learn of.
    int32_t code = 1;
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
