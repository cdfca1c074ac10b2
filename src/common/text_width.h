// Measuring and wrapping UTF-8 text by the columns it takes on a terminal. A
// character's width comes from the current locale's character tables (as
// wcwidth gives it); characters without a positive width take no column.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// The longest start of `text` that fits in `columns`, plus the first character
// that does not fit (so a non-empty text always gives a non-empty prefix), with
// the columns its fitting characters use. Invalid UTF-8 logs "Invalid UTF-8"
// and gives the whole text with its length in bytes.
std::pair<std::string, std::size_t> get_string_prefix_by_width(const std::string& text, std::size_t columns);

// The columns the whole text takes.
std::size_t get_string_display_width(const std::string& text);

// Lines of at most `columns` (a word wider than that is cut), as (text, width).
// Words are separated by runs of spaces.
std::vector<std::pair<std::string, std::size_t>> wrap_words_by_width(const std::string& text, std::size_t columns);

// As wrap_words_by_width, for each run of text between line feeds in turn.
std::vector<std::pair<std::string, std::size_t>> wrap_text_by_width(const std::string& text, std::size_t columns);

}  // namespace tools
