// The console services on a terminal: modes through termios, text attributes
// as SGR sequences, the window size from the terminal driver.
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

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

}  // namespace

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
    DWORD result = 0;
    if (settings.c_lflag & ISIG) result |= ENABLE_PROCESSED_INPUT;
    if (settings.c_lflag & ICANON) result |= ENABLE_LINE_INPUT;
    if (settings.c_lflag & ECHO) result |= ENABLE_ECHO_INPUT;
    if (mode) *mode = result;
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
    // Windows refuses echo without line input.
    if ((mode & ENABLE_ECHO_INPUT) && !(mode & ENABLE_LINE_INPUT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct termios settings;
    if (tcgetattr(handle->fd, &settings) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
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
    // intensity selects the bright colours, as on the console.
    char sequence[32];
    int foreground = ((attributes & FOREGROUND_INTENSITY) ? 90 : 30) + ansi_colour(attributes & 7);
    int background =
        ((attributes & BACKGROUND_INTENSITY) ? 100 : 40) + ansi_colour((attributes >> 4) & 7);
    int length = snprintf(sequence, sizeof sequence, "\x1b[0;%s%d;%dm",
                          (attributes & COMMON_LVB_UNDERSCORE) ? "4;" : "", foreground, background);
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
