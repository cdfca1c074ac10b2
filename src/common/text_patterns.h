// Small parsers of operator-typed text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tools {

// A regular expression for a wildcard pattern: "*" becomes ".*" and "?" "."
// unless a backslash escapes them; every other character is copied as it is
// (regular-expression characters are not escaped).
std::string wildcard_to_regex(const std::string& pattern);

// "first:second", each a non-empty run of decimal digits that fits in 32 bits;
// nothing for any other text.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_number_pair(const std::string& text);

// Clears the terminal and its scroll-back, and puts the cursor at the top left.
void clear_console_screen();

}  // namespace tools
