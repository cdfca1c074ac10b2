// Alternative chains, reorganisation, popping and reset on forks built by the
// fixture. After each switch the chain tables equal those of a node that only
// ever saw the winning chain; the alternative blocks, the pool and the
// hard-fork tables may differ by design.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "ringct/rctOps.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/failing_store.h"
#include "support/log_capture.h"

using nodara::block;
using nodara::block_verification_context;
using nodara::transaction;
using test_support::chain_fixture;
using test_support::chain_node;
using test_support::describe;
using test_support::log_capture;

namespace {

// The tables of a node that saw only this chain.
test_support::chain_tables tables_of(const chain_fixture& f) {
  chain_node witness(f);
  witness.catch_up(f);
  return witness.tables();
}

// Hands the side chain's blocks from `from` on to the node, each with its
// transactions as a supplement (as a peer sends them).
void feed(chain_node& node, const chain_fixture& side, std::uint64_t from) {
  for (std::uint64_t h = from; h < side.height(); ++h) {
    const block_verification_context bvc = node.add_block_with_supplement(side.block_at(h), side.block_txs(h));
    ASSERT_FALSE(bvc.m_verification_failed) << "side block " << h << ": " << describe(bvc);
  }
}

struct forked_chains {
  chain_fixture main;
  chain_fixture side;
  std::uint64_t fork_height = 0;
  std::vector<transaction> main_txs;  // in the main chain's first block above the fork
  std::vector<transaction> side_txs;  // in the side chain's first block above the fork
};

// A main chain and a side chain that share `shared` blocks; above them the
// main chain has `main_blocks` blocks, the side chain `side_blocks`, each
// starting with a block of transfers.
forked_chains make_fork(std::size_t main_blocks, std::size_t side_blocks,
                        test_support::hard_fork_list forks = test_support::hard_forks_current()) {
  forked_chains c{chain_fixture(forks), chain_fixture(forks), 0, {}, {}};
  c.main.add_blocks_until_spendable(0, 4);
  c.side = c.main.fork_at(c.main.height());
  c.fork_height = c.main.height();
  constexpr std::uint64_t fee = chain_fixture::DEFAULT_FEE;
  c.main_txs = c.main.transfers({{0, 1, 1000000, fee, {}}, {0, 2, 2000000, fee, {}}});
  c.main.add_block(0, c.main_txs);
  c.main.add_blocks(main_blocks - 1, 1);
  c.side_txs = c.side.transfers({{0, 3, 3000000, fee, {}}});
  c.side.add_block(2, c.side_txs);
  c.side.add_blocks(side_blocks - 1, 2);
  return c;
}

TEST(BlockchainReorganisation, AHeavierSideChainReplacesTheMainChain) {
  test_support::cheap_pow_hash_scope pow;
  forked_chains c = make_fork(3, 4);
  chain_node node(c.main);
  node.catch_up(c.main);

  // Up to equal weight the side blocks wait as alternatives.
  for (std::uint64_t h = c.fork_height; h < c.fork_height + 3; ++h) {
    const block_verification_context bvc = node.add_block_with_supplement(c.side.block_at(h), c.side.block_txs(h));
    EXPECT_FALSE(bvc.m_added_to_main_chain) << describe(bvc);
    EXPECT_FALSE(bvc.m_verification_failed) << describe(bvc);
  }
  EXPECT_EQ(node.chain().get_tail_id(), c.main.top_id());
  EXPECT_EQ(node.chain().get_alternative_blocks_count(), 3u);
  const auto chains = node.chain().get_alternative_chains();
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].second.size(), 3u);

  const block_verification_context heavier =
      node.add_block_with_supplement(c.side.top(), c.side.block_txs(c.side.height() - 1));
  EXPECT_TRUE(heavier.m_added_to_main_chain) << describe(heavier);
  EXPECT_EQ(node.chain().get_tail_id(), c.side.top_id());
  EXPECT_TRUE(node.tables() == tables_of(c.side));

  // The old branch's transactions are back in the pool; the side chain's left it.
  for (const transaction& tx : c.main_txs) EXPECT_TRUE(node.pool().holds(nodara::get_transaction_hash(tx)));
  for (const transaction& tx : c.side_txs) EXPECT_FALSE(node.pool().holds(nodara::get_transaction_hash(tx)));
  // The old main blocks are kept as alternatives.
  EXPECT_EQ(node.chain().get_alternative_blocks_count(), 3u);
}

