// The console services on a terminal: modes through termios, text attributes
// as SGR sequences, the window size from the terminal driver.
//
// A terminal's settings outlive the program, as a console's mode does. The
// settings found before the first change of an input mode are kept: setting
// the mode found again puts all of them back (flags the console mode does
// not show too), and so do SIGINT, SIGTERM and SIGHUP before they end the
// program. A program in the background of its terminal changes nothing
// there: tcsetattr would stop it (SIGTTOU).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/control.h"
#include "platform/posix/error.h"
#include "platform/posix/handle.h"

using namespace ombrix::posix;

namespace {

// The handle behind `value` if it is a terminal; anything else is not a
// console, which Windows reports as an invalid handle.
Ref terminal(HANDLE value) {
    Ref handle = acquire(value);
    if (!handle) return handle;
    if (handle->fd < 0 || !isatty(handle->fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return Ref();
    }
    return handle;
}

// As terminal(), for a terminal used as an output console.
Ref screen(HANDLE value) {
    Ref handle = terminal(value);
    if (handle && handle->console_side != ConsoleSide::output) {
        SetLastError(ERROR_INVALID_HANDLE);
        return Ref();
    }
    return handle;
}

// Console colour bits are blue 1, green 2, red 4; ANSI numbers are red 1,
// green 2, blue 4.
int ansi_colour(unsigned bits) { return ((bits & 1) << 2) | (bits & 2) | ((bits >> 2) & 1); }

SHORT clamp(unsigned value) { return static_cast<SHORT>(value > 0x7fff ? 0x7fff : value); }

DWORD input_mode_of(const struct termios& settings) {
    DWORD result = 0;
    if (settings.c_lflag & ISIG) result |= ENABLE_PROCESSED_INPUT;
    if (settings.c_lflag & ICANON) result |= ENABLE_LINE_INPUT;
    if (settings.c_lflag & ECHO) result |= ENABLE_ECHO_INPUT;
    return result;
}

// True when `fd` is the controlling terminal of a process group other than
// ours: the program runs in the background there.
bool in_background(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group >= 0 && group != getpgrp();
}

// The terminal as found before the first change of an input mode. Written
// once, before the control signals that read it are watched.
struct found_terminal {
    int fd;  // a copy of the descriptor, so that it stays the same terminal
    dev_t device;
    struct termios settings;
    DWORD mode;
};
found_terminal found;
volatile sig_atomic_t found_kept = 0;

void keep_found_settings(int fd, const struct stat& status, const struct termios& settings) {
    if (found_kept) return;
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    found.fd = copy >= 0 ? copy : fd;
    found.device = status.st_rdev;
    found.settings = settings;
    found.mode = input_mode_of(settings);
    found_kept = 1;
    // SIGINT, SIGTERM and SIGHUP that end the program put them back first
    // (control.cpp).
    watch_control_signals();
}

}  // namespace

namespace ombrix::posix {

void put_back_terminal() {
    if (found_kept && !in_background(found.fd)) tcsetattr(found.fd, TCSANOW, &found.settings);
}

}  // namespace ombrix::posix

extern "C" {

BOOL WINAPI GetConsoleMode(HANDLE value, LPDWORD mode) {
    Ref handle = terminal(value);
    if (!handle) return FALSE;
    if (handle->console_side == ConsoleSide::output) {
        if (mode) *mode = handle->output_mode;
        return TRUE;
    }
    struct termios settings;
    if (tcgetattr(handle->fd, &settings) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    if (mode) *mode = input_mode_of(settings);
    return TRUE;
}

BOOL WINAPI SetConsoleMode(HANDLE value, DWORD mode) {
    Ref handle = terminal(value);
    if (!handle) return FALSE;
    if (handle->console_side == ConsoleSide::output) {
        // Kept for GetConsoleMode; a terminal wraps and interprets controls
        // on its own.
        handle->output_mode = mode;
        return TRUE;
    }
    if (in_background(handle->fd)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct stat status;
    struct termios settings;
    if (fstat(handle->fd, &status) != 0 || tcgetattr(handle->fd, &settings) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    // The mode found, set again on the terminal found: all its settings back.
    if (found_kept && status.st_rdev == found.device && mode == found.mode) {
        if (tcsetattr(handle->fd, TCSANOW, &found.settings) != 0) {
            fail_with_errno(errno);
            return FALSE;
        }
        return TRUE;
    }
    // Windows refuses echo without line input.
    if ((mode & ENABLE_ECHO_INPUT) && !(mode & ENABLE_LINE_INPUT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    keep_found_settings(handle->fd, status, settings);
    auto set = [&](tcflag_t flag, bool on) {
        settings.c_lflag = on ? (settings.c_lflag | flag) : (settings.c_lflag & ~flag);
    };
    // Processed input: Ctrl+C and its kin act instead of arriving as bytes.
    set(ISIG, mode & ENABLE_PROCESSED_INPUT);
    set(ICANON, mode & ENABLE_LINE_INPUT);
    set(ECHO, mode & ENABLE_ECHO_INPUT);
    if (!(mode & ENABLE_LINE_INPUT)) {
        // Without line input a read returns as soon as one byte is there.
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
    }
    if (tcsetattr(handle->fd, TCSANOW, &settings) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetConsoleTextAttribute(HANDLE value, WORD attributes) {
    Ref handle = screen(value);
    if (!handle) return FALSE;
    // Reset first, so that underline from an earlier attribute goes away;
    // intensity selects the bright colours, as on the console. The console's
    // own colours, grey text (7) on black (0), stand for the terminal's
    // own: left at what the reset gives, so that a light terminal keeps its
    // colours (0x0007 is ESC[0m).
    char sequence[32];
    int length = snprintf(sequence, sizeof sequence, "\x1b[0%s",
                          (attributes & COMMON_LVB_UNDERSCORE) ? ";4" : "");
    if ((attributes & 0x0F) != 0x07) {
        int foreground =
            ((attributes & FOREGROUND_INTENSITY) ? 90 : 30) + ansi_colour(attributes & 7);
        length += snprintf(sequence + length, sizeof sequence - length, ";%d", foreground);
    }
    if ((attributes & 0xF0) != 0) {
        int background =
            ((attributes & BACKGROUND_INTENSITY) ? 100 : 40) + ansi_colour((attributes >> 4) & 7);
        length += snprintf(sequence + length, sizeof sequence - length, ";%d", background);
    }
    length += snprintf(sequence + length, sizeof sequence - length, "m");
    // The whole sequence goes out, or a cut one would garble the screen.
    for (int done = 0; done < length;) {
        ssize_t put = write(handle->fd, sequence + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            fail_with_errno(errno);
            return FALSE;
        }
        done += static_cast<int>(put);
    }
    handle->text_attribute = attributes;
    return TRUE;
}

BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE value, PCONSOLE_SCREEN_BUFFER_INFO info) {
    Ref handle = screen(value);
    if (!handle) return FALSE;
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct winsize size {};
    // A terminal that does not know its size (a fresh pseudo-terminal says
    // 0 by 0) gets the size of a standard console window.
    unsigned columns = 80, rows = 25;
    if (ioctl(handle->fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
    info->dwSize = {clamp(columns), clamp(rows)};
    info->dwCursorPosition = {0, 0};
    info->wAttributes = handle->text_attribute;
    info->srWindow = {0, 0, clamp(columns - 1), clamp(rows - 1)};
    info->dwMaximumWindowSize = info->dwSize;
    return TRUE;
}
}
