// The small consensus and format rules of the chain's basic types: the block
// weights below which no block is penalised, the largest transaction blob the
// parsers accept, the block reward with its penalty for blocks heavier than the
// median, and the text form of account addresses with its parser.
//
// Address texts are the base58 address encoding (common/base58.h) of a network
// prefix (network_config.h) and a payload: spend key and view key (64 bytes),
// followed for an integrated address by an 8-byte payment id (72 bytes). The
// parser also reads the old 132-digit hexadecimal form: a version byte 0, the two
// keys and a one-byte checksum (the sum of the 65 bytes before it, modulo 256).
//
// Failures are logged once, in category "nd", and answered with false. Address
// texts come from users and DNS: whatever of them reaches a log line is escaped
// and bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/network_type.h"
#include "crypto/hash.h"
#include "crypto/hash8.h"
#include "nodara_basic/account.h"

namespace nodara {

class transaction;
class block;

// What an address text names.
struct address_parse_info {
  account_public_address address;
  bool is_subaddress = false;
  bool has_payment_id = false;
  crypto::hash8 payment_id{};  // meaningful only when has_payment_id is set
};

// Blocks up to this weight (or up to the median, when that is larger) earn the
// whole reward: 20000 below version 2, 60000 below version 5, 300000 from then on.
std::size_t get_min_block_weight(std::uint8_t version);

// The largest transaction blob the parsers accept, in bytes.
std::size_t get_max_tx_size();

// The reward of a block of `current_block_weight` when `already_generated_coins`
// exist and the median of recent block weights is `median_weight`. A block no
// heavier than the median (raised to get_min_block_weight) earns the base reward;
// one up to twice as heavy earns base * (1 - (W/M - 1)^2); a heavier one is
// refused (false, `reward` untouched). Exact for every weight.
bool get_block_reward(std::size_t median_weight, std::size_t current_block_weight,
                      std::uint64_t already_generated_coins, std::uint64_t& reward, std::uint8_t version);

// Address texts. The network's prefixes come from get_config, which throws for an
// unknown network type.
std::string get_account_address_as_str(network_type nettype, bool subaddress, const account_public_address& adr);
std::string get_account_integrated_address_as_str(network_type nettype, const account_public_address& adr,
                                                  const crypto::hash8& payment_id);

// True when both keys of the address can receive: neither is the encoding of
// the identity point (0x01 and 31 zero bytes), and both lie in the
// prime-order subgroup. Outputs sent to any other address could not be found
// or spent.
bool address_keys_valid(const account_public_address& address);

// Reads a base58 address text of the network (or the old hexadecimal form) into
// `info`; false when the text is not a valid address of this network or its keys
// are not valid public keys. On failure the fields written so far keep their values.
bool get_account_address_from_str(address_parse_info& info, network_type nettype, const std::string& str);

// The address text or, when the text is not one, the address published in DNS
// under that name: `dns_confirm` (name, addresses found, DNSSEC valid) picks one
// or answers empty to refuse.
using dns_address_confirm =
    std::function<std::string(const std::string&, const std::vector<std::string>&, bool)>;
bool get_account_address_from_str_or_dns(address_parse_info& info, network_type nettype, const std::string& str,
                                         const dns_address_confirm& dns_confirm);

// True when both keys are points of the prime-order subgroup other than the
// identity: the check every parsed address passes.
bool check_address_keys(const account_public_address& addr);

// Equal when their hashes are equal; throws std::runtime_error when a hash
// cannot be computed.
bool transactions_equal(const transaction& a, const transaction& b);
bool blocks_equal(const block& a, const block& b);

}  // namespace nodara

// Exactly 64 hexadecimal digits (either case) into `hash`; otherwise false, the
// hash untouched.
bool parse_hash256(const std::string& str_hash, crypto::hash& hash);