// A side chain block that fails a check only the switch can make (a bad
// signature in a transaction): the switch is undone, the old main chain is
// whole again, and the failing block is known invalid.
TEST(BlockchainReorganisation, ASideChainFailingDuringTheSwitchIsRolledBack) {
  test_support::cheap_pow_hash_scope pow;
  forked_chains c = make_fork(3, 1);
  // Side block 2 carries a transfer with a broken signature; blocks 3 and 4
  // make the side chain heavier.
  transaction bad = c.side.transfer(0, 1, 4000000);
  bad.rct_signatures.p.CLSAGs[0].s[0] = rct::identityKey;
  bad.invalidate_caches();
  c.side.add_block(2, {bad});
  c.side.add_blocks(3, 2);

  chain_node node(c.main);
  node.catch_up(c.main);
  const test_support::chain_tables main_tables = node.tables();
  for (std::uint64_t h = c.fork_height; h < c.side.height(); ++h)
    node.add_block_with_supplement(c.side.block_at(h), c.side.block_txs(h));

  EXPECT_EQ(node.chain().get_tail_id(), c.main.top_id());
  EXPECT_TRUE(node.tables() == main_tables) << "the old main chain is whole again";
  int where = -1;
  EXPECT_TRUE(node.chain().have_block(nodara::get_block_hash(c.side.block_at(c.fork_height + 1)), &where));
  EXPECT_EQ(where, 2) << "the failing block is on the invalid list";

  // The node goes on on its main chain.
  c.main.add_block(0);
  EXPECT_TRUE(node.add_block(c.main.top()).m_added_to_main_chain);
}

// The store fails in the middle of a switch's pop, at each of its pops. The
// block that makes the side chain heavier comes in the store batch the core
// opens around an incoming block; the store cannot take back the half-done
// pop inside it, so the batch is aborted. The error leaves the switch and the
// node is as before it: the old main chain, the popped blocks' transactions
// out of the pool, the same fork state, weight limit and next difficulty. The
// side chain wins when it comes again.
TEST(BlockchainReorganisation, APopFailingDuringASwitchLeavesTheOldMainChain) {
  test_support::cheap_pow_hash_scope pow;
  constexpr std::size_t MAIN_BLOCKS = 3;
  // Above the fork the main chain has a block of transfers, an empty one and
  // another block of transfers, popped in the reverse order.
  forked_chains c = make_fork(MAIN_BLOCKS - 1, MAIN_BLOCKS + 2);
  std::vector<transaction> main_txs = c.main_txs;
  const std::vector<transaction> top_txs{c.main.transfer(0, 3, 500000)};
  c.main.add_block(0, top_txs);
  main_txs.insert(main_txs.end(), top_txs.begin(), top_txs.end());
  const std::uint64_t heavier = c.fork_height + MAIN_BLOCKS;  // the side block that outweighs the main chain
  const test_support::chain_tables side_tables = tables_of(c.side);

  for (std::uint64_t failing_pop = 0; failing_pop < MAIN_BLOCKS; ++failing_pop) {
    SCOPED_TRACE("failing pop " + std::to_string(failing_pop));
    auto owned = std::make_unique<test_support::failing_store>();
    test_support::failing_store& store = *owned;
    chain_node node(c.main, chain_fixture::FIXED_DIFFICULTY, std::move(owned));
    node.catch_up(c.main);
    for (std::uint64_t h = c.fork_height; h < heavier; ++h)
      ASSERT_FALSE(node.add_block_with_supplement(c.side.block_at(h), c.side.block_txs(h)).m_added_to_main_chain);
    nodara::Blockchain& chain = node.chain();
    const auto figures = [&] {
      return std::make_tuple(chain.get_tail_id(), chain.get_current_hard_fork_version(),
                             chain.get_current_cumulative_block_weight_limit(),
                             chain.get_current_cumulative_block_weight_median(),
                             chain.get_difficulty_for_next_block());
    };
    const auto before = figures();
    const test_support::chain_tables main_tables = node.tables();

    store.fail_pop_after(failing_pop);
    const block& offered = c.side.block_at(heavier);
    const std::vector<transaction>& offered_txs = c.side.block_txs(heavier);
    EXPECT_THROW(node.add_block_with_supplement(offered, offered_txs), std::exception);

    EXPECT_EQ(node.height(), c.main.height());
    EXPECT_TRUE(node.tables() == main_tables);
    EXPECT_TRUE(figures() == before);
    for (const transaction& tx : main_txs) EXPECT_FALSE(node.pool().holds(nodara::get_transaction_hash(tx)));

    // The aborted batch dropped the offered block too: offered again, it
    // switches the chains.
    feed(node, c.side, heavier);
    EXPECT_EQ(chain.get_tail_id(), c.side.top_id());
    EXPECT_TRUE(node.tables() == side_tables);
  }
}

// Forks deeper than 100 blocks, and a fork across a hard-fork boundary.
TEST(BlockchainReorganisation, DeepForksAndForksAcrossAHardFork) {
  test_support::cheap_pow_hash_scope pow;
  {
    forked_chains c = make_fork(101, 103);
    chain_node node(c.main);
    node.catch_up(c.main);
    feed(node, c.side, c.fork_height);
    EXPECT_EQ(node.chain().get_tail_id(), c.side.top_id());
    EXPECT_TRUE(node.tables() == tables_of(c.side));
  }
  {
    // Version 1 up to the fork point's height + 2, then the current version.
    chain_fixture probe(test_support::hard_forks_v1());
    probe.add_blocks_until_spendable(0, 4);
    const std::uint64_t boundary = probe.height() + 2;
    forked_chains c = make_fork(4, 6, {{1, 0}, {16, boundary}});
    ASSERT_LT(c.fork_height, boundary);
    chain_node node(c.main);
    node.catch_up(c.main);
    feed(node, c.side, c.fork_height);
    EXPECT_EQ(node.chain().get_tail_id(), c.side.top_id());
    EXPECT_EQ(node.chain().get_current_hard_fork_version(), 16);
    EXPECT_TRUE(node.tables() == tables_of(c.side));
  }
}

