// The terminal's interpreter: decodes UTF-8, applies controls, escapes, CSI
// sequences and OSC strings to the screen (terminal/grid.h), whose
// rows go to a writer as they leave it.
#include "terminal/terminal.h"

#include "core/csi.h"
#include "core/options.h"
#include "runtime/runtime.h"
#include "terminal/csi_table.h"
#include "terminal/sgr.h"
#include "terminal/width.h"

namespace {

// A control string longer than string_limit is cut there.
const uint32_t string_limit = small_limits ? 48 : 65536 + 16;
// When the table of links is first compacted.
const uint32_t first_links_limit = small_limits ? 2 : 256;
const uint32_t first_uris_limit = small_limits ? 32 : 16384;

uint32_t larger(uint32_t a, uint32_t b) { return a > b ? a : b; }
uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

screen_pen linked(screen_pen pen, uint16_t link) {
    pen.link = link;
    return pen;
}

// Field `i` as tmux's input_get takes it: `if_absent` when it is missing or
// empty, at least `least`.
uint32_t field_value(const csi_parameters& list, uint32_t i, uint32_t least, uint32_t if_absent) {
    if (i >= list.count || (list.field[i].flags & csi_missing)) return if_absent;
    uint32_t value = list.field[i].value;
    return value < least ? least : value;
}

screen_pen blank_pen(const terminal& t) {
    screen_pen blank = default_pen;
    blank.background = t.pen.background;
    return blank;
}

// The pen changed: what the screen paints its blanks in follows.
void pen_changed(terminal& t) { t.grid.background = t.pen.background; }

// --- Links ----------------------------------------------------------------------------

// Makes room in a full table of links: only those a pen of some row (or a
// saved pen, or the page's element still open across a wrap) refers to are
// kept, renumbered everywhere. `thorough` when the table has no room left:
// the rows' looks are compacted first.
void collect_links(terminal& t, bool thorough) {
    t.links_asked = 0;
    uint32_t count = links_count(t.links);
    uint16_t* kept =
        static_cast<uint16_t*>(HeapAlloc(GetProcessHeap(), 0, (count + 1) * sizeof(uint16_t)));
    if (!kept) return;
    for (uint32_t i = 0; i <= count; i++) kept[i] = 0;
    screen_grid& g = t.grid;
    screen_buffer* buffers[2] = {&g.main, &g.alternate};
    auto has_links = [](const screen_row& row) {
        for (uint32_t p = 0; p < row.pen_count; p++)
            if (row.pens[p].link) return true;
        return false;
    };
    // A row compacts its table of pens only when it fills, so it may still
    // hold pens no cell shows, and their links: the rows with links are
    // compacted first, while their cells are not many more than the links,
    // so that the collection frees those too at a cost in step with it.
    uint64_t linked_cells = 0;
    for (screen_buffer* b : buffers)
        for (uint32_t y = 0; thorough && b->lines && y < g.rows; y++)
            if (has_links(b->lines[y])) linked_cells += b->lines[y].length;
    bool compact_rows = thorough && linked_cells <= 16 * (static_cast<uint64_t>(count) + 1024);
    uint64_t work = count + (compact_rows ? linked_cells : 0);
    for (screen_buffer* b : buffers) {
        if (!b->lines) continue;
        for (uint32_t y = 0; y < g.rows; y++) {
            screen_row& row = b->lines[y];
            if (compact_rows && has_links(row)) row_compact_pens(row);
            for (uint32_t p = 0; p < row.pen_count; p++) kept[row.pens[p].link] = 1;
            work += row.pen_count;
        }
    }
    // The next collection waits for links enough to pay for this one; one
    // that freed next to nothing makes the next wait twice as long, up to
    // a table's worth, as the links on the screen are the same.
    uint32_t wait = static_cast<uint32_t>(work / 256);
    kept[t.pen.link] = kept[t.saved.pen.link] = kept[t.before_alternate.pen.link] = 1;
    kept[t.writer.ops->held_link(t.writer.self)] = 1;
    kept[0] = 0;
    links_compact(t.links, kept);
    kept[0] = 0;
    for (screen_buffer* b : buffers) {
        if (!b->lines) continue;
        for (uint32_t y = 0; y < g.rows; y++) {
            screen_row& row = b->lines[y];
            for (uint32_t p = 0; p < row.pen_count; p++) row.pens[p].link = kept[row.pens[p].link];
            row.indexed = false;  // the pens changed: the index of a full table is stale
        }
    }
    t.pen.link = kept[t.pen.link];
    t.saved.pen.link = kept[t.saved.pen.link];
    t.before_alternate.pen.link = kept[t.before_alternate.pen.link];
    t.writer.ops->link_renumbered(t.writer.self, kept[t.writer.ops->held_link(t.writer.self)]);
    HeapFree(GetProcessHeap(), 0, kept);
    uint32_t freed = count - links_count(t.links);
    if (freed < wait / 4 && t.links_wait >= wait)
        wait = t.links_wait < link_entry_limit / 2 ? 2 * t.links_wait : link_entry_limit;
    t.links_wait = wait;
}

// Four bytes as a word, in the machine's order.
uint32_t word_of(const uint8_t* bytes) {
    uint32_t word;
    __builtin_memcpy(&word, bytes, sizeof word);
    return word;
}
uint32_t word_of(const char (&text)[5]) { return word_of(reinterpret_cast<const uint8_t*>(text)); }

// http, https, ftp, file and mailto, in any letter case, then ':': four
// bytes at once, a letter's case being one bit (0x20) that ':' has set.
bool safe_scheme(const uint8_t* uri, uint32_t length) {
    if (length < 4) return false;
    static const uint8_t three_letters[4] = {0x20, 0x20, 0x20, 0};
    uint32_t first = word_of(uri);
    if ((first | word_of(three_letters)) == word_of("ftp:")) return true;
    if (length < 5) return false;
    uint32_t lowered = first | word_of("    ");
    auto letter = [&](uint32_t i, char c) { return (uri[i] | 0x20) == c; };
    if (lowered == word_of("http"))
        return uri[4] == ':' || (length > 5 && letter(4, 's') && uri[5] == ':');
    if (lowered == word_of("file")) return uri[4] == ':';
    return lowered == word_of("mail") && length > 6 && letter(4, 't') && letter(5, 'o') &&
           uri[6] == ':';
}

void apply_link(terminal& t, const uint8_t* text, uint32_t length, bool cut) {
    // Parameters, ';', then the URI; an empty URI ends the link.
    uint32_t i = 0;
    while (i < length && text[i] != ';') i++;
    if (i == length) return;
    const uint8_t* uri = text + i + 1;
    uint32_t uri_length = length - i - 1;
    t.pen.link = 0;
    // A link that is too long or of another scheme keeps its text only.
    if (cut || uri_length == 0 || !safe_scheme(uri, uri_length)) return;
    // The table is compacted to the links still on the screen long before
    // it is full, so that a long listing of links keeps little of them; the
    // next compaction waits until the table has doubled since.
    if (links_count(t.links) >= t.links_limit || t.links.uris.count >= t.uris_limit) {
        collect_links(t, false);
        t.links_limit = larger(first_links_limit, 2 * links_count(t.links));
        t.uris_limit = larger(first_uris_limit, 2 * t.links.uris.count);
    }
    uint16_t link = links_add(t.links, uri, uri_length);
    // A full table is collected again. When nearly every link in it is on
    // the screen that frees next to nothing, and a collection costs every
    // row of both screens: so it waits, the links that do not fit dropped
    // (their text stays), until enough links were asked for since the last
    // one to pay for it; what they overwrote is what the next one may free.
    if (link == 0 && t.links_asked >= t.links_wait) {
        collect_links(t, true);
        link = links_add(t.links, uri, uri_length);
    }
    t.links_asked++;
    t.pen.link = link;
}

// --- Characters -----------------------------------------------------------------------

const character_sets initial_sets = {{set_ascii, set_ascii, set_ascii, set_ascii}, 0, 0};

// DEC special graphics for ` to ~: the line drawing of curses boxes.
const uint16_t dec_graphics[31] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// Whether characters must take the one way that maps and inserts them.
void update_way(terminal& t) {
    t.one_by_one =
        t.insert_mode || t.sets.single_shift != 0 || t.sets.g[t.sets.in_use] != set_ascii;
}

// A character as the set in use (or a single shift's) shows it. A pending
// single shift is for the next character whatever it is, as in xterm: one
// beyond ASCII takes it and shows as itself, as the sets map ASCII only.
uint32_t in_set(terminal& t, uint32_t c) {
    uint8_t set = t.sets.g[t.sets.single_shift ? t.sets.single_shift : t.sets.in_use];
    if (t.sets.single_shift) {
        t.sets.single_shift = 0;
        update_way(t);
    }
    if (set == set_dec_graphics && c >= '`' && c <= '~') return dec_graphics[c - '`'];
    if (set == set_uk && c == '#') return 0x00A3;
    return c;
}

// The ways a printable character reaches put_shown: one character of any
// kind, a run of printable ASCII (shown as ASCII shows it), a batch of
// characters of width 1 that are no mark and are allowed on a page and in a
// text (decoded already), or such characters as three bytes of UTF-8 each,
// as they came (box drawing).
enum shown_way : uint8_t { way_one, way_ascii, way_narrow, way_three_bytes };

struct shown_characters {
    shown_way way;
    uint32_t count;          // way_ascii, way_narrow: how many
    const uint8_t* ascii;    // way_ascii, way_three_bytes
    const uint32_t* narrow;  // way_narrow
    uint32_t character;      // way_one
};

shown_characters one_character(uint32_t c) { return {way_one, 1, nullptr, nullptr, c}; }
shown_characters ascii_run(const uint8_t* text, uint32_t count) {
    return {way_ascii, count, text, nullptr, 0};
}
shown_characters narrow_batch(const uint32_t* batch, uint32_t count) {
    return {way_narrow, count, nullptr, batch, 0};
}
shown_characters three_byte_run(const uint8_t* bytes, uint32_t count) {
    return {way_three_bytes, count, bytes, nullptr, 0};
}

// A character of three bytes of UTF-8 (which have been checked).
uint32_t three_byte_character(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0] & 0x0F) << 12 |
           static_cast<uint32_t>(bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F);
}

