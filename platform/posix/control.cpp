// Console control events: SIGINT is Ctrl+C, SIGHUP the console closing,
// SIGTERM the system shutting down. Each is passed on to the processes this
// layer started, then the routines of SetConsoleCtrlHandler see it on a
// thread of their own, as on Windows; when none of them handles it the
// program ends of the signal, as it would have without them.
#include "platform/posix/control.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/error.h"
#include "platform/posix/handle.h"
#include "platform/posix/lock.h"

namespace ombrix::posix {

namespace {

const int control_signals[] = {SIGINT, SIGTERM, SIGHUP};
const int signal_count = 3;

// Read by the signal handler, so lock-free: a pid above 0 is a live slot.
struct ChildSlot {
    std::atomic<pid_t> pid{0};
    std::atomic<bool> own_group{false};
};
const int slot_count = 64;
ChildSlot slots[slot_count];

// Signals that were ignored when watching began stay ignored and are not
// watched; the rest are caught.
std::atomic<bool> caught[signal_count];

// The handler hands each signal to the dispatcher through this pipe.
int wake_read = -1, wake_write = -1;

pthread_mutex_t routines_lock = PTHREAD_MUTEX_INITIALIZER;
const int routine_room = 16;
PHANDLER_ROUTINE routines[routine_room];
int routine_count = 0;
bool ignore_ctrl_c = false;

void on_signal(int number, siginfo_t* info, void*) {
    int saved = errno;
    // A terminal sends Ctrl+C and its hang-up to the whole foreground
    // process group, which a child on this program's own terminal is part
    // of: it has its signal already.
    bool to_group_already = info && info->si_code == SI_KERNEL;
    for (ChildSlot& slot : slots) {
        pid_t pid = slot.pid.load(std::memory_order_acquire);
        if (pid <= 0) continue;
        if (slot.own_group.load(std::memory_order_relaxed))
            kill(-pid, number);
        else if (!to_group_already)
            kill(pid, number);
    }
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(wake_write, &byte, 1);
    (void)ignored;
    errno = saved;
}

DWORD event_of(int number) {
    if (number == SIGINT) return CTRL_C_EVENT;
    if (number == SIGHUP) return CTRL_CLOSE_EVENT;
    return CTRL_SHUTDOWN_EVENT;
}

[[noreturn]] void end_of_signal(int number) {
    put_back_terminal();
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(number, &usual, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, number);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    kill(getpid(), number);
    // Should the signal be blocked on some other thread's way, end as a
    // shell reports a process killed by it.
    _exit(128 + number);
}

bool handled(DWORD event) {
    PHANDLER_ROUTINE copy[routine_room];
    int count;
    {
        Hold hold(routines_lock);
        if (event == CTRL_C_EVENT && ignore_ctrl_c) return true;
        count = routine_count;
        for (int i = 0; i < count; i++) copy[i] = routines[i];
    }
    for (int i = count - 1; i >= 0; i--) {
        if (copy[i](event)) return true;
    }
    return false;
}

void* dispatch(void*) {
    for (;;) {
        unsigned char byte;
        ssize_t got = read(wake_read, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return nullptr;
        if (!handled(event_of(byte))) end_of_signal(byte);
    }
}

void start_watching() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    wake_read = ends[0];
    wake_write = ends[1];
    // The dispatcher takes no signal itself, so that it never waits on
    // its own pipe inside the handler.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, dispatch, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) return;
    for (int i = 0; i < signal_count; i++) {
        struct sigaction current;
        if (sigaction(control_signals[i], nullptr, &current) != 0) continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        struct sigaction watch {};
        watch.sa_sigaction = on_signal;
        watch.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&watch.sa_mask);
        if (sigaction(control_signals[i], &watch, nullptr) == 0) caught[i] = true;
    }
}

}  // namespace

void watch_control_signals() {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, start_watching);
}

int caught_control_signals(int* list, int room) {
    int count = 0;
    for (int i = 0; i < signal_count && count < room; i++) {
        if (caught[i]) list[count++] = control_signals[i];
    }
    return count;
}

int remember_child(pid_t pid, bool own_group) {
    // A slot is taken with -1 first, so that the handler never sees the pid
    // with another child's way of passing signals on.
    for (int i = 0; i < slot_count; i++) {
        pid_t free_slot = 0;
        if (!slots[i].pid.compare_exchange_strong(free_slot, -1, std::memory_order_acq_rel))
            continue;
        slots[i].own_group.store(own_group, std::memory_order_relaxed);
        slots[i].pid.store(pid, std::memory_order_release);
        return i;
    }
    return -1;
}

void forget_child(int slot) {
    if (slot >= 0 && slot < slot_count) slots[slot].pid.store(0, std::memory_order_release);
}

}  // namespace ombrix::posix

using namespace ombrix::posix;

extern "C" {

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
    layer_ready();
    {
        Hold hold(routines_lock);
        if (!routine) {
            ignore_ctrl_c = add != FALSE;
        } else if (add) {
            if (routine_count == routine_room) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            routines[routine_count++] = routine;
        } else {
            int at = routine_count - 1;
            while (at >= 0 && routines[at] != routine) at--;
            if (at < 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            for (int i = at; i + 1 < routine_count; i++) routines[i] = routines[i + 1];
            routine_count--;
        }
    }
    watch_control_signals();
    return TRUE;
}
}
