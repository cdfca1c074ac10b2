// A node's chain for the chain, pool and core tests: a real Blockchain over a
// fresh LMDB store in a scratch folder, initialised for a fixture's fake chain,
// with the stand-in pool or the node's own transaction pool. It feeds the
// fixture's blocks to the chain the way the core does (transactions into the
// pool first, or beside the block), reads back the chain tables so that two
// nodes can be compared, and reaches the store's pool tables directly to
// write states the pool itself would not.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <lmdb.h>

#include "crypto/hash.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/transaction_pool.h"
#include "nodara_core/tx_verification_context.h"
#include "support/chain_fixture.h"
#include "support/temp_dir.h"
#include "support/standin_tx_pool.h"

namespace nodara {
class core;
}

namespace test_support {

// What every node that saw the same main chain stores alike: the block ids
// by height, the transactions, the spent key images and the outputs (amount,
// transaction, height, index in the transaction). The alternative blocks, the
// pool and the hard-fork tables differ by design and are left out.
struct chain_tables {
  // Key images have no order of their own: they are kept by their bytes.
  struct bytes_less {
    bool operator()(const crypto::key_image& a, const crypto::key_image& b) const {
      return std::memcmp(&a, &b, sizeof(a)) < 0;
    }
  };
  std::vector<crypto::hash> block_ids;
  std::set<crypto::hash> tx_ids;
  std::set<crypto::key_image, bytes_less> key_images;
  std::set<std::tuple<std::uint64_t, crypto::hash, std::uint64_t, std::size_t>> outputs;

  bool operator==(const chain_tables& other) const {
    return block_ids == other.block_ids && tx_ids == other.tx_ids && key_images == other.key_images &&
           outputs == other.outputs;
  }
};

// Asks for a node that runs the node's own transaction pool.
struct transaction_pool_options {
  std::size_t max_weight = 0;  // 0: the pool's default
};

// Flips the bits of `mask` in byte `offset` of the block blob stored at
// `height` in the store kept in `folder`, while no store has it open (a
// core's between its stop and its next start): a damaged disk.
void damage_closed_store_block(const std::string& folder, std::uint64_t height, std::size_t offset,
                               std::uint8_t mask = 0x01);

class chain_node {
 public:
  // With the stand-in pool. `fixed_difficulty` 0 lets the chain compute real
  // difficulties.
  explicit chain_node(const chain_fixture& fixture,
                      nodara::difficulty_type fixed_difficulty = chain_fixture::FIXED_DIFFICULTY);
  // With the node's own transaction pool, initialised from the store as at
  // start-up.
  chain_node(const chain_fixture& fixture, transaction_pool_options pool);
  // With the stand-in pool over the given store (not yet open), e.g. one that
  // fails on demand; reopen() opens the plain store on its files. `offline`
  // false lets the chain ask DNS (scripted in tests) for checkpoints.
  chain_node(const chain_fixture& fixture, nodara::difficulty_type fixed_difficulty,
             std::unique_ptr<nodara::BlockchainDB> store, bool offline = true);
  // With the node's own transaction pool over the given store (not yet open).
  chain_node(const chain_fixture& fixture, transaction_pool_options pool, std::unique_ptr<nodara::BlockchainDB> store);
  ~chain_node();
  chain_node(const chain_node&) = delete;
  chain_node& operator=(const chain_node&) = delete;

  nodara::Blockchain& chain();
  const nodara::Blockchain& chain() const;
  // The pool the node runs; each throws std::logic_error on a node that runs
  // the other one.
  standin_tx_pool& pool();
  nodara::transaction_pool& tx_pool();
  std::uint64_t height() const { return chain().get_current_blockchain_height(); }

