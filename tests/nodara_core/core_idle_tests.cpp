#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "file_io_utils.h"
#include "nodara_core/core_test_support.h"
#include "support/log_capture.h"

namespace {

namespace fs = boost::filesystem;
using core_test::core_harness;

constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

// Starts a core that asks the update records (counted, never answered) in
// DNS: the check-updates option is read only when DNS is allowed.
bool start_with_dns(core_harness& h, std::vector<std::string> args, std::shared_ptr<int> lookups) {
  nodara::update_checker::services services;
  services.lookup = [lookups](const std::string&, const std::string&, std::string&, std::string&) {
    ++*lookups;
    return false;
  };
  services.update_url = [](const std::string&, const std::string&, const std::string&, const std::string&,
                           bool) { return std::string(); };
  services.executable_folder = [] { return std::string("/nonexistent"); };
  services.own_version = "1.0";
  h.core->set_update_services_for_tests(std::move(services));
  args.insert(args.begin(), {"--data-dir", h.dir.path()});
  return h.core->init(core_test::core_options(args), nullptr, nullptr, true);
}

TEST(CoreIdle, JobsRunOnTheirIntervals) {
  core_harness h;
  auto lookups = std::make_shared<int>(0);
  ASSERT_TRUE(start_with_dns(h, {"--regtest", "--check-updates", "notify"}, lookups));
  *h.machine.free_bytes = GiB - 1;

  const char* const banner = "The daemon will start synchronizing with the network. This may take a long time to complete.";
  const char* const disk = "Free space is below 1 GB on ";
  const char* const block_rate = "Not checking block rate, offline or syncing";
  struct tick {
    const char* name;
    std::uint64_t advance_seconds;
    int lookups;
    bool banner, disk, block_rate;
  } ticks[] = {
      {"first tick: update, disk and pruning jobs", 0, 1, true, true, false},
      {"at once again: nothing is due", 0, 1, false, false, false},
      {"90 s after construction: not yet past the interval", 90, 1, false, false, false},
      {"91 s: the block-rate check", 1, 1, false, false, true},
      {"600 s since the disk check: not yet", 509, 1, false, false, true},
      {"601 s: the disk check again", 1, 1, false, true, false},
      {"12 hours and more: the update check again", 43200, 2, false, true, true},
  };
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.name);
    h.machine.advance_seconds(t.advance_seconds);
    test_support::log_capture log;
    EXPECT_TRUE(h.core->on_idle());
    EXPECT_EQ(*lookups, t.lookups);
    EXPECT_EQ(log.contains(banner), t.banner);
    EXPECT_EQ(log.contains(disk), t.disk) << log.text();
    EXPECT_EQ(log.contains(block_rate), t.block_rate) << log.text();
  }

  // A clock set back below every last run makes every job run at once.
  h.machine.clock.set_wall(test_support::wall_at(1));
  test_support::log_capture log;
  h.core->on_idle();
  EXPECT_EQ(*lookups, 3);
  EXPECT_TRUE(log.contains(disk));
  EXPECT_TRUE(log.contains(block_rate));
}

// A timed job the store fails (a pruning update on a full disk) is logged
// and waits for its next interval like one that succeeded: it is not tried
// again at every tick, and the idle work goes on.
TEST(CoreIdle, AFailingJobWaitsForItsInterval) {
  core_harness h;
  test_support::failing_store* store = nullptr;
  core_test::use_failing_store(h, store);
  ASSERT_TRUE(h.start({"--regtest", "--offline"}));
  ASSERT_NE(store, nullptr);
  store->fail_pruning_updates(true);
  const std::uint64_t before = store->pruning_updates();
  {
    test_support::log_capture log;
    EXPECT_NO_THROW(EXPECT_TRUE(h.core->on_idle()));
    EXPECT_EQ(store->pruning_updates(), before + 1);
    EXPECT_TRUE(log.contains("Blockchain pruning update failed: the pruning update failed (test)")) << log.text();
  }
  for (const std::uint64_t seconds : {1, 17998}) {
    h.machine.advance_seconds(seconds);
    EXPECT_NO_THROW(h.core->on_idle());
    EXPECT_EQ(store->pruning_updates(), before + 1) << "after " << seconds << " s";
  }
  store->fail_pruning_updates(false);
  h.machine.advance_seconds(2);
  test_support::log_capture log;
  h.core->on_idle();
  EXPECT_EQ(store->pruning_updates(), before + 2);
  EXPECT_FALSE(log.contains("pruning update failed")) << log.text();
}

TEST(CoreIdle, OfflineBannerAndDiskThreshold) {
  core_harness h;
  ASSERT_TRUE(h.start({"--regtest", "--offline"}));
  {
    test_support::log_capture log;
    h.core->on_idle();
    EXPECT_TRUE(log.contains("The daemon is running offline and will not attempt to sync to the Kavrel network."));
    EXPECT_TRUE(log.contains("Use \"help <command>\" to see a command's documentation."));
  }
  struct space {
    std::uint64_t bytes;
    bool warns;
  } spaces[] = {{GiB, false}, {GiB - 1, true}, {0, true}, {~std::uint64_t(0), false}};
  for (const auto& s : spaces) {
    *h.machine.free_bytes = s.bytes;
    test_support::log_capture log;
    EXPECT_TRUE(h.core->check_disk_space());
    EXPECT_EQ(log.contains("Free space is below 1 GB on " + h.core->get_config_folder()), s.warns) << s.bytes;
  }
}

TEST(CoreIdle, BlockRateIsCheckedOnlyWhenSynchronisedAndOnline) {
  // A program that writes its arguments where the test reads them.
  core_harness h;
  // The notification text is split at spaces, and the temporary folder may
  // hold some: the program lives in a folder of the working directory, named
  // by a relative path.
  const test_support::temp_dir programs(".");
  const std::string out = programs / "notified";
  const std::string script = programs / "notify.sh";
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" > " << out << ".tmp && mv " << out << ".tmp " << out << "\n";
  fs::permissions(script, fs::owner_all);
  ASSERT_TRUE(h.start({"--block-rate-notify", script + " %t %b %e"}));  // the main network, online

  struct guard_case {
    const char* name;
    std::uint64_t target;
    bool checks;
  } guards[] = {
      {"no peer reported a height", 0, false},
      {"behind the peers", 2, false},
      {"synchronised", 1, true},
  };
  for (const auto& g : guards) {
    SCOPED_TRACE(g.name);
    h.core->set_target_blockchain_height(g.target);
    test_support::log_capture log;
    EXPECT_TRUE(h.core->check_block_rate());
    EXPECT_EQ(log.contains("Not checking block rate, offline or syncing"), !g.checks);
    // The genesis block is far older than 90 minutes: no block in the
    // longest window is an alarm, and the shorter windows are skipped.
    EXPECT_EQ(log.contains("There were 0 blocks in the last 90 minutes"), g.checks) << log.text();
    EXPECT_FALSE(log.contains("blocks in the last 60 minutes"));
  }
  // The notification program runs on its own: wait for its whole line.
  std::string notified;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (notified != "90 0 45\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lattis::file_io::load_file_to_string(out, notified);
  }
  EXPECT_EQ(notified, "90 0 45\n");
}

}  // namespace
