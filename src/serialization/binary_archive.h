// The compact binary encoding of chain objects, in two directions that share
// one vocabulary of steps: binary_archive<true> writes into an output stream
// or appends to a string, binary_archive<false> reads from a span of bytes. The encoding carries no
// field names, no delimiters and no type information beyond one tag byte per
// variant value; each type's serialization routine fixes the field order and
// both directions follow it step by step.
//
// The same routines also run on the text writer (json_archive.h), so both
// directions here carry that writer's structure hooks (object, key, array and
// variant markers) as steps that do nothing: the binary form has no markers.
//
// Every step reports through good(): a failed step clears it for good, the
// routine that ran the step returns false and so does every enclosing one.
// Neither direction logs or throws.
//
// The reader never touches memory outside its span: a short input makes a raw
// step copy what is there and fail, and bytes_left() is 0 once it failed, so
// every later count or length test fails too. The reader allocates nothing
// itself; the container helpers (containers.h) bound every reservation by the
// bytes left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>

#include "span.h"
#include "varint.h"

template <bool IsSaving>
class binary_archive;

// Writer.
template <>
class binary_archive<true> {
 public:
  static constexpr bool is_saving = true;
  // Positions count bytes of the binary form (transactions record theirs).
  static constexpr bool counts_bytes = true;

  explicit binary_archive(std::ostream& stream) : m_stream(&stream), m_start(stream.tellp()) {}
  // Appends to `buffer` with no stream between: each step is a plain append
  // and a position is the string's growth, without a stream's per-step
  // checks, virtual calls and seeks (the caller reserves what it expects).
  explicit binary_archive(std::string& buffer) : m_buffer(&buffer), m_buffer_start(buffer.size()) {}
  binary_archive(const binary_archive&) = delete;
  binary_archive& operator=(const binary_archive&) = delete;

  bool good() const { return m_buffer != nullptr ? m_buffer_good : m_stream->good(); }
  void set_fail() {
    if (m_buffer != nullptr) m_buffer_good = false;
    else m_stream->setstate(std::ios::failbit);
  }

  // Bytes written since the archive was made; -1 once the output has failed.
  std::int64_t position() {
    if (!good()) return -1;
    if (m_buffer != nullptr) return static_cast<std::int64_t>(m_buffer->size() - m_buffer_start);
    const std::streampos here = m_stream->tellp();
    if (here == std::streampos(-1) || m_start == std::streampos(-1)) return -1;
    return static_cast<std::int64_t>(here - m_start);
  }

  // Unsigned integers of 8, 32 or 64 bits as a varint.
  template <typename T>
  void serialize_varint(const T& value) {
    static_assert(std::is_unsigned<T>::value, "varints hold unsigned values");
    char buffer[lattis::varint::max_bytes];
    char* end = lattis::varint::write(buffer, value);
    write(buffer, static_cast<std::size_t>(end - buffer));
  }

  // Unsigned integers of 8, 32 or 64 bits, least significant byte first.
  template <typename T>
  void serialize_fixed_int(const T& value) {
    static_assert(std::is_unsigned<T>::value && (sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8),
                  "u8, u32 or u64");
    char buffer[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) buffer[i] = static_cast<char>(value >> (8 * i));
    write(buffer, sizeof(T));
  }

  void serialize_blob(const void* data, std::size_t size) { write(static_cast<const char*>(data), size); }

  void serialize_variant_tag(const std::uint8_t& tag) {
    const char byte = static_cast<char>(tag);
    write(&byte, 1);
  }

  void serialize_count(const std::uint64_t& count) { serialize_varint(count); }

  // A variant's alternative is named by its tag byte here, by its name in text.
  void write_variant_tag(std::uint8_t tag, const char*) { serialize_variant_tag(tag); }

  // Hooks of the text archives; nothing is written for them here.
  void begin_object() {}
  void end_object() {}
  void tag(const char*) {}
  void begin_variant() {}
  void end_variant() {}
  void begin_array(std::uint64_t = 0) {}
  void delimit_array() {}
  void end_array() {}

 private:
  void write(const char* bytes, std::size_t size) {
    if (m_buffer != nullptr) m_buffer->append(bytes, size);
    else m_stream->write(bytes, static_cast<std::streamsize>(size));
  }

  // Exactly one of the two outputs is set.
  std::ostream* m_stream = nullptr;
  std::streampos m_start{};
  std::string* m_buffer = nullptr;
  std::size_t m_buffer_start = 0;
  bool m_buffer_good = true;
};

// Reader over bytes the caller keeps alive.
template <>
class binary_archive<false> {
 public:
  static constexpr bool is_saving = false;
  static constexpr bool counts_bytes = true;

  explicit binary_archive(lattis::span<const std::uint8_t> bytes)
      : m_cursor(bytes.data()), m_remaining(bytes.size()), m_start(bytes.data()) {}
  binary_archive(const binary_archive&) = delete;
  binary_archive& operator=(const binary_archive&) = delete;

  bool good() const { return m_good; }
  void set_fail() { m_good = false; }

  // Bytes consumed since the start of the span.
  std::int64_t position() const { return static_cast<std::int64_t>(m_cursor - m_start); }
  std::size_t bytes_left() const { return m_good ? m_remaining : 0; }

  template <typename T>
  void serialize_varint(T& value) {
    static_assert(std::is_unsigned<T>::value && (sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8),
                  "varints of 8, 32 or 64 bits");
    if (!m_good) return;
    std::uint64_t read = 0;
    const lattis::varint::read_result result =
        lattis::varint::read<8 * sizeof(T)>(m_cursor, m_cursor + m_remaining, read);
    advance(result.consumed);
    if (!result.ok()) {
      m_good = false;
      return;
    }
    value = static_cast<T>(read);
  }

  template <typename T>
  void serialize_fixed_int(T& value) {
    static_assert(std::is_unsigned<T>::value && (sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8),
                  "u8, u32 or u64");
    std::uint8_t buffer[sizeof(T)] = {};
    serialize_blob(buffer, sizeof(T));
    T result = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) result |= static_cast<T>(buffer[i]) << (8 * i);
    value = result;
  }

  // Copies min(size, remaining) bytes and fails when fewer than `size` were left.
  void serialize_blob(void* data, std::size_t size) {
    if (!m_good) return;
    const std::size_t taken = size < m_remaining ? size : m_remaining;
    if (taken != 0) std::memcpy(data, m_cursor, taken);
    advance(taken);
    if (taken < size) m_good = false;
  }

  void serialize_variant_tag(std::uint8_t& tag) {
    tag = 0;
    serialize_blob(&tag, 1);
  }

  void serialize_count(std::uint64_t& count) { serialize_varint(count); }

  void begin_object() {}
  void end_object() {}
  void tag(const char*) {}
  void begin_variant() {}
  void end_variant() {}
  void begin_array(std::uint64_t = 0) {}
  void delimit_array() {}
  void end_array() {}

 private:
  void advance(std::size_t count) {
    m_cursor += count;
    m_remaining -= count;
  }

  const std::uint8_t* m_cursor;
  std::size_t m_remaining;
  const std::uint8_t* m_start;
  bool m_good = true;
};
