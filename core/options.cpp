// The switches, the usage text and the parse of the command line.
#include "core/options.h"

#include "core/converter.h"
#include "core/output.h"
#include "platform/command_line.h"
#include "runtime/runtime.h"

namespace {

// A switch sets a flag of the options, or takes the argument after it as
// the value of one; a new option is a field and a row here.
struct switch_entry {
    const char* name;
    const char* usage;  // its line of the usage text; null: none
    bool options::*flag;
    const char* options::*value;
    const char* needs;  // a switch that takes a value: what it says when there is none
};

// The converter's own switches, in the order of their names.
const switch_entry switches[] = {
    {"?", nullptr, &options::usage, nullptr, nullptr},
    {"exec", "  -exec binary    Run process and pipe its output into ombrix\n", &options::exec,
     nullptr, nullptr},
    {"fragment", "  -fragment       Generate -screen output without the page around it\n",
     &options::fragment, nullptr, nullptr},
    {"help", "  -help           Display this usage text\n", &options::usage, nullptr, nullptr},
    {"light", "  -light          Generate -screen pages on a light background\n", &options::light,
     nullptr, nullptr},
    {"log", "  -log filename   Replicate input to filename\n", nullptr, &options::log,
     " needs a file name after it"},
    {"pty", "  -pty            Run the process on a pseudo terminal\n", &options::pty, nullptr,
     nullptr},
    {"size", "  -size CxR       Terminal size for -screen (default 160x100)\n", nullptr,
     &options::size, " needs a size CxR after it"},
    {"title", "  -title text     Title of the HTML document\n", nullptr, &options::title,
     " needs a text after it"},
};

// The two long forms every user of a command-line tool tries first. They
// are written with two dashes only: "/-help" is no switch.
const switch_entry long_switches[] = {
    {"help", nullptr, &options::usage, nullptr, nullptr},
    {"version", nullptr, &options::version, nullptr, nullptr},
};

template <uint32_t count>
const switch_entry* find_in(const switch_entry (&table)[count], const char* name) {
    for (const switch_entry& entry : table)
        if (lstrcmpiA(name, entry.name) == 0) return &entry;
    return nullptr;
}

const switch_entry* find_switch(const char* name) { return find_in(switches, name); }

// The switch an argument names: "--name" among the long forms, "-name" or
// "/name" among the others.
const switch_entry* switch_named(const char* argument) {
    if (argument[0] == '-' && argument[1] == '-') return find_in(long_switches, argument + 2);
    return find_switch(argument + 1);
}

const flavour* find_flavour(const char* name, const flavour_table& flavours) {
    for (uint32_t i = 0; i < flavours.count; i++)
        if (lstrcmpiA(name, flavours.entries[i].name) == 0) return &flavours.entries[i];
    return nullptr;
}

// On Windows '-' and '/' both introduce a switch. Elsewhere '/' begins every
// absolute path, so there it introduces a switch only when a switch name
// follows, and /var/log/build.log stays a file name.
bool is_switch(const char* argument, const flavour_table& flavours) {
    if (argument[0] == '-') return true;
#if defined(_WIN32)
    (void)flavours;
    return argument[0] == '/';
#else
    return argument[0] == '/' &&
           (find_switch(argument + 1) || find_flavour(argument + 1, flavours));
#endif
}

// Only an interactive console waits for typing; a file, a pipe or the null
// device is input, however little it holds.
bool input_is_console() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

#if defined(__clang__)
const uint32_t compiler_major = __clang_major__;
const uint32_t compiler_minor = __clang_minor__;
#else
const uint32_t compiler_major = __GNUC__;
const uint32_t compiler_minor = __GNUC_MINOR__;
#endif

const char usage_start[] =
    "Usage:\n"
    "  ombrix [Options] [-log filename] [-exec binary|filename]\n"
    "\n"
    " Options include:\n";
const char usage_end[] =
    "\n"
    " If filename and exec are not specified, operates on standard input.\n";

// The text so far, in a buffer that cannot overflow: a line that does not
// fit is left out.
struct text_buffer {
    char data[2048];
    uint32_t length;
};

// "CxR" as -size takes it: false when it is not a size in bounds.
bool read_size(const char* text, uint32_t* columns, uint32_t* rows) {
    uint32_t values[2] = {0, 0};
    uint32_t i = 0;
    for (uint32_t part = 0; part < 2; part++) {
        uint32_t digits = 0;
        while (text[i] >= '0' && text[i] <= '9') {
            if (values[part] > most_columns) return false;
            values[part] = values[part] * 10 + static_cast<uint32_t>(text[i++] - '0');
            digits++;
        }
        if (digits == 0) return false;
        if (part == 0) {
            if (text[i] != 'x' && text[i] != 'X') return false;
            i++;
        }
    }
    if (text[i] != 0) return false;
    if (values[0] < 1 || values[0] > most_columns || values[1] < 1 || values[1] > most_rows)
        return false;
    *columns = values[0];
    *rows = values[1];
    return true;
}

void append_text(text_buffer& text, const char* piece) {
    uint32_t size = static_cast<uint32_t>(lstrlenA(piece));
    if (size > sizeof text.data - text.length) return;
    copy_bytes(text.data + text.length, piece, size);
    text.length += size;
}

// Writes the text whole (a pipe may take less than asked); false, with the
// error set, when a write failed.
bool write_text(HANDLE out, const char* text, uint32_t length) {
    DWORD error = write_whole(out, text, length);
    if (error) SetLastError(error);
    return error == 0;
}

// The exit code of a text asked for: 1 once it is out, or when its reader
// has gone (as `ombrix -help | head -1` does), 2 when the write failed.
int32_t text_written(bool written) {
    if (written) return 1;
    DWORD error = GetLastError();
    if (output_reader_gone(error)) return 1;
    if (!output_is_console()) report_error("standard output", "Could not write file", error);
    return 2;
}

}  // namespace

