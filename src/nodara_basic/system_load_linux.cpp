/*
 * Reads the processor, process and power figures from the Linux kernel and the C library. The proc
 * and sys paths are built from m_root, and their files go through read_first_line, which returns
 * one trimmed line for the callers to interpret. Parsing the processor line is kept apart from
 * reading it, so it works on any text. Nothing is remembered between calls, so comparing two
 * samples is left to the caller.
 */
#include <dirent.h>
#include <sys/times.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "common/log_escape.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/system_load.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "miner"

namespace nodara {

namespace {

// The kernel's aggregate line is a few hundred bytes; the status files of a
// power supply hold one word.
constexpr std::size_t MAX_PROC_STAT_LINE = 4096;
constexpr std::size_t MAX_SUPPLY_FILE = 64;

// Avoids a doubled slash: "/" gives "/proc/stat" and "/tmp/x" gives "/tmp/x/proc/stat". An empty
// root behaves like "/".
std::string join(const std::string& root, const char* path) {
  if (!root.empty() && root.back() == '/') return root + path;
  return root + "/" + path;
}

// The first `max_bytes` of a file up to its first line feed, with trailing
// white space removed; false when the file cannot be opened.
bool read_first_line(const std::string& path, std::size_t max_bytes, std::string& line) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  line.assign(max_bytes, '\0');
  file.read(&line[0], static_cast<std::streamsize>(max_bytes));
  // A file shorter than the limit ends the read early, and gcount gives the bytes that did arrive.
  // An empty file thus yields an empty line and true, while a longer line is cut at max_bytes.
  line.resize(static_cast<std::size_t>(file.gcount()));
  const std::size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  return true;
}

bool add_checked(std::uint64_t& sum, std::uint64_t value) {
  // Tested before adding, since an unsigned sum wraps silently. On false the sum is unchanged.
  if (sum > std::numeric_limits<std::uint64_t>::max() - value) return false;
  sum += value;
  return true;
}

}  // namespace

// The outputs are assigned only at the end, so a refusal leaves them as they were. For "cpu 100 5
// 20 800 50 1 2 0" the total is 978 and the idle time 800 + 50 = 850.
bool parse_proc_stat_cpu_line(const std::string& text, std::uint64_t& total_time, std::uint64_t& idle_time) {
  const std::string line = text.substr(0, text.find('\n'));
  std::istringstream fields(line);
  std::string label;
  // The whole word is compared, so the line of a single processor, such as "cpu0", is refused.
  if (!(fields >> label) || label != "cpu") return false;

  // user nice system idle iowait irq softirq steal; guest and guest_nice follow
  // and are left out, being part of user and nice already.
  constexpr std::size_t COUNTED = 8;
  std::vector<std::uint64_t> counters;
  std::string word;
  while (counters.size() < COUNTED && fields >> word) {
    // strtoull would accept a sign and convert "-1" to a huge value, hence the digits-only test.
    // 20 digits is the length of 2^64 - 1.
    if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 20) return false;
    // strtoull sets errno only on overflow and never clears it, so an old ERANGE would look like a
    // new one. Only 20-digit words can overflow here.
    errno = 0;
    const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    counters.push_back(value);
  }
  if (counters.size() < 4) return false;

  std::uint64_t total = 0;
  for (std::uint64_t c : counters)
    if (!add_checked(total, c)) return false;
  // Idle and iowait are both terms of the total, so idle never exceeds it. With just four
  // counters, idle stands alone.
  std::uint64_t idle = counters[3];
  if (counters.size() > 4 && !add_checked(idle, counters[4])) return false;
  total_time = total;
  idle_time = idle;
  return true;
}

bool linux_system_load::get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time) {
  const std::string path = join(m_root, "proc/stat");
  std::string line;
  if (!read_first_line(path, MAX_PROC_STAT_LINE, line)) {
    MERROR("open(\"" << path << "\"): " << std::strerror(errno));
    return false;
  }
  if (!parse_proc_stat_cpu_line(line, total_time, idle_time)) {
    MERROR("\"" << path << "\" does not start with the processors' time counters: "
                << tools::escape_for_log(line, 120));
    return false;
  }
  return true;
}

bool linux_system_load::get_process_cpu_time(std::uint64_t& process_time) {
  struct tms times_now;
  // The return value serves only as the error signal. The time of child processes, which tms holds
  // in separate fields, is not added.
  if (times(&times_now) == static_cast<clock_t>(-1)) return false;
  process_time = static_cast<std::uint64_t>(times_now.tms_utime) + static_cast<std::uint64_t>(times_now.tms_stime);
  return true;
}

boost::logic::tribool linux_system_load::on_battery_power() {
  const std::string folder = join(m_root, "sys/class/power_supply");
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    MERROR("Cannot query battery status: opendir(): " << folder << ": " << std::strerror(errno));
    return boost::logic::indeterminate;
  }

  bool adapter_seen = false, adapter_online = false;
  bool battery_seen = false, battery_discharging = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string supply = folder + "/" + name;
    std::string type;
    if (!read_first_line(supply + "/type", MAX_SUPPLY_FILE, type)) continue;
    if (type == "Mains" || type == "USB") {
      std::string online;
      // An adapter whose state cannot be read is not counted as seen; otherwise it would pass for
      // an offline one and point to battery power.
      if (!read_first_line(supply + "/online", MAX_SUPPLY_FILE, online)) continue;
      adapter_seen = true;
      if (online == "1") adapter_online = true;
    } else if (type == "Battery") {
      std::string status;
      if (!read_first_line(supply + "/status", MAX_SUPPLY_FILE, status)) continue;
      battery_seen = true;
      if (status == "Discharging") battery_discharging = true;
    }
  }
  closedir(dir);

  // The order decides mixed cases. One online adapter outweighs a discharging battery, while an
  // offline adapter next to a "Full" battery means battery power. The third test is reached only
  // when no adapter was seen and no battery is discharging.
  if (adapter_online) return false;
  if (battery_discharging || adapter_seen) return true;
  if (battery_seen) return false;
  MERROR("Cannot query battery status: " << folder << " lists no mains adapter and no battery");
  return boost::logic::indeterminate;
}

}  // namespace nodara
