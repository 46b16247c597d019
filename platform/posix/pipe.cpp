// Anonymous pipes.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/error.h"
#include "platform/posix/handle.h"

using namespace ombrix::posix;

extern "C" {

// The size is only a hint on Windows too. It is not applied: Linux would
// round 2048 up to a page and so shrink the pipe from its usual 64 KiB.
BOOL WINAPI CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES security, DWORD) {
    layer_ready();
    if (!read_end || !write_end) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    bool inheritable = security && security->bInheritHandle;
    Handle* ends[2] = {new_handle(Kind::pipe), new_handle(Kind::pipe)};
    if (!ends[0] || !ends[1]) {
        for (Handle* end : ends) {
            if (end) free_handle(end);
        }
        close(fds[0]);
        close(fds[1]);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    for (int i = 0; i < 2; i++) {
        ends[i]->fd = fds[i];
        ends[i]->access = i == 0 ? GENERIC_READ : GENERIC_WRITE;
        ends[i]->console_side = i == 0 ? ConsoleSide::input : ConsoleSide::output;
        ends[i]->inheritable = inheritable;
    }
    *read_end = publish(ends[0]);
    *write_end = publish(ends[1]);
    return TRUE;
}
}
