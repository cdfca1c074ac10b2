// A transaction pool on a real chain, for the pool's tests, fuzz target and
// benchmarks: a chain store in a scratch folder, the Blockchain on it with
// the fixture's hard forks, and the pool, wired to each other as the core
// wires them. The chain follows a chain_fixture: sync() adds the fixture's
// blocks it lacks, with their transactions supplied beside them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nodara_core/blockchain.h"
#include "nodara_core/transaction_pool.h"
#include "support/chain_fixture.h"

namespace test_support {

class pool_chain {
 public:
  // The chain holds the genesis block only; the pool is empty.
  explicit pool_chain(const chain_fixture& fixture, std::size_t max_pool_weight = 0);
  ~pool_chain();
  pool_chain(const pool_chain&) = delete;
  pool_chain& operator=(const pool_chain&) = delete;

  nodara::transaction_pool& pool() { return m_node->pool; }
  nodara::Blockchain& chain() { return m_node->chain; }
  std::uint8_t version() { return chain().get_current_hard_fork_version(); }

  // Adds the fixture's blocks the chain lacks; throws std::runtime_error when
  // the chain refuses one.
  void sync() { sync_to(m_fixture.height()); }
  // The same up to a height of the fixture (blocks below `height`).
  void sync_to(std::uint64_t height);
  // Pops `count` blocks off the chain (their transactions go back to the pool).
  void pop(std::uint64_t count);
  // Admits a transaction as the core hands it over: its blob, id and weight,
  // the chain's hard-fork version, no checks done before.
  bool admit(const nodara::transaction& tx, nodara::tx_verification_context& tvc,
             nodara::relay_method relay = nodara::relay_method::fluff, bool relayed = false);
  // Closes the node and opens it again on the same store.
  void reopen();

  // The store's pool tables written directly, as damage or states the pool
  // itself would not write, under the pool's and the chain's locks.
  void store_pool_entry(const crypto::hash& id, const nodara::blobdata& blob, const nodara::txpool_tx_meta_t& meta);
  void rewrite_pool_meta(const crypto::hash& id, const nodara::txpool_tx_meta_t& meta);
  // Deletes the blob of a pool entry behind the store's back, its metadata
  // left in place.
  void erase_pool_blob(const crypto::hash& id);

 private:
  struct node {
    node() : pool(chain), chain(pool) {}
    nodara::transaction_pool pool;
    nodara::Blockchain chain;
  };
  void open();

  const chain_fixture& m_fixture;
  std::string m_dir;
  std::size_t m_max_pool_weight;
  std::unique_ptr<node> m_node;
};

}  // namespace test_support
