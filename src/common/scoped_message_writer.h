// Messages of the console to the operator. The caller streams a message into a
// writer; when the writer ends, the message is recorded in the log file (only
// there) under the category "msgwriter" and printed on the console, in its
// colour when standard output is a terminal and NO_COLOR is unset or empty,
// with the line editor paused so that the prompt and the typed input are not
// torn. Invalid UTF-8 reaches the log file as it is and the console as
// "<Invalid UTF-8 in message>".
#pragma once

#include <easylogging++.h>

#include <sstream>
#include <string>

#include "console_colors.h"

namespace tools {

class scoped_message_writer {
 public:
  explicit scoped_message_writer(lattis::console_colors color = lattis::console_color_default, bool bright = false,
                                 std::string prefix = std::string(), el::Level log_level = el::Level::Info);
  // The moved-from writer owes nothing any more.
  scoped_message_writer(scoped_message_writer&& other);
  scoped_message_writer(const scoped_message_writer&) = delete;
  scoped_message_writer& operator=(const scoped_message_writer&) = delete;
  scoped_message_writer& operator=(scoped_message_writer&&) = delete;
  // Prints and logs the message when still owed. Never throws.
  ~scoped_message_writer();

  template <typename T>
  scoped_message_writer& operator<<(const T& value) {
    m_oss << value;
    return *this;
  }
  scoped_message_writer& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    m_oss << manipulator;
    return *this;
  }

 private:
  bool m_flush;  // true while the output is still owed
  std::stringstream m_oss;
  lattis::console_colors m_color;
  bool m_bright;
  el::Level m_log_level;
};

// Plain output.
inline scoped_message_writer msg_writer(lattis::console_colors color = lattis::console_color_default) {
  return scoped_message_writer(color, false, std::string(), el::Level::Info);
}

// A report of success, in green.
inline scoped_message_writer success_msg_writer(bool color = true) {
  return scoped_message_writer(color ? lattis::console_color_green : lattis::console_color_default, false,
                               std::string(), el::Level::Info);
}

// An error: bright red, "Error: " before the text, logged at level Error.
inline scoped_message_writer fail_msg_writer() {
  return scoped_message_writer(lattis::console_color_red, true, "Error: ", el::Level::Error);
}

}  // namespace tools
