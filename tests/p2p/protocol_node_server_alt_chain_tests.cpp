// Alternative chains between real nodes and a scripted peer over TCP. The
// main chain here has a difficulty that climbs, as a mined network's does,
// while a chain forked near its start and mined slowly keeps a difficulty of
// 1: every such block passes any proof of work. Such a chain from a stranger
// must not cost the node unbounded work or store; an honest fork the node
// must take still wins: one heavier in the end though lighter at first, and
// one lighter but carrying a checkpoint the node loaded from its JSON file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "node_test_support.h"
#include "syncing_node.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace {

using p2p_test::loopback_scope;
using p2p_test::syncing_node;
using test_support::chain_fixture;

constexpr const char* NODE_IP = "127.0.32.1";
constexpr const char* OTHER_NODE_IP = "127.0.32.3";
constexpr const char* PEER_IP = "127.0.32.2";
constexpr std::uint64_t MAIN_HEIGHT = 60;
constexpr std::uint64_t FLOOD_FORK = 2;     // the flood shares the genesis block and block 1
constexpr std::size_t FLOOD_BLOCKS = 400;
// Far enough apart that a chain's difficulty stays at 1.
constexpr std::uint64_t SLOW_BLOCK_TIME = 100000;

// Extends `chain` by `count` blocks `seconds` apart, each mined at the
// difficulty a chain holding `chain` asks for next.
void add_blocks_at_chain_difficulty(chain_fixture& chain, std::size_t count, std::uint64_t seconds,
                                    std::size_t miner) {
  test_support::chain_node judge(chain, 0);
  for (std::uint64_t h = 1; h < chain.height(); ++h)
    if (!judge.add_block(chain.block_at(h), chain.block_txs(h)).m_added_to_main_chain)
      throw std::logic_error("block " + std::to_string(h) + " did not rejoin its chain");
  chain.set_block_time(seconds);
  for (std::size_t i = 0; i < count; ++i) {
    chain.set_mining_difficulty(judge.chain().get_difficulty_for_next_block());
    chain.add_block(miner);
    const auto bvc = judge.add_block(chain.top());
    if (!bvc.m_added_to_main_chain) throw std::logic_error("a mined block was refused: " + test_support::describe(bvc));
  }
}

nodara::difficulty_type cumulative_difficulty(const chain_fixture& chain, std::uint64_t height) {
  test_support::chain_node judge(chain, 0);
  for (std::uint64_t h = 1; h < height; ++h) judge.add_block(chain.block_at(h), chain.block_txs(h));
  return judge.chain().get_db().get_block_cumulative_difficulty(height - 1);
}

// The chains, built once: a main chain whose difficulty climbs, a flood of
// difficulty-1 blocks forked from its block 1 and far longer, a heavier fork
// from the same place whose difficulty climbs more slowly (lighter than the
// main chain at every height the main chain has), and a lighter fork from
// block 40 that grows taller than the main chain's first 50 blocks.
struct chains {
  chains() {
    main.set_first_timestamp(chain_fixture::BLOCK_TIME);
    add_blocks_at_chain_difficulty(main, MAIN_HEIGHT - 1, 60, 0);
    flood = main.fork_at(FLOOD_FORK);
    add_blocks_at_chain_difficulty(flood, FLOOD_BLOCKS, SLOW_BLOCK_TIME, 1);
    slow_heavy = main.fork_at(FLOOD_FORK);
    add_blocks_at_chain_difficulty(slow_heavy, 3 * MAIN_HEIGHT, 90, 2);
    light_tall = main.fork_at(LIGHT_FORK);
    add_blocks_at_chain_difficulty(light_tall, LIGHT_BLOCKS, SLOW_BLOCK_TIME, 1);
  }
  static constexpr std::uint64_t LIGHT_FORK = 40;
  static constexpr std::size_t LIGHT_BLOCKS = 30;
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture main;
  chain_fixture flood;
  chain_fixture slow_heavy;
  chain_fixture light_tall;
};

const chains& shared_chains() {
  static const chains c;
  return c;
}

std::string id_hex(const crypto::hash& id) { return lattis::hex::encode_string(id.data, sizeof(id.data)); }

// The chain a peer holding `chain` announces in its handshake, with the
// cumulative difficulty it claims.
std::string announced_chain(const chain_fixture& chain, nodara::difficulty_type claimed) {
  const auto low = static_cast<std::uint64_t>(claimed & 0xffffffffffffffffull);
  const auto high = static_cast<std::uint64_t>(claimed >> 64);
  return std::to_string(chain.height()) + "," + std::to_string(low) + "," + std::to_string(high) + "," +
         id_hex(chain.top_id()) + "," +
         std::to_string(chain.top().major_version);
}

