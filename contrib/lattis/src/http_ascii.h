// The byte classes and letter-case rules of HTTP texts, shared by the
// request and response readers, the dispatch and the digest grammar. ASCII
// only: no locale is consulted.
#pragma once

#include <string_view>

namespace lattis {
namespace net_utils {
namespace http {
namespace ascii {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equal_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

inline bool begins_no_case(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && equal_no_case(text.substr(0, start.size()), start);
}

inline bool ends_no_case(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && equal_no_case(text.substr(text.size() - end.size()), end);
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Letters, digits and !#$%&'*+-.^_`|~: the characters of a field name or a
// parameter token (every visible character but the separators).
inline bool is_token_char(char c) {
  if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  for (char other : std::string_view("!#$%&'*+-.^_`|~"))
    if (c == other) return true;
  return false;
}

// Space, horizontal tab, line feed, vertical tab, form feed, carriage return.
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace ascii
}  // namespace http
}  // namespace net_utils
}  // namespace lattis
