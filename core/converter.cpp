// The converter's main function: parse the command line, open what it
// names, run the scan loop, report how it ended.
#include "core/converter.h"

#include "core/child.h"
#include "core/child_input.h"
#include "core/file_identity.h"
#include "core/options.h"
#include "core/pseudo_console.h"
#include "runtime/runtime.h"

namespace {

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
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The exit codes: 1 for a conversion that ran to its end and for the usage
// text asked for; 2 for every failure, so that scripts can tell them apart.
const int32_t finished_code = 1;
const int32_t failure_code = 2;
// The exit code of a conversion of a program's output that ran to its end,
// when the program did not end with 0.
const int32_t program_failed_code = 3;

// A refusal because two files are one. When standard output is one of them
// the message goes to standard error: written to standard output it would
// land in the very file the refusal protects.
int32_t refuse(const char* about, const char* message, bool output_involved) {
    if (output_involved)
        report_error(about, message, ERROR_SHARING_VIOLATION);
    else
        report_failure(about, message, ERROR_SHARING_VIOLATION);
    return failure_code;
}

int32_t fail(const char* about, const char* message, DWORD error) {
    report_failure(about, message, error);
    return failure_code;
}

// A file named by `name` that could not be opened. The system may refuse
// the file itself: Windows' command interpreter opens `>> a.txt` admitting
// no readers. Standard output is then the file, and the message must not go
// there.
int32_t open_failure(const char* name, const char* message, const file_identity& output_file) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION && same_file(identity_of_name(name), output_file))
        return refuse(name, message, true);
    return fail(name, message, error);
}

// Whether the input `read` may be the output file `written`. Where their
// identities are not known for sure, an empty input is let through: it has
// nothing that could grow.
bool grows_into(const file_identity& read, const file_identity& written) {
    return same_file(read, written) && (identities_known(read, written) || !empty_file(read));
}

const char open_input_failed[] = "Could not open file";
const char open_log_failed[] = "Could not open log file";
const char memory_failed[] = "Could not allocate memory";
const char launch_failure[] = "Could not launch process";
const char standard_input[] = "standard input";

// What the conversion reads and writes.
struct files {
    HANDLE input;  // with -exec: once the program has started
    HANDLE output;
    HANDLE log;           // INVALID_HANDLE_VALUE: none
    HANDLE child_input;   // INVALID_HANDLE_VALUE: no program started
    child_process child;  // with -exec, once the program has started
    // With -exec: the program's name, for the messages (null when the
    // command line names none), and the block it may live in.
    const char* program;
    char** program_words;
};

// What a failed read is about.
const char* input_name(const options& chosen, const files& f) {
    if (chosen.exec) return f.program;
    return chosen.input ? chosen.input : standard_input;
}

// Opens the input and the log and checks that no two of the files are one.
// Every check comes before anything is truncated, written or started.
// Returns 0, or the exit code of a failure it has reported.
int32_t open_files(const options& chosen, files* f) {
    f->input = INVALID_HANDLE_VALUE;
    f->log = INVALID_HANDLE_VALUE;
    f->child_input = INVALID_HANDLE_VALUE;
    f->program = nullptr;
    f->program_words = nullptr;
    // An input that is the output file would grow as it is read, without
    // end; a log that is the input or the output would overwrite it. With
    // -exec standard input is read too: it is forwarded to the program.
    f->output = GetStdHandle(STD_OUTPUT_HANDLE);
    file_identity output_file = identity_of(f->output);
    file_identity console_file = {false, false, false, 0, 0, 0, 0, 0};
    if (chosen.exec || !chosen.input) console_file = identity_of(GetStdHandle(STD_INPUT_HANDLE));
    file_identity input_file = console_file;

    if (grows_into(console_file, output_file))
        return refuse(standard_input, open_input_failed, true);
    if (chosen.exec) {
        // A program that is not there is reported before the log is touched.
        // It is looked for as the system's launcher looks for it; the log
        // must not be its file either.
        if (chosen.arguments) {
            f->program = chosen.arguments[0];
        } else {
            uint32_t words = 0;
            f->program_words = split_command_line(chosen.input, &words);
            if (!f->program_words) return fail(nullptr, memory_failed, GetLastError());
            if (words > 0) f->program = f->program_words[0];
        }
        char found[path_room];
        DWORD missing = ERROR_FILE_NOT_FOUND;
        if (f->program && f->program[0]) missing = find_program(f->program, found, sizeof found);
        if (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND)
            return fail(f->program && f->program[0] ? f->program : nullptr, launch_failure,
                        missing);
        if (missing == ERROR_SUCCESS) input_file = identity_of_name(found);
    } else if (chosen.input) {
        f->input = open_input(chosen.input);
        if (f->input == INVALID_HANDLE_VALUE)
            return open_failure(chosen.input, open_input_failed, output_file);
        input_file = identity_of(f->input);
        if (grows_into(input_file, output_file))
            return refuse(chosen.input, open_input_failed, true);
    } else {
        f->input = GetStdHandle(STD_INPUT_HANDLE);
    }

    if (chosen.log) {
        f->log = open_log(chosen.log);
        if (f->log == INVALID_HANDLE_VALUE)
            return open_failure(chosen.log, open_log_failed, output_file);
        // A log made just now is none of the files opened before it; only
        // one that was there may be one of them.
        bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        file_identity log_file = identity_of(f->log);
        if (existed) {
            if (same_file(log_file, output_file)) return refuse(chosen.log, open_log_failed, true);
            if (same_file(log_file, input_file) || same_file(log_file, console_file))
                return refuse(chosen.log, open_log_failed, false);
        }
        // Only a disk file has an end to cut; a device or a pipe has none.
        if (file_type(f->log) == FILE_TYPE_DISK && !SetEndOfFile(f->log))
            return fail(chosen.log, open_log_failed, GetLastError());
    }
    return 0;
}

