/*
 * Turns typed text into a regular expression or a pair of numbers in single passes that keep no
 * state between calls, and clears the terminal with escape sequences on standard output.
 */
#include "common/text_patterns.h"

#include <iostream>

namespace tools {

std::string wildcard_to_regex(const std::string& pattern) {
  std::string regex;
  bool escaped = false;
  for (char c : pattern) {
    if (c == '\\') {
      regex += c;
      // Toggled rather than set, because a second backslash ends the escape: \* stays \*, while
      // \\* becomes \\.* with a live wildcard.
      escaped = !escaped;
      continue;
    }
    if (c == '*')
      regex += escaped ? "*" : ".*";
    else if (c == '?')
      regex += escaped ? "?" : ".";
    else
      regex += c;
    escaped = false;
  }
  return regex;
}

namespace {
std::optional<std::uint32_t> parse_uint32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is below 2^32 before the next multiplication and cannot
    // overflow 64 bits, however long the text: 4294967295 passes, 4294967296 does not.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}
}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_number_pair(const std::string& text) {
  // Split at the first colon: "1:2:3" leaves "2:3" as the second part, which fails on its colon.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto first = parse_uint32(text.substr(0, colon));
  const auto second = parse_uint32(text.substr(colon + 1));
  if (!first || !second) return std::nullopt;
  return std::make_pair(*first, *second);
}

void clear_console_screen() {
  // Erase the line, reset the terminal, erase the screen, erase the
  // scroll-back, cursor home; each flushed on its own.
  static const char* const sequences[] = {"[2K", "c", "[2J", "[3J", "[1;1H"};
  for (const char* sequence : sequences) std::cout << '\033' << sequence << std::flush;
  std::cout << '\r' << std::string(48, ' ') << '\r' << std::flush;
}

}  // namespace tools
