// Captures the console copy of every log line at debug level and above (or
// what the given rules let through) for one scope, so tests can check the
// lines a component promises to write. Every rate-limited statement says its
// next line again.
#pragma once

#include <sstream>
#include <string>

#include "log/log_rate_limit.h"
#include "log/log_writer.h"
#include "log/misc_log_ex.h"

namespace test_support {

// How often `part` occurs in `text` (log lines that must appear once each).
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The rules a node logs by when the operator sets none: lines about the
// node's own trouble must show under them.
constexpr const char DEFAULT_LOG_RULES[] = "0";

class log_capture {
 public:
  log_capture() : log_capture("*:DEBUG") {}
  explicit log_capture(const char* rules) {
    lattis::log::test_only_set_console_stream(&m_console);
    lattis::log::test_only_reset_colour_policy("dumb", nullptr);
    lattis::log::test_only_reset_rate_limits();
    mlog_configure("", true, 0, 0);
    mlog_set_log(rules);
  }
  ~log_capture() {
    mlog_set_log("");
    lattis::log::test_only_set_console_stream(nullptr);
  }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  // Reading and clearing hold the lock every log statement holds while it is
  // written, so a test may look at the lines while other threads still log.
  std::string text() const {
    const auto lock = lattis::log::hold_console_output();
    return m_console.str();
  }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
  std::size_t count(const std::string& part) const { return count_of(text(), part); }
  void clear() {
    const auto lock = lattis::log::hold_console_output();
    m_console.str("");
  }

 private:
  std::ostringstream m_console;
};

}  // namespace test_support
