/*
 * Converts bytes to hexadecimal text and back through tables built at compile time. Encoding looks
 * up both characters of a byte at once; the decoders for text of known layout share decode_pairs,
 * while decode_to_vector also takes separators and goes digit by digit. The bool decoders report
 * bad input by returning false and may have written part of the output by then; digit_value and
 * decode_to_vector throw instead.
 */
#include "hex.h"

#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace lattis {
namespace hex {
namespace {

constexpr char alphabet[] = "0123456789abcdef";
constexpr char upper_alphabet[] = "0123456789ABCDEF";
// Real digits are at most 0x0f, so this value can't collide with one.
constexpr std::uint8_t not_a_digit = 0xff;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = not_a_digit;
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['a' + i] = static_cast<std::uint8_t>(10 + i);
    table['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> decode_table = make_decode_table();

// The two characters of every byte value, so that encoding is one look-up
// and one two-byte store per byte.
constexpr std::array<std::array<char, 2>, 256> make_pair_table() {
  std::array<std::array<char, 2>, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = {alphabet[b >> 4], alphabet[b & 0x0f]};
  return table;
}
constexpr std::array<std::array<char, 2>, 256> pair_table = make_pair_table();

// Two characters per byte: without this check the doubled size could wrap around, and the encoder
// would write past a buffer that is too small.
void check_encoded_size(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() / 2)
    throw std::range_error("hex_view::to_string exceeded maximum size");
}

// Decodes length / 2 pairs; false at the first non-digit.
bool decode_pairs(std::uint8_t* out, const char* text, std::size_t length) noexcept {
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    const std::uint8_t high = decode_table[static_cast<unsigned char>(text[i])];
    const std::uint8_t low = decode_table[static_cast<unsigned char>(text[i + 1])];
    // One test covers both digits, since a marker in either sets the high bits of the result. For
    // "12g4" the byte 0x12 is already written when 'g' yields 0xff and the call fails.
    if ((high | low) > 0x0f) return false;  // the marker has high bits set
    *out++ = static_cast<std::uint8_t>((high << 4) | low);
  }
  return true;
}

}  // namespace

// The caller provides two characters per byte; no terminating null is written.
void encode_to_buffer(char* out, span<const std::uint8_t> bytes) noexcept {
  for (const std::uint8_t byte : bytes) {
    std::memcpy(out, pair_table[byte].data(), 2);
    out += 2;
  }
}

std::string encode_string(span<const std::uint8_t> bytes) {
  check_encoded_size(bytes.size());
  std::string out(bytes.size() * 2, '\0');
  encode_to_buffer(&out[0], bytes);
  return out;
}

wipeable_string encode_wipeable(span<const std::uint8_t> bytes) {
  check_encoded_size(bytes.size());
  wipeable_string out;
  out.resize(bytes.size() * 2);  // a throw here leaves nothing behind unwiped
  // With no bytes there is nothing to copy, so the data pointer of the empty string isn't asked
  // for.
  if (!bytes.empty()) encode_to_buffer(out.data(), bytes);
  return out;
}

// Goes straight to the stream's buffer, so width, fill and base settings neither affect the digits
// nor get used up. Nothing is collected in a string on the way.
void write(std::ostream& out, span<const std::uint8_t> bytes) {
  std::streambuf* buffer = out.rdbuf();
  if (!buffer) return;
  for (const std::uint8_t byte : bytes) {
    if (buffer->sputc(alphabet[byte >> 4]) == std::char_traits<char>::eof()) return;
    if (buffer->sputc(alphabet[byte & 0x0f]) == std::char_traits<char>::eof()) return;
  }
}

void write_formatted(std::ostream& out, span<const std::uint8_t> bytes) {
  std::streambuf* buffer = out.rdbuf();
  if (!buffer || buffer->sputc('<') == std::char_traits<char>::eof()) return;
  write(out, bytes);
  buffer->sputc('>');
}

bool decode_to_string(std::string& out, const char* text, std::size_t length) {
  // Resized before the checks, so a failed call changes the string too: "abc" leaves one byte in
  // it and returns false.
  out.resize(length / 2);
  if (length % 2 != 0) return false;
  if (length == 0) return true;
  return decode_pairs(reinterpret_cast<std::uint8_t*>(&out[0]), text, length);
}

// The text must fill the buffer exactly; on a length mismatch nothing is written.
bool decode_to_buffer(void* out, std::size_t out_size, const char* text, std::size_t length) noexcept {
  if (length % 2 != 0 || length / 2 != out_size) return false;
  return decode_pairs(static_cast<std::uint8_t*>(out), text, length);
}

// The caller vouches for room for length / 2 bytes, as no output size is checked.
bool decode_to_buffer_unchecked(void* out, const char* text, std::size_t length) noexcept {
  if (length % 2 != 0) return false;
  return decode_pairs(static_cast<std::uint8_t*>(out), text, length);
}

unsigned digit_value(char c) {
  const int value = try_digit_value(c);
  if (value < 0) throw std::range_error("Invalid hexadecimal input");
  return static_cast<unsigned>(value);
}

int try_digit_value(char c) noexcept {
  // The cast keeps the index within 0 to 255 where char is signed.
  const std::uint8_t value = decode_table[static_cast<unsigned char>(c)];
  return value == not_a_digit ? -1 : value;
}

// The mask lets callers pass a whole byte to get its low digit, as escape_for_log does.
char lower_digit(unsigned nibble) noexcept { return alphabet[nibble & 0x0f]; }

char upper_digit(unsigned nibble) noexcept { return upper_alphabet[nibble & 0x0f]; }

// Accepts white space and colons between pairs: "0a:ff 10" gives 0a, ff and 10. "a:b" has an even
// count but is refused with a range_error, because the colon lands in the place of a low digit.
std::vector<std::uint8_t> decode_to_vector(const char* text, std::size_t length) {
  auto separator = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ':'; };
  std::size_t digits = 0;
  for (std::size_t i = 0; i < length; ++i)
    if (!separator(text[i])) ++digits;
  // Counts every character but separators, digit or not; a wrong one is found by digit_value
  // later.
  if (digits % 2 != 0) throw std::length_error("Invalid hexadecimal input length");

  std::vector<std::uint8_t> out;
  out.reserve(digits / 2);
  for (std::size_t i = 0; i < length;) {
    if (separator(text[i])) {
      ++i;
      continue;
    }
    // A pair is two adjacent characters; a separator inside it is an error.
    // The count above guarantees a character after every opening one.
    if (i + 1 >= length) throw std::length_error("Invalid hexadecimal input length");
    const unsigned high = digit_value(text[i]);
    const unsigned low = digit_value(text[i + 1]);
    out.push_back(static_cast<std::uint8_t>((high << 4) | low));
    i += 2;
  }
  return out;
}

}  // namespace hex

namespace string_tools {

// No leading zeros: 255 gives "ff" and 0 gives "0".
std::string uint32_to_hex_string(std::uint32_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

std::string hex_text(std::uint64_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

std::string string_bytes_to_hex(const std::string& bytes) { return hex::encode_string(bytes.data(), bytes.size()); }

}  // namespace string_tools
}  // namespace lattis
