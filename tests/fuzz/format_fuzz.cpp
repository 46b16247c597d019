// libFuzzer target: the formatting engine. The input is a format, then the
// bytes its slots are made from. The pre-count must equal what the unbounded
// variant stores plus its terminator, the bounded variant must never store
// past its size and, when it succeeds, store a prefix of that same output,
// and nothing may read or write out of bounds (the sanitizers watch that).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace {

enum slot_kind { slot_number, slot_text, slot_wide };

const size_t most_slots = 5;
const uint32_t widest = 99999;

// The slots the format consumes, by the directive grammar: '%', '-', '0',
// a width, one size letter, the conversion. False when the format needs more
// slots than this target passes, or a width so large that its output would
// only measure memory.
bool slots_of(const std::string& format, std::vector<slot_kind>* slots) {
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') continue;
        if (++i < format.size() && format[i] == '-') i++;
        if (i < format.size() && format[i] == '0') i++;
        uint32_t width = 0;
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; i++) {
            width = width * 10 + static_cast<uint32_t>(format[i] - '0');
            if (width > widest) return false;
        }
        bool wide = i < format.size() && format[i] == 'l';
        if (i < format.size() && (format[i] == 'h' || format[i] == 'l')) i++;
        if (i == format.size()) break;
        switch (format[i]) {
        case 'c':
        case 'd':
        case 'i':
        case 'u':
        case 'x': slots->push_back(slot_number); break;
        case 's': slots->push_back(wide ? slot_wide : slot_text); break;
        default: break;
        }
    }
    return slots->size() <= most_slots;
}

struct values {
    std::vector<uint32_t> numbers;
    std::vector<std::string> texts;
    std::vector<std::u16string> wides;
};

uint32_t length_of(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    uint32_t length = format_length(format, arguments);
    va_end(arguments);
    return length;
}

struct call {
    const std::string& format;
    const std::vector<slot_kind>& kinds;
    const values& given;
    char* unbounded;
    uint32_t size;
    char* bounded;
    uint32_t length;
    int32_t unbounded_result;
    int32_t bounded_result;
};

// Passes each slot with the type its conversion reads; slots the format does
// not consume are left out.
template <typename... Slots>
void make_call(call& c, size_t index, size_t numbers, size_t texts, Slots... slots) {
    if constexpr (sizeof...(Slots) <= most_slots) {
        if (index < c.kinds.size()) {
            switch (c.kinds[index]) {
            case slot_number:
                make_call(c, index + 1, numbers + 1, texts, slots..., c.given.numbers[numbers]);
                return;
            case slot_text:
                make_call(c, index + 1, numbers, texts + 1, slots..., c.given.texts[texts].c_str());
                return;
            case slot_wide:
                make_call(c, index + 1, numbers, texts + 1, slots...,
                          reinterpret_cast<const uint16_t*>(c.given.wides[texts].c_str()));
                return;
            }
        }
        const char* format = c.format.c_str();
        c.length = length_of(format, slots...);
        if (!c.unbounded) return;
        c.unbounded_result = format_unbounded(c.unbounded, format, slots...);
        c.bounded_result = format_bounded(c.bounded, c.size, format, slots...);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A zero byte ends the format; two bytes before it choose the bounded size.
    if (size < 2) return 0;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + 2, 0, size - 2));
    if (!end) end = data + size;
    std::string format(reinterpret_cast<const char*>(data + 2), end - data - 2);
    uint32_t size_choice = data[0] | data[1] << 8;
    std::vector<slot_kind> kinds;
    if (!slots_of(format, &kinds)) return 0;

    // The slots' values from the rest of the input: numbers four bytes each,
    // texts and wide texts up to the next zero (or of the rest), as many as
    // needed, a null pointer for a text when the input has run out.
    values given;
    const uint8_t* p = end < data + size ? end + 1 : end;
    const uint8_t* stop = data + size;
    for (slot_kind kind : kinds) {
        if (kind == slot_number) {
            uint32_t value = 0;
            for (int k = 0; k < 4 && p < stop; k++) value |= static_cast<uint32_t>(*p++) << (8 * k);
            given.numbers.push_back(value);
            continue;
        }
        const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(p, 0, stop - p));
        const uint8_t* text_end = zero ? zero : stop;
        std::string text(reinterpret_cast<const char*>(p), text_end - p);
        std::u16string wide;
        for (size_t k = 0; k + 1 < text.size(); k += 2)
            wide += static_cast<char16_t>(static_cast<uint8_t>(text[k]) |
                                          static_cast<uint8_t>(text[k + 1]) << 8);
        for (char16_t& unit : wide)
            if (!unit) unit = u'?';
        given.texts.push_back(text);
        given.wides.push_back(wide);
        p = zero ? zero + 1 : stop;
    }

    call c = {format, kinds, given, nullptr, 0, nullptr, 0, 0, 0};
    make_call(c, 0, 0, 0);
    uint32_t length = c.length;
    if (length < 1 || length > (1u << 20)) std::abort();

    // The unbounded output gets a guard zone behind the room the pre-count
    // promised; the bounded one a block of exactly its size, so that the
    // sanitizer sees the first byte stored past it.
    const uint32_t guard = 64;
    std::vector<char> unbounded(length + guard, '\x5a');
    uint32_t bounded_size = 1 + size_choice % (length + 1);
    char* bounded = static_cast<char*>(std::malloc(bounded_size));
    c.unbounded = unbounded.data();
    c.size = bounded_size;
    c.bounded = bounded;
    make_call(c, 0, 0, 0);

    int32_t stored = c.unbounded_result;
    if (stored < 0 || static_cast<uint32_t>(stored) + 1 != length) std::abort();
    if (unbounded[stored] != 0) std::abort();
    for (uint32_t k = length; k < length + guard; k++)
        if (unbounded[k] != '\x5a') std::abort();

    int32_t cut = c.bounded_result;
    if (cut == -1) {
        if (bounded[0] != 0) std::abort();
        // Room for the whole output must be enough.
        if (bounded_size >= length) std::abort();
    } else {
        if (cut < 0 || static_cast<uint32_t>(cut) >= bounded_size) std::abort();
        if (bounded[cut] != 0) std::abort();
        if (std::memcmp(bounded, unbounded.data(), cut) != 0) std::abort();
        if (bounded_size >= length && cut != stored) std::abort();
    }
    std::free(bounded);
    return 0;
}
