/*
 * Walks UTF-8 text character by character and charges each one's width against a budget of
 * columns; the other functions build on that walk. Measuring runs it with a very large budget, and
 * word wrapping uses it to cut long words before joining the pieces into lines. Text wrapping
 * first splits at line feeds and then wraps each part by words. No state is kept between calls,
 * but the widths follow the process's locale.
 */
#include "common/text_width.h"

#include <climits>
#include <cstdint>
#include <cwchar>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "util"

namespace tools {

namespace {

int code_point_width(std::uint32_t code_point) {
  if (code_point == 0) return 0;
  const int width = wcwidth(static_cast<wchar_t>(code_point));
  // wcwidth gives -1 for a character it cannot print; that counts as 0 here, so the sums never
  // shrink.
  return width > 0 ? width : 0;
}

// Writes exactly `length` bytes, the count the caller consumed, instead of choosing a length from
// the code point. The prefix thus has as many bytes as the text it covers, which
// wrap_words_by_width relies on when it cuts the rest at prefix.size().
void append_utf8(std::string& out, std::uint32_t code_point, std::size_t length) {
  switch (length) {
    case 1: out += static_cast<char>(code_point); break;
    case 2:
      out += static_cast<char>(0xC0 | (code_point >> 6));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
      break;
    case 3:
      out += static_cast<char>(0xE0 | (code_point >> 12));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
      break;
    default:
      out += static_cast<char>(0xF0 | (code_point >> 18));
      out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
      break;
  }
}

// Words separated by runs of spaces: leading or trailing spaces give an empty
// first or last word.
std::vector<std::string> split_compressed(const std::string& text, char separator) {
  // Starts with one empty part, so the result is never empty and parts.back() is valid from the
  // first character.
  std::vector<std::string> parts(1);
  bool after_separator = false;
  for (char c : text) {
    if (c == separator) {
      if (!after_separator) parts.emplace_back();
      after_separator = true;
    } else {
      parts.back() += c;
      after_separator = false;
    }
  }
  return parts;
}

}  // namespace

std::pair<std::string, std::size_t> get_string_prefix_by_width(const std::string& text, std::size_t columns) {
  std::string prefix;
  std::size_t used = 0;
  // Kept as an int to compare with wcwidth's result; a larger request is capped, not wrapped to a
  // negative number.
  int available = columns > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(columns);
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code_point;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      length = 0;
      code_point = 0;
    }
    // Catches a byte that cannot start a character (0x80 to 0xBF, or above 0xF7) and a sequence
    // cut off by the end of the text. It must come before the loop below, which would otherwise
    // read past the end.
    if (length == 0 || text.size() - i < length) {
      MERROR("Invalid UTF-8");
      return {text, text.size()};
    }
    // Each further byte adds its low six bits: for C3 A9 the lead gives 3, and (3 << 6) | 0x29 is
    // 0xE9.
    for (std::size_t k = 1; k < length; ++k)
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    append_utf8(prefix, code_point, length);
    const int width = code_point_width(code_point);
    if (width <= 0) continue;
    // With "abcd" and 2 columns, a and b use up the budget, c is appended and ends the walk: the
    // result is "abc" with width 2.
    if (width > available) break;  // kept in the prefix, not counted
    available -= width;
    used += static_cast<std::size_t>(width);
  }
  return {prefix, used};
}

std::size_t get_string_display_width(const std::string& text) {
  // For invalid UTF-8 this is the number of bytes, as the prefix function returns it.
  return get_string_prefix_by_width(text, 999999999).second;
}

std::vector<std::pair<std::string, std::size_t>> wrap_words_by_width(const std::string& text, std::size_t columns) {
  std::vector<std::string> words = split_compressed(text, ' ');
  // Cut every word wider than a line; the rest is examined as the next word.
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string prefix = get_string_prefix_by_width(words[i], columns).first;
    if (prefix != words[i]) {
      // Taken before words[i] is overwritten. The prefix of a non-empty word holds at least one
      // character, so the rest gets shorter each time and the loop ends.
      std::string rest = words[i].substr(prefix.size());
      words[i] = std::move(prefix);
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(rest));
    }
  }
  std::vector<std::pair<std::string, std::size_t>> lines(1, {std::string(), 0});
  for (const std::string& word : words) {
    const std::size_t word_width = get_string_display_width(word);
    const std::size_t line_width = get_string_display_width(lines.back().first);
    if (line_width != 0) {
      // The 1 is the joining space. "to be or" in 5 columns: 2 + 1 + 2 fits, giving "to be" with
      // width 5; adding "or" would need 8, so it starts a new line.
      if (columns < line_width + 1 + word_width) {
        lines.emplace_back(std::string(), 0);
      } else {
        lines.back().first += ' ';
        lines.back().second += 1;
      }
    }
    lines.back().first += word;
    lines.back().second += word_width;
  }
  return lines;
}

std::vector<std::pair<std::string, std::size_t>> wrap_text_by_width(const std::string& text, std::size_t columns) {
  std::vector<std::pair<std::string, std::size_t>> lines;
  for (const std::string& part : split_compressed(text, '\n')) {
    auto part_lines = wrap_words_by_width(part, columns);
    lines.insert(lines.end(), part_lines.begin(), part_lines.end());
  }
  return lines;
}

}  // namespace tools
