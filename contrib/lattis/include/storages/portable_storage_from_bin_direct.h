// Reading the binary form straight into values, without a document.
//
// A few hot requests of fixed layout (the output calls wallets repeat for
// every transaction) are read with this cursor instead of the document
// reader, which builds a tree of sections only for the key maps to copy it
// out again. The cursor does not judge a document: each step either reads
// exactly what the document reader would read at that place (the same
// layout, the same varint widths, the same bounds) or answers false, and its
// callers then hand the whole body to the document reader. So a caller can
// only ever be faster, never accept or refuse differently, as long as it
// takes a value from the cursor only where the document reader's key map
// would take the same one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "little_endian.h"
#include "span.h"
#include "storages/portable_storage_from_bin.h"

namespace lattis {
namespace serialization {

class binary_cursor {
 public:
  explicit binary_cursor(span<const std::uint8_t> bytes) noexcept : m_pos(bytes.data()), m_left(bytes.size()) {}

  std::size_t bytes_left() const noexcept { return m_left; }

  // The 9 header bytes and at least one more: a document reader refuses a
  // header with nothing after it.
  bool header() noexcept {
    if (m_left <= PORTABLE_STORAGE_HEADER_SIZE) return false;
    if (le::load<std::uint32_t>(m_pos) != PORTABLE_STORAGE_SIGNATUREA ||
        le::load<std::uint32_t>(m_pos + 4) != PORTABLE_STORAGE_SIGNATUREB ||
        m_pos[8] != PORTABLE_STORAGE_FORMAT_VER)
      return false;
    skip(PORTABLE_STORAGE_HEADER_SIZE);
    return true;
  }

  // A count or a length in any of the four widths.
  bool varint(std::size_t& value) noexcept {
    const varint_field field = read_varint_field(m_pos, m_left);
    if (field.status != varint_status::ok) return false;
    value = field.value;
    skip(field.width);
    return true;
  }

  // An entry's name and its type byte; the value follows.
  bool entry(std::string_view& name, std::uint8_t& type) noexcept {
    if (m_left == 0 || *m_pos == 0 || m_left < std::size_t{*m_pos} + 2) return false;
    const std::size_t length = *m_pos;
    name = std::string_view(reinterpret_cast<const char*>(m_pos + 1), length);
    type = m_pos[1 + length];
    skip(length + 2);
    return true;
  }

  // A string value's bytes, in place.
  bool string(std::string_view& value) noexcept {
    std::size_t length = 0;
    if (!varint(length) || length >= PORTABLE_STORAGE_MAX_STRING_LENGTH || length > m_left) return false;
    value = std::string_view(reinterpret_cast<const char*>(m_pos), length);
    skip(length);
    return true;
  }

  bool boolean(bool& value) noexcept {
    if (m_left == 0 || *m_pos > 1) return false;
    value = *m_pos != 0;
    skip(1);
    return true;
  }

  template <typename T>
  bool number(T& value) noexcept {
    if (m_left < sizeof(T)) return false;
    value = le::load<T>(m_pos);
    skip(sizeof(T));
    return true;
  }

 private:
  void skip(std::size_t count) noexcept {
    m_pos += count;
    m_left -= count;
  }

  const std::uint8_t* m_pos;
  std::size_t m_left;
};

}  // namespace serialization
}  // namespace lattis
