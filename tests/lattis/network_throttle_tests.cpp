/*
 * Drives network_throttle with a simulated clock and checks its delays, window lengths, speeds and
 * totals against figures worked out by hand. The throttle is never handed the clock: a test
 * creates a driven_clock, moves it, and the throttle sees the new time at its next tick. Packets
 * fill one-second slots that ticks shift along; the averages and delays come from those slots,
 * while the totals are kept apart from them. The last tests cover the process-wide throttles and
 * the traffic file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "net/network_throttle.h"
#include "support/log_capture.h"
#include "support/scratch_files.h"
#include "support/steady_seconds_clock.h"

namespace {

using lattis::net_utils::calculate_times_struct;
using lattis::net_utils::network_throttle;

using driven_clock = test_support::steady_seconds_clock;

std::uint64_t total_bytes(const network_throttle& t) {
  std::uint64_t packets = 0, bytes = 0;
  t.totals(packets, bytes);
  return bytes;
}

TEST(NetworkThrottle, BeforeTheFirstTickThereIsNoTrafficAndNoDelay) {
  driven_clock clock(1000.0);
  network_throttle t("out/x", "x", -1);
  // The fields start at 1 so that the zeros below must have been written by the call.
  calculate_times_struct cts{1, 1, 1, 1};
  t.calculate_times(100000, cts, true, -1);
  EXPECT_EQ(cts.average_speed, 0);
  EXPECT_EQ(cts.window_seconds, 0);
  EXPECT_EQ(cts.delay_seconds, 0);
  EXPECT_EQ(cts.recommended_bytes, 256);
  EXPECT_EQ(t.sleep_time(100000), 0);
  EXPECT_EQ(t.current_speed(), 0);
  EXPECT_EQ(t.target_speed(), 16);  // 16 kB/s until told otherwise
}

TEST(NetworkThrottle, DelayWeighsSentBytesAndThePlannedPacket) {
  driven_clock clock(500.0);
  network_throttle t("out/x", "x", -1);
  t.set_target_speed(1);  // 1024 bytes per second
  t.handle_packet(3000);
  // With the numbers put in, the delay is (0.8 * 1976 + 0.2 * 4976) / 1024 = 2576 / 1024 =
  // 2.515625 seconds. sleep_time gives the same as sleep_time_after_tick, because no time passes
  // between the two calls.
  clock.advance(0.1);
  // Less than a second since the first packet: the window is one slot, E = 3000.
  EXPECT_DOUBLE_EQ(t.sleep_time_after_tick(3000), (0.8 * (3000 - 1024) + 0.2 * (6000 - 1024)) / 1024);
  EXPECT_DOUBLE_EQ(t.sleep_time(3000), 2.515625);

  calculate_times_struct cts{};
  t.calculate_times(3000, cts, false, -1);
  EXPECT_DOUBLE_EQ(cts.window_seconds, 1.0);
  EXPECT_DOUBLE_EQ(cts.average_speed, 3000.0);
  // The struct keeps a negative allowance, here -1976, as it is; recommended_size_for_window is
  // where it becomes 0.
  EXPECT_DOUBLE_EQ(cts.recommended_bytes, 1024.0 - 3000.0);
}

TEST(NetworkThrottle, FirstPacketOfAQuietWindowNeverWaits) {
  driven_clock clock(77.5);
  network_throttle t("out/x", "x", -1);
  t.set_target_speed(1);
  // A tick without a packet starts the throttle, so the zero delay below comes from the empty
  // history and not from a missing first tick.
  t.tick();
  // 100 kB planned on an empty history would be 19 s ahead of a 1 kB/s target.
  EXPECT_EQ(t.sleep_time(100000), 0);
  // A small packet gives a negative delay, which is kept as it is.
  EXPECT_LT(t.sleep_time(10), 0);
}

TEST(NetworkThrottle, IdlePeriodLongerThanTheWindowClearsTheHistory) {
  driven_clock clock(10.0);
  network_throttle t("in/x", "x", -1);
  for (int second = 0; second < 10; ++second) {
    t.handle_packet(5000);
    clock.advance(1.0);
  }
  t.tick();
  EXPECT_GT(t.current_speed(), 0);
  clock.advance(20.0);
  t.tick();
  EXPECT_EQ(t.current_speed(), 0);
  calculate_times_struct cts{};
  t.calculate_times(0, cts, false, -1);
  EXPECT_EQ(cts.average_speed, 0);
  EXPECT_EQ(total_bytes(t), 50000u);  // totals are never forgotten
}

TEST(NetworkThrottle, CurrentSpeedLeavesOutTheOldestSlot) {
  driven_clock clock(0.0);
  network_throttle t("in/x", "x", 4);
  // Slots, newest first, end up as [400 300 200 100]: 100 is the oldest.
  for (std::size_t bytes : {100, 200, 300, 400}) {
    // Time moves after each packet, so each gets a slot of its own. The last advance has no tick
    // after it, so 400 is still in the newest slot when the speed is read: 900 / 3 = 300.
    t.handle_packet(bytes);
    clock.advance(1.0);
  }
  EXPECT_DOUBLE_EQ(t.current_speed(), (400.0 + 300 + 200) / 3);
}

// Each packet costs its payload plus 128 bytes, and at least 256: 10 + 128 = 138 is raised to 256,
// while 129 + 128 = 257 stands.
TEST(NetworkThrottle, TcpPacketsCountTheirOverheadAndAtLeastOneSegment) {
  struct {
    std::size_t payload;
    std::uint64_t accounted;
  } const cases[] = {{0, 256}, {10, 256}, {128, 256}, {129, 257}, {1000, 1128}};
  driven_clock clock(3.0);
  for (const auto& c : cases) {
    network_throttle t("out/x", "x", -1);
    t.handle_packet_tcp(c.payload);
    std::uint64_t packets = 0, bytes = 0;
    t.totals(packets, bytes);
    EXPECT_EQ(packets, 1u) << c.payload;
    EXPECT_EQ(bytes, c.accounted) << c.payload;
  }
}

// The clock is a quarter second into the current slot, so ten slots give 9 + 0.25 = 9.25 seconds.
// A forced 15.5 gives 14.5 + 0.25 = 14.75, and values up to 10 change nothing.
TEST(NetworkThrottle, ForcedWindowLengthensButNeverShortens) {
  struct {
    double forced;
    double window;
  } const cases[] = {{-1, 9.25}, {0, 9.25}, {5, 9.25}, {10, 9.25}, {20, 19.25}, {15.5, 14.75}};
  driven_clock clock(100.0);
  network_throttle t("out/x", "x", 10);
  t.handle_packet(1);
  clock.set(200.25);
  t.tick();
  for (const auto& c : cases) {
    calculate_times_struct cts{};
    t.calculate_times(0, cts, false, c.forced);
    EXPECT_DOUBLE_EQ(cts.window_seconds, c.window) << c.forced;
  }
}

// The window is the time since the first packet, raised to at least 1: 3.5 seconds at 43.5. Once
// the slots are full it is nine whole ones plus the current part, so at 55.5 it is 9.5 and not
// 15.5.
TEST(NetworkThrottle, WindowGrowsWithTheTimeSinceTheFirstPacket) {
  driven_clock clock(40.0);
  network_throttle t("out/x", "x", 10);
  t.handle_packet(1);
  const struct {
    double at;
    double window;
  } cases[] = {{40.5, 1.0}, {43.5, 3.5}, {49.75, 9.75}, {55.5, 9.5}};
  for (const auto& c : cases) {
    clock.set(c.at);
    t.tick();
    calculate_times_struct cts{};
    t.calculate_times(0, cts, false, -1);
    EXPECT_DOUBLE_EQ(cts.window_seconds, c.window) << c.at;
  }
}

TEST(NetworkThrottle, RecommendedSizeIsCappedBetweenNothingAndOneMebibyte) {
  struct {
    double target_kbps;
    std::size_t expected;
  } const cases[] = {
      // 1000 bytes sent 5.5 s ago at 1 kB/s: 1024 * 5.5 - 1000 left, plus the TCP cost.
      {1, 128 + 4632},
      // Far over a tiny target: nothing.
      {0.01, 0},
      // Far under a large one: one maximum segment.
      {100000, 1048576},
  };
  for (const auto& c : cases) {
    driven_clock clock(100.0);
    network_throttle t("out/x", "x", 10);
    t.set_target_speed(c.target_kbps);
    t.handle_packet(1000);
    clock.set(105.5);
    t.tick();
    EXPECT_EQ(t.recommended_size_for_window(-1), c.expected) << c.target_kbps;
    EXPECT_EQ(t.recommended_size(), c.expected) << c.target_kbps;
  }
}

TEST(NetworkThrottle, SenderThatHonoursTheDelayKeepsToTheTarget) {
  // A sender that waits whenever asked, sending 1500-byte packets for a
  // simulated minute, averages the target speed within a few percent.
  driven_clock clock(1000.0);
  network_throttle t("out/x", "x", -1);
  t.set_target_speed(64);
  const double start = clock.get();
  std::uint64_t sent = 0;
  while (clock.get() - start < 60.0) {
    const double delay = t.sleep_time_after_tick(1500);
    // Waiting at most 0.05 seconds at a time makes the sender ask again as old packets leave the
    // window.
    if (delay > 0) {
      clock.advance(std::min(delay, 0.05));
      continue;
    }
    t.handle_packet(1500);
    sent += 1500;
    // At 1 ms a packet the loop alone would reach 1.5 MB/s, so the throttle is what holds it to 64
    // kB/s.
    clock.advance(0.001);
  }
  const double speed = static_cast<double>(sent) / (clock.get() - start);
  EXPECT_NEAR(speed, 64 * 1024, 64 * 1024 * 0.05);
}

TEST(NetworkThrottle, TargetSpeedIsSetInKilobytesAndLogged) {
  test_support::log_capture log;
  network_throttle t("out/x", "x", -1);
  t.set_target_speed(8192);
  EXPECT_EQ(t.target_speed(), 8192);
  EXPECT_TRUE(log.contains("Setting LIMIT: 8192 kbps")) << log.text();
}

TEST(NetworkThrottle, ZeroTargetSetsNoLimitInsteadOfAnEndlessWait) {
  driven_clock clock(9.0);
  network_throttle t("out/x", "x", -1);
  // Dividing by a target of 0 would give an infinite delay, hence the isfinite check below.
  t.set_target_speed(0);
  t.handle_packet(1 << 20);
  clock.advance(0.5);
  const double delay = t.sleep_time_after_tick(1 << 20);
  EXPECT_TRUE(std::isfinite(delay));
  EXPECT_LE(delay, 0);
}

TEST(NetworkThrottle, WindowSizes) {
  EXPECT_THROW(network_throttle("x", "x", -5), std::length_error);
  try {
    network_throttle t("x", "x", -2);
    FAIL();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "circular_buffer");
  }

  // -1 selects ten slots: a packet still counts nine seconds on, and not ten.
  driven_clock clock(20.0);
  for (const double later : {9.0, 10.0}) {
    network_throttle t("x", "x", -1);
    clock.set(20.0);
    t.handle_packet(700);
    clock.set(20.0 + later);
    t.tick();
    calculate_times_struct cts{};
    t.calculate_times(0, cts, false, -1);
    // Speed times window gives back the bytes still in the history; the small tolerance absorbs
    // the rounding.
    EXPECT_NEAR(cts.average_speed * cts.window_seconds, later < 10 ? 700 : 0, 1e-9) << later;
  }

  // No history at all: totals still count, and nobody is asked to wait.
  network_throttle none("x", "x", 0);
  // The tiny target would force a long wait if either packet were remembered.
  none.set_target_speed(0.001);
  none.handle_packet(5000);
  none.handle_packet(5000);
  EXPECT_EQ(total_bytes(none), 10000u);
  EXPECT_EQ(none.sleep_time_after_tick(5000), 0);
  EXPECT_EQ(none.current_speed(), 0);

  // One slot: the current speed has nothing to average.
  network_throttle one("x", "x", 1);
  one.handle_packet(5000);
  EXPECT_EQ(one.current_speed(), 0);
}

TEST(NetworkThrottle, ProcessWideThrottlesAreThreeDistinctObjects) {
  using namespace lattis::net_utils;
  lattis::scoped_lock<lattis::checked_mutex> in(global_lock_in);
  lattis::scoped_lock<lattis::checked_mutex> inreq(global_lock_inreq);
  lattis::scoped_lock<lattis::checked_mutex> out(global_lock_out);
  EXPECT_EQ(&global_throttle_in(), &global_throttle_in());
  EXPECT_NE(&global_throttle_in(), &global_throttle_out());
  EXPECT_NE(&global_throttle_inreq(), &global_throttle_out());
  EXPECT_NE(&global_throttle_in(), &global_throttle_inreq());
}

TEST(NetworkThrottle, TrafficFileGetsOneLinePerCall) {
  test_support::temp_dir dir;
  const std::string path = dir / "traffic.log";
  network_throttle t("x", "x", -1);
  // Both figures are cut down, not rounded: 1234.9 becomes 1234, and 3077 / 1024 becomes 3. The
  // second call adds its line and keeps the first.
  t.logger_handle_net(path, 1234.9, 3 * 1024 + 5);
  t.logger_handle_net(path, 1235.0, 1023);
  EXPECT_EQ(test_support::read_file(path), "1234 3\n1235 0\n");

  test_support::log_capture log;
  t.logger_handle_net(dir / "missing/traffic.log", 1.0, 1);
  EXPECT_TRUE(log.contains("Can't open file ")) << log.text();
}

}  // namespace
