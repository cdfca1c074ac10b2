// The client string a paying RPC client sends with each request: its public
// key, a microsecond timestamp and a signature over the timestamp's text,
// 208 characters of hexadecimal without separators:
//
//   [0, 64)    public key
//   [64, 80)   timestamp, 16 hex digits (lower case when made here)
//   [80, 208)  signature (c then r) over fast_hash of the 16 timestamp characters
//
// The signature covers the characters exactly as sent, so a changed digit,
// even only its case, fails it. The timestamp must lie within 60 s of the
// verifier's clock; the ledger refuses a timestamp not above the previous
// charge, so a captured string is charged once.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/crypto.h"

namespace nodara {

constexpr std::size_t RPC_PAYMENT_CLIENT_STRING_SIZE = 208;
constexpr std::uint64_t RPC_PAYMENT_CLOCK_TOLERANCE_US = 60000000;  // 60 s either way

// A fresh client string for `secret`; empty on failure.
std::string make_rpc_payment_signature(const crypto::secret_key& secret);
// On true, `client` and `ts` hold the key and timestamp of the string. On
// false they may be partly written and must not be used.
bool verify_rpc_payment_signature(const std::string& message, crypto::public_key& client, std::uint64_t& ts);

}  // namespace nodara
