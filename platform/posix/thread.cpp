// Threads: detached POSIX threads. A thread's handle can be waited for as on
// Windows: the thread marks its end in a record it shares with its handle.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>

#include "platform/posix/error.h"
#include "platform/posix/handle.h"

using namespace ombrix::posix;

namespace {

struct Start {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    ChildProcess* end;
};

std::atomic<DWORD> last_id{0};

void* run(void* start) {
    Start copy = *static_cast<Start*>(start);
    free(start);
    mark_ended(copy.end, copy.routine(copy.parameter));
    release_child(copy.end);
    return nullptr;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD thread_id) {
    layer_ready();
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A thread cannot be started later, so it cannot be created suspended.
    if (flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stack_size > 0) {
        SIZE_T least = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, stack_size < least ? least : stack_size);
    }
    // The handle is made first: once the thread runs, nothing may fail.
    Handle* handle = new_handle(Kind::thread);
    // One reference for the handle, one for the thread.
    ChildProcess* end = handle ? new_child_process(2) : nullptr;
    Start* copy = static_cast<Start*>(malloc(sizeof(Start)));
    if (copy) *copy = Start{start, parameter, end};
    if (end) handle->child = end;
    pthread_t thread;
    int error = handle && end && copy ? pthread_create(&thread, &attributes, run, copy) : ENOMEM;
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        if (end) release_child(end);  // the thread's; the handle lets go of its own
        if (handle) free_handle(handle);
        free(copy);
        fail_with_errno(error);
        return nullptr;
    }
    DWORD id = ++last_id;
    if (thread_id) *thread_id = id;
    return publish(handle);
}
}
