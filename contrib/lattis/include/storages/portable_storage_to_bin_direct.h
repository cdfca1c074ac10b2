// Writing the binary form straight from values, without a document.
//
// A few hot messages of fixed layout (the handshake's answer with its 250
// peer-list entries) are written with these, giving the bytes the document
// writer would give for them. The caller writes a section's entry count and
// then its entries in name order (std::string's order, as the document keeps
// them); a test of each such message compares its bytes with the document
// writer's, so the two cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "byte_stream.h"
#include "little_endian.h"
#include "storages/portable_storage_base.h"
#include "storages/portable_storage_from_bin.h"
#include "storages/portable_storage_to_bin.h"

namespace lattis {
namespace serialization {

// The type byte of a value kind.
template <typename T>
constexpr std::uint8_t binary_type_code() {
  if constexpr (std::is_same<T, std::int64_t>::value) return SERIALIZE_TYPE_INT64;
  else if constexpr (std::is_same<T, std::int32_t>::value) return SERIALIZE_TYPE_INT32;
  else if constexpr (std::is_same<T, std::int16_t>::value) return SERIALIZE_TYPE_INT16;
  else if constexpr (std::is_same<T, std::int8_t>::value) return SERIALIZE_TYPE_INT8;
  else if constexpr (std::is_same<T, std::uint64_t>::value) return SERIALIZE_TYPE_UINT64;
  else if constexpr (std::is_same<T, std::uint32_t>::value) return SERIALIZE_TYPE_UINT32;
  else if constexpr (std::is_same<T, std::uint16_t>::value) return SERIALIZE_TYPE_UINT16;
  else if constexpr (std::is_same<T, std::uint8_t>::value) return SERIALIZE_TYPE_UINT8;
  else if constexpr (std::is_same<T, double>::value) return SERIALIZE_TYPE_DOUBLE;
  else if constexpr (std::is_same<T, std::string>::value) return SERIALIZE_TYPE_STRING;
  else if constexpr (std::is_same<T, bool>::value) return SERIALIZE_TYPE_BOOL;
  else if constexpr (std::is_same<T, section>::value) return SERIALIZE_TYPE_OBJECT;
  else return SERIALIZE_TYPE_ARRAY;
}

// A number's bytes, little-endian.
template <typename T>
void pack_number(byte_stream& stream, T value) {
  stream.reserve(sizeof(T));
  le::store(stream.tellp(), value);
  stream.put_unsafe_advance(sizeof(T));
}

// The 9 header bytes in front of the root section body.
void pack_document_header(byte_stream& stream);
// An entry's name: its length byte and its bytes (1 to 254 of them).
void pack_entry_name(byte_stream& stream, std::string_view name);

// A numeric entry: name, type byte, value.
template <typename T>
void pack_named_number(byte_stream& stream, std::string_view name, T value) {
  static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value, "integers only");
  pack_entry_name(stream, name);
  stream.put(binary_type_code<T>());
  pack_number(stream, value);
}
// The pieces below are written once for each block, transaction or output
// of the largest answers, so they are inline, as pack_number is.

// A boolean entry: name, type byte, 1 or 0.
inline void pack_named_bool(byte_stream& stream, std::string_view name, bool value) {
  pack_entry_name(stream, name);
  stream.put(SERIALIZE_TYPE_BOOL);
  stream.put(value ? 1 : 0);
}
// A string value without name or type byte (an element of an array of
// strings): length and bytes, the bytes given in two parts that are joined
// (a record kept in two pieces needs no copy to join them first).
inline void pack_string_value(byte_stream& stream, const void* head, std::size_t head_size,
                              const void* tail = nullptr, std::size_t tail_size = 0) {
  pack_varint(stream, head_size + tail_size);
  stream.write(head, head_size);
  stream.write(tail, tail_size);
}
// A string entry (also raw bytes kept as a string): name, type byte, length,
// bytes; the bytes in one or two parts, as pack_string_value takes them.
inline void pack_named_string(byte_stream& stream, std::string_view name, const void* head, std::size_t head_size,
                              const void* tail = nullptr, std::size_t tail_size = 0) {
  pack_entry_name(stream, name);
  stream.put(SERIALIZE_TYPE_STRING);
  pack_string_value(stream, head, head_size, tail, tail_size);
}
// A child section entry: name, type byte and the child's entry count; the
// child's entries follow.
void pack_named_section(byte_stream& stream, std::string_view name, std::size_t entries);
// An array entry of values of type `type` (a SERIALIZE_TYPE_ code): name,
// flagged type byte and the element count; each element follows as that
// type's value without type byte (pack_number, pack_string_value, or a
// section's entry count and entries).
inline void pack_named_array(byte_stream& stream, std::string_view name, std::uint8_t type, std::size_t elements) {
  pack_entry_name(stream, name);
  stream.put(static_cast<std::uint8_t>(type | SERIALIZE_FLAG_ARRAY));
  pack_varint(stream, elements);
}
// An array of sections: pack_named_array of SERIALIZE_TYPE_OBJECT.
inline void pack_named_section_array(byte_stream& stream, std::string_view name, std::size_t elements) {
  pack_named_array(stream, name, SERIALIZE_TYPE_OBJECT, elements);
}
// An array entry of numbers, `count` of them, the value i given by `at(i)`.
template <typename T, typename At>
void pack_named_numbers(byte_stream& stream, std::string_view name, std::size_t count, At at) {
  pack_named_array(stream, name, binary_type_code<T>(), count);
  stream.reserve(count * sizeof(T));
  for (std::size_t i = 0; i < count; ++i) {
    le::store(stream.tellp(), static_cast<T>(at(i)));
    stream.put_unsafe_advance(sizeof(T));
  }
}

}  // namespace serialization
}  // namespace lattis
