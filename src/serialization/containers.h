// Composite encodings over the steps of binary_archive.h, shared by every
// serialization routine:
//
//   unsigned integer     varint
//   plain byte value     its bytes (hashes, keys, signatures: see is_blob_type)
//   vector, string       count, then each element (bytes for byte strings)
//   pair                 count 2, first, second
//   map, set             count, then each entry in iteration order
//   any other type       its own routine serialize_object(archive, value),
//                        found by argument-dependent lookup
//
// A count read from the input never decides an allocation on its own: counts
// above the bytes left are refused (every element takes at least one byte),
// and what is reserved ahead is min(count, k * max(1, bytes_left / d)) with d
// and k per element kind (reserve_bound). Elements of kinds without a bound
// are appended one by one as they are read.
//
// Lists whose length follows from context carry no count; their reader first
// tests that the bytes left allow `length` elements of a stated minimum size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "serialization/binary_archive.h"

namespace serialization {

// Types encoded as their own raw bytes; specialised next to each such type.
template <typename T>
struct is_blob_type : std::false_type {};

// Ahead-of-reading reservation of counted lists: at most
// min(count, k * max(1, bytes_left / d)) elements; k == 0 reserves nothing.
template <typename T, typename = void>
struct reserve_bound {
  static constexpr std::size_t d = 1, k = 0;
};
template <typename T>
struct reserve_bound<T, std::enable_if_t<is_blob_type<T>::value && sizeof(T) == 32>> {
  static constexpr std::size_t d = 32, k = 1;
};
template <>
struct reserve_bound<std::uint64_t> {
  static constexpr std::size_t d = 8, k = 8;
};

constexpr std::uint64_t no_maximum = std::numeric_limits<std::uint64_t>::max();

template <typename T>
std::size_t reservation(std::uint64_t count, std::size_t bytes_left) {
  using bound = reserve_bound<T>;
  if (bound::k == 0) return 0;
  std::size_t per = bytes_left / bound::d;
  if (per < 1) per = 1;
  const std::uint64_t cap = static_cast<std::uint64_t>(bound::k) * per;
  return static_cast<std::size_t>(count < cap ? count : cap);
}

// Every overload is declared here so that element routines see them all.
template <bool S, typename T>
bool field(binary_archive<S>& ar, T& value);
template <bool S, typename T, typename A>
bool field(binary_archive<S>& ar, std::vector<T, A>& list);
template <bool S>
bool field(binary_archive<S>& ar, std::string& text);
template <bool S, typename K, typename V>
bool field(binary_archive<S>& ar, std::pair<K, V>& entry);
template <bool S, typename K, typename V, typename C, typename A>
bool field(binary_archive<S>& ar, std::map<K, V, C, A>& map);
template <bool S, typename K, typename C, typename A>
bool field(binary_archive<S>& ar, std::set<K, C, A>& set);

// Reads a count, empties the container, and refuses the count when it
// exceeds `maximum` or the bytes left.
template <typename Container>
bool read_count(binary_archive<false>& ar, std::uint64_t& count, std::uint64_t maximum, Container& container) {
  ar.serialize_count(count);
  if (!ar.good()) return false;
  container.clear();
  if (count > maximum || count > ar.bytes_left()) {
    ar.set_fail();
    return false;
  }
  return true;
}

// Counted list with a custom element routine `element(archive, element&)`.
template <bool S, typename T, typename A, typename Element>
bool serialize_counted(binary_archive<S>& ar, std::vector<T, A>& list, std::uint64_t maximum, Element&& element) {
  if constexpr (S) {
    if (list.size() > maximum) {
      ar.set_fail();
      return false;
    }
    std::uint64_t count = list.size();
    ar.serialize_count(count);
    if (!ar.good()) return false;
    for (T& item : list) {
      if (!element(ar, item) || !ar.good()) return false;
    }
    return true;
  } else {
    std::uint64_t count = 0;
    if (!read_count(ar, count, maximum, list)) return false;
    list.reserve(reservation<T>(count, ar.bytes_left()));
    for (std::uint64_t i = 0; i < count; ++i) {
      list.emplace_back();
      if (!element(ar, list.back()) || !ar.good()) return false;
    }
    return true;
  }
}

template <bool S, typename T, typename A>
bool serialize_counted(binary_archive<S>& ar, std::vector<T, A>& list, std::uint64_t maximum = no_maximum) {
  return serialize_counted(ar, list, maximum, [](binary_archive<S>& a, T& item) { return field(a, item); });
}

// Readers of lists whose length follows from context: empty for 0, refused
// when the bytes left cannot hold `length` elements of `min_bytes` each,
// otherwise sized to exactly `length` (existing elements are kept).
template <typename T, typename A>
bool prepare_length(binary_archive<false>& ar, std::vector<T, A>& list, std::uint64_t length, std::size_t min_bytes) {
  if (!ar.good()) return false;
  if (length == 0) {
    list.clear();
    return true;
  }
  if (ar.bytes_left() / length < min_bytes) {
    ar.set_fail();
    return false;
  }
  list.resize(static_cast<std::size_t>(length));
  return true;
}

// A list of exactly `length` elements without a count. The writer refuses a
// list of another length.
template <bool S, typename T, typename A, typename Element>
bool serialize_exact(binary_archive<S>& ar, std::vector<T, A>& list, std::uint64_t length, std::size_t min_bytes,
                     Element&& element) {
  if constexpr (S) {
    (void)min_bytes;
    if (list.size() != length) {
      ar.set_fail();
      return false;
    }
  } else {
    if (!prepare_length(ar, list, length, min_bytes)) return false;
  }
  for (T& item : list) {
    if (!element(ar, item) || !ar.good()) return false;
  }
  return ar.good();
}

template <bool S, typename T, typename A>
bool serialize_exact(binary_archive<S>& ar, std::vector<T, A>& list, std::uint64_t length, std::size_t min_bytes) {
  return serialize_exact(ar, list, length, min_bytes, [](binary_archive<S>& a, T& item) { return field(a, item); });
}

// Byte strings: count, then the bytes in one run.
template <bool S, typename Bytes>
bool serialize_bytes(binary_archive<S>& ar, Bytes& bytes, std::uint64_t maximum = no_maximum) {
  if constexpr (S) {
    if (bytes.size() > maximum) {
      ar.set_fail();
      return false;
    }
    std::uint64_t count = bytes.size();
    ar.serialize_count(count);
    if (count != 0) ar.serialize_blob(bytes.data(), bytes.size());
  } else {
    std::uint64_t count = 0;
    if (!read_count(ar, count, maximum, bytes)) return false;
    bytes.resize(static_cast<std::size_t>(count));
    if (count != 0) ar.serialize_blob(&bytes[0], bytes.size());
  }
  return ar.good();
}

template <bool S, typename K, typename V>
bool field(binary_archive<S>& ar, std::pair<K, V>& entry) {
  std::uint64_t count = 2;
  ar.serialize_count(count);
  if (!ar.good()) return false;
  if (count != 2) {
    ar.set_fail();
    return false;
  }
  return field(ar, entry.first) && field(ar, entry.second);
}

namespace detail {
// Maps and sets: entries are inserted right after they are read; a repeated
// key keeps the entry already present.
template <bool S, typename Container, typename Entry>
bool serialize_associative(binary_archive<S>& ar, Container& container) {
  if constexpr (S) {
    std::uint64_t count = container.size();
    ar.serialize_count(count);
    if (!ar.good()) return false;
    for (const auto& entry : container) {
      Entry copy = entry;
      if (!field(ar, copy) || !ar.good()) return false;
    }
    return true;
  } else {
    std::uint64_t count = 0;
    if (!read_count(ar, count, no_maximum, container)) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      Entry entry{};
      if (!field(ar, entry) || !ar.good()) return false;
      container.insert(std::move(entry));
    }
    return true;
  }
}
}  // namespace detail

