// The SGR interpreter and its two profiles.
#include "terminal/sgr.h"

#include "core/csi.h"
#include "terminal/palette.h"

namespace {

// Only the low three bits of the style are kept, so that a larger number cannot reach the flags
// beside the field: 9 is stored as 1.
void set_underline(screen_pen& pen, uint32_t style) {
    pen.flags =
        static_cast<uint16_t>((pen.flags & ~pen_underline) | ((style & 7) << pen_underline_shift));
}

// Declared only: the bodies are the two specialisations below, one for each profile.
template <sgr_profile profile>
void apply_code(screen_pen& pen, uint32_t code);

// What a classic code does to the pen, for every code but 7, which swaps
// the colours.
constexpr sgr_op_table make_classic_ops() {
    sgr_op_table table = {};
    // All bits kept and none set leaves a pen as it is. Each entry starts so, and those not
    // changed below stay so, the extra one at sgr_codes included.
    const screen_pen all = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 0xFFFF};
    for (sgr_op& op : table.of) op = {all, {0, 0, 0, 0, 0}};
    // Nothing is kept, so every field comes from classic_pen, the link too.
    table.of[0] = {{0, 0, 0, 0, 0}, classic_pen};
    table.of[1].set.flags = pen_bold;
    table.of[22].keep.flags = static_cast<uint16_t>(~pen_bold);
    table.of[4].keep.flags = static_cast<uint16_t>(~pen_underline);
    table.of[4].set.flags = 1 << pen_underline_shift;
    for (uint32_t code = 0; code < sgr_codes; code++) {
        sgr_op& op = table.of[code];
        uint32_t n = code % 10;
        bool foreground = (code >= 30 && code <= 37) || code == 39 || (code >= 90 && code <= 97);
        bool background = (code >= 40 && code <= 47) || code == 49 || (code >= 100 && code <= 107);
        // The entry of the sixteen: 33 gives 3, 94 gives 4 + 8 = 12, 101 gives 1 + 8 = 9. 39 and
        // 49 go back to the colours of classic_pen. For a code in neither range the value is not
        // used.
        uint32_t colour = code == 39 ? 7 : code == 49 ? 0 : code >= 90 ? n + 8 : n;
        if (foreground) {
            // The old colour must go first, as `set` is ORed in: entry 1 over entry 2 would
            // otherwise make 3.
            op.keep.foreground = 0;
            op.set.foreground = color_palette | colour;
        }
        if (background) {
            op.keep.background = 0;
            op.set.background = color_palette | colour;
        }
    }
    return table;
}
constexpr sgr_op_table classic_ops = make_classic_ops();

// What a terminal code does to the pen: 0 resets it whole, the others set
// or clear flags, an underline style or a colour.
constexpr sgr_op_table make_terminal_ops() {
    sgr_op_table table = {};
    const screen_pen all = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 0xFFFF};
    for (sgr_op& op : table.of) op = {all, {0, 0, 0, 0, 0}};
    table.of[0] = {{0, 0, 0, 0, 0}, default_pen};
    auto set = [&](uint32_t code, uint16_t flag) { table.of[code].set.flags = flag; };
    // Clears without setting, while `set` above keeps every flag, so that flags add up: 1 then 3
    // is bold and italic.
    auto clear = [&](uint32_t code, uint16_t flags) {
        table.of[code].keep.flags = static_cast<uint16_t>(~flags);
    };
    // The style is a number in a field of several bits, so the old one is masked out before the
    // new one goes in: style 1 ORed onto 2 would read as 3.
    auto underline = [&](uint32_t code, uint16_t style) {
        table.of[code].keep.flags = static_cast<uint16_t>(~pen_underline);
        table.of[code].set.flags = static_cast<uint16_t>(style << pen_underline_shift);
    };
    set(1, pen_bold);
    set(2, pen_dim);
    set(3, pen_italic);
    underline(4, 1);
    set(5, pen_blink);
    set(6, pen_blink);
    set(7, pen_inverse);
    set(8, pen_conceal);
    set(9, pen_strike);
    underline(21, 2);
    // One code ends both: after 1;2;22 neither bold nor dim is left.
    clear(22, pen_bold | pen_dim);
    clear(23, pen_italic);
    underline(24, 0);
    clear(25, pen_blink);
    clear(27, pen_inverse);
    clear(28, pen_conceal);
    clear(29, pen_strike);
    set(53, pen_overline);
    clear(55, pen_overline);
    // With nothing kept and `set` still 0, the colour field becomes 0; the same goes for 49 and
    // 59.
    table.of[39].keep.foreground = 0;
    table.of[49].keep.background = 0;
    table.of[59].keep.underline_color = 0;
    for (uint32_t n = 0; n < 8; n++) {
        table.of[30 + n].keep.foreground = 0;
        table.of[30 + n].set.foreground = color_palette | n;
        table.of[90 + n].keep.foreground = 0;
        table.of[90 + n].set.foreground = color_palette | (n + 8);
        table.of[40 + n].keep.background = 0;
        table.of[40 + n].set.background = color_palette | n;
        table.of[100 + n].keep.background = 0;
        table.of[100 + n].set.background = color_palette | (n + 8);
    }
    return table;
}

