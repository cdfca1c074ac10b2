// Fixed-width integers and doubles as little-endian bytes, whatever the host:
// the byte order of every number in the portable-storage binary form and its
// blobs. The loops compile to single loads and stores on little-endian hosts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lattis {
namespace le {

template <typename T>
using bits_of = std::conditional_t<
    sizeof(T) == 8, std::uint64_t,
    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;

// Writes the sizeof(T) bytes of `value` at `out`, least significant first.
template <typename T>
void store(std::uint8_t* out, T value) noexcept {
  static_assert(std::is_arithmetic<T>::value && sizeof(T) <= 8, "integers and doubles");
  bits_of<T> bits;
  std::memcpy(&bits, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Reads the sizeof(T) bytes at `in`, least significant first.
template <typename T>
T load(const std::uint8_t* in) noexcept {
  static_assert(std::is_arithmetic<T>::value && sizeof(T) <= 8, "integers and doubles");
  bits_of<T> bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<bits_of<T>>(static_cast<bits_of<T>>(in[i]) << (8 * i));
  T value;
  std::memcpy(&value, &bits, sizeof(T));
  return value;
}

}  // namespace le
}  // namespace lattis