// The one door of every printable character the terminal shows, whichever
// way it came, in `pen`: it remembers the last graphic character for REP,
// and it is the one place of insert mode, which takes only the way of one
// character (update_way). Returns how many characters it took: a run of
// ASCII may stop early (at least 1 is taken), three bytes each only go where
// the row keeps them as text (0 when none can), the other ways take them
// all.
__attribute__((always_inline)) inline uint32_t put_shown(terminal& t, output_sink* out,
                                                         const shown_characters& s,
                                                         const screen_pen& pen) {
    screen_grid& g = t.grid;
    uint32_t taken = s.count;
    uint32_t last;
    switch (s.way) {
    case way_ascii:
        taken = grid_put_ascii(g, out, s.ascii, s.count, pen);
        last = s.ascii[taken - 1];
        break;
    case way_narrow:
        if (s.count == 0) return 0;
        for (uint32_t k = 0; k < s.count;) {
            uint32_t put = grid_put_in_row(g, s.narrow + k, s.count - k, pen);
            if (put == 0) {
                grid_put_wrapping(g, out, s.narrow[k], 1, pen);
                put = 1;
            }
            k += put;
        }
        last = s.narrow[s.count - 1];
        break;
    case way_three_bytes:
        taken = grid_put_as_text(g, s.ascii, s.count, pen);
        if (taken == 0) return 0;
        last = three_byte_character(s.ascii + 3 * (taken - 1));
        break;
    case way_one:
    default: {
        last = allowed_character(s.character);
        uint32_t width = character_width(last);
        if (width == 0) {
            // A mark joins the character before it, which stays the last.
            if (grid_attach(g, out, last)) return 1;
            width = 1;
        }
        if (t.insert_mode) grid_insert_room(g, out, width);
        grid_put(g, out, last, width, pen);
        break;
    }
    }
    t.last_graphic = last;
    return taken;
}