namespace {

// The first mistake is the one named.
void mistake(options& chosen, const char* before, const char* argument, const char* after) {
    if (chosen.mistake) return;
    chosen.mistake = true;
    chosen.mistake_before = before;
    chosen.mistake_argument = argument;
    chosen.mistake_after = after;
}

// What follows `--`: the program and its arguments.
void take_program(options& chosen, char** arguments, uint32_t count) {
    chosen.exec = true;
#if defined(_WIN32)
    // A program on Windows gets one command line, which it splits itself.
    int32_t joined = join_command_line(arguments, count, &chosen.joined);
    if (joined == join_no_memory) chosen.no_memory = true;
    if (joined == join_cannot_carry) {
        for (uint32_t i = 0; i < count; i++) {
            if (form_of_argument(arguments[i]) != form_impossible) continue;
            mistake(chosen, "the argument ", arguments[i],
                    " after -- cannot be put on a command line (it holds a double quote and a "
                    "space, or begins with a double quote)");
            break;
        }
    }
#else
    // A program here gets its arguments one by one: they go as they are.
    // The line is for people to read only.
    chosen.arguments = arguments;
    chosen.argument_count = count;
    if (join_command_line(arguments, count, &chosen.joined, true) == join_no_memory)
        chosen.no_memory = true;
#endif
    chosen.input = chosen.joined;
}

}  // namespace

options parse_options(uint32_t count, char** vector, const flavour_table& flavours) {
    options chosen = {};
    chosen.output_flavour = &flavours.entries[flavours.fallback];
    chosen.columns = default_columns;
    chosen.rows = default_rows;
    for (uint32_t i = 1; i < count; i++) {
        const char* argument = vector[i];
        if (argument[0] == '-' && argument[1] == '-' && argument[2] == 0) {
            if (i + 1 == count)
                mistake(chosen, "", argument, " needs a program to run after it");
            else
                take_program(chosen, vector + i + 1, count - i - 1);
            break;
        }
        if (!is_switch(argument, flavours)) {
            chosen.input = argument;
            continue;
        }
        if (const flavour* named = find_flavour(argument + 1, flavours)) {
            chosen.output_flavour = named;
            continue;
        }
        const switch_entry* named = switch_named(argument);
        if (!named) {
            mistake(chosen, "unknown switch ", argument, "");
        } else if (named->flag) {
            chosen.*named->flag = true;
        } else if (i + 1 < count) {
            chosen.*named->value = vector[++i];
        } else {
            // A -log or -title with nothing after it is a mistake worth
            // pointing out, not a reason to run without what was asked for.
            mistake(chosen, "", argument, named->needs);
        }
    }
    if (chosen.exec && !chosen.input) mistake(chosen, "", "-exec", " needs a program to run");
    if (chosen.size && !read_size(chosen.size, &chosen.columns, &chosen.rows))
        mistake(chosen, "-size ", chosen.size, " is not a size from 1x1 to 65536x1000");
    // --version asks for the banner whatever standard input is.
    if (!chosen.mistake && !chosen.input && !chosen.version && input_is_console())
        chosen.usage = true;
    return chosen;
}

void free_options(options* chosen) {
    if (chosen->joined) HeapFree(GetProcessHeap(), 0, chosen->joined);
    chosen->joined = nullptr;
}

namespace {

// "Ombrix version 0.60, compiled ..." and its line feed.
int32_t format_banner(char (&banner)[80]) {
    return format_bounded(banner, sizeof banner,
                          "Ombrix version %i.%i, compiled %s, %s, C version %i.%02i\n", 0u, 60u,
                          __DATE__, "Wrenlet", compiler_major, compiler_minor);
}

}  // namespace

int32_t show_version() {
    char banner[80];
    int32_t banner_length = format_banner(banner);
    return text_written(
        write_text(GetStdHandle(STD_OUTPUT_HANDLE), banner, static_cast<uint32_t>(banner_length)));
}

int32_t show_mistake(const options& chosen, const flavour_table& flavours) {
    // On a console the usage text is in front of the user, as it always was.
    if (output_is_console())
        show_usage(flavours);
    else
        report_mistake(chosen.mistake_before, chosen.mistake_argument, chosen.mistake_after);
    return 2;
}

int32_t show_usage(const flavour_table& flavours) {
    char banner[80];
    int32_t banner_length = format_banner(banner);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!write_text(out, banner, static_cast<uint32_t>(banner_length))) return text_written(false);

    // The lines of both lists, merged by name.
    text_buffer text;
    text.length = 0;
    append_text(text, "\n");
    append_text(text, usage_start);
    uint32_t own = 0, flavour_index = 0;
    const uint32_t own_count = sizeof switches / sizeof switches[0];
    while (own < own_count || flavour_index < flavours.count) {
        if (own < own_count && !switches[own].usage) {
            own++;
            continue;
        }
        bool take_own = flavour_index == flavours.count ||
                        (own < own_count &&
                         lstrcmpiA(switches[own].name, flavours.entries[flavour_index].name) < 0);
        if (take_own) {
            if (switches[own].usage) append_text(text, switches[own].usage);
            own++;
        } else {
            append_text(text, flavours.entries[flavour_index++].usage);
        }
    }
    append_text(text, usage_end);
    return text_written(write_text(out, text.data, text.length));
}
