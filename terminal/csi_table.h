// Which function a CSI sequence names: its private marker, its intermediate
// byte and its final byte, looked up in one sorted table. The sequences the
// terminal knows but that change nothing it shows (answers, cursor shapes,
// keyboard modes) are rows too, so that what is ignored is written down.
#pragma once

#include <stdint.h>

enum csi_action : uint8_t {
    csi_ignore,  // known, and nothing on the screen changes
    csi_insert_chars,
    csi_up,
    csi_down,
    csi_right,
    csi_left,
    csi_next_line,
    csi_previous_line,
    csi_column,
    csi_position,
    csi_tab,
    csi_erase_display,
    csi_erase_line,
    csi_insert_lines,
    csi_delete_lines,
    csi_delete_chars,
    csi_scroll_up,
    csi_scroll_down,
    csi_erase_chars,
    csi_back_tab,
    csi_row,
    csi_row_down,
    csi_clear_tabs,
    csi_set_mode,
    csi_reset_mode,
    csi_set_ansi_mode,
    csi_reset_ansi_mode,
    csi_sgr,
    csi_region,
    csi_save,
    csi_restore,
    csi_repeat,
    csi_soft_reset,
};

struct csi_entry {
    uint8_t final_byte;
    uint8_t marker;        // '<' to '?' before the parameters, else 0
    uint8_t intermediate;  // 0x20 to 0x2F before the final byte, else 0
    csi_action action;
};

// The parts of a sequence ESC '[' parameter bytes, intermediate bytes,
// final byte.
struct csi_parts {
    uint8_t marker;
    uint8_t intermediate;
    uint8_t final_byte;
    const uint8_t* parameters;  // without the marker
    uint32_t parameter_length;
};

// False when the sequence has more than one intermediate byte: no row has.
// The parameters are left as they are (a marker after the first byte among
// them makes them no list of fields).
bool csi_parts_of(const uint8_t* sequence, uint32_t length, csi_parts& parts);

// The row of the sequence, or none: the terminal ignores it.
const csi_entry* find_csi(uint8_t final_byte, uint8_t marker, uint8_t intermediate);

// The rows, sorted by final byte, marker and intermediate byte.
extern const csi_entry csi_table[];
extern const uint32_t csi_table_size;