// A character as it came: mapped by the character set first.
void write_character(terminal& t, output_sink* out, uint32_t c) {
    if (__builtin_expect(t.one_by_one, 0)) c = in_set(t, c);
    put_shown(t, out, one_character(c), t.pen);
}

// A character `count` times, a batch at a time: in insert mode each batch
// first makes room for itself at once, up to the right edge, which is what
// making room before each character comes to, at a shift of the row a
// batch rather than a character. Characters of one column go in as text
// does.
void repeat_in_batches(terminal& t, output_sink* out, uint32_t c, uint32_t width, uint32_t count) {
    const uint32_t batch = 64;
    uint8_t ascii[batch];
    uint32_t narrow[batch];
    bool is_ascii = c >= 0x20 && c < 0x7F;
    for (uint32_t i = 0; i < batch; i++) {
        ascii[i] = static_cast<uint8_t>(c);
        narrow[i] = c;
    }
    screen_grid& g = t.grid;
    bool inserting = t.insert_mode;
    while (count > 0) {
        uint32_t k = smaller(count, batch);
        if (inserting) {
            // Too little room left in the row (or a wrap pending): the next
            // character wraps as it makes its room.
            uint32_t room = g.cx < g.columns ? (g.columns - g.cx) / width : 0;
            if (room == 0) {
                put_shown(t, out, one_character(c), t.pen);
                count--;
                continue;
            }
            k = smaller(k, room);
            grid_insert_room(g, out, k * width);
        }
        // The room is made: the characters go in as they would without
        // insert mode.
        t.insert_mode = false;
        if (width == 1) {
            for (uint32_t put = 0; put < k;)
                put += put_shown(
                    t, out, is_ascii ? ascii_run(ascii, k - put) : narrow_batch(narrow, k - put),
                    t.pen);
        } else {
            for (uint32_t i = 0; i < k; i++) put_shown(t, out, one_character(c), t.pen);
        }
        t.insert_mode = inserting;
        count -= k;
    }
}

// REP: the character written right before it again, at most as many times
// as the screen holds. A REP right after it has nothing to repeat.
void repeat_last(terminal& t, output_sink* out, uint32_t count) {
    uint32_t c = t.repeatable;
    if (c == 0) return;
    uint32_t most = t.grid.columns * t.grid.rows;
    if (count > most) count = most;
    uint32_t width = character_width(c);
    if (width > 0 && allowed_character(c) == c)
        repeat_in_batches(t, out, c, width, count);
    else
        while (count-- > 0) put_shown(t, out, one_character(c), t.pen);
    t.last_graphic = 0;
}

// A sequence of a UTF-8 character left unfinished by something other than
// text shows as U+FFFD.
void finish_decoding(terminal& t, output_sink* out) {
    if (t.decoder.needed == 0) return;
    t.decoder.needed = 0;
    write_character(t, out, replacement);
}

void write_control(terminal& t, output_sink* out, uint8_t byte) {
    screen_grid& g = t.grid;
    bool after_character = t.last_graphic != 0;
    t.last_graphic = 0;
    switch (byte) {
    case '\n':
        // As a program's output reaches a terminal: through the terminal
        // driver, which makes LF a CR LF.
        grid_new_line(g, out);
        break;
    case '\v':
    case '\f': grid_line_feed(g, out); break;
    case '\r': grid_carriage_return(g); break;
    case '\b':
        // An overstrike is a character, BS and a character, as man writes
        // it; a BS after a move or another control only moves, as on a
        // terminal.
        grid_backspace(g, after_character);
        break;
    case '\t': grid_tab(g, 1); break;
    case 0x0E:  // SO
    case 0x0F:  // SI
        t.sets.in_use = byte == 0x0E ? 1 : 0;
        update_way(t);
        break;
    default: break;  // the other controls show nothing, as on a terminal
    }
}

// --- Escapes and CSI sequences ------------------------------------------------------------

void save_state(terminal& t, saved_state& into) {
    into.cursor = grid_save_cursor(t.grid);
    into.pen = t.pen;
    into.sets = t.sets;
}

void restore_state(terminal& t, const saved_state& from) {
    grid_restore_cursor(t.grid, from.cursor);
    uint16_t link = t.pen.link;
    t.pen = linked(from.pen, link);
    t.sets = from.sets;
    pen_changed(t);
    update_way(t);
}

const saved_state initial_state = {{0, 0, false}, default_pen, initial_sets};

void reset_terminal(terminal& t, output_sink* out) {
    t.pen = linked(default_pen, t.pen.link);
    pen_changed(t);
    grid_reset(t.grid, out);
    t.saved = initial_state;
    t.sets = initial_sets;
    t.insert_mode = false;
    update_way(t);
}

