// The process: its end, its environment, and child processes with
// inherited handles. (There is no GetCommandLineA here: on POSIX the
// program's entry takes the arguments the shell split.)
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include "platform/command_line.h"
#include "platform/posix/error.h"
#include "platform/posix/handle.h"

using namespace ombrix::posix;

namespace {

// Memory of one call, freed when the call returns.
template <typename T>
class Owned {
public:
    explicit Owned(size_t count) : items_(static_cast<T*>(malloc(count * sizeof(T)))) {}
    ~Owned() { free(items_); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* get() const { return items_; }

private:
    T* items_;
};

// A Windows environment block: NAME=VALUE strings, each ended by a zero
// byte, and one more zero byte after the last. The child's environment
// points into the block itself; with envp null this only counts.
size_t split_environment(const char* block, char** envp) {
    size_t count = 0;
    for (const char* p = block; *p; p += strlen(p) + 1) {
        if (envp) envp[count] = const_cast<char*>(p);
        count++;
    }
    if (envp) envp[count] = nullptr;
    return count;
}

// What the child does between fork and exec. Only async-signal-safe calls
// are allowed here: everything it needs was prepared by the parent.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* directory;
    bool use_std_handles;
    int std_fds[3];  // -1: no handle given, the child gets /dev/null there
    int fd_limit;    // no fd of this process is at or above it
};

enum Stage : int { stage_directory, stage_handles, stage_exec };

struct Failure {
    int stage;
    int error;
};

[[noreturn]] void report_and_exit(int report_fd, int stage) {
    Failure failure = {stage, errno};
    ssize_t ignored = write(report_fd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

// The child gets fds 0, 1 and 2 and nothing else: a copy of a pipe end
// beyond them would keep the pipe open after the child has closed its
// standard handles, and a conversion waiting for the end of the child's
// output would wait for that copy too. On Windows the inherited ends are
// the standard handles themselves. The rest become close-on-exec rather
// than closed, so that the failure report still works up to the exec.
void keep_only_standard_fds(int fd_limit) {
#if defined(CLOSE_RANGE_CLOEXEC)
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    for (int fd = 3; fd < fd_limit; fd++) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void become_child(const ChildPlan& plan, int report_fd) {
    // The parent ignores SIGPIPE and SIGXFSZ for itself; the program it starts gets the
    // usual disposition and no blocked signals.
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(SIGPIPE, &usual, nullptr);
    sigaction(SIGXFSZ, &usual, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    if (plan.directory && chdir(plan.directory) != 0) report_and_exit(report_fd, stage_directory);

    if (plan.use_std_handles) {
        // Move every source above 2 first, so that one that already sits on
        // 0, 1 or 2 is not overwritten before its turn.
        int moved[3];
        for (int i = 0; i < 3; i++) {
            int source = plan.std_fds[i];
            if (source < 0) source = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (source < 0) report_and_exit(report_fd, stage_handles);
            moved[i] = fcntl(source, F_DUPFD_CLOEXEC, 3);
            if (moved[i] < 0) report_and_exit(report_fd, stage_handles);
        }
        for (int i = 0; i < 3; i++) {
            if (dup2(moved[i], i) < 0) report_and_exit(report_fd, stage_handles);
        }
    }
    keep_only_standard_fds(plan.fd_limit);
    execve(plan.path, plan.argv, plan.envp);
    report_and_exit(report_fd, stage_exec);
}

// The program never waits for its child; this thread does, so that no
// zombie is left behind. SIGCHLD is left alone, as other code may rely on it.
void* reap(void* pid) {
    while (waitpid(static_cast<pid_t>(reinterpret_cast<intptr_t>(pid)), nullptr, 0) < 0 &&
           errno == EINTR) {
    }
    return nullptr;
}

void reap_later(pid_t pid) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attributes, reap, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
    pthread_attr_destroy(&attributes);
}

}  // namespace

extern "C" {

// Nothing is buffered in this layer, so there is nothing to flush; atexit
// handlers do not run, as they do not on Windows.
void WINAPI ExitProcess(UINT exit_code) { _exit(static_cast<int>(exit_code)); }

BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if (!name || !*name || strchr(name, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((value ? setenv(name, value, 1) : unsetenv(name)) != 0) {
        fail_with_errno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetHandleInformation(HANDLE object, DWORD mask, DWORD flags) {
    Ref handle = acquire(object);
    if (!handle) return FALSE;
    if (mask & HANDLE_FLAG_INHERIT) handle->inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
    return TRUE;
}

// The application name is the executable's path, taken as given (relative to
// the current directory, no search along PATH). The command line becomes the
// child's argument vector by the program's own splitting rule; without an
// application name its first argument is the path. The child gets the
// standard handles of STARTF_USESTDHANDLES, or this process's fds 0, 1 and 2,
// and no other fd: a POSIX program has no way to learn the value of any
// other handle it inherited, so inherit_handles changes nothing.
BOOL WINAPI CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                           LPVOID environment, LPCSTR current_directory,
                           LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
    layer_ready();
    if (!info || (!application && !command_line)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* line = command_line ? command_line : "";
    Owned<char> text(strlen(line) + 1);
    size_t characters;
    Owned<char*> argv(text.get() ? split_arguments(line, nullptr, nullptr, &characters) + 2 : 0);
    // Made before the child starts: once it runs, nothing may fail.
    Handle* process = new_handle(Kind::process);
    Handle* thread = new_handle(Kind::thread);
    auto give_up = [&] {  // the error is set
        if (process) free_handle(process);
        if (thread) free_handle(thread);
        return FALSE;
    };
    auto give_up_with = [&](DWORD error) {
        SetLastError(error);
        return give_up();
    };
    if (!text.get() || !argv.get() || !process || !thread)
        return give_up_with(ERROR_NOT_ENOUGH_MEMORY);
    size_t count = split_arguments(line, argv.get(), text.get(), &characters);
    const char* name = application ? application : (count > 0 ? argv.get()[0] : "");
    if (!*name) return give_up_with(ERROR_PATH_NOT_FOUND);
    if (count == 0) argv.get()[count++] = const_cast<char*>(name);
    argv.get()[count] = nullptr;
    // A relative name means the parent's current directory, not the child's.
    char* here = current_directory && name[0] != '/' ? getcwd(nullptr, 0) : nullptr;
    Owned<char> joined(here ? strlen(here) + 1 + strlen(name) + 1 : 0);
    const char* path = name;
    if (here && joined.get()) {
        strcpy(joined.get(), here);
        strcat(joined.get(), "/");
        strcat(joined.get(), name);
        path = joined.get();
    }
    free(here);
    const char* block = static_cast<const char*>(environment);
    Owned<char*> envp(block ? split_environment(block, nullptr) + 1 : 0);
    if (block && !envp.get()) return give_up_with(ERROR_NOT_ENOUGH_MEMORY);
    if (block) split_environment(block, envp.get());

    ChildPlan plan{};
    plan.path = path;
    plan.argv = argv.get();
    plan.envp = block ? envp.get() : environ;
    plan.directory = current_directory;
    // The references keep the fds open until the child has its copies.
    Ref std_refs[3];
    plan.use_std_handles = startup && (startup->dwFlags & STARTF_USESTDHANDLES);
    if (plan.use_std_handles) {
        HANDLE given[3] = {startup->hStdInput, startup->hStdOutput, startup->hStdError};
        for (int i = 0; i < 3; i++) {
            std_refs[i] = acquire(given[i]);
            plan.std_fds[i] = std_refs[i] ? std_refs[i]->fd : -1;
        }
    }
    struct rlimit limit;
    const rlim_t most = 1 << 20;
    plan.fd_limit = static_cast<int>(
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < most ? limit.rlim_cur : most);

    // The child reports a failure before or in execve through this pipe; a
    // successful execve closes it, which the parent sees as end of data.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        fail_with_errno(errno);
        return give_up();
    }
    pid_t pid = fork();
    if (pid == 0) become_child(plan, report[1]);
    int fork_error = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        fail_with_errno(fork_error);
        return give_up();
    }
    Failure failure;
    ssize_t got;
    do got = read(report[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (failure.stage == stage_directory)
            SetLastError(ERROR_DIRECTORY);
        else if (failure.stage == stage_exec)
            fail_with_path_errno(failure.error, path);
        else
            fail_with_errno(failure.error);
        return give_up();
    }
    reap_later(pid);

    process->pid = pid;
    thread->pid = pid;
    info->hProcess = publish(process);
    info->hThread = publish(thread);
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}
}