uint32_t aligned(uint32_t size) { return (size + 7) & ~7u; }

// One block holds the input buffer, the two output buffers and the
// backend's state. The program of -exec starts only once everything else is
// ready. Returns the exit code.
int32_t convert(const options& chosen, files* f, console_found* console) {
    const uint32_t buffers = scan_block_size + 2 * output_buffer_size;
    const uint32_t block_size = buffers + aligned(chosen.output_flavour->state_size);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, block_size);
    uint8_t* buffer = memory ? static_cast<uint8_t*>(GlobalLock(memory)) : nullptr;
    if (!buffer) return fail(nullptr, memory_failed, GetLastError());

    if (chosen.exec) {
        child_options started = {chosen.input, chosen.arguments, chosen.argument_count,
                                 f->program,   chosen.pty,       chosen.columns,
                                 chosen.rows};
        if (!start_child(&started, &f->child, console)) {
            GlobalUnlock(memory);
            GlobalFree(memory);
            return failure_code;
        }
        f->input = f->child.output;
        f->child_input = f->child.input;
    }

    output_sink out;
    init_output(&out, f->output, buffer + scan_block_size, output_buffer_size);
    output_sink log_sink;
    init_output(&log_sink, f->log, buffer + scan_block_size + output_buffer_size,
                output_buffer_size);
    backend b = chosen.output_flavour->make(buffer + buffers, chosen);
    // On a pseudo terminal the converter is the terminal: it answers the
    // size query itself, in every flavour, with the size of the console the
    // program is on, which may be smaller than the one asked for.
    terminal_size terminal = {
        chosen.columns > largest_console_side ? largest_console_side : chosen.columns,
        chosen.rows > largest_console_side ? largest_console_side : chosen.rows};
    int32_t ended =
        scan_input(b, f->input, &out, f->log != INVALID_HANDLE_VALUE ? &log_sink : nullptr, buffer,
                   chosen.exec && chosen.pty ? &terminal : nullptr);

    // A reader of the output that has gone ends the conversion as it ends
    // every filter; any other failure is one the user must learn of.
    int32_t code = finished_code;
    if (ended == scan_read_failed) {
        report_failure(input_name(chosen, *f), "Could not read file", GetLastError());
        code = failure_code;
    }
    if (log_sink.error) {
        report_failure(chosen.log, "Could not write log file", log_sink.error);
        code = failure_code;
    }
    if (out.error && !output_reader_gone(out.error)) {
        // Standard output itself is where the message cannot go; elsewhere
        // than a console, standard error says what went wrong. (A screen
        // that could not be made has said so already, and marked the
        // output failed for want of memory.)
        if (!output_is_console() && out.error != ERROR_NOT_ENOUGH_MEMORY)
            report_error("standard output", "Could not write file", out.error);
        code = failure_code;
    }

    GlobalUnlock(memory);
    GlobalFree(memory);
    if (!chosen.exec) return code;
    // The document is out; what is left is how the program ended, which is
    // waited for only after a conversion that ran to its end.
    bool finished = code == finished_code;
    int32_t ending = end_child(&f->child, finished);
    f->input = INVALID_HANDLE_VALUE;
    f->child_input = INVALID_HANDLE_VALUE;
    if (!finished) return code;
    return ending == child_succeeded ? finished_code : program_failed_code;
}

void close_files(const options& chosen, const files& f) {
    if (chosen.input && f.input != INVALID_HANDLE_VALUE) CloseHandle(f.input);
    if (f.child_input != INVALID_HANDLE_VALUE) close_child_input();
    if (f.log != INVALID_HANDLE_VALUE) CloseHandle(f.log);
    if (f.program_words) HeapFree(GetProcessHeap(), 0, f.program_words);
}

}  // namespace

int32_t converter_main(uint32_t count, char** vector, const flavour_table& flavours) {
    options chosen = parse_options(count, vector, flavours);
    if (chosen.no_memory) return fail(nullptr, memory_failed, GetLastError());
    // A mistake is a failure: the command did not run.
    if (chosen.mistake) {
        int32_t code = show_mistake(chosen, flavours);
        free_options(&chosen);
        return code;
    }
    if (chosen.usage) return show_usage(flavours);
    if (chosen.version) return show_version();
    // Whatever way the conversion ends, the console is left as it was found.
    console_found console = {INVALID_HANDLE_VALUE, 0, false};
    files f;
    int32_t code = open_files(chosen, &f);
    if (code == 0) {
        code = convert(chosen, &f, &console);
        close_files(chosen, f);
    }
    restore_console(&console);
    free_options(&chosen);
    return code;
}