// ESC, an intermediate byte and a final byte: a character set for G0 to G3
// (ESC ( 0), or DECALN (ESC # 8).
void apply_intermediate_escape(terminal& t, const uint8_t* sequence, uint32_t length) {
    if (length != 3) return;
    uint8_t which = sequence[1], final_byte = sequence[2];
    if (which == '#') {
        if (final_byte == '8') grid_align(t.grid);
        return;
    }
    if (which < '(' || which > '+') return;
    // ASCII is B; the sets of other languages show as ASCII here.
    t.sets.g[which - '('] = final_byte == '0'   ? set_dec_graphics
                            : final_byte == 'A' ? set_uk
                                                : set_ascii;
    update_way(t);
}

// ESC and one byte.
void apply_short_escape(terminal& t, output_sink* out, uint8_t byte) {
    screen_grid& g = t.grid;
    switch (byte) {
    case '7': save_state(t, t.saved); break;
    case '8': restore_state(t, t.saved); break;
    case 'D': grid_line_feed(g, out); break;
    case 'E':
        grid_carriage_return(g);
        grid_line_feed(g, out);
        break;
    case 'H': grid_set_tab(g); break;
    case 'M': grid_reverse_index(g, out); break;
    case 'N':  // SS2 and SS3: G2 or G3 for the next character
    case 'O':
        t.sets.single_shift = byte == 'N' ? 2 : 3;
        update_way(t);
        break;
    case 'n':  // LS2 and LS3: G2 or G3 in use
    case 'o':
        t.sets.in_use = byte == 'n' ? 2 : 3;
        update_way(t);
        break;
    case 'c': reset_terminal(t, out); break;
    default: break;
    }
}

void set_private_mode(terminal& t, uint32_t mode, bool on) {
    screen_grid& g = t.grid;
    switch (mode) {
    case 6: grid_set_origin_mode(g, on); break;
    case 7: g.autowrap = on; break;
    case 47:
    case 1047:
        if (on)
            grid_show_alternate(g);
        else
            grid_show_main(g);
        break;
    case 1049:
        if (on && !grid_alternate_shown(g)) {
            save_state(t, t.before_alternate);
            grid_show_alternate(g);
        } else if (!on && grid_alternate_shown(g)) {
            grid_show_main(g);
            restore_state(t, t.before_alternate);
        }
        break;
    default: break;  // the cursor, the keyboard, the mouse: nothing to show
    }
}

// DECSTR: the modes, the character sets, the pen and the saved cursor as a
// new terminal has them (the saved cursor at home), the region the whole
// screen, as xterm does; what the screen shows and the cursor stay.
void soft_reset(terminal& t) {
    screen_grid& g = t.grid;
    g.top = 0;
    g.bottom = g.rows - 1;
    g.origin_mode = false;
    g.autowrap = true;
    t.insert_mode = false;
    t.pen = linked(default_pen, t.pen.link);
    pen_changed(t);
    t.sets = initial_sets;
    update_way(t);
    t.saved = initial_state;
}

// Each mode of the list in turn; of the ANSI modes only IRM (4) changes
// what shows.
void apply_modes(terminal& t, const csi_parameters& list, bool dec, bool on) {
    for (uint32_t i = 0; i < list.count; i++) {
        const csi_parameter& field = list.field[i];
        if (field.flags & csi_missing) continue;
        if (dec) {
            set_private_mode(t, field.value, on);
        } else if (field.value == 4) {
            t.insert_mode = on;
            update_way(t);
        }
    }
}

void apply_csi(terminal& t, output_sink* out, csi_action action, const csi_parameters& list) {
    screen_grid& g = t.grid;
    uint32_t n = field_value(list, 0, 1, 1);
    uint32_t mode = field_value(list, 0, 0, 0);
    switch (action) {
    case csi_insert_chars: grid_insert_chars(g, n, blank_pen(t)); break;
    case csi_up: grid_cursor_up(g, n); break;
    case csi_down: grid_cursor_down(g, n); break;
    case csi_right: grid_cursor_right(g, n); break;
    case csi_left: grid_cursor_left(g, n); break;
    case csi_next_line:
        grid_carriage_return(g);
        grid_cursor_down(g, n);
        break;
    case csi_previous_line:
        grid_carriage_return(g);
        grid_cursor_up(g, n);
        break;
    case csi_column: grid_move(g, n - 1, no_move); break;
    case csi_position: grid_move(g, field_value(list, 1, 1, 1) - 1, n - 1); break;
    case csi_tab: grid_tab(g, n); break;
    case csi_erase_display: grid_erase_display(g, out, mode, blank_pen(t)); break;
    case csi_erase_line: grid_erase_line(g, mode, blank_pen(t)); break;
    case csi_insert_lines: grid_insert_lines(g, out, n); break;
    case csi_delete_lines: grid_delete_lines(g, out, n); break;
    case csi_delete_chars: grid_delete_chars(g, n, blank_pen(t)); break;
    case csi_scroll_up: grid_scroll_up(g, out, n); break;
    case csi_scroll_down: grid_scroll_down(g, out, n); break;
    case csi_erase_chars: grid_erase_chars(g, n, blank_pen(t)); break;
    case csi_back_tab: grid_back_tab(g, n); break;
    case csi_row: grid_move(g, no_move, n - 1); break;
    case csi_row_down: {
        uint32_t row = g.origin_mode && g.cy >= g.top ? g.cy - g.top : g.cy;
        grid_move(g, no_move, row + n);
        break;
    }
    case csi_clear_tabs:
        if (mode == 0 || mode == 3) grid_clear_tabs(g, mode == 3);
        break;
    case csi_set_mode: apply_modes(t, list, true, true); break;
    case csi_reset_mode: apply_modes(t, list, true, false); break;
    case csi_set_ansi_mode: apply_modes(t, list, false, true); break;
    case csi_reset_ansi_mode: apply_modes(t, list, false, false); break;
    case csi_soft_reset: soft_reset(t); break;
    case csi_sgr:  // the bytes themselves: apply_row
    case csi_ignore: break;
    case csi_repeat: repeat_last(t, out, n); break;
    case csi_region: grid_set_region(g, n - 1, field_value(list, 1, 1, g.rows) - 1); break;
    case csi_save: save_state(t, t.saved); break;
    case csi_restore: restore_state(t, t.saved); break;
    }
}

