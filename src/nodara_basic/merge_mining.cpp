#include "nodara_basic/merge_mining.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/sha256sum.h"
#include "crypto/tree_hash.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd.mm"

namespace nodara {
namespace {

[[noreturn]] void fail_merge_mining(const std::string& message) {
  MERROR(message);
  throw std::runtime_error(message);
}

// The byte that ends the slot hash's input: the letter m, for merge mining.
constexpr unsigned char SLOT_DOMAIN = 'm';

}  // namespace

std::uint32_t get_aux_slot(const crypto::hash& id, std::uint32_t nonce, std::uint32_t n_aux_chains) {
  if (n_aux_chains == 0) fail_merge_mining("n_aux_chains is 0");
  unsigned char buffer[sizeof(id.data) + 4 + 1];
  std::memcpy(buffer, id.data, sizeof(id.data));
  for (int i = 0; i < 4; ++i) buffer[sizeof(id.data) + i] = static_cast<unsigned char>(nonce >> (8 * i));
  buffer[sizeof(buffer) - 1] = SLOT_DOMAIN;
  crypto::hash digest;
  tools::sha256sum_buffer(buffer, sizeof(buffer), digest);
  const std::uint32_t value = static_cast<std::uint32_t>(digest.data[0]) | static_cast<std::uint32_t>(digest.data[1]) << 8 |
                              static_cast<std::uint32_t>(digest.data[2]) << 16 |
                              static_cast<std::uint32_t>(digest.data[3]) << 24;
  return value % n_aux_chains;
}

std::uint32_t get_path_from_aux_slot(std::uint32_t slot, std::uint32_t n_aux_chains) {
  if (n_aux_chains == 0) fail_merge_mining("n_aux_chains is 0");
  if (slot >= n_aux_chains) fail_merge_mining("slot >= n_aux_chains");
  std::uint32_t path = 0;
  if (!crypto::tree_path(n_aux_chains, slot, path)) fail_merge_mining("Failed to get path from aux slot");
  return path;
}

std::uint32_t encode_mm_depth(std::uint32_t n_aux_chains, std::uint32_t nonce) {
  if (n_aux_chains == 0) fail_merge_mining("n_aux_chains is 0");
  if (n_aux_chains > MAX_AUX_CHAINS) fail_merge_mining("n_aux_chains is too large: " + std::to_string(n_aux_chains));
  std::uint32_t n_bits = 1;
  while ((1u << n_bits) < n_aux_chains) ++n_bits;
  return (n_bits - 1) | ((n_aux_chains - 1) << 3) | (nonce << (n_bits + 3));
}

bool decode_mm_depth(std::uint32_t depth, std::uint32_t& n_aux_chains, std::uint32_t& nonce) {
  const std::uint32_t n_bits = 1 + (depth & 7);
  n_aux_chains = 1 + ((depth >> 3) & ((1u << n_bits) - 1));
  nonce = depth >> (n_bits + 3);
  return true;
}

}  // namespace nodara
