/*
 * Converts bytes to Base58 text and back block by block, treating each block as one big-endian
 * number. Table lookups fix the length of a shorter last block in both directions, so no length
 * needs to be stored in the text. The address functions wrap this codec: encoding joins tag, data
 * and checksum before converting, and decoding verifies the checksum before it parses the tag.
 */
#include "common/base58.h"

#include <array>
#include <cstring>

#include "crypto/hash.h"
#include "varint.h"

namespace tools {
namespace base58 {
namespace {

constexpr std::size_t full_block_size = 8;
// Eight bytes need 11 digits because 2^64 lies between 58^10 and 58^11.
constexpr std::size_t full_encoded_block_size = 11;
constexpr std::size_t checksum_size = 4;
constexpr std::uint64_t alphabet_size = 58;

// Characters for a block of 0..8 bytes.
constexpr std::size_t encoded_block_sizes[] = {0, 2, 3, 5, 6, 7, 9, 10, 11};
// Bytes for an encoded block of 0..11 characters; -1 where no block encodes
// to that many characters.
constexpr int decoded_block_sizes[] = {0, -1, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8};

// Digit value of the characters '1'..'z', -1 for those outside the alphabet.
constexpr char first_char = '1';
// Every entry starts at -1, so characters between '1' and 'z' that the alphabet leaves out, such
// as 'O' or 'l', are recognised as invalid.
constexpr std::array<std::int8_t, 'z' - '1' + 1> make_reverse_alphabet() {
  std::array<std::int8_t, 'z' - '1' + 1> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < alphabet_size; ++i) table[alphabet[i] - first_char] = static_cast<std::int8_t>(i);
  return table;
}
constexpr auto reverse_alphabet = make_reverse_alphabet();
static_assert(reverse_alphabet.size() == 74, "the reverse alphabet covers '1' to 'z'");

int digit_of(char c) {
  // The range test must precede the lookup, as it keeps the index inside the table.
  if (c < first_char || c > 'z') return -1;
  return reverse_alphabet[static_cast<std::size_t>(c - first_char)];
}

std::uint64_t read_big_endian(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

void write_big_endian(std::uint64_t value, std::size_t size, std::uint8_t* out) {
  for (std::size_t i = size; i-- > 0;) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// Writes the block's digits from the end of its slot backwards; positions
// not written keep '1' (digit 0).
void encode_block(const std::uint8_t* block, std::size_t size, char* slot) {
  std::uint64_t number = read_big_endian(block, size);
  // The single byte 255 fills two characters: 255 is 4 * 58 + 23, so 'Q' goes last and '5' before
  // it, giving "5Q".
  for (std::size_t i = encoded_block_sizes[size]; number > 0 && i-- > 0;) {
    slot[i] = alphabet[number % alphabet_size];
    number /= alphabet_size;
  }
}

bool decode_block(const char* slot, std::size_t length, std::uint8_t* out) {
  // Callers must pass a length of 1 to 11 whose table entry is not -1, because the size is later
  // used unsigned.
  const int size = decoded_block_sizes[length];
  std::uint64_t number = 0;
  std::uint64_t weight = 1;
  for (std::size_t i = length; i-- > 0;) {
    const int digit = digit_of(slot[i]);
    if (digit < 0) return false;
    std::uint64_t term;
    // Eleven characters can express more than 64 bits: a leading 'z' alone is worth 57 * 58^10,
    // which exceeds 2^64.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(digit), weight, &term)) return false;
    if (__builtin_add_overflow(number, term, &number)) return false;
    if (i > 0) weight *= alphabet_size;  // 58^10 is the largest weight used
  }
  // Refuses values too large for a short block: "zz" is 3363, which does not fit one byte. Full
  // blocks are excluded first, since shifting a 64-bit value by 64 is undefined; the overflow
  // checks above cover them.
  if (size < static_cast<int>(full_block_size) && number >> (8 * size) != 0) return false;
  write_big_endian(number, static_cast<std::size_t>(size), out);
  return true;
}

std::string checksum_of(const std::string& bytes) {
  const crypto::hash h = crypto::fast_hash(bytes.data(), bytes.size());
  return std::string(reinterpret_cast<const char*>(h.data), checksum_size);
}

}  // namespace

std::string encode(const std::string& data) {
  if (data.empty()) return {};
  const std::size_t full = data.size() / full_block_size;
  const std::size_t last = data.size() % full_block_size;
  // Filling with the zero digit is required, as encode_block leaves leading positions unwritten.
  // Nine bytes give 11 + 2 = 13 characters.
  std::string text(full * full_encoded_block_size + encoded_block_sizes[last], alphabet[0]);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  for (std::size_t i = 0; i < full; ++i)
    encode_block(bytes + i * full_block_size, full_block_size, &text[i * full_encoded_block_size]);
  if (last) encode_block(bytes + full * full_block_size, last, &text[full * full_encoded_block_size]);
  return text;
}

bool decode(const std::string& text, std::string& data) {
  data.clear();
  if (text.empty()) return true;
  const std::size_t full = text.size() / full_encoded_block_size;
  const std::size_t rest = text.size() % full_encoded_block_size;
  const int rest_size = decoded_block_sizes[rest];
  // A remainder of 1, 4 or 8 characters matches no byte count, so a 12-character text is refused
  // here.
  if (rest_size < 0) return false;
  data.resize(full * full_block_size + static_cast<std::size_t>(rest_size));
  auto* out = reinterpret_cast<std::uint8_t*>(&data[0]);
  for (std::size_t i = 0; i < full; ++i)
    if (!decode_block(&text[i * full_encoded_block_size], full_encoded_block_size, out + i * full_block_size))
      return false;
  if (rest && !decode_block(&text[full * full_encoded_block_size], rest, out + full * full_block_size))
    return false;
  return true;
}

std::string encode_addr(std::uint64_t tag, const std::string& data) {
  std::string buffer = varint_to_string(tag);
  buffer += data;
  // Computed over the tag as well as the data, so a changed tag also breaks the checksum.
  buffer += checksum_of(buffer);
  return encode(buffer);
}

bool decode_addr(const std::string& text, std::uint64_t& tag, std::string& data) {
  std::string bytes;
  if (!decode(text, bytes)) return false;
  // At least one byte must remain besides the checksum, to hold the tag.
  if (bytes.size() <= checksum_size) return false;
  const std::string rest = bytes.substr(0, bytes.size() - checksum_size);
  if (checksum_of(rest) != bytes.substr(rest.size())) return false;
  // A tag whose high bit is still set at the end of the rest takes the whole
  // rest; the address parser then finds no keys behind it and refuses.
  const auto* begin = reinterpret_cast<const std::uint8_t*>(rest.data());
  const lattis::varint::read_result read = lattis::varint::read(begin, begin + rest.size(), tag);
  if (!read.ok()) return false;
  // Whatever follows the tag is returned, which may be nothing; its length is for the caller to
  // judge.
  data = rest.substr(read.consumed);
  return true;
}

}  // namespace base58

std::string varint_to_string(std::uint64_t value) { return lattis::varint::to_string(value); }

}  // namespace tools
