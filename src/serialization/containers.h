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
//
// The writer is given what it writes read-only (value_of): a routine shared by
// both directions can store into its object only on the reading side, so
// writing never changes the object, which may be const.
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

// A `T` as a routine running on `Archive` takes it: const for a writer,
// writable for a reader.
template <class Archive, typename T>
using value_of = std::conditional_t<Archive::is_saving, const T, T>;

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

// One value of any kind above (T is const for the writer); defined at the end,
// declared here so that the element routines below see it.
template <bool S, typename T>
bool field(binary_archive<S>& ar, T& value);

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

// Counted list (a vector) with a custom element routine `element(archive,
// element&)`.
template <bool S, typename List, typename Element>
bool serialize_counted(binary_archive<S>& ar, List& list, std::uint64_t maximum, Element&& element) {
  if constexpr (S) {
    if (list.size() > maximum) {
      ar.set_fail();
      return false;
    }
    std::uint64_t count = list.size();
    ar.serialize_count(count);
    if (!ar.good()) return false;
    for (auto& item : list) {
      if (!element(ar, item) || !ar.good()) return false;
    }
    return true;
  } else {
    using T = typename List::value_type;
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

template <bool S, typename List>
bool serialize_counted(binary_archive<S>& ar, List& list, std::uint64_t maximum = no_maximum) {
  return serialize_counted(ar, list, maximum, [](binary_archive<S>& a, auto& item) { return field(a, item); });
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
template <bool S, typename List, typename Element>
bool serialize_exact(binary_archive<S>& ar, List& list, std::uint64_t length, std::size_t min_bytes,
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
  for (auto& item : list) {
    if (!element(ar, item) || !ar.good()) return false;
  }
  return ar.good();
}

template <bool S, typename List>
bool serialize_exact(binary_archive<S>& ar, List& list, std::uint64_t length, std::size_t min_bytes) {
  return serialize_exact(ar, list, length, min_bytes, [](binary_archive<S>& a, auto& item) { return field(a, item); });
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

namespace detail {

template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct is_pair : std::false_type {};
template <typename K, typename V>
struct is_pair<std::pair<K, V>> : std::true_type {};

// Maps and sets, with the entry type their reader builds.
template <typename T>
struct associative : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct associative<std::map<K, V, C, A>> : std::true_type {
  using entry = std::pair<K, V>;
};
template <typename K, typename C, typename A>
struct associative<std::set<K, C, A>> : std::true_type {
  using entry = K;
};

// Maps and sets: entries are inserted right after they are read; a repeated
// key keeps the entry already present.
template <bool S, typename Container, typename Entry>
bool serialize_associative(binary_archive<S>& ar, value_of<binary_archive<S>, Container>& container) {
  if constexpr (S) {
    std::uint64_t count = container.size();
    ar.serialize_count(count);
    if (!ar.good()) return false;
    for (const auto& entry : container) {
      if (!field(ar, entry) || !ar.good()) return false;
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

template <bool S, typename T>
bool field(binary_archive<S>& ar, T& value) {
  static_assert(S || !std::is_const<T>::value, "a reader fills in what it reads");
  using V = std::remove_const_t<T>;
  if constexpr (std::is_unsigned<V>::value && !std::is_same<V, bool>::value) {
    ar.serialize_varint(value);
    return ar.good();
  } else if constexpr (is_blob_type<V>::value) {
    static_assert(std::is_trivially_copyable<V>::value, "raw values are plain bytes");
    ar.serialize_blob(&value, sizeof(V));
    return ar.good();
  } else if constexpr (std::is_same<V, std::string>::value) {
    return serialize_bytes(ar, value);
  } else if constexpr (detail::is_vector<V>::value) {
    using E = typename V::value_type;
    if constexpr (std::is_same<E, std::uint8_t>::value || std::is_same<E, char>::value)
      return serialize_bytes(ar, value);
    else
      return serialize_counted(ar, value);
  } else if constexpr (detail::is_pair<V>::value) {
    std::uint64_t count = 2;
    ar.serialize_count(count);
    if (!ar.good()) return false;
    if (count != 2) {
      ar.set_fail();
      return false;
    }
    return field(ar, value.first) && field(ar, value.second);
  } else if constexpr (detail::associative<V>::value) {
    return detail::serialize_associative<S, V, typename detail::associative<V>::entry>(ar, value);
  } else {
    return serialize_object(ar, value) && ar.good();
  }
}

}  // namespace serialization