// --- Control strings ---------------------------------------------------------------------

// The number before the first ';' of an OSC string, and where the rest starts.
bool osc_command(const growing_array<uint8_t>& s, uint32_t* command, uint32_t* rest) {
    // One digit, as titles and links have.
    if (s.count >= 2 && s.items[1] == ';' && static_cast<uint8_t>(s.items[0] - '0') <= 9) {
        *command = s.items[0] - '0';
        *rest = 2;
        return true;
    }
    uint32_t i = 0, value = 0;
    while (i < s.count && s.items[i] >= '0' && s.items[i] <= '9' && i < 6)
        value = value * 10 + (s.items[i++] - '0');
    if (i == 0 || i >= s.count || s.items[i] != ';') return false;
    *command = value;
    *rest = i + 1;
    return true;
}

void apply_string(terminal& t) {
    uint32_t command, rest;
    if (t.introducer != ']' || !osc_command(t.string, &command, &rest)) return;
    const uint8_t* text = t.string.items + rest;
    uint32_t length = t.string.count - rest;
    if (command == 0 || command == 2)
        t.writer.ops->title(t.writer.self, text, length);
    else if (command == 8)
        apply_link(t, text, length, t.string_cut);
}

void free_terminal(terminal& t) {
    if (t.ready) grid_free(t.grid);
    t.ready = false;
    links_free(t.links);
    t.writer.ops->release(t.writer.self);
    release_items(t.string);
}

