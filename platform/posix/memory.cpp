// The process heap and global memory blocks.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "platform/kernel32.h"
#include "platform/posix/lock.h"

using ombrix::posix::Hold;

namespace {

// The process heap has no state of its own; its handle only has to be a
// value no other heap could have.
char process_heap;

// A global block. A movable one is known by the address of this record and
// reaches its memory only through GlobalLock; a fixed one is known by the
// address of its memory.
struct GlobalBlock {
    void* memory;
    unsigned locks;
    bool movable;
    GlobalBlock* next;  // the list of live blocks
};

// The program holds a few blocks at a time, so a list is all it takes.
pthread_mutex_t global_lock = PTHREAD_MUTEX_INITIALIZER;
GlobalBlock* first_block = nullptr;

HGLOBAL key_of(const GlobalBlock* block) {
    return block->movable ? const_cast<GlobalBlock*>(block) : block->memory;
}

// These two are called with the lock held.
// The block of a handle, or null with ERROR_INVALID_HANDLE set.
GlobalBlock* find_block(HGLOBAL memory) {
    for (GlobalBlock* block = first_block; block; block = block->next) {
        if (key_of(block) == memory) return block;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

void unlink_block(GlobalBlock* gone) {
    GlobalBlock** link = &first_block;
    while (*link != gone) link = &(*link)->next;
    *link = gone->next;
}

void* allocate(SIZE_T bytes, bool zeroed) {
    // A block of zero bytes is still a block with an address of its own.
    if (bytes == 0) bytes = 1;
    return zeroed ? calloc(1, bytes) : malloc(bytes);
}

}  // namespace

extern "C" {

HANDLE WINAPI GetProcessHeap(void) { return &process_heap; }

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (heap != &process_heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* block = allocate(bytes, flags & HEAP_ZERO_MEMORY);
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD, LPVOID block) {
    if (heap != &process_heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    free(block);
    return TRUE;
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    GlobalBlock* block = static_cast<GlobalBlock*>(malloc(sizeof(GlobalBlock)));
    if (block) {
        *block = GlobalBlock{allocate(bytes, flags & GMEM_ZEROINIT), 0,
                             (flags & GMEM_MOVEABLE) != 0, nullptr};
    }
    if (!block || !block->memory) {
        free(block);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Hold hold(global_lock);
    block->next = first_block;
    first_block = block;
    return key_of(block);
}

LPVOID WINAPI GlobalLock(HGLOBAL memory) {
    Hold hold(global_lock);
    GlobalBlock* block = find_block(memory);
    if (!block) return nullptr;
    if (block->movable) block->locks++;
    return block->memory;
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
    Hold hold(global_lock);
    GlobalBlock* block = find_block(memory);
    if (!block) return FALSE;
    if (!block->movable) return TRUE;
    if (block->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    // As on Windows: FALSE with ERROR_SUCCESS once the last lock is gone.
    if (--block->locks > 0) return TRUE;
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
    GlobalBlock* block;
    {
        Hold hold(global_lock);
        block = find_block(memory);
        if (block) unlink_block(block);
    }
    if (!block) return memory;
    free(block->memory);
    free(block);
    return nullptr;
}
}
