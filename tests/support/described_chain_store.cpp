/*
 * Serves described blocks to the chain's rules from a plain vector in which a block's index is its
 * height. Appending pushes a description and records its hard-fork version, and the reads then go
 * through the range check in at(), which throws BLOCK_DNE above the top. Blocks and ids are not
 * stored but computed from the descriptions on each request. Corrections of cumulative difficulty
 * overwrite the descriptions and are also logged.
 */
#include "support/described_chain_store.h"

#include <algorithm>
#include <cstring>

#include "crypto/hash.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/genesis.h"

namespace test_support {


// The block is pushed before the tracker hears of it, because get_block_from_height reads it back
// from m_blocks. The height is the index just filled: the third block gives size 3 and height 2.
void described_chain_store::append(const described_block& b) {
  m_blocks.push_back(b);
  const std::uint64_t height = m_blocks.size() - 1;
  // Before the chain sets its tracker, the block's own version is recorded,
  // as a store holding that chain would have it.
  if (hard_fork)
    hard_fork->add(get_block_from_height(height), height);
  else
    set_hard_fork_version(height, b.major_version);
}

const described_block& described_chain_store::at(std::uint64_t height) const {
  if (height >= m_blocks.size()) throw nodara::BLOCK_DNE("no block at height " + std::to_string(height));
  return m_blocks[height];
}

crypto::hash described_chain_store::get_block_hash_from_height(const std::uint64_t& height) const {
  // The range check comes first, so an empty store throws for height 0 as well instead of giving
  // the genesis id.
  const described_block& b = at(height);
  // A store of the test chain begins with its genesis block (the chain
  // refuses a store of another network, told by its block 0).
  if (height == 0) {
    static const crypto::hash genesis = nodara::get_block_hash(nodara::genesis_block_of(nodara::FAKECHAIN));
    return genesis;
  }
  // An id of the block's own contents: another block at the same height has
  // another id.
  struct {
    std::uint64_t height, timestamp, weight, generated;
    std::uint8_t version;
  } fields{height, b.timestamp, b.weight, b.already_generated_coins, b.major_version};
  return crypto::fast_hash(&fields, sizeof(fields));
}

crypto::hash described_chain_store::top_block_hash(std::uint64_t* block_height) const {
  if (block_height) *block_height = m_blocks.size() - 1;
  if (m_blocks.empty()) return crypto::hash{};
  return get_block_hash_from_height(m_blocks.size() - 1);
}

nodara::block described_chain_store::get_block_from_height(const std::uint64_t& height) const {
  const described_block& d = at(height);
  nodara::block b;
  b.major_version = d.major_version;
  b.minor_version = d.major_version;
  b.timestamp = d.timestamp;
  // The previous id is recomputed from the description below, so consecutive blocks link up; block
  // 0 keeps the default one.
  if (height > 0) b.prev_id = get_block_hash_from_height(height - 1);
  return b;
}

std::vector<std::uint64_t> described_chain_store::get_block_weights(std::uint64_t start_height,
                                                                    std::size_t count) const {
  // Called only for its throw when the start is above the top. A count that runs past the top is
  // cut short: with 10 blocks, start 8 and count 5 give the two weights of heights 8 and 9.
  at(start_height);
  std::vector<std::uint64_t> weights;
  for (std::uint64_t h = start_height; h < m_blocks.size() && weights.size() < count; ++h)
    weights.push_back(m_blocks[h].weight);
  return weights;
}

std::vector<std::uint64_t> described_chain_store::get_long_term_block_weights(std::uint64_t start_height,
                                                                              std::size_t count) const {
  at(start_height);
  std::vector<std::uint64_t> weights;
  for (std::uint64_t h = start_height; h < m_blocks.size() && weights.size() < count; ++h)
    weights.push_back(m_blocks[h].long_term_weight);
  return weights;
}

nodara::difficulty_type described_chain_store::get_block_difficulty(const std::uint64_t& height) const {
  // Block 0 has nothing below it, so its difficulty is its whole cumulative value. With 100 at
  // height 4 and 130 at height 5, block 5 has difficulty 30.
  const nodara::difficulty_type below = height ? at(height - 1).cumulative_difficulty : 0;
  return at(height).cumulative_difficulty - below;
}

void described_chain_store::correct_block_cumulative_difficulties(const std::uint64_t& start_height,
                                                                  const std::vector<nodara::difficulty_type>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Checks the range before the unchecked index below; at() itself gives only const access.
    at(start_height + i);
    m_blocks[start_height + i].cumulative_difficulty = values[i];
    m_corrections.emplace_back(start_height + i, values[i]);
  }
}

void described_chain_store::set_hard_fork_version(std::uint64_t height, std::uint8_t version) {
  // Heights skipped over are filled with version 0: setting height 5 when two versions are held
  // makes six entries, and heights 2 to 4 then read as 0 instead of throwing.
  if (m_hard_fork_versions.size() <= height) m_hard_fork_versions.resize(height + 1, 0);
  m_hard_fork_versions[height] = version;
}

std::uint8_t described_chain_store::get_hard_fork_version(std::uint64_t height) const {
  if (height >= m_hard_fork_versions.size())
    throw nodara::DB_ERROR("Error attempting to retrieve a hard fork version at height " + std::to_string(height));
  return m_hard_fork_versions[height];
}

}  // namespace test_support
