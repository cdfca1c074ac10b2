/*
 * Cuts strings, numbers and words out of JSON text for a parser that walks it with an iterator. On
 * entry the iterator stands on the token's first character, which for a string is the opening
 * quotation mark. On success it is left on the token's last character, so the caller's own
 * increment moves past it. Malformed or cut-off input ends in fail(), which throws and leaves the
 * iterator where it was.
 */
#include "storages/parse_base_utils.h"

#include <cstring>
#include <stdexcept>

#include "storages/portable_storage.h"

namespace lattis {
namespace misc_utils {
namespace parse {

namespace {
[[noreturn]] void fail(const char* text) { lattis::serialization::detail::throw_logged_error("serialization", text); }

// The value of a hex digit, or -1.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit in UTF-8; a surrogate gets its own three bytes.
void append_utf8(std::string& out, unsigned unit) {
  // For example, 0xE9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
  if (unit <= 0x7F) {
    out += static_cast<char>(unit);
  } else if (unit <= 0x7FF) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}
}  // namespace

void match_string2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& value) {
  auto it = star_end_string + 1;
  // The plain run up to the first quotation mark or backslash goes in at once.
  auto run_end = it;
  while (run_end != buf_end && !is_in_class(*run_end, class_string_special)) ++run_end;
  // Replaces what value held before, so a caller can reuse one string.
  value.assign(it, run_end);
  for (it = run_end; it != buf_end; ++it) {
    if (*it == '"') {
      star_end_string = it;
      return;
    }
    if (*it != '\\') {
      value += *it;
      continue;
    }
    // A backslash as the last character of the buffer has nothing to escape and counts as an
    // unterminated string.
    if (++it == buf_end) break;
    switch (*it) {
      case '"':
      case '\'':
      case '/':
      case '\\': value += *it; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'v': value += '\v'; break;
      case 'u': {
        // The iterator is on the 'u', so four digits need a distance of at least 5; this keeps the
        // reads below inside the buffer.
        if (buf_end - it <= 4) fail("Invalid Unicode escape sequence");
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hex_value(*++it);
          if (digit < 0) fail("Bad Unicode encoding");
          unit = unit << 4 | static_cast<unsigned>(digit);
        }
        append_utf8(value, unit);
        break;
      }
      default: fail("Invalid escape sequence in JSON string");
    }
  }
  fail("Unterminated JSON string");
}

void match_number2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string_view& token, bool& is_float, bool& is_signed) {
  is_float = false;
  is_signed = false;
  auto it = star_end_string;
  // Reads a character before any end check, so the range must not be empty.
  if (*it == '-') {
    is_signed = true;
    ++it;
  }
  for (; it != buf_end; ++it) {
    if (!is_in_class(*it, class_number)) {
      if (it == star_end_string) fail("Invalid number in JSON entry");
      // The token is a view into the caller's buffer and holds only while that stays alive and
      // unchanged. Whether it forms a proper number is not checked here: a lone "-" passes.
      token = std::string_view(&*star_end_string, static_cast<std::size_t>(it - star_end_string));
      star_end_string = it - 1;
      return;
    }
    if (is_in_class(*it, class_float_marker)) is_float = true;
  }
  // A number must be followed by another character; one that runs to the end of the buffer counts
  // as cut off.
  fail("Invalid number in JSON entry");
}

void match_word2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                 std::string_view& word) {
  for (auto it = star_end_string; it != buf_end; ++it) {
    if (!is_in_class(*it, class_letter)) {
      if (it == star_end_string) fail("Invalid word in JSON entry");
      word = std::string_view(&*star_end_string, static_cast<std::size_t>(it - star_end_string));
      // For "true," the iterator ends on the 'e', and the comma is left for the caller.
      star_end_string = it - 1;
      return;
    }
  }
  fail("Invalid word in JSON entry");
}

}  // namespace parse
}  // namespace misc_utils
}  // namespace lattis
