// The output sink's bound: no way of putting bytes into the buffer goes past
// its end, whatever is already in it, and a writer that went past it anyway
// stops the program instead of writing its damage out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/output.h"
#include "tests/fake/fake_kernel32.h"

namespace {

const uint32_t buffer_size = 16;
const uint8_t guard = 0xA5;

// A sink whose buffer is followed by guard bytes that must stay untouched.
struct guarded_sink {
    std::vector<uint8_t> memory = std::vector<uint8_t>(buffer_size + 64, guard);
    output_sink sink;
    guarded_sink() {
        fake::reset();
        init_output(&sink, fake::as_handle(fake::std_out()), memory.data(), buffer_size);
    }
    bool guard_intact() const {
        for (size_t i = buffer_size; i < memory.size(); i++)
            if (memory[i] != guard) return false;
        return true;
    }
    std::string everything() {
        flush_output(&sink);
        return fake::std_out()->written();
    }
};

// Every way in, from every fill of the buffer, with pieces up to past its size.
TEST(OutputSink, NoPutPassesTheEnd) {
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (uint32_t fill = 0; fill <= buffer_size; fill++) {
        for (uint32_t length = 0; length <= 20; length++) {
            SCOPED_TRACE(testing::Message() << "fill " << fill << ", length " << length);
            std::string expected = std::string(fill, '.') + text.substr(0, length);
            {
                guarded_sink g;
                put_bytes(&g.sink, std::string(fill, '.').data(), fill);
                put_short(&g.sink, text.data(), length);
                EXPECT_LE(g.sink.used, g.sink.size);
                EXPECT_TRUE(g.guard_intact());
                EXPECT_EQ(g.everything(), expected);
            }
            {
                guarded_sink g;
                put_bytes(&g.sink, std::string(fill, '.').data(), fill);
                put_bytes(&g.sink, text.data(), length);
                EXPECT_LE(g.sink.used, g.sink.size);
                EXPECT_TRUE(g.guard_intact());
                EXPECT_EQ(g.everything(), expected);
            }
        }
        guarded_sink g;
        put_bytes(&g.sink, std::string(fill, '.').data(), fill);
        put_literal(&g.sink, "&quot;");
        put_literal(&g.sink, "0123456789abcdef");  // as long as the buffer
        EXPECT_LE(g.sink.used, g.sink.size);
        EXPECT_TRUE(g.guard_intact());
        EXPECT_EQ(g.everything(), std::string(fill, '.') + "&quot;0123456789abcdef");
    }
}

// output_room gives the room asked for, and a write within it is committed.
TEST(OutputSink, RoomIsThereAndCommitted) {
    for (uint32_t fill = 0; fill <= buffer_size; fill++) {
        for (uint32_t length = 1; length <= buffer_size; length++) {
            guarded_sink g;
            put_bytes(&g.sink, std::string(fill, '.').data(), fill);
            uint8_t* at = output_room(&g.sink, length);
            ASSERT_GE(output_free(&g.sink), length);
            for (uint32_t i = 0; i < length; i++) *at++ = 'x';
            output_commit(&g.sink, at);
            EXPECT_LE(g.sink.used, g.sink.size);
            EXPECT_TRUE(g.guard_intact());
            EXPECT_EQ(g.everything(), std::string(fill, '.') + std::string(length, 'x'));
        }
    }
}

// A count past the end, however it came about, leaves no room rather than
// a wrapped-around one.
TEST(OutputSink, ACountPastTheEndLeavesNoRoom) {
    guarded_sink g;
    g.sink.used = buffer_size + 5;
    EXPECT_EQ(output_free(&g.sink), 0u);
}

// A writer that passed the end is stopped in every build, before the bytes
// reach the file.
TEST(OutputSinkDeathTest, ACommitPastTheEndStopsTheProgram) {
    guarded_sink g;
    uint8_t* at = output_room(&g.sink, buffer_size);
    EXPECT_DEATH(output_commit(&g.sink, at + buffer_size + 1), "");
    output_commit(&g.sink, at + buffer_size);
    EXPECT_EQ(g.sink.used, buffer_size);
}

}  // namespace
