// The parameters of a CSI sequence, the bytes between ESC '[' and the final
// byte, split into fields at ';' and ':'. Every backend reads them through
// this one reader, so that an empty field, a sub-parameter and a number too
// large for anything mean the same everywhere.
#pragma once

#include <stdint.h>

enum : uint8_t {
    csi_missing = 1,    // no digits: the function's default applies
    csi_sub = 2,        // follows ':', a sub-parameter of the field before
    csi_large = 4,      // above 255: no code, no colour value, no selector
    csi_too_large = 8,  // more than nine significant digits: `value` stopped growing
};

struct csi_parameter {
    // The number as written while it has at most nine significant digits;
    // past that it stops growing (it is then at least 10^8, larger than
    // anything a sequence counts). 0 when missing.
    uint32_t value;
    uint8_t flags;
    // The digits as written, for the classic rule that wraps a number at
    // 2^32 instead (csi_wrapped).
    const uint8_t* digits;
    uint32_t digit_count;
};

// Reads the fields one by one, left to right, never more than `fields_left`.
// No parameter bytes are one missing field. A byte other than a digit, ';'
// or ':' ends the fields (see csi_well_formed).
struct csi_reader {
    const uint8_t* at;
    const uint8_t* end;
    uint32_t fields_left;
    uint8_t next_flags;  // csi_sub when the field before ended with ':'
};

inline csi_reader csi_read(const uint8_t* parameters, uint32_t length,
                           uint32_t field_limit = 0xFFFFFFFFu) {
    return {parameters, parameters + length, field_limit, 0};
}

// The next field, or false when there is none.
inline bool csi_next(csi_reader& r, csi_parameter& p) {
    if (r.fields_left == 0) return false;
    // Kept in locals: the stores into `p` could otherwise alias the reader.
    const uint8_t* at = r.at;
    const uint8_t* const start = at;
    const uint8_t* const end = r.end;
    uint32_t value = 0;
    uint8_t flags = r.next_flags;
    for (; at < end; at++) {
        uint32_t digit = *at - static_cast<uint32_t>('0');
        if (digit >= 10) break;
        if (value < 100000000)
            value = value * 10 + digit;
        else
            flags |= csi_too_large;
    }
    uint32_t digit_count = static_cast<uint32_t>(at - start);
    if (digit_count == 0) flags |= csi_missing;
    if (value > 255 || (flags & csi_too_large)) flags |= csi_large;
    uint32_t left = r.fields_left - 1;
    uint8_t next = 0;
    if (at < end && (*at == ';' || *at == ':')) {
        next = *at == ':' ? csi_sub : 0;
        at++;
    } else {
        left = 0;
    }
    r.at = at;
    r.fields_left = left;
    r.next_flags = next;
    p.value = value;
    p.flags = flags;
    p.digits = start;
    p.digit_count = digit_count;
    return true;
}

// True when the field after the last one read is a sub-parameter of it.
inline bool csi_sub_follows(const csi_reader& r) {
    return r.fields_left > 0 && (r.next_flags & csi_sub);
}

// The number as written, wrapped at 2^32: the rule of the classic flavours.
uint32_t csi_wrapped(const csi_parameter& p);

// Parameter bytes made of digits, ';' and ':' only (private markers and
// intermediate bytes are not).
bool csi_well_formed(const uint8_t* parameters, uint32_t length);

// The fields all at once, the first csi_field_limit of them: for functions
// that look at their fields by position.
const uint32_t csi_field_limit = 64;

struct csi_parameters {
    csi_parameter field[csi_field_limit];
    uint32_t count;       // at least 1
    bool sub_parameters;  // some field follows a ':'
};

// False when the bytes are not well formed; `list` then means nothing.
bool split_csi(const uint8_t* parameters, uint32_t length, csi_parameters& list);

// The first field, or `if_absent` when it is missing or 0 (counts and
// positions count from 1).
inline uint32_t csi_count(const csi_parameters& list, uint32_t if_absent) {
    uint32_t value = list.field[0].value;
    return value == 0 ? if_absent : value;
}
