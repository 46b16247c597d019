// A row's edits against a plain model of the same rules (a vector of cells,
// every edit done the obvious way): deleting and inserting near either end
// and past it, erasing again what is already blank, at the right edge of the
// widest screen, and in random mixes of text, wide characters and combining
// marks on a row they often fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "terminal/row.h"
#include "terminal/width.h"
#include "tests/fake/fake_kernel32.h"

namespace {

// The widest row -size allows: where an edit that costs more than the cells
// it changes would show.
const uint32_t width = 65536;

const uint32_t red = color_palette | 1;
const uint32_t green = color_palette | 2;

const char32_t wide = 0x4E2D;  // 中, two columns
const char32_t mark = 0x0301;  // a combining acute accent

// The characters of well-formed UTF-8.
std::u32string decoded(const std::string& bytes) {
    std::u32string text;
    for (size_t i = 0; i < bytes.size();) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        size_t count = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t c = count == 1 ? byte : byte & (0x7F >> count);
        for (size_t k = 1; k < count; k++) c = c << 6 | (bytes[i + k] & 0x3F);
        text += c;
        i += count;
    }
    return text;
}

struct plain_cell {
    char32_t character;  // wide_tail: the right half of a wide character
    uint32_t background;
    uint32_t mark = no_mark;
    bool operator==(const plain_cell&) const = default;
};

// The rules, one cell at a time.
struct plain_line {
    std::vector<plain_cell> cells;
    uint32_t cursor = 0;
    uint32_t width = ::width;

    // A wide character that lost one of its halves to an edit shows
    // neither: what is left of it is a blank. An edit calls this at each of
    // its edges, between the cells before `at` and from `at` on.
    void mend(size_t at) {
        bool head_before = at > 0 && at <= cells.size() && cells[at - 1].character == wide;
        bool tail_here = at < cells.size() && cells[at].character == wide_tail;
        if (tail_here && !head_before) cells[at].character = ' ';
        if (head_before && !tail_here) cells[at - 1].character = ' ', cells[at - 1].mark = no_mark;
    }
    void blank(uint32_t first, uint32_t end, uint32_t background) {
        end = std::min(end, width);
        if (background != color_default) {
            if (first < end && end > cells.size()) cells.resize(end, {' ', color_default});
        }
        end = std::min<uint32_t>(end, cells.size());
        for (uint32_t i = first; i < end; i++) cells[i] = {' ', background};
        if (first < end) mend(first), mend(end);
    }
    void put(char32_t c, uint32_t columns = 1) {
        if (cursor + columns > cells.size()) cells.resize(cursor + columns, {' ', color_default});
        cells[cursor] = {c, color_default};
        if (columns == 2) cells[cursor + 1] = {wide_tail, color_default};
        mend(cursor);
        cursor += columns;
        mend(cursor);
    }
    // A mark joins the character before the cursor, both halves of a wide
    // one counting as it, unless that has one already; false when there is
    // none to take it.
    bool attach(uint32_t m) {
        if (cursor == 0 || cursor > cells.size()) return false;
        uint32_t base = cursor - 1;
        if (cells[base].character == wide_tail) base--;
        if (cells[base].mark != no_mark) return false;
        cells[base].mark = m;
        return true;
    }
    void move_to(uint32_t column) { cursor = std::min(column, width - 1); }
    // In a background colour the cells that come in at the edge are painted.
    void erase_delete(uint32_t count, uint32_t background = color_default) {
        if (cursor < cells.size()) {
            uint32_t removed = std::min<uint32_t>(count, cells.size() - cursor);
            cells.erase(cells.begin() + cursor, cells.begin() + cursor + removed);
            mend(cursor);
        }
        if (background == color_default || count == 0 || cursor >= width) return;
        blank(width - std::min(count, width - cursor), width, background);
    }
    void insert(uint32_t count, uint32_t background) {
        count = std::min(count, width - cursor);
        if (count == 0) return;
        if (cursor >= cells.size()) return blank(cursor, cursor + count, background);
        cells.insert(cells.begin() + cursor, count, {' ', background});
        mend(cursor), mend(cursor + count);
        // Cells pushed past the right edge are gone.
        if (cells.size() > width) cells.resize(width), mend(width);
    }
    void erase_chars(uint32_t count, uint32_t background) {
        blank(cursor, cursor + std::min(count, width), background);
    }
    // In a background colour the rest of the row is painted to the edge.
    void erase_right(uint32_t background = color_default) {
        if (background != color_default) return blank(cursor, width, background);
        if (cursor < cells.size()) cells.resize(cursor), mend(cursor);
    }
    // In a background colour the whole width is painted.
    void erase_all(uint32_t background) {
        if (background == color_default)
            cells.clear();
        else
            blank(0, width, background);
    }
};

