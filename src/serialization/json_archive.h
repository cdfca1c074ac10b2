// The text writer of chain objects: json_archive<true> runs the same
// serialization routines as the binary writer (binary_archive.h) and turns
// their steps into indented JSON. Where the binary form has nothing (object,
// key, array and variant markers) this writer prints the punctuation; where
// the binary form has bytes it prints numbers in decimal and fixed-size byte
// values as quoted lowercase hexadecimal.
//
// Layout rules the routines rely on:
//   - a key is preceded by ", " unless it is the first of its object, then by
//     a line break and two spaces per nesting level;
//   - an array opens with "[ " and its elements are separated by ", "; it
//     closes on a new line only when the most recent array opened before the
//     close (at any depth) announced a non-zero size, so a counted list that
//     is empty closes on its own line's "[ ]";
//   - the writer is good while its stream is; a routine that refuses a value
//     sets the stream's fail bit.
//
// There is no reader: chain objects are parsed only from their binary form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

template <bool IsSaving>
class json_archive;

template <>
class json_archive<true> {
 public:
  static constexpr bool is_saving = true;
  // Positions in the text say nothing about the binary form.
  static constexpr bool counts_bytes = false;

  explicit json_archive(std::ostream& stream, bool indent_text = false) : m_stream(stream), indent(indent_text) {}
  json_archive(const json_archive&) = delete;
  json_archive& operator=(const json_archive&) = delete;

  bool good() const { return m_stream.good(); }
  void set_fail() { m_stream.setstate(std::ios::failbit); }

  void tag(const char* key);
  void begin_object();
  void end_object();
  void begin_variant() { begin_object(); }
  void end_variant() { end_object(); }
  void write_variant_tag(std::uint8_t, const char* name) { tag(name); }
  void begin_array(std::uint64_t size = 0);
  void delimit_array() { m_stream << ", "; }
  void end_array();
  void begin_string(const char* delimiter = "\"") { m_stream << delimiter; }
  void end_string(const char* delimiter = "\"") { m_stream << delimiter; }

  // Integers in decimal, whatever their binary encoding; 8-bit values as
  // numbers, never as characters.
  template <typename T>
  void serialize_int(const T& value) {
    static_assert(std::is_integral<T>::value, "integers only");
    if constexpr (std::is_signed<T>::value) write_number_signed(static_cast<std::int64_t>(value));
    else write_number(static_cast<std::uint64_t>(value));
  }
  template <typename T>
  void serialize_varint(const T& value) {
    serialize_int(value);
  }
  template <typename T>
  void serialize_fixed_int(const T& value) {
    serialize_int(value);
  }

  // Two lowercase hexadecimal digits per byte between two delimiters.
  void serialize_blob(const void* data, std::size_t size, const char* delimiter = "\"");

  // Line break and indentation, when indenting.
  void make_indent();

  // Member names as the text layout calls them: whether to indent, whether the
  // object just opened is still empty, the nesting level, and the size that
  // the most recent array start announced.
 private:
  std::ostream& m_stream;

 public:
  bool indent;
  bool object_begin = false;
  std::uint64_t indent_depth = 0;
  std::uint64_t inner_array_size = 0;

 private:
  void write_number(std::uint64_t value);
  void write_number_signed(std::int64_t value);
};
