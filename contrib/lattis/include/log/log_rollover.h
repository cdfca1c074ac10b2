// What happens to the log file when it reaches its size limit: the back end
// closes it and calls this hook, which renames it to "<name>-<UTC time>" (or
// "<name>-part-N" when the time cannot be formed) and then deletes the oldest
// rolled files of this log so that, with the live file the back end starts
// afresh, at most `max_files` files remain (0: no limit). Only names this hook
// produces are ever deleted: other files in the directory that merely begin
// with the log's name are left alone.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

namespace lattis {
namespace log {

class rollover_hook {
 public:
  rollover_hook(std::string filename, std::size_t max_files)
      : m_filename(std::move(filename)), m_max_files(max_files) {}
  // Arguments as the back end passes them (path and size); neither is used.
  void operator()(const char* path, std::size_t size) const;

 private:
  std::string m_filename;
  std::size_t m_max_files;
};

// True when `entry` is a file name this hook makes from the log file name `base`.
bool is_rolled_log_name(const std::string& entry, const std::string& base);

// Test-only seam: the clock whose UTC time names rolled files (null: time()).
void test_only_set_rollover_clock(std::function<std::time_t()> clock);

}  // namespace log
}  // namespace lattis