// A fresh terminal of the chosen size writing to `out`.
void start_terminal(terminal& t, output_sink* out) {
    t.links = {make_growing<link_entry>(), make_growing<uint8_t>()};
    t.string = make_growing<uint8_t>();
    t.pen = default_pen;
    t.sets = initial_sets;
    t.insert_mode = false;
    t.one_by_one = false;
    t.last_graphic = t.repeatable = 0;
    t.decoder = fresh_decoder;
    t.saved = initial_state;
    t.before_alternate = t.saved;
    t.in_string = false;
    t.string_cut = false;
    t.overstruck = false;
    t.links_limit = first_links_limit;
    t.links_asked = 0;
    t.links_wait = 0;
    t.uris_limit = first_uris_limit;
    t.ready = grid_init(t.grid, t.columns, t.rows, t.writer);
    if (!t.ready) {
        // Nothing is converted without the screen: the message is all the
        // output, and the failure the sink records ends the conversion with
        // the exit code of a failure.
        report_failure(nullptr, "Could not allocate memory", ERROR_NOT_ENOUGH_MEMORY);
        out->error = ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace

// --- Operations ------------------------------------------------------------------------------

void begin_screen(void* self, output_sink* out) {
    terminal& t = *static_cast<terminal*>(self);
    start_terminal(t, out);
}

void end_screen(void* self, output_sink* out) {
    terminal& t = *static_cast<terminal*>(self);
    if (!t.ready) {
        t.writer.ops->input_ends(t.writer.self, out);
        free_terminal(t);
        return;
    }
    finish_decoding(t, out);
    grid_finish(t.grid, out);
    // The conversion is over: what the screen held goes back to the heap.
    free_terminal(t);
}

namespace {

// A character, BS and a character, as man pages make bold and underlined
// text: written at once as the second would strike the first, when the
// first goes on in the row and leaves no wrap pending. Then the row need
// not turn into cells for it. The overstrikes that follow in the same look
// (the rest of the word) go with it, in one piece of text. Returns the
// bytes taken: none, having done nothing, when the first is another case.
uint32_t overstrike_at_once(terminal& t, output_sink* out, const uint8_t* bytes, uint32_t length) {
    screen_grid& g = t.grid;
    uint32_t character = bytes[2];
    if (character < 0x20 || character >= 0x7F || g.after_backspace || g.cx + 1 >= g.columns)
        return 0;
    screen_pen struck = t.pen;
    if (!strike(bytes[0], character, struck)) return 0;
    // The row's table of looks is asked for both looks, as it is when the
    // three come in pieces: a table that might be full takes them one by
    // one, each three on its own.
    uint32_t most = 64;
    if (looks_may_fill(g.columns)) {
        if (!row_take_pens(grid_cursor_row(g), t.pen, struck)) return 0;
        most = 1;
    }
    uint8_t shown[64];
    shown[0] = static_cast<uint8_t>(character);
    uint32_t count = 1;
    // Each of the others lands before the last column as well.
    uint32_t room = g.columns - 1 - g.cx;
    if (most > room) most = room;
    // Those of the same kind as the first make the same look.
    auto kind = [](uint8_t under, uint8_t over, uint8_t* shown_as) {
        *shown_as = over;
        if (under == '_' && over != '_') return 1;  // underlined
        if (over == '_' && under != ' ') {
            *shown_as = under;
            return 1;
        }
        return under == over ? 2 : 0;  // bold
    };
    uint8_t ignored;
    int first_kind = kind(bytes[0], bytes[2], &ignored);
    // A text shows no looks: of them only an underlined blank counts (a row
    // of such blanks shows), so that other characters keep the look of the
    // moment and the row stays in one look, as long as its table of looks
    // never refuses one.
    bool plain_text = !t.styled && !looks_may_fill(g.columns);
    bool blank = character == ' ';
    for (const uint8_t* next = bytes + 3; count < most && next + 3 <= bytes + length; next += 3) {
        if (next[1] != '\b' || static_cast<uint8_t>(next[0] - 0x20) >= 0x5F ||
            static_cast<uint8_t>(next[2] - 0x20) >= 0x5F ||
            kind(next[0], next[2], shown + count) != first_kind ||
            (plain_text && (shown[count] == ' ') != blank))
            break;
        count++;
    }
    if (plain_text && !blank) struck = t.pen;
    // A row whose text holds more bytes than columns may take fewer at a time.
    for (uint32_t put = 0; put < count;)
        put += put_shown(t, out, ascii_run(shown + put, count - put), struck);
    // REP repeats the character that came last, as it does when the three
    // come in pieces (and as a terminal that does not overstrike has it),
    // not the one the overstrike shows.
    t.last_graphic = bytes[3 * count - 1];
    return 3 * count;
}

// Printable ASCII in a set in use other than ASCII, with no single shift
// pending and insert mode off: mapped a batch at a time (every character
// of DEC special graphics and of the UK set takes one column, as ASCII
// does). Returns the bytes taken.
__attribute__((noinline)) uint32_t put_mapped(terminal& t, output_sink* out, const uint8_t* bytes,
                                              uint32_t length) {
    uint32_t i = 0;
    for (;;) {
        uint32_t batch[32];
        uint32_t count = 0;
        while (count < 32 && i < length && bytes[i] >= 0x20 && bytes[i] < 0x7F)
            batch[count++] = in_set(t, bytes[i++]);
        put_shown(t, out, narrow_batch(batch, count), t.pen);
        if (count < 32) return i;
    }
}

// Box drawing and block elements, U+2500 to U+259F: the frames of tables
// and the bars of progress displays, often whole rows of them. Each takes
// one column, is allowed on a page and in a text, and is no mark, so a run
// of them goes to the row as it is. Returns the bytes taken: none when the
// bytes are something else.
uint32_t put_frames(terminal& t, output_sink* out, const uint8_t* bytes, uint32_t length) {
    uint32_t i = 0;
    for (;;) {
        // A batch at a time: as its bytes came into a row kept as text, else
        // decoded and written at once where the row allows it.
        uint32_t count = 0;
        for (uint32_t at = i; count < 32 && at + 3 <= length && bytes[at] == 0xE2; at += 3) {
            uint8_t b1 = bytes[at + 1], b2 = bytes[at + 2];
            if (b1 < 0x94 || b1 > 0x96 || (b2 & 0xC0) != 0x80 || (b1 == 0x96 && b2 > 0x9F)) break;
            count++;
        }
        if (count == 0) return i;
        uint32_t put = put_shown(t, out, three_byte_run(bytes + i, count), t.pen);
        if (put == 0) {
            uint32_t batch[32];
            for (uint32_t k = 0; k < count; k++) batch[k] = three_byte_character(bytes + i + 3 * k);
            put_shown(t, out, narrow_batch(batch, count), t.pen);
            put = count;
        }
        i += 3 * put;
    }
}

}  // namespace

namespace {

// The text between two sequences, whatever it holds.
__attribute__((noinline)) void write_text(terminal& t, output_sink* out, const uint8_t* bytes,
                                          uint32_t length) {
    // Once the input has overstruck text, where the next BS is (length:
    // none): a run of text stops before the character in front of it, so
    // that a man page's first overstrike of each word is written at once
    // as well. Other input never looks.
    uint32_t backspace = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint8_t byte = bytes[i];
        if (t.decoder.needed == 0 && byte >= 0x20 && byte < 0x7F) {
            // A set other than ASCII, a single shift or insert mode: each
            // character on its own.
            if (__builtin_expect(t.one_by_one, 0)) {
                if (t.insert_mode || t.sets.single_shift)
                    write_character(t, out, byte);
                else
                    i += put_mapped(t, out, bytes + i, length - i) - 1;
                continue;
            }
            if (i + 2 < length && bytes[i + 1] == '\b') {
                t.overstruck = true;
                uint32_t taken = overstrike_at_once(t, out, bytes + i, length - i);
                if (taken > 0) {
                    i += taken - 1;
                    continue;
                }
            }
            uint32_t run = length - i;
            if (__builtin_expect(t.overstruck, 0)) {
                if (backspace <= i) backspace = i + find_byte(bytes + i, length - i, '\b');
                if (backspace < length && backspace > i + 1) run = backspace - 1 - i;
            }
            // A run of printable ASCII, the bulk of most input, in one go.
            i += put_shown(t, out, ascii_run(bytes + i, run), t.pen) - 1;
            continue;
        }
        if (t.decoder.needed == 0 && byte < 0x80) {
            write_control(t, out, byte);
            continue;
        }
        if (t.decoder.needed == 0) {
            if (byte == 0xE2 && !t.one_by_one) {
                uint32_t taken = put_frames(t, out, bytes + i, length - i);
                if (taken > 0) {
                    i += taken - 1;
                    continue;
                }
            }
            // A whole character of two or three bytes, as nearly all are:
            // decoded at once, as the decoder would one byte at a time.
            uint32_t c;
            uint32_t taken = whole_character(bytes + i, length - i, &c);
            if (taken > 0) {
                write_character(t, out, c);
                i += taken - 1;
                continue;
            }
        }
        uint32_t c = decode_byte(t.decoder, byte);
        if (c == no_character) continue;
        if (c == reprocess_byte) {
            write_character(t, out, replacement);
            i--;
            continue;
        }
        write_character(t, out, c);
    }
}

}  // namespace

namespace {

// Printable ASCII that goes on at the end of the cursor's row, as the text
// between two sequences of a text nearly always does (it shows no colours:
// the pen stays): put at once as write_text puts it, which takes what
// follows it (none of it when the first character is overstruck, or
// characters take another way). Once the input has overstruck text, it
// stops before the character in front of the next BS, as write_text's runs
// do.
__attribute__((noinline)) void write_plain_text(terminal& t, output_sink* out, const uint8_t* bytes,
                                                uint32_t length) {
    screen_grid& g = t.grid;
    uint32_t put = 0;
    if (t.decoder.needed == 0 && !t.one_by_one && g.cx < g.columns && !g.after_backspace &&
        static_cast<uint8_t>(bytes[0] - 0x20) < 0x5F && !(length > 2 && bytes[1] == '\b')) {
        uint32_t run = length;
        if (__builtin_expect(t.overstruck, 0)) {
            uint32_t backspace = find_byte(bytes, length, '\b');
            if (backspace < length && backspace > 1) run = backspace - 1;
        }
        put = row_append_text(grid_cursor_row(g), g.cx, bytes, run, t.pen);
    }
    if (put > 0) {
        g.cx += put;
        // Without DECAWM the cursor stays on the last column.
        if (g.cx == g.columns && !g.autowrap) g.cx = g.columns - 1;
        t.last_graphic = bytes[put - 1];
        if (put == length) return;
    }
    write_text(t, out, bytes + put, length - put);
}

}  // namespace

void emit_screen_text(void* self, output_sink* out, const uint8_t* bytes, uint32_t length) {
    terminal& t = *static_cast<terminal*>(self);
    if (!t.ready) return;
    // A line feed alone between two sequences, as a line in colour ends,
    // with no character being decoded: a new line, as write_control makes
    // it, without the set-up of the text's loop.
    if (length == 1 && bytes[0] == '\n' && t.decoder.needed == 0) {
        t.last_graphic = 0;
        grid_new_line(t.grid, out);
        return;
    }
    // On a page the text after a sequence is mostly in a new look, which
    // write_text asks the row for.
    if (t.styled)
        write_text(t, out, bytes, length);
    else
        write_plain_text(t, out, bytes, length);
}

namespace {

// SGR sets the look; the link of the moment stays. Kept out of the ways in,
// which a text takes for SGR too and leaves at once; inline in the way of
// the decimal sequences, which SGR is nearly always.
__attribute__((always_inline)) inline void set_look(terminal& t, const uint8_t* parameters,
                                                    uint32_t length) {
    uint16_t link = t.pen.link;
    apply_sgr_at_once(t.pen, sgr_terminal, parameters, length);
    t.pen.link = link;
    pen_changed(t);
}
__attribute__((noinline)) void apply_look(terminal& t, const uint8_t* parameters, uint32_t length) {
    set_look(t, parameters, length);
}

// A CSI sequence by its row of the table (marker, intermediate byte, final
// byte), its parameters split once. A ':' outside SGR voids the sequence,
// and so do parameters other than digits, ';' and ':' after the marker.
__attribute__((noinline)) void apply_row(terminal& t, output_sink* out, const csi_parts& parts) {
    const csi_entry* entry = find_csi(parts.final_byte, parts.marker, parts.intermediate);
    if (!entry || entry->action == csi_ignore) return;
    if (entry->action == csi_sgr) {
        apply_look(t, parts.parameters, parts.parameter_length);
        return;
    }
    csi_parameters list;
    if (!split_csi(parts.parameters, parts.parameter_length, list) || list.sub_parameters) return;
    apply_csi(t, out, entry->action, list);
}

// text_breaks with no character being decoded.
inline void text_ends(terminal& t) {
    t.grid.after_backspace = false;
    t.repeatable = t.last_graphic;
    t.last_graphic = 0;
}

// A sequence or a control string between two texts: the character being
// decoded ends, a BS before it no longer overstrikes, and REP (a CSI
// sequence) repeats only a character written right before it.
void text_breaks(terminal& t, output_sink* out) {
    finish_decoding(t, out);
    text_ends(t);
}

// What every CSI sequence does first; false when nothing more is to be
// done with it.
inline bool begin_sequence(terminal& t, output_sink* out, const uint8_t* sequence,
                           uint32_t length) {
    if (!t.ready) return false;
    text_breaks(t, out);
    // A text shows no colours: SGR, most sequences of all, changes nothing
    // more, and costs no more than this.
    return t.styled || sequence[length - 1] != 'm';
}

}  // namespace

namespace {

__attribute__((noinline)) void apply_decimal_escape(terminal& t, output_sink* out,
                                                    const uint8_t* sequence, uint32_t length) {
    if (!begin_sequence(t, out, sequence, length)) return;
    uint8_t final_byte = sequence[length - 1];
    if (final_byte == 'm') {
        set_look(t, sequence + 2, length - 3);
        return;
    }
    // ESC[K alone, which compilers and grep write after every change of
    // colour, goes straight to the erase.
    if (length == 3 && final_byte == 'K') {
        grid_erase_line(t.grid, 0, blank_pen(t));
        return;
    }
    apply_row(t, out, {0, 0, final_byte, sequence + 2, length - 3});
}

// ESC[K in a text, with no character being decoded. The erase itself is
// out of line, so that the common case below needs no frame.
__attribute__((noinline)) void erase_line_right(terminal& t) {
    grid_erase_line(t.grid, 0, blank_pen(t));
}

__attribute__((noinline)) void erase_right_in_text(terminal& t) {
    text_ends(t);
    // Past the end of the row's text in no colour (a text keeps none), as
    // after text nearly always, with no blank to make for it.
    if (t.grid.cx > 0 && t.pen.background == color_default && grid_erase_nothing_right(t.grid))
        return;
    erase_line_right(t);
}

}  // namespace

void emit_screen_decimal_escape(void* self, output_sink* out, const uint8_t* sequence,
                                uint32_t length) {
    terminal& t = *static_cast<terminal*>(self);
    // SGR in a text, with no character being decoded, as nearly every
    // sequence of a text is: only the break between two texts, with
    // nothing to set up for it.
    if (t.ready && !t.styled && t.decoder.needed == 0) {
        if (sequence[length - 1] == 'm') {
            text_ends(t);
            return;
        }
        // ESC[K alone, which grep writes after every change of colour,
        // mostly only ends the row's wrap: the way to it sets up nothing.
        if (length == 3 && sequence[2] == 'K') {
            erase_right_in_text(t);
            return;
        }
    }
    apply_decimal_escape(t, out, sequence, length);
}

void emit_screen_escape(void* self, output_sink* out, const uint8_t* sequence, uint32_t length) {
    terminal& t = *static_cast<terminal*>(self);
    if (length < 3 || sequence[1] != '[' || !begin_sequence(t, out, sequence, length)) return;
    csi_parts parts;
    if (csi_parts_of(sequence, length, parts)) apply_row(t, out, parts);
}

namespace {

__attribute__((noinline)) void apply_other_escape(terminal& t, output_sink* out,
                                                  const uint8_t* sequence, uint32_t length) {
    if (length == 2)
        apply_short_escape(t, out, sequence[1]);
    else
        apply_intermediate_escape(t, sequence, length);
}

}  // namespace

void emit_screen_short_escape(void* self, output_sink* out, const uint8_t* sequence,
                              uint32_t length) {
    terminal& t = *static_cast<terminal*>(self);
    if (!t.ready) return;
    text_breaks(t, out);
    // ESC ( B while G0 is ASCII already, as programs write it with every
    // reset of the colours (tput sgr0): nothing to change.
    if (length == 3 && sequence[1] == '(' && sequence[2] == 'B' && t.sets.g[0] == set_ascii) return;
    apply_other_escape(t, out, sequence, length);
}

namespace {

// The parts of a control string, each out of line, so that the way in
// costs little more than a call for the three parts of every link.
__attribute__((noinline)) void open_string(terminal& t, output_sink* out, uint8_t introducer) {
    // The opening breaks the text, as any sequence does.
    text_breaks(t, out);
    t.in_string = true;
    t.introducer = introducer;
    t.string_cut = false;
    t.string.count = 0;
}

__attribute__((noinline)) void gather_string(terminal& t, const uint8_t* bytes, uint32_t length) {
    // Nearly always the room is there: the bytes go in at once.
    growing_array<uint8_t>& s = t.string;
    if (length <= s.capacity - s.count && length <= string_limit - s.count) {
        copy_bytes(s.items + s.count, bytes, length);
        s.count += length;
        return;
    }
    if (append_items(s, bytes, length, string_limit)) return;
    // Keep what fits: a title is cut anyway, a link that long is dropped.
    uint32_t room = string_limit - t.string.count;
    if (room < length) append_items(t.string, bytes, room, string_limit);
    t.string_cut = true;
}

__attribute__((noinline)) void end_string(terminal& t, bool whole) {
    t.in_string = false;
    if (whole) apply_string(t);  // one cut short by an ESC means nothing
}

}  // namespace

void emit_screen_string(void* self, output_sink* out, const uint8_t* bytes, uint32_t length) {
    terminal& t = *static_cast<terminal*>(self);
    if (!t.ready) return;
    // Its content never holds BEL or ESC: a piece of content is told from
    // the opening and the end by its first byte, or by its length alone.
    bool content =
        length > 2 || (length == 1 && bytes[0] != 0x07) || (length == 2 && bytes[0] != 0x1b);
    if (content) {
        if (t.in_string && !t.string_cut) gather_string(t, bytes, length);
    } else if (length == 2 && bytes[1] != '\\') {
        open_string(t, out, bytes[1]);
    } else if (t.in_string) {
        end_string(t, length > 0);
    }
}

void emit_text_screen_string(void* self, output_sink* out, const uint8_t* bytes, uint32_t length) {
    terminal& t = *static_cast<terminal*>(self);
    if (length == 2 && bytes[0] == 0x1b && bytes[1] != '\\' && t.ready) text_breaks(t, out);
}

namespace {

const output_ops screen_ops = {
    begin_screen,       end_screen,         emit_screen_text,        emit_screen_decimal_escape,
    emit_screen_escape, emit_screen_string, emit_screen_short_escape};
const output_ops text_screen_ops = {begin_screen,
                                    end_screen,
                                    emit_screen_text,
                                    emit_screen_decimal_escape,
                                    emit_screen_escape,
                                    emit_text_screen_string,
                                    emit_screen_short_escape};

}  // namespace

backend terminal_backend(terminal& t, uint32_t columns, uint32_t rows, bool styled,
                         screen_writer writer) {
    t.ready = false;
    // A size of none is the default one.
    t.columns = columns ? columns : default_columns;
    t.rows = rows ? rows : default_rows;
    t.styled = styled;
    t.writer = writer;
    // Modern programs write SGR sequences of more than 50 bytes (true
    // colour for text, background and underline at once).
    backend b = {
        styled ? &screen_ops : &text_screen_ops, &t, longest_sequence_limit, false, true, true};
    b.string_openings_only = !styled;
    return b;
}

void release_terminal(terminal& t) {
    if (t.ready) free_terminal(t);
}
