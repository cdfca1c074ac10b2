// Chain synchronisation between real nodes on loopback addresses: each node
// runs a core on its own data directory, the protocol handler and the
// peer-to-peer node, and they talk over TCP.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "hex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "nodara_protocol/relay_draws.h"
#include "node_test_support.h"
#include "syncing_node.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace {

using p2p_test::long_chain;
using p2p_test::loopback_scope;
using p2p_test::syncing_node;

test_support::chain_tables tables(syncing_node& n) {
  return test_support::tables_of(n.chain().get_blockchain_storage());
}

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
  EXPECT_TRUE(tables(second) == tables(full));
  EXPECT_TRUE(p2p_test::wait_for([&] { return second.handler().is_synchronized(); }));
  EXPECT_TRUE(log.contains("SYNCHRONIZATION started"));
  EXPECT_TRUE(log.contains("Synced " + std::to_string(fixture.height()) + "/"));
  EXPECT_TRUE(log.contains("You are now synchronized with the network."));

  // A third node takes spans from both.
  log.clear();
  syncing_node third("127.0.0.23", dir, fixture, 1);
  ASSERT_TRUE(third.connect_to(full));
  ASSERT_TRUE(third.connect_to(second));
  ASSERT_TRUE(p2p_test::wait_for(at_top(third), std::chrono::seconds(300)));
  EXPECT_TRUE(tables(third) == tables(full));
  EXPECT_TRUE(log.contains("[127.0.0.21:") && log.contains("[127.0.0.22:"));
  const std::string text = log.text();
  std::size_t from_second = 0;
  for (std::size_t at = text.find("127.0.0.22:"); at != std::string::npos; at = text.find("127.0.0.22:", at + 1))
    if (text.compare(text.find(']', at) + 1, 26, "  Got NEW BLOCKS inside of") == 0) ++from_second;
  EXPECT_GT(from_second, 0u) << "no span came from the second peer";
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
  const auto heavy_before = tables(heavy);
  ASSERT_TRUE(light.connect_to(heavy));
  ASSERT_TRUE(p2p_test::wait_for([&] { return tables(light) == heavy_before; }, std::chrono::seconds(120)))
      << light.chain().get_current_blockchain_height();
  EXPECT_TRUE(tables(heavy) == heavy_before);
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
    ASSERT_TRUE(p2p_test::wait_for([&] { return n->handler().is_synchronized(); }, std::chrono::seconds(60)));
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
    EXPECT_TRUE(p2p_test::wait_for([&] { return n->chain().have_block(block_hash); }, std::chrono::seconds(60)));
  EXPECT_FALSE(log.contains("SYNCHRONIZATION started")) << "a node fetched the block by sync";
  EXPECT_EQ(nodes.size() - 1, log.count("-->>NOTIFY_REQUEST_WISPEN_MISSING_TX: missing_tx_indices.size()=1"))
      << "one request of one index per receiving node";
  EXPECT_EQ(nodes.size() - 1, log.count("-->>NOTIFY_REQUEST_WISPEN_MISSING_TX")) << "no request of other sizes";
}