template <>
void apply_code<sgr_classic>(screen_pen& pen, uint32_t code) {
    // No table entry can do this, as an operation masks and sets bits within a field but moves
    // none between fields. A second 7 swaps the colours back, and a 31 after a 7 sets the new
    // foreground.
    if (code == 7) {
        uint32_t swap = pen.foreground;
        pen.foreground = pen.background;
        pen.background = swap;
        return;
    }
    apply_sgr_op(pen, classic_ops.of[code < sgr_codes ? code : sgr_codes]);
}

template <>
void apply_code<sgr_terminal>(screen_pen& pen, uint32_t code) {
    apply_terminal_code(pen, code);
}

bool colour_group(uint32_t code) { return code == 38 || code == 48 || code == 58; }

// Call it only with a code that colour_group accepts: whatever is not 38 or 48 is taken for 58.
uint32_t* colour_target(screen_pen& pen, uint32_t code) {
    if (code == 38) return &pen.foreground;
    if (code == 48) return &pen.background;
    return &pen.underline_color;
}

// --- Classic ------------------------------------------------------------------

// 38, 48 or 58 and what follows: the selector, then 5;N or 2;R;G;B. The
// nearest of the sixteen stands for the colour; an underline colour, a value
// above 255 or a group cut short changes nothing.
void classic_colour(screen_pen& pen, uint32_t code, csi_reader& r) {
    // Reads from the caller's reader, so the fields taken here are not applied as codes
    // afterwards.
    csi_parameter selector;
    if (!csi_next(r, selector)) return;
    bool large = selector.flags & csi_large;
    // With another selector only the selector is used up: in 38;7;1 the 7 swaps nothing, and the 1
    // still sets bold.
    uint32_t count = !large && selector.value == 5 ? 1 : !large && selector.value == 2 ? 3 : 0;
    if (count == 0) return;
    uint8_t values[3];
    bool in_range = true;
    for (uint32_t i = 0; i < count; i++) {
        csi_parameter value;
        if (!csi_next(r, value)) return;
        if (value.flags & csi_large) in_range = false;
        values[i] = static_cast<uint8_t>(value.value);
    }
    // Tested only after all the values are read, so that a group without effect is still passed
    // over whole: 58;5;1 does not set bold.
    if (!in_range || code == 58) return;
    uint32_t entry = count == 1 ? nearest_entry_of_index(values[0])
                                : nearest_palette_entry(values[0], values[1], values[2]);
    *colour_target(pen, code) = color_palette | entry;
}

void classic_fields(screen_pen& pen, const uint8_t* parameters, uint32_t length) {
    // The classic flavours know no sub-parameters: a ':' ends the fields.
    // (The scan loop hands them no such sequence as an SGR one.)
    uint32_t end = 0;
    while (end < length && parameters[end] != ':') end++;
    // Codes go straight to the pen, so those before a ':' stand: 1;4:3 gives bold and underline,
    // and the 3 is not read.
    csi_reader r = csi_read(parameters, end);
    csi_parameter field;
    while (csi_next(r, field)) {
        // A number flagged csi_large opens no group, even if it wraps to 38: the fields after it
        // are then read as codes.
        if (!(field.flags & csi_large) && colour_group(field.value))
            classic_colour(pen, field.value, r);
        else
            apply_code<sgr_classic>(pen, csi_wrapped(field));
    }
}

// --- Terminal -----------------------------------------------------------------

bool rgb_value(const csi_parameter* f, uint32_t* rgb) {
    // All three are tested before any is shifted, so none spills into its neighbour; on false
    // `rgb` is left unwritten. 255, 128, 0 gives 0xFF8000 below the colour's kind.
    if (f[0].value > 255 || f[1].value > 255 || f[2].value > 255) return false;
    *rgb = color_rgb | (f[0].value << 16) | (f[1].value << 8) | f[2].value;
    return true;
}

