// The one hexadecimal codec of the system. Encoders write lower case, two
// characters per byte, high nibble first, with no separator; decoders accept
// both cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

#include "span.h"
#include "wipeable_string.h"

namespace lattis {
namespace hex {

// Throw std::range_error "hex_view::to_string exceeded maximum size" when 2n
// characters cannot be represented.
std::string encode_string(span<const std::uint8_t> bytes);
inline std::string encode_string(const void* data, std::size_t size) {
  return encode_string(to_byte_span(data, size));
}
wipeable_string encode_wipeable(span<const std::uint8_t> bytes);

// The 2n characters into a stream; "<" and ">" around them for the formatted form.
void write(std::ostream& out, span<const std::uint8_t> bytes);
void write_formatted(std::ostream& out, span<const std::uint8_t> bytes);
inline void write_formatted(std::ostream& out, const void* data, std::size_t size) {
  write_formatted(out, to_byte_span(data, size));
}

// Stores 2n characters at `out` (no terminator; the caller provides the room).
void encode_to_buffer(char* out, span<const std::uint8_t> bytes) noexcept;

// Decoders report bad input (odd length, non-digit) with false; the output
// then holds whatever was decoded before the failure and is to be discarded.
bool decode_to_string(std::string& out, const char* text, std::size_t length);
inline bool decode_to_string(std::string& out, const std::string& text) {
  return decode_to_string(out, text.data(), text.size());
}
// True only when the text is exactly twice `out_size` characters of digits.
bool decode_to_buffer(void* out, std::size_t out_size, const char* text, std::size_t length) noexcept;
inline bool decode_to_buffer(span<std::uint8_t> out, const std::string& text) noexcept {
  return decode_to_buffer(out.data(), out.size(), text.data(), text.size());
}
// Writes length / 2 bytes; the caller provides the room.
bool decode_to_buffer_unchecked(void* out, const char* text, std::size_t length) noexcept;

// Skips white space and ':' between byte pairs (certificate fingerprints).
// Throws std::length_error "Invalid hexadecimal input length" or
// std::range_error "Invalid hexadecimal input".
std::vector<std::uint8_t> decode_to_vector(const char* text, std::size_t length);
inline std::vector<std::uint8_t> decode_to_vector(const std::string& text) {
  return decode_to_vector(text.data(), text.size());
}

// 0..15 for a hexadecimal digit of either case; std::range_error
// "Invalid hexadecimal input" otherwise.
unsigned digit_value(char c);
// 0..15 for a hexadecimal digit of either case, -1 for any other character.
int try_digit_value(char c) noexcept;
// The digit of the low four bits of `nibble`: lower case as this codec
// writes, or upper case where a format asks for it (percent-encoding).
char lower_digit(unsigned nibble) noexcept;
char upper_digit(unsigned nibble) noexcept;

}  // namespace hex

namespace string_tools {

// Lower-case hexadecimal without prefix or leading zeros ("0" for zero).
std::string uint32_to_hex_string(std::uint32_t value);
std::string hex_text(std::uint64_t value);
// The hexadecimal text of a string's bytes (not named string_to_hex: OpenSSL's
// x509v3.h defines that name as a macro for a function of its own).
std::string string_bytes_to_hex(const std::string& bytes);

// The hexadecimal text of a plain value's own bytes (a hash, a key).
template <typename T>
std::string pod_to_hex(const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "only plain values are printed as bytes");
  return hex::encode_string(as_byte_span(value));
}

// Fills a plain value from exactly 2 * sizeof(T) hexadecimal characters.
template <typename T>
bool hex_to_pod(const std::string& text, T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "only plain values are read as bytes");
  return hex::decode_to_buffer(&value, sizeof(T), text.data(), text.size());
}

}  // namespace string_tools
}  // namespace lattis
