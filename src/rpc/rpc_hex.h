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

}  // namespace rpc_hex
}  // namespace nodara
