// Chain synchronisation between real nodes on loopback addresses: each node
// runs a core on its own data directory, the protocol handler and the
// peer-to-peer node, and they talk over TCP.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "nodara_protocol/relay_draws.h"
#include "node_test_support.h"
#include "syncing_node.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/failing_store.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using p2p_test::long_chain;
using p2p_test::loopback_scope;
using p2p_test::syncing_node;

TEST(NodeSync, EmptyNodesSyncFromOneAndThenFromTwoPeers) {
  loopback_scope scope;
  const test_support::chain_fixture& fixture = long_chain();
  ASSERT_GE(fixture.height(), 2000u);
  test_support::temp_dir dir;
  test_support::log_capture log;
  syncing_node full("127.0.0.21", dir, fixture, fixture.height());
  syncing_node second("127.0.0.22", dir, fixture, 1);
  ASSERT_TRUE(second.connect_to(full));
  const auto at_top = [&](syncing_node& n) {
    return [&] { return n.chain().get_current_blockchain_height() == fixture.height(); };
  };
  ASSERT_TRUE(p2p_test::wait_for(at_top(second), std::chrono::seconds(300)))
      << second.chain().get_current_blockchain_height() << " of " << fixture.height();
  EXPECT_TRUE(second.tables() == full.tables());
  EXPECT_TRUE(p2p_test::wait_for([&] { return second.handler().is_synchronized(); }));
  EXPECT_TRUE(log.contains("SYNCHRONIZATION started"));
  EXPECT_TRUE(log.contains("Synced " + std::to_string(fixture.height()) + "/"));
  EXPECT_TRUE(log.contains("You are now synchronized with the network."));

  // A third node syncs from both and keeps both. Which of them serves which
  // span is first come, first served (the download from several peers is
  // tested where it is deterministic, beside the download plan).
  syncing_node third("127.0.0.23", dir, fixture, 1);
  ASSERT_TRUE(third.connect_to(full));
  ASSERT_TRUE(third.connect_to(second));
  ASSERT_TRUE(p2p_test::wait_for(at_top(third), std::chrono::seconds(300)));
  EXPECT_TRUE(third.tables() == full.tables());
  EXPECT_EQ(third.node().get_public_outgoing_connections_count(), 2u);
}

TEST(NodeSync, ANodeOnALighterForkTakesTheHeavierChain) {
  loopback_scope scope;
  test_support::chain_fixture main_chain;
  main_chain.add_blocks(120);
  test_support::chain_fixture fork = main_chain.fork_at(80);
  fork.add_blocks(20, 1);  // mined by another account: other ids
  main_chain.add_blocks(30);
  test_support::temp_dir dir;
  syncing_node heavy("127.0.0.24", dir, main_chain, main_chain.height());
  syncing_node light("127.0.0.25", dir, fork, fork.height());
  const auto heavy_before = heavy.tables();
  ASSERT_TRUE(light.connect_to(heavy));
  ASSERT_TRUE(p2p_test::wait_for([&] { return light.tables() == heavy_before; }))
      << light.chain().get_current_blockchain_height();
  EXPECT_TRUE(heavy.tables() == heavy_before);
}

// A stop in the daemon's order (the node's stop and deinit, the core's
// deinit, then the node's destruction with its event loop) while a
// handshake is still being answered: the answering thread is held in its
// read of the chain summary past the stop's wait for each connection and
// the end of the loop. The connection ends before the core does, and its
// close asks nothing of a core whose store is gone.
TEST(NodeStop, AHandshakeAnsweredPastTheStopEndsBeforeTheCore) {
  loopback_scope scope;
  lattis::net_utils::connection_timeouts quick;
  quick.shutdown_wait = std::chrono::milliseconds(50);  // the stop gives up on the held one soon
  const lattis::net_utils::connection_timeouts_scope timeouts(quick);
  test_support::chain_fixture fixture;
  fixture.add_blocks(3);
  test_support::temp_dir dir;
  test_support::failing_store* store = nullptr;
  syncing_node a("127.0.0.26", dir, fixture, fixture.height());
  // One block short: the answering node takes the peer's height as its target.
  auto b = std::make_unique<syncing_node>("127.0.0.27", dir, fixture, fixture.height() - 1,
                                          test_support::processor_list{},
                                          [&store] { return store = new test_support::failing_store; });
  std::promise<void> reached;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  store->before_next_difficulty_read([&] {
    reached.set_value();
    released.wait_for(test_support::PATIENCE);
  });
  std::thread connector([&] { a.connect_to(*b); });
  const bool held = reached.get_future().wait_for(test_support::PATIENCE) == std::future_status::ready;
  EXPECT_TRUE(held) << "the handshake's answer never read the chain summary";
  b->node().send_stop_signal();
  release.set_value();
  b.reset();
  connector.join();
}

