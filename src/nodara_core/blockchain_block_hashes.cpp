// The compiled-in block-hash data: checksums over groups of 512 consecutive
// block ids and block weights. A peer's block ids are checked against them
// group by group; a block whose id matches its height's entry is then trusted
// without its proof of work and input checks.
#include <cstring>

#include "common/sha256sum.h"
#include "crypto/hash.h"
#include "hex.h"
#include "little_endian.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

// Blocks per checksum group.
constexpr std::uint64_t HASH_OF_HASHES_STEP = 512;
// The SHA-256 digest the main network's data must have. The network has no
// data yet: no digest is known, so no data can pass for it.
constexpr const char* EXPECTED_MAINNET_BLOCK_HASHES_DIGEST = "";

}  // namespace

void Blockchain::load_compiled_in_block_hashes(const GetCheckpointsCallback& get_checkpoints) {
  if (!get_checkpoints || !m_use_block_hash_data) return;
  const lattis::span<const std::uint8_t> checkpoints = get_checkpoints(m_network_type);
  if (checkpoints.empty()) return;

  MINFO("Loading precomputed blocks (" << checkpoints.size() << " bytes)");
  if (m_network_type == MAINNET) {
    crypto::hash digest;
    if (!tools::sha256sum_buffer(checkpoints.data(), checkpoints.size(), digest)) {
      MERROR("Failed to hash precomputed blocks data");
      return;
    }
    MINFO("precomputed blocks hash: " << digest << ", expected " << EXPECTED_MAINNET_BLOCK_HASHES_DIGEST);
    crypto::hash expected;
    const std::string expected_text = EXPECTED_MAINNET_BLOCK_HASHES_DIGEST;
    if (!lattis::hex::decode_to_buffer(&expected, sizeof(expected), expected_text.data(), expected_text.size())) {
      MERROR("Failed to parse expected block hashes hash");
      return;
    }
    if (digest != expected) {
      MERROR("Block hash data does not match expected hash");
      return;
    }
  }
  if (checkpoints.size() <= 4) return;

  if (checkpoints[3] >= 8) {
    MERROR("Block hash data is too large");
    return;
  }
  const std::uint32_t nblocks = lattis::le::load<std::uint32_t>(checkpoints.data());
  if (checkpoints.size() != 4 + std::uint64_t(nblocks) * 64) {
    MERROR("Failed to load hashes - unexpected data size");
    return;
  }
  if (nblocks == 0 || nblocks <= (m_db->height() + HASH_OF_HASHES_STEP - 1) / HASH_OF_HASHES_STEP) return;

  {
    lattis::scoped_lock guard(m_blocks_hash_check_lock);
    m_block_hash_checksums.reserve(m_block_hash_checksums.size() + nblocks);
    for (std::uint32_t i = 0; i < nblocks; ++i) {
      std::pair<crypto::hash, crypto::hash> checksums;
      std::memcpy(checksums.first.data, checkpoints.data() + 4 + 64 * std::size_t(i), 32);
      std::memcpy(checksums.second.data, checkpoints.data() + 36 + 64 * std::size_t(i), 32);
      m_block_hash_checksums.push_back(checksums);
    }
    m_blocks_hash_check.resize(m_block_hash_checksums.size() * HASH_OF_HASHES_STEP,
                               std::make_pair(crypto::hash{}, std::uint64_t(0)));
  }
  MINFO(nblocks << " block hashes loaded");

  // The pool's transactions were checked against blocks that will now be
  // replaced by trusted ones: start with an empty pool.
  std::vector<transaction> txs;
  pool_lock_guard pool_lock(m_pool);
  m_pool.get_transactions(txs, /*include_sensitive=*/true);
  for (const transaction& tx : txs) take_from_pool(get_transaction_hash(tx), /*suppress_missing_msg=*/false);
}

bool Blockchain::is_within_compiled_block_hash_area(std::uint64_t height) const {
  lattis::scoped_lock guard(m_blocks_hash_check_lock);
  return height < m_block_hash_checksums.size() * HASH_OF_HASHES_STEP;
}