screen_pen pen_of(uint32_t background) { return {color_default, background, color_default, 0, 0}; }

struct both {
    std::unique_ptr<screen_row> line = std::make_unique<screen_row>();
    uint32_t cache[pen_cache_size] = {};
    plain_line plain;
    explicit both(uint32_t columns = width) {
        fake::reset();
        *line = {};
        row_init(*line, columns, cache);
        plain.width = columns;
    }
    ~both() { row_free(*line); }

    // The row keeps no cursor: the model's is the column of every edit.
    uint32_t at() const { return plain.cursor; }

    // '~' stands for U+00E9, which takes the way of every character that is
    // not printable ASCII, '#' for a wide character and '^' for a combining
    // mark, which joins the character before it or, when there is none to
    // take it, is a character of its own, as the screen writes it.
    void text(const std::string& characters) {
        for (char c : characters) {
            // At the right edge the screen would wrap: not the row's part.
            uint32_t columns = c == '#' ? 2 : 1;
            if (at() + columns > line->width) return;
            if (c == '^') {
                attach_result result = row_attach(*line, at(), mark);
                ASSERT_NE(result, no_room);
                ASSERT_EQ(result == attached, plain.attach(mark)) << "a mark at " << at();
                if (result == attached) continue;
                ASSERT_TRUE(row_put(*line, at(), mark, 1, pen_of(color_default), false));
                plain.put(mark);
                continue;
            }
            if (c == '~' || c == '#') {
                char32_t character = c == '~' ? 0xE9 : wide;
                ASSERT_TRUE(row_put(*line, at(), character, columns, pen_of(color_default), false));
                plain.put(character, columns);
                continue;
            }
            uint8_t byte = static_cast<uint8_t>(c);
            if (row_put_ascii(*line, at(), &byte, 1, pen_of(color_default)) == 0)
                ASSERT_TRUE(row_put(*line, at(), byte, 1, pen_of(color_default), false));
            plain.put(static_cast<char32_t>(c));
        }
    }
    void move_to(uint32_t column) { plain.move_to(column); }
    void erase_delete(uint32_t n, uint32_t bg = color_default) {
        row_delete_chars(*line, at(), n, pen_of(bg)), plain.erase_delete(n, bg);
    }
    void insert(uint32_t n, uint32_t bg) {
        row_insert_blanks(*line, at(), n, pen_of(bg)), plain.insert(n, bg);
    }
    void erase_chars(uint32_t n, uint32_t bg) {
        row_erase_chars(*line, at(), n, pen_of(bg)), plain.erase_chars(n, bg);
    }
    void erase_left(uint32_t bg) {
        row_erase_left(*line, at(), pen_of(bg));
        plain.blank(0, plain.cursor + 1, bg);
    }
    void erase_right(uint32_t bg = color_default) {
        row_erase_right(*line, at(), pen_of(bg)), plain.erase_right(bg);
    }
    void erase_all(uint32_t bg) { row_erase_all(*line, pen_of(bg)), plain.erase_all(bg); }

