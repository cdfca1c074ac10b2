// The fixture of the pool's tests on a real chain: a chain of 40 spendable
// outputs built once per suite, a fresh node (store, chain, pool) on it for
// every test, and the node's clock under the test's control.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "nodara_basic/tx_parse.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/test_clock.h"

namespace pool_test {

// The node's wall clock set to a second of the test's choosing for one scope.
struct pool_clock_scope : lattis::scoped_test_clock {
  explicit pool_clock_scope(std::int64_t seconds) : lattis::scoped_test_clock(test_support::wall_at(seconds)) {}
  void set(std::int64_t seconds) { set_wall(test_support::wall_at(seconds)); }
};

inline crypto::hash id_of(const nodara::transaction& tx) { return nodara::get_transaction_hash(tx); }

inline std::vector<crypto::key_image> key_images_of(const nodara::transaction& tx) {
  std::vector<crypto::key_image> images;
  for (const auto& in : tx.vin) images.push_back(std::get<nodara::txin_to_key>(in).k_image);
  return images;
}

class pool_chain_test : public ::testing::Test {
 protected:
  using chain_fixture = test_support::chain_fixture;

  static void SetUpTestSuite() {
    s_pow = std::make_unique<test_support::cheap_pow_hash_scope>();
    s_fixture = std::make_unique<chain_fixture>(test_support::hard_forks_current(), 4);
    s_fixture->add_blocks_until_spendable(0, 40);
  }
  static void TearDownTestSuite() {
    s_fixture.reset();
    s_pow.reset();
  }
  void SetUp() override {
    // Every test starts on the shared chain as the suite built it; blocks a
    // test mines on top are popped again.
    m_base_height = s_fixture->height();
    m_node = std::make_unique<test_support::chain_node>(*s_fixture, test_support::transaction_pool_options{});
    sync();
  }
  void TearDown() override {
    m_node.reset();
    if (s_fixture->height() > m_base_height) s_fixture->pop_blocks(s_fixture->height() - m_base_height);
  }

  chain_fixture& fx() { return *s_fixture; }
  test_support::chain_node& node() { return *m_node; }
  nodara::transaction_pool& pool() { return m_node->tx_pool(); }
  std::uint8_t version() { return m_node->chain().get_current_hard_fork_version(); }
  // Adds the fixture's blocks the node lacks, each with its transactions.
  void sync() { m_node->add_blocks_with_supplements(fx(), m_node->height(), fx().height()); }

  nodara::transaction transfer(std::uint64_t fee = chain_fixture::DEFAULT_FEE) {
    return fx().transfer(0, 1, 1000000000, fee);
  }
  // Mines the transactions into the next block and adds it to the chain.
  void mine(const std::vector<nodara::transaction>& txs) {
    fx().add_block(0, txs);
    sync();
  }

  static inline std::unique_ptr<test_support::cheap_pow_hash_scope> s_pow;
  static inline std::unique_ptr<chain_fixture> s_fixture;
  std::uint64_t m_base_height = 0;
  std::unique_ptr<test_support::chain_node> m_node;
};

}  // namespace pool_test
