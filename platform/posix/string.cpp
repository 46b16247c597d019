// The two string services: case-insensitive comparison and length.
#include "platform/kernel32.h"

namespace {

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

extern "C" {

// Letter case is folded for ASCII only; other bytes compare by value.
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    const unsigned char* left = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* right = reinterpret_cast<const unsigned char*>(b);
    for (;; left++, right++) {
        int difference = lower(*left) - lower(*right);
        if (difference != 0 || !*left) return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
    }
}

int WINAPI lstrlenA(LPCSTR s) {
    if (!s) return 0;
    int length = 0;
    while (s[length]) length++;
    return length;
}
}