  // Hands the transactions to the pool, then the block to the chain.
  nodara::block_verification_context add_block(const nodara::block& b,
                                               const std::vector<nodara::transaction>& txs = {});
  // The block with its transactions given as a supplement, the pool untouched.
  nodara::block_verification_context add_block_with_supplement(const nodara::block& b,
                                                               const std::vector<nodara::transaction>& txs);
  // Adds the fixture's blocks above the node's height (from `from` when
  // given); throws std::runtime_error when one does not join the main chain.
  void catch_up(const chain_fixture& fixture);
  void add_blocks_of(const chain_fixture& fixture, std::uint64_t from, std::uint64_t to);
  // The same with each block's transactions beside it, as a block arrives
  // with transactions the pool lacks; the pool gives up those it holds.
  void add_blocks_with_supplements(const chain_fixture& fixture, std::uint64_t from, std::uint64_t to);

  // Closes the node and opens it again on the same store (the real pool is
  // rebuilt from it).
  void reopen();

  // A transaction handed to the node's own pool as the core hands it over:
  // its blob, id and weight, the chain's hard-fork version, no checks done
  // before.
  bool admit(const nodara::transaction& tx, nodara::tx_verification_context& tvc,
             nodara::relay_method relay = nodara::relay_method::fluff, bool relayed = false);

  // The store's pool tables written directly, under the pool's and the
  // chain's locks.
  void store_pool_entry(const crypto::hash& id, const nodara::blobdata& blob, const nodara::txpool_tx_meta_t& meta);
  void rewrite_pool_meta(const crypto::hash& id, const nodara::txpool_tx_meta_t& meta);
  // Deletes the blob of a pool entry behind the store's back, its metadata
  // left in place.
  void erase_pool_blob(const crypto::hash& id);
  // Flips the bits of `mask` in byte `offset` of the block blob stored at
  // `height`, or of the alternative block filed as `id`, behind the store's
  // back: a damaged disk, as the node meets it.
  void damage_stored_block(std::uint64_t height, std::size_t offset, std::uint8_t mask = 0x01);
  // Puts `blob` in place of the block blob stored at `height`, behind the
  // store's back: a record handed back with other bytes and another size.
  void replace_stored_block(std::uint64_t height, const nodara::blobdata& blob);
  void damage_alt_block(const crypto::hash& id, std::size_t offset, std::uint8_t mask = 0x01);
  // Sets the size of the block record stored at `height`, on its page of the
  // store's file, past the end of the file: a torn write, as the node meets it.
  void damage_stored_block_size(std::uint64_t height);
  // The store's LMDB environment, for raw reads beside the store's own.
  MDB_env* store_environment();

  chain_tables tables() const;

 private:
  class parts;
  void open();
  nodara::block_verification_context add_locked(const nodara::block& b, nodara::pool_supplement& extra);

  temp_dir m_dir;
  nodara::test_options m_options;
  nodara::difficulty_type m_fixed_difficulty;
  std::optional<transaction_pool_options> m_real_pool;
  std::unique_ptr<nodara::BlockchainDB> m_given_store;  // until the first open
  bool m_offline = true;
  std::unique_ptr<parts> m_parts;
};

// One block added as the core adds a block that arrives alone: in a store
// batch of its own, opened and ended around the chain's add_new_block.
nodara::block_verification_context add_in_batch(nodara::Blockchain& chain, const nodara::block& b,
                                               nodara::pool_supplement& extra);

// The tables of any node's chain, a core's included.
chain_tables tables_of(const nodara::Blockchain& chain);

// The fixture's blocks from `from` to `to` (not included) as a peer sends them
// in a batch: block blobs with their transaction blobs.
std::vector<nodara::block_complete_entry> block_entries(const chain_fixture& fixture, std::uint64_t from,
                                                        std::uint64_t to);

// Feeds the fixture's blocks [from, to) to the core as a synchronising peer
// does: one batch, each block with its transactions beside it. Throws
// std::runtime_error naming the first block that did not join the main chain,
// or saying that the store did not keep the batch.
void sync_core(nodara::core& core, const chain_fixture& fixture, std::uint64_t from, std::uint64_t to);

// The flags of a verification context, for messages of failed expectations.
std::string describe(const nodara::block_verification_context& bvc);
std::string describe(const nodara::tx_verification_context& tvc);

}  // namespace test_support
