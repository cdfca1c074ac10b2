// The binary form and its reader.
//
// Layout: a 9-byte header (signature 01 11 01 01, second signature 01 01 02 01,
// format version 1), then the root section body; bytes after it are ignored.
// A section body is a varint entry count and the entries, each a name length
// byte (1 to 255), the name, a type byte and the value. Type codes: signed
// 64/32/16/8-bit 1-4, unsigned 64/32/16/8-bit 5-8, double 9, string 10 (varint
// length and bytes), bool 11 (one byte, 0 or 1), object 12 (a section body).
// The flag 0x80 marks an array of that kind: a varint count and the elements
// without names or type bytes; 0x8D is an array of arrays, each element a
// complete array with its own type byte. Code 13 followed by a flagged type
// byte is a second spelling of an array. Every number is little-endian.
//
// Varint: the low two bits of the first byte give the width of the whole
// field (1, 2, 4 or 8 bytes); the little-endian field shifted right by 2 is the
// value. Any width is accepted for any value.
//
// Peers send these bytes, so the reader bounds everything it does by the input
// and by the budgets of limits_t: a string length or an array count is checked
// against the bytes left before anything is allocated, no reservation exceeds
// what the remaining bytes can fill, the three budgets cap the sections,
// entries and strings of one load, and a fixed nesting limit (the count of
// reader operations active at once) bounds the recursion. Every refusal is
// logged under "serialization" and thrown as std::runtime_error; untrusted
// bytes in its text are escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "little_endian.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_base.h"

namespace lattis {
namespace serialization {

constexpr std::uint32_t PORTABLE_STORAGE_SIGNATUREA = 0x01011101;
constexpr std::uint32_t PORTABLE_STORAGE_SIGNATUREB = 0x01020101;
constexpr std::uint8_t PORTABLE_STORAGE_FORMAT_VER = 1;
constexpr std::size_t PORTABLE_STORAGE_HEADER_SIZE = 9;

constexpr std::uint8_t SERIALIZE_TYPE_INT64 = 1;
constexpr std::uint8_t SERIALIZE_TYPE_INT32 = 2;
constexpr std::uint8_t SERIALIZE_TYPE_INT16 = 3;
constexpr std::uint8_t SERIALIZE_TYPE_INT8 = 4;
constexpr std::uint8_t SERIALIZE_TYPE_UINT64 = 5;
constexpr std::uint8_t SERIALIZE_TYPE_UINT32 = 6;
constexpr std::uint8_t SERIALIZE_TYPE_UINT16 = 7;
constexpr std::uint8_t SERIALIZE_TYPE_UINT8 = 8;
constexpr std::uint8_t SERIALIZE_TYPE_DOUBLE = 9;
constexpr std::uint8_t SERIALIZE_TYPE_STRING = 10;
constexpr std::uint8_t SERIALIZE_TYPE_BOOL = 11;
constexpr std::uint8_t SERIALIZE_TYPE_OBJECT = 12;
constexpr std::uint8_t SERIALIZE_TYPE_ARRAY = 13;
constexpr std::uint8_t SERIALIZE_FLAG_ARRAY = 0x80;

constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_MASK = 0x03;
constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_BYTE = 0;
constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_WORD = 1;
constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_DWORD = 2;
constexpr std::uint8_t PORTABLE_RAW_SIZE_MARK_INT64 = 3;

// The largest value a varint holds (62 bits).
constexpr std::uint64_t PORTABLE_STORAGE_MAX_VARINT = 4611686018427387903ull;

// The one reader of a varint at the front of [pos, pos + left), for the
// document reader and the direct cursor alike; each says a refusal its own
// way. `width` is the field's (1, 2, 4 or 8 bytes, also when the field is cut
// short), `value` is set only when the status is ok.
enum class varint_status { ok, empty, cut_short };
struct varint_field {
  varint_status status;
  std::size_t width;
  std::size_t value;
};

inline varint_field read_varint_field(const std::uint8_t* pos, std::size_t left) noexcept {
  if (left == 0) return {varint_status::empty, 0, 0};
  const std::size_t width = std::size_t{1} << (*pos & PORTABLE_RAW_SIZE_MARK_MASK);
  if (left < width) return {varint_status::cut_short, width, 0};
  std::uint64_t field = 0;
  switch (width) {
    case 1: field = *pos; break;
    case 2: field = le::load<std::uint16_t>(pos); break;
    case 4: field = le::load<std::uint32_t>(pos); break;
    default: field = le::load<std::uint64_t>(pos); break;
  }
  return {varint_status::ok, width, static_cast<std::size_t>(field >> 2)};
}
// A level of 100 active reader operations is refused, 99 is the deepest allowed.
constexpr std::size_t PORTABLE_STORAGE_MAX_DEPTH = 100;
// A string length of this or more is refused whatever follows.
constexpr std::uint64_t PORTABLE_STORAGE_MAX_STRING_LENGTH = 2000000000;

// Reads one document body. Every operation below is one reading level for the
// nesting limit, and the levels decide how deep a document may nest: the root
// section is read at level 1, a child object at its parent's level + 3, the
// sections of an array of objects at their parent's level + 5, and a string
// needs 8 levels below its section (9 inside an array). So 31 objects below
// the root load with only numbers in the deepest, 30 with a string.
class throwable_buffer_reader {
 public:
  throwable_buffer_reader(const void* data, std::size_t size, const portable_storage::limits_t* limits = nullptr);

  void read(section& sec);

 private:
  struct recursuion_limitation_guard {
    explicit recursuion_limitation_guard(std::size_t& counter);
    ~recursuion_limitation_guard() noexcept { --m_counter_ref; }
    recursuion_limitation_guard(const recursuion_limitation_guard&) = delete;
    recursuion_limitation_guard& operator=(const recursuion_limitation_guard&) = delete;
    std::size_t& m_counter_ref;
  };

  void read(void* target, std::size_t count);
  // Refuses a read of `count` bytes where fewer are left.
  [[noreturn]] void fail_cut_short(std::size_t count) const;
  template <typename T>
  void read_number(T& value);
  template <typename T>
  T read_typed();
  void read(bool& value);
  void read(std::string& value);
  void read(array_entry& value);
  std::size_t read_varint();
  void read_sec_name(std::string& name);
  storage_entry load_storage_entry();
  storage_entry load_storage_array_entry(std::uint8_t type);
  template <typename T>
  storage_entry read_se();
  storage_entry read_se_array();
  template <typename T>
  storage_entry read_ae();
  template <typename T>
  void read_element(T& element);

  const std::uint8_t* m_read_pos;
  std::size_t m_bytes_left;
  std::size_t m_depth;
  std::size_t m_objects_read;
  std::size_t m_fields_read;
  std::size_t m_strings_read;
  portable_storage::limits_t m_limits;
};

}  // namespace serialization
}  // namespace lattis