// The blocks a scripted peer serves: one line per block from `from` to the
// top, its id and its blob in hex.
void write_blocks_file(const std::string& path, const chain_fixture& chain, std::uint64_t from) {
  std::ofstream out(path);
  for (std::uint64_t h = from; h < chain.height(); ++h) {
    const nodara::blobdata blob = chain.block_blob(h);
    out << id_hex(nodara::get_block_hash(chain.block_at(h))) << ' '
        << lattis::hex::encode_string(blob.data(), blob.size()) << '\n';
  }
}

std::string fakechain_network_id_hex() {
  const boost::uuids::uuid& id = nodara::get_config(nodara::FAKECHAIN).network_id;
  return lattis::hex::encode_string(id.data, 16);
}

std::size_t queued_spans(syncing_node& n) {
  std::size_t spans = 0;
  n.handler().get_block_queue().foreach([&](const nodara::block_queue::span&) {
    ++spans;
    return true;
  });
  return spans;
}

// A stranger connects and offers a long chain of difficulty-1 blocks forked
// at block 1. Announced as what it is, no heavier than ours, the first span
// of it reaches no further than the handler: the peer is dropped, uncharged
// (an honest peer on a longer but lighter fork sends the same), nothing is
// stored and nothing is marked invalid. Announced heavier than ours, the
// chain is the peer's lie: the node takes it, as it must take a heavier
// chain, and when the chain ends below the announced weight it charges the
// peer and drops it; the main chain stays.
TEST(NodeAlternativeChain, AFloodOfCheapBlocksFromAStrangerIsBounded) {
  loopback_scope scope;
  const chains& c = shared_chains();
  const nodara::difficulty_type flood_weight = cumulative_difficulty(c.flood, c.flood.height());
  const nodara::difficulty_type main_weight = cumulative_difficulty(c.main, c.main.height());
  ASSERT_LT(flood_weight, main_weight) << "the flood must be lighter than the main chain";
  ASSERT_GT(c.flood.height(), c.main.height());
  struct row {
    const char* what;
    nodara::difficulty_type claimed;
    bool charged;
    std::size_t most_blocks_sent;  // what the node may take before it drops the peer
  };
  const std::vector<row> rows = {
      {"announced as no heavier than ours", flood_weight, false, nodara::MAX_OBJECT_REQUEST_BLOCKS},
      {"announced as exactly our weight", main_weight, false, nodara::MAX_OBJECT_REQUEST_BLOCKS},
      {"announced heavier than ours", main_weight + 1000, true, FLOOD_BLOCKS},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::temp_dir dir;
    syncing_node node(NODE_IP, dir, c.main, c.main.height());
    const auto before = node.tables();
    // One point short of a ban: a charge bans the host.
    const auto peer_host = p2p_test::ipv4(PEER_IP, 0);
    node.node().add_host_fail(peer_host, 10);
    const std::string blocks = dir / "blocks";
    write_blocks_file(blocks, c.flood, FLOOD_FORK - 1);
    const test_support::python_args args{
        "feed", "--node", std::string(NODE_IP) + ":" + std::to_string(node.node().get_bound_port()), "--source",
        PEER_IP, "--network-id", fakechain_network_id_hex(), "--chain", announced_chain(c.flood, r.claimed), "--peer-id", "3232",
        "--blocks", blocks, "--start-height", std::to_string(FLOOD_FORK - 1), "--seconds", "120"};
    const auto result = test_support::run_python_script_status("p2p_scripted_peer.py", args);
    EXPECT_EQ(result.status, 0) << test_support::joined_lines(result.lines);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.back(), "closed") << test_support::joined_lines(result.lines);
    std::size_t sent = 0;
    for (const std::string& line : result.lines)
      if (line.rfind("blocks-sent ", 0) == 0) sent = std::stoul(line.substr(12));
    EXPECT_GT(sent, 0u) << test_support::joined_lines(result.lines);
    EXPECT_LE(sent, r.most_blocks_sent) << test_support::joined_lines(result.lines);

    EXPECT_EQ(node.node().is_host_blocked(peer_host, nullptr), r.charged);
    EXPECT_TRUE(node.tables() == before) << "the main chain changed";
    EXPECT_TRUE(p2p_test::wait_for([&] { return queued_spans(node) == 0; })) << "spans left in the queue";
    std::size_t known = 0;
    for (std::uint64_t h = FLOOD_FORK; h < c.flood.height(); ++h)
      if (node.chain().have_block(nodara::get_block_hash(c.flood.block_at(h)))) ++known;
    // have_block also answers for the invalid-block set: a refused block is
    // in none of the three.
    EXPECT_EQ(known, node.chain().get_alternative_blocks_count());
    if (!r.charged) {
      EXPECT_EQ(known, 0u);
    }
  }
}

