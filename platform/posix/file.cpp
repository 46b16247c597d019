// Files and standard handles: CreateFileA, ReadFile, WriteFile, CloseHandle,
// GetFileType, GetStdHandle, GetFileInformationByHandle, SetEndOfFile,
// GetFileSize.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/error.h"
#include "platform/posix/handle.h"

namespace ombrix::posix {

namespace {

// Linux moves at most this much in one read or write.
constexpr size_t largest_transfer = 0x7ffff000;

// A descriptor another process has made non-blocking must not turn "no data
// yet" into a failure: Windows handles here always block.
bool wait_until_ready(int fd, short events) {
    struct pollfd entry = {fd, events, 0};
    while (poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The handle behind FILE when it is open and was opened for ACCESS; an
// empty Ref, with the error set, otherwise.
Ref acquire_for(HANDLE file, DWORD access) {
    Ref handle = acquire(file);
    if (!handle) return handle;
    if (handle->fd < 0 || handle->missing) {
        SetLastError(ERROR_INVALID_HANDLE);
        return Ref();
    }
    if (!(handle->access & access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Ref();
    }
    return handle;
}

// One read() or write() of at most largest_transfer bytes: again after a
// signal, and after a wait when a non-blocking descriptor has nothing yet.
template <typename Transfer>
ssize_t transfer_some(Handle& handle, short ready, Transfer transfer) {
    for (;;) {
        ssize_t done = transfer();
        if (done >= 0) return done;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_ready(handle.fd, ready))
            continue;
        return -1;
    }
}

// A pipe holds 64 KiB unless asked for more. A reader slower than its
// writer finds it full at every read, and each read wakes the writer to fill
// what it took, so a reader that takes large blocks wakes it less often only
// if the pipe holds that much. The pipe is asked once, at the handle's first
// read, for 256 KiB: reads of that size measured as fast as of 1 MiB (the
// most an ordinary user may have by default), while every page a writer
// far ahead fills counts in the memory the program holds. Where the
// system's limits refuse that (fs.pipe-max-size, or a user whose pipes hold
// too much already), it asks for half as much, and so down to what it holds
// now. It is never made smaller, and a refusal changes nothing: the reads
// work as before. Anything but a pipe answers F_GETPIPE_SZ with an error.
constexpr int widest_pipe = 1 << 18;

void widen_pipe(Handle& handle) {
    if (handle.kind != Kind::pipe && handle.kind != Kind::standard) return;
    if (handle.widened.exchange(true, std::memory_order_relaxed)) return;
    int holds = fcntl(handle.fd, F_GETPIPE_SZ);
    if (holds <= 0) return;
    for (int asked = widest_pipe; asked > holds; asked /= 2) {
        if (fcntl(handle.fd, F_SETPIPE_SZ, asked) >= 0) return;
    }
}

ssize_t read_some(Handle& handle, void* buffer, size_t length) {
    return transfer_some(handle, POLLIN, [&] {
        return read(handle.fd, buffer, std::min(length, largest_transfer));
    });
}

ssize_t write_some(Handle& handle, const void* buffer, size_t length) {
    return transfer_some(handle, POLLOUT, [&] {
        return write(handle.fd, buffer, std::min(length, largest_transfer));
    });
}

// write() of nothing never looks at the pipe, but on Windows an empty write
// into a pipe whose reader has gone fails like any other.
bool pipe_reader_gone(const Handle& handle) {
    Kind kind;
    if (!current_kind(handle, &kind) || kind != Kind::pipe) return false;
    struct pollfd entry = {handle.fd, POLLOUT, 0};
    int ready;
    do ready = poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (POLLERR | POLLHUP));
}

// Opens with the flags the disposition asks for, never truncating: the
// sharing check has to come first. *existed tells whether the file was there.
int open_for(const char* name, int flags, DWORD disposition, bool* existed) {
    *existed = true;
    switch (disposition) {
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING: return open(name, flags);
    case CREATE_NEW: {
        *existed = false;
        return open(name, flags | O_CREAT | O_EXCL, 0666);
    }
    default: {  // CREATE_ALWAYS, OPEN_ALWAYS
        int fd = open(name, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *existed = false;
            return fd;
        }
        fd = open(name, flags);
        if (fd >= 0 || errno != ENOENT) return fd;
        // Gone in between, or a symbolic link to nothing: create through it.
        *existed = false;
        return open(name, flags | O_CREAT, 0666);
    }
    }
}

// Windows counts time in 100 ns steps from 1601.
FILETIME file_time(const struct timespec& moment) {
    const int64_t seconds_from_1601 = 11644473600;
    uint64_t steps = static_cast<uint64_t>(moment.tv_sec + seconds_from_1601) * 10000000u +
                     static_cast<uint64_t>(moment.tv_nsec) / 100;
    return {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}

// The kernel keeps device numbers in 12 bits of major and 20 of minor, so
// this packing into the 32-bit serial number gives every device its own.
DWORD volume_serial(dev_t device) {
    return static_cast<DWORD>((major(device) << 20) | (minor(device) & 0xfffff));
}

}  // namespace

}  // namespace ombrix::posix

using namespace ombrix::posix;

extern "C" {

HANDLE WINAPI GetStdHandle(DWORD which) {
    layer_ready();
    switch (which) {
    case STD_INPUT_HANDLE: return standard_handle(0);
    case STD_OUTPUT_HANDLE: return standard_handle(1);
    case STD_ERROR_HANDLE: return standard_handle(2);
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD, HANDLE) {
    layer_ready();
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    bool reads = access & GENERIC_READ, writes = access & GENERIC_WRITE;
    int flags = O_CLOEXEC | O_NOCTTY | (writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);

    bool existed;
    int fd = open_for(name, flags, disposition, &existed);
    if (fd < 0) {
        fail_with_path_errno(errno, name);
        return INVALID_HANDLE_VALUE;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        fail_with_errno(errno);
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // Linux lets a directory be opened for reading; Windows does not.
    if (S_ISDIR(status.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    Handle* handle = new_handle(kind_of_mode(status.st_mode));
    if (!handle) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    handle->fd = fd;
    handle->access = access & (GENERIC_READ | GENERIC_WRITE);
    handle->share = share_mode;
    handle->inheritable = security && security->bInheritHandle;
    handle->console_side = writes ? ConsoleSide::output : ConsoleSide::input;

    // Share modes guard files. Devices such as /dev/null stay open to all,
    // and pipes have no names to clash on.
    bool regular = S_ISREG(status.st_mode);
    if (regular) {
        handle->has_identity = true;
        handle->device = status.st_dev;
        handle->inode = status.st_ino;
        if (!publish_shared(handle)) {
            free_handle(handle);
            close(fd);
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    } else {
        publish(handle);
    }

    bool truncate = disposition == TRUNCATE_EXISTING || disposition == CREATE_ALWAYS;
    if (truncate && regular && existed && ftruncate(fd, 0) != 0) {
        int error = errno;
        close_handle(handle);
        fail_with_errno(error);
        return INVALID_HANDLE_VALUE;
    }
    bool reopened = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reopened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED) {
    if (read) *read = 0;
    Ref handle = acquire_for(file, GENERIC_READ);
    if (!handle) return FALSE;
    if (to_read == 0) return TRUE;
    widen_pipe(*handle);
    ssize_t got = read_some(*handle, buffer, to_read);
    if (got < 0) {
        // A folder can only be read here as an inherited descriptor; Windows
        // answers a read of one as a request the device does not know.
        if (errno == EISDIR) SetLastError(ERROR_INVALID_FUNCTION);
        // A connection reset by its peer is no end of the data but a read
        // that failed, as Windows reports it on a socket; the end of a pipe
        // whose writers have gone is the read of 0 bytes below.
        else if (errno == ECONNRESET)
            SetLastError(ERROR_NETNAME_DELETED);
        else
            fail_with_errno(errno);
        return FALSE;
    }
    if (got == 0) {
        // End of data. On a file or a terminal that is a successful read of
        // nothing; on a pipe it means every writer has closed, which Windows
        // reports as a failure.
        Kind kind;
        if (current_kind(*handle, &kind) && kind == Kind::pipe) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
    }
    if (read) *read = static_cast<DWORD>(got);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED) {
    layer_ready();
    if (written) *written = 0;
    Ref handle = acquire_for(file, GENERIC_WRITE);
    if (!handle) return FALSE;
    if (to_write == 0) {
        if (pipe_reader_gone(*handle)) {
            SetLastError(ERROR_NO_DATA);
            return FALSE;
        }
        return TRUE;
    }
    ssize_t put = write_some(*handle, buffer, to_write);
    if (put < 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    if (written) *written = static_cast<DWORD>(put);
    return TRUE;
}

// Only the count is offered: a pipe cannot be read without taking the bytes
// out, so a request for the bytes themselves is refused.
BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD read,
                          LPDWORD available, LPDWORD left_in_message) {
    if (read) *read = 0;
    if (available) *available = 0;
    if (left_in_message) *left_in_message = 0;
    Ref handle = acquire(pipe);
    if (!handle) return FALSE;
    Kind kind;
    if (handle->fd < 0 || !current_kind(*handle, &kind) || kind != Kind::pipe) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (buffer && buffer_size > 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    int count = 0;
    if (ioctl(handle->fd, FIONREAD, &count) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    if (count == 0) {
        // An empty pipe whose writers have all gone answers as on Windows.
        struct pollfd entry = {handle->fd, POLLIN, 0};
        int ready;
        do ready = poll(&entry, 1, 0);
        while (ready < 0 && errno == EINTR);
        if (ready > 0 && (entry.revents & POLLHUP) && !(entry.revents & POLLIN)) {
            SetLastError(ERROR_BROKEN_PIPE);
            return FALSE;
        }
    }
    if (available) *available = static_cast<DWORD>(count);
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE object) { return close_handle(object) ? TRUE : FALSE; }

DWORD WINAPI GetFileType(HANDLE file) {
    Ref handle = acquire(file);
    if (!handle) return FILE_TYPE_UNKNOWN;
    Kind kind;
    if (handle->fd < 0 || handle->missing) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    if (!current_kind(*handle, &kind)) {
        fail_with_errno(errno);
        return FILE_TYPE_UNKNOWN;
    }
    switch (kind) {
    case Kind::disk: return FILE_TYPE_DISK;
    case Kind::character: return FILE_TYPE_CHAR;
    case Kind::pipe: return FILE_TYPE_PIPE;
    default:
        // As on Windows: a type it cannot name is no failure, and the caller
        // tells the two apart by a last error of ERROR_SUCCESS.
        SetLastError(ERROR_SUCCESS);
        return FILE_TYPE_UNKNOWN;
    }
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    Ref handle = acquire(file);
    if (!handle) return FALSE;
    struct stat status;
    if (handle->fd < 0 || handle->missing || !info) {
        SetLastError(handle->fd < 0 || handle->missing ? ERROR_INVALID_HANDLE
                                                       : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (fstat(handle->fd, &status) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (S_ISDIR(status.st_mode))
        attributes = FILE_ATTRIBUTE_DIRECTORY;
    else if (!(status.st_mode & 0222))
        attributes = FILE_ATTRIBUTE_READONLY;
    uint64_t size = static_cast<uint64_t>(status.st_size);
    uint64_t index = static_cast<uint64_t>(status.st_ino);
    info->dwFileAttributes = attributes;
    // No birth time in stat: the last status change is the nearest there is.
    info->ftCreationTime = file_time(status.st_ctim);
    info->ftLastAccessTime = file_time(status.st_atim);
    info->ftLastWriteTime = file_time(status.st_mtim);
    info->dwVolumeSerialNumber = volume_serial(status.st_dev);
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size);
    info->nNumberOfLinks = static_cast<DWORD>(status.st_nlink);
    info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
    info->nFileIndexLow = static_cast<DWORD>(index);
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
    Ref handle = acquire_for(file, GENERIC_WRITE);
    if (!handle) return FALSE;
    off_t position = lseek(handle->fd, 0, SEEK_CUR);
    if (position < 0 || ftruncate(handle->fd, position) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    return TRUE;
}
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD high) {
    if (high) *high = 0;
    Ref handle = acquire(file);
    if (!handle) return 0xFFFFFFFFu;
    struct stat status;
    if (handle->fd < 0 || handle->missing) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    if (fstat(handle->fd, &status) != 0) {
        fail_with_errno(errno);
        return 0xFFFFFFFFu;
    }
    uint64_t size = static_cast<uint64_t>(status.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}
}