// Popping blocks gives their transactions back to the pool and brings every
// cache back; adding them again restores the chain as it was.
TEST(BlockchainPop, PoppedBlocksReturnTheirTransactionsAndTheCaches) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks_until_spendable(0, 4);
  const std::vector<transaction> txs =
      f.transfers({{0, 1, 1000000, chain_fixture::DEFAULT_FEE, {}}, {0, 2, 1000000, chain_fixture::DEFAULT_FEE, {}}});
  f.add_block(0, txs);
  f.add_blocks(3);
  chain_node node(f);
  node.catch_up(f);
  const test_support::chain_tables full = node.tables();

  EXPECT_TRUE(node.chain().pop_blocks(4));
  EXPECT_EQ(node.height(), f.height() - 4);
  EXPECT_TRUE(node.tables() == tables_of(f.fork_at(f.height() - 4)));
  for (const transaction& tx : txs) EXPECT_TRUE(node.pool().holds(nodara::get_transaction_hash(tx)));
  EXPECT_EQ(node.chain().get_tail_id(), nodara::get_block_hash(f.block_at(f.height() - 5)));

  node.add_blocks_of(f, f.height() - 4, f.height());
  EXPECT_TRUE(node.tables() == full);
  EXPECT_EQ(node.pool().size(), 0u);

  // Never the genesis block.
  EXPECT_TRUE(node.chain().pop_blocks(f.height() + 10));
  EXPECT_EQ(node.height(), 1u);
  EXPECT_THROW(node.chain().pop_block_from_blockchain(), std::exception);
}

// The store fails in the middle of the sixth pop of pop_blocks, after five
// blocks (one with transfers) came off and the chain went back across a hard
// fork. The store's batch is aborted, so every block is back; the chain
// follows it: the popped transactions leave the pool again, the fork version,
// the weight limit and the next difficulty are those of the full chain, and
// the chain goes on.
TEST(BlockchainPop, APopFailingHalfWayLeavesTheChainAsItWas) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f = test_support::spendable_below_a_hard_fork(4, 2);
  const std::vector<transaction> txs =
      f.transfers({{0, 1, 1000000, chain_fixture::DEFAULT_FEE, {}}, {0, 2, 1000000, chain_fixture::DEFAULT_FEE, {}}});
  f.add_block(0, txs);
  f.add_blocks(4);
  auto owned = std::make_unique<test_support::failing_store>();
  test_support::failing_store& store = *owned;
  chain_node node(f, chain_fixture::FIXED_DIFFICULTY, std::move(owned));
  node.catch_up(f);
  nodara::Blockchain& chain = node.chain();
  const auto figures = [&] {
    return std::make_tuple(chain.get_tail_id(), chain.get_current_hard_fork_version(),
                           chain.get_current_cumulative_block_weight_limit(),
                           chain.get_current_cumulative_block_weight_median(), chain.get_difficulty_for_next_block());
  };
  const auto before = figures();
  const test_support::chain_tables full = node.tables();
  ASSERT_EQ(chain.get_current_hard_fork_version(), 16);

  store.fail_pop_after(5);
  log_capture log;
  EXPECT_FALSE(chain.pop_blocks(7));
  EXPECT_TRUE(log.contains("Error when popping blocks after processing 5 blocks")) << log.text().substr(0, 4000);
  EXPECT_EQ(node.height(), f.height());
  EXPECT_TRUE(node.tables() == full);
  EXPECT_TRUE(figures() == before);
  for (const transaction& tx : txs) EXPECT_FALSE(node.pool().holds(nodara::get_transaction_hash(tx)));

  f.add_blocks(1);
  node.catch_up(f);
  EXPECT_EQ(chain.get_tail_id(), f.top_id());
  EXPECT_TRUE(node.tables() == tables_of(f));
}

TEST(BlockchainPop, ResetToANewGenesisLeavesACleanChain) {
  test_support::cheap_pow_hash_scope pow;
  chain_fixture f;
  f.add_blocks(5);
  chain_node node(f);
  node.catch_up(f);
  chain_fixture fresh;
  ASSERT_TRUE(node.chain().reset_and_set_genesis_block(fresh.block_at(0)));
  EXPECT_EQ(node.height(), 1u);
  EXPECT_TRUE(node.tables() == tables_of(fresh));
  fresh.add_blocks(2);
  node.catch_up(fresh);
  EXPECT_EQ(node.chain().get_tail_id(), fresh.top_id());
}

}  // namespace
