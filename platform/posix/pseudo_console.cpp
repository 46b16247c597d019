// Pseudo consoles over pseudo terminals (posix_openpt), and the attribute
// list that hands one to CreateProcessA.
//
// The caller gives an input pipe, which the console reads, and an output
// pipe, which it writes, as on Windows. One thread copies the input pipe
// into the terminal; at the end of that pipe the program on the terminal
// gets the terminal's end-of-file character, so that it sees the end of its
// input. Another copies what the program writes, as the terminal driver
// passes it on, into the output pipe, whose end comes when no process holds
// the terminal any more or when the console is closed.
#include "platform/posix/pseudo_console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/posix/error.h"
#include "platform/posix/handle.h"
#include "platform/posix/lock.h"

// What UpdateProcThreadAttribute fills: a few attributes, each a value and
// its size, as the caller gave them.
struct _PROC_THREAD_ATTRIBUTE_LIST {
    DWORD room;
    DWORD used;
    struct Entry {
        DWORD_PTR attribute;
        void* value;
        SIZE_T size;
    } entries[1];
};

namespace ombrix::posix {

struct PseudoConsole {
    int master = -1;
    int terminal = -1;  // this program's copy, until a process holds it
    int input = -1;     // the read end of the caller's input pipe
    int output = -1;    // the write end of the caller's output pipe
    int wake_read = -1, wake_write = -1;
    pthread_t input_pump{}, output_pump{};
    bool input_running = false, output_running = false;
    PseudoConsole* next = nullptr;
};

namespace {

pthread_mutex_t consoles_lock = PTHREAD_MUTEX_INITIALIZER;
PseudoConsole* first_console = nullptr;

const size_t pump_size = 16384;

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Waits until `fd` is ready for `events`, or the console is being closed
// (false then).
bool ready(PseudoConsole* console, int fd, short events) {
    struct pollfd entries[2] = {{fd, events, 0}, {console->wake_read, POLLIN, 0}};
    for (;;) {
        int got = poll(entries, 2, -1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || entries[1].revents) return false;
        if (entries[0].revents) return true;
    }
}

bool write_all(PseudoConsole* console, int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            if (!ready(console, fd, POLLOUT)) return false;
            continue;
        }
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// The end of the input as a terminal tells it: its end-of-file character
// ends a read at once, so a second one is needed after a line left open.
// The character means the end only to a program that reads lines: one that
// has the terminal in raw mode (while it waits for an answer to a query,
// say) would take it as a byte. So it waits until the terminal reads lines
// again, or the console closes.
void send_end_of_input(PseudoConsole* console, bool line_open) {
    for (;;) {
        struct termios settings;
        if (tcgetattr(console->master, &settings) != 0) return;
        if (settings.c_lflag & ICANON) {
            cc_t end = settings.c_cc[VEOF] != _POSIX_VDISABLE ? settings.c_cc[VEOF] : 4;
            char ends[2] = {static_cast<char>(end), static_cast<char>(end)};
            write_all(console, console->master, ends, line_open ? 2 : 1);
            return;
        }
        struct pollfd wake = {console->wake_read, POLLIN, 0};
        int got = poll(&wake, 1, 20);
        if (got < 0 && errno != EINTR) return;
        if (got > 0) return;
    }
}

void* pump_input(void* context) {
    PseudoConsole* console = static_cast<PseudoConsole*>(context);
    char* buffer = static_cast<char*>(malloc(pump_size));
    bool line_open = false;
    while (buffer && ready(console, console->input, POLLIN)) {
        ssize_t got = read(console->input, buffer, pump_size);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            send_end_of_input(console, line_open);
            break;
        }
        if (got < 0 || !write_all(console, console->master, buffer, static_cast<size_t>(got)))
            break;
        line_open = buffer[got - 1] != '\n';
    }
    free(buffer);
    return nullptr;
}

long long now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// At the close: what the program wrote before it ended may still be on its
// way through the terminal driver. Take it until the terminal is empty and
// closed (no process holds it), it stays quiet for a moment, or a second
// has passed, so that a process left on it cannot keep the close waiting.
void drain(PseudoConsole* console, char* buffer) {
    long long give_up = now_ms() + 1000;
    for (;;) {
        long long left = give_up - now_ms();
        if (left <= 0) return;
        struct pollfd entry = {console->master, POLLIN, 0};
        int got = poll(&entry, 1, left < 50 ? static_cast<int>(left) : 50);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        ssize_t read_now = read(console->master, buffer, pump_size);
        if (read_now < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (read_now <= 0) return;
        if (!write_all(console, console->output, buffer, static_cast<size_t>(read_now))) return;
    }
}

void* pump_output(void* context) {
    PseudoConsole* console = static_cast<PseudoConsole*>(context);
    char* buffer = static_cast<char*>(malloc(pump_size));
    while (buffer) {
        if (!ready(console, console->master, POLLIN)) {
            drain(console, buffer);
            break;
        }
        ssize_t got = read(console->master, buffer, pump_size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // EIO: no process holds the terminal any more.
        if (got <= 0) break;
        if (!write_all(console, console->output, buffer, static_cast<size_t>(got))) break;
    }
    free(buffer);
    // The end of the output pipe is the end of the console's output.
    close_fd(&console->output);
    return nullptr;
}

void destroy(PseudoConsole* console) {
    close_fd(&console->master);
    close_fd(&console->terminal);
    close_fd(&console->input);
    close_fd(&console->output);
    close_fd(&console->wake_read);
    close_fd(&console->wake_write);
    console->~PseudoConsole();
    free(console);
}

// A copy of the fd behind a pipe handle, for the console to keep.
int copy_of(HANDLE value, DWORD access) {
    Ref handle = acquire(value);
    if (!handle) return -1;
    if (handle->fd < 0 || !(handle->access & access)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    int fd = fcntl(handle->fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) fail_with_errno(errno);
    return fd;
}

HRESULT failed() { return HRESULT_FROM_WIN32(GetLastError()); }

bool set_size(int fd, COORD size) {
    struct winsize window {};
    window.ws_col = static_cast<unsigned short>(size.X);
    window.ws_row = static_cast<unsigned short>(size.Y);
    return ioctl(fd, TIOCSWINSZ, &window) == 0;
}

}  // namespace

PseudoConsole* pseudo_console_of(HPCON value) {
    Hold hold(consoles_lock);
    for (PseudoConsole* console = first_console; console; console = console->next) {
        if (console == value) return console;
    }
    return nullptr;
}

int terminal_of(PseudoConsole* console) { return console->terminal; }

void terminal_taken(PseudoConsole* console) { close_fd(&console->terminal); }

}  // namespace ombrix::posix

using namespace ombrix::posix;

extern "C" {

HRESULT WINAPI CreatePseudoConsole(COORD size, HANDLE input, HANDLE output, DWORD, HPCON* result) {
    layer_ready();
    if (!result || size.X <= 0 || size.Y <= 0) return E_INVALIDARG;
    *result = nullptr;
    void* memory = malloc(sizeof(PseudoConsole));
    if (!memory) return HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    PseudoConsole* console = new (memory) PseudoConsole;
    auto give_up = [&](HRESULT why) {
        destroy(console);
        return why;
    };
    console->input = copy_of(input, GENERIC_READ);
    if (console->input < 0) return give_up(failed());
    console->output = copy_of(output, GENERIC_WRITE);
    if (console->output < 0) return give_up(failed());
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        fail_with_errno(errno);
        return give_up(failed());
    }
    console->wake_read = wake[0];
    console->wake_write = wake[1];

    console->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (console->master < 0 || grantpt(console->master) != 0 || unlockpt(console->master) != 0 ||
        ptsname_r(console->master, name, sizeof name) != 0) {
        fail_with_errno(errno);
        return give_up(failed());
    }
    console->terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console->terminal < 0 || !set_size(console->terminal, size)) {
        fail_with_errno(errno);
        return give_up(failed());
    }
    // The terminal of today: UTF-8 input, so that erasing a character
    // erases all of its bytes.
    struct termios settings;
    if (tcgetattr(console->terminal, &settings) == 0) {
        settings.c_iflag |= IUTF8;
        tcsetattr(console->terminal, TCSANOW, &settings);
    }
    // The pumps must never be stuck in a write while the console closes.
    fcntl(console->master, F_SETFL, fcntl(console->master, F_GETFL) | O_NONBLOCK);

    // The pumps take no signals: those are the program's threads' to take.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    console->output_running =
        pthread_create(&console->output_pump, nullptr, pump_output, console) == 0;
    console->input_running =
        console->output_running &&
        pthread_create(&console->input_pump, nullptr, pump_input, console) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!console->input_running) {
        ssize_t ignored = write(console->wake_write, "x", 1);
        (void)ignored;
        if (console->output_running) pthread_join(console->output_pump, nullptr);
        return give_up(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    }
    {
        Hold hold(consoles_lock);
        console->next = first_console;
        first_console = console;
    }
    *result = console;
    return S_OK;
}

HRESULT WINAPI ResizePseudoConsole(HPCON value, COORD size) {
    PseudoConsole* console = pseudo_console_of(value);
    if (!console || size.X <= 0 || size.Y <= 0) return E_INVALIDARG;
    // The terminal driver tells the program with SIGWINCH.
    if (!set_size(console->master, size)) {
        fail_with_errno(errno);
        return failed();
    }
    return S_OK;
}

void WINAPI ClosePseudoConsole(HPCON value) {
    PseudoConsole* console = nullptr;
    {
        Hold hold(consoles_lock);
        for (PseudoConsole** link = &first_console; *link; link = &(*link)->next) {
            if (*link == value) {
                console = *link;
                *link = console->next;
                break;
            }
        }
    }
    if (!console) return;
    ssize_t ignored = write(console->wake_write, "x", 1);
    (void)ignored;
    pthread_join(console->output_pump, nullptr);
    pthread_join(console->input_pump, nullptr);
    // Closing the terminal's master hangs it up: what still runs on it gets
    // SIGHUP, as the processes on a closed console get CTRL_CLOSE_EVENT.
    destroy(console);
}

BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count,
                                              DWORD flags, PSIZE_T size) {
    if (!size || flags != 0 || count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE_T needed = sizeof(_PROC_THREAD_ATTRIBUTE_LIST) +
                    (count - 1) * sizeof(_PROC_THREAD_ATTRIBUTE_LIST::Entry);
    if (!list || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    list->room = count;
    list->used = 0;
    return TRUE;
}

BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags,
                                      DWORD_PTR attribute, LPVOID value, SIZE_T size,
                                      LPVOID previous_value, PSIZE_T return_size) {
    // The pseudo console is the one attribute known here.
    if (!list || flags != 0 || previous_value || return_size ||
        attribute != PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE || size != sizeof(HPCON)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (list->used == list->room) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    list->entries[list->used++] = {attribute, value, size};
    return TRUE;
}

void WINAPI DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list) {
    if (list) list->used = 0;
}
}

namespace ombrix::posix {

// The pseudo console an attribute list names, for CreateProcessA: true with
// *console null when it names none, false when it names one that is not open.
bool pseudo_console_in(LPPROC_THREAD_ATTRIBUTE_LIST list, PseudoConsole** console) {
    *console = nullptr;
    if (!list) return true;
    for (DWORD i = 0; i < list->used; i++) {
        if (list->entries[i].attribute != PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE) continue;
        *console = pseudo_console_of(list->entries[i].value);
        return *console != nullptr;
    }
    return true;
}

}  // namespace ombrix::posix
