// The pieces of a JSON answer written straight from a response, laid out as
// the general document writer lays them out, so that a direct writer's text
// is that writer's byte for byte: keys are given in name order by the caller,
// an empty list is left out by the caller, as the general writer does.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "hex.h"
#include "span.h"
#include "storages/portable_storage_to_json.h"

namespace nodara {

// The members of one section: "{" and a line end, each member indented two
// spaces a level deeper than the section, "," and a line end between
// members, the closing brace at the section's level.
class json_section {
 public:
  json_section(std::string& out, std::size_t level) : m_out(out), m_level(level) { m_out += "{\r\n"; }

  // Starts the member `name`: its value is to follow.
  std::string& member(const char* name) {
    if (m_members++ > 0) m_out += ",\r\n";
    m_out.append(2 * (m_level + 1), ' ');
    m_out += '"';
    m_out += name;
    m_out += "\": ";
    return m_out;
  }
  // Each text writer answers where the value it wrote begins in the output
  // (it ends where the output does), for a writer that writes the same
  // value again to copy it.
  std::size_t text(const char* name, const std::string& value) {
    std::string& out = member(name);
    const std::size_t at = out.size();
    lattis::serialization::dump_string_as_json(out, value);
    return at;
  }
  // A text of hex digits the node's encoder wrote, which no escape touches:
  // copied as it is.
  std::size_t digits(const char* name, const std::string& value) { return quoted(name, value.data(), value.size()); }
  // The bytes of a plain value in hex: digits alone, which no escape touches.
  template <typename T>
  void hex_text(const char* name, const T& value) {
    char digits[2 * sizeof(T)];
    lattis::hex::encode_to_buffer(digits, lattis::as_byte_span(value));
    quoted(name, digits, sizeof(digits));
  }
  void flag(const char* name, bool value) { member(name) += value ? "true" : "false"; }
  void number(const char* name, std::uint64_t value) { append_number(member(name), value); }
  // A list of `count` values on one line, `put(out, i)` writing the value i;
  // left out when empty.
  template <typename PutValue>
  void list(const char* name, std::size_t count, PutValue put) {
    if (count == 0) return;
    std::string& out = member(name);
    out += '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      put(out, i);
    }
    out += ']';
  }
  template <typename Texts>
  void texts(const char* name, const Texts& values) {
    list(name, values.size(), [&](std::string& out, std::size_t i) { lattis::serialization::dump_string_as_json(out, values[i]); });
  }
  template <typename Numbers>
  void numbers(const char* name, const Numbers& values) {
    list(name, values.size(), [&](std::string& out, std::size_t i) { append_number(out, values[i]); });
  }
  // The level of a section that is a value of one of this section's lists.
  std::size_t element_level() const { return m_level + 1; }
  void close() {
    if (m_members > 0) m_out += "\r\n";
    m_out.append(2 * m_level, ' ');
    m_out += '}';
  }

  static void append_number(std::string& out, std::uint64_t value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, end.ptr);
  }

 private:
  // The member `name` with `size` characters that need no escape, in quotes;
  // answers where the value begins.
  std::size_t quoted(const char* name, const char* text, std::size_t size) {
    std::string& out = member(name);
    const std::size_t at = out.size();
    out += '"';
    out.append(text, size);
    out += '"';
    return at;
  }

  std::string& m_out;
  const std::size_t m_level;
  std::size_t m_members = 0;
};

// Replaces `body` with an answer whose root section `put_members(root)`
// fills, room for `size` characters made first; false (body empty) when the
// answer cannot be written.
template <typename PutMembers>
bool write_json_answer(std::string& body, std::size_t size, PutMembers put_members) {
  body.clear();
  try {
    body.reserve(size);
    json_section root(body, 0);
    put_members(root);
    root.close();
    return true;
  } catch (const std::exception&) {
    body.clear();
    return false;
  }
}

}  // namespace nodara
