// The POSIX stand-in for the KERNEL32 services, exercised on the real system.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32.h"
#include "platform/posix/error.h"
#include "platform/posix/handle.h"

namespace {

// ---------------------------------------------------------------------------
// The test binary is its own child program: started with child_flag as its
// first argument, it does what the second argument names and exits before
// any test runs.

const char child_flag[] = "--platform-child";

// What a child started by the test writes into `fd` until it closes it;
// then the child's status, once it has ended.
std::string said_by(int fd, pid_t child, int& status) {
    // The caller must have closed its own copy of the write end first: read gives 0 only when no
    // writer is left, so a copy still open in the test would keep this loop waiting for ever.
    std::string said;
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) said.append(chunk, n);
    close(fd);
    // waitpid comes after the reading, not before it: a child that writes more than the pipe holds
    // can end only if somebody empties the pipe. The zero gives the caller a defined status even
    // where waitpid fails.
    status = 0;
    waitpid(child, &status, 0);
    return said;
}

// Takes the arguments from /proc because child_mode asks for them while globals are being set up,
// before main has been handed argv. There each argument ends with a zero byte, so "a\0\0b\0" gives
// "a", "" and "b": empty arguments keep their place. If the file cannot be opened the list is
// empty, and the process goes on as an ordinary test run.
std::vector<std::string> own_arguments() {
    std::vector<std::string> arguments;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return arguments;
    std::string raw;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) raw.append(chunk, got);
    close(fd);
    for (size_t start = 0; start < raw.size();) {
        size_t end = raw.find('\0', start);
        // A last piece without its zero byte runs to the end of the text. start then becomes size
        // + 1, which ends the loop as well.
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// write may take less than it was offered, so the rest is offered again from where it stopped. A
// failure ends the loop without a word; the test notices it by the text that is missing.
void put(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += n;
    }
}

// Reaches behind the opaque handle for the layer's own record. The handle must be a live one that
// the layer gave out: nothing is checked here, and INVALID_HANDLE_VALUE or a closed handle would
// be followed as a pointer.
int fd_of(HANDLE handle) { return static_cast<ombrix::posix::Handle*>(handle)->fd; }

// Plays the part named by arguments[2]; child_mode has made sure that there are at least three
// arguments. Further ones are fetched with at(), so a forgotten one ends the child with an
// exception instead of a read past the list. The result becomes the child's exit status, and an
// unknown part does nothing and gives 0.
int act_as_child(const std::vector<std::string>& arguments) {
    const std::string& mode = arguments[2];
    if (mode == "out-err") {
        put(1, "to stdout\n");
        put(2, "to stderr\n");
    } else if (mode == "echo") {
        char buffer[256];
        ssize_t got;
        while ((got = read(0, buffer, sizeof buffer)) > 0) put(1, std::string(buffer, got));
    } else if (mode == "env") {
        const char* value = getenv(arguments.at(3).c_str());
        // A variable that is not set must look different from one set to an empty value, hence the
        // word in brackets.
        put(1, value ? value : "(unset)");
    } else if (mode == "arguments") {
        // The brackets make the borders visible: the arguments "a b" and "" come out as [a b][],
        // where plain spaces between them would hide both the grouping and the empty one.
        std::string all;
        for (const std::string& argument : arguments) all += "[" + argument + "]";
        put(1, all);
    } else if (mode == "std-fds") {
        // Started with some standard fds closed: says for each of 0, 1 and 2
        // whether it is the null device now, then whether a file opened
        // through the layer stays off them, on the fd named by the argument.
        int report = std::stoi(arguments.at(3));
        // The handle is not used. The call makes sure the layer has been entered at least once
        // before the fds are looked at.
        GetStdHandle(STD_OUTPUT_HANDLE);
        struct stat null_status, status;
        stat("/dev/null", &null_status);
        std::string answer;
        for (int fd = 0; fd <= 2; fd++) {
            // Compares the device number the node stands for (st_rdev), so any node of the null
            // device counts. fstat comes first in the chain because status holds nothing of this
            // fd unless it succeeds; a fd that is still closed is therefore reported as "other".
            bool is_null = fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
                           status.st_rdev == null_status.st_rdev;
            answer += is_null ? "null " : "other ";
        }
        HANDLE file = CreateFileA(arguments.at(4).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // The order matters: fd_of may not be asked about INVALID_HANDLE_VALUE. A file that could
        // not be opened is reported as "file-below" too, so the test fails in that case as well.
        answer += file != INVALID_HANDLE_VALUE && fd_of(file) > 2 ? "file-above" : "file-below";
        // A standard handle whose fd was closed stands for nothing: a read
        // or a write on it fails as on a missing handle.
        for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
            HANDLE h = GetStdHandle(which);
            char byte = 'x';
            DWORD done = 0;
            // The read asks for zero bytes. The pipe on fd 0 has nothing in it and its writers are
            // still open, so a read of even one byte would wait for ever. The write sends a real
            // byte.
            BOOL worked = which == STD_INPUT_HANDLE ? ReadFile(h, &byte, 0, &done, nullptr)
                                                    : WriteFile(h, &byte, 1, &done, nullptr);
            answer += worked ? " ok" : GetLastError() == ERROR_INVALID_HANDLE ? " gone" : " ?";
        }
        // The answer goes to a fd of its own, above the standard ones, since fd 1 may be the null
        // device by now and would swallow it.
        put(report, answer);
    } else if (mode == "narrow-pipe") {
        // As a user who may not widen pipes beyond what the system allows,
        // with every pipe it may widen widened already: a new pipe then keeps
        // its size, and reads of it through the layer work all the same.
        // Answers "skip" where that state cannot be reached, else "ok", the
        // pipe's size before and after the reads, and whether the bytes came
        // back whole.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            // The group is given up before the user: a process that is no longer root has lost the
            // right to change its group.
            put(1, "skip: no unprivileged user");
            return 0;
        }
        // The pipes made here are left open on purpose. Each one widened to 1 << 18 (262144) bytes
        // takes its share of what the user may hold in pipes, until the system says no; closing
        // them would give the share back. If the process runs out of fds first, pipe fails,
        // refused stays false and the child answers "skip".
        bool refused = false;
        for (int i = 0; i < 100000 && !refused; i++) {
            int ends[2];
            if (pipe(ends) != 0) break;
            refused = fcntl(ends[0], F_SETPIPE_SZ, 1 << 18) < 0;
        }
        if (!refused) {
            put(1, "skip: pipes could still be widened");
            return 0;
        }
        HANDLE read_end, write_end;
        if (!CreatePipe(&read_end, &write_end, nullptr, 2048)) {
            put(1, "skip: no pipe");
            return 0;
        }
        int before = fcntl(fd_of(read_end), F_GETPIPE_SZ);
        std::string sent, received;
        std::vector<char> buffer(1 << 21);
        for (int round = 0; round < 3; round++) {
            // One thread both writes and reads, so a piece must fit into the pipe whole or the
            // write would wait for a reader that never comes. Half the size does: a pipe of 4096
            // bytes gets 2048 times 'a', then 'b', then 'c', and each piece is read before the
            // next is written.
            std::string piece(before / 2, static_cast<char>('a' + round));
            DWORD done = 0;
            if (!WriteFile(write_end, piece.data(), static_cast<DWORD>(piece.size()), &done,
                           nullptr))
                break;
            // The piece counts as sent before the read is tried, so a read that fails leaves
            // received shorter than sent, and the answer is "broken".
            sent += piece;
            if (!ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &done,
                          nullptr))
                break;
            received.append(buffer.data(), done);
        }
        // Asked again after the reads, because it is the first read through the layer that tries
        // to widen a pipe.
        int after = fcntl(fd_of(read_end), F_GETPIPE_SZ);
        put(1, "ok " + std::to_string(before) + " " + std::to_string(after) +
                   (received == sent ? " whole" : " broken"));
    } else if (mode == "fds") {
        // Reads fd numbers from standard input; one digit per number: 1 if
        // that fd is open in the child.
        std::string numbers;
        // Gathers the whole input before taking it apart: a read may end in the middle of a
        // number, and "1" followed by "2 " would otherwise be taken for something else than 12.
        char buffer[256];
        ssize_t got;
        while ((got = read(0, buffer, sizeof buffer)) > 0) numbers.append(buffer, got);
        size_t start = 0, end;
        // A number counts once the space after it has been found, so the list must end with a
        // space: "7 12 " gives two digits, "7 12" just one.
        while ((end = numbers.find(' ', start)) != std::string::npos) {
            // F_GETFD changes nothing and fails on a fd that is not open, which makes it a plain
            // test for that. The fd that own_arguments used for /proc is closed by now and cannot
            // show up here.
            put(1, fcntl(std::stoi(numbers.substr(start, end - start)), F_GETFD) != -1 ? "1" : "0");
            start = end + 1;
        }
    }
    return 0;
}

// The initializer is run for what it does: it looks at the arguments before main, and so before
// googletest sees them. In a child it does not return, since _exit ends the process with the
// status of the part it played; nothing is lost by skipping the stdio flush, as put writes
// straight to the fd. In an ordinary run the value is false and nobody reads it.
[[maybe_unused]] const bool child_mode = [] {
    std::vector<std::string> arguments = own_arguments();
    if (arguments.size() >= 3 && arguments[1] == child_flag) _exit(act_as_child(arguments));
    return false;
}();

// ---------------------------------------------------------------------------
// Helpers.

// A child's start with `input` as its standard input and `output` as its
// standard output and error.
STARTUPINFOA startup_with(HANDLE input, HANDLE output) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are not looked at, and the child would get the
    // parent's standard handles.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    return startup;
}

std::string self_path() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is made from the count it returns. If the
    // link cannot be read the path is empty.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, n) : std::string();
}

// What a reader got and how it ended. A file ends with a successful read of zero bytes, so
// last_result is TRUE and error 0; a pipe whose writers have gone ends with a failed read, so
// last_result is FALSE and error is ERROR_BROKEN_PIPE. Tests look at both to tell the two apart.
struct Ending {
    std::string data;
    BOOL last_result;  // of the read that ended it: TRUE for zero bytes
    DWORD error;       // GetLastError after a failed last read
};

// Reads until a read fails or delivers nothing.
Ending read_to_end(HANDLE handle) {
    // The buffer is small, so longer data takes several reads and their joints are tested too. On
    // a pipe the writers must have closed, or be about to: while one stays open and silent, the
    // read waits.
    Ending ending{};
    char buffer[64];
    for (;;) {
        // A value no read of 64 bytes can give. A failing read that leaves the count alone is
        // caught by the check below, which wants 0.
        DWORD got = 12345;
        BOOL ok = ReadFile(handle, buffer, sizeof buffer, &got, nullptr);
        if (!ok || got == 0) {
            ending.last_result = ok;
            // Fetched right after the read, before the check below or another call can change the
            // last error.
            ending.error = ok ? 0 : GetLastError();
            if (!ok) {
                EXPECT_EQ(got, 0u) << "a failed read reports bytes";
            }
            return ending;
        }
        ending.data.append(buffer, got);
    }
}

