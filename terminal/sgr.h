// The SGR interpreter: applies the parameters of an SGR sequence (ESC '['
// parameters 'm') to a pen. One interpreter serves every flavour; a profile
// names the rules that differ between them, and tests/fake/sgr_test.cpp
// holds a table of cases with what each profile makes of them.
#pragma once

#include <stdint.h>

#include "terminal/pen.h"

enum sgr_profile : uint8_t {
    // The HTML and console flavours, as the old converter had it: 16 colours
    // only (an extended colour becomes the nearest of them), 7 swaps the two
    // colours at once, 4 underlines. Bold (1) is a flag of its own, reset by
    // 22 and 0, that brightens whatever colour 0-7 the foreground ends up
    // with (classic_foreground), in any order, as every terminal shows
    // ESC[1;31m and ESC[31;1m alike; every other code is ignored.
    // Numbers wrap at 2^32 as written. A colour group 38, 48 or 58 takes its
    // selector, and the values 5;N or 2;R;G;B as far as they go. The pen
    // holds the 16 colours as color_palette | 0-15, starting from
    // classic_pen.
    sgr_classic,
    // -screen, as a terminal does it: bold, dim, italic, the underline
    // styles and colour, blink, inverse, conceal, strike and overline and
    // their resets; 256 and true colours in the ';' and ':' forms. A number
    // too large for anything is no code; a ';' colour group cut short or with
    // another selector ends the sequence; a code with sub-parameters other
    // than 4 and the colour groups is ignored. The first csi_field_limit
    // fields count.
    sgr_terminal,
};

// Where every classic sequence starts: light grey on black, nothing else.
constexpr screen_pen classic_pen = {color_palette | 7, color_palette | 0, color_default, 0, 0};

// The foreground of a classic pen, 0-15, bold brightening colours 0-7.
inline uint32_t classic_foreground(const screen_pen& pen) {
    uint32_t entry = pen.foreground & 15;
    return (pen.flags & pen_bold) && entry < 8 ? entry + 8 : entry;
}

// `parameters` are the bytes between ESC '[' and the final 'm'. The terminal
// profile ignores a sequence whose parameters are not digits, ';' and ':'.
void apply_sgr_fields(screen_pen& pen, sgr_profile profile, const uint8_t* parameters,
                      uint32_t length);
// One code, as apply_sgr_fields applies a sequence of that one field.
void apply_sgr_code(screen_pen& pen, sgr_profile profile, uint32_t code);

// What a code does to a pen: keeps the bits of `keep` and sets those of
// `set`, field by field, which is two 64-bit steps. Every code of the
// terminal profile but the colour groups is one: a look-up and no branch,
// as codes change from one sequence to the next and a switch over them
// would be mispredicted nearly every time.
struct sgr_op {
    screen_pen keep;
    screen_pen set;
};
const uint32_t sgr_codes = 108;  // 0-107; every code from 108 on does nothing
struct sgr_op_table {
    sgr_op of[sgr_codes + 1];
};
extern const sgr_op_table sgr_terminal_ops;

inline void apply_sgr_op(screen_pen& pen, const sgr_op& op) {
    uint64_t word[2], keep[2], set[2];
    __builtin_memcpy(word, &pen, sizeof word);
    __builtin_memcpy(keep, &op.keep, sizeof keep);
    __builtin_memcpy(set, &op.set, sizeof set);
    word[0] = (word[0] & keep[0]) | set[0];
    word[1] = (word[1] & keep[1]) | set[1];
    __builtin_memcpy(&pen, word, sizeof word);
}

// One code of the terminal profile that opens no colour group (a lone 38,
// 48 or 58 does nothing, as here).
inline void apply_terminal_code(screen_pen& pen, uint32_t code) {
    apply_sgr_op(pen, sgr_terminal_ops.of[code < sgr_codes ? code : sgr_codes]);
}

// One code that opens no colour group.
__attribute__((always_inline)) inline void apply_sgr_one(screen_pen& pen, sgr_profile profile,
                                                         uint32_t code) {
    if (profile == sgr_terminal)
        apply_terminal_code(pen, code);
    else
        apply_sgr_code(pen, profile, code);
}

// Nearly every SGR sequence of coloured output is one or two codes of at
// most three digits each, or none (ESC[m, ESC[0m, ESC[32m, ESC[01;34m): they
// need no fields, and this is inline so that it costs no more than the codes
// themselves. An empty field is 0, as in the fields. A lone 38, 48 or 58
// changes nothing in either profile, as a group with no selector, so only a
// first code that opens a colour group needs the fields.
__attribute__((always_inline)) inline void apply_sgr_at_once(screen_pen& pen, sgr_profile profile,
                                                             const uint8_t* parameters,
                                                             uint32_t length) {
    // The commonest forms at once, without the loop: none, one or two
    // digits (ESC[m, ESC[1m, ESC[32m), and two codes of which the second
    // has two digits (ESC[1;31m, ESC[01;34m).
    if (length <= 2) {
        if (length == 0) {
            apply_sgr_one(pen, profile, 0);
            return;
        }
        uint32_t d0 = parameters[0] - static_cast<uint32_t>('0');
        uint32_t d1 = length == 2 ? parameters[1] - static_cast<uint32_t>('0') : 0;
        if (d0 < 10 && d1 < 10) {
            apply_sgr_one(pen, profile, length == 2 ? d0 * 10 + d1 : d0);
            return;
        }
    } else if ((length == 4 || length == 5) && parameters[length - 3] == ';') {
        uint32_t d0 = parameters[0] - static_cast<uint32_t>('0');
        uint32_t d1 = length == 5 ? parameters[1] - static_cast<uint32_t>('0') : 0;
        uint32_t d2 = parameters[length - 2] - static_cast<uint32_t>('0');
        uint32_t d3 = parameters[length - 1] - static_cast<uint32_t>('0');
        uint32_t first = length == 5 ? d0 * 10 + d1 : d0;
        if (((d0 > 9) | (d1 > 9) | (d2 > 9) | (d3 > 9)) == 0 && first != 38 && first != 48 &&
            first != 58) {
            apply_sgr_one(pen, profile, first);
            apply_sgr_one(pen, profile, d2 * 10 + d3);
            return;
        }
    }
    if (length <= 7) {
        uint32_t first = 0, code = 0, digits = 0, i = 0;
        bool two = false;
        for (; i < length; i++) {
            uint32_t digit = parameters[i] - static_cast<uint32_t>('0');
            if (digit < 10) {
                code = code * 10 + digit;
                if (++digits > 3) break;
            } else {
                if (parameters[i] != ';' || two) break;
                two = true;
                first = code;
                code = 0;
                digits = 0;
            }
        }
        if (i == length && !(two && (first == 38 || first == 48 || first == 58))) {
            if (two) apply_sgr_one(pen, profile, first);
            apply_sgr_one(pen, profile, code);
            return;
        }
    }
    apply_sgr_fields(pen, profile, parameters, length);
}
// apply_sgr where it is called for every sequence of a page: there always
// inline, elsewhere as the compiler finds best.
inline void apply_sgr(screen_pen& pen, sgr_profile profile, const uint8_t* parameters,
                      uint32_t length) {
    apply_sgr_at_once(pen, profile, parameters, length);
}