// A node on the main chain meets a node on a fork from block 1 that is
// lighter than the main chain at every height the main chain has, and
// heavier at its own top; the fork comes in many spans whose first ones
// alone would not outweigh the main chain. It wins, and the other node keeps
// its chain. The fork's node also asks for the main chain (its top is
// unknown to it) and receives spans of a chain no heavier than its own: it
// stops syncing from the main node but keeps the connection, over which the
// main node still downloads the fork.
TEST(NodeAlternativeChain, AHeavierForkRootedBelowTheFloodStillWins) {
  loopback_scope scope;
  const chains& c = shared_chains();
  // The first blocks of both weigh the least a block can.
  for (std::uint64_t h = FLOOD_FORK + 1; h <= c.main.height(); ++h)
    ASSERT_LE(cumulative_difficulty(c.slow_heavy, h), cumulative_difficulty(c.main, h)) << "height " << h;
  ASSERT_LT(cumulative_difficulty(c.slow_heavy, c.main.height()), cumulative_difficulty(c.main, c.main.height()));
  ASSERT_GT(cumulative_difficulty(c.slow_heavy, c.slow_heavy.height()),
            cumulative_difficulty(c.main, c.main.height()));
  test_support::temp_dir dir;
  test_support::log_capture log;
  syncing_node node(NODE_IP, dir, c.main, c.main.height());
  syncing_node fork(OTHER_NODE_IP, dir, c.slow_heavy, c.slow_heavy.height());
  const auto fork_before = fork.tables();
  ASSERT_TRUE(node.connect_to(fork));
  ASSERT_TRUE(p2p_test::wait_for([&] { return node.tables() == fork_before; }))
      << node.chain().get_current_blockchain_height();
  EXPECT_TRUE(fork.tables() == fork_before);
  EXPECT_GT(log.count("Got NEW BLOCKS inside of"), 1u) << "the fork came in one span";
}

// A fork lighter than our chain but taller, served by a peer that announces
// it as what it is, with a checkpoint on it above our top that the node
// loaded from its checkpoints file: the node takes the fork, and the blocks
// it leaves are not kept as alternative blocks. Without the file the node
// keeps its heavier chain and drops the peer, uncharged.
TEST(NodeAlternativeChain, ALighterForkThroughACheckpointFromTheJsonFileWins) {
  loopback_scope scope;
  const chains& c = shared_chains();
  constexpr std::uint64_t OURS = 50;
  constexpr std::uint64_t CHECKPOINT = 60;
  const chain_fixture& fork = c.light_tall;
  ASSERT_GT(fork.height(), CHECKPOINT);
  const nodara::difficulty_type fork_weight = cumulative_difficulty(fork, fork.height());
  ASSERT_LT(fork_weight, cumulative_difficulty(c.main, OURS));
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file ? "with the checkpoints file" : "without it");
    test_support::temp_dir dir;
    syncing_node node(NODE_IP, dir, c.main, OURS);
    const auto before = node.tables();
    const auto peer_host = p2p_test::ipv4(PEER_IP, 0);
    node.node().add_host_fail(peer_host, 10);
    if (with_file) {
      const std::string path = dir / "checkpoints.json";
      std::ofstream(path) << "{\"hashlines\": [{\"height\": " << CHECKPOINT << ", \"hash\": \""
                          << id_hex(nodara::get_block_hash(fork.block_at(CHECKPOINT))) << "\"}]}\n";
      ASSERT_TRUE(node.chain().get_blockchain_storage().update_checkpoints(path, false));
      ASSERT_EQ(node.chain().get_checkpoints().get_max_height(), CHECKPOINT);
    }
    const std::string blocks = dir / "blocks";
    write_blocks_file(blocks, fork, chains::LIGHT_FORK - 1);
    const std::string until = dir / "until";
    std::vector<std::string> lines;
    std::thread peer([&] {
      const test_support::python_args args{
          "feed", "--node", std::string(NODE_IP) + ":" + std::to_string(node.node().get_bound_port()), "--source",
          PEER_IP, "--network-id", fakechain_network_id_hex(), "--chain", announced_chain(fork, fork_weight), "--peer-id",
          "3233", "--blocks", blocks, "--start-height", std::to_string(chains::LIGHT_FORK - 1), "--seconds", "120",
          "--until-file", until};
      const auto result = test_support::run_python_script_status("p2p_scripted_peer.py", args);
      EXPECT_EQ(result.status, 0) << test_support::joined_lines(result.lines);
      lines = result.lines;
    });
    if (with_file) {
      EXPECT_TRUE(p2p_test::wait_for([&] { return node.chain().get_tail_id() == fork.top_id(); },
                                     std::chrono::seconds(120)))
          << node.chain().get_current_blockchain_height();
      { std::ofstream(until) << "done\n"; }
      peer.join();
      EXPECT_EQ(node.chain().get_current_blockchain_height(), fork.height());
      EXPECT_EQ(node.chain().get_alternative_blocks_count(), 0u) << "blocks left by a checkpoint are kept";
    } else {
      peer.join();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "closed") << test_support::joined_lines(lines);
      EXPECT_TRUE(node.tables() == before);
      EXPECT_EQ(node.chain().get_alternative_blocks_count(), 0u);
    }
    EXPECT_FALSE(node.node().is_host_blocked(peer_host, nullptr));
  }
}

}  // namespace