// Five nodes in a line on 127.0.0.2-.6. A transaction the RPC path hands to
// the first node (the core takes it, the handler relays it) goes to its one
// stem and is fluffed from there on; the block that holds it then reaches
// every node as a compact block whose transaction each takes from its pool,
// and whose other transaction, which only the first node had, each asks for
// by index.
TEST(NodeRelay, ATransactionAndThenItsBlockReachEveryNodeOfALine) {
  loopback_scope scope;
  // Every epoch fluffs and every fluff delay is 0 units, so the stem hop and
  // the fluff that follows leave at once.
  nodara::ludra::relay_draws_test_seam::scoped_source draws([] { return std::uint64_t{5}; });
  test_support::chain_fixture fixture;
  fixture.add_blocks_until_spendable(0, 1);
  const std::uint64_t height = fixture.height();
  const nodara::transaction tx = fixture.transfer(0, 1, 1000000);
  const nodara::blobdata blob = nodara::tx_to_blob(tx);

  test_support::temp_dir dir;
  test_support::log_capture log;
  std::vector<std::unique_ptr<syncing_node>> nodes;
  // Held connection makers keep the line a line: otherwise they join nodes
  // the handshakes told them of, and a node that meets a taller one that
  // way fetches the block by sync.
  for (int i = 2; i <= 6; ++i) {
    nodes.push_back(std::make_unique<syncing_node>("127.0.0." + std::to_string(i), dir, fixture, height));
    nodes.back()->node().test_only_hold_connection_jobs(true);
  }
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) ASSERT_TRUE(nodes[i]->connect_to(*nodes[i + 1]));
  for (auto& n : nodes)
    ASSERT_TRUE(p2p_test::wait_for([&] { return n->handler().is_synchronized(); }));
  // Each node's first timed sync runs about a second after it starts, the
  // next a minute later. One that told a node of the new block before the
  // block itself arrived would start a sync, so the block waits for the
  // first round.
  ASSERT_TRUE(p2p_test::wait_for([&] { return log.count("FINISHED PEERLIST IDLE HANDSHAKE") >= nodes.size(); }));

  syncing_node& first = *nodes.front();
  nodara::tx_verification_context tvc{};
  ASSERT_TRUE(first.chain().handle_incoming_tx(blob, tvc, nodara::relay_method::local, false));
  ASSERT_FALSE(tvc.m_verification_failed);
  first.handler().relay_transactions({blob}, boost::uuids::uuid{}, lattis::net_utils::zone::invalid,
                                     nodara::relay_method::local);
  // Counting the pools' stem transactions too: the first two nodes keep it
  // in the stem phase until their embargo ends.
  for (auto& n : nodes)
    EXPECT_TRUE(p2p_test::wait_for([&] { return n->chain().get_pool_transactions_count(true) == 1; }));

  // A second transaction only the first node holds: every other node asks
  // its neighbour for it by index and takes the block from the answer.
  const nodara::transaction unrelayed = fixture.transfer(0, 2, 2000000);
  nodara::tx_verification_context kept{};
  ASSERT_TRUE(first.chain().handle_incoming_tx(nodara::tx_to_blob(unrelayed), kept, nodara::relay_method::none, false));
  log.clear();
  nodara::block b = fixture.add_block(0, {tx, unrelayed});
  nodara::block_verification_context bvc{};
  ASSERT_TRUE(first.chain().handle_block_found(b, bvc));
  const crypto::hash block_hash = nodara::get_block_hash(b);
  for (auto& n : nodes)
    EXPECT_TRUE(p2p_test::wait_for([&] { return n->chain().have_block(block_hash); }));
  EXPECT_FALSE(log.contains("SYNCHRONIZATION started")) << "a node fetched the block by sync";
  EXPECT_EQ(nodes.size() - 1, log.count("-->>NOTIFY_REQUEST_WISPEN_MISSING_TX: missing_tx_indices.size()=1"))
      << "one request of one index per receiving node";
  EXPECT_EQ(nodes.size() - 1, log.count("-->>NOTIFY_REQUEST_WISPEN_MISSING_TX")) << "no request of other sizes";
}

}  // namespace
