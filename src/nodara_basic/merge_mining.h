// Merge mining: the chain's proof of work also serves auxiliary chains, whose
// hashes are the leaves of a small Merkle tree (the tree hash) whose root the
// miner transaction carries. This unit fixes the leaf (slot) of each
// auxiliary chain, the path bits of a slot, and the depth word that packs the
// number of auxiliary chains with the nonce that placed them.
//
// Depth word, from the least significant bit: 3 bits of n_bits - 1, then
// n_bits bits of n_aux_chains - 1, then the nonce (its upper bits dropped
// where they do not fit). n_bits is the number of bits that n_aux_chains - 1
// needs, at least 1. Three bits hold n_bits up to 8, so at most
// MAX_AUX_CHAINS chains can be written.
//
// Failures log at error level in category "nd.mm" and throw
// std::runtime_error with the same text.
#pragma once

#include <cstdint>

#include "crypto/hash.h"

namespace nodara {

// The most auxiliary chains one depth word can describe.
constexpr std::uint32_t MAX_AUX_CHAINS = 256;

// Leaf of the chain `id` under `nonce`: the first 4 bytes (little-endian) of
// SHA-256(id || nonce as 4 little-endian bytes || "m"), modulo n_aux_chains.
// Throws when n_aux_chains is 0.
std::uint32_t get_aux_slot(const crypto::hash& id, std::uint32_t nonce, std::uint32_t n_aux_chains);

// The tree-hash path bits of leaf `slot` among n_aux_chains leaves. Throws
// when n_aux_chains is 0 or slot is not below it.
std::uint32_t get_path_from_aux_slot(std::uint32_t slot, std::uint32_t n_aux_chains);

// Packs the count and nonce as above. Throws when n_aux_chains is 0 or more
// than MAX_AUX_CHAINS, which the word could not give back.
std::uint32_t encode_mm_depth(std::uint32_t n_aux_chains, std::uint32_t nonce);

// Unpacks a depth word; every word decodes, so the result is always true.
bool decode_mm_depth(std::uint32_t depth, std::uint32_t& n_aux_chains, std::uint32_t& nonce);

}  // namespace nodara
