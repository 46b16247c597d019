// The child's input, shared without locks (see child_input.h).
#include "core/child_input.h"

#include "runtime/runtime.h"

namespace {

// state: the number of users at work, plus this bit once a close was asked.
const uint32_t closing = 0x80000000u;

struct child_channel {
    HANDLE handle;
    uint32_t state;
    // The reports on their way, a ring: the main thread fills slot `tail`,
    // the writer thread empties slot `head`, and `pending` counts the reports
    // queued and not yet done with. A writer runs exactly while pending > 0.
    uint32_t pending;
    uint32_t head;
    uint32_t tail;
    uint32_t sizes[child_report_queue];
    char reports[child_report_queue][child_report_room];
};

// The one writable global of the converter, on purpose: the program starts
// at most one child, and the threads that use its input (the forwarder of
// the user's input and the writer of the size reports) are never joined, so
// they may still touch the channel after every frame of the main thread has
// returned, up to ExitProcess. A value on a stack would not live that long.
child_channel channel = {INVALID_HANDLE_VALUE, closing, 0, 0, 0, {}, {}};

bool begin_use() {
    uint32_t state = __atomic_load_n(&channel.state, __ATOMIC_RELAXED);
    do {
        if (state & closing) return false;
    } while (!__atomic_compare_exchange_n(&channel.state, &state, state + 1, true, __ATOMIC_ACQUIRE,
                                          __ATOMIC_RELAXED));
    return true;
}

void end_use() {
    if (__atomic_sub_fetch(&channel.state, 1, __ATOMIC_ACQ_REL) == closing)
        CloseHandle(channel.handle);
}

bool close_asked() { return __atomic_load_n(&channel.state, __ATOMIC_ACQUIRE) & closing; }

// Holds one use of the input from its start to its end, so the input stays
// open for the reports it writes.
DWORD WINAPI write_reports(LPVOID) {
    for (;;) {
        uint32_t slot = channel.head;
        channel.head = (slot + 1) % child_report_queue;
        if (!close_asked()) {
            DWORD written;
            WriteFile(channel.handle, channel.reports[slot], channel.sizes[slot], &written,
                      nullptr);
        }
        if (__atomic_sub_fetch(&channel.pending, 1, __ATOMIC_ACQ_REL) == 0) break;
    }
    end_use();
    return 0;
}

}  // namespace

void open_child_input(HANDLE write_end) {
    channel.handle = write_end;
    channel.pending = 0;
    channel.head = 0;
    channel.tail = 0;
    __atomic_store_n(&channel.state, 0u, __ATOMIC_RELEASE);
}

int32_t write_to_child(const void* bytes, uint32_t size) {
    if (!begin_use()) return 0;
    DWORD written;
    BOOL done = WriteFile(channel.handle, bytes, size, &written, nullptr);
    end_use();
    return done ? 1 : 0;
}

int32_t send_to_child(const char* report, uint32_t size) {
    if (size > child_report_room || close_asked()) return 0;
    // Only the writer lowers the count meanwhile, so a free slot stays free.
    if (__atomic_load_n(&channel.pending, __ATOMIC_ACQUIRE) == child_report_queue) return 0;
    uint32_t slot = channel.tail;
    move_bytes(channel.reports[slot], report, size);
    channel.sizes[slot] = size;
    channel.tail = (slot + 1) % child_report_queue;
    if (__atomic_fetch_add(&channel.pending, 1, __ATOMIC_ACQ_REL) > 0) return 1;

    // No writer runs: start one, holding a use of the input for it.
    bool used = begin_use();
    HANDLE writer = used ? CreateThread(nullptr, 0, write_reports, nullptr, 0, nullptr) : nullptr;
    if (writer) {
        CloseHandle(writer);
        return 1;
    }
    if (used) end_use();
    channel.tail = slot;
    __atomic_store_n(&channel.pending, 0u, __ATOMIC_RELEASE);
    return 0;
}

void close_child_input(void) {
    if (__atomic_fetch_or(&channel.state, closing, __ATOMIC_ACQ_REL) == 0)
        CloseHandle(channel.handle);
}
