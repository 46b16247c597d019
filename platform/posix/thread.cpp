// Threads: detached POSIX threads, since the program never waits for one.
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
};

std::atomic<DWORD> last_id{0};

void* run(void* start) {
    Start copy = *static_cast<Start*>(start);
    free(start);
    copy.routine(copy.parameter);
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
    Start* copy = static_cast<Start*>(malloc(sizeof(Start)));
    if (copy) *copy = Start{start, parameter};
    pthread_t thread;
    int error = handle && copy ? pthread_create(&thread, &attributes, run, copy) : ENOMEM;
    pthread_attr_destroy(&attributes);
    if (error != 0) {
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
