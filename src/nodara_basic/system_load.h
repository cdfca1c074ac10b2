// What background mining needs to know about the computer it runs on: how
// busy its processors have been, how much of that was this process, and
// whether it runs on mains power. The miner's controller only compares two
// samples of the same counters, so the tick unit does not matter as long as
// the processor and process counters share it (both are clock ticks here).
#pragma once

#include <boost/logic/tribool.hpp>
#include <cstdint>
#include <string>

namespace nodara {

class system_load_source {
 public:
  virtual ~system_load_source() = default;

  // Ticks since boot over every processor: all of them, and the idle ones.
  // False (after logging why) when the counters cannot be read.
  virtual bool get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time) = 0;
  // This process's user plus system time in the same ticks; false when it
  // cannot be read.
  virtual bool get_process_cpu_time(std::uint64_t& process_time) = 0;
  // True on battery, false on mains power, indeterminate (after logging why)
  // when it cannot be told.
  virtual boost::logic::tribool on_battery_power() = 0;
};

// The Linux sources: the aggregate "cpu" line of /proc/stat, the process times
// of the C library, and the power supplies the kernel lists under
// /sys/class/power_supply. A mains (or USB) adapter that is online means mains
// power; otherwise a discharging battery, or adapters that are all offline,
// mean battery; a battery that charges or is full means mains.
class linux_system_load final : public system_load_source {
 public:
  linux_system_load() = default;
  // Test-only seam: reads proc/stat and sys/class/power_supply under `root`
  // instead of under "/".
  explicit linux_system_load(std::string root) : m_root(std::move(root)) {}

  bool get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time) override;
  bool get_process_cpu_time(std::uint64_t& process_time) override;
  boost::logic::tribool on_battery_power() override;

 private:
  std::string m_root = "/";
};

// Parses the aggregate line of /proc/stat ("cpu" followed by at least the
// user, nice, system and idle counters). Total is the sum of user, nice,
// system, idle, iowait, irq, softirq and steal (guest time is already counted
// in user and nice); idle is idle plus iowait, time the processors had no
// work. False when the text does not start with such a line or a counter
// overflows.
bool parse_proc_stat_cpu_line(const std::string& text, std::uint64_t& total_time, std::uint64_t& idle_time);

}  // namespace nodara