    std::vector<plain_cell> cells() const {
        const screen_row& l = *line;
        // Rows erased in a colour are the whole width: read at once.
        std::vector<plain_cell> shown;
        shown.reserve(l.length);
        if (l.as_text) {
            // UTF-8, a character a column, a wide one two.
            std::u32string text = decoded(std::string(l.text, l.text + l.text_bytes));
            for (char32_t c : text) {
                shown.push_back({c, color_default});
                if (character_width(c) == 2) shown.push_back({wide_tail, color_default});
            }
            return shown;
        }
        for (uint32_t i = 0; i < l.length; i++)
            shown.push_back(
                {l.cells[i].character, cell_pen(l, l.cells[i]).background, l.cells[i].mark});
        return shown;
    }
    void check(const std::string& where) {
        ASSERT_EQ(line->length, plain.cells.size()) << where;
        ASSERT_TRUE(cells() == plain.cells) << where;
    }
};

std::string letters(uint32_t count) {
    std::string text;
    for (uint32_t i = 0; i < count; i++)
        text += i % 29 == 28 ? '~' : static_cast<char>('a' + i % 26);
    return text;
}

// Deleting and inserting at the start, the middle, the end and past it, by
// counts of none, one, many and more than there are.
TEST(ScreenLine, DeleteAndInsertAtEveryPlace) {
    for (uint32_t length : {0u, 1u, 7u, 300u}) {
        for (uint32_t at : {0u, 1u, length / 2, length ? length - 1 : 0, length, length + 3}) {
            for (uint32_t count : {0u, 1u, 5u, 2000u}) {
                for (bool insert : {false, true}) {
                    both b;
                    b.text(letters(length));
                    b.move_to(at);
                    if (insert)
                        b.insert(count, red);
                    else
                        b.erase_delete(count);
                    b.check("length " + std::to_string(length) + " at " + std::to_string(at) +
                            (insert ? " insert " : " delete ") + std::to_string(count));
                    // And back the other way, at the same place.
                    if (insert)
                        b.erase_delete(count);
                    else
                        b.insert(count, color_default);
                    b.check("and back");
                    b.text("XY");
                    b.check("then text");
                }
            }
        }
    }
}

// A row whose table of looks is full makes room for a new one by keeping
// only the looks its cells show. Inserting blanks in a new look, and
// overstriking into a new look, at that moment must leave every cell with
// the look it had: the cells are renumbered before any of them move.
TEST(ScreenLine, EditsThatFillTheTableOfLooksKeepEveryLook) {
    const uint32_t narrow = 10;
    auto colour = [](uint32_t i) { return color_rgb | (0x010000 * (i + 1)); };
    for (bool insert : {true, false}) {
        SCOPED_TRACE(insert ? "insert" : "overstrike");
        fake::reset();
        uint32_t cache[pen_cache_size] = {};
        screen_row line = {};
        row_init(line, narrow, cache);
        // Every cell rewritten in new colours until the table is full: the
        // row then shows the last ten.
        uint32_t written = 0;
        while (line.pen_count < 2 * narrow + 64) {
            screen_pen pen = {colour(written), color_default, color_default, 0, 0};
            ASSERT_TRUE(row_put(line, written % narrow, 'a' + written % narrow, 1, pen, false));
            written++;
        }
        auto look_at = [&](uint32_t i) { return cell_pen(line, line.cells[i]).foreground; };
        std::vector<uint32_t> before;
        for (uint32_t i = 0; i < line.length; i++) before.push_back(look_at(i));
        if (insert) {
            row_insert_blanks(line, 2, 3, {color_default, color_palette | 2, color_default, 0, 0});
            ASSERT_EQ(line.length, narrow);
            for (uint32_t i = 0; i < narrow; i++) {
                uint32_t expected = i < 2 ? before[i] : i < 5 ? color_default : before[i - 3];
                EXPECT_EQ(look_at(i), expected) << "cell " << i;
                EXPECT_LT(line.cells[i].pen, line.pen_count) << "cell " << i;
            }
        } else {
            // _ BS x: x underlined, a look the table does not hold yet.
            screen_pen plain = {colour(1000), color_default, color_default, 0, 0};
            ASSERT_TRUE(row_put(line, 4, '_', 1, plain, false));
            ASSERT_TRUE(row_put(line, 4, 'x', 1, plain, true));
            for (uint32_t i = 0; i < narrow; i++) {
                EXPECT_EQ(look_at(i), i == 4 ? colour(1000) : before[i]) << "cell " << i;
                EXPECT_LT(line.cells[i].pen, line.pen_count) << "cell " << i;
            }
            EXPECT_TRUE(cell_pen(line, line.cells[4]).flags & pen_underline);
        }
        row_free(line);
    }
}

