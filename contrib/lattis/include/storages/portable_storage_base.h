// The values of a portable-storage document: the self-describing tree of named,
// typed values in which peer messages and RPC bodies travel.
//
// A section maps names to entries; an entry holds one value of thirteen kinds
// (eight integer widths, double, bool, byte string, nested section, typed
// array); an array holds elements of one kind, arrays of arrays included. A
// section owns its entries and an entry owns what it holds, so copying a
// section copies the subtree.
//
// Handles (hsection, harray) are plain pointers into a document. Entries are
// map nodes and never move, but the elements of an array move when the array
// grows: a handle to a section inside an array is good until the next element
// is appended to that array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lattis {
namespace serialization {

struct storage_entry;

struct section {
  // Ordered by the bytes of the names as unsigned values (std::string's own
  // order), which is the order the binary and JSON writers emit.
  std::map<std::string, storage_entry> m_entries_by_name;
};

// One typed array with its read cursor. The cursor is a reading aid, not
// content: it moves through read-only arrays, and a new or copied array has
// it at its end. Bools are kept one addressable bool each, so that
// next_element hands out a pointer for every kind.
template <typename T>
struct array_entry_t {
  using value_type = T;
  using container_type = std::conditional_t<std::is_same<T, bool>::value, std::deque<bool>, std::vector<T>>;

  array_entry_t() noexcept : m_cursor(0) {}
  array_entry_t(const array_entry_t& other) : m_values(other.m_values), m_cursor(m_values.size()) {}
  array_entry_t(array_entry_t&& other) noexcept : m_values(std::move(other.m_values)), m_cursor(m_values.size()) {}
  array_entry_t& operator=(const array_entry_t& other) {
    m_values = other.m_values;
    m_cursor = m_values.size();
    return *this;
  }
  array_entry_t& operator=(array_entry_t&& other) noexcept {
    m_values = std::move(other.m_values);
    m_cursor = m_values.size();
    return *this;
  }

  const T* first_element() const {
    m_cursor = 0;
    return next_element();
  }
  T* first_element() {
    m_cursor = 0;
    return next_element();
  }
  const T* next_element() const { return m_cursor < m_values.size() ? &m_values[m_cursor++] : nullptr; }
  T* next_element() { return m_cursor < m_values.size() ? &m_values[m_cursor++] : nullptr; }

  T& reset_with(T value) {
    m_values.clear();
    m_values.push_back(std::move(value));
    m_cursor = m_values.size();
    return m_values.back();
  }
  T& append(T value) {
    m_values.push_back(std::move(value));
    return m_values.back();
  }

  container_type m_values;
  mutable std::size_t m_cursor;
};

struct array_entry;

using array_entry_variant =
    std::variant<array_entry_t<section>, array_entry_t<std::uint64_t>, array_entry_t<std::uint32_t>,
                 array_entry_t<std::uint16_t>, array_entry_t<std::uint8_t>, array_entry_t<std::int64_t>,
                 array_entry_t<std::int32_t>, array_entry_t<std::int16_t>, array_entry_t<std::int8_t>,
                 array_entry_t<double>, array_entry_t<bool>, array_entry_t<std::string>,
                 array_entry_t<array_entry>>;

// A typed array; an empty array still has its element kind.
struct array_entry : array_entry_variant {
  using array_entry_variant::array_entry_variant;
  using array_entry_variant::operator=;
  array_entry() = default;
};

using storage_entry_variant =
    std::variant<std::uint64_t, std::uint32_t, std::uint16_t, std::uint8_t, std::int64_t, std::int32_t,
                 std::int16_t, std::int8_t, double, bool, std::string, section, array_entry>;

struct storage_entry : storage_entry_variant {
  using storage_entry_variant::storage_entry_variant;
  using storage_entry_variant::operator=;
  storage_entry() = default;
};

// Equal content: the same names with equal entries, or the same elements in
// order (cursors are no content; doubles compare as doubles).
template <typename T>
bool operator==(const array_entry_t<T>& a, const array_entry_t<T>& b) {
  return a.m_values == b.m_values;
}
template <typename T>
bool operator!=(const array_entry_t<T>& a, const array_entry_t<T>& b) {
  return !(a == b);
}
inline bool operator==(const section& a, const section& b) { return a.m_entries_by_name == b.m_entries_by_name; }
inline bool operator!=(const section& a, const section& b) { return !(a == b); }

using hsection = section*;
using harray = array_entry*;

// Whether T is one of the scalar value kinds of an entry.
template <typename T>
struct is_storage_value
    : std::integral_constant<bool, std::is_same<T, std::uint64_t>::value || std::is_same<T, std::uint32_t>::value ||
                                       std::is_same<T, std::uint16_t>::value || std::is_same<T, std::uint8_t>::value ||
                                       std::is_same<T, std::int64_t>::value || std::is_same<T, std::int32_t>::value ||
                                       std::is_same<T, std::int16_t>::value || std::is_same<T, std::int8_t>::value ||
                                       std::is_same<T, double>::value || std::is_same<T, bool>::value ||
                                       std::is_same<T, std::string>::value> {};

}  // namespace serialization
}  // namespace lattis
