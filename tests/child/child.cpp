// A program for ombrix -exec to run in tests. Its command line is only its
// own name, so it takes its orders from the environment variable
// OMBRIX_CHILD: a list of verbs separated by commas, run in order.
//
//   out=TEXT   write TEXT to standard output, in one write
//   err=TEXT   write TEXT to standard error, in one write
//   repeat=N:TEXT  write TEXT to standard output N times, one write each
//   stamp=TEXT write TEXT to standard output in one write, with every {t} in
//              it replaced by the wall-clock time in microseconds since 1970
//   sleep=MS   wait MS milliseconds
//   env=NAME   print "NAME=value" or "NAME is not set"
//   args       print "arguments: N", N counting those after the name
//   argv       print each argument after the name as [argument]
//   tty        print "terminals: in yes, out yes, err no": which standard
//              handles are a terminal (a console on Windows)
//   winsize    print "window CxR", the size of the terminal on standard
//              output, or "window unknown"
//   caught=N   (POSIX) from now on, signal N makes the child print
//              "caught signal N" and end with code 0
//   handles    print "open fds: 0 1 2 ...", every open file descriptor
//              (POSIX; elsewhere "open fds: unknown")
//   lines=N    read N lines from standard input, print each as [line]
//   measure    read one line from standard input, print "line of N bytes"
//   read       make one read of at most 4096 bytes from standard input and
//              print what it delivered as [bytes]
//   echo       copy standard input to standard output until it ends
//   wait=MS    wait at most MS milliseconds for standard input, then print
//              one read of it as [bytes], or "no input"
//   size       write ESC[18t, read the answer up to its 't' and print it
//              as "reply [answer]"
//   ask=N      write N times ESC[18t in one write, read nothing
//   sizes=N    N times: write ESC[18t and read the answer up to its 't';
//              then print "N replies, all [answer]" when every answer was
//              ESC [ 8 ; width ; height t with the same size, or else
//              "reply K is [answer]" for the first one that was not
//   close      close standard output and standard error
//   sleep=N    wait N seconds
//   detach     leave the rest of the list to a new process that inherits
//              standard output and error, and waits for this one to end
//              before it goes on; this one ends at once with code 0
//   touch=NAME create the file NAME (empty), to show the child ran
//   exit=N     end with exit code N (the default at the end is 0)
//
// TEXT knows the escapes \e \n \r \t \\ \, and \xHH. Printed lines and
// answers show control bytes as \r, \n, \e or \xHH, and a backslash as \\.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
void write_all(int which, const std::string& bytes) {
    HANDLE out = GetStdHandle(which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD written;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// One byte from standard input; false at its end or on a failure.
// One read from standard input; an empty string at its end or on a failure.
std::string read_once(size_t most) {
    std::string bytes(most, '\0');
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes.data(), static_cast<DWORD>(most), &got,
                  nullptr))
        got = 0;
    bytes.resize(got);
    return bytes;
}
#else
void write_all(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

std::string read_once(size_t most) {
    std::string bytes(most, '\0');
    ssize_t got = read(0, bytes.data(), most);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}
#endif

// Whether standard input has something to read (or has ended) within `ms`.
bool input_within(int ms) {
#if defined(_WIN32)
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (int waited = 0;; waited += 10) {
        DWORD available = 0;
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) || available > 0)
            return true;
        if (waited >= ms) return false;
        Sleep(10);
    }
#else
    struct pollfd entry = {0, POLLIN, 0};
    return poll(&entry, 1, ms) > 0;
#endif
}

bool read_byte(char* byte) {
    std::string got = read_once(1);
    if (got.empty()) return false;
    *byte = got[0];
    return true;
}

std::string unescape(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'e')
            bytes += '\x1b';
        else if (c == 'n')
            bytes += '\n';
        else if (c == 'r')
            bytes += '\r';
        else if (c == 't')
            bytes += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            bytes += c;
    }
    return bytes;
}

std::string shown(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else if (c == 0x1b)
            text += "\\e";
        else if (c == '\\')
            text += "\\\\";
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else
            text += static_cast<char>(c);
    }
    return text;
}

// Reads up to and including `last`; stops early at the end of the input.
std::string read_until(char last) {
    std::string bytes;
    char c;
    while (read_byte(&c)) {
        bytes += c;
        if (c == last) break;
    }
    return bytes;
}

// Splits at commas that are not escaped; the escapes stay for unescape().
std::vector<std::string> split_verbs(const std::string& list) {
    std::vector<std::string> verbs(1);
    for (size_t i = 0; i < list.size(); i++) {
        if (list[i] == '\\' && i + 1 < list.size()) {
            verbs.back() += list.substr(i, 2);
            i++;
        } else if (list[i] == ',') {
            verbs.emplace_back();
        } else {
            verbs.back() += list[i];
        }
    }
    return verbs;
}

