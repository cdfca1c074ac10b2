/*
 * Writes ANSI colour sequences to std::cout, but only if stdout is a terminal and NO_COLOR is
 * unset or empty. Both facts are worked out on first use and then kept, so a later change of the
 * environment goes unnoticed until test_only_set_console_facts clears them.
 */
#include "console_colors.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>

namespace lattis {

namespace {

// -1 not determined yet, else 0 or 1. Determined once; a second thread racing
// the first use computes the same answer.
std::atomic<int> g_stdout_is_tty{-1};
std::atomic<int> g_no_color{-1};

// compute is a plain function pointer, so the lambdas passed here cannot capture anything.
bool cached(std::atomic<int>& fact, bool (*compute)()) {
  int value = fact.load(std::memory_order_acquire);
  if (value < 0) {
    value = compute() ? 1 : 0;
    fact.store(value, std::memory_order_release);
  }
  return value == 1;
}

bool no_color_set() {
  return cached(g_no_color, [] {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && *value != '\0';
  });
}

bool colours_allowed() { return is_stdout_a_tty() && !no_color_set(); }

}  // namespace

bool is_stdout_a_tty() {
  return cached(g_stdout_is_tty, [] { return isatty(STDOUT_FILENO) == 1; });
}

void set_console_color(int color, bool bright) {
  if (!colours_allowed()) return;
  // ANSI colour digits of console_colors 1..7.
  static const char digits[] = {'7', '1', '2', '4', '6', '5', '3'};
  if (color == console_color_default) {
    // Bright default is bold white, while plain default resets all attributes.
    std::cout << (bright ? "\033[1;37m" : "\033[0m");
  } else if (color >= console_color_white && color <= console_color_yellow) {
    // Colour 2 picks digits[1], which is '1', so bright gives "\033[1;31m". A colour outside the
    // range writes nothing.
    std::cout << '\033' << (bright ? "[1;3" : "[0;3") << digits[color - 1] << 'm';
  }
}

void reset_console_color() {
  if (!colours_allowed()) return;
  std::cout << "\033[0m" << std::flush;
}

// An empty optional stores -1, so the next use determines the fact again.
void test_only_set_console_facts(std::optional<bool> stdout_is_tty, std::optional<bool> no_color) {
  g_stdout_is_tty.store(stdout_is_tty ? (*stdout_is_tty ? 1 : 0) : -1);
  g_no_color.store(no_color ? (*no_color ? 1 : 0) : -1);
}

}  // namespace lattis
