#include "nodara_basic/nodara_basic_impl.h"

#include <algorithm>
#include <stdexcept>

#include "common/base58.h"
#include "common/dns_utils.h"
#include "common/log_escape.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/network_config.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/nodara_format_utils.h"
#include "ringct/rctOps.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// All coins that can ever be emitted by the main curve, in atomic units; the
// tail emission continues past it.
constexpr std::uint64_t MONEY_SUPPLY = ~std::uint64_t{0};
// The main curve pays (MONEY_SUPPLY - generated) >> 20 per minute of block target.
constexpr unsigned int EMISSION_SPEED_FACTOR_PER_MINUTE = 20;
// The smallest reward per minute of block target, reached once the main curve
// pays less: 0.3 kavrel.
constexpr std::uint64_t FINAL_SUBSIDY_PER_MINUTE = 300000000000;

constexpr std::size_t MIN_BLOCK_WEIGHT_V1 = 20000;
constexpr std::size_t MIN_BLOCK_WEIGHT_V2 = 60000;
constexpr std::size_t MIN_BLOCK_WEIGHT_V5 = 300000;
constexpr std::size_t MAX_TX_SIZE = 1000000;

using u128 = unsigned __int128;

// base * m / median / median, each division truncated, with the product kept in
// full: the two weights are machine words, so (2M - W) * W needs up to 128 bits and
// the product with the base up to 192. Below 2^32 this is the same as the 64- and
// 128-bit arithmetic the rule was first written in, where nothing overflows.
std::uint64_t scaled_penalty_reward(std::uint64_t base, u128 m, std::uint64_t median) {
  const u128 low = static_cast<u128>(base) * static_cast<std::uint64_t>(m);
  const u128 high = static_cast<u128>(base) * static_cast<std::uint64_t>(m >> 64);
  const u128 middle = (low >> 64) + static_cast<std::uint64_t>(high);
  // Most significant limb first.
  std::uint64_t limbs[3] = {static_cast<std::uint64_t>((high >> 64) + (middle >> 64)),
                            static_cast<std::uint64_t>(middle), static_cast<std::uint64_t>(low)};
  for (int round = 0; round < 2; ++round) {
    u128 remainder = 0;
    for (std::uint64_t& limb : limbs) {
      const u128 current = (remainder << 64) | limb;
      limb = static_cast<std::uint64_t>(current / median);
      remainder = current % median;
    }
  }
  return limbs[2];
}

std::string address_payload(const account_public_address& adr) {
  std::string payload(reinterpret_cast<const char*>(adr.spend_public_key.data), 32);
  payload.append(reinterpret_cast<const char*>(adr.view_public_key.data), 32);
  return payload;
}

void read_address(account_public_address& adr, const std::string& bytes, std::size_t offset) {
  std::copy_n(bytes.data() + offset, 32, reinterpret_cast<char*>(adr.spend_public_key.data));
  std::copy_n(bytes.data() + offset + 32, 32, reinterpret_cast<char*>(adr.view_public_key.data));
}

bool is_valid_address_key(const crypto::public_key& key) {
  const rct::key k = rct::pk2rct(key);
  return !(k == rct::identityKey) && rct::isInMainSubgroup(k);
}

// The old hexadecimal form: version byte 0, spend key, view key, and the sum of
// those 65 bytes modulo 256.
constexpr std::size_t LEGACY_ADDRESS_TEXT_LENGTH = 132;
bool parse_legacy_address(account_public_address& adr, const std::string& str) {
  std::string bytes;
  if (!lattis::hex::decode_to_string(bytes, str)) return false;
  const unsigned char version = static_cast<unsigned char>(bytes[0]);
  if (version != 0) {
    MCINFO("nd", "Unknown version of public address: " << tools::escape_for_log(bytes.substr(0, 1))
                                                        << ", expected " << 0);
    return false;
  }
  unsigned char sum = 0;
  for (std::size_t i = 0; i < 65; ++i) sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(bytes[i]));
  if (sum != static_cast<unsigned char>(bytes[65])) {
    MCINFO("nd", "Wrong public address checksum");
    return false;
  }
  read_address(adr, bytes, 1);
  return true;
}

}  // namespace

std::size_t get_min_block_weight(std::uint8_t version) {
  if (version < 2) return MIN_BLOCK_WEIGHT_V1;
  if (version < 5) return MIN_BLOCK_WEIGHT_V2;
  return MIN_BLOCK_WEIGHT_V5;
}

std::size_t get_max_tx_size() { return MAX_TX_SIZE; }

