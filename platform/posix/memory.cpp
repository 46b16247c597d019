// The process heap and global memory blocks.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/kernel32.h"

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
};

std::mutex global_lock;
std::unordered_map<HGLOBAL, GlobalBlock*>& global_blocks() {
    static auto* blocks = new std::unordered_map<HGLOBAL, GlobalBlock*>;
    return *blocks;
}

GlobalBlock* find_block(HGLOBAL memory) {
    auto found = global_blocks().find(memory);
    return found == global_blocks().end() ? nullptr : found->second;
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
    GlobalBlock* block = new (std::nothrow) GlobalBlock{nullptr, 0, (flags & GMEM_MOVEABLE) != 0};
    if (block) block->memory = allocate(bytes, flags & GMEM_ZEROINIT);
    if (!block || !block->memory) {
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HGLOBAL key = block->movable ? static_cast<HGLOBAL>(block) : block->memory;
    std::lock_guard<std::mutex> hold(global_lock);
    global_blocks()[key] = block;
    return key;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory) {
    std::lock_guard<std::mutex> hold(global_lock);
    GlobalBlock* block = find_block(memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (block->movable) block->locks++;
    return block->memory;
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
    std::lock_guard<std::mutex> hold(global_lock);
    GlobalBlock* block = find_block(memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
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
        std::lock_guard<std::mutex> hold(global_lock);
        block = find_block(memory);
        if (block) global_blocks().erase(memory);
    }
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    free(block->memory);
    delete block;
    return nullptr;
}
}