template <bool S, typename K, typename V, typename C, typename A>
bool field(binary_archive<S>& ar, std::map<K, V, C, A>& map) {
  return detail::serialize_associative<S, std::map<K, V, C, A>, std::pair<K, V>>(ar, map);
}

template <bool S, typename K, typename C, typename A>
bool field(binary_archive<S>& ar, std::set<K, C, A>& set) {
  return detail::serialize_associative<S, std::set<K, C, A>, K>(ar, set);
}

template <bool S, typename T, typename A>
bool field(binary_archive<S>& ar, std::vector<T, A>& list) {
  if constexpr (std::is_same<T, std::uint8_t>::value || std::is_same<T, char>::value)
    return serialize_bytes(ar, list);
  else
    return serialize_counted(ar, list);
}

template <bool S>
bool field(binary_archive<S>& ar, std::string& text) {
  return serialize_bytes(ar, text);
}

template <bool S, typename T>
bool field(binary_archive<S>& ar, T& value) {
  if constexpr (std::is_unsigned<T>::value && !std::is_same<T, bool>::value) {
    ar.serialize_varint(value);
    return ar.good();
  } else if constexpr (is_blob_type<T>::value) {
    static_assert(std::is_trivially_copyable<T>::value, "raw values are plain bytes");
    ar.serialize_blob(&value, sizeof(T));
    return ar.good();
  } else {
    return serialize_object(ar, value) && ar.good();
  }
}

}  // namespace serialization
