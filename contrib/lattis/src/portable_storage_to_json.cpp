#include "storages/portable_storage_to_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include "hex.h"
#include "storages/portable_storage.h"

namespace lattis {
namespace serialization {

namespace {
// The one-letter escape of a byte, 0 for a byte without one.
constexpr char escape_letter(unsigned char byte) noexcept {
  switch (byte) {
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    case 0x22: return '"';
    case 0x2F: return '/';
    case 0x5C: return '\\';
    default: return 0;
  }
}

// The bytes written as they are: every one but the control bytes and the
// three printable ones with a letter escape.
constexpr bool passes_as_is(unsigned char byte) noexcept {
  return byte >= 0x20 && byte != 0x22 && byte != 0x2F && byte != 0x5C;
}

// Whether all eight bytes of `word` pass as they are, tested at once: no
// byte below 0x20 and none equal to one of the three escaped printable ones.
// The tests for a byte below n (n at most 0x80) and for a zero byte are
// exact for the word as a whole, which is all that is asked here.
bool word_passes_as_is(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_below = [](std::uint64_t w, std::uint64_t n) { return (w - ones * n) & ~w & highs; };
  const std::uint64_t quote = word ^ (ones * 0x22), slash = word ^ (ones * 0x2F), backslash = word ^ (ones * 0x5C);
  return (has_below(word, 0x20) | has_below(quote, 1) | has_below(slash, 1) | has_below(backslash, 1)) == 0;
}

// JSON allows no raw control character in a string, and has no letter escape
// for most of them: those go out as \u00XX, which every reader turns back
// into the same byte. Bytes from 0x80 pass as they are (UTF-8 or binary).
// Strings are mostly hex and plain words: they are passed over eight bytes
// at a time, and only a word with a byte to escape is looked at byte by byte.
void append_escaped(std::string& out, const std::string& text) {
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    std::uint64_t word;
    while (end - p >= 8 && (std::memcpy(&word, p, 8), word_passes_as_is(word))) p += 8;
    if (p == end) break;
    const unsigned char byte = static_cast<unsigned char>(*p);
    if (passes_as_is(byte)) continue;
    const char letter = escape_letter(byte);
    out.append(run, p);
    out += '\\';
    if (letter) {
      out += letter;
    } else {
      out += "u00";
      out += hex::lower_digit(byte >> 4);
      out += hex::lower_digit(byte & 0x0F);
    }
    run = p + 1;
  }
  out.append(run, end);
}

void append_line_end(std::string& out, bool line_ends) {
  if (line_ends) out += "\r\n";
}

template <typename T>
void append_number(std::string& out, T value) {
  char buffer[32];
  std::to_chars_result result;
  if constexpr (std::is_same<T, double>::value) {
    // Not-a-number is "nan" whatever its sign bit, as the reference
    // platform's printf writes it (glibc would write "-nan").
    if (std::isnan(value)) {
      out += "nan";
      return;
    }
    result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
  } else
    result = std::to_chars(buffer, buffer + sizeof(buffer), +value);
  out.append(buffer, result.ptr);
}

template <typename T>
void append_value(std::string& out, const T& value, std::size_t indent, bool line_ends) {
  if constexpr (std::is_same<T, bool>::value)
    out += value ? "true" : "false";
  else if constexpr (std::is_same<T, std::string>::value)
    dump_string_as_json(out, value);
  else if constexpr (std::is_same<T, section>::value)
    dump_section_as_json(out, value, indent, line_ends);
  else if constexpr (std::is_same<T, array_entry>::value)
    dump_array_as_json(out, value, indent, line_ends);
  else
    append_number(out, value);
}
}  // namespace

std::string escape_json_string(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

void dump_string_as_json(std::string& out, const std::string& text) {
  out += '"';
  append_escaped(out, text);
  out += '"';
}

void dump_section_as_json(std::string& out, const section& sec, std::size_t indent, bool line_ends) {
  out += '{';
  append_line_end(out, line_ends);
  std::size_t left = sec.m_entries_by_name.size();
  for (const auto& [name, entry] : sec.m_entries_by_name) {
    out.append(2 * (indent + 1), ' ');
    out += '"';
    append_escaped(out, name);
    out += "\": ";
    dump_entry_as_json(out, entry, indent + 1, line_ends);
    if (--left != 0) out += ',';
    append_line_end(out, line_ends);
  }
  out.append(2 * indent, ' ');
  out += '}';
}

void dump_entry_as_json(std::string& out, const storage_entry& entry, std::size_t indent, bool line_ends) {
  std::visit([&](const auto& value) { append_value(out, value, indent, line_ends); },
             static_cast<const storage_entry_variant&>(entry));
}

void dump_array_as_json(std::string& out, const array_entry& array, std::size_t indent, bool line_ends) {
  out += '[';
  std::visit(
      [&](const auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        bool first = true;
        for (const auto& element : typed.m_values) {
          if (!first) out += ',';
          first = false;
          append_value(out, static_cast<const T&>(element), indent, line_ends);
        }
      },
      static_cast<const array_entry_variant&>(array));
  out += ']';
}

bool portable_storage::dump_as_json(std::string& target, std::size_t indent, bool line_ends) const {
  return detail::guarded("portable_storage::dump_as_json", detail::document_log_category, false, [&]() -> bool {
    std::string text;
    dump_section_as_json(text, m_root_section, indent, line_ends);
    target = std::move(text);
    return true;
  });
}

}  // namespace serialization
}  // namespace lattis
