// The string services: case-insensitive comparison, length, and the text of
// the command line as UTF-16.
#include "platform/kernel32.h"

namespace {

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The character of UTF-8 text at text[*at], its bytes stepped over: each
// maximal piece of an ill-formed sequence is one U+FFFD, as Windows decodes
// UTF-8 and as browsers do.
uint32_t next_character(const unsigned char* text, int length, int* at) {
    unsigned char first = text[(*at)++];
    if (first < 0x80) return first;
    int needed;
    uint32_t value;
    unsigned char low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        needed = 1;
        value = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        needed = 2;
        value = first & 0x0F;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        needed = 3;
        value = first & 0x07;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0xFFFD;
    }
    for (; needed > 0; needed--) {
        if (*at >= length || text[*at] < low || text[*at] > high) return 0xFFFD;
        value = (value << 6) | (text[(*at)++] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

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

// The system's code page here is UTF-8, as POSIX command lines and file
// names are nearly everywhere.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR wide,
                               int wide_length) {
    if ((code_page != CP_ACP && code_page != CP_UTF8) || flags != 0 || !text || wide_length < 0 ||
        (wide_length > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: up to and with the terminating zero.
    if (length < 0) length = lstrlenA(text) + 1;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    int units = 0;
    for (int at = 0; at < length;) {
        uint32_t c = next_character(bytes, length, &at);
        int size = c >= 0x10000 ? 2 : 1;
        if (wide_length > 0) {
            if (units + size > wide_length) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (size == 2) {
                wide[units] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
                wide[units + 1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                wide[units] = static_cast<WCHAR>(c);
            }
        }
        units += size;
    }
    if (units == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return units;
}
}
