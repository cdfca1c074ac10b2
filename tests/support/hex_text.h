// The tests' one hex helper, over the library's hex codec (contrib/lattis
// hex.h): lowercase text of bytes, byte strings, byte vectors and plain
// values (keys, hashes, scalars), and back. Texts that are not hex of the
// expected length throw std::invalid_argument naming the text, so a bad
// fixture fails its test instead of passing zeros along.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "hex.h"
#include "memwipe.h"
#include "mlocker.h"

namespace test_support {

inline std::string hex(const void* data, std::size_t size) { return lattis::hex::encode_string(data, size); }
inline std::string hex(const std::string& bytes) { return hex(bytes.data(), bytes.size()); }
inline std::string hex(const std::vector<std::uint8_t>& bytes) { return hex(bytes.data(), bytes.size()); }

// A value whose bytes are the value itself (keys, hashes, byte arrays).
template <typename T, typename = std::enable_if_t<std::is_trivially_copyable<T>::value && !std::is_pointer<T>::value>>
std::string hex(const T& value) {
  return hex(&value, sizeof value);
}

// A secret held in locked, wiped memory (secret keys): the bytes it holds.
template <typename T>
std::string hex(const lattis::mlocked<lattis::scrubbed<T>>& secret) {
  return hex(static_cast<const T&>(secret));
}

// Hex text in capitals: what a reader of hex must take as well as lowercase.
inline std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "-" for no bytes, as the model scripts print an empty byte string.
inline std::string hex_or_dash(const std::string& bytes) { return bytes.empty() ? "-" : hex(bytes); }
inline std::string hex_or_dash(const std::vector<std::uint8_t>& bytes) { return bytes.empty() ? "-" : hex(bytes); }

inline std::string string_from_hex(const std::string& text) {
  std::string bytes;
  if (!lattis::hex::decode_to_string(bytes, text)) throw std::invalid_argument("not a hex text: " + text);
  return bytes;
}

// Bytes of a hex text; "-" stands for no bytes, as the scripts print it.
inline std::vector<std::uint8_t> from_hex(const std::string& text) {
  if (text == "-") return {};
  const std::string bytes = string_from_hex(text);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A plain value from exactly 2 * sizeof(T) hex digits.
template <typename T>
T from_hex(const std::string& text) {
  static_assert(std::is_trivially_copyable<T>::value, "a value whose bytes are the value");
  const std::string bytes = string_from_hex(text);
  if (bytes.size() != sizeof(T))
    throw std::invalid_argument("hex text of " + std::to_string(bytes.size()) + " bytes where " +
                                std::to_string(sizeof(T)) + " are expected: " + text);
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace test_support
