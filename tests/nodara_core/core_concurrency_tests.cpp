#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

using core_test::core_harness;

// Peers, RPC clients and the idle tick call the core at once: transactions
// arrive on two threads, relay reports on a third, blocks from a peer on a
// fourth while the idle tick runs. The incoming lock keeps blocks and
// admissions apart; in the end every transaction is in the pool and every
// block on the chain.
TEST(CoreConcurrency, TransactionsBlocksAndIdleTicksAtOnce) {
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  fixture.add_blocks_until_spendable(0, 8);
  core_harness h;
  ASSERT_TRUE(h.start({}, &fixture.options()));
  core_test::sync_core(*h.core, fixture, 1, fixture.height());

  test_support::chain_fixture::transfer_request request;
  request.from = 0;
  request.to = 1;
  request.amount = 100000000000;
  std::vector<nodara::transaction> txs = fixture.transfers(std::vector(8, request));
  std::vector<nodara::blobdata> blobs;
  for (const auto& tx : txs) blobs.push_back(nodara::tx_to_blob(tx));
  const std::uint64_t first_new = fixture.height();
  fixture.add_blocks(6, 2);  // blocks without transfers, so both orders are valid

  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  auto submit = [&](std::size_t from) {
    for (std::size_t i = from; i < blobs.size(); i += 2) {
      nodara::tx_verification_context tvc;
      if (h.core->handle_incoming_tx(blobs[i], tvc, nodara::relay_method::local, false)) ++accepted;
    }
  };
  std::thread rpc_a(submit, 0), rpc_b(submit, 1);
  std::thread relay([&] {
    while (!done) {
      for (const auto& blob : blobs) h.core->on_transactions_relayed({&blob, 1}, nodara::relay_method::fluff);
      std::this_thread::yield();
    }
  });
  std::thread peer([&] {
    for (std::uint64_t height = first_new; height < fixture.height(); ++height) {
      nodara::block_verification_context bvc;
      nodara::pool_supplement none;
      h.core->handle_single_incoming_block(fixture.block_blob(height), nullptr, bvc, none);
    }
  });
  std::thread idle([&] {
    while (!done) {
      h.core->on_idle();
      std::this_thread::yield();
    }
  });
  rpc_a.join();
  rpc_b.join();
  peer.join();
  done = true;
  relay.join();
  idle.join();
  // The last reports, for submissions that came after the relay thread's last pass.
  for (const auto& blob : blobs) h.core->on_transactions_relayed({&blob, 1}, nodara::relay_method::fluff);

  EXPECT_EQ(accepted, static_cast<int>(blobs.size()));
  EXPECT_EQ(h.core->get_current_blockchain_height(), fixture.height());
  EXPECT_EQ(h.core->get_pool_transactions_count(true), txs.size());
  for (const auto& tx : txs) EXPECT_TRUE(h.core->pool_has_tx(nodara::get_transaction_hash(tx)));
}

// The built-in miner's workers hand found blocks to the core while
// transactions arrive and the idle tick runs; a stop from the test's thread
// meets workers inside the core.
TEST(CoreConcurrency, MinerFindsBlocksWhileTransactionsArrive) {
  core_test::light_randomx_scope light;
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  fixture.add_blocks_until_spendable(0, 6);
  core_harness h;
  ASSERT_TRUE(h.start({}, &fixture.options()));
  core_test::sync_core(*h.core, fixture, 1, fixture.height());
  test_support::chain_fixture::transfer_request request;
  request.from = 0;
  request.to = 2;
  request.amount = 100000000000;
  const std::vector<nodara::transaction> txs = fixture.transfers(std::vector(4, request));

  const std::uint64_t start_height = h.core->get_current_blockchain_height();
  ASSERT_TRUE(h.core->get_miner().start(fixture.account(3).address(), 2));
  std::atomic<bool> done{false};
  std::thread idle([&] {
    while (!done) {
      h.core->on_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (const auto& tx : txs) {
    nodara::tx_verification_context tvc;
    EXPECT_TRUE(h.core->handle_incoming_tx(nodara::tx_to_blob(tx), tvc, nodara::relay_method::fluff, true));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (h.core->get_current_blockchain_height() < start_height + 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  h.core->stop();
  done = true;
  idle.join();

  EXPECT_GE(h.core->get_current_blockchain_height(), start_height + 10);
  EXPECT_FALSE(h.core->get_miner().is_mining());
  std::vector<nodara::transaction> found;
  std::vector<crypto::hash> ids, missed;
  for (const auto& tx : txs) ids.push_back(nodara::get_transaction_hash(tx));
  ASSERT_TRUE(h.core->get_transactions(ids, found, missed));
  EXPECT_EQ(found.size() + h.core->get_pool_transactions_count(true), txs.size());
}

}  // namespace
