// A chain store that holds only what the chain's numeric rules read: per
// height a version, a timestamp, a weight, a long-term weight, a cumulative
// difficulty and the coins generated, with a block id of its own (block 0's
// that of the test chain's genesis block, as in any store of it). The chain
// runs its difficulty, weight, timestamp and fee rules over it as over a real
// store, so those rules can be replayed over long described chains (the
// independent model's descriptions) without building and signing blocks.
//
// Everything else is the stub's: an operation the rules are not meant to use
// fails loudly.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "support/blockchain_db_stub.h"

namespace test_support {

// One block as the store keeps it.
struct described_block {
  std::uint8_t major_version = 1;
  std::uint64_t timestamp = 0;
  std::uint64_t weight = 0;
  std::uint64_t long_term_weight = 0;
  nodara::difficulty_type cumulative_difficulty = 0;
  std::uint64_t already_generated_coins = 0;
};

class described_chain_store : public blockchain_db_stub {
 public:
  described_chain_store() { store_open = true; }

  // Stores the block on top and tells the hard-fork tracker, as a store does.
  void append(const described_block& b);
  const std::vector<described_block>& blocks() const { return m_blocks; }
  // The values written by correct_block_cumulative_difficulties, by height.
  const std::vector<std::pair<std::uint64_t, nodara::difficulty_type>>& corrections() const { return m_corrections; }
  std::uint64_t max_block_size() const { return m_max_block_size; }

  bool is_read_only() const override { return false; }
  bool lock() override { return true; }
  void unlock() override {}
  void sync() override {}
  void close() override {}
  bool batch_start(std::uint64_t, std::uint64_t) override { return false; }
  void batch_stop() override {}
  void block_wtxn_start() override {}
  void block_wtxn_stop() override {}
  void block_wtxn_abort() override {}
  bool block_rtxn_start() const override { return false; }
  void block_rtxn_stop() const override {}

  std::uint64_t height() const override { return m_blocks.size(); }
  crypto::hash top_block_hash(std::uint64_t* block_height) const override;
  nodara::block get_top_block() const override { return get_block_from_height(m_blocks.size() - 1); }
  nodara::block get_block_from_height(const std::uint64_t& height) const override;
  nodara::block get_unverified_block_from_height(const std::uint64_t& height) const override {
    return get_block_from_height(height);
  }
  std::uint64_t get_top_block_timestamp() const override { return at(m_blocks.size() - 1).timestamp; }
  crypto::hash get_block_hash_from_height(const std::uint64_t& height) const override;
  std::uint64_t get_block_timestamp(const std::uint64_t& height) const override { return at(height).timestamp; }
  std::size_t get_block_weight(const std::uint64_t& height) const override { return at(height).weight; }
  std::vector<std::uint64_t> get_block_weights(std::uint64_t start_height, std::size_t count) const override;
  std::uint64_t get_block_long_term_weight(const std::uint64_t& height) const override {
    return at(height).long_term_weight;
  }
  std::vector<std::uint64_t> get_long_term_block_weights(std::uint64_t start_height, std::size_t count) const override;
  nodara::difficulty_type get_block_cumulative_difficulty(const std::uint64_t& height) const override {
    return at(height).cumulative_difficulty;
  }
  nodara::difficulty_type get_block_difficulty(const std::uint64_t& height) const override;
  std::uint64_t get_block_already_generated_coins(const std::uint64_t& height) const override {
    return at(height).already_generated_coins;
  }
  void correct_block_cumulative_difficulties(const std::uint64_t& start_height,
                                             const std::vector<nodara::difficulty_type>& values) override;
  void add_max_block_size(std::uint64_t sz) override { m_max_block_size = std::max(m_max_block_size, sz); }
  void set_hard_fork_version(std::uint64_t height, std::uint8_t version) override;
  std::uint8_t get_hard_fork_version(std::uint64_t height) const override;

 private:
  const described_block& at(std::uint64_t height) const;

  std::vector<described_block> m_blocks;
  std::vector<std::uint8_t> m_hard_fork_versions;
  std::vector<std::pair<std::uint64_t, nodara::difficulty_type>> m_corrections;
  std::uint64_t m_max_block_size = 0;
};

}  // namespace test_support
