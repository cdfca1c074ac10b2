#include "common/scoped_message_writer.h"

#include <iostream>

#include "common/readline_buffer.h"
#include "log/log_writer.h"
#include "log/misc_log_ex.h"
#include "utf8_sanitize.h"

namespace tools {

scoped_message_writer::scoped_message_writer(lattis::console_colors color, bool bright, std::string prefix,
                                             el::Level log_level)
    : m_flush(true), m_color(color), m_bright(bright), m_log_level(log_level) {
  m_oss << prefix;
}

scoped_message_writer::scoped_message_writer(scoped_message_writer&& other)
    : m_flush(other.m_flush),
      m_oss(std::move(other.m_oss)),
      m_color(other.m_color),
      m_bright(other.m_bright),
      m_log_level(other.m_log_level) {
  other.m_flush = false;
}

scoped_message_writer::~scoped_message_writer() {
  if (!m_flush) return;
  m_flush = false;
  try {
    std::string text = m_oss.str();
    // The log keeps what the operator saw; the console gets it once, below.
    MCLOG_FILE(m_log_level, "msgwriter", text);
    try {
      el::base::utils::sanitizeUtf8(text);
    } catch (const std::exception&) {
      text = "<Invalid UTF-8 in message>";
    }
    // The console output lock is held for the whole message, so that a log
    // line from another thread cannot land between its text and its line end.
    auto output = lattis::log::hold_console_output();
    rdln::readline_pause_guard pause(rdln::readline_buffer::current());
    if (m_color != lattis::console_color_default) {
      lattis::set_console_color(m_color, m_bright);
      std::cout << text;
      lattis::reset_console_color();
    } else {
      std::cout << text;
    }
    std::cout << std::endl;
  } catch (...) {
    // A message that cannot be printed is lost; the console goes on.
  }
}

}  // namespace tools