// A row as wide as the screen pushes cells off its right edge; delete and
// insert pairs there keep every other cell where it was.
TEST(ScreenLine, EditsAtTheRightEdge) {
    both b;
    b.text(letters(width - 1));
    b.move_to(0);
    for (int i = 0; i < 3; i++) b.insert(1, color_default);
    b.check("inserts at the edge");
    EXPECT_EQ(b.line->length, width);
    for (uint32_t at : {0u, 1u, 40000u, width - 2}) {
        b.move_to(at);
        for (int i = 0; i < 50; i++) {
            b.erase_delete(1 + i % 3);
            b.insert(1 + i % 3, i % 2 ? red : color_default);
        }
        b.check("pairs at " + std::to_string(at));
    }
    b.move_to(width - 1);
    b.text("!");
    b.check("the last cell");
}

// Erasing what is already blank changes nothing, and what was written over
// blanks since is erased again.
TEST(ScreenLine, ErasingBlanksAgain) {
    both b;
    b.text(letters(500));
    b.erase_all(red);
    b.erase_all(red);
    b.check("twice");
    b.move_to(5);
    b.text("x");
    b.erase_all(red);
    b.move_to(7);
    b.text("~");
    b.erase_all(red);
    b.check("a cell written between");
    b.move_to(100);
    b.insert(3, green);
    b.erase_chars(2, red);
    b.erase_left(red);
    b.check("green blanks inside red ones");
    b.erase_all(red);
    b.check("all red again");
    b.move_to(200);
    b.erase_delete(50);
    b.erase_right();
    b.move_to(400);
    b.text("y");
    b.erase_all(red);
    b.check("after a delete, a cut and text past the end");
    b.erase_all(green);
    b.erase_all(color_default);
    b.text("z");
    b.erase_left(red);
    b.check("another colour, then none");
}

// Text of wide characters, combining marks and narrow ones between them,
// in the notation of both::text.
std::string mixed(std::mt19937& random, uint32_t count) {
    static const char kinds[] = "ab~#^";
    std::string text;
    for (uint32_t i = 0; i < count; i++) text += kinds[random() % (sizeof kinds - 1)];
    return text;
}

// On a row of 4096 columns: erasing in a colour paints the row to its edge,
// and the edits and texts below reach it often; the edits cut wide
// characters and the marks join them.
TEST(ScreenLine, RandomMixesAgreeWithThePlainModel) {
    std::mt19937 random(7);
    const uint32_t backgrounds[] = {color_default, red, green};
    for (int round = 0; round < 300; round++) {
        both b(4096);
        std::string trace;
        for (int step = 0; step < 60; step++) {
            uint32_t bg = backgrounds[random() % 3];
            uint32_t n = random() % 4 == 0 ? random() % 1500 : random() % 6;
            switch (random() % 10) {
            case 0:
            case 1:
                b.text(letters(1 + random() % (random() % 8 == 0 ? 700 : 5)));
                trace += "t";
                break;
            case 2:
                b.move_to(random() % (b.plain.cells.size() + 20));
                trace += "G";
                break;
            case 3:
                b.erase_delete(n, bg);
                trace += "P";
                break;
            case 4:
                b.insert(n, bg);
                trace += "@";
                break;
            case 5:
                b.erase_chars(n, bg);
                trace += "X";
                break;
            case 6:
                b.erase_left(bg);
                trace += "1K";
                break;
            case 7:
                b.erase_all(bg);
                trace += "2K";
                break;
            case 8:
                b.erase_right(bg);
                trace += "K";
                break;
            case 9:
                b.text(mixed(random, 1 + random() % (random() % 8 == 0 ? 300 : 6)));
                trace += "w";
                break;
            }
            b.check("round " + std::to_string(round) + ": " + trace);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
