// The composite encodings of containers.h as text, for the routines that run
// on json_archive<true>:
//
//   unsigned integer     decimal number
//   plain byte value     one quoted hexadecimal string (see is_blob_type)
//   byte string          array announcing its length, one decimal per byte
//   counted list         array announcing its length, elements separated
//   list of a length     array announcing nothing, elements separated
//     fixed by context
//   any other type       its own routine serialize_object(archive, value)
//
// The writer refuses what the binary writer refuses: a counted list above its
// maximum and a list of another length than the context fixes.
//
// The routines' headers include this one so that these overloads are seen
// where the routines are defined.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "serialization/containers.h"
#include "serialization/json_archive.h"

namespace serialization {

// One value of any kind above; defined at the end, declared here so that the
// element routines below see it.
template <typename T>
bool field(json_archive<true>& ar, const T& value);

namespace detail {
// An array announcing `announced` elements (0: none), elements separated.
template <typename List, typename Element>
bool json_array(json_archive<true>& ar, const List& list, std::uint64_t announced, Element&& element) {
  ar.begin_array(announced);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) ar.delimit_array();
    if (!element(ar, list[i]) || !ar.good()) return false;
  }
  ar.end_array();
  return ar.good();
}
}  // namespace detail

template <typename T, typename A, typename Element>
bool serialize_counted(json_archive<true>& ar, const std::vector<T, A>& list, std::uint64_t maximum, Element&& element) {
  if (list.size() > maximum) {
    ar.set_fail();
    return false;
  }
  return detail::json_array(ar, list, list.size(), element);
}

template <typename T, typename A>
bool serialize_counted(json_archive<true>& ar, const std::vector<T, A>& list, std::uint64_t maximum = no_maximum) {
  return serialize_counted(ar, list, maximum, [](json_archive<true>& a, const T& item) { return field(a, item); });
}

template <typename T, typename A, typename Element>
bool serialize_exact(json_archive<true>& ar, const std::vector<T, A>& list, std::uint64_t length, std::size_t,
                     Element&& element) {
  if (list.size() != length) {
    ar.set_fail();
    return false;
  }
  return detail::json_array(ar, list, 0, element);
}

template <typename T, typename A>
bool serialize_exact(json_archive<true>& ar, const std::vector<T, A>& list, std::uint64_t length,
                     std::size_t min_bytes) {
  return serialize_exact(ar, list, length, min_bytes,
                         [](json_archive<true>& a, const T& item) { return field(a, item); });
}

template <typename Bytes>
bool serialize_bytes(json_archive<true>& ar, const Bytes& bytes, std::uint64_t maximum = no_maximum) {
  if (bytes.size() > maximum) {
    ar.set_fail();
    return false;
  }
  return detail::json_array(ar, bytes, bytes.size(), [](json_archive<true>& a, auto& byte) {
    a.serialize_int(static_cast<std::uint8_t>(byte));
    return true;
  });
}

template <typename T>
bool field(json_archive<true>& ar, const T& value) {
  if constexpr (std::is_unsigned<T>::value && !std::is_same<T, bool>::value) {
    ar.serialize_varint(value);
    return ar.good();
  } else if constexpr (is_blob_type<T>::value) {
    ar.serialize_blob(&value, sizeof(T));
    return ar.good();
  } else if constexpr (std::is_same<T, std::string>::value) {
    return serialize_bytes(ar, value);
  } else if constexpr (detail::is_vector<T>::value) {
    using E = typename T::value_type;
    if constexpr (std::is_same<E, std::uint8_t>::value || std::is_same<E, char>::value)
      return serialize_bytes(ar, value);
    else
      return serialize_counted(ar, value);
  } else {
    return serialize_object(ar, value) && ar.good();
  }
}

}  // namespace serialization
