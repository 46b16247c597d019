// The table of CSI sequences, as tmux's input table is: one row per final
// byte, marker and intermediate byte, sorted. A sequence of another shape,
// or with a key that has no row, changes nothing.
#include "terminal/csi_table.h"

constexpr csi_entry csi_table[] = {
    {'@', 0, 0, csi_insert_chars},   // ICH
    {'A', 0, 0, csi_up},             // CUU
    {'B', 0, 0, csi_down},           // CUD
    {'C', 0, 0, csi_right},          // CUF
    {'D', 0, 0, csi_left},           // CUB
    {'E', 0, 0, csi_next_line},      // CNL
    {'F', 0, 0, csi_previous_line},  // CPL
    {'G', 0, 0, csi_column},         // CHA
    {'H', 0, 0, csi_position},       // CUP
    {'I', 0, 0, csi_tab},            // CHT
    {'J', 0, 0, csi_erase_display},  // ED
    // DECSED, the selective erase, spares protected cells; nothing is
    // protected here (DECSCA below is ignored), so it erases as ED does.
    {'J', '?', 0, csi_erase_display},
    {'K', 0, 0, csi_erase_line},       // EL
    {'K', '?', 0, csi_erase_line},     // DECSEL, as EL for the same reason
    {'L', 0, 0, csi_insert_lines},     // IL
    {'M', 0, 0, csi_delete_lines},     // DL
    {'P', 0, 0, csi_delete_chars},     // DCH
    {'S', 0, 0, csi_scroll_up},        // SU
    {'S', '?', 0, csi_ignore},         // XTSMGRAPHICS: sixel and ReGIS registers
    {'T', 0, 0, csi_scroll_down},      // SD
    {'T', '>', 0, csi_ignore},         // XTRMTITLE: how titles are reported
    {'X', 0, 0, csi_erase_chars},      // ECH
    {'Z', 0, 0, csi_back_tab},         // CBT
    {'`', 0, 0, csi_column},           // HPA
    {'a', 0, 0, csi_right},            // HPR
    {'b', 0, 0, csi_repeat},           // REP
    {'c', 0, 0, csi_ignore},           // DA: an answer to the program
    {'c', '=', 0, csi_ignore},         // DA3: an answer
    {'c', '>', 0, csi_ignore},         // DA2: an answer
    {'d', 0, 0, csi_row},              // VPA
    {'e', 0, 0, csi_row_down},         // VPR
    {'f', 0, 0, csi_position},         // HVP
    {'g', 0, 0, csi_clear_tabs},       // TBC
    {'h', 0, 0, csi_set_ansi_mode},    // SM
    {'h', '?', 0, csi_set_mode},       // DECSET
    {'i', 0, 0, csi_ignore},           // MC: printing
    {'i', '?', 0, csi_ignore},         // MC, DEC's: printing
    {'l', 0, 0, csi_reset_ansi_mode},  // RM
    {'l', '?', 0, csi_reset_mode},     // DECRST
    {'m', 0, 0, csi_sgr},              // SGR
    {'m', '>', 0, csi_ignore},         // XTMODKEYS: the keyboard
    {'n', 0, 0, csi_ignore},           // DSR: an answer
    {'n', '>', 0, csi_ignore},         // XTMODKEYS off: the keyboard
    {'n', '?', 0, csi_ignore},         // DECDSR: an answer
    {'p', 0, '!', csi_soft_reset},     // DECSTR
    {'p', 0, '$', csi_ignore},         // DECRQM: an answer
    {'p', '>', 0, csi_ignore},         // XTSMPOINTER: the mouse pointer
    {'p', '?', '$', csi_ignore},       // DECRQM of a DEC mode: an answer
    {'q', 0, 0, csi_ignore},           // DECLL: the keyboard's lights
    {'q', 0, ' ', csi_ignore},         // DECSCUSR: the cursor's shape
    {'q', 0, '"', csi_ignore},         // DECSCA: protection, which no erase here heeds
    {'q', '>', 0, csi_ignore},         // XTVERSION: an answer
    {'r', 0, 0, csi_region},           // DECSTBM
    // XTRESTORE and XTSAVE keep DEC modes aside in xterm; xterm.js has
    // neither, and neither has this terminal.
    {'r', '?', 0, csi_ignore},
    {'s', 0, 0, csi_save},      // SCOSC
    {'s', '?', 0, csi_ignore},  // XTSAVE
    // Window operations: the size is the one -size chose, reports are
    // answers, and the title stack is the program's own business.
    {'t', 0, 0, csi_ignore},
    {'t', '>', 0, csi_ignore},  // XTSMTITLE: how titles are reported
    {'u', 0, 0, csi_restore},   // SCORC
    // The keyboard protocol of kitty, which programs ask for and xterm
    // ignores: not SCORC.
    {'u', '<', 0, csi_ignore},
    {'u', '=', 0, csi_ignore},
    {'u', '>', 0, csi_ignore},
    {'u', '?', 0, csi_ignore},
    {'x', 0, 0, csi_ignore},  // DECREQTPARM: an answer
};