int argument_count = 0;
char** argument_vector = nullptr;

bool is_terminal(int which) {
#if defined(_WIN32)
    DWORD mode;
    DWORD slot = which == 0 ? STD_INPUT_HANDLE : which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    return GetConsoleMode(GetStdHandle(slot), &mode) != 0;
#else
    return isatty(which) != 0;
#endif
}

std::string window_size() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return "unknown";
    return std::to_string(info.srWindow.Right - info.srWindow.Left + 1) + "x" +
           std::to_string(info.srWindow.Bottom - info.srWindow.Top + 1);
#else
    struct winsize size {};
    if (ioctl(1, TIOCGWINSZ, &size) != 0) return "unknown";
    return std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row);
#endif
}

// While it waits for a terminal's answer, a program turns off line input and
// echo, or the answer would wait for a line end and show on the screen.
struct answer_mode {
#if defined(_WIN32)
    answer_mode() {}
#else
    struct termios saved {};
    bool changed = false;
    answer_mode() {
        if (!isatty(0) || tcgetattr(0, &saved) != 0) return;
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        changed = tcsetattr(0, TCSANOW, &raw) == 0;
    }
    ~answer_mode() {
        if (changed) tcsetattr(0, TCSANOW, &saved);
    }
#endif
};

#if !defined(_WIN32)
void on_caught(int number) {
    char text[40];
    int length = std::snprintf(text, sizeof text, "caught signal %d\n", number);
    ssize_t ignored = write(1, text, static_cast<size_t>(length));
    (void)ignored;
    _exit(0);
}
#endif

const char* order_variable = "OMBRIX_CHILD";
#if defined(_WIN32)
const char* wait_variable = "OMBRIX_CHILD_AFTER";

std::string join_verbs(const std::vector<std::string>& verbs, size_t from) {
    std::string list;
    for (size_t i = from; i < verbs.size(); i++) list += (i > from ? "," : "") + verbs[i];
    return list;
}

// The new process inherits a handle to this one and the standard handles.
void detach(const std::string& rest) {
    HANDLE self;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                    SYNCHRONIZE, TRUE, 0);
    char value[32];
    std::snprintf(value, sizeof value, "%lu",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(self)));
    SetEnvironmentVariableA(wait_variable, value);
    SetEnvironmentVariableA(order_variable, rest.c_str());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string line = "child.exe";
    PROCESS_INFORMATION process;
    if (!CreateProcessA(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        write_all(2, "detach: CreateProcessA failed\n");
        std::exit(99);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::exit(0);
}

void wait_for_parent() {
    const char* value = std::getenv(wait_variable);
    if (!value) return;
    HANDLE parent =
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoul(value, nullptr, 10)));
    if (WaitForSingleObject(parent, 60000) != WAIT_OBJECT_0) write_all(1, "parent did not end\n");
    CloseHandle(parent);
}
#else
// The new process is a fork: it waits on a pipe whose only writer is this
// process, so the end of the pipe is the end of this process.
void detach(const std::vector<std::string>& verbs, size_t from,
            void (*run)(const std::vector<std::string>&, size_t)) {
    int ends[2];
    if (pipe(ends) != 0) std::exit(99);
    pid_t pid = fork();
    if (pid < 0) std::exit(99);
    if (pid > 0) _exit(0);
    close(ends[1]);
    char c;
    while (read(ends[0], &c, 1) > 0) {
    }
    close(ends[0]);
    run(verbs, from);
    _exit(0);
}
#endif

#if !defined(_WIN32)
std::string open_descriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return "unknown";
    std::vector<int> fds;
    while (dirent* entry = readdir(folder)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != dirfd(folder)) fds.push_back(fd);
    }
    closedir(folder);
    std::sort(fds.begin(), fds.end());
    std::string list;
    for (int fd : fds) list += (list.empty() ? "" : " ") + std::to_string(fd);
    return list;
}
#endif

void close_output() {
#if defined(_WIN32)
    CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
    CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
#else
    close(1);
    close(2);
#endif
}

void sleep_seconds(int seconds) {
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(seconds) * 1000);
#else
    sleep(static_cast<unsigned>(seconds));
#endif
}

bool is_size_report(const std::string& reply) {
    size_t i = 0;
    auto number = [&] {
        size_t start = i;
        while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9') i++;
        return i > start;
    };
    if (reply.compare(0, 4, "\x1b[8;") != 0) return false;
    i = 4;
    if (!number() || i == reply.size() || reply[i++] != ';' || !number()) return false;
    return i + 1 == reply.size() && reply[i] == 't';
}

void ask_sizes(int count) {
    answer_mode quiet;
    std::string first;
    for (int n = 1; n <= count; n++) {
        write_all(1, "\x1b[18t");
        std::string reply = read_until('t');
        if (n == 1) first = reply;
        if (!is_size_report(reply) || reply != first) {
            write_all(1, "reply " + std::to_string(n) + " is [" + shown(reply) + "]\n");
            return;
        }
    }
    write_all(1, std::to_string(count) + " replies, all [" + shown(first) + "]\n");
}

