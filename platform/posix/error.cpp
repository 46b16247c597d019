// errno -> Win32 error numbers, and the per-thread last error.
#include "platform/posix/error.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace ombrix::posix {

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

}  // namespace

DWORD win32_error(int errno_value) {
    switch (errno_value) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL:
    case EFAULT: return ERROR_INVALID_PARAMETER;
    // Only writes raise EPIPE, and Windows reports a write into a pipe whose
    // reader has gone as ERROR_NO_DATA. The other direction, a read from a
    // pipe without writers (ERROR_BROKEN_PIPE), is no errno on POSIX: read()
    // returns 0 there, and ReadFile reports it itself.
    // A write into a connection its peer has reset: the reader has gone, as
    // for a pipe. ReadFile reports a reset read itself, as a failure.
    case EPIPE: return ERROR_NO_DATA;
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG:
    case E2BIG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY: return ERROR_BUSY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EMLINK: return ERROR_TOO_MANY_LINKS;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOTTY: return ERROR_INVALID_HANDLE;
    // Anything else is a failure of the device or the system that the caller
    // can do nothing about, which Windows calls ERROR_GEN_FAILURE.
    default: return ERROR_GEN_FAILURE;
    }
}

void fail_with_errno(int errno_value) { last_error = win32_error(errno_value); }

void fail_with_path_errno(int errno_value, const char* path) {
    if (errno_value != ENOENT) {
        fail_with_errno(errno_value);
        return;
    }
    size_t length = path ? strlen(path) : 0;
    if (length == 0) {
        last_error = ERROR_PATH_NOT_FOUND;
        return;
    }
    while (length > 1 && path[length - 1] == '/') length--;
    size_t slash = length;
    while (slash > 0 && path[slash - 1] != '/') slash--;
    // The current directory exists; so does the folder when there is no
    // memory to look.
    char* parent = slash > 0 ? static_cast<char*>(malloc(slash + 1)) : nullptr;
    if (!parent) {
        last_error = ERROR_FILE_NOT_FOUND;
        return;
    }
    size_t parent_length = slash == 1 ? 1 : slash - 1;  // "/x" has the parent "/"
    memcpy(parent, path, parent_length);
    parent[parent_length] = 0;
    struct stat status;
    bool folder_there = stat(parent, &status) == 0 && S_ISDIR(status.st_mode);
    free(parent);
    last_error = folder_there ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace ombrix::posix

extern "C" {

DWORD WINAPI GetLastError(void) { return ombrix::posix::last_error; }

void WINAPI SetLastError(DWORD error) { ombrix::posix::last_error = error; }
}
