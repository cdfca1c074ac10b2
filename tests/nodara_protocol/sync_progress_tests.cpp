// The "Synced" progress line: its progress, estimate and timing parts, the
// pace of the pass applied to what is left, the period of the estimate on
// the steady clock, and the notice of a new pruning stripe.
#include "nodara_protocol/sync_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock_seam.h"
#include "common/format_utils.h"
#include "log/misc_log_ex.h"
#include "nodara_protocol/block_queue.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

TEST(SyncProgress, ProgressPart) {
  struct row {
    std::uint64_t current, target, pass_start;
    const char* estimate;
    const char* part;
  };
  const row rows[] = {
      {999, 1000, 0, "", " (99%, 1 left)"},  // 99.9 truncates
      {1000, 1001, 0, "", " (99%, 1 left)"},
      {1000, 1000, 0, "x", ""},
      {1001, 1000, 0, "x", ""},
      {1100, 1200, 1000, "3.3 minutes", " (91%, 100 left, 50% of total synced, estimated 3.3 minutes left)"},
      {0, 7, 0, "", " (0%, 7 left)"},
  };
  for (const row& r : rows)
    EXPECT_EQ(nodara::sync_progress_part(r.current, r.target, r.pass_start, r.estimate), r.part) << r.current;
}

TEST(SyncProgress, TimingPart) {
  nodara::queue_picture queue{3 * 1048576 / 2, 4, ""};
  EXPECT_EQ(nodara::sync_timing_part(microseconds(2500000), 100, queue, 2, 3),
            " (2.500000 sec, 40 blocks/sec), 1.500000 MB queued in 4 spans, stripe 2 -> 3");
  queue.overview = "[m.o]";
  EXPECT_EQ(nodara::sync_timing_part(microseconds(1000000), 20, queue, 0, 0),
            " (1.000000 sec, 20 blocks/sec), 1.500000 MB queued in 4 spans, stripe 0 -> 0: [m.o]");
  // A span added within the clock's resolution is no division by zero.
  EXPECT_EQ(nodara::sync_timing_part(microseconds(0), 3, {}, 1, 1),
            " (0.000001 sec, 3000000 blocks/sec), 0.000000 MB queued in 0 spans, stripe 1 -> 1");
}

TEST(SyncProgress, RemainingSeconds) {
  struct row {
    nodara::network_type net;
    std::uint64_t start, current, target;
    microseconds spent;
    std::uint64_t seconds;
  };
  const row rows[] = {
      {nodara::STAGENET, 1000, 1100, 1200, seconds(200), 200},
      {nodara::TESTNET, 0, 10, 1000, seconds(1), 99},
      {nodara::STAGENET, 1000, 1200, 1200, seconds(200), 0},  // done
      {nodara::STAGENET, 1000, 1000, 1200, seconds(200), 0},  // nothing done yet
      {nodara::STAGENET, 1000, 1100, 1200, microseconds(0), 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(nodara::remaining_sync_seconds(r.net, r.start, r.current, r.target, r.spent), r.seconds) << r.current;
  // On the main network heights weigh by their era: the blocks left weigh
  // more than those done, so the estimate exceeds the plain count.
  EXPECT_GT(nodara::remaining_sync_seconds(nodara::MAINNET, 0, 100000, 2000000, seconds(100)), 1900u);
}

// The handler's progress is built before the core knows its network: each
// pass weighs its heights by the network it was started on.
TEST(SyncProgress, EachPassEstimatesOnTheNetworkItStartedOn) {
  lattis::scoped_test_clock clock;
  nodara::sync_progress progress;
  for (const nodara::network_type net : {nodara::MAINNET, nodara::STAGENET, nodara::MAINNET}) {
    progress.start_pass(net, 0);
    clock.advance(seconds(100));
    EXPECT_EQ(progress.estimate_remaining_sync_seconds(100000, 2000000),
              nodara::remaining_sync_seconds(net, 0, 100000, 2000000, seconds(100)))
        << net;
  }
}

TEST(SyncProgress, EstimateOncePerPeriodOnTheSteadyClock) {
  lattis::scoped_test_clock clock;
  nodara::sync_progress progress;
  EXPECT_EQ(progress.sync_estimate_text(1100, 1200), "");  // no pass yet
  progress.start_pass(nodara::STAGENET, 1000);
  clock.advance(seconds(120));
  EXPECT_EQ(progress.sync_estimate_text(1100, 1200), "");  // not more than the period yet
  clock.advance(seconds(80));
  // A system time set forward changes nothing: only the steady clock counts.
  clock.set_wall(clock.wall() + std::chrono::hours(24));
  const std::vector<std::string> oracle = test_support::run_python_script("timespan_model.py", {"200"});
  ASSERT_EQ(oracle.size(), 1u);
  EXPECT_EQ(progress.sync_estimate_text(1100, 1200), oracle[0]);
  EXPECT_EQ(progress.sync_estimate_text(1100, 1200), "");  // the period starts again
}

TEST(SyncProgress, ReportLineAndStripeNotice) {
  lattis::scoped_test_clock clock;
  test_support::log_capture log;
  nodara::block_queue queue;
  nodara::sync_progress progress;
  progress.start_pass(nodara::STAGENET, 990);
  const auto span_start = lattis::steady_now();
  clock.advance(seconds(2));
  // Not grown: no line.
  EXPECT_FALSE(progress.report_span(999, 999, 1000, span_start, queue));
  EXPECT_EQ(log.text(), "");

  mlog_set_log("*:DEBUG,sync-info:WARNING");
  EXPECT_FALSE(progress.report_span(990, 999, 1000, span_start, queue));
  EXPECT_NE(log.text().find("Synced 999/1000 (99%, 1 left)\n"), std::string::npos) << log.text();

  log.clear();
  mlog_set_log("*:DEBUG");
  queue.add_blocks(1000, 10, {}, {}, span_start);
  EXPECT_FALSE(progress.report_span(990, 1000, 1000, span_start, queue));
  EXPECT_NE(log.text().find("Synced 1000/1000 (2.000000 sec, 5 blocks/sec), 0.000000 MB queued in 0 spans, "
                            "stripe 0 -> 0: [.]\n"),
            std::string::npos)
      << log.text();

  // Far below the target, heights 8191 and 8192 lie in stripes 2 and 3.
  const auto crossed = progress.report_span(8191, 8192, 100000, span_start, queue);
  ASSERT_TRUE(crossed);
  EXPECT_EQ(crossed->stripe, 3u);
  EXPECT_FALSE(progress.report_span(8192, 8193, 100000, span_start, queue));
}

}  // namespace
