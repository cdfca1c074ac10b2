// The token matchers of the JSON reader. Each starts on the first character of
// its token and leaves the position on the last character it consumed; the
// reader's loop then steps past it. Every failure throws std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lattis {
namespace misc_utils {
namespace parse {

// Character classes of the reader, one table of flags for all 256 bytes.
enum char_class : std::uint8_t {
  class_digit = 0x01,           // 0-9
  class_float_marker = 0x02,    // . E e
  class_letter = 0x04,          // A-Z a-z
  class_space = 0x08,           // tab, line feed, vertical tab, form feed, carriage return, blank
  class_number = 0x10,          // + - . 0-9 E e
  class_string_special = 0x20,  // quotation mark, backslash
};

struct char_class_table {
  std::uint8_t flags[256];
};

constexpr char_class_table make_char_classes() {
  char_class_table table{};
  for (int c = '0'; c <= '9'; ++c) table.flags[c] |= class_digit | class_number;
  for (int c = 'A'; c <= 'Z'; ++c) table.flags[c] |= class_letter;
  for (int c = 'a'; c <= 'z'; ++c) table.flags[c] |= class_letter;
  for (const char c : {'.', 'E', 'e'}) table.flags[static_cast<unsigned char>(c)] |= class_float_marker | class_number;
  for (const char c : {'+', '-'}) table.flags[static_cast<unsigned char>(c)] |= class_number;
  for (const char c : {'\t', '\n', '\v', '\f', '\r', ' '}) table.flags[static_cast<unsigned char>(c)] |= class_space;
  for (const char c : {'"', '\\'}) table.flags[static_cast<unsigned char>(c)] |= class_string_special;
  return table;
}

inline constexpr char_class_table char_classes = make_char_classes();

constexpr bool is_in_class(char c, char_class flag) noexcept {
  return (char_classes.flags[static_cast<unsigned char>(c)] & flag) != 0;
}

// The position is on the opening quotation mark. Replaces `value` with the
// string's bytes, escapes resolved: \" \' \/ \\ stand for themselves, \b \f
// \n \r \t \v for their control bytes, \uXXXX for the UTF-8 bytes of that
// code unit (surrogates one by one, three bytes each). Leaves the position on
// the closing quotation mark.
void match_string2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string& value);

// The position is on a minus sign or a digit. `token` becomes the run of
// number characters (+ - . digits E e) from there, `is_float` tells whether it
// holds . E or e, `is_signed` whether it starts with a minus sign. A number
// must be followed by some other character.
void match_number2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                   std::string_view& token, bool& is_float, bool& is_signed);

// The position is on a letter. `word` becomes the run of letters from there,
// which must be followed by some other character.
void match_word2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                 std::string_view& word);

}  // namespace parse
}  // namespace misc_utils
}  // namespace lattis