// 38, 48 or 58 with its sub-parameters: 5:N, 2:R:G:B or 2:colour-space:R:G:B.
void colon_colour(screen_pen& pen, uint32_t code, const csi_parameter* sub, uint32_t count) {
    // `count` may be above the five the caller stores, but no test reads past sub[4]. The two
    // empty branches have their colour from rgb_value already: 2:255:128:0 has a count of 4,
    // 2::255:128:0 a count of 5 with the colour space skipped.
    uint32_t colour;
    if (count >= 2 && sub[0].value == 5 && sub[1].value <= 255)
        colour = color_indexed | sub[1].value;
    else if (count == 4 && sub[0].value == 2 && rgb_value(sub + 1, &colour)) {
    } else if (count >= 5 && sub[0].value == 2 && rgb_value(sub + 2, &colour)) {
    } else
        return;
    *colour_target(pen, code) = colour;
}

// Applied to a copy of the pen, which replaces it only when all the
// parameter bytes are digits, ';' and ':'.
void terminal_fields(screen_pen& pen, const uint8_t* parameters, uint32_t length) {
    screen_pen result = pen;
    csi_reader r = csi_read(parameters, length, csi_field_limit);
    csi_parameter field;
    while (csi_next(r, field)) {
        uint32_t code = field.value;
        if (csi_sub_follows(r)) {
            const uint32_t kept = 5;
            csi_parameter sub[kept];
            uint32_t subs = 0;
            csi_parameter extra;
            while (csi_sub_follows(r)) {
                // Those beyond the fifth are read into `extra` and still counted, so that the
                // reader gets past them and 4:1:2 is not mistaken for 4:1.
                csi_next(r, subs < kept ? sub[subs] : extra);
                subs++;
            }
            // 4: with nothing after the colon is a plain underline, as 4 is; 4:0 removes it.
            if (code == 4 && subs == 1)
                set_underline(result, (sub[0].flags & csi_missing) ? 1 : sub[0].value);
            else if (colour_group(code))
                colon_colour(result, code, sub, subs);
            // The code never reaches the table, so 1:2 does not set bold.
            continue;
        }
        if (colour_group(code)) {
            // The ';' form: 38;5;N or 38;2;R;G;B, its values plain fields. A
            // group cut short or with another selector leaves the rest of
            // the sequence unreadable.
            csi_parameter f[4];
            if (!csi_next(r, f[0])) break;
            uint32_t values = f[0].value == 5 ? 1 : f[0].value == 2 ? 3 : 0;
            uint32_t read = 0;
            while (read < values && csi_next(r, f[read + 1])) read++;
            // Leaves the loop but not the function: in 1;38;9;4 the bold stays in `result`, and
            // the 4 is not applied.
            if (values == 0 || read < values) break;
            uint32_t colour;
            if (values == 1 && f[1].value <= 255)
                *colour_target(result, code) = color_indexed | f[1].value;
            else if (values == 3 && rgb_value(f + 1, &colour))
                *colour_target(result, code) = colour;
            // A value out of range spoils only its own group: 38;5;300;1 leaves the colour alone
            // and sets bold.
            continue;
        }
        apply_code<sgr_terminal>(result, code);
    }
    // Nearly always every byte has been read by now.
    if (r.at == r.end || csi_well_formed(r.at, static_cast<uint32_t>(r.end - r.at))) pen = result;
}

}  // namespace

// The header's inline apply_terminal_code reads this table from other files, so it needs external
// linkage, which a const at namespace scope lacks by default.
extern const sgr_op_table sgr_terminal_ops = make_terminal_ops();

void apply_sgr_code(screen_pen& pen, sgr_profile profile, uint32_t code) {
    if (profile == sgr_terminal)
        apply_code<sgr_terminal>(pen, code);
    else
        apply_code<sgr_classic>(pen, code);
}

// The terminal profile may leave the pen wholly unchanged, as it stores its result at the end; the
// classic one writes as it reads.
void apply_sgr_fields(screen_pen& pen, sgr_profile profile, const uint8_t* parameters,
                      uint32_t length) {
    if (profile == sgr_terminal)
        terminal_fields(pen, parameters, length);
    else
        classic_fields(pen, parameters, length);
}
