// The 32-bit build links no C runtime, yet the compiler may emit calls to
// these for structure copies and initialisations.
#if defined(_WIN32)

#include "runtime/runtime.h"

extern "C" {

void* memset(void* destination, int value, size_t byte_count) {
    return fill_bytes(destination, static_cast<uint8_t>(value), static_cast<uint32_t>(byte_count));
}

void* memcpy(void* destination, const void* source, size_t byte_count) {
    return move_bytes(destination, source, static_cast<uint32_t>(byte_count));
}

void* memmove(void* destination, const void* source, size_t byte_count) {
    return move_bytes(destination, source, static_cast<uint32_t>(byte_count));
}
}

#endif
