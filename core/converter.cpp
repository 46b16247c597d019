// The converter's main function: parse the command line, open what it
// names, run the scan loop, report how it ended.
#include "core/converter.h"

#include "core/child_input.h"
#include "core/file_identity.h"
#include "core/options.h"
#include "runtime/runtime.h"

namespace {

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
    return 0;
}

// The exit code of a conversion that a failed read or write cut short.
const int32_t failure_code = 2;

const char open_input_failed[] = "Could not open file, error %i\n";
const char open_log_failed[] = "Could not open log file, error %i\n";

// What the conversion reads and writes.
struct files {
    HANDLE input;
    HANDLE output;
    HANDLE log;  // INVALID_HANDLE_VALUE: none
    bool child;  // input is a child's output, and the child's input is open
};

// Opens the input (or starts the program) and the log. Returns 0, having
// printed why, when the conversion cannot run.
int32_t open_files(const options& chosen, files* f) {
    f->input = INVALID_HANDLE_VALUE;
    f->log = INVALID_HANDLE_VALUE;
    f->child = false;
    // An input that is the output file would grow as it is read, without
    // end; a log that is the input or the output would overwrite it. With
    // -exec standard input is read too: it is forwarded to the program.
    f->output = GetStdHandle(STD_OUTPUT_HANDLE);
    file_identity output_file = identity_of(f->output);
    file_identity console_file = {false, 0, 0, 0};
    if (chosen.exec || !chosen.input) console_file = identity_of(GetStdHandle(STD_INPUT_HANDLE));
    file_identity input_file = console_file;

    if (same_file(console_file, output_file)) return refuse(open_input_failed);
    if (chosen.exec) {
        HANDLE child_input;
        if (!start_child(chosen.input, &f->input, &child_input)) return 0;
        f->child = true;
        input_file = identity_of_name(chosen.input);
    } else if (chosen.input) {
        f->input = open_input(chosen.input);
        if (f->input == INVALID_HANDLE_VALUE) {
            print_out(open_input_failed, GetLastError());
            return 0;
        }
        input_file = identity_of(f->input);
        if (same_file(input_file, output_file)) return refuse(open_input_failed);
    } else {
        f->input = GetStdHandle(STD_INPUT_HANDLE);
    }

    if (chosen.log) {
        f->log = open_log(chosen.log);
        if (f->log == INVALID_HANDLE_VALUE) {
            print_out(open_log_failed, GetLastError());
            return 0;
        }
        file_identity log_file = identity_of(f->log);
        if (same_file(log_file, input_file) || same_file(log_file, console_file) ||
            same_file(log_file, output_file))
            return refuse(open_log_failed);
        // Only a disk file has an end to cut; a device or a pipe has none.
        if (file_type(f->log) == FILE_TYPE_DISK && !SetEndOfFile(f->log)) {
            print_out(open_log_failed, GetLastError());
            return 0;
        }
    }
    return 1;
}

// How the scan loop left the output and the log.
struct conversion {
    int32_t ended;  // a scan_end, or -1 when it could not start
    DWORD read_error;
    DWORD out_error;
    DWORD log_error;
};

uint32_t aligned(uint32_t size) { return (size + 7) & ~7u; }

// One block holds the input buffer, the two output buffers and the
// backend's state.
conversion convert(const options& chosen, const files& f) {
    conversion result = {-1, 0, 0, 0};
    const uint32_t buffers = scan_block_size + 2 * output_buffer_size;
    const uint32_t block_size = buffers + aligned(chosen.chosen->state_size);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, block_size);
    uint8_t* buffer = memory ? static_cast<uint8_t*>(GlobalLock(memory)) : nullptr;
    if (!buffer) {
        print_out("Could not allocate memory, error %i\n", GetLastError());
        return result;
    }
    output_sink out;
    init_output(&out, f.output, buffer + scan_block_size, output_buffer_size);
    output_sink log_sink;
    init_output(&log_sink, f.log, buffer + scan_block_size + output_buffer_size,
                output_buffer_size);
    backend b = chosen.chosen->make(buffer + buffers, chosen);
    result.ended =
        scan_input(b, f.input, &out, f.log != INVALID_HANDLE_VALUE ? &log_sink : nullptr, buffer);
    if (result.ended == scan_read_failed) result.read_error = GetLastError();
    result.out_error = out.error;
    result.log_error = log_sink.error;
    GlobalUnlock(memory);
    GlobalFree(memory);
    return result;
}

// The messages and the exit code; closes what was opened.
int32_t report(const conversion& result, const options& chosen, const files& f) {
    if (result.ended == scan_gave_up) return 0;
    // A reader of the output that has gone ends the conversion as it ends
    // every filter; any other failure is one the user must learn of.
    int32_t code = 1;
    if (result.ended == scan_read_failed) {
        print_out("Could not read file, error %i\n", result.read_error);
        code = failure_code;
    }
    if (result.log_error) {
        print_out("Could not write log file, error %i\n", result.log_error);
        code = failure_code;
    }
    if (result.out_error && !output_reader_gone(result.out_error) &&
        !output_missing(result.out_error))
        code = failure_code;

    if (chosen.input) CloseHandle(f.input);
    if (f.child) close_child_input();
    if (f.log != INVALID_HANDLE_VALUE) CloseHandle(f.log);
    return code;
}

}  // namespace

int32_t converter_main(uint32_t count, char** vector, const flavour_table& flavours) {
    options chosen = parse_options(count, vector, flavours);
    if (chosen.usage) return show_usage(flavours);
    files f;
    if (!open_files(chosen, &f)) return 1;
    conversion result = convert(chosen, f);
    if (result.ended < 0) return 1;
    return report(result, chosen, f);
}
