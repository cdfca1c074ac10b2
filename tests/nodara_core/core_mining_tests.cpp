#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

using core_test::core_harness;

std::vector<crypto::hash> chain_ids(nodara::core& core) {
  std::vector<crypto::hash> ids;
  for (std::uint64_t h = 0; h < core.get_current_blockchain_height(); ++h) ids.push_back(core.get_block_id_by_height(h));
  return ids;
}

// Mines with the core's own miner, ticking the idle jobs as the protocol
// handler would, until the chain is `height` blocks long.
void mine_until(core_harness& h, std::uint64_t height, const std::function<void(std::uint64_t)>& on_height = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::uint64_t seen = h.core->get_current_blockchain_height();
  while (seen < height) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "mining stalled at height " << seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    h.core->on_idle();
    const std::uint64_t now = h.core->get_current_blockchain_height();
    for (std::uint64_t x = seen + 1; x <= now && on_height; ++x) on_height(x);
    seen = now;
  }
}

// A fake chain mined by the node's own miner for 200 blocks at the chain's
// own difficulty with real RandomX hashes, the fixture's accounts sending
// money along the way; then the node stops and starts again on its folder.
TEST(CoreMining, TwoHundredMinedBlocksSurviveARestart) {
  core_test::light_randomx_scope light;
  test_support::chain_fixture fixture;
  fixture.add_blocks_until_spendable(0, 12);

  core_harness h;
  const std::vector<std::string> options{"--regtest", "--keep-fakechain"};
  ASSERT_TRUE(h.start(options));
  core_test::sync_core(*h.core, fixture, 1, fixture.height());
  const std::uint64_t base = h.core->get_current_blockchain_height();

  ASSERT_TRUE(h.core->get_miner().start(fixture.account(3).address(), 2));
  std::vector<crypto::hash> sent;
  mine_until(h, base + 200, [&](std::uint64_t height) {
    if ((height - base) % 40 != 10) return;
    const nodara::transaction tx = fixture.transfer(0, 1, 100000000000);
    nodara::tx_verification_context tvc;
    // As a peer's broadcast arrives: mineable at once (a local submission
    // waits until the relay side reports it sent).
    EXPECT_TRUE(h.core->handle_incoming_tx(nodara::tx_to_blob(tx), tvc, nodara::relay_method::fluff, true));
    EXPECT_TRUE(tvc.m_added_to_pool);
    sent.push_back(nodara::get_transaction_hash(tx));
  });
  h.core->get_miner().stop();
  const std::uint64_t mined = h.core->get_current_blockchain_height();
  ASSERT_GE(mined, base + 200);

  // Every transfer went into a mined block.
  std::vector<nodara::transaction> found;
  std::vector<crypto::hash> missed;
  ASSERT_TRUE(h.core->get_transactions(sent, found, missed));
  EXPECT_EQ(found.size(), sent.size());
  EXPECT_TRUE(missed.empty());
  EXPECT_EQ(sent.size(), 5u);

  // One more transfer stays in the pool over the restart.
  const nodara::transaction waiting = fixture.transfer(0, 2, 100000000000);
  nodara::tx_verification_context tvc;
  ASSERT_TRUE(h.core->handle_incoming_tx(nodara::tx_to_blob(waiting), tvc, nodara::relay_method::local, false));
  const std::vector<crypto::hash> before = chain_ids(*h.core);
  const nodara::block top = [&] {
    nodara::block b;
    h.core->get_block_by_hash(before.back(), b);
    return b;
  }();

  h.restart_object();
  ASSERT_TRUE(h.start(options));
  EXPECT_EQ(chain_ids(*h.core), before);
  std::vector<crypto::hash> pool;
  h.core->get_pool_transaction_hashes(pool, true);
  EXPECT_EQ(pool, std::vector<crypto::hash>{nodara::get_transaction_hash(waiting)});
  EXPECT_EQ(nodara::get_block_height(top), mined - 1);

  // Mining goes on from the stored top, and takes the waiting transfer once
  // the relay side reports it broadcast.
  const std::vector<nodara::blobdata> relayed{nodara::tx_to_blob(waiting)};
  h.core->on_transactions_relayed({relayed.data(), relayed.size()}, nodara::relay_method::fluff);
  ASSERT_TRUE(h.core->get_miner().start(fixture.account(3).address(), 1));
  mine_until(h, mined + 3);
  h.core->get_miner().stop();
  EXPECT_EQ(h.core->get_block_id_by_height(mined - 1), before.back());
  EXPECT_EQ(h.core->get_pool_transactions_count(true), 0u);
}

}  // namespace