// True when the whole text went out: a write that succeeds but reports a smaller count is a
// failure here.
bool write_text(HANDLE handle, const std::string& text) {
    DWORD written = 0;
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Gives each test a new folder of its own and removes it afterwards, so tests can use the same
// short names without meeting each other's files. The test suites below that need no more than
// this are other names for it.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a buffer it may write to, and the
        // folder's name is known only after the call. That is why root is set last.
        std::string pattern = (std::filesystem::temp_directory_path() / "ombrix-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    // Removes the whole tree without following symbolic links. One test links to the running test
    // binary from here; the link goes, the binary stays.
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string path(const std::string& name) const { return root + "/" + name; }

    // fchmod is needed because open takes the umask off the mode and leaves the mode of an
    // existing file as it was. The fd may still be written to when mode is 0, since rights are
    // checked at the open. A failed ASSERT leaves this helper, not the test that called it.
    void make_file(const std::string& name, const std::string& content, mode_t mode = 0644) {
        int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        put(fd, content);
        fchmod(fd, mode);
        close(fd);
    }

    // Reads with plain system calls and not through the layer, so the layer's own reading cannot
    // hide a mistake in its writing, and no share mode has to be respected while a test still
    // holds the file. "(missing)" tells an absent file from an empty one.
    std::string content(const std::string& name) const {
        int fd = open(path(name).c_str(), O_RDONLY);
        if (fd < 0) return "(missing)";
        std::string text;
        char buffer[256];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
        close(fd);
        return text;
    }

    HANDLE open_file(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
        return CreateFileA(path(name).c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    std::string root;
};

// Puts a copy of `fd` on one of the standard fds for a while.
class FdSwap {
public:
    // The members are set in the order they are declared, so the original has been saved by dup
    // before the body puts the other fd in its place. The target gets a copy of its own: the
    // caller may close `fd` at once and the swap stays in force.
    FdSwap(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
    ~FdSwap() {
        // Puts the original back, which also drops the copy of the swapped-in fd. For a pipe or a
        // socket that matters: as long as the swap lasts, this copy keeps the end open. Two swaps
        // in one scope are undone in reverse order.
        dup2(saved_, target_);
        close(saved_);
    }

private:
    int target_;
    int saved_;
};

// ---------------------------------------------------------------------------
// Opening files.

using FileTest = TempDir;

// The system has one number, ENOENT, for a missing file and a missing folder, where Windows has
// two, so the table asks for both, in reading and in creating. "loop" is a link to itself, which
// can never be resolved, and 300 letters are more than the 255 a name may have on the usual file
// systems.
TEST_F(FileTest, OpenFailuresCarryWindowsErrorNumbers) {
    make_file("file.txt", "x");
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
    struct Case {
        const char* what;
        std::string name;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {"missing file", "absent.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder", "absent/file.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"creating in a missing folder", "absent/file.txt", GENERIC_WRITE, CREATE_ALWAYS,
         ERROR_PATH_NOT_FOUND},
        {"file used as a folder", "file.txt/inner", GENERIC_READ, OPEN_EXISTING,
         ERROR_PATH_NOT_FOUND},
        {"folder opened for reading", "folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"folder opened for writing", "folder", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {"name too long", std::string(300, 'n'), GENERIC_READ, OPEN_EXISTING,
         ERROR_FILENAME_EXCED_RANGE},
        {"new file that exists", "file.txt", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"truncating without write access", "file.txt", GENERIC_READ, TRUNCATE_EXISTING,
         ERROR_INVALID_PARAMETER},
        {"link loop", "loop", GENERIC_READ, OPEN_EXISTING, ERROR_CANT_RESOLVE_FILENAME},
    };
    for (const Case& c : cases) {
        // Clears what the case before left behind, so that an open which fails without setting an
        // error cannot pass with an old number.
        SetLastError(0);
        HANDLE h = open_file(c.name, c.access, FILE_SHARE_READ, c.disposition);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Two of the refused opens, CREATE_NEW and TRUNCATE_EXISTING, named this file. Its content
    // shows that they were refused before anything was changed.
    EXPECT_EQ(content("file.txt"), "x");
}

TEST_F(FileTest, PermissionDeniedIs5) {
    // The file below is made with mode 0, which root may read all the same.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    make_file("locked.txt", "x", 0);
    EXPECT_EQ(open_file("locked.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// An open that succeeds also says, through the last error, whether the file was there:
// ERROR_ALREADY_EXISTS for CREATE_ALWAYS and OPEN_ALWAYS on a present file, ERROR_SUCCESS in the
// other cases. The program must therefore ask right after the open.
TEST_F(FileTest, DispositionsCreateKeepOrTruncate) {
    struct Case {
        const char* what;
        DWORD disposition;
        bool exists;
        const char* after;  // content once closed
        DWORD error;        // GetLastError right after the successful open
    } cases[] = {
        {"CREATE_NEW, absent", CREATE_NEW, false, "", ERROR_SUCCESS},
        {"CREATE_ALWAYS, absent", CREATE_ALWAYS, false, "", ERROR_SUCCESS},
        {"CREATE_ALWAYS, present", CREATE_ALWAYS, true, "", ERROR_ALREADY_EXISTS},
        {"OPEN_EXISTING, present", OPEN_EXISTING, true, "old", ERROR_SUCCESS},
        {"OPEN_ALWAYS, absent", OPEN_ALWAYS, false, "", ERROR_SUCCESS},
        {"OPEN_ALWAYS, present", OPEN_ALWAYS, true, "old", ERROR_ALREADY_EXISTS},
        {"TRUNCATE_EXISTING, present", TRUNCATE_EXISTING, true, "", ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        // Takes away what the last case left, so the cases marked absent really start without the
        // file.
        unlink(path("f").c_str());
        if (c.exists) make_file("f", "old");
        // A number that no case expects. It must be gone after a successful open, so the layer has
        // to set the last error to 0 itself and not merely leave it alone.
        SetLastError(12345);
        HANDLE h = open_file("f", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what << ", error " << GetLastError();
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_TRUE(CloseHandle(h)) << c.what;
        EXPECT_EQ(content("f"), c.after) << c.what;
    }
}

TEST_F(FileTest, NewFileIsReadWriteForAllLessTheUmask) {
    // 0666 without the bits of 027 is 0640: the group loses writing and the others lose
    // everything. The umask belongs to the whole process, so it is put back right after the open,
    // before an assertion can leave the test.
    mode_t old = umask(027);
    HANDLE h = open_file("new.txt", GENERIC_WRITE, 0, CREATE_NEW);
    umask(old);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat status;
    ASSERT_EQ(stat(path("new.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(FileTest, HandlesAreNotInheritedByOtherPrograms) {
    make_file("f", "x");
    HANDLE h = open_file("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fcntl(fd_of(h), F_GETFD) & FD_CLOEXEC);
    CloseHandle(h);
}

// ---------------------------------------------------------------------------
// File types.

TEST_F(FileTest, FileTypes) {
    make_file("f", "x");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    HANDLE file = open_file("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    HANDLE null_device = CreateFileA("/dev/null", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Opened for both directions, a FIFO does not wait for a partner.
    HANDLE fifo = open_file("fifo", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 2048));

    // An anonymous pipe and a FIFO are one type, although the FIFO has a name in the file system
    // and was opened like a file.
    EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));
    EXPECT_EQ(GetFileType(null_device), static_cast<DWORD>(FILE_TYPE_CHAR));
    EXPECT_EQ(GetFileType(fifo), static_cast<DWORD>(FILE_TYPE_PIPE));
    EXPECT_EQ(GetFileType(read_end), static_cast<DWORD>(FILE_TYPE_PIPE));
    EXPECT_EQ(GetFileType(write_end), static_cast<DWORD>(FILE_TYPE_PIPE));

    for (HANDLE h : {file, null_device, fifo, read_end, write_end}) CloseHandle(h);
}

// The standard handles are fetched once but must report what the fd is now,
// whatever it was when they were first fetched.
TEST_F(FileTest, StandardInputIsWhateverFdZeroIs) {
    make_file("f", "data");
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // The same handle comes back each time. The blocks below keep using it while the fd under it
    // changes, so a type remembered from the first call would show as a wrong answer.
    ASSERT_EQ(GetStdHandle(STD_INPUT_HANDLE), in);
    char buffer[16];
    DWORD got;
    {
        FdSwap swap(0, sockets[0]);
        // A socket counts as a pipe, and it ends like one: what was sent arrives first, then the
        // read fails with ERROR_BROKEN_PIPE instead of succeeding with zero bytes.
        EXPECT_EQ(GetFileType(in), static_cast<DWORD>(FILE_TYPE_PIPE));
        put(sockets[1], "ab");
        close(sockets[1]);
        ASSERT_TRUE(ReadFile(in, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(std::string(buffer, got), "ab");
        EXPECT_FALSE(ReadFile(in, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    }
    close(sockets[0]);
    // A peer that resets the connection: the data it sent, then a failed
    // read that is not the end of the data.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    {
        FdSwap swap(0, sockets[0]);
        put(sockets[0], "x");  // left unread: closing the peer resets
        put(sockets[1], "cd");
        close(sockets[1]);
        ASSERT_TRUE(ReadFile(in, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(std::string(buffer, got), "cd");
        EXPECT_FALSE(ReadFile(in, buffer, sizeof buffer, &got, nullptr));
        // A reset must not look like the end of the data, or a reader would take a cut-off input
        // for a complete one.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NETNAME_DELETED));
    }
    close(sockets[0]);
    {
        int null_fd = open("/dev/null", O_RDONLY);
        FdSwap swap(0, null_fd);
        close(null_fd);
        EXPECT_EQ(GetFileType(in), static_cast<DWORD>(FILE_TYPE_CHAR));
        // A device ends as a file does, with a successful read of nothing.
        EXPECT_TRUE(ReadFile(in, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(got, 0u);
    }
    {
        int file_fd = open(path("f").c_str(), O_RDONLY);
        FdSwap swap(0, file_fd);
        close(file_fd);
        EXPECT_EQ(GetFileType(in), static_cast<DWORD>(FILE_TYPE_DISK));
        Ending ending = read_to_end(in);
        EXPECT_EQ(ending.data, "data");
        EXPECT_TRUE(ending.last_result);
    }
}

// ---------------------------------------------------------------------------
// Sharing.

using ShareTest = TempDir;

// The protection behind `ombrix in.txt -log in.txt`: the log must not be
// created over the input that is being read.
TEST_F(ShareTest, HeldInputCannotBeTruncatedByTheLog) {
    make_file("in.txt", "precious");
    HANDLE input =
        open_file("in.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    ASSERT_NE(input, INVALID_HANDLE_VALUE);

    // This is how a log is opened: CREATE_ALWAYS empties the file it finds. The input's handle
    // shares reading and deleting but not writing, so the open must fail.
    HANDLE log = open_file("in.txt", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS);
    EXPECT_EQ(log, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The content matters as much as the error. If the file were truncated as part of opening it
    // and the share modes compared afterwards, the call would still fail, but the input would
    // already be empty.
    EXPECT_EQ(content("in.txt"), "precious");

    // The same file under another name is the same file.
    ASSERT_EQ(link(path("in.txt").c_str(), path("alias.txt").c_str()), 0);
    // A hard link is a second name with nothing in common with the first, so comparing paths would
    // miss it. The guard has to go by the file itself.
    log = open_file("alias.txt", GENERIC_WRITE, FILE_SHARE_READ, TRUNCATE_EXISTING);
    EXPECT_EQ(log, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(content("in.txt"), "precious");

    // The refused opens have not moved the input's position either: it is still read from its
    // first byte.
    Ending ending = read_to_end(input);
    EXPECT_EQ(ending.data, "precious");
    ASSERT_TRUE(CloseHandle(input));

    // The very call that was refused above now succeeds, as closing the input took its guard away.
    log = open_file("in.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    CREATE_ALWAYS);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    EXPECT_EQ(content("in.txt"), "");
    CloseHandle(log);
}

// The second open succeeds when both halves hold: the first handle's share mode admits the
// second's access, and the second's share mode admits the first's access. Take "writer refusing
// the reader already there": the reader shares reading and writing and so admits the writer, but
// the writer shares only writing while a reader is there, so the open fails.
TEST_F(ShareTest, EachSideMustAdmitWhatTheOtherDoes) {
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    struct Case {
        const char* what;
        DWORD first_access, first_share, second_access, second_share;
        bool second_opens;
    } cases[] = {
        {"two readers sharing reading", R, SR, R, SR, true},
        {"exclusive reader", R, 0, R, SR | SW, false},
        {"writer while the reader refuses writers", R, SR, W, SR | SW, false},
        {"writer admitted by the reader", R, SR | SW, W, SR | SW, true},
        {"writer refusing the reader already there", R, SR | SW, W, SW, false},
        {"reader refusing the writer already there", W, SR, R, SR, false},
        {"reader admitting the writer", W, SR, R, SR | SW, true},
        {"two writers sharing writing", W, SR | SW, W, SR | SW, true},
    };
    make_file("f", "content");
    for (const Case& c : cases) {
        HANDLE first = open_file("f", c.first_access, c.first_share, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE) << c.what;
        HANDLE second = open_file("f", c.second_access, c.second_share, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens) << c.what;
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << c.what;
        // Must go before the next case, whose first open would otherwise be measured against this
        // handle.
        CloseHandle(first);
    }
}

// On an ordinary file this pair would be refused, since the reader shares reading only and the
// other one writes. A device holds no content to protect, and two users of the null device must
// not shut each other out.
TEST_F(ShareTest, DevicesAreNotGuarded) {
    HANDLE reader = CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE writer = CreateFileA("/dev/null", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(reader);
    CloseHandle(writer);
}

// ---------------------------------------------------------------------------
// Reading, writing, closing.

using IoTest = TempDir;

TEST_F(IoTest, FileDeliversItsDataThenZeroBytes) {
    make_file("f", "hello");
    HANDLE h = open_file("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    char buffer[50];
    DWORD got;
    // The handle keeps its position from read to read: three bytes, then the two that are left
    // although there is room for 50.
    ASSERT_TRUE(ReadFile(h, buffer, 3, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "hel");
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "lo");
    // The end of a file can be read again and again with the same result. The 99 shows that the
    // count is set to 0 and not just left alone.
    for (int i = 0; i < 2; i++) {
        got = 99;
        EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(got, 0u);
    }
    CloseHandle(h);
}

// The three bytes written before the close still arrive. After them the read fails, where a file
// would deliver zero bytes, so a loop that reads a pipe has to take ERROR_BROKEN_PIPE for the
// normal end.
TEST_F(IoTest, PipeFailsWithBrokenPipeOnceItsWritersHaveClosed) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 2048));
    ASSERT_TRUE(write_text(write_end, "abc"));
    ASSERT_TRUE(CloseHandle(write_end));
    Ending ending = read_to_end(read_end);
    EXPECT_EQ(ending.data, "abc");
    EXPECT_FALSE(ending.last_result);
    EXPECT_EQ(ending.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(read_end);
}

// The count of bytes waiting, without waiting; the end of the writers shows
// as on a read; other handles are no pipes.
TEST_F(IoTest, PeekTellsWhatAPipeHolds) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 2048));
    DWORD available = 99;
    // No buffer is given and no bytes are asked for; the total waiting is the one answer wanted.
    // On an empty pipe with a writer that is a success with 0, not an error and not a wait.
    EXPECT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 0u);
    ASSERT_TRUE(write_text(write_end, "hello"));
    EXPECT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 5u);
    ASSERT_TRUE(CloseHandle(write_end));
    // Bytes left after the writers have gone are still there to read.
    EXPECT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 5u);
    char buffer[8];
    DWORD got;
    ASSERT_TRUE(ReadFile(read_end, buffer, sizeof buffer, &got, nullptr));
    // Now the pipe is empty and has no writer, and both are needed for the failure: the call
    // before this one had lost its writer too, but five bytes were still there.
    EXPECT_FALSE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(read_end);

    make_file("f", "data");
    HANDLE file = open_file("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // A live handle of the wrong kind and a handle that is no longer valid give different numbers,
    // as the second call after the close shows.
    EXPECT_FALSE(PeekNamedPipe(file, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(file);
    EXPECT_FALSE(PeekNamedPipe(file, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The first read asks the pipe to hold 256 KiB, so that a writer can keep
// that much ahead; one read then takes all that is waiting, however much, up
// to its room. A pipe that holds more already is left as it is.
TEST_F(IoTest, PipeReadTakesAllThatIsWaitingInOneBlock) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 2048));
    std::vector<char> buffer(1 << 21);
    DWORD got = 0;
    // Written before the first read, while the pipe still has the size it was made with: widening
    // it must not lose what it already holds.
    ASSERT_TRUE(write_text(write_end, "first"));
    ASSERT_TRUE(
        ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr));
    EXPECT_EQ(std::string(buffer.data(), got), "first");
    int holds = fcntl(fd_of(read_end), F_GETPIPE_SZ);
    // What the system allows an ordinary user is 1 MiB unless set lower.
    int allowed = 0;
    if (FILE* limit = fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (fscanf(limit, "%d", &allowed) != 1) allowed = 0;
        fclose(limit);
    }
    // Where the limit is below 256 KiB, or could not be read and is 0, the size cannot be foretold
    // and is left unchecked.
    if (allowed >= 1 << 18) EXPECT_EQ(holds, 1 << 18);
    ASSERT_GE(holds, 4096);
    std::string waiting;
    // Ten-digit numbers, each different from the others, so that a block lost, doubled or out of
    // place shows up. Filling stops at 7/8 of the pipe because the same thread writes and then
    // reads: a text that did not fit would wait for ever. With 262144 bytes the limit is 229376,
    // and 22937 numbers, 229370 bytes, are written.
    for (int i = 0; waiting.size() + 10 <= static_cast<size_t>(holds) * 7 / 8; i++)
        waiting += std::to_string(1000000000 + i);
    ASSERT_TRUE(write_text(write_end, waiting));
    ASSERT_TRUE(
        ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr));
    EXPECT_EQ(got, waiting.size());
    EXPECT_EQ(std::string(buffer.data(), got), waiting);
    CloseHandle(read_end);
    CloseHandle(write_end);

    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 2048));
    // 4 << 20 is 4 MiB, sixteen times what the layer asks for. The check at the end shows that its
    // first read does not shrink such a pipe to 256 KiB.
    if (fcntl(fd_of(read_end), F_SETPIPE_SZ, 4 << 20) < 0) {
        // Past the system's limit only a privileged user may widen a pipe.
        CloseHandle(read_end);
        CloseHandle(write_end);
        return;
    }
    ASSERT_TRUE(write_text(write_end, "x"));
    ASSERT_TRUE(
        ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(fcntl(fd_of(read_end), F_GETPIPE_SZ), 4 << 20);
    CloseHandle(read_end);
    CloseHandle(write_end);
}

// A read with room for far more returns what a slow writer has written so
// far, without waiting for the rest: the writer here sends its second part
// only once the first has been read (or after a long while, so that a read
// that waits shows as a failure, not a hang).
TEST_F(IoTest, ReadOfASlowPipeReturnsWhatHasArrived) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 2048));
    // Both flags are shared between the two threads, hence atomic. first_read tells the writer to
    // go on; gave_up tells the test that the writer went on without it.
    std::atomic<bool> first_read{false};
    std::atomic<bool> gave_up{false};
    std::thread writer([&] {
        write_text(write_end, "one\n");
        // Waits at most 500 times 10 ms, about five seconds. A read that held out for more data
        // would get its second part then, and the test would see gave_up and a text of two lines.
        for (int i = 0; i < 500 && !first_read; i++) usleep(10000);
        gave_up = !first_read;
        write_text(write_end, "two\n");
        CloseHandle(write_end);
    });
    std::vector<char> buffer(1 << 21);
    DWORD got = 0;
    ASSERT_TRUE(
        ReadFile(read_end, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr));
    first_read = true;
    EXPECT_EQ(std::string(buffer.data(), got), "one\n");
    // Joined before gave_up is judged. By then the writer has also closed its end, so the reading
    // that follows finds "two\n" and then the end of the pipe.
    writer.join();
    EXPECT_FALSE(gave_up);
    Ending rest = read_to_end(read_end);
    EXPECT_EQ(rest.data, "two\n");
    EXPECT_EQ(rest.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(read_end);
}

// Where the system refuses to widen a pipe, the pipe keeps its size and is
// read as it is (in a child that gives up its privileges and uses up what
// its user may hold in pipes).
TEST(PipeSizeTest, PipeThatCannotBeWidenedIsReadAsItIs) {
    // Close-on-exec removes both ends from the started program, while the copy that dup2 puts on
    // fd 1 does not carry the flag and stays. So the child's standard output is the one writer
    // left, and its exit ends the text.
    int answer[2];
    ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
    std::string self = self_path();
    pid_t child = fork();
    if (child == 0) {
        dup2(answer[1], 1);
        execl(self.c_str(), self.c_str(), child_flag, "narrow-pipe", static_cast<char*>(nullptr));
        // Reached when execl has failed. _exit, not exit: the forked copy must not run the exit
        // handlers of the test program or flush its buffered output a second time.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // The parent's own write end has to go before said_by, which reads until no writer is left.
    close(answer[1]);
    int status;
    std::string said = said_by(answer[0], child, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    // rfind from position 0 finds the word at the very start or not at all. A child that could not
    // reach the state it needs turns the test into a skipped one, with the reason it gave.
    if (said.rfind("skip", 0) == 0) GTEST_SKIP() << said;
    int before = 0, after = 0;
    char whole[16] = {};
    // %15s leaves the last of the 16 bytes for the terminating zero. A typical answer is "ok 4096
    // 4096 whole".
    ASSERT_EQ(sscanf(said.c_str(), "ok %d %d %15s", &before, &after, whole), 3) << said;
    EXPECT_EQ(after, before);
    // Makes sure the case was the one meant: a pipe that had 256 KiB from the start would pass the
    // comparison above without a refusal having played a part.
    EXPECT_LT(before, 1 << 18);
    EXPECT_STREQ(whole, "whole");
}

// Asking for nothing returns at once, also on a pipe that has nothing yet.
TEST_F(IoTest, ZeroByteReadSucceedsWithoutWaiting) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 2048));
    char buffer[1];
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(read_end, buffer, 0, &got, nullptr));
    EXPECT_EQ(got, 0u);
    CloseHandle(read_end);
    CloseHandle(write_end);
}

TEST_F(IoTest, WriteIntoPipeWithoutReaderFailsAndTheProcessLivesOn) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 2048));
    ASSERT_TRUE(CloseHandle(read_end));
    // By default such a write ends the process with SIGPIPE, so getting as far as the check is
    // half the test. The number for a writer is ERROR_NO_DATA, not the ERROR_BROKEN_PIPE a reader
    // gets.
    EXPECT_FALSE(WriteFile(write_end, "x", 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    // An empty write notices the missing reader too, so a copying loop that
    // meets the end of its own input still learns that nobody listens.
    EXPECT_FALSE(WriteFile(write_end, "", 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    CloseHandle(write_end);
}

// A FIFO opened for writing only leaves the reading to others: once its
// reader has gone, a write fails as into a pipe, instead of filling the FIFO
// for a reader that is the program itself and then waiting for ever.
TEST_F(IoTest, FifoOpenedForWritingBreaksWhenItsReaderLeaves) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    // O_NONBLOCK lets the reader open a FIFO that has no writer yet, where a plain open would
    // wait. With the reader in place, the open for writing does not have to wait for one either.
    // That allows the test to do both in one thread.
    int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    HANDLE fifo = open_file("fifo", GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(fifo, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(fifo, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    close(reader);
    EXPECT_FALSE(WriteFile(fifo, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
    CloseHandle(fifo);
}

TEST_F(IoTest, WriteReportsItsCountAndAcceptsNoCounter) {
    HANDLE h = open_file("out", GENERIC_WRITE, 0, CREATE_ALWAYS);
    DWORD written = 0;
    // The count is optional: the second write passes none. Both writes go to the same handle, so
    // the second goes on where the first stopped.
    EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(WriteFile(h, "de", 2, nullptr, nullptr));
    CloseHandle(h);
    EXPECT_EQ(content("out"), "abcde");
}

TEST_F(IoTest, TransferAgainstTheGrantedAccessIsDenied) {
    make_file("f", "x");
    // Both handles share reading and writing, so neither open is refused by the other. The errors
    // below then come from what each handle was opened for, not from sharing.
    HANDLE reader = open_file("f", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    HANDLE writer =
        open_file("f", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    char buffer[4];
    DWORD count;
    EXPECT_FALSE(WriteFile(reader, "y", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(writer, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    CloseHandle(writer);
    EXPECT_EQ(content("f"), "x");
}

TEST_F(IoTest, ClosedAndMadeUpHandlesAreInvalid) {
    make_file("f", "x");
    HANDLE h = open_file("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_TRUE(CloseHandle(h));
    char buffer[4];
    DWORD count;
    int local;
    // The last case is the address of a variable on the stack: memory that exists but is no
    // handle. So the layer has to know its handles, and may not take a non-null pointer for one
    // and look behind it.
    struct Case {
        const char* what;
        HANDLE handle;
    } cases[] = {
        {"closed", h},
        {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
        {"null", nullptr},
        {"some address", &local},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CloseHandle(c.handle)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.what;
        EXPECT_FALSE(ReadFile(c.handle, buffer, sizeof buffer, &count, nullptr)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.what;
        EXPECT_FALSE(WriteFile(c.handle, "x", 1, &count, nullptr)) << c.what;
        // GetFileType has no BOOL to fail with; FILE_TYPE_UNKNOWN is its answer for a handle that
        // is none.
        EXPECT_EQ(GetFileType(c.handle), static_cast<DWORD>(FILE_TYPE_UNKNOWN)) << c.what;
    }
}

// ---------------------------------------------------------------------------
// File identity and end of file.

using IdentityTest = TempDir;

BY_HANDLE_FILE_INFORMATION info_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    // Fills the record with a pattern first. A field the layer forgets to set then reads
    // 0xeeeeeeee and fails a comparison, where a zeroed record could pass, for instance in the
    // high half of the size.
    std::memset(&info, 0xee, sizeof info);
    EXPECT_TRUE(GetFileInformationByHandle(h, &info)) << GetLastError();
    return info;
}

// The three fields count together. The two index halves form one 64-bit number that is unique
// within one file system only, so the volume has to agree as well.
bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Two opens of one file agree, whatever name or fd reaches it; other files,
// even with the same bytes, and files on another file system differ.
TEST_F(IdentityTest, OneFileHasOneIdentity) {
    make_file("a", "same");
    make_file("b", "same");
    ASSERT_EQ(link(path("a").c_str(), path("alias").c_str()), 0);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE a = open_file("a", GENERIC_READ, share, OPEN_EXISTING);
    HANDLE a_again = open_file("a", GENERIC_READ | GENERIC_WRITE, share, OPEN_ALWAYS);
    // An access of 0 asks for neither reading nor writing; such a handle must still be able to say
    // which file it stands for.
    HANDLE alias = open_file("alias", 0, share, OPEN_EXISTING);
    HANDLE b = open_file("b", GENERIC_READ, share, OPEN_EXISTING);
    HANDLE elsewhere = CreateFileA("/proc/self/status", GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    for (HANDLE h : {a, a_again, alias, b, elsewhere}) ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info = info_of(a);
    EXPECT_TRUE(same_identity(info, info_of(a_again)));
    EXPECT_TRUE(same_identity(info, info_of(alias)));
    EXPECT_FALSE(same_identity(info, info_of(b)));
    EXPECT_FALSE(same_identity(info, info_of(elsewhere)));
    // Two names, "a" and "alias", lead to the file. The handles open on it do not count.
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    EXPECT_EQ(info.nFileSizeLow, 4u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(a, &high), 4u);
    EXPECT_EQ(high, 0u);
    // The failure value has all bits set, which is also the low half of some real sizes, so the
    // last error has to be looked at as well.
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, &high), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(info.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    {
        int fd = open(path("a").c_str(), O_RDONLY);
        FdSwap swap(0, fd);
        close(fd);
        // Fd 0 now holds a copy of a plain open made outside the layer, and the identity is still
        // the same: it comes from the file and not from how the handle was made.
        EXPECT_TRUE(same_identity(info, info_of(GetStdHandle(STD_INPUT_HANDLE))));
    }
    struct stat status;
    ASSERT_EQ(stat(path("a").c_str(), &status), 0);
    // The index is the inode number, cut into a high and a low half of 32 bits.
    EXPECT_EQ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
              static_cast<uint64_t>(status.st_ino));
    // Windows times count 100 ns steps from 1601.
    uint64_t written = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                       info.ftLastWriteTime.dwLowDateTime;
    // There are 10000000 such steps in a second, and 11644473600 seconds lie between the start of
    // 1601 and that of 1970. So the Unix time 0 is stored as 116444736000000000, and the division
    // and the subtraction lead back to 0.
    EXPECT_EQ(written / 10000000 - 11644473600u, static_cast<uint64_t>(status.st_mtim.tv_sec));
    for (HANDLE h : {a, a_again, alias, b, elsewhere}) CloseHandle(h);

    char buffer[4];
    EXPECT_FALSE(GetFileInformationByHandle(INVALID_HANDLE_VALUE, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetFileInformationByHandle(buffer, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(IdentityTest, EndOfFileGoesWhereTheHandleStands) {
    make_file("f", "0123456789");
    HANDLE h = open_file("f", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(content("f"), "0123456789");  // OPEN_ALWAYS keeps what is there
    char buffer[4];
    DWORD got;
    // Four bytes read leave the position at 4, so the file is cut to "0123". The cut does not move
    // the position, and "ab" is written right behind, which gives "0123ab".
    ASSERT_TRUE(ReadFile(h, buffer, 4, &got, nullptr));
    ASSERT_TRUE(SetEndOfFile(h)) << GetLastError();
    EXPECT_EQ(content("f"), "0123");
    ASSERT_TRUE(write_text(h, "ab"));
    EXPECT_EQ(content("f"), "0123ab");
    CloseHandle(h);

    // A newly opened handle stands at 0, so the same call empties the file. OPEN_ALWAYS followed
    // by SetEndOfFile thus replaces a file in two steps, with room in between to look at what was
    // opened.
    HANDLE fresh = open_file("f", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_TRUE(SetEndOfFile(fresh));
    EXPECT_EQ(content("f"), "");
    CloseHandle(fresh);

    make_file("g", "kept");
    // Cutting a file is writing to it: a handle opened for reading only is refused, and the
    // content stays.
    HANDLE reader = open_file("g", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(SetEndOfFile(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(content("g"), "kept");
    CloseHandle(reader);
    EXPECT_FALSE(SetEndOfFile(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---------------------------------------------------------------------------
// Standard fds closed at start-up.

using ClosedStdTest = TempDir;

// A standard fd that is closed would otherwise be taken by the next file the
// program opens, and output would go there.
TEST_F(ClosedStdTest, ClosedStandardFdsBecomeTheNullDevice) {
    // A report has seven words: what fds 0, 1 and 2 are, where a newly opened file went, and how
    // the three standard handles answer. With fd 1 closed it is "other null other", then
    // "file-above", then "ok gone ok". The null device keeps the fd occupied, yet the layer still
    // treats the handle as missing.
    struct Case {
        std::vector<int> closed;
        const char* report;
    } cases[] = {
        {{1}, "other null other file-above ok gone ok"},
        {{0, 1}, "null null other file-above gone gone ok"},
        {{0, 1, 2}, "null null null file-above gone gone gone"},
        {{2}, "other other null file-above ok ok gone"},
        {{}, "other other other file-above ok ok ok"},
    };
    std::string self = self_path();
    std::string target = path("opened");
    for (const Case& c : cases) {
        int report[2];
        // Made without close-on-exec, unlike the pipe of the size test: the child has to hand one
        // of its fds on to the program it turns into.
        ASSERT_EQ(pipe(report), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // fds 0 to 2 are pipes here, whatever the test runner gave, so
            // that "other" means something.
            int keep = dup2(report[1], 10);
            // The copies on fds 0 to 2 come from this pipe, whose originals are not closed. As
            // long as those lie above 2, a write on fd 1 or 2 finds a reader even in the cases
            // that close fd 0.
            int standard[2];
            if (pipe(standard) != 0) _exit(3);
            for (int fd = 0; fd <= 2; fd++) dup2(fd == 0 ? standard[0] : standard[1], fd);
            for (int fd : c.closed) close(fd);
            std::string report_fd = std::to_string(keep);
            execl(self.c_str(), "unit_tests", child_flag, "std-fds", report_fd.c_str(),
                  target.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(report[1]);
        int status;
        std::string answer = said_by(report[0], pid, status);
        // The exit status is not looked at. A child that could not be started says nothing, and an
        // empty answer matches none of the reports.
        EXPECT_EQ(answer, c.report) << "closed: " << c.closed.size();
    }
}

// ---------------------------------------------------------------------------
// Memory and strings.

// The words for the numbers the layer gives out are those of the errno
// they came from; a number it never gives out has none.
TEST(ErrorWordsTest, EveryNumberOfTheLayerHasTheCLibrarysWords) {
    // The road goes from errno to the Windows number and back to words, so two errno values that
    // were given the same number could not both pass. The words are compared with a literal and
    // with strerror: the first pins the text, the second ties it to the library in use.
    struct {
        int errno_value;
        const char* words;
    } cases[] = {
        {ENOENT, "No such file or directory"}, {EACCES, "Permission denied"},
        {EBADF, "Bad file descriptor"},        {ENOMEM, "Cannot allocate memory"},
        {ENOSPC, "No space left on device"},   {EPIPE, "Broken pipe"},
        {EROFS, "Read-only file system"},      {EIO, "Input/output error"},
        {ENOEXEC, "Exec format error"},        {ENAMETOOLONG, "File name too long"},
    };
    for (const auto& c : cases) {
        DWORD error = ombrix::posix::win32_error(c.errno_value);
        char words[256];
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, words, sizeof words, nullptr);
        EXPECT_EQ(std::string(words, length), c.words) << error;
        EXPECT_EQ(std::string(words, length), strerror(c.errno_value)) << error;
    }
    char words[256];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             4242, 0, words, sizeof words, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // "No such file or directory" has 25 letters and does not fit into 5 bytes. The call gives 0
    // and an error instead of a piece of the text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_FILE_NOT_FOUND, 0, words, 5, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(MemoryTest, MovableBlockIsReachedWhileLocked) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 50);
    ASSERT_NE(block, nullptr);
    char* bytes = static_cast<char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    memset(bytes, 'x', 50);
    EXPECT_EQ(GlobalLock(block), bytes);  // a second lock, the same address
    EXPECT_TRUE(GlobalUnlock(block));     // still locked once
    // FALSE here is not a failure: the count of locks has reached zero, and ERROR_SUCCESS says so.
    // Two locks need two unlocks; the first one gave TRUE because one lock was left.
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // GlobalFree gives null when it succeeds and the block itself when it does not.
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalLock(block), nullptr);
}

TEST(MemoryTest, FixedBlockIsItsOwnAddress) {
    // A fixed block needs no lock: the handle is the address, and GlobalLock gives the same value
    // back. Byte 7 is the last of the eight, so the zeroing is checked at its far end.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<char*>(block)[7], 0);
    EXPECT_EQ(GlobalLock(block), block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(MemoryTest, AllocationsThatCannotBeMetGiveNull) {
    // No memory can hold SIZE_MAX bytes, and adding even a small header to that size would wrap
    // round to a small number. Such a request has to be refused and not turned into a tiny block.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_MAX), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, SIZE_MAX), nullptr);
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<char*>(block)[63], 0);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

TEST(StringTest, CompareIgnoresAsciiCaseOnly) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"exec", "EXEC", 0},
        {"Html5", "hTML5", 0},
        {"", "", 0},
        {"html4", "html5", -1},
        {"log", "lo", 1},
        {"lo", "LOG", -1},
        {"\xe9", "\xc9", 1},  // no case folding beyond
                              // ASCII
        {"\xe9", "e", 1},     // bytes compare unsigned
        {"?", "exec", -1},
    };
    for (const Case& c : cases) {
        int result = lstrcmpiA(c.a, c.b);
        // Only the sign is promised, not the size, so 5 becomes 1 and -3 becomes -1 before
        // comparing. The byte 0xE9 counts as 233 and comes after 'e' (101); compared as signed
        // char it would be -23 and come before it.
        int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
    EXPECT_EQ(lstrlenA("Usage:\n"), 7);
    EXPECT_EQ(lstrlenA(""), 0);
}

// The system's code page here is UTF-8: the command line's text as UTF-16,
// each ill-formed piece one U+FFFD as Windows has it.
TEST(StringTest, CodePageTextBecomesUtf16) {
    // U+1F600 lies beyond 16 bits: less 0x10000 it is 0xF600, whose upper ten bits give 0xD83D and
    // whose lower ten give 0xDE00. The literal with \xff is written in two parts because a hex
    // escape takes in every hex digit that follows, and 'b' is one. E2 82 is the start of a
    // three-byte form that breaks off, and counts as one ill-formed piece.
    struct Case {
        std::string text;
        std::vector<WCHAR> units;
    } cases[] = {
        {"Caf\xc3\xa9", {'C', 'a', 'f', 0xE9}},
        {"\xe4\xb8\xad\xf0\x9f\x98\x80", {0x4E2D, 0xD83D, 0xDE00}},
        {"a\xff"
         "b\xe2\x82",
         {'a', 0xFFFD, 'b', 0xFFFD}},
        {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // no surrogates in UTF-8
        {"\xc0\xaf", {0xFFFD, 0xFFFD}},              // nor overlong forms
    };
    for (const Case& c : cases) {
        int length = static_cast<int>(c.text.size());
        // The first call has no buffer and gives the number of units needed; the second fills a
        // buffer of just that size. Both must agree, or the caller's buffer would be too small.
        int needed = MultiByteToWideChar(CP_ACP, 0, c.text.data(), length, nullptr, 0);
        ASSERT_EQ(needed, static_cast<int>(c.units.size())) << c.text;
        std::vector<WCHAR> units(needed);
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, c.text.data(), length, units.data(), needed),
                  needed);
        EXPECT_EQ(units, c.units) << c.text;
    }
    // -1 counts the terminating zero; a buffer too small fails whole.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
    WCHAR two[2];
    // The text needs three units and there is room for two. The result is 0, so the caller cannot
    // take the two for the whole text.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, two, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "", 0, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---------------------------------------------------------------------------
// Console, on a pseudo-terminal.

class ConsoleTest : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test run.
        // Granting and unlocking come next: the other side cannot be opened before that.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            GTEST_SKIP() << "no pseudo-terminals here";
        // ptsname gives a pointer into storage that its next call writes over, so the name is
        // copied into a string.
        terminal_name = ptsname(master);
        screen = CreateFileA(terminal_name.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        // Both handles stand for the same terminal and differ in their access. The mode test
        // expects output flags from the one that may write and input flags from the one that may
        // only read.
        keyboard =
            CreateFileA(terminal_name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(screen, INVALID_HANDLE_VALUE);
        ASSERT_NE(keyboard, INVALID_HANDLE_VALUE);
        file = open_file("plain", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
    }
    void TearDown() override {
        // Without a pseudo-terminal SetUp has stopped before opening a handle. If it stopped
        // later, some handles still have their initial value; CloseHandle then just fails, and
        // nobody asks for its result.
        if (master >= 0) {
            for (HANDLE h : {screen, keyboard, file, pipe_read, pipe_write}) CloseHandle(h);
            close(master);
        }
        TempDir::TearDown();
    }

    // What the terminal received, waiting up to a few seconds for it so that
    // a missing write fails the test instead of hanging it.
    std::string received(size_t length) {
        // Reads from the master side, where what the program writes to its terminal comes out. It
        // stops at `length` bytes or more, so surplus bytes that arrived in the same read are
        // returned too and spoil the comparison, as they should.
        std::string text;
        while (text.size() < length) {
            struct pollfd entry = {master, POLLIN, 0};
            if (poll(&entry, 1, 5000) <= 0) break;
            char buffer[64];
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            text.append(buffer, got);
        }
        return text;
    }

    struct termios settings() {
        struct termios now {};
        // Asks the terminal directly and not the layer, so a wrong translation of the mode cannot
        // confirm itself.
        tcgetattr(fd_of(keyboard), &now);
        return now;
    }

    int master = -1;
    std::string terminal_name;
    HANDLE screen = INVALID_HANDLE_VALUE, keyboard = INVALID_HANDLE_VALUE;
    HANDLE file = INVALID_HANDLE_VALUE, pipe_read = INVALID_HANDLE_VALUE,
           pipe_write = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleTest, ModeOfTerminalsAndOfOtherHandles) {
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(screen, &mode));
    EXPECT_EQ(mode, static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT));
    ASSERT_TRUE(GetConsoleMode(keyboard, &mode));
    // A fresh terminal works line by line, echoes and handles Ctrl+C.
    EXPECT_EQ(mode,
              static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    // Files and pipes must fail in both calls with ERROR_INVALID_HANDLE. That is how a program
    // finds out that its input or output is redirected.
    for (HANDLE h : {file, pipe_read, pipe_write}) {
        EXPECT_FALSE(GetConsoleMode(h, &mode));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetConsoleMode(h, ENABLE_PROCESSED_INPUT));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST_F(ConsoleTest, InputModeBecomesLineAndEchoSettings) {
    struct termios before = settings();
    // Leaving out the line and echo flags turns off ICANON and ECHO, while ENABLE_PROCESSED_INPUT
    // keeps ISIG and so Ctrl+C. The input and output flags of the terminal must stay as they were,
    // or line ends would come out differently.
    ASSERT_TRUE(SetConsoleMode(keyboard, ENABLE_PROCESSED_INPUT));
    struct termios raw = settings();
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_TRUE(raw.c_lflag & ISIG);
    EXPECT_EQ(raw.c_iflag, before.c_iflag);
    EXPECT_EQ(raw.c_oflag, before.c_oflag);

    ASSERT_TRUE(
        SetConsoleMode(keyboard, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    struct termios cooked = settings();
    EXPECT_TRUE(cooked.c_lflag & ICANON);
    EXPECT_TRUE(cooked.c_lflag & ECHO);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(keyboard, &mode));
    // 7 is the sum of the three flags just set: processed input 1, line input 2, echo input 4.
    EXPECT_EQ(mode, 7u);

    EXPECT_FALSE(SetConsoleMode(keyboard, ENABLE_ECHO_INPUT));  // echo needs line input
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Setting the mode found again puts back every setting found, those the
// console mode does not show too, even a mode Windows would refuse (echo
// without line input). In a process of its own: the layer keeps the first
// settings it changed for the rest of the run.
TEST_F(ConsoleTest, SettingTheModeFoundPutsBackEverySetting) {
    // In this style the binary is started anew for the statement, and SetUp runs there again with
    // a terminal of its own. The exit code tells the step that failed: 2 the odd settings were not
    // accepted, 3 the mode found was not processed plus echo, 4 and 5 the change to line input, 6
    // setting the found mode again, 7 a setting that did not come back.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int fd = fd_of(keyboard);
            struct termios odd = settings();
            odd.c_lflag = (odd.c_lflag & ~ICANON) | ECHO;
            odd.c_iflag &= ~ICRNL;
            odd.c_cc[VMIN] = 3;
            odd.c_cc[VTIME] = 2;
            if (tcsetattr(fd, TCSANOW, &odd) != 0) _exit(2);
            odd = settings();
            DWORD found = 0;
            if (!GetConsoleMode(keyboard, &found) ||
                found != (ENABLE_PROCESSED_INPUT | ENABLE_ECHO_INPUT))
                _exit(3);
            if (!SetConsoleMode(keyboard,
                                ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))
                _exit(4);
            if (!(settings().c_lflag & ICANON)) _exit(5);
            if (!SetConsoleMode(keyboard, found)) _exit(6);
            struct termios back = settings();
            bool same = back.c_iflag == odd.c_iflag && back.c_oflag == odd.c_oflag &&
                        back.c_cflag == odd.c_cflag && back.c_lflag == odd.c_lflag &&
                        memcmp(back.c_cc, odd.c_cc, sizeof back.c_cc) == 0;
            _exit(same ? 0 : 7);
        },
        testing::ExitedWithCode(0), "");
}

// The low four bits are the text's colour and the next four the background's. In both, 1 is blue,
// 2 green, 4 red and 8 intensity, while ANSI counts red 1, green 2, blue 4, so red and blue change
// places. For 0xCE the text is E, intensity with red and green, which is 93; the background is C,
// intensity with red, which is 101. The leading 0 resets the terminal, so nothing is left from the
// case before.
TEST_F(ConsoleTest, TextAttributeReachesTheTerminalAsSgr) {
    struct Case {
        WORD attribute;
        const char* sequence;
    } cases[] = {
        // Grey on black, the console's own colours, are the terminal's.
        {0x0007, "\x1b[0m"},        {0x0004, "\x1b[0;31m"},  // console red is ANSI red
        {0x0001, "\x1b[0;34m"},                              // console blue is ANSI blue
        {0x000C, "\x1b[0;91m"},                              // intensity: bright red
        {0x00CE, "\x1b[0;93;101m"},                          // bright yellow on bright red
        {0x0017, "\x1b[0;44m"},                              // grey on blue
        {0x0070, "\x1b[0;30;47m"},                           // inverse: black on grey
        {0x000F, "\x1b[0;97m"},                              // bright white is no default
        {0x0080, "\x1b[0;30;100m"},  // black on bright black: no default either
        {0x8007, "\x1b[0;4m"},       // underlined
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetConsoleTextAttribute(screen, c.attribute)) << c.attribute;
        EXPECT_EQ(received(strlen(c.sequence)), c.sequence) << std::hex << c.attribute;
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    // The attribute comes back as it was set last, with the underline bit that has no colour of
    // its own.
    EXPECT_EQ(info.wAttributes, 0x8007);

    // Redirected output is no console: nothing may land in the file.
    EXPECT_FALSE(SetConsoleTextAttribute(file, 0x0004));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A handle that may only read cannot change the colours, although it stands for the same
    // terminal.
    EXPECT_FALSE(SetConsoleTextAttribute(keyboard, 0x0004));
    EXPECT_EQ(content("plain"), "");
}

TEST_F(ConsoleTest, WindowComesFromTheTerminalSize) {
    // The size is set from the master side, as a terminal window does it. The window's right and
    // bottom are the last column and row and not the counts: 120 columns give 0 to 119, 30 rows
    // give 0 to 29. The buffer has the size of the window, so there is no scrolled-off part.
    struct winsize size {};
    size.ws_col = 120;
    size.ws_row = 30;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    EXPECT_EQ(info.srWindow.Left, 0);
    EXPECT_EQ(info.srWindow.Top, 0);
    EXPECT_EQ(info.srWindow.Right, 119);
    EXPECT_EQ(info.srWindow.Bottom, 29);
    EXPECT_EQ(info.dwSize.X, 120);
    EXPECT_EQ(info.dwSize.Y, 30);
    for (HANDLE h : {file, pipe_write}) {
        EXPECT_FALSE(GetConsoleScreenBufferInfo(h, &info));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

// ---------------------------------------------------------------------------
// Child processes, set up the way the program sets up its -exec child.

class ChildTest : public TempDir {
protected:
    // The parent's two ends of the pipes. They belong to the test until it passes them to finish,
    // which closes both.
    struct Child {
        HANDLE output;  // read end of the child's standard output and error
        HANDLE input;   // write end of the child's standard input
    };

    // Starts this binary as a child acting out `mode_and_arguments`.
    bool start(const std::string& mode_and_arguments, Child* child) {
        return start_program(
            self_path(), std::string("unit_tests ") + child_flag + " " + mode_and_arguments, child);
    }

    // An empty `program` gives no application name: the command line names
    // it. With `process` the process handle is kept there.
    bool start_program(const std::string& program, std::string command_line, Child* child,
                       const char* environment = nullptr, const char* directory = nullptr,
                       HANDLE* process = nullptr) {
        // Makes both pipes inheritable and then takes that back for the parent's ends. A child
        // that held the write end of its own input would never see that input end.
        SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE in_read, in_write, out_read, out_write;
        EXPECT_TRUE(CreatePipe(&in_read, &in_write, &inherit, 2048));
        EXPECT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 2048));
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(in_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(out_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        STARTUPINFOA startup = startup_with(in_read, out_write);
        PROCESS_INFORMATION info{};
        // The call wants a command line it may write to, which is why the parameter is a string
        // taken by value.
        BOOL launched = CreateProcessA(program.empty() ? nullptr : program.c_str(),
                                       command_line.data(), nullptr, nullptr, TRUE, 0,
                                       const_cast<char*>(environment), directory, &startup, &info);
        // Kept at once: closing the handles below may change the last error. It is set again
        // before returning, so that callers can ask GetLastError about the launch itself.
        DWORD error = GetLastError();
        // The child has its own copies by now. If the parent kept these two, the output pipe would
        // still have a writer after the child's end, and finish would wait for ever.
        EXPECT_TRUE(CloseHandle(in_read));
        EXPECT_TRUE(CloseHandle(out_write));
        if (launched) {
            // A process handle passed out belongs to the caller, who has to close it. Closing it
            // here instead does not end the child; it just gives up the means to wait for it.
            if (process)
                *process = info.hProcess;
            else
                EXPECT_TRUE(CloseHandle(info.hProcess));
            EXPECT_TRUE(CloseHandle(info.hThread));
            *child = {out_read, in_write};
        } else {
            // After a failed launch both remaining ends are closed and *child is left untouched,
            // so it must not be given to finish.
            CloseHandle(out_read);
            CloseHandle(in_write);
        }
        SetLastError(error);
        return launched;
    }

    // Everything the child wrote; its end must be a broken pipe.
    std::string finish(Child child) {
        // Closing the input comes first: a child that reads until the end, like the echo part or
        // cat, does not stop writing before that. The handles in the caller's own copy are closed
        // afterwards too and must not be used again.
        CloseHandle(child.input);
        Ending ending = read_to_end(child.output);
        EXPECT_FALSE(ending.last_result);
        EXPECT_EQ(ending.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
        CloseHandle(child.output);
        return ending.data;
    }
};

TEST_F(ChildTest, OutputAndErrorReachTheReadEnd) {
    Child child;
    ASSERT_TRUE(start("out-err", &child)) << GetLastError();
    // Both streams go into one pipe and the child writes them one after the other without
    // buffering, so their order is kept.
    EXPECT_EQ(finish(child), "to stdout\nto stderr\n");
}

TEST_F(ChildTest, InputReachesTheChild) {
    Child child;
    ASSERT_TRUE(start("echo", &child)) << GetLastError();
    EXPECT_TRUE(write_text(child.input, "ping\n"));
    EXPECT_EQ(finish(child), "ping\n");
}

TEST_F(ChildTest, ChildGetsTheCurrentEnvironment) {
    ASSERT_TRUE(SetEnvironmentVariableA("OMBRIX_PLATFORM_TEST", "color;windowsize"));
    Child child;
    ASSERT_TRUE(start("env OMBRIX_PLATFORM_TEST", &child));
    EXPECT_EQ(finish(child), "color;windowsize");

    // A null value removes the variable, which also leaves the process as the test found it. The
    // second child shows that it gets the environment of the moment of its start.
    ASSERT_TRUE(SetEnvironmentVariableA("OMBRIX_PLATFORM_TEST", nullptr));
    ASSERT_TRUE(start("env OMBRIX_PLATFORM_TEST", &child));
    EXPECT_EQ(finish(child), "(unset)");
}

// The arguments one by one reach the program exactly as given: no line is
// made of them and none is split.
TEST_F(ChildTest, ArgumentsGivenOneByOneArriveAsTheyAre) {
    HANDLE in_read, in_write, out_read, out_write;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&in_read, &in_write, &inherit, 2048));
    ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 2048));
    STARTUPINFOA startup = startup_with(in_read, out_write);
    PROCESS_INFORMATION info{};
    std::string self = self_path();
    // Each of these would suffer if a line were made and split again: quotes inside an argument,
    // quotes around one, an empty one, and two spaces in a row.
    std::vector<std::string> given = {"unit_tests", child_flag, "arguments", "say \"hi there\"",
                                      "\"foo\"",    "",         "a  b"};
    std::vector<char*> arguments;
    // The pointers lead into the strings of `given`, so that list may not change or go away before
    // the process has been created.
    for (std::string& argument : given) arguments.push_back(argument.data());
    ASSERT_TRUE(CreateProcessVectorA(self.c_str(), arguments.data(),
                                     static_cast<DWORD>(arguments.size()), nullptr, nullptr, TRUE,
                                     0, nullptr, nullptr, &startup, &info))
        << GetLastError();
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    Child child = {out_read, in_write};
    EXPECT_EQ(finish(child), std::string("[unit_tests][") + child_flag +
                                 "][arguments][say \"hi there\"][\"foo\"][][a  b]");
    // Without a program there is nothing to start.
    EXPECT_FALSE(CreateProcessVectorA(nullptr, arguments.data(), 0, nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ChildTest, CommandLineIsSplitLikeTheProgramsOwn) {
    Child child;
    // Several spaces separate like one. "a b" is grouped by its quotes and "" gives an empty
    // argument. In c"d the quote is not at the start and is an ordinary letter, and in "e the
    // quote opens a group that runs to the end of the line since no other follows.
    ASSERT_TRUE(start("arguments  \"a b\" \"\" c\"d \"e", &child));
    EXPECT_EQ(finish(child),
              std::string("[unit_tests][") + child_flag + "][arguments][a b][][c\"d][e]");
}

// A given environment block is the child's whole environment, and a relative
// program name is found from the parent's current directory, not from the
// directory the child is started in.
TEST_F(ChildTest, GivenEnvironmentAndDirectory) {
    ASSERT_EQ(symlink(self_path().c_str(), path("self").c_str()), 0);
    // With a null buffer and size 0, getcwd allocates the space itself; the free below gives it
    // back.
    char* here = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(root.c_str()), 0);
    // Each entry ends with a zero and one more zero ends the block. The literal writes one after
    // OTHER=x, and the compiler adds the second as the end of the string.
    const char block[] = "OMBRIX_PLATFORM_TEST=from the block\0OTHER=x\0";
    std::string mode = std::string("unit_tests ") + child_flag + " env ";
    Child child;
    // The results are collected in variables and judged after the way back: the current directory
    // belongs to the whole process, and an assertion that left the test here would leave later
    // tests in a folder that is about to be removed.
    bool launched = start_program("self", mode + "OMBRIX_PLATFORM_TEST", &child, block, "/");
    bool without_path = launched && finish(child) == "from the block";
    // The block has no PATH while the test's own environment normally does. "(unset)" shows that
    // the block replaced the environment and was not added to it.
    launched = launched && start_program("self", mode + "PATH", &child, block, "/");
    bool path_unset = launched && finish(child) == "(unset)";
    ASSERT_EQ(chdir(here), 0);
    free(here);
    ASSERT_TRUE(launched) << GetLastError();
    EXPECT_TRUE(without_path);
    EXPECT_TRUE(path_unset);
}

// A copy of a pipe end beyond 0, 1 and 2 would keep the pipe open after the
// child has closed its standard handles, or after the parent has closed its
// own end: the child gets none, however the fd came about.
TEST_F(ChildTest, ChildGetsItsStandardHandlesAndNoOtherFd) {
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inheritable, not_inheritable, plain_read, plain_write;
    ASSERT_TRUE(CreatePipe(&not_inheritable, &inheritable, &inherit, 0));
    ASSERT_TRUE(SetHandleInformation(not_inheritable, HANDLE_FLAG_INHERIT, 0));
    ASSERT_TRUE(CreatePipe(&plain_read, &plain_write, nullptr, 0));
    int outside = open("/dev/null", O_RDONLY);  // not close-on-exec, unknown to the layer
    ASSERT_GE(outside, 0);
    Child child;
    // The child is started before the list is written, because two of the numbers are the parent's
    // ends of its own pipes. It learns them through its standard input.
    ASSERT_TRUE(start("fds", &child));
    std::string numbers;
    for (HANDLE h : {inheritable, not_inheritable, plain_read, child.input, child.output})
        numbers += std::to_string(fd_of(h)) + " ";
    numbers += std::to_string(outside) + " 0 1 2 ";
    EXPECT_TRUE(write_text(child.input, numbers));
    // The first six digits are the five handles and the fd opened outside the layer, the last
    // three are fds 0, 1 and 2. Even the handle marked as inheritable is absent: the mark allows
    // it to serve as a standard handle, not to go along as a further fd.
    EXPECT_EQ(finish(child), "000000111");
    for (HANDLE h : {inheritable, not_inheritable, plain_read, plain_write}) CloseHandle(h);
    close(outside);
}

// The handles given for the child may be the parent's own standard handles,
// even crossed: here the child's output goes where the parent's error goes
// and the other way round.
TEST_F(ChildTest, StandardHandlesMayBeTheParentsOwn) {
    HANDLE out_read, out_write, err_read, err_write;
    ASSERT_TRUE(CreatePipe(&out_read, &out_write, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&err_read, &err_write, nullptr, 0));
    std::string command_line = std::string("unit_tests ") + child_flag + " out-err";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info{};
    BOOL launched;
    // Text still waiting in stdio would otherwise be flushed while fds 1 and 2 are swapped, and
    // end up in the pipes the test reads.
    fflush(stdout);
    fflush(stderr);
    {
        FdSwap out(1, fd_of(out_write)), err(2, fd_of(err_write));
        // Crossed on purpose. The child's fd 1 must come from the parent's 2 and its fd 2 from the
        // parent's 1; copying one straight over the other would lose the second source, and both
        // streams would land in the same pipe.
        startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdError = GetStdHandle(STD_OUTPUT_HANDLE);
        launched = CreateProcessA(self_path().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                  0, nullptr, nullptr, &startup, &info);
    }
    // The swaps are undone by now, so these were the parent's last write ends. What remains
    // belongs to the child, and the reads below end when it does.
    CloseHandle(out_write);
    CloseHandle(err_write);
    ASSERT_TRUE(launched) << GetLastError();
    EXPECT_EQ(read_to_end(err_read).data, "to stdout\n");
    EXPECT_EQ(read_to_end(out_read).data, "to stderr\n");
    for (HANDLE h : {out_read, err_read, info.hProcess, info.hThread}) CloseHandle(h);
}

// This process ignores SIGPIPE and SIGXFSZ; a program it starts must not
// inherit that.
// (This binary cannot tell: the layer ignores SIGPIPE in it at start-up.)
TEST_F(ChildTest, ChildGetsTheUsualSigpipe) {
    if (access("/bin/cat", X_OK) != 0) GTEST_SKIP() << "no /bin/cat";
    Child child;
    ASSERT_TRUE(start_program("/bin/cat", "cat /proc/self/status", &child));
    std::string status = finish(child);
    size_t line = status.find("SigIgn:");
    ASSERT_NE(line, std::string::npos) << status;
    // The seven letters of "SigIgn:" are skipped; what follows is a mask in hex where bit n - 1
    // stands for signal n. SIGPIPE, 13, is bit 12 or 0x1000, and SIGXFSZ, 25, is bit 24 or
    // 0x1000000. Signals that are ignored stay ignored across exec, so they have to be set back
    // before it.
    unsigned long long ignored = std::stoull(status.substr(line + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u);
}

// The call itself has to fail, with the number of what went wrong. It is not enough for a child to
// be created and to end at once because its program could not be loaded. The cases in the root
// folder are there because the folder part of such a path is just "/".
TEST_F(ChildTest, LaunchFailuresCarryWindowsErrorNumbers) {
    make_file("not-executable", "#!/bin/sh\n", 0644);
    make_file("no-format", "just text\n", 0755);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string program;
        DWORD error;
    } cases[] = {
        {"missing program", path("absent"), ERROR_FILE_NOT_FOUND},
        {"missing folder", path("absent/program"), ERROR_PATH_NOT_FOUND},
        {"missing program in the root folder", "/ombrix-absent", ERROR_FILE_NOT_FOUND},
        {"missing folder in the root folder", "/ombrix-absent/program", ERROR_PATH_NOT_FOUND},
        {"folder", path("folder"), ERROR_ACCESS_DENIED},
        {"no execute permission", path("not-executable"), ERROR_ACCESS_DENIED},
        {"not a program", path("no-format"), ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        Child child;
        EXPECT_FALSE(start_program(c.program, c.program, &child)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

// Without an application name the program is found as execvp finds it.
class SearchTest : public ChildTest {
protected:
    void SetUp() override {
        ChildTest::SetUp();
        const char* path_now = getenv("PATH");
        // Copied, because setenv may make the pointer from getenv useless. had_path keeps a PATH
        // that was not set apart from an empty one, so TearDown can put back exactly what was
        // there.
        saved_path = path_now ? path_now : "";
        had_path = path_now != nullptr;
    }
    void TearDown() override {
        if (had_path)
            setenv("PATH", saved_path.c_str(), 1);
        else
            unsetenv("PATH");
        ChildTest::TearDown();
    }
    std::string run(const std::string& line, DWORD* error = nullptr) {
        // Without a program name the line itself says what to start. `error` is written after a
        // failed start only; after a success it keeps its old value.
        Child child;
        if (!start_program("", line, &child)) {
            if (error) *error = GetLastError();
            return "(not started)";
        }
        return finish(child);
    }
    std::string saved_path;
    bool had_path = false;
};

TEST_F(SearchTest, NameWithoutFolderIsFoundAlongPathInOrder) {
    // Both folders have a `tool`, and the one named first in PATH must win; the folder that does
    // not exist is passed over. PATH holds nothing but the test's folders, which is enough: the
    // scripts name /bin/sh in full and use the shell's own echo.
    ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("two").c_str(), 0755), 0);
    make_file("one/tool", "#!/bin/sh\necho one \"$@\"\n", 0755);
    make_file("two/tool", "#!/bin/sh\necho two\n", 0755);
    make_file("two/other", "#!/bin/sh\necho other\n", 0755);
    setenv("PATH", (path("missing") + ":" + path("one") + ":" + path("two")).c_str(), 1);
    EXPECT_EQ(run("tool a \"b c\""), "one a b c\n");
    EXPECT_EQ(run("other"), "other\n");
    DWORD error = 0;
    EXPECT_EQ(run("absent", &error), "(not started)");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SearchTest, FileThatMayNotRunIsPassedOverButReportedWhenNothingElseIs) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("two").c_str(), 0755), 0);
    // The search meets this file first and may not run it, so it goes on to the second folder. For
    // `only` there is no second one, and the answer is then the refusal it met, not that nothing
    // was found.
    make_file("one/tool", "#!/bin/sh\necho one\n", 0644);
    make_file("two/tool", "#!/bin/sh\necho two\n", 0755);
    make_file("one/only", "#!/bin/sh\necho only\n", 0644);
    setenv("PATH", (path("one") + ":" + path("two")).c_str(), 1);
    EXPECT_EQ(run("tool"), "two\n");
    DWORD error = 0;
    EXPECT_EQ(run("only", &error), "(not started)");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(SearchTest, FileWithoutInterpreterLineIsRunByTheShell) {
    // The system refuses such a file as a program, and the shell is started with its path as the
    // script, so a and b become $1 and $2. The second half does the same for a file found along
    // PATH.
    make_file("script", "echo from the shell: $1 $2\n", 0755);
    EXPECT_EQ(run(path("script") + " a b"), "from the shell: a b\n");
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    make_file("bin/script", "echo along PATH: $1\n", 0755);
    setenv("PATH", path("bin").c_str(), 1);
    EXPECT_EQ(run("script x"), "along PATH: x\n");
}

TEST_F(SearchTest, NameWithFolderIsTakenAsItIs) {
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    make_file("bin/tool", "#!/bin/sh\necho found\n", 0755);
    setenv("PATH", path("bin").c_str(), 1);
    DWORD error = 0;
    // A slash in the name switches the search off. The tool exists in the PATH folder, but
    // "./tool" means the current directory, where there is none.
    EXPECT_EQ(run("./tool", &error), "(not started)");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(run(path("bin/tool")), "found\n");
    EXPECT_EQ(run(path("nowhere/tool"), &error), "(not started)");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(SearchTest, WithAnApplicationNameNeitherSearchNorShell) {
    make_file("script", "echo from the shell\n", 0755);
    Child child;
    // With the program given by itself, a file without interpreter line is an error and not a job
    // for the shell. In the same way "sh" is looked up as a file in the current directory and not
    // along PATH.
    EXPECT_FALSE(start_program(path("script"), "script", &child));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    EXPECT_FALSE(start_program("sh", "sh -c true", &child));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The process handle: waiting for the end, and the exit code.
TEST_F(ChildTest, ExitCodeOfAProcess) {
    // A process ended by a signal has no exit code of its own; it gets 128 plus the signal's
    // number, as a shell reports it. KILL, 9, gives 137 and TERM, 15, gives 143.
    struct Case {
        const char* line;
        DWORD code;
    } cases[] = {
        {"/bin/sh -c true", 0},
        {"/bin/sh -c \"exit 7\"", 7},
        {"/bin/sh -c \"exit 255\"", 255},
        {"/bin/sh -c \"kill -KILL $$\"", 128 + SIGKILL},
        {"/bin/sh -c \"kill -TERM $$\"", 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        Child child;
        HANDLE process = nullptr;
        ASSERT_TRUE(start_program("", c.line, &child, nullptr, nullptr, &process)) << c.line;
        // Closes the child's input and reads its output to the end first, so the wait without a
        // limit below is for a process that has nothing left to wait for.
        finish(child);
        EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0) << c.line;
        DWORD code = 12345;
        EXPECT_TRUE(GetExitCodeProcess(process, &code)) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
        EXPECT_TRUE(CloseHandle(process));
    }
}

TEST_F(ChildTest, WaitingForARunningProcess) {
    Child child;
    HANDLE process = nullptr;
    ASSERT_TRUE(
        start_program("", "/bin/sh -c \"read line; exit 3\"", &child, nullptr, nullptr, &process));
    // The shell stands at its read and cannot end before a line arrives, so the wait has to run
    // out. Meanwhile the exit code is STILL_ACTIVE, a value a program could also return, which is
    // why the wait decides and not the code.
    EXPECT_EQ(WaitForSingleObject(process, 50), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_TRUE(write_text(child.input, "go\n"));
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 3u);
    finish(child);
    EXPECT_TRUE(CloseHandle(process));
    // A closed handle is an error for the wait and must not pass for a process that has ended.
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---------------------------------------------------------------------------
// Pseudo consoles, set up the way the program sets up -pty.

struct ConsoleRun {
    HANDLE input;   // what the program reads, through the console
    HANDLE output;  // what the console shows
    HANDLE process;
    // Released with ClosePseudoConsole, unlike the three handles above, which take CloseHandle.
    HPCON console;
};

bool start_on_console(std::string line, COORD size, ConsoleRun* run) {
    HANDLE in_read, in_write, out_read, out_write;
    if (!CreatePipe(&in_read, &in_write, nullptr, 0)) return false;
    if (!CreatePipe(&out_read, &out_write, nullptr, 0)) return false;
    if (CreatePseudoConsole(size, in_read, out_write, 0, &run->console) != S_OK) return false;
    // The console keeps what it needs of the pipes.
    CloseHandle(in_read);
    CloseHandle(out_write);
    // The first call is made to fail: it has no list and gives the number of bytes one with a
    // single attribute needs. The list is then set up in memory of that size.
    SIZE_T bytes = 0;
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<char> list_memory(bytes);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    EXPECT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &bytes));
    // The console is passed as the value itself, not as the address of a variable that holds it.
    EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE,
                                          run->console, sizeof(HPCON), nullptr, nullptr));
    STARTUPINFOEXA startup{};
    // The size is that of the extended record, and the call below gets the flag that says so. Both
    // are needed for the attribute list to be looked at. No standard handles are named, so the
    // program takes them from the terminal.
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info{};
    BOOL launched =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &info);
    // Comes after the launch, which reads the list, and before list_memory goes away at the end of
    // the function.
    DeleteProcThreadAttributeList(list);
    if (!launched) return false;
    CloseHandle(info.hThread);
    run->input = in_write;
    run->output = out_read;
    run->process = info.hProcess;
    return true;
}

TEST(PseudoConsoleTest, ProgramRunsOnATerminalOfTheSize) {
    ConsoleRun run;
    ASSERT_TRUE(start_on_console(
        "/bin/sh -c \"test -t 0 && test -t 1 && test -t 2 && echo terminal; stty size; "
        "test $(cut -d' ' -f6 /proc/$$/stat) = $$ && echo leader\"",
        {123, 45}, &run))
        << GetLastError();
    Ending ending = read_to_end(run.output);
    // The size is given as columns and rows, 123 by 45, but stty names the rows first. Field 6 of
    // the stat file is the session; being equal to the shell's own number makes the shell the
    // leader of its session. The terminal turns each line end into \r\n.
    EXPECT_EQ(ending.data, "terminal\r\n45 123\r\nleader\r\n");
    EXPECT_EQ(ending.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(WaitForSingleObject(run.process, INFINITE), WAIT_OBJECT_0);
    ClosePseudoConsole(run.console);
    for (HANDLE h : {run.input, run.output, run.process}) CloseHandle(h);
}

TEST(PseudoConsoleTest, EndOfTheInputPipeIsTheEndOfTheProgramsInput) {
    // A whole line, a line left open, nothing at all: each ends the input.
    for (std::string typed : {"line\n", "open", ""}) {
        ConsoleRun run;
        ASSERT_TRUE(start_on_console("/bin/sh -c \"cat; echo [end]\"", {80, 24}, &run));
        // The empty case writes nothing at all, so that closing the pipe is the one thing the
        // console hears.
        EXPECT_TRUE(typed.empty() || write_text(run.input, typed));
        CloseHandle(run.input);
        Ending ending = read_to_end(run.output);
        // The terminal echoes what it is given, then cat writes it again.
        std::string shown = typed == "line\n" ? "line\r\n" : typed;
        // For "open" the result is "openopen[end]\r\n": no line end was typed, so none is echoed
        // and cat adds none. A terminal ends its input by a control character, not by being
        // closed, and that character must not show in the output.
        EXPECT_EQ(ending.data, shown + shown + "[end]\r\n") << typed;
        EXPECT_EQ(WaitForSingleObject(run.process, INFINITE), WAIT_OBJECT_0);
        ClosePseudoConsole(run.console);
        CloseHandle(run.output);
        CloseHandle(run.process);
    }
}

TEST(PseudoConsoleTest, CloseEndsTheOutputAndHangsTheTerminalUp) {
    ConsoleRun run;
    // The background process holds the terminal beyond the shell's end.
    ASSERT_TRUE(start_on_console("/bin/sh -c \"echo started; sleep 30 & wait\"", {80, 24}, &run));
    char buffer[64];
    DWORD got = 0;
    // Waits for the first output, so that the shell is running when the console is closed.
    ASSERT_TRUE(ReadFile(run.output, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "started\r\n");
    ClosePseudoConsole(run.console);
    Ending ending = read_to_end(run.output);
    EXPECT_EQ(ending.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    // Ten seconds are well below the 30 of the sleep: a close that waited for the background
    // process would show as a failure here.
    EXPECT_EQ(WaitForSingleObject(run.process, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(run.process, &code));
    // SIGHUP is what a terminal sends when it hangs up; its number is 1, so the code is 129.
    EXPECT_EQ(code, 128u + SIGHUP);
    for (HANDLE h : {run.input, run.output, run.process}) CloseHandle(h);
}

TEST(PseudoConsoleTest, ResizeReachesTheProgram) {
    ConsoleRun run;
    ASSERT_TRUE(start_on_console(
        "/bin/sh -c \"trap 'stty size; exit' WINCH; echo ready; while :; do sleep 0.01; done\"",
        {80, 24}, &run));
    char buffer[64];
    DWORD got = 0;
    // The shell sets its trap before it says "ready". Resizing earlier could be missed, and the
    // loop would then run for ever.
    ASSERT_TRUE(ReadFile(run.output, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "ready\r\n");
    // The short sleeps give the shell a moment between two commands, which is when it runs a trap.
    // 100 columns and 30 rows come out as "30 100".
    EXPECT_EQ(ResizePseudoConsole(run.console, {100, 30}), S_OK);
    Ending ending = read_to_end(run.output);
    EXPECT_EQ(ending.data, "30 100\r\n");
    ClosePseudoConsole(run.console);
    for (HANDLE h : {run.input, run.output, run.process}) CloseHandle(h);
}

TEST(PseudoConsoleTest, BadArguments) {
    HPCON console = nullptr;
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    // A size without columns is refused. In the next call the ends are the wrong way round: the
    // console would have to read from a write end. The pipe still belongs to the test after both
    // failures and is closed below.
    EXPECT_EQ(CreatePseudoConsole({0, 24}, read_end, write_end, 0, &console), E_INVALIDARG);
    EXPECT_NE(CreatePseudoConsole({80, 24}, write_end, read_end, 0, &console), S_OK);
    EXPECT_EQ(ResizePseudoConsole(reinterpret_cast<HPCON>(&console), {80, 24}), E_INVALIDARG);
    ClosePseudoConsole(reinterpret_cast<HPCON>(&console));  // names none: nothing happens
    CloseHandle(read_end);
    CloseHandle(write_end);
}

TEST(ModuleTest, PseudoConsoleCallsAreFoundByName) {
    HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
    ASSERT_NE(kernel32, nullptr);
    // The name of a module is compared without regard to case, that of a function exactly: the
    // lower-case spelling at the end finds nothing.
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"), kernel32);
    EXPECT_EQ(GetModuleHandleA("USER32.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The functions have different types, so both sides are turned into one common pointer type to
    // compare their addresses. Nothing is called through it.
    auto same = [](FARPROC found, auto call) {
        return reinterpret_cast<void (*)(void)>(found) == reinterpret_cast<void (*)(void)>(call);
    };
    EXPECT_TRUE(same(GetProcAddress(kernel32, "CreatePseudoConsole"), CreatePseudoConsole));
    EXPECT_TRUE(same(GetProcAddress(kernel32, "ResizePseudoConsole"), ResizePseudoConsole));
    EXPECT_TRUE(same(GetProcAddress(kernel32, "ClosePseudoConsole"), ClosePseudoConsole));
    EXPECT_TRUE(same(GetProcAddress(kernel32, "InitializeProcThreadAttributeList"),
                     InitializeProcThreadAttributeList));
    EXPECT_TRUE(
        same(GetProcAddress(kernel32, "UpdateProcThreadAttribute"), UpdateProcThreadAttribute));
    EXPECT_TRUE(same(GetProcAddress(kernel32, "DeleteProcThreadAttributeList"),
                     DeleteProcThreadAttributeList));
    EXPECT_EQ(GetProcAddress(kernel32, "createpseudoconsole"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

// ---------------------------------------------------------------------------
// Control events: SIGINT, SIGTERM and SIGHUP.

std::atomic<int> events_seen{0};
// Atomic because the routine may run on another thread than the test that waits for it.
std::atomic<DWORD> last_event{0xffff};

BOOL WINAPI count_event(DWORD event) {
    // Stored before the count goes up: a test that sees the new count then also finds the event
    // that belongs to it. TRUE says the event has been dealt with, so the process is not ended.
    last_event = event;
    events_seen++;
    return TRUE;
}

TEST(ControlTest, RoutineSeesEachSignalAsItsEventAndTheProgramGoesOn) {
    ASSERT_TRUE(SetConsoleCtrlHandler(count_event, TRUE));
    struct Case {
        int signal;
        DWORD event;
    } cases[] = {
        {SIGINT, CTRL_C_EVENT}, {SIGHUP, CTRL_CLOSE_EVENT}, {SIGTERM, CTRL_SHUTDOWN_EVENT}};
    for (const Case& c : cases) {
        int before = events_seen;
        // The signal goes to the whole process and its routine may run later, so the test watches
        // the count for up to 500 times 2 ms instead of expecting it at once.
        kill(getpid(), c.signal);
        for (int i = 0; i < 500 && events_seen == before; i++) usleep(2000);
        EXPECT_EQ(events_seen, before + 1) << c.signal;
        EXPECT_EQ(last_event, c.event) << c.signal;
    }
    EXPECT_TRUE(SetConsoleCtrlHandler(count_event, FALSE));
    // The routine was registered once and has just been removed, so a second removal finds
    // nothing. This also leaves the process without it for the tests that follow.
    EXPECT_FALSE(SetConsoleCtrlHandler(count_event, FALSE));
}

TEST_F(ChildTest, SignalToTheProgramIsPassedOnToItsChild) {
    // The signal is sent to this very process. With the routine in place it survives, and what it
    // passes on can be seen in the child.
    ASSERT_TRUE(SetConsoleCtrlHandler(count_event, TRUE));
    Child child;
    HANDLE process = nullptr;
    ASSERT_TRUE(start_program("",
                              "/bin/sh -c \"trap 'echo got TERM; exit 0' TERM; echo ready; while "
                              ":; do sleep 0.01; done\"",
                              &child, nullptr, nullptr, &process));
    char buffer[64];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(child.output, buffer, sizeof buffer, &got, nullptr));
    // The trap is set before "ready" is written, so the signal cannot reach a shell that would
    // still die of it.
    EXPECT_EQ(std::string(buffer, got), "ready\n");
    kill(getpid(), SIGTERM);
    EXPECT_EQ(finish(child), "got TERM\n");
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    // 0 comes from the exit in the trap. A shell that had died of the signal itself would have
    // given 143.
    EXPECT_EQ(code, 0u);
    CloseHandle(process);
    EXPECT_TRUE(SetConsoleCtrlHandler(count_event, FALSE));
}

// ---------------------------------------------------------------------------
// Threads.

struct ThreadJob {
    // Belongs to the thread once it runs: the routine closes this handle, and the test must not.
    HANDLE out;
    const char* text;
};

DWORD WINAPI thread_routine(LPVOID parameter) {
    // The job lies on the test's stack. The test reads the pipe to its end before it returns, and
    // that end comes from the close below, the routine's last use of the job.
    ThreadJob* job = static_cast<ThreadJob*>(parameter);
    write_text(job->out, job->text);
    CloseHandle(job->out);
    return 0;
}

TEST(ThreadTest, RoutineRunsWithItsParameter) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    ThreadJob job = {write_end, "from the thread"};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, thread_routine, &job, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    // Giving up the handle does not stop the thread: its text still arrives afterwards.
    EXPECT_TRUE(CloseHandle(thread));
    Ending ending = read_to_end(read_end);
    EXPECT_EQ(ending.data, "from the thread");
    EXPECT_EQ(ending.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    CloseHandle(read_end);
}

// A thread's handle is signalled once its routine has returned, as a
// process's is once it has ended.
DWORD WINAPI wait_for_a_byte(LPVOID parameter) {
    // Stays in the read until the test writes a byte, so the test decides when the routine
    // returns. The parameter points at the test's own variable, which must live as long as the
    // thread reads it.
    char byte;
    DWORD read = 0;
    ReadFile(*static_cast<HANDLE*>(parameter), &byte, 1, &read, nullptr);
    return 0;
}

TEST(ThreadTest, HandleIsSignalledWhenTheRoutineReturns) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    HANDLE thread = CreateThread(nullptr, 0, wait_for_a_byte, &read_end, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    write_text(write_end, "x");
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    // A thread that has ended stays signalled. Waiting does not use that up, so a further wait
    // succeeds at once, with no time given or with no limit.
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_FAILED));
    // The pipe is closed only now, after the waits have shown that the routine is done with it.
    CloseHandle(read_end);
    CloseHandle(write_end);
}

}  // namespace
