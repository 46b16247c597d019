// The table of live handles: validation, lifetime, the sharing check and the
// standard handles.
#include "platform/posix/handle.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_set>

namespace ombrix::posix {

namespace {

std::mutex table_lock;
std::unordered_set<Handle*>& live_handles() {
    static auto* live = new std::unordered_set<Handle*>;  // never destroyed: threads may outlive exit
    return *live;
}
Handle* standard_slots[3];

void destroy(Handle* handle) {
    if (handle->fd >= 0) close(handle->fd);
    delete handle;
}

// Called with the lock held; true when the caller must destroy the handle.
bool drop_use(Handle* handle) {
    handle->users--;
    return handle->closed && handle->users == 0;
}

void release(Handle* handle) {
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(table_lock);
        last = drop_use(handle);
    }
    if (last) destroy(handle);
}

// The check Windows makes between a new open and each handle already open on
// the same file: every side must admit what the other side does.
bool conflicts(const Handle& open, const Handle& wanted) {
    bool open_reads = open.access & GENERIC_READ, open_writes = open.access & GENERIC_WRITE;
    bool new_reads = wanted.access & GENERIC_READ, new_writes = wanted.access & GENERIC_WRITE;
    return (new_reads && !(open.share & FILE_SHARE_READ)) ||
           (new_writes && !(open.share & FILE_SHARE_WRITE)) ||
           (open_reads && !(wanted.share & FILE_SHARE_READ)) ||
           (open_writes && !(wanted.share & FILE_SHARE_WRITE));
}

// A write into a pipe without reader, or past the file size limit, must
// fail with an error instead of ending the process: Windows knows neither
// signal. A handler someone installed does not end the process either; keep
// it.
void ignore_signal(int number) {
    struct sigaction current;
    if (sigaction(number, nullptr, &current) != 0) return;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(number, &ignore, nullptr);
    }
}

// A standard fd that was closed when the program started would be taken by
// the next file or pipe the program opens: output would go into the log, or
// into a child's input that the child echoes back. On Windows a missing
// standard handle is simply invalid; the nearest thing here is the null
// device, where the output vanishes.
void fill_closed_standard_fds() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower fds are open by now, so this lands on `fd` itself.
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

[[maybe_unused]] const bool ready_at_start = (layer_ready(), true);

}  // namespace

void layer_ready() {
    static const bool done =
        (fill_closed_standard_fds(), ignore_signal(SIGPIPE), ignore_signal(SIGXFSZ), true);
    (void)done;
}

Ref& Ref::operator=(Ref&& other) noexcept {
    if (this != &other) {
        if (handle_) release(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

Ref::~Ref() {
    if (handle_) release(handle_);
}

HANDLE publish(Handle* handle) {
    std::lock_guard<std::mutex> hold(table_lock);
    live_handles().insert(handle);
    return handle;
}

bool publish_shared(Handle* handle) {
    std::lock_guard<std::mutex> hold(table_lock);
    for (Handle* open : live_handles()) {
        if (open->has_identity && open->device == handle->device &&
            open->inode == handle->inode && conflicts(*open, *handle))
            return false;
    }
    live_handles().insert(handle);
    return true;
}

Ref acquire(HANDLE value) {
    Handle* handle = static_cast<Handle*>(value);
    {
        std::lock_guard<std::mutex> hold(table_lock);
        if (value && value != INVALID_HANDLE_VALUE && live_handles().count(handle)) {
            handle->users++;
            return Ref(handle);
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return Ref();
}

bool close_handle(HANDLE value) {
    Handle* handle = static_cast<Handle*>(value);
    {
        std::lock_guard<std::mutex> hold(table_lock);
        if (!value || value == INVALID_HANDLE_VALUE || !live_handles().erase(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        handle->closed = true;
        if (handle->std_slot >= 0 && standard_slots[handle->std_slot] == handle)
            standard_slots[handle->std_slot] = nullptr;
        if (handle->users > 0) return true;  // the last user closes the fd
    }
    destroy(handle);
    return true;
}

HANDLE standard_handle(int slot) {
    std::lock_guard<std::mutex> hold(table_lock);
    if (!standard_slots[slot]) {
        Handle* handle = new Handle;
        handle->fd = slot;
        handle->kind = Kind::standard;
        // The fd itself says what it admits; the errors come from there.
        handle->access = GENERIC_READ | GENERIC_WRITE;
        handle->share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        handle->std_slot = slot;
        handle->console_side = slot == 0 ? ConsoleSide::input : ConsoleSide::output;
        live_handles().insert(handle);
        standard_slots[slot] = handle;
    }
    return standard_slots[slot];
}

Kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode) || S_ISBLK(mode)) return Kind::disk;
    if (S_ISCHR(mode)) return Kind::character;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return Kind::pipe;
    return Kind::other;
}

bool current_kind(const Handle& handle, Kind* kind) {
    if (handle.kind != Kind::standard) {
        *kind = handle.kind;
        return true;
    }
    struct stat status;
    if (fstat(handle.fd, &status) != 0) return false;
    *kind = kind_of_mode(status.st_mode);
    return true;
}

}  // namespace ombrix::posix