void run(const std::vector<std::string>& verbs, size_t from) {
    for (size_t i = from; i < verbs.size(); i++) {
        const std::string& verb = verbs[i];
        size_t equals = verb.find('=');
        std::string name = verb.substr(0, equals);
        std::string argument = equals == std::string::npos ? "" : verb.substr(equals + 1);
        if (name.empty()) continue;
        if (name == "out") {
            write_all(1, unescape(argument));
        } else if (name == "stamp") {
            std::string text = unescape(argument);
            auto now = std::chrono::system_clock::now().time_since_epoch();
            std::string micro =
                std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
            for (size_t at; (at = text.find("{t}")) != std::string::npos;)
                text.replace(at, 3, micro);
            write_all(1, text);
        } else if (name == "sleep") {
#if defined(_WIN32)
            Sleep(static_cast<DWORD>(std::atoi(argument.c_str())));
#else
            usleep(static_cast<useconds_t>(std::atoi(argument.c_str())) * 1000);
#endif
        } else if (name == "repeat") {
            size_t colon = argument.find(':');
            std::string text =
                colon == std::string::npos ? "" : unescape(argument.substr(colon + 1));
            for (int n = std::atoi(argument.c_str()); n > 0; n--) write_all(1, text);
        } else if (name == "err") {
            write_all(2, unescape(argument));
        } else if (name == "env") {
            const char* value = std::getenv(argument.c_str());
            write_all(1, argument + (value ? "=" + std::string(value) : " is not set") + "\n");
        } else if (name == "args") {
            write_all(1, "arguments: " + std::to_string(argument_count - 1) + "\n");
        } else if (name == "argv") {
            for (int n = 1; n < argument_count; n++)
                write_all(1, "[" + shown(argument_vector[n]) + "]\n");
        } else if (name == "tty") {
            auto yes = [](int which) { return is_terminal(which) ? "yes" : "no"; };
            write_all(1, std::string("terminals: in ") + yes(0) + ", out " + yes(1) + ", err " +
                             yes(2) + "\n");
        } else if (name == "winsize") {
            write_all(1, "window " + window_size() + "\n");
        } else if (name == "caught") {
#if !defined(_WIN32)
            signal(std::atoi(argument.c_str()), on_caught);
#endif
        } else if (name == "handles") {
#if defined(_WIN32)
            write_all(1, "open fds: unknown\n");
#else
            write_all(1, "open fds: " + open_descriptors() + "\n");
#endif
        } else if (name == "lines") {
            for (int n = std::atoi(argument.c_str()); n > 0; n--)
                write_all(1, "[" + shown(read_until('\n')) + "]\n");
        } else if (name == "measure") {
            write_all(1, "line of " + std::to_string(read_until('\n').size()) + " bytes\n");
        } else if (name == "read") {
            write_all(1, "[" + shown(read_once(4096)) + "]\n");
        } else if (name == "wait") {
            if (input_within(std::atoi(argument.c_str())))
                write_all(1, "[" + shown(read_once(4096)) + "]\n");
            else
                write_all(1, "no input\n");
        } else if (name == "echo") {
            char c;
            std::string piece;
            while (read_byte(&c)) {
                piece.assign(1, c);
                write_all(1, piece);
            }
        } else if (name == "size") {
            std::string reply;
            {
                answer_mode quiet;
                write_all(1, "\x1b[18t");
                reply = read_until('t');
            }
            write_all(1, "reply [" + shown(reply) + "]\n");
        } else if (name == "ask") {
            std::string queries;
            for (int n = std::atoi(argument.c_str()); n > 0; n--) queries += "\x1b[18t";
            write_all(1, queries);
        } else if (name == "sizes") {
            ask_sizes(std::atoi(argument.c_str()));
        } else if (name == "close") {
            close_output();
        } else if (name == "sleep") {
            sleep_seconds(std::atoi(argument.c_str()));
        } else if (name == "detach") {
#if defined(_WIN32)
            detach(join_verbs(verbs, i + 1));
#else
            detach(verbs, i + 1, run);
#endif
        } else if (name == "touch") {
            if (FILE* file = std::fopen(argument.c_str(), "w")) std::fclose(file);
        } else if (name == "exit") {
            std::exit(std::atoi(argument.c_str()));
        } else {
            write_all(2, "unknown verb: " + name + "\n");
            std::exit(98);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    argument_count = argc;
    argument_vector = argv;
#if defined(_WIN32)
    wait_for_parent();
#endif
    const char* orders = std::getenv(order_variable);
    run(split_verbs(orders ? orders : ""), 0);
    return 0;
}