namespace {

// The checksum groups a run of peer block ids falls in, and the ids (and
// weights) of those groups, ours before the run and the peer's after. Built
// once by gather_block_hash_groups, read by the steps after it.
struct block_hash_groups {
  std::uint64_t first_index = 0;  // the first group the run can complete
  std::uint64_t last_index = 0;   // the group of the run's last id
  std::vector<crypto::hash> data_hashes;
  bool with_weights = false;  // the peer sent weights: they are checked too
  std::vector<std::uint64_t> data_weights;  // beside data_hashes, when with_weights
};

block_hash_groups gather_block_hash_groups(const BlockchainDB& db, std::uint64_t height,
                                           const std::vector<crypto::hash>& hashes,
                                           const std::vector<std::uint64_t>& weights, std::uint64_t first_index,
                                           std::uint64_t last_index) {
  block_hash_groups groups;
  groups.first_index = first_index;
  groups.last_index = last_index;
  groups.with_weights = !weights.empty();
  groups.data_hashes.reserve(hashes.size() + HASH_OF_HASHES_STEP - 1);
  if (!weights.empty()) groups.data_weights.reserve(hashes.size() + HASH_OF_HASHES_STEP - 1);
  std::uint64_t skip = 0;
  if (height > db.height() && height % HASH_OF_HASHES_STEP) {
    // Not connected to the chain: the ids before the next group boundary
    // cannot complete a group.
    ++groups.first_index;
    skip = HASH_OF_HASHES_STEP - height % HASH_OF_HASHES_STEP;
  } else {
    for (std::uint64_t h = groups.first_index * HASH_OF_HASHES_STEP; h < height; ++h) {
      groups.data_hashes.push_back(db.get_block_hash_from_height(h));
      if (!weights.empty()) groups.data_weights.push_back(db.get_block_weight(h));
    }
  }
  for (std::size_t i = skip; i < hashes.size(); ++i) {
    groups.data_hashes.push_back(hashes[i]);
    if (!weights.empty()) groups.data_weights.push_back(weights[i]);
  }
  return groups;
}

// Group n is complete and its ids (and weights, when given) match its
// checksums.
bool block_hash_group_matches(const std::pair<crypto::hash, crypto::hash>& checksums, std::uint64_t n,
                              const block_hash_groups& groups) {
  const std::uint64_t offset = (n - groups.first_index) * HASH_OF_HASHES_STEP;
  if (groups.data_hashes.size() < offset + HASH_OF_HASHES_STEP) return false;
  crypto::hash hash;
  crypto::fast_hash(groups.data_hashes.data() + offset, HASH_OF_HASHES_STEP * sizeof(crypto::hash), hash);
  bool valid = hash == checksums.first;
  if (valid && groups.with_weights) {
    std::vector<std::uint8_t> le_weights(HASH_OF_HASHES_STEP * 8);
    for (std::uint64_t i = 0; i < HASH_OF_HASHES_STEP; ++i)
      lattis::le::store(le_weights.data() + 8 * i, groups.data_weights[offset + i]);
    crypto::fast_hash(le_weights.data(), le_weights.size(), hash);
    valid = hash == checksums.second;
  }
  if (!valid) {
    MDEBUG("invalid hash for blocks " << n * HASH_OF_HASHES_STEP << " - "
                                      << n * HASH_OF_HASHES_STEP + HASH_OF_HASHES_STEP - 1);
    return false;
  }
  return true;
}

// The matched group's ids (and weights) become the expected ones of their
// heights; false when one contradicts an entry already there.
bool record_block_hash_group(std::vector<std::pair<crypto::hash, std::uint64_t>>& expected, std::uint64_t n,
                             const block_hash_groups& groups) {
  const std::uint64_t offset = (n - groups.first_index) * HASH_OF_HASHES_STEP;
  for (std::uint64_t i = 0; i < HASH_OF_HASHES_STEP; ++i) {
    const std::uint64_t block_height = n * HASH_OF_HASHES_STEP + i;
    std::pair<crypto::hash, std::uint64_t>& entry = expected[block_height];
    const crypto::hash& id = groups.data_hashes[offset + i];
    if (entry.first != crypto::hash{} && entry.first != id) {
      MERROR("Consistency failure in m_blocks_hash_check construction");
      return false;
    }
    entry.first = id;
    if (groups.with_weights) {
      const std::uint64_t w = groups.data_weights[offset + i];
      if (entry.second != 0 && entry.second != w) {
        MERROR("Consistency failure in m_blocks_hash_check construction");
        return false;
      }
      entry.second = w;
    }
  }
  return true;
}

}  // namespace

std::uint64_t Blockchain::prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                                   const std::vector<std::uint64_t>& weights) {
  if (!weights.empty() && weights.size() != hashes.size()) {
    MERROR("Unexpected weights size");
    return 0;
  }
  lattis::scoped_lock lock(m_chain_lock);
  if (hashes.empty()) return 0;
  const std::vector<std::pair<crypto::hash, crypto::hash>>& checksums = block_hash_checksums();
  if (height >= checksums.size() * HASH_OF_HASHES_STEP || expected_block_ids().empty())
    return hashes.size();

  const std::uint64_t first_index = height / HASH_OF_HASHES_STEP;
  const std::uint64_t last_index = (height + hashes.size() - 1) / HASH_OF_HASHES_STEP;
  MDEBUG("Blocks " << height << " - " << (height + hashes.size() - 1) << " start at " << first_index
                   << " and end at " << last_index);

  if (first_index == last_index && hashes.size() < HASH_OF_HASHES_STEP &&
      (height + hashes.size()) % HASH_OF_HASHES_STEP)
    return hashes.size();

  const block_hash_groups groups = gather_block_hash_groups(*m_db, height, hashes, weights, first_index, last_index);

  // May wrap below zero here; each group adds 512 back.
  std::uint64_t usable = groups.first_index * HASH_OF_HASHES_STEP - height;
  for (std::uint64_t n = groups.first_index; n <= groups.last_index; ++n) {
    if (n < checksums.size()) {
      if (!block_hash_group_matches(checksums[n], n, groups)) break;
      {
        lattis::scoped_lock guard(m_blocks_hash_check_lock);
        if (!record_block_hash_group(m_blocks_hash_check, n, groups)) return 0;
      }
      usable += HASH_OF_HASHES_STEP;
    } else {
      usable = std::min<std::uint64_t>(usable + HASH_OF_HASHES_STEP, hashes.size());
    }
  }
  MDEBUG("usable: " << usable << " / " << hashes.size());
  if (usable >= std::numeric_limits<std::uint64_t>::max() / 2) {
    MERROR("usable is negative");
    return 0;
  }
  return usable;
}

}  // namespace nodara
