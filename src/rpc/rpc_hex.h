// The hexadecimal texts RPC answers carry: hashes and byte strings, in the
// one codec the node uses.
#pragma once

#include <string>

#include "crypto/hash.h"
#include "hex.h"
#include "string_tools.h"

namespace nodara {
namespace rpc_hex {

inline std::string hex_of(const crypto::hash& h) { return lattis::string_tools::pod_to_hex(h); }
inline std::string hex_of(const std::string& bytes) { return lattis::hex::encode_string(bytes.data(), bytes.size()); }
// The hex of `first` and `second` one after the other, without joining them.
inline std::string hex_of(const std::string& first, const std::string& second) {
  std::string digits(2 * (first.size() + second.size()), '\0');
  lattis::hex::encode_to_buffer(&digits[0], lattis::to_byte_span(first.data(), first.size()));
  lattis::hex::encode_to_buffer(&digits[2 * first.size()], lattis::to_byte_span(second.data(), second.size()));
  return digits;
}

}  // namespace rpc_hex
}  // namespace nodara
