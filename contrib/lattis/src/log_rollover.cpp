#include "log/log_rollover.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "log/misc_log_ex.h"

namespace fs = boost::filesystem;

namespace lattis {
namespace log {
namespace {

std::function<std::time_t()> g_clock;        // test-only seam
std::atomic<unsigned> g_part_counter{0};     // numbers rolled files when the clock fails

std::string rolled_suffix() {
  const std::time_t now = g_clock ? g_clock() : std::time(nullptr);
  std::tm utc{};
  char text[64];
  if (now != static_cast<std::time_t>(-1) && gmtime_r(&now, &utc) != nullptr &&
      std::strftime(text, sizeof(text), "%Y-%m-%d-%H-%M-%S", &utc) != 0)
    return text;
  return "part-" + std::to_string(++g_part_counter);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `count` digits (at least `count` when `open_ended`) from `pos`, then a "-" or the end.
bool digits_at(const std::string& s, std::size_t& pos, std::size_t count, bool open_ended) {
  std::size_t n = 0;
  while (pos + n < s.size() && is_digit(s[pos + n])) ++n;
  if (n < count || (!open_ended && n != count)) return false;
  pos += n;
  return true;
}

std::string describe(const boost::system::error_code& ec) {
  return ec.category().name() + std::string(":") + std::to_string(ec.value());
}

std::string quoted(const fs::path& path) {
  std::ostringstream out;
  out << path;  // double quotes, with '"' and '&' escaped by '&'
  return out.str();
}

}  // namespace

bool is_rolled_log_name(const std::string& entry, const std::string& base) {
  if (entry.size() <= base.size() + 1 || entry.compare(0, base.size(), base) != 0 || entry[base.size()] != '-')
    return false;
  const std::string rest = entry.substr(base.size() + 1);
  if (rest.compare(0, 5, "part-") == 0) {
    std::size_t pos = 5;
    return digits_at(rest, pos, 1, true) && pos == rest.size();
  }
  // Year (four digits or more), month, day, hour, minute, second.
  std::size_t pos = 0;
  if (!digits_at(rest, pos, 4, true)) return false;
  for (int field = 0; field < 5; ++field) {
    if (pos >= rest.size() || rest[pos] != '-') return false;
    ++pos;
    if (!digits_at(rest, pos, 2, false)) return false;
  }
  return pos == rest.size();
}

void test_only_set_rollover_clock(std::function<std::time_t()> clock) { g_clock = std::move(clock); }

void rollover_hook::operator()(const char*, std::size_t) const {
  boost::system::error_code ec;
  std::string rolled = m_filename + "-" + rolled_suffix();
  // A second roll-over within the same second, or a part number left by an
  // earlier run, would rename over an older rolled file and lose its lines.
  while (fs::exists(rolled, ec)) rolled = m_filename + "-part-" + std::to_string(++g_part_counter);
  fs::rename(m_filename, rolled, ec);
  if (ec) return;  // the back end starts the file afresh; its old lines are lost
  if (m_max_files == 0) return;

  const fs::path file(m_filename);
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string base = file.filename().string();
  std::vector<std::pair<std::time_t, fs::path>> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_rolled_log_name(it->path().filename().string(), base)) continue;
    boost::system::error_code time_ec;
    std::time_t written = fs::last_write_time(it->path(), time_ec);
    if (time_ec) {
      MCERROR("logging", "Failed to get timestamp from " << quoted(it->path()) << ": " << describe(time_ec));
      written = std::time(nullptr);
    }
    found.emplace_back(written, it->path());
  }
  if (found.size() < m_max_files) return;
  // Oldest first; names break ties, which keeps time-stamped names in order.
  std::sort(found.begin(), found.end());
  const std::size_t excess = found.size() - m_max_files + 1;
  for (std::size_t i = 0; i < excess; ++i) {
    try {
      boost::system::error_code remove_ec;
      fs::remove(found[i].second, remove_ec);
      if (remove_ec)
        MCERROR("logging", "Failed to remove " << quoted(found[i].second) << ": " << describe(remove_ec));
    } catch (const std::exception& e) {
      MCERROR("logging", "Failed to remove " << quoted(found[i].second) << ": " << e.what());
    }
  }
}

}  // namespace log
}  // namespace lattis
