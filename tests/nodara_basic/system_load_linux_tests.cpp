/*
 * Checks how CPU counters and the power source are read on Linux, using text passed straight to
 * the parser and small file trees built under a temporary root instead of the machine's own proc
 * and sys. Tables of named cases drive the parser and the power logic, and the case name is traced
 * on failure. A log capture has to exist before the call whose messages it checks. Only the
 * process time test reads the running system.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <map>
#include <string>

#include "support/scratch_files.h"
#include "nodara_basic/system_load.h"
#include "support/log_capture.h"

namespace {

struct proc_stat_case {
  const char* name;
  const char* text;
  bool ok;
  std::uint64_t total, idle;
};

TEST(SystemLoadLinux, ProcStatAggregateLine) {
  // The first case sums the eight columns up to steal: 100+2+30+400+5+6+7+8 = 558. Adding the
  // guest columns, 50 and 1, would count that time twice. Idle is 400+5 = 405. The last case
  // requires that the search for counters stops at the end of the cpu line.
  const proc_stat_case cases[] = {
      // user nice system idle iowait irq softirq steal guest guest_nice: guest time is inside user.
      {"kernel_line", "cpu  100 2 30 400 5 6 7 8 50 1\ncpu0 1 2 3 4\n", true, 558, 405},
      {"four_counters", "cpu 1 2 3 4\n", true, 10, 4},
      {"five_counters_count_iowait_as_idle", "cpu 1 2 3 4 5", true, 15, 9},
      {"per_processor_line_first", "cpu0 1 2 3 4\n", false, 0, 0},
      {"three_counters", "cpu 1 2 3\n", false, 0, 0},
      {"signed_counter", "cpu 1 -2 3 4\n", false, 0, 0},
      {"word_counter", "cpu 1 x 3 4\n", false, 0, 0},
      {"counter_above_64_bits", "cpu 18446744073709551616 1 1 1\n", false, 0, 0},
      {"sum_above_64_bits", "cpu 18446744073709551615 1 0 0\n", false, 0, 0},
      {"empty", "", false, 0, 0},
      {"counters_on_the_next_line", "cpu\n1 2 3 4\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs start at 77, a value no accepted case yields, so a refused line that writes
    // even one of them is noticed.
    std::uint64_t total = 77, idle = 77;
    ASSERT_EQ(nodara::parse_proc_stat_cpu_line(c.text, total, idle), c.ok);
    if (c.ok) {
      EXPECT_EQ(total, c.total);
      EXPECT_EQ(idle, c.idle);
    } else {
      EXPECT_EQ(total, 77u);
      EXPECT_EQ(idle, 77u);
    }
  }
}

TEST(SystemLoadLinux, SystemTimesFromTheRootGiven) {
  test_support::temp_dir root;
  boost::filesystem::create_directories(root / "proc");
  nodara::linux_system_load load(root.path());
  std::uint64_t total = 0, idle = 0;

  {
    test_support::log_capture log;
    EXPECT_FALSE(load.get_system_times(total, idle));
    EXPECT_TRUE(log.contains("proc/stat")) << log.text();
  }

  test_support::write_file(root / "proc/stat", "cpu  10 0 10 80 0 0 0 0 0 0\nintr 5\n");
  ASSERT_TRUE(load.get_system_times(total, idle));
  EXPECT_EQ(total, 100u);
  EXPECT_EQ(idle, 80u);

  // What the file holds reaches the log escaped and bounded.
  test_support::write_file(root / "proc/stat", "garbage\x1b[31m" + std::string(1000, 'x'));
  test_support::log_capture log;
  EXPECT_FALSE(load.get_system_times(total, idle));
  EXPECT_TRUE(log.contains("garbage\\x1b[31m")) << log.text();
  EXPECT_FALSE(log.contains(std::string(200, 'x')));
}

TEST(SystemLoadLinux, ProcessTimeIsReadable) {
  std::uint64_t before = 0, after = 0;
  ASSERT_TRUE(nodara::linux_system_load().get_process_cpu_time(before));
  ASSERT_TRUE(nodara::linux_system_load().get_process_cpu_time(after));
  // Equality is allowed because both reads may fall within one tick of the clock.
  EXPECT_LE(before, after);
}

// One power supply as the kernel lists it: its type and the one state file
// that matters for that type ("online" for adapters, "status" for batteries).
struct supply {
  const char* type;
  const char* state;
};

struct power_case {
  const char* name;
  std::map<std::string, supply> supplies;
  boost::logic::tribool expected;
};

TEST(SystemLoadLinux, PowerStateFromThePowerSupplies) {
  using boost::logic::indeterminate;
  // An online adapter wins over a discharging battery. With no adapter online, one discharging
  // battery is enough, even beside a full one. A UPS counts as neither kind, so alone it leaves
  // the state unknown. Some states end in a newline and some do not; both must read alike.
  const power_case cases[] = {
      {"adapter_online_battery_discharging", {{"AC", {"Mains", "1"}}, {"BAT0", {"Battery", "Discharging"}}}, false},
      {"adapter_offline_battery_discharging", {{"AC", {"Mains", "0"}}, {"BAT0", {"Battery", "Discharging"}}}, true},
      {"adapter_offline_alone", {{"ADP1", {"Mains", "0\n"}}}, true},
      {"usb_c_charger_online", {{"ucsi-source-psy-1", {"USB", "1"}}, {"BAT1", {"Battery", "Discharging"}}}, false},
      {"battery_charging_no_adapter_listed", {{"BAT0", {"Battery", "Charging"}}}, false},
      {"battery_full", {{"BAT0", {"Battery", "Full\n"}}}, false},
      {"battery_discharging_no_adapter_listed", {{"BAT0", {"Battery", "Discharging"}}}, true},
      {"one_of_two_batteries_discharging", {{"BAT0", {"Battery", "Full"}}, {"BAT1", {"Battery", "Discharging"}}}, true},
      {"nothing_listed", {}, indeterminate},
      {"only_a_ups", {{"ups0", {"UPS", "Discharging"}}}, indeterminate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir root;
    const std::string folder = root / "sys/class/power_supply";
    boost::filesystem::create_directories(folder);
    for (const auto& [name, s] : c.supplies) {
      boost::filesystem::create_directories(folder + "/" + name);
      test_support::write_file(folder + "/" + name + "/type", std::string(s.type) + "\n");
      // Any type but Battery and UPS gets an online file, which is how the USB charger is covered.
      const bool adapter = std::string(s.type) != "Battery" && std::string(s.type) != "UPS";
      test_support::write_file(folder + "/" + name + (adapter ? "/online" : "/status"), s.state);
    }
    test_support::log_capture log;
    const boost::logic::tribool state = nodara::linux_system_load(root.path()).on_battery_power();
    if (indeterminate(c.expected)) {
      EXPECT_TRUE(indeterminate(state));
      EXPECT_TRUE(log.contains("Cannot query battery status: ")) << log.text();
    } else {
      // An indeterminate tribool converts to false, so without this stop an unknown state would
      // pass as mains power on the next line.
      ASSERT_FALSE(indeterminate(state));
      EXPECT_EQ(bool(state), bool(c.expected));
    }
  }
}

TEST(SystemLoadLinux, PowerStateWithoutThePowerSupplyFolder) {
  // Unlike the empty folder of the nothing_listed case, a missing folder must also put the failed
  // call in the log.
  test_support::temp_dir root;
  test_support::log_capture log;
  EXPECT_TRUE(boost::logic::indeterminate(nodara::linux_system_load(root.path()).on_battery_power()));
  EXPECT_TRUE(log.contains("Cannot query battery status: opendir(): ")) << log.text();
}

}  // namespace
