// The child's input against the recording stand-in: who writes, what is
// dropped, and who closes. Held threads stand for a report writer that is
// stuck on a pipe the child does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/child_input.h"
#include "tests/fake/fake_kernel32.h"

namespace {

// The reset comes before the handle is made, so the writes and closes counted on it belong to the
// current test.
fake::handle* open_input() {
    fake::reset();
    fake::handle* h = fake::make("child input");
    open_child_input(fake::as_handle(h));
    return h;
}

std::string report(int n) { return "\x1b[8;" + std::to_string(n) + ";30t"; }

// Gives 1 when the report was taken and 0 when it was dropped; 1 does not mean that it has been
// written yet.
int32_t send(const std::string& bytes) {
    return send_to_child(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(child_input, a_report_is_one_write_by_a_thread_of_its_own) {
    fake::handle* input = open_input();
    EXPECT_EQ(send(report(1)), 1);
    EXPECT_EQ(send(report(2)), 1);
    EXPECT_EQ(input->writes, (std::vector<std::string>{report(1), report(2)}));
    EXPECT_EQ(input->closes, 0);
}

TEST(child_input, reports_wait_for_a_stuck_writer_in_order_then_are_dropped) {
    fake::handle* input = open_input();
    // Held before the first send; otherwise a writer would empty the queue while the loop fills
    // it.
    fake::hold_threads(true);
    for (int n = 1; n <= child_report_queue; n++) EXPECT_EQ(send(report(n)), 1) << n;
    EXPECT_EQ(send(report(99)), 0);
    EXPECT_TRUE(input->writes.empty());
    // One thread writes the whole queue: the first report starts it and the later ones add no
    // thread of their own.
    EXPECT_EQ(fake::run_held_threads(), 1u);
    std::vector<std::string> expected;
    for (int n = 1; n <= child_report_queue; n++) expected.push_back(report(n));
    EXPECT_EQ(input->writes, expected);

    // Once the writer is through, the queue takes reports again.
    EXPECT_EQ(send(report(100)), 1);
    // A new thread is needed here because the earlier one ended once the queue was empty.
    EXPECT_EQ(fake::run_held_threads(), 1u);
    EXPECT_EQ(input->writes.back(), report(100));
}

TEST(child_input, a_close_waits_for_the_writer_and_drops_its_reports) {
    fake::handle* input = open_input();
    fake::hold_threads(true);
    EXPECT_EQ(send(report(1)), 1);
    close_child_input();
    EXPECT_EQ(input->closes, 0);
    // From the close on, reports are refused although the handle is still open.
    EXPECT_EQ(send(report(2)), 0);
    // The held writer finds the close pending, skips report 1 and closes the handle.
    EXPECT_EQ(fake::run_held_threads(), 1u);
    EXPECT_TRUE(input->writes.empty());
    EXPECT_EQ(input->closes, 1);
}

TEST(child_input, after_the_close_nothing_is_written_and_nothing_closed_again) {
    fake::handle* input = open_input();
    close_child_input();
    EXPECT_EQ(input->closes, 1);
    EXPECT_EQ(send(report(1)), 0);
    EXPECT_EQ(write_to_child("typed\r\n", 7), 0);
    close_child_input();
    EXPECT_TRUE(input->writes.empty());
    EXPECT_EQ(input->closes, 1);
}

TEST(child_input, forwarded_bytes_are_one_write_and_its_result) {
    fake::handle* input = open_input();
    EXPECT_EQ(write_to_child("typed\r\n", 7), 1);
    EXPECT_EQ(write_to_child("", 0), 1);
    input->fail_writes = true;
    EXPECT_EQ(write_to_child("gone", 4), 0);
    EXPECT_EQ(input->writes, (std::vector<std::string>{"typed\r\n", "", "gone"}));
    EXPECT_EQ(input->closes, 0);
}

TEST(child_input, a_writer_that_cannot_start_costs_one_report_only) {
    fake::handle* input = open_input();
    fake::fail_threads(true);
    EXPECT_EQ(send(report(1)), 0);
    fake::fail_threads(false);
    EXPECT_EQ(send(report(2)), 1);
    // Report 1 is not kept for the next writer, or it would show up here before report 2.
    EXPECT_EQ(input->writes, std::vector<std::string>{report(2)});
    // No use was left behind: the close takes effect at once.
    close_child_input();
    EXPECT_EQ(input->closes, 1);
}

TEST(child_input, a_report_too_long_for_its_slot_is_dropped) {
    fake::handle* input = open_input();
    // The limit is inclusive: child_report_room bytes fit, one more does not. The long report goes
    // first to show that refusing it leaves the queue usable.
    EXPECT_EQ(send(std::string(child_report_room + 1, 'x')), 0);
    EXPECT_EQ(send(std::string(child_report_room, 'x')), 1);
    EXPECT_EQ(input->writes, std::vector<std::string>{std::string(child_report_room, 'x')});
}

}  // namespace
