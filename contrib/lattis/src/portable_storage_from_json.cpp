#include "storages/portable_storage_from_json.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"
#include "storages/parse_base_utils.h"
#include "storages/portable_storage_to_json.h"

namespace lattis {
namespace serialization {
namespace json {

namespace {
using misc_utils::parse::class_digit;
using misc_utils::parse::class_letter;
using misc_utils::parse::class_space;
using misc_utils::parse::is_in_class;

constexpr const char* log_category = "serialization";

[[noreturn]] void fail(const std::string& text) { detail::throw_logged_error(log_category, text); }

[[noreturn]] void unexpected_character() { fail("Unexpected character in JSON data"); }

// Tokens and words in messages come from the client: bounded.
[[noreturn]] void unknown_keyword(std::string_view word) { fail("Unknown value keyword " + escape_for_log(word)); }

// Thrown without a line of its own; load_from_json logs it.
[[noreturn]] void invalid_number(std::string_view token) {
  throw std::runtime_error("Invalid number: " + escape_for_log(token));
}

enum class keyword { null, true_value, false_value, other };

// Whole-word, ASCII case-insensitive.
keyword classify(std::string_view word) noexcept {
  auto equals = [word](std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = word[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  };
  if (equals("null")) return keyword::null;
  if (equals("true")) return keyword::true_value;
  if (equals("false")) return keyword::false_value;
  return keyword::other;
}

// One number token read as the kind its flags select.
struct number {
  enum { unsigned_kind, signed_kind, double_kind } kind;
  std::uint64_t u;
  std::int64_t s;
  double d;
};

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

number read_number(std::string_view token, bool is_float, bool is_signed) {
  number result{};
  if (is_float) {
    // The longest decimal prefix of the token. Every character a decimal
    // number can hold is a number character, so the conversion cannot run
    // past the token, which the input's terminating zero also ends.
    result.kind = number::double_kind;
    errno = 0;
    result.d = strtod_l(token.data(), nullptr, c_locale());
    if (errno == ERANGE) invalid_number(token);
    return result;
  }
  std::size_t i = is_signed ? 1 : 0;
  if (i >= token.size() || !is_in_class(token[i], class_digit)) invalid_number(token);
  // Accumulated as a magnitude: the most negative value has no positive twin.
  const std::uint64_t limit =
      is_signed ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                : std::numeric_limits<std::uint64_t>::max();
  std::uint64_t magnitude = 0;
  for (; i < token.size() && is_in_class(token[i], class_digit); ++i) {
    const unsigned digit = static_cast<unsigned>(token[i] - '0');
    if (magnitude > (limit - digit) / 10) invalid_number(token);
    magnitude = magnitude * 10 + digit;
  }
  if (is_signed) {
    result.kind = number::signed_kind;
    result.s = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
  } else {
    result.kind = number::unsigned_kind;
    result.u = magnitude;
  }
  return result;
}

number match_number(std::string::const_iterator& it, std::string::const_iterator end) {
  std::string_view token;
  bool is_float = false;
  bool is_signed = false;
  misc_utils::parse::match_number2(it, end, token, is_float, is_signed);
  return read_number(token, is_float, is_signed);
}

// A bool element of an array: only true and false, in any letter case.
bool match_bool_element(std::string::const_iterator& it, std::string::const_iterator end) {
  std::string_view word;
  misc_utils::parse::match_word2(it, end, word);
  const keyword k = classify(word);
  if (k != keyword::true_value && k != keyword::false_value) unknown_keyword(word);
  return k == keyword::true_value;
}

bool starts_number(char c) noexcept { return c == '-' || is_in_class(c, class_digit); }

// The document operation for each number kind, so that one call site serves all.
template <typename Operation>
auto with_number(const number& n, Operation&& operation) {
  switch (n.kind) {
    case number::unsigned_kind: return operation(n.u);
    case number::signed_kind: return operation(n.s);
    default: return operation(n.d);
  }
}

enum class match_state {
  lookup_for_section_start,
  lookup_for_name,
  waiting_colon,
  wonder_after_colon,
  wonder_after_value,
  wonder_array,
  array_after_value,
  array_waiting_value,
};

enum class array_mode { none, sections, strings, numbers, booleans };

// What the steps of one object's parse share: where its values go and where
// the parse stands.
struct json_object_parse {
  json_object_parse(hsection section_, std::string::const_iterator end_, portable_storage& storage_,
                    unsigned int recursion_)
      : section(section_), end(end_), storage(storage_), recursion(recursion_) {}

  hsection section;
  std::string::const_iterator end;
  portable_storage& storage;
  unsigned int recursion;
  match_state state = match_state::lookup_for_section_start;
  array_mode mode = array_mode::none;
  harray array = nullptr;
  std::string name;
  std::string text;
};

// The one character the grammar allows here, then the state that follows it.
void json_expect(json_object_parse& p, char c, char wanted, match_state next) {
  if (c != wanted) unexpected_character();
  p.state = next;
}

// A member's name, or the object's end: true at the end.
bool json_name_or_end(json_object_parse& p, std::string::const_iterator& it, char c) {
  if (c == '"') {
    misc_utils::parse::match_string2(it, p.end, p.name);
    p.state = match_state::waiting_colon;
  } else if (c == '}') {
    return true;
  } else {
    unexpected_character();
  }
  return false;
}

// A member's keyword value; null stores nothing.
void json_store_keyword(json_object_parse& p, std::string::const_iterator& it) {
  std::string_view word;
  misc_utils::parse::match_word2(it, p.end, word);
  switch (classify(word)) {
    case keyword::null: break;
    case keyword::true_value: p.storage.set_value(p.name, true, p.section); break;
    case keyword::false_value: p.storage.set_value(p.name, false, p.section); break;
    case keyword::other: unknown_keyword(word);
  }
}

// The value after a member's colon: stored at once, except an array, which
// only starts here.
void json_member_value(json_object_parse& p, std::string::const_iterator& it, char c) {
  // A value the document refuses (an empty name) is dropped quietly.
  if (c == '"') {
    misc_utils::parse::match_string2(it, p.end, p.text);
    p.storage.set_value(p.name, std::move(p.text), p.section);
  } else if (starts_number(c)) {
    with_number(match_number(it, p.end), [&](auto value) { return p.storage.set_value(p.name, value, p.section); });
  } else if (is_in_class(c, class_letter)) {
    json_store_keyword(p, it);
  } else if (c == '[') {
    p.state = match_state::wonder_array;
    return;
  } else if (c == '{') {
    hsection child = p.storage.open_section(p.name, p.section, true);
    if (!child) fail("Failed to insert new section in JSON data");
    run_handler(child, it, p.end, p.storage, p.recursion + 1);
  } else {
    unexpected_character();
  }
  p.state = match_state::wonder_after_value;
}

// After a member's value: the next member, or the object's end: true at the end.
bool json_after_member(json_object_parse& p, char c) {
  if (c == ',') {
    p.state = match_state::lookup_for_name;
  } else if (c == '}') {
    return true;
  } else {
    unexpected_character();
  }
  return false;
}

// An array's first element, whose kind the later ones must have; or the end
// of an empty array.
void json_first_element(json_object_parse& p, std::string::const_iterator& it, char c) {
  if (c == '"') {
    misc_utils::parse::match_string2(it, p.end, p.text);
    p.array = p.storage.insert_first_value(p.name, std::move(p.text), p.section);
    if (!p.array) fail(" failed to insert values entry");
    p.mode = array_mode::strings;
  } else if (c == '{') {
    hsection child = nullptr;
    p.array = p.storage.insert_first_section(p.name, child, p.section);
    if (!p.array || !child) fail("failed to create new section");
    run_handler(child, it, p.end, p.storage, p.recursion + 1);
    p.mode = array_mode::sections;
  } else if (c == '[') {
    fail("array of array not suppoerted yet :( sorry");
  } else if (starts_number(c)) {
    p.array = with_number(match_number(it, p.end), [&](auto value) {
      return p.storage.insert_first_value(p.name, value, p.section);
    });
    if (!p.array) fail(" failed to insert values section entry");
    p.mode = array_mode::numbers;
  } else if (c == ']') {
    // An empty array stores nothing, whatever the name held before.
    p.mode = array_mode::none;
    p.state = match_state::wonder_after_value;
    return;
  } else if (is_in_class(c, class_letter)) {
    p.array = p.storage.insert_first_value(p.name, match_bool_element(it, p.end), p.section);
    if (!p.array) fail(" failed to insert values section entry");
    p.mode = array_mode::booleans;
  } else {
    unexpected_character();
  }
  p.state = match_state::array_after_value;
}

// After an array's element: the next element, or the array's end.
void json_after_element(json_object_parse& p, char c) {
  if (c == ',') {
    p.state = match_state::array_waiting_value;
  } else if (c == ']') {
    p.mode = array_mode::none;
    p.array = nullptr;
    p.state = match_state::wonder_after_value;
  } else {
    unexpected_character();
  }
}

// A later element of an array, of the kind its first element set.
void json_next_element(json_object_parse& p, std::string::const_iterator& it, char c) {
  if (p.mode == array_mode::sections && c == '{') {
    hsection child = nullptr;
    if (!p.storage.insert_next_section(p.array, child) || !child) fail("failed to insert next section");
    run_handler(child, it, p.end, p.storage, p.recursion + 1);
  } else if (p.mode == array_mode::strings && c == '"') {
    misc_utils::parse::match_string2(it, p.end, p.text);
    if (!p.storage.insert_next_value(p.array, std::move(p.text))) fail("failed to insert values");
  } else if (p.mode == array_mode::numbers && starts_number(c)) {
    const bool appended = with_number(match_number(it, p.end),
                                      [&](auto value) { return p.storage.insert_next_value(p.array, value); });
    if (!appended) fail("Failed to insert next value");
  } else if (p.mode == array_mode::booleans && is_in_class(c, class_letter)) {
    if (!p.storage.insert_next_value(p.array, match_bool_element(it, p.end)))
      fail(" failed to insert values section entry");
  } else {
    unexpected_character();
  }
  p.state = match_state::array_after_value;
}
}  // namespace

void run_handler(hsection current_section, std::string::const_iterator& sec_buf_begin,
                 std::string::const_iterator buf_end, portable_storage& storage, unsigned int recursion) {
  if (recursion >= max_json_depth)
    fail("Wrong JSON data: recursion limitation (" + std::to_string(max_json_depth) + ") exceeded");

  std::string::const_iterator it = sec_buf_begin;
  json_object_parse parse(current_section, buf_end, storage, recursion);
  for (; it != buf_end; ++it) {
    const char c = *it;
    if (is_in_class(c, class_space)) continue;
    bool object_ended = false;
    switch (parse.state) {
      case match_state::lookup_for_section_start: json_expect(parse, c, '{', match_state::lookup_for_name); break;
      case match_state::lookup_for_name: object_ended = json_name_or_end(parse, it, c); break;
      case match_state::waiting_colon: json_expect(parse, c, ':', match_state::wonder_after_colon); break;
      case match_state::wonder_after_colon: json_member_value(parse, it, c); break;
      case match_state::wonder_after_value: object_ended = json_after_member(parse, c); break;
      case match_state::wonder_array: json_first_element(parse, it, c); break;
      case match_state::array_after_value: json_after_element(parse, c); break;
      case match_state::array_waiting_value: json_next_element(parse, it, c); break;
    }
    if (object_ended) {
      sec_buf_begin = it;
      return;
    }
  }
}

bool load_from_json(const std::string& buff_json, portable_storage& storage) {
  try {
    std::string::const_iterator it = buff_json.begin();
    run_handler(nullptr, it, buff_json.end(), storage, 0);
    return true;
  } catch (const std::exception& e) {
    MCERROR(log_category, "Failed to parse json, what: " << escape_json_string(e.what()));
    return false;
  } catch (...) {
    MCERROR(log_category, "Failed to parse json");
    return false;
  }
}

}  // namespace json

bool portable_storage::load_from_json(const std::string& source) {
  return detail::guarded("portable_storage::load_from_json", detail::document_log_category, false,
                         [&]() -> bool { return json::load_from_json(source, *this); });
}

}  // namespace serialization
}  // namespace lattis
