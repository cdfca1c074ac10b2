// The one varint codec of the system: an unsigned integer as 7-bit groups,
// least significant first, 0x80 on every byte but the last (0 is the single
// byte 0x00, 300 is 0xAC 0x02; a 64-bit value takes at most 10 bytes). It is
// part of hashed key material, address texts and the binary archive, so every
// value has exactly one accepted encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>

namespace lattis {
namespace varint {

// Bytes needed for the largest 64-bit value.
constexpr std::size_t max_bytes = 10;

// Writes `value` to the output iterator (one byte per assignment) and returns
// the iterator past the last byte.
template <typename OutputIt, typename T>
OutputIt write(OutputIt out, T value) {
  static_assert(std::is_unsigned<T>::value, "varints hold unsigned values");
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

// The encoding of a 64-bit value as a byte string.
inline std::string to_string(std::uint64_t value) {
  std::string out;
  write(std::back_inserter(out), value);
  return out;
}

enum class read_error {
  none,
  no_bytes,     // the input was empty
  overflow,     // the value does not fit the target's bits
  non_minimal,  // a byte after the first is 0x00 (an empty last group)
};

struct read_result {
  read_error error;
  std::size_t consumed;  // bytes examined (the failing byte included)
  bool truncated;        // the input ended while the high bit was still set
  bool ok() const noexcept { return error == read_error::none; }
};

// Reads a varint for a target of `Bits` bits (8, 32 or 64) from
// [begin, end). The byte at shift S fails when S + 7 >= Bits and it is not
// below 2^(Bits - S): for 64 bits the tenth byte must be below 2, for 32 bits
// the fifth below 16, for 8 bits the second below 2. When the input ends
// while the high bit is set, the value read so far is accepted and
// `truncated` says so; callers whose format forbids that check it.
// Inlined: the parsers of blocks and transactions and the served-blocks walk
// read several per record.
template <unsigned Bits = 64>
[[gnu::always_inline]] inline read_result read(const std::uint8_t* begin, const std::uint8_t* end,
                                               std::uint64_t& value) noexcept {
  static_assert(Bits > 0 && Bits <= 64, "targets of 1 to 64 bits");
  if (begin == end) return {read_error::no_bytes, 0, false};
  // Most varints of the chain's formats (versions, counts, small amounts) are
  // one byte: taken at once, as the loop below would take them.
  if (Bits >= 7 && !(*begin & 0x80)) {
    value = *begin;
    return {read_error::none, 1, false};
  }
  std::uint64_t result = 0;
  unsigned shift = 0;
  for (const std::uint8_t* p = begin;; ++p, shift += 7) {
    const std::uint8_t byte = *p;
    if (shift + 7 >= Bits && static_cast<std::uint64_t>(byte) >> (Bits - shift) != 0)
      return {read_error::overflow, static_cast<std::size_t>(p - begin) + 1, false};
    result |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) {
      // Only a last byte can be 0; after the first it is an empty last group.
      if (byte == 0 && p != begin) return {read_error::non_minimal, static_cast<std::size_t>(p - begin) + 1, false};
      value = result;
      return {read_error::none, static_cast<std::size_t>(p - begin) + 1, false};
    }
    if (p + 1 == end) {
      value = result;
      return {read_error::none, static_cast<std::size_t>(p - begin) + 1, true};
    }
  }
}

}  // namespace varint
}  // namespace lattis
