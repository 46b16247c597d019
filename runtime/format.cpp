// The formatting engine, its size pre-count and its variants.
//
// One element of the format (an ordinary character or a directive) is parsed
// into an `element`, which consumes its argument slot at once; the engine then
// renders it into a sink with a limit, and the pre-count adds what it would
// render without one. Both walks share the parsing, so they consume the same
// slots.
#include "runtime/runtime.h"

namespace {

const uint32_t no_width = 0xFFFFFFFFu;
const char null_text[] = "(null)";
const char error_text[] = "FMTERR";
const uint32_t error_length = 6;
// Every message of the program fits this buffer on the stack and leaves in
// one write; a longer output is written in pieces of this size. Printing
// never takes memory from the heap, so a message still gets out when there
// is none left to take.
const uint32_t print_buffer_size = 256;

enum element_kind : uint8_t { kind_character, kind_number, kind_text, kind_error };

struct element {
    element_kind kind;
    bool left;
    bool zero;
    bool wide;
    uint32_t width;  // no_width when absent or 0
    uint32_t value;  // the character, or the number
    uint32_t base;
    const char* bytes;      // the text for %s, %hs, and "(null)"
    const uint16_t* units;  // the text for %ls
    uint32_t length;        // text length, cut to the width
};

// With a target the sink has no limit: a full buffer is written to the
// target and filled again from its start.
struct sink {
    char* buffer;
    uint32_t position;
    uint32_t limit;
    HANDLE target;
};

void flush(sink* out) {
    DWORD written;
    WriteFile(out->target, out->buffer, out->position, &written, nullptr);
    out->position = 0;
}

// Whether one more character may be stored.
bool room(sink* out) {
    if (out->position < out->limit) return true;
    if (!out->target) return false;
    flush(out);
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

uint32_t bounded_length(const char* text, uint32_t bound) {
    uint32_t n = 0;
    while (n < bound && text[n]) n++;
    return n;
}

uint32_t bounded_units(const uint16_t* text, uint32_t bound) {
    uint32_t n = 0;
    while (n < bound && text[n]) n++;
    return n;
}

void read_text(element* e, va_list* arguments) {
    e->kind = kind_text;
    e->bytes = nullptr;
    e->units = nullptr;
    if (e->wide)
        e->units = va_arg(*arguments, const uint16_t*);
    else
        e->bytes = va_arg(*arguments, const char*);
    if (!e->bytes && !e->units) e->bytes = null_text;
    e->length = e->bytes ? bounded_length(e->bytes, e->width) : bounded_units(e->units, e->width);
}

// Reads the conversion at `c` and its slot; returns the character after it.
const char* read_conversion(const char* c, element* e, va_list* arguments) {
    switch (*c) {
    case '%': e->value = '%'; break;
    case 'c': e->value = static_cast<uint8_t>(va_arg(*arguments, int)); break;
    case 'd':
    case 'i':
    case 'u':
    case 'x':
        e->kind = kind_number;
        e->base = *c == 'x' ? 16 : 10;
        e->value = va_arg(*arguments, unsigned int);
        break;
    case 's': read_text(e, arguments); break;
    case 0:
        // Cut off by the end of the format: the walk ends here.
        e->kind = kind_error;
        return c;
    default: e->kind = kind_error; break;
    }
    return c + 1;
}

// Parses the element at `f` (not the terminator); returns the next one.
const char* read_element(const char* f, element* e, va_list* arguments) {
    e->kind = kind_character;
    e->value = static_cast<uint8_t>(*f);
    if (*f++ != '%') return f;
    e->left = *f == '-';
    if (e->left) f++;
    e->zero = *f == '0';
    if (e->zero) f++;
    uint32_t width = 0;
    while (is_digit(*f)) width = width * 10 + static_cast<uint32_t>(*f++ - '0');
    e->width = width ? width : no_width;
    e->wide = *f == 'l';
    if (*f == 'h' || *f == 'l') f++;
    return read_conversion(f, e, arguments);
}

// The digit count k of the number rule; *divisor_out gets base^(k-1).
uint32_t digit_count(uint32_t value, uint32_t base, uint32_t width, uint32_t* divisor_out) {
    uint32_t k = 1;
    uint32_t divisor = 1;
    while (value / divisor > base - 1 && k < width) {
        divisor *= base;
        k++;
    }
    *divisor_out = divisor;
    return k;
}

// What the element stores when room is unlimited.
uint32_t element_length(const element* e) {
    uint32_t divisor;
    switch (e->kind) {
    case kind_character: return 1;
    case kind_error: return error_length;
    case kind_number:
        if (e->width != no_width) return e->width;
        return digit_count(e->value, e->base, no_width, &divisor);
    case kind_text: return e->width != no_width ? e->width : e->length;
    }
    return 0;
}

void put(sink* out, char c) {
    if (room(out)) out->buffer[out->position++] = c;
}

void put_fill(sink* out, char c, uint32_t count) {
    while (count-- && room(out)) out->buffer[out->position++] = c;
}

void put_error(sink* out) {
    for (uint32_t i = 0; i < error_length; i++) put(out, error_text[i]);
}

void put_number(sink* out, const element* e) {
    uint32_t divisor;
    uint32_t k = digit_count(e->value, e->base, e->width, &divisor);
    if (e->width != no_width && k < e->width) put_fill(out, e->zero ? '0' : ' ', e->width - k);
    // The first digit is stored even at the limit (it then takes the buffer's
    // last byte and the call fails); the others only below it.
    for (;;) {
        if (out->target) room(out);
        uint32_t digit = e->value / divisor % e->base;
        out->buffer[out->position++] =
            static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        divisor /= e->base;
        if (--k == 0 || (!out->target && out->position >= out->limit)) break;
    }
}

char text_char(const element* e, uint32_t i) {
    if (e->bytes) return e->bytes[i];
    uint16_t unit = e->units[i];
    return unit >= 32 && unit <= 127 ? static_cast<char>(unit) : '?';
}

// e->length is already cut to the width, so the padding is width - length.
void put_text(sink* out, const element* e) {
    bool padded = e->width != no_width;
    if (padded && !e->left) put_fill(out, ' ', e->width - e->length);
    for (uint32_t i = 0; i < e->length; i++) put(out, text_char(e, i));
    if (padded && e->left) put_fill(out, ' ', e->width - e->length);
}

void put_element(sink* out, const element* e) {
    switch (e->kind) {
    case kind_character: put(out, static_cast<char>(e->value)); break;
    case kind_number: put_number(out, e); break;
    case kind_text: put_text(out, e); break;
    case kind_error: put_error(out); break;
    }
}

}  // namespace

// At the limit the walk stops before an element that would store a character;
// elements that store none (a width-less %s or %ls of an empty string) are
// read on over, so a format of exactly format_length bytes always fits.
int32_t format_core(char* buffer, uint32_t size, const char* format, va_list arguments) {
    va_list slots;
    va_copy(slots, arguments);
    sink out = {buffer, 0, size - 1, nullptr};
    const char* f = format;
    bool finished = true;
    while (*f) {
        element e;
        f = read_element(f, &e, &slots);
        if (out.position >= out.limit && element_length(&e) != 0) {
            finished = false;
            break;
        }
        put_element(&out, &e);
    }
    va_end(slots);
    if (finished && out.position < size) {
        buffer[out.position] = 0;
        return static_cast<int32_t>(out.position);
    }
    buffer[0] = 0;
    return -1;
}

uint32_t format_length(const char* format, va_list arguments) {
    va_list slots;
    va_copy(slots, arguments);
    uint32_t total = 1;
    const char* f = format;
    while (*f) {
        element e;
        f = read_element(f, &e, &slots);
        total += element_length(&e);
    }
    va_end(slots);
    return total;
}

int32_t format_bounded(char* buffer, uint32_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t result = format_core(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

int32_t format_unbounded(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t result = format_core(buffer, 0xFFFFFFFFu, format, arguments);
    va_end(arguments);
    return result;
}

namespace {

HANDLE designated_handle(uintptr_t designator) {
    if (designator == 1) return GetStdHandle(STD_OUTPUT_HANDLE);
    if (designator == 2) return GetStdHandle(STD_ERROR_HANDLE);
    return *reinterpret_cast<const HANDLE*>(designator);
}

}  // namespace

int32_t print_to(uintptr_t designator, const char* format, va_list arguments) {
    if (designator == 0) return 0;
    HANDLE target = designated_handle(designator);
    uint32_t size = format_length(format, arguments);
    char buffer[print_buffer_size];
    if (size <= print_buffer_size) {
        int32_t result = format_core(buffer, size, format, arguments);
        if (result != -1) {
            DWORD written;
            WriteFile(target, buffer, static_cast<DWORD>(result), &written, nullptr);
        }
        return result;
    }
    // Longer than the buffer: the walk writes each full buffer as it goes.
    va_list slots;
    va_copy(slots, arguments);
    sink out = {buffer, 0, print_buffer_size, target};
    for (const char* f = format; *f;) {
        element e;
        f = read_element(f, &e, &slots);
        put_element(&out, &e);
    }
    va_end(slots);
    if (out.position > 0) flush(&out);
    return static_cast<int32_t>(size - 1);
}

int32_t print_out(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t result = print_to(1, format, arguments);
    va_end(arguments);
    return result;
}

int32_t print_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int32_t result = print_to(2, format, arguments);
    va_end(arguments);
    return result;
}
