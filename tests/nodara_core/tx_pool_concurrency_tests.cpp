// Many threads use the pool at once, as peers, RPC clients, the miner and the
// chain do: admitting, relaying, taking, filling templates and querying
// while blocks are added and popped. Run under ThreadSanitizer by CI.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nodara_basic/tx_parse.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

using nodara::relay_category;
using nodara::relay_method;

TEST(TxPoolConcurrency, AdmitTakeAndQueryWhileBlocksComeAndGo) {
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fx(test_support::hard_forks_current(), 4);
  fx.add_blocks_until_spendable(0, 24);
  std::vector<test_support::chain_fixture::transfer_request> requests(24, {0, 1, 1000000000});
  for (std::size_t i = 0; i < requests.size(); ++i) requests[i].fee = test_support::chain_fixture::DEFAULT_FEE + i;
  const std::vector<nodara::transaction> txs = fx.transfers(requests);
  const std::uint64_t base = fx.height();
  fx.add_blocks(6);

  test_support::chain_node node(fx, test_support::transaction_pool_options{});
  node.add_blocks_with_supplements(fx, node.height(), base);
  nodara::transaction_pool& pool = node.tx_pool();
  std::vector<crypto::hash> ids;
  for (const auto& tx : txs) ids.push_back(nodara::get_transaction_hash(tx));

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> admitted{0};
  std::vector<std::thread> threads;
  // Peers and RPC clients: each offers its share, some privately.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < txs.size(); i += 3) {
        nodara::tx_verification_context tvc{};
        if (node.admit(txs[i], tvc, i % 2 ? relay_method::fluff : relay_method::stem)) ++admitted;
      }
    });
  }
  // The relay side and the idle tick.
  threads.emplace_back([&] {
    while (!stop) {
      std::vector<nodara::transaction_pool::relayable_tx> due;
      pool.get_relayable_transactions(due);
      std::vector<crypto::hash> relayed;
      for (const auto& d : due) relayed.push_back(std::get<0>(d));
      std::vector<bool> broadcast;
      pool.set_relayed(relayed, relay_method::fluff, broadcast);
      pool.on_idle();
    }
  });
  // Readers: RPC views and the miner's templates.
  threads.emplace_back([&] {
    while (!stop) {
      for (const crypto::hash& id : ids) {
        nodara::tx_details details;
        pool.get_transaction_info(id, details, true, false);
        pool.have_tx(id, relay_category::broadcasted);
      }
      nodara::block bl;
      std::size_t weight = 0;
      std::uint64_t fee = 0, reward = 0;
      pool.fill_block_template(bl, 300000, fx.generated_coins(), weight, fee, reward, 16, true);
      std::vector<nodara::tx_block_template_backlog_entry> backlog;
      pool.get_block_template_backlog(backlog, false);
      (void)pool.cookie();
      (void)pool.get_pool_weight();
    }
  });
  // The chain: blocks join and leave while all that runs; one taker.
  threads.emplace_back([&] {
    node.add_blocks_with_supplements(fx, base, base + 6);
    node.chain().pop_blocks(3);
    nodara::transaction tx;
    nodara::blobdata blob;
    std::size_t weight;
    std::uint64_t fee;
    bool relayed, do_not_relay, double_spend_seen, pruned;
    pool.take_tx(ids[0], tx, blob, weight, fee, relayed, do_not_relay, double_spend_seen, pruned, true);
  });
  for (std::size_t t = 0; t < 3; ++t) threads[t].join();
  threads.back().join();
  stop = true;
  for (std::size_t t = 3; t + 1 < threads.size(); ++t) threads[t].join();

  // Memory and store agree: every entry the store holds is in the weight.
  std::uint64_t stored_weight = 0;
  std::size_t stored = 0;
  node.chain().for_all_txpool_txes(
      [&](const crypto::hash&, const nodara::txpool_tx_meta_t& meta, const nodara::blobdata_ref*) {
        stored_weight += meta.weight;
        ++stored;
        return true;
      },
      false, relay_category::all);
  EXPECT_EQ(pool.get_pool_weight(), stored_weight);
  EXPECT_LE(stored, admitted.load());
  EXPECT_GE(admitted.load(), txs.size() - 1);
}

}  // namespace
