// Peers that prune: a chain request goes only to a peer that keeps the
// blocks this node needs next in a form it takes; one that does not is kept,
// uncharged and not asked; and while no peer ahead keeps them, the node says
// once a minute which blocks it lacks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/pruning.h"
#include "protocol_test_support.h"
#include "support/log_capture.h"

namespace pruned_peer_tests {

using nodara::NOTIFY_REQUEST_CHAIN;
using protocol_test::context_t;
using protocol_test::handler_harness;

// Our chain: heights 0 to 11, all in stripe 1 of a peer's chain of
// PEER_HEIGHT blocks (far below its tip of 5500).
constexpr std::uint64_t OURS = 12;
constexpr std::uint64_t PEER_HEIGHT = 20000;
const std::uint32_t STRIPE_1 = tools::make_pruning_seed(1, tools::PRUNING_LOG_STRIPES);
const std::uint32_t STRIPE_2 = tools::make_pruning_seed(2, tools::PRUNING_LOG_STRIPES);

const test_support::chain_fixture& shared_chain() {
  static const test_support::chain_fixture fixture = [] {
    test_support::cheap_pow_hash_scope pow;
    test_support::chain_fixture f;
    f.add_blocks(OURS - 1);
    return f;
  }();
  return fixture;
}

// A connection past its handshake to a peer of `seed` on a chain of
// `height` blocks whose top we lack.
std::unique_ptr<context_t> peer_of(std::uint8_t octet, std::uint32_t seed, std::uint64_t height) {
  auto peer = protocol_test::make_connection(octet);
  peer->m_pruning_seed = seed;
  peer->m_remote_blockchain_height = height;
  return peer;
}

TEST(ProtocolPrunedPeers, AChainRequestGoesOnlyToAPeerThatKeepsTheNextBlocks) {
  struct row {
    const char* name;
    std::uint32_t seed;
    std::uint64_t peer_height;
    std::vector<std::string> options;
    bool asked;
  };
  const std::vector<row> rows = {
      {"a peer that does not prune", 0, PEER_HEIGHT, {}, true},
      {"a pruned peer on our stripe", STRIPE_1, PEER_HEIGHT, {}, true},
      {"a pruned peer on another stripe", STRIPE_2, PEER_HEIGHT, {}, false},
      {"a pruned peer on another stripe, taking pruned blocks on an unpruned node", STRIPE_2, PEER_HEIGHT,
       {"--sync-pruned-blocks"}, false},
      {"a pruned peer whose tip holds our top and next blocks", STRIPE_2, OURS - 1 + tools::PRUNING_TIP_BLOCKS, {},
       true},
  };
  const test_support::chain_fixture& fixture = shared_chain();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    core_test::test_machine machine;
    handler_harness node(fixture, OURS, machine);
    ASSERT_TRUE(node.handler->init(core_test::core_options(r.options)));
    node.chain().set_target_blockchain_height(r.peer_height);
    auto peer = peer_of(2, r.seed, r.peer_height);
    node.endpoint.add(*peer);
    peer->m_state = context_t::state_synchronizing;
    peer->m_callback_request_count = 1;

    EXPECT_TRUE(node.handler->on_callback(*peer));
    const auto sent = node.endpoint.take_sent();
    if (r.asked) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].command, NOTIFY_REQUEST_CHAIN::ID);
      EXPECT_EQ(peer->m_expected_response, nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::ID);
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(peer->m_state, context_t::state_normal);
      EXPECT_EQ(peer->m_expected_response, 0);
      EXPECT_FALSE(peer->request_time()) << "nothing is awaited of it, so no idle kick charges it";
    }
    EXPECT_EQ(node.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail(peer->m_remote_address.host_str()), 0u);
  }
}

// The line at the default rules, when it is due; blocks 12 to 4095 are the
// rest of stripe 1, which a stripe-2 peer keeps only pruned.
TEST(ProtocolPrunedPeers, TheLackedBlocksAreSaidOnceAMinuteWhileNoPeerAheadKeepsThem) {
  const char* const LINE =
      "This node lacks blocks 12 to 4095, and every peer ahead of it keeps them only pruned: it needs a peer that "
      "keeps them whole (one that does not prune, or one pruned on stripe 1)";
  const test_support::chain_fixture& fixture = shared_chain();
  core_test::test_machine machine;
  handler_harness node(fixture, OURS, machine);
  node.chain().set_target_blockchain_height(PEER_HEIGHT);
  auto pruned = peer_of(2, STRIPE_2, PEER_HEIGHT);
  node.endpoint.add(*pruned);
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);

  struct step {
    const char* name;
    std::chrono::seconds advance;
    std::size_t lines;  // said so far
  };
  const std::vector<step> minute = {
      {"at once", std::chrono::seconds(0), 1},
      {"not again within the minute", std::chrono::seconds(59), 1},
      {"again a minute later", std::chrono::seconds(1), 2},
  };
  for (const step& s : minute) {
    SCOPED_TRACE(s.name);
    machine.clock.advance(s.advance);
    node.handler->report_missing_whole_blocks();
    EXPECT_EQ(log.count(LINE), s.lines) << log.text();
  }

  // Nothing is lacking once a peer ahead keeps the blocks, nor with none
  // ahead of us.
  struct scene {
    const char* name;
    std::uint32_t seed;
    std::uint64_t height;
  };
  const std::vector<scene> scenes = {
      {"a full peer beside it", 0, PEER_HEIGHT},
      {"a pruned peer on our stripe beside it", STRIPE_1, PEER_HEIGHT},
  };
  for (const scene& s : scenes) {
    SCOPED_TRACE(s.name);
    auto other = peer_of(3, s.seed, s.height);
    node.endpoint.add(*other);
    log.clear();
    machine.clock.advance(std::chrono::minutes(2));
    node.handler->report_missing_whole_blocks();
    EXPECT_FALSE(log.contains("This node lacks blocks")) << log.text();
    node.endpoint.drop_connection(*other);
  }
  SCOPED_TRACE("the target reached");
  node.chain().set_target_blockchain_height(OURS);
  machine.clock.advance(std::chrono::minutes(2));
  node.handler->report_missing_whole_blocks();
  EXPECT_FALSE(log.contains("This node lacks blocks")) << log.text();
}

// A node that loses its only peer again and again (a peer that drops it at
// each handshake, say) says it is cut off once a minute, with the count.
TEST(ProtocolPrunedPeers, BeingCutOffAgainAndAgainIsSaidOnceAMinute) {
  const test_support::chain_fixture& fixture = shared_chain();
  core_test::test_machine machine;
  handler_harness node(fixture, OURS, machine);
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  for (int i = 0; i < 3; ++i) {
    auto peer = peer_of(2, 0, PEER_HEIGHT);
    node.endpoint.add(*peer);
    node.chain().set_target_blockchain_height(PEER_HEIGHT);
    node.endpoint.drop_connection(*peer);
    node.handler->on_connection_close(*peer);
  }
  EXPECT_EQ(log.count("kavreld is now disconnected from the network"), 1u) << log.text();
  machine.clock.advance(std::chrono::minutes(1));
  auto peer = peer_of(2, 0, PEER_HEIGHT);
  node.chain().set_target_blockchain_height(PEER_HEIGHT);
  node.handler->on_connection_close(*peer);
  EXPECT_EQ(log.count("kavreld is now disconnected from the network (2 more since the last report)"), 1u)
      << log.text();
}

}  // namespace pruned_peer_tests