const uint32_t csi_table_size = sizeof csi_table / sizeof csi_table[0];

namespace {

constexpr uint32_t key_of(uint8_t final_byte, uint8_t marker, uint8_t intermediate) {
    return static_cast<uint32_t>(final_byte) << 16 | static_cast<uint32_t>(marker) << 8 |
           intermediate;
}

constexpr bool sorted() {
    for (uint32_t i = 1; i < csi_table_size; i++) {
        const csi_entry &a = csi_table[i - 1], &b = csi_table[i];
        if (key_of(a.final_byte, a.marker, a.intermediate) >=
            key_of(b.final_byte, b.marker, b.intermediate))
            return false;
    }
    return true;
}
static_assert(sorted(), "the rows are sorted, each key once");

bool is_intermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x2f; }

}  // namespace

bool csi_parts_of(const uint8_t* sequence, uint32_t length, csi_parts& parts) {
    // ESC '[' ... final byte; the scan loop has cut it so.
    const uint8_t* at = sequence + 2;
    uint32_t count = length - 3;
    parts.final_byte = sequence[length - 1];
    parts.marker = 0;
    if (count > 0 && at[0] >= '<' && at[0] <= '?') {
        parts.marker = at[0];
        at++;
        count--;
    }
    uint32_t intermediates = 0;
    while (intermediates < count && is_intermediate(at[count - 1 - intermediates])) intermediates++;
    if (intermediates > 1) return false;
    parts.intermediate = intermediates ? at[count - 1] : 0;
    parts.parameters = at;
    parts.parameter_length = count - intermediates;
    return true;
}

namespace {

// Where the rows of each final byte begin: the search is one lookup and a
// few rows, the same for every sequence, SGR the first of its own.
struct row_index {
    uint8_t first[0x7f - 0x40 + 1];  // the final bytes 0x40 to 0x7E, and the end
};

constexpr row_index make_index() {
    row_index index = {};
    uint32_t row = 0;
    for (uint32_t final_byte = 0x40; final_byte <= 0x7f; final_byte++) {
        while (row < csi_table_size && csi_table[row].final_byte < final_byte) row++;
        index.first[final_byte - 0x40] = static_cast<uint8_t>(row);
    }
    return index;
}
static_assert(csi_table_size < 256, "a row's place fits the index");
constexpr row_index rows_of = make_index();

}  // namespace

const csi_entry* find_csi(uint8_t final_byte, uint8_t marker, uint8_t intermediate) {
    if (final_byte < 0x40 || final_byte > 0x7e) return nullptr;
    uint32_t end = rows_of.first[final_byte - 0x3f];
    for (uint32_t row = rows_of.first[final_byte - 0x40]; row < end; row++) {
        const csi_entry& e = csi_table[row];
        if (e.marker == marker && e.intermediate == intermediate) return &e;
    }
    return nullptr;
}