bool get_block_reward(std::size_t median_weight, std::size_t current_block_weight,
                      std::uint64_t already_generated_coins, std::uint64_t& reward, std::uint8_t version) {
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "weights are 64-bit machine words");
  // Blocks were one minute apart before version 2 and two minutes from then on.
  const unsigned int target_minutes = version < 2 ? 1 : 2;
  const unsigned int shift = EMISSION_SPEED_FACTOR_PER_MINUTE - (target_minutes - 1);
  std::uint64_t base = (MONEY_SUPPLY - already_generated_coins) >> shift;
  const std::uint64_t tail = FINAL_SUBSIDY_PER_MINUTE * target_minutes;
  if (base < tail) base = tail;

  const std::uint64_t median = std::max(median_weight, get_min_block_weight(version));
  const std::uint64_t weight = current_block_weight;
  if (weight <= median) {
    reward = base;
    return true;
  }
  const u128 twice_median = static_cast<u128>(median) * 2;
  if (weight > twice_median) {
    // Here twice the median is below the weight, so it fits 64 bits.
    MERROR("Block cumulative weight is too big: " << weight << ", expected less than "
                                                   << static_cast<std::uint64_t>(twice_median));
    return false;
  }
  const u128 m = (twice_median - weight) * weight;
  reward = scaled_penalty_reward(base, m, median);
  return true;
}

std::string get_account_address_as_str(network_type nettype, bool subaddress, const account_public_address& adr) {
  const config_t& config = get_config(nettype);
  const std::uint64_t prefix = subaddress ? config.subaddress_prefix : config.address_prefix;
  return tools::base58::encode_addr(prefix, address_payload(adr));
}

std::string get_account_integrated_address_as_str(network_type nettype, const account_public_address& adr,
                                                  const crypto::hash8& payment_id) {
  const std::uint64_t prefix = get_config(nettype).integrated_address_prefix;
  std::string payload = address_payload(adr);
  payload.append(reinterpret_cast<const char*>(payment_id.data), sizeof(payment_id.data));
  return tools::base58::encode_addr(prefix, payload);
}

bool get_account_address_from_str(address_parse_info& info, network_type nettype, const std::string& str) {
  const config_t& config = get_config(nettype);

  if (str.size() == LEGACY_ADDRESS_TEXT_LENGTH) {
    if (!parse_legacy_address(info.address, str)) return false;
    info.is_subaddress = false;
    info.has_payment_id = false;
  } else {
    std::uint64_t prefix = 0;
    std::string payload;
    if (!tools::base58::decode_addr(str, prefix, payload)) {
      MCDEBUG("nd", "Invalid address format");
      return false;
    }
    std::size_t expected_size = 64;
    if (prefix == config.integrated_address_prefix) {
      info.is_subaddress = false;
      info.has_payment_id = true;
      expected_size = 72;
    } else if (prefix == config.address_prefix || prefix == config.subaddress_prefix) {
      info.is_subaddress = prefix == config.subaddress_prefix;
      info.has_payment_id = false;
    } else {
      MCINFO("nd", "Wrong address prefix: " << prefix << ", expected " << config.address_prefix << " or "
                                            << config.integrated_address_prefix << " or "
                                            << config.subaddress_prefix);
      return false;
    }
    if (payload.size() != expected_size) {
      MCINFO("nd", "Account public address keys can't be parsed");
      return false;
    }
    read_address(info.address, payload, 0);
    if (info.has_payment_id) std::copy_n(payload.data() + 64, 8, reinterpret_cast<char*>(info.payment_id.data));
  }

  if (!check_address_keys(info.address)) {
    MCINFO("nd", "Failed to validate address keys");
    return false;
  }
  return true;
}

bool get_account_address_from_str_or_dns(address_parse_info& info, network_type nettype, const std::string& str,
                                         const dns_address_confirm& dns_confirm) {
  if (get_account_address_from_str(info, nettype, str)) return true;
  bool dnssec_valid = false;
  const std::string address = tools::dns_utils::get_account_address_as_str_from_url(str, dnssec_valid, dns_confirm);
  return !address.empty() && get_account_address_from_str(info, nettype, address);
}

bool check_address_keys(const account_public_address& addr) {
  return is_valid_address_key(addr.spend_public_key) && is_valid_address_key(addr.view_public_key);
}

bool transactions_equal(const transaction& a, const transaction& b) {
  crypto::hash ha{}, hb{};
  if (!get_transaction_hash(a, ha, nullptr) || !get_transaction_hash(b, hb, nullptr)) {
    MERROR("Failed to calculate transaction hash");
    throw std::runtime_error("Failed to calculate transaction hash");
  }
  return ha == hb;
}

bool blocks_equal(const block& a, const block& b) {
  crypto::hash ha{}, hb{};
  if (!get_block_hash(a, ha) || !get_block_hash(b, hb)) {
    MERROR("Failed to calculate block hash");
    throw std::runtime_error("Failed to calculate block hash");
  }
  return ha == hb;
}

bool address_keys_valid(const account_public_address& address) {
  rct::key identity{};
  identity.bytes[0] = 1;
  for (const crypto::public_key* key : {&address.spend_public_key, &address.view_public_key}) {
    const rct::key k = rct::pk2rct(*key);
    if (rct::equalKeys(k, identity) || !rct::isInMainSubgroup(k)) return false;
  }
  return true;
}

}  // namespace nodara

bool parse_hash256(const std::string& str_hash, crypto::hash& hash) {
  std::string bytes;
  if (!lattis::hex::decode_to_string(bytes, str_hash) || bytes.size() != sizeof(hash.data)) {
    MCERROR("nd", "invalid hash format: " << tools::escape_for_log(str_hash));
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(hash.data));
  return true;
}
