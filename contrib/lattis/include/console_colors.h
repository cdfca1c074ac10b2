// Colours of the console's own messages (not of log lines, whose policy lives
// in log_writer.h). A colour is written only when standard output is a
// terminal and NO_COLOR is unset or empty; both facts are read once, at their
// first use.
#pragma once

#include <optional>

namespace lattis {

enum console_colors {
  console_color_default = 0,
  console_color_white = 1,
  console_color_red = 2,
  console_color_green = 3,
  console_color_blue = 4,
  console_color_cyan = 5,
  console_color_magenta = 6,
  console_color_yellow = 7
};

// Whether standard output is a terminal (cached).
bool is_stdout_a_tty();

// Writes the colour's escape sequence to standard output when colours are
// allowed; the default colour resets, or sets bright white when bright. Any
// other value writes nothing.
void set_console_color(int color, bool bright);

// Writes the reset sequence and flushes standard output, when colours are allowed.
void reset_console_color();

// Test-only seam: answers the two cached facts as given (nullopt: ask the
// system again at the next use).
void test_only_set_console_facts(std::optional<bool> stdout_is_tty, std::optional<bool> no_color);

}  // namespace lattis