// Two scripted peers the node connected to watch what it sends, with the
// relay's draws giving stem epochs and fluff delays of 0: the node's own
// transactions go to exactly one of them, both times the same, as stem
// messages ("dandelionpp_fluff" false); a fluffed one reaches both without
// the key.
TEST(NodeRelay, ScriptedObserversSeeOwnTransactionsOnOneStemAndFluffWithoutTheKey) {
  loopback_scope scope;
  nodara::ludra::relay_draws_test_seam::scoped_source draws([] { return std::uint64_t{50}; });
  test_support::chain_fixture fixture;
  fixture.add_blocks_until_spendable(0, 3);
  std::vector<nodara::blobdata> blobs;
  for (std::size_t i = 0; i < 3; ++i) blobs.push_back(nodara::tx_to_blob(fixture.transfer(0, 1 + i, 1000000 + i)));

  test_support::temp_dir dir;
  test_support::log_capture log;
  syncing_node n("127.0.0.7", dir, fixture, fixture.height());
  nodara::CORE_SYNC_DATA chain{};
  ASSERT_TRUE(n.handler().fill_payload_sync_data(chain));
  const std::string chain_text = std::to_string(chain.current_height) + "," +
                                 std::to_string(chain.cumulative_difficulty) + "," +
                                 std::to_string(chain.cumulative_difficulty_top64) + "," +
                                 lattis::hex::encode_string(chain.top_id.data, 32) + "," +
                                 std::to_string(chain.top_version);
  const boost::uuids::uuid& network = nodara::get_config(nodara::FAKECHAIN).network_id;
  const std::string until = dir / "until";
  const std::vector<std::string> ips = {"127.0.0.8", "127.0.0.9"};
  std::vector<std::vector<std::string>> seen(ips.size());
  std::vector<std::thread> observers;
  for (std::size_t i = 0; i < ips.size(); ++i) {
    observers.emplace_back([&, i] {
      const test_support::python_args args{
          "observe", "--me", ips[i], "--port-file", dir / ("port" + std::to_string(i)), "--network-id",
          lattis::hex::encode_string(network.data, 16), "--chain", chain_text, "--peer-id", std::to_string(801 + i),
          "--until-file", until};
      const auto result = test_support::run_python_script_status("p2p_scripted_peer.py", args);
      EXPECT_EQ(0, result.status);
      for (const std::string& line : result.lines)
        if (line.rfind("tx ", 0) == 0 || line.rfind("FAIL", 0) == 0) seen[i].push_back(line);
    });
  }
  for (std::size_t i = 0; i < ips.size(); ++i) {
    std::string port;
    ASSERT_TRUE(p2p_test::wait_for([&] {
      std::ifstream in(dir / ("port" + std::to_string(i)));
      return static_cast<bool>(in >> port);
    }));
    EXPECT_TRUE(n.node().try_to_connect_and_handshake_with_new_peer(
        p2p_test::ipv4(ips[i], static_cast<std::uint16_t>(std::stoi(port))), false, 0, nodetool::PeerType::white, 0));
  }

  const auto submit = [&](const nodara::blobdata& blob, nodara::relay_method method, lattis::net_utils::zone origin) {
    nodara::tx_verification_context tvc{};
    ASSERT_TRUE(n.chain().handle_incoming_tx(blob, tvc, method, false));
    n.handler().relay_transactions({blob}, boost::uuids::uuid{}, origin, method);
  };
  log.clear();
  submit(blobs[0], nodara::relay_method::local, lattis::net_utils::zone::invalid);
  submit(blobs[1], nodara::relay_method::local, lattis::net_utils::zone::invalid);
  submit(blobs[2], nodara::relay_method::fluff, lattis::net_utils::zone::public_);
  EXPECT_TRUE(p2p_test::wait_for([&] { return log.count("cmd = 2002") >= 4; }));
  { std::ofstream(until) << "done\n"; }
  for (std::thread& t : observers) t.join();

  // The core may hand a transaction to the relay once more before its first
  // relay is recorded, so each side's lines count as a set: the stem side
  // sees the two own transactions on the stem and the fluffed one without
  // the key, the other side only the fluffed one.
  const auto expected_line = [](const nodara::blobdata& blob, const char* fluff) {
    const crypto::hash digest = nodara::get_blob_hash(blob);
    return "tx " + lattis::hex::encode_string(digest.data, sizeof(digest.data)) + " fluff " + fluff;
  };
  const std::set<std::string> stem_side = {expected_line(blobs[0], "false"), expected_line(blobs[1], "false"),
                                           expected_line(blobs[2], "absent")};
  const std::set<std::string> other_side = {expected_line(blobs[2], "absent")};
  const std::set<std::string> first(seen[0].begin(), seen[0].end()), second(seen[1].begin(), seen[1].end());
  EXPECT_TRUE((first == stem_side && second == other_side) || (second == stem_side && first == other_side))
      << "first: " << ::testing::PrintToString(seen[0]) << " second: " << ::testing::PrintToString(seen[1]);
}

}  // namespace
