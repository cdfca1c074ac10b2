// Blocks the local store cannot keep, on a real store on a small tmpfs: a file
// system without a byte left, and a full map that cannot grow because the file
// system has less than the 1 GiB free growth asks for. A found block (an RPC
// submission, the miner's) is refused with the store named as the cause, is
// not relayed, no block listener hears of it and no line says it was added;
// the chain stays with what the store holds. Once there is room the same block
// goes in, relayed and told once. A single block whose batch cannot even
// begin leaves the pool's lock free. A store whose file was deleted keeps
// no block either. And a block the store kept stays added when what follows
// it cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/core_test_support.h"
#include "string_tools.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/log_capture.h"
#include "support/store_map_size.h"
#include "support/temp_dir.h"
#include "support/tmpfs_mount.h"
#include "support/patience.h"

namespace {

using core_test::core_harness;
using test_support::chain_fixture;

// The ids of the blocks a block listener was told, in order.
class told_blocks {
 public:
  void listen_to(nodara::Blockchain& chain) {
    chain.add_block_notify([this](std::uint64_t, lattis::span<const nodara::block> blocks) {
      std::lock_guard<std::mutex> guard(m_lock);
      for (const nodara::block& b : blocks) m_ids.push_back(nodara::get_block_hash(b));
    });
  }
  std::vector<crypto::hash> ids() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ids;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<crypto::hash> m_ids;
};

// How a case takes the store's room away.
enum class lack { disk_space, map_growth };

struct full_store_case {
  const char* name;
  lack lacking;
  const char* tmpfs_size;
  const char* condition;  // in the refusal's line
};

TEST(CoreBlocksFullStore, ABlockTheStoreCannotKeepIsRefusedUntilThereIsRoom) {
  const full_store_case cases[] = {
      {"no space left on the file system", lack::disk_space, "8m", "no space left: 0 MB free in "},
      {"a full map that cannot grow", lack::map_growth, "64m", "the store's map is full ("},
  };
  for (const full_store_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir mount_point;
    test_support::tmpfs_mount small(mount_point.path(), c.tmpfs_size);
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    test_support::cheap_pow_hash_scope cheap_pow;
    chain_fixture fixture;
    fixture.add_blocks(3);
    // A map just big enough for the store's first blocks.
    test_support::open_map_size_scope map_size(c.lacking == lack::map_growth ? 256 << 10 : 0);
    core_harness h(mount_point.path());
    ASSERT_TRUE(h.start({}, &fixture.options()));
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
    told_blocks told;
    told.listen_to(h.core->get_blockchain_storage());
    if (c.lacking == lack::disk_space) small.fill("filler");

    // Blocks go in while the store finds room among its free pages; the first
    // that needs more is refused.
    std::optional<nodara::block> refused;
    for (int tries = 0; tries < 2000 && !refused; ++tries) {
      const nodara::block b = fixture.make_block(0, {});
      const std::size_t relayed_before = h.protocol.blocks().size();
      const std::size_t told_before = told.ids().size();
      test_support::log_capture log;
      nodara::block_verification_context bvc;
      nodara::block found = b;
      if (h.core->handle_block_found(found, bvc)) {
        fixture.add_given_block(b, {});
        continue;
      }
      refused = b;
      const std::string id = lattis::string_tools::pod_to_hex(nodara::get_block_hash(b));
      EXPECT_EQ(test_support::describe(bvc), "store-failed");
      EXPECT_TRUE(log.contains(c.condition)) << log.text().substr(0, 4000);
      EXPECT_TRUE(log.contains("Block found, but the store did not keep it: <" + id + ">"))
          << log.text().substr(0, 4000);
      EXPECT_FALSE(log.contains("BLOCK SUCCESSFULLY ADDED")) << log.text().substr(0, 4000);
      EXPECT_EQ(h.protocol.blocks().size(), relayed_before) << "relayed";
      EXPECT_EQ(told.ids().size(), told_before) << "told to the block listeners";
    }
    ASSERT_TRUE(refused) << "the store kept every block";
    EXPECT_EQ(h.core->get_current_blockchain_height(), fixture.height());
    EXPECT_EQ(h.core->get_tail_id(), fixture.top_id());
    // A miner's next template builds on what the store holds.
    nodara::block templ;
    nodara::difficulty_type difficulty = 0;
    std::uint64_t height = 0, reward = 0, seed_height = 0;
    crypto::hash seed{};
    ASSERT_TRUE(h.core->get_block_template(templ, fixture.account(1).address(), difficulty, height, reward, {},
                                           seed_height, seed));
    EXPECT_EQ(templ.prev_id, fixture.top_id());
    EXPECT_EQ(height, fixture.height());

    {
      // The same block from a peer: refused, and nothing said against it.
      nodara::block_verification_context bvc;
      nodara::pool_supplement none;
      EXPECT_FALSE(h.core->handle_single_incoming_block(nodara::block_to_blob(*refused), nullptr, bvc, none));
      EXPECT_EQ(test_support::describe(bvc), "store-failed");
      EXPECT_EQ(h.core->get_current_blockchain_height(), fixture.height());
    }

    // Room again: the block goes in, is relayed and told, once.
    if (c.lacking == lack::disk_space)
      std::filesystem::remove(mount_point / "filler");
    else
      ASSERT_TRUE(small.resize("2g"));
    const std::size_t relayed_before = h.protocol.blocks().size();
    nodara::block_verification_context bvc;
    nodara::block again = *refused;
    ASSERT_TRUE(h.core->handle_block_found(again, bvc)) << test_support::describe(bvc);
    EXPECT_EQ(test_support::describe(bvc), "added");
    fixture.add_given_block(*refused, {});
    EXPECT_EQ(h.core->get_tail_id(), fixture.top_id());
    ASSERT_EQ(h.protocol.blocks().size(), relayed_before + 1);
    EXPECT_EQ(h.protocol.blocks().back().b.block, nodara::block_to_blob(*refused));
    ASSERT_FALSE(told.ids().empty());
    EXPECT_EQ(told.ids().back(), fixture.top_id());
    h.shut_down();
  }
}

// A core on a store that fails on demand, holding the fixture's chain.
struct failing_core {
  explicit failing_core(const chain_fixture& fixture, std::vector<std::string> args = {}) {
    core_test::use_failing_store(h, store);
    if (!h.start(std::move(args), &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
  }
  core_harness h;
  test_support::failing_store* store = nullptr;  // owned by the core
};

// A core on a real store holding a chain of three blocks.
struct three_block_core {
  three_block_core() {
    fixture.add_blocks(3);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
  }
  test_support::cheap_pow_hash_scope cheap_pow;  // before the chain is made
  chain_fixture fixture;
  core_harness h;
};

// How a block reaches the core.
struct arrival {
  const char* name;
  bool found;  // by the miner or an RPC submission, else from a peer
};
const arrival ARRIVALS[] = {{"a block found", true}, {"a block from a peer", false}};

// A block found (by the miner or an RPC submission), or from a peer, handed
// to the core: whether the core answered it as taken. Neither throws.
bool hand_in(nodara::core& core, const nodara::block& b, bool found, nodara::block_verification_context& bvc) {
  bool answered = false;
  if (found) {
    nodara::block copy = b;
    EXPECT_NO_THROW(answered = core.handle_block_found(copy, bvc));
  } else {
    nodara::pool_supplement none;
    EXPECT_NO_THROW(answered = core.handle_single_incoming_block(nodara::block_to_blob(b), nullptr, bvc, none));
  }
  return answered;
}

// Whether another thread takes the pool's lock within a few seconds. The
// thread is left to itself: were the lock held for good, it would wait for
// good, and the test must end all the same.
bool pool_lock_is_free(nodara::core& core) {
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  std::thread([&pool = core.get_pool(), taken] {
    pool.lock();
    pool.unlock();
    taken->set_value();
  }).detach();
  return done.wait_for(test_support::PATIENCE) == std::future_status::ready;
}

// A block's one-block batch that cannot begin (here the store refuses
// batches; a failed map growth or write transaction throws there as well):
// the block is refused with the store named, and the pool's lock, which the
// preparation takes first, is free again.
TEST(CoreBlocks, ASingleBlockWhoseBatchCannotBeginLeavesThePoolLockFree) {
  three_block_core node;
  chain_fixture& fixture = node.fixture;
  core_harness& h = node.h;
  nodara::BlockchainDB& db = h.core->get_blockchain_storage().get_db();

  db.set_batch_transactions(false);
  const nodara::block next = fixture.make_block(0, {});
  nodara::block_verification_context bvc;
  nodara::pool_supplement none;
  bool handled = true;
  test_support::log_capture log;
  EXPECT_NO_THROW(handled = h.core->handle_single_incoming_block(nodara::block_to_blob(next), nullptr, bvc, none));
  EXPECT_FALSE(handled);
  EXPECT_EQ(test_support::describe(bvc), "store-failed");
  EXPECT_TRUE(log.contains("Failed prepare handle incoming blocks: batch transactions not enabled")) << log.text();
  ASSERT_TRUE(pool_lock_is_free(*h.core)) << "the pool's lock stays held";

  // With batches back, the block goes in.
  db.set_batch_transactions(true);
  nodara::block_verification_context again;
  EXPECT_TRUE(h.core->handle_single_incoming_block(nodara::block_to_blob(next), nullptr, again, none));
  EXPECT_EQ(test_support::describe(again), "added");
}

// A block the store kept while the pool's records do not read (as on a
// damaged store), so that neither the miner's next template nor the miner
// data its listeners are to hear can be built: that failure says nothing
// about the block. Found, it is answered as added and relayed; from a peer,
// it is added, with no fault for the protocol to charge; neither call throws,
// and the block listeners hear of it.
TEST(CoreBlocks, ABlockTheStoreKeptStaysAddedWhenWhatFollowsItCannotBeRead) {
  core_test::light_randomx_scope light;
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks_until_spendable(0, 2);
  failing_core node(fixture);
  core_harness& h = node.h;
  test_support::failing_store* store = node.store;
  told_blocks told;
  told.listen_to(h.core->get_blockchain_storage());
  h.core->get_blockchain_storage().add_miner_notify(
      [](std::uint8_t, std::uint64_t, const crypto::hash&, const crypto::hash&, nodara::difficulty_type, std::uint64_t,
         std::uint64_t, const std::vector<nodara::tx_block_template_backlog_entry>&) {});
  // A transaction in the pool, for the template to read.
  nodara::tx_verification_context tvc;
  ASSERT_TRUE(h.core->handle_incoming_tx(nodara::tx_to_blob(fixture.transfer(0, 1, 1000000000)), tvc,
                                         nodara::relay_method::fluff, true));
  // A miner whose threads find nothing of their own: paused before it starts.
  h.core->pause_mine();
  ASSERT_TRUE(h.core->get_miner().start(fixture.account(3).address(), 1));
  store->fail_pool_reads(true);

  for (const arrival& c : ARRIVALS) {
    SCOPED_TRACE(c.name);
    const nodara::block b = fixture.make_block(0, {});
    const std::size_t relayed_before = h.protocol.blocks().size();
    test_support::log_capture log;
    nodara::block_verification_context bvc;
    const bool answered = hand_in(*h.core, b, c.found, bvc);
    EXPECT_TRUE(answered) << test_support::describe(bvc);
    EXPECT_EQ(test_support::describe(bvc), "added");
    EXPECT_TRUE(log.contains("the pool walk failed (test)")) << log.text().substr(0, 4000);
    fixture.add_given_block(b, {});
    EXPECT_EQ(h.core->get_tail_id(), fixture.top_id());
    ASSERT_FALSE(told.ids().empty());
    EXPECT_EQ(told.ids().back(), fixture.top_id());
    EXPECT_EQ(h.protocol.blocks().size(), relayed_before + (c.found ? 1 : 0));
  }

  store->fail_pool_reads(false);
  h.core->get_miner().stop();
  h.core->resume_mine();
}

// A block that takes a transaction out of the pool, whose removal from the
// pool's table finds the map full: LMDB then refuses every later read and
// write of the block's batch. The block is refused as the store's failure
// (found: with the store named; from a peer: with nothing against it), is
// not filed as invalid, the transaction stays in the pool, and the same
// block goes in when it comes again.
TEST(CoreBlocks, ABlockWhoseBatchTheMapCannotTakeAWriteOfIsTheStoresFailure) {
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks_until_spendable(0, 2);
  failing_core node(fixture);
  nodara::core& core = *node.h.core;

  for (const arrival& c : ARRIVALS) {
    SCOPED_TRACE(c.name);
    const nodara::transaction tx = fixture.transfer(0, 1, 1000000);
    const crypto::hash tx_id = nodara::get_transaction_hash(tx);
    nodara::tx_verification_context tvc;
    ASSERT_TRUE(core.handle_incoming_tx(nodara::tx_to_blob(tx), tvc, nodara::relay_method::fluff, true));
    const nodara::block b = fixture.make_block(0, {tx});
    const std::size_t relayed_before = node.h.protocol.blocks().size();
    node.store->fill_map_at_next(test_support::lmdb_write::del, nodara::mdb_table::txpool_meta);
    test_support::log_capture log;
    nodara::block_verification_context bvc;
    EXPECT_FALSE(hand_in(core, b, c.found, bvc));
    EXPECT_FALSE(test_support::map_fill_pending()) << "the pool's removal was not made";
    EXPECT_EQ(test_support::describe(bvc), "store-failed");
    if (c.found) {
      EXPECT_TRUE(log.contains("Block found, but the store did not keep it: <" +
                               lattis::string_tools::pod_to_hex(nodara::get_block_hash(b)) + ">"))
          << log.text().substr(0, 4000);
    }
    EXPECT_FALSE(log.contains("added as invalid")) << log.text().substr(0, 4000);
    EXPECT_FALSE(log.contains("BLOCK SUCCESSFULLY ADDED")) << log.text().substr(0, 4000);
    EXPECT_EQ(core.get_tail_id(), fixture.top_id());
    EXPECT_FALSE(core.have_block(nodara::get_block_hash(b)));
    EXPECT_TRUE(core.pool_has_tx(tx_id));
    EXPECT_EQ(node.h.protocol.blocks().size(), relayed_before);

    nodara::block_verification_context again;
    EXPECT_TRUE(hand_in(core, b, c.found, again)) << test_support::describe(again);
    EXPECT_EQ(test_support::describe(again), "added");
    fixture.add_given_block(b, {tx});
    EXPECT_EQ(core.get_tail_id(), fixture.top_id());
    EXPECT_FALSE(core.pool_has_tx(tx_id));
  }
}

// What fails after the store committed a block's batch, on a pruned node:
// its pruning update (its deletes on a full map, its commit on a full disk),
// or the sync a found block forces. The commit alone decides. Found, the
// block is answered as added, relayed and told; from a peer, it is added and
// told; the failure is said, and the pruning left to its timed idle job.
TEST(CoreBlocks, ABlockTheStoreKeptStaysAddedWhenWhatFollowsTheCommitFails) {
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks(3);
  failing_core node(fixture, {"--prune-blockchain"});
  core_harness& h = node.h;
  test_support::failing_store* store = node.store;
  told_blocks told;
  told.listen_to(h.core->get_blockchain_storage());

  const struct {
    const char* name;
    bool found;  // by the miner or an RPC submission, else from a peer
    std::function<void(test_support::failing_store&, bool)> fail;
    const char* line;
  } cases[] = {
      {"a block found, its pruning update failing", true,
       [](auto& s, bool on) { s.fail_pruning_updates(on); },
       "Blockchain pruning update failed: the pruning update failed (test)"},
      {"a block from a peer, its pruning update failing", false,
       [](auto& s, bool on) { s.fail_pruning_updates(on); },
       "Blockchain pruning update failed: the pruning update failed (test)"},
      {"a block found, its forced sync failing", true, [](auto& s, bool on) { s.fail_syncs(on); },
       "Error syncing blockchain db: the sync failed (test)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nodara::block b = fixture.make_block(0, {});
    const std::size_t relayed_before = h.protocol.blocks().size();
    c.fail(*store, true);
    test_support::log_capture log;
    nodara::block_verification_context bvc;
    const bool answered = hand_in(*h.core, b, c.found, bvc);
    c.fail(*store, false);
    EXPECT_TRUE(answered) << test_support::describe(bvc);
    EXPECT_EQ(test_support::describe(bvc), "added");
    EXPECT_TRUE(log.contains(c.line)) << log.text().substr(0, 4000);
    fixture.add_given_block(b, {});
    EXPECT_EQ(h.core->get_tail_id(), fixture.top_id());
    ASSERT_FALSE(told.ids().empty());
    EXPECT_EQ(told.ids().back(), fixture.top_id());
    EXPECT_EQ(h.protocol.blocks().size(), relayed_before + (c.found ? 1 : 0));
  }
}

// A store whose folder is deleted while the node runs keeps no block: its
// commit is refused as a write the machine could not make. A block found or
// from a peer is the store's failure, with nothing against it; it is not
// relayed, no listener hears of it, and the chain's top stays.
TEST(CoreBlocks, ABlockOnAStoreWhoseFileWasDeletedIsTheStoresFailure) {
  for (const arrival& c : ARRIVALS) {
    SCOPED_TRACE(c.name);
    three_block_core node;
    chain_fixture& fixture = node.fixture;
    core_harness& h = node.h;
    told_blocks told;
    told.listen_to(h.core->get_blockchain_storage());
    const std::size_t relayed_before = h.protocol.blocks().size();
    std::filesystem::remove_all(h.dir.path());

    const nodara::block b = fixture.make_block(0, {});
    test_support::log_capture log;
    nodara::block_verification_context bvc;
    EXPECT_FALSE(hand_in(*h.core, b, c.found, bvc));
    EXPECT_EQ(test_support::describe(bvc), "store-failed");
    EXPECT_TRUE(log.contains("was deleted while the node ran")) << log.text().substr(0, 4000);
    EXPECT_FALSE(log.contains("added as invalid")) << log.text().substr(0, 4000);
    EXPECT_EQ(h.protocol.blocks().size(), relayed_before) << "relayed";
    EXPECT_TRUE(told.ids().empty()) << "told to the block listeners";
    EXPECT_EQ(h.core->get_current_blockchain_height(), fixture.height());
    EXPECT_EQ(h.core->get_tail_id(), fixture.top_id());
  }
}

}  // namespace
