// Base58 text of addresses. The data is cut into 8-byte blocks (the last one
// possibly shorter) and every block is converted on its own with 64-bit
// arithmetic into a fixed number of characters, so the text length depends
// on the data length alone (a full block is always 11 characters, 64 bytes
// always 88). Address texts carry varint(tag), the data and a 4-byte
// checksum, the first bytes of the fast hash of tag and data.
#pragma once

#include <cstdint>
#include <string>

namespace tools {
namespace base58 {

// Alphabet in value order; there is no 0, O, I or l.
constexpr char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string encode(const std::string& data);
// False on a character outside the alphabet, an impossible length or a
// block value that does not fit its bytes; `data` is then not to be used.
bool decode(const std::string& text, std::string& data);

std::string encode_addr(std::uint64_t tag, const std::string& data);
// False unless the text decodes to more than 4 bytes whose last 4 are the
// checksum of the rest, and the rest starts with a varint tag.
bool decode_addr(const std::string& text, std::uint64_t& tag, std::string& data);

}  // namespace base58

// The varint bytes of a value (see varint.h), as a string.
std::string varint_to_string(std::uint64_t value);

}  // namespace tools
