// The download plan: what one connection does next (waits, requests a span,
// races for the one the chain needs next, asks for more of the chain, or is
// done), and who downloads what across connections: racing a slow or stalled
// holder of the span the chain needs next, trimming ids the node already
// has, and giving up pruned peers that cannot serve the needed stripe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "clock_seam.h"
#include "common/pruning.h"
#include "nodara_basic/nodara_format_utils.h"
#include "protocol_test_support.h"
#include "traffic_link.h"
#include "support/log_capture.h"

namespace {

using nodara::NOTIFY_REQUEST_CHAIN;
using nodara::NOTIFY_REQUEST_GET_OBJECTS;
using protocol_test::context_t;
using protocol_test::handler_harness;
using std::chrono::microseconds;

constexpr std::uint64_t POLICY_OURS = 30;

struct policy_chain {
  explicit policy_chain(std::uint64_t above_ours = 9) { fixture.add_blocks(POLICY_OURS + above_ours); }
  crypto::hash id(std::uint64_t h) const { return nodara::get_block_hash(fixture.block_at(h)); }
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
};

const policy_chain& shared_policy_chain() {
  static const policy_chain chain;
  return chain;
}

// Blocks above ours beyond the 1,000 above the chain's height within which a
// peer downloads whatever the queue holds: further on, a full queue stops it.
constexpr std::uint64_t BEYOND_THE_NEAR_BLOCKS = 1100;

const policy_chain& long_policy_chain() {
  static const policy_chain chain(BEYOND_THE_NEAR_BLOCKS);
  return chain;
}

// A peer that announced the ten blocks above ours.
void announce_rest(const policy_chain& chain, context_t& c) {
  c.m_state = context_t::state_synchronizing;
  for (std::uint64_t h = POLICY_OURS; h < chain.fixture.height(); ++h) c.m_needed_objects.emplace_back(chain.id(h), 0);
  c.m_last_response_height = chain.fixture.height() - 1;
  c.m_remote_blockchain_height = chain.fixture.height();
}

// A node at POLICY_OURS of `chain`, syncing to its top from two peers whose
// traffic comes over real links: the owner of the span the chain needs
// next, and a racer.
struct linked_race {
  explicit linked_race(const policy_chain& chain) : node(chain.fixture, POLICY_OURS, machine) {
    node.chain().set_target_blockchain_height(chain.fixture.height());
    node.endpoint.add(owner());
    node.endpoint.add(racer());
  }
  context_t& owner() { return owner_link.context(); }
  context_t& racer() { return racer_link.context(); }

  core_test::test_machine machine;
  protocol_test::traffic_link owner_link{9};
  protocol_test::traffic_link racer_link{10};
  handler_harness node;
};

// Each peer's speeds are what its connection's receive step noted of the
// bytes it sent, on the node's clock: the bytes of the last nine whole
// seconds per second, and the highest that reached. A racer's best counts,
// not its speed now (a standby peer receives little while it waits).
TEST(ProtocolSpanRace, TheNextSpanIsRacedWhenLateOrSlow) {
  struct row {
    const char* name;
    microseconds age;                 // of the head span at the check
    bool standby;
    std::size_t racer_bytes;          // as the span is reserved
    std::size_t racer_late_bytes;     // at the check
    std::size_t owner_bytes;          // `owner_silent` before the check
    std::chrono::seconds owner_silent;
    bool race;
  };
  // 900 bytes at once are 100 bytes per second, 108 are 12, 9000 are 1000.
  const std::vector<row> rows = {
      {"30 s late, anyone", microseconds(30000000), false, 0, 0, 0, std::chrono::seconds(0), true},
      {"29.9 s late, not standby", microseconds(29900000), false, 900, 0, 108, std::chrono::seconds(0), false},
      {"29.9 s late, no speed known", microseconds(29900000), true, 0, 0, 108, std::chrono::seconds(0), false},
      {"5 s, 80 is not above 10 x 12", microseconds(5000000), true, 900, 0, 108, std::chrono::seconds(0), false},
      {"25 s, 80 is above 3 x 12", microseconds(25000000), true, 900, 0, 108, std::chrono::seconds(0), true},
      {"25 s, the racer's best of 100 counts, not its 1 now", microseconds(25000000), true, 900, 9, 108,
       std::chrono::seconds(0), true},
      {"owner silent 2 s is not stalling", microseconds(6000000), true, 900, 0, 9000, std::chrono::seconds(2), false},
      {"owner silent 3 s is stalling", microseconds(6000000), true, 900, 0, 9000, std::chrono::seconds(3), true},
  };
  const policy_chain& chain = shared_policy_chain();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    linked_race race(chain);
    announce_rest(chain, race.owner());
    race.racer().m_remote_blockchain_height = chain.fixture.height();
    if (r.racer_bytes > 0) {
      ASSERT_TRUE(race.racer_link.receive(r.racer_bytes));
    }
    // The owner reserves the span the chain needs next.
    ASSERT_TRUE(race.node.handler->request_missing_objects(race.owner(), false, false));
    ASSERT_EQ(race.node.endpoint.take_sent().size(), 1u);
    race.machine.clock.advance(r.age - r.owner_silent);
    if (r.owner_bytes > 0) {
      ASSERT_TRUE(race.owner_link.receive(r.owner_bytes));
    }
    race.machine.clock.advance(r.owner_silent);
    if (r.racer_late_bytes > 0) {
      ASSERT_TRUE(race.racer_link.receive(r.racer_late_bytes));
    }
    EXPECT_EQ(race.node.handler->should_download_next_span(race.racer(), r.standby), r.race);
  }
}

// Who reserved the spans the queue holds, by their first height: the
// queue's own record of who downloads what.
std::vector<std::pair<std::uint64_t, boost::uuids::uuid>> reservations(const nodara::t_nodara_protocol_handler& h) {
  std::vector<std::pair<std::uint64_t, boost::uuids::uuid>> out;
  h.get_block_queue().foreach([&](const nodara::block_queue::span& s) {
    out.emplace_back(s.start_block_height, s.connection);
    return true;
  });
  return out;
}

// A peer that announced the blocks above ours, with the chain it sent when
// asked, which its blocks must follow.
void announce_chain(const test_support::chain_fixture& fixture, context_t& c) {
  c.m_state = context_t::state_synchronizing;
  for (std::uint64_t h = POLICY_OURS; h < fixture.height(); ++h)
    c.m_needed_objects.emplace_back(nodara::get_block_hash(fixture.block_at(h)), 0);
  c.m_last_response_height = fixture.height() - 1;
  c.m_remote_blockchain_height = fixture.height();
  c.m_expected_hashes_start = POLICY_OURS - 1;
  for (std::uint64_t h = POLICY_OURS - 1; h < fixture.height(); ++h)
    c.m_expected_hashes.push_back(nodara::get_block_hash(fixture.block_at(h)));
}

// A peer's answer to an object request for `count` blocks from `start`.
nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t answer_for(const test_support::chain_fixture& fixture,
                                                         std::uint64_t start, std::size_t count) {
  nodara::NOTIFY_RESPONSE_GET_OBJECTS::request_t answer{};
  answer.blocks = test_support::block_entries(fixture, start, start + count);
  answer.current_blockchain_height = fixture.height();
  return answer;
}

// Two peers hold the blocks above ours. The holder reserves the span the
// chain needs next and holds its answer while the clock passes the time a
// late span is raced after; the racer, with nothing else left to reserve,
// asks for the same span, and its answer is what the chain adds. The ids
// the racer asked for.
std::vector<crypto::hash> race_the_holder(const policy_chain& chain, core_test::test_machine& machine,
                                          handler_harness& node, context_t& holder, context_t& racer) {
  node.chain().set_target_blockchain_height(chain.fixture.height());
  node.endpoint.add(holder);
  node.endpoint.add(racer);
  announce_chain(chain.fixture, holder);
  announce_chain(chain.fixture, racer);
  EXPECT_TRUE(node.handler->request_missing_objects(holder, false, false));
  EXPECT_EQ(node.endpoint.take_sent().size(), 1u);
  const auto held = reservations(*node.handler);
  EXPECT_EQ(held.size(), 1u);
  if (held.size() != 1) return {};
  EXPECT_EQ(held[0].first, POLICY_OURS);
  EXPECT_EQ(held[0].second, holder.m_connection_id);

  machine.clock.advance(std::chrono::seconds(30));
  test_support::log_capture log;
  EXPECT_TRUE(node.handler->request_missing_objects(racer, false, false));
  const auto sent = node.endpoint.take_sent();
  EXPECT_EQ(sent.size(), 1u);
  if (sent.size() != 1 || sent[0].command != NOTIFY_REQUEST_GET_OBJECTS::ID) return {};
  EXPECT_EQ(sent[0].connection, racer.m_connection_id);
  const auto asked = protocol_test::decode<NOTIFY_REQUEST_GET_OBJECTS>(sent[0].body).blocks;
  EXPECT_FALSE(asked.empty());
  if (asked.empty()) return {};
  EXPECT_EQ(asked.front(), chain.id(POLICY_OURS));

  auto answer = answer_for(chain.fixture, POLICY_OURS, asked.size());
  EXPECT_EQ(node.handler->handle_response_get_objects(nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID, answer, racer), 1)
      << log.text().substr(0, 6000);
  EXPECT_EQ(node.chain().get_current_blockchain_height(), POLICY_OURS + asked.size());
  return asked;
}

TEST(ProtocolSpanRace, ASpanItsHolderDoesNotDeliverComesFromAnotherPeer) {
  const policy_chain& chain = shared_policy_chain();
  core_test::test_machine machine;
  handler_harness node(chain.fixture, POLICY_OURS, machine);
  auto holder = protocol_test::make_connection(9);
  auto racer = protocol_test::make_connection(10);
  EXPECT_FALSE(race_the_holder(chain, machine, node, *holder, *racer).empty());
  EXPECT_EQ(node.endpoint.drops(), 0u);
}

// The holder's own answer to the span the racer delivered, once the racer's
// blocks are on the chain: in time, or after the idle check gave up on its
// request (it awaited an answer for over 20 s). Slow is not wrong: either
// way the holder is kept and charged nothing, and what it was asked after
// the kick stays asked.
TEST(ProtocolSpanRace, TheHoldersAnswerAfterTheRaceChargesItNothing) {
  struct row {
    const char* name;
    bool given_up;
  };
  const std::vector<row> rows = {
      {"in time", false},
      {"after its request was given up", true},
  };
  const policy_chain& chain = shared_policy_chain();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    core_test::test_machine machine;
    handler_harness node(chain.fixture, POLICY_OURS, machine);
    auto holder = protocol_test::make_connection(9);
    auto racer = protocol_test::make_connection(10);
    const std::vector<crypto::hash> asked = race_the_holder(chain, machine, node, *holder, *racer);
    ASSERT_FALSE(asked.empty());
    if (r.given_up) {
      node.handler->kick_idle_peers();
      const auto callbacks = node.endpoint.take_callbacks();
      ASSERT_EQ(callbacks, std::vector<boost::uuids::uuid>{holder->m_connection_id});
      EXPECT_TRUE(node.handler->on_callback(*holder));
      EXPECT_EQ(holder->m_expected_response, 0);
      // Asked for its chain since, as the planning after a kick may ask.
      holder->m_expected_response = nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
      holder->set_request_time(lattis::steady_now());
    }
    const std::int32_t awaited = holder->m_expected_response;
    auto late = answer_for(chain.fixture, POLICY_OURS, asked.size());
    test_support::log_capture log;
    EXPECT_EQ(node.handler->handle_response_get_objects(nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID, late, *holder), 1)
        << log.text().substr(0, 6000);
    EXPECT_EQ(node.endpoint.drops(), 0u);
    EXPECT_EQ(node.endpoint.host_fail(holder->m_remote_address.host_str()), 0u);
    EXPECT_EQ(node.chain().get_current_blockchain_height(), POLICY_OURS + asked.size());
    if (r.given_up) {
      EXPECT_TRUE(log.contains("came after its request was given up")) << log.text().substr(0, 6000);
      EXPECT_EQ(holder->m_expected_response, awaited);
      EXPECT_TRUE(holder->request_time());
    }
  }
}

// Answers at once, over its link, each object request the handler sends
// the peer, until it sends nothing more or something else; false when the
// handler refused an answer.
bool answer_object_requests(const policy_chain& chain, handler_harness& node, context_t& peer,
                            protocol_test::traffic_link& link) {
  for (auto sent = node.endpoint.take_sent(); sent.size() == 1 && sent[0].command == NOTIFY_REQUEST_GET_OBJECTS::ID;
       sent = node.endpoint.take_sent()) {
    const std::size_t count = protocol_test::decode<NOTIFY_REQUEST_GET_OBJECTS>(sent[0].body).blocks.size();
    auto answer = answer_for(chain.fixture, peer.m_expected_height, count);
    if (!link.receive(protocol_test::encode<nodara::NOTIFY_RESPONSE_GET_OBJECTS>(answer).size())) return false;
    if (node.handler->handle_response_get_objects(nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID, answer, peer) != 1)
      return false;
  }
  return true;
}

// A fast peer fills the bounded queue until it waits in standby, the work
// left to it over 1,000 blocks above the chain; the span the chain needs
// next is its owner's, who sent nothing since its chain entry. Woken by the
// standby check once that span is 5 s old, the fast peer races for it, and
// its answer is what the chain adds, with all it queued.
TEST(ProtocolSpanRace, AFastPeerWaitingOnAFullQueueRacesAStalledOwner) {
  const policy_chain& chain = long_policy_chain();
  linked_race race(chain);
  handler_harness& node = race.node;
  context_t& racer = race.racer();
  ASSERT_TRUE(node.handler->init(core_test::core_options({"--block-download-max-size", "2000"})));
  announce_chain(chain.fixture, race.owner());
  announce_chain(chain.fixture, racer);
  // The owner's chain entry, its last bytes.
  ASSERT_TRUE(race.owner_link.receive(1000));
  ASSERT_TRUE(node.handler->request_missing_objects(race.owner(), false, false));
  ASSERT_EQ(node.endpoint.take_sent().size(), 1u);

  ASSERT_TRUE(node.handler->request_missing_objects(racer, false, false));
  ASSERT_TRUE(answer_object_requests(chain, node, racer, race.racer_link));
  ASSERT_EQ(racer.m_state, context_t::state_standby);
  ASSERT_EQ(node.chain().get_current_blockchain_height(), POLICY_OURS);

  race.machine.clock.advance(std::chrono::seconds(5));
  node.handler->check_standby_peers();
  ASSERT_EQ(node.endpoint.take_callbacks(), std::vector<boost::uuids::uuid>{racer.m_connection_id});
  test_support::log_capture log;
  EXPECT_TRUE(node.handler->on_callback(racer));
  const auto sent = node.endpoint.sent_messages();
  ASSERT_EQ(sent.size(), 1u) << log.text().substr(0, 6000);
  ASSERT_EQ(sent[0].command, NOTIFY_REQUEST_GET_OBJECTS::ID);
  EXPECT_EQ(protocol_test::decode<NOTIFY_REQUEST_GET_OBJECTS>(sent[0].body).blocks.front(), chain.id(POLICY_OURS));
  EXPECT_TRUE(log.contains("the downloading peer is stalling for 5 seconds")) << log.text().substr(0, 6000);

  ASSERT_TRUE(answer_object_requests(chain, node, racer, race.racer_link));
  EXPECT_GT(node.chain().get_current_blockchain_height(), POLICY_OURS + 1000);
  EXPECT_EQ(node.endpoint.drops(), 0u);
}

TEST(ProtocolSpanRace, KnownIdsAreSkipped) {
  const policy_chain& chain = shared_policy_chain();
  core_test::test_machine machine;
  handler_harness node(chain.fixture, POLICY_OURS, machine);
  auto peer = protocol_test::make_connection(9);
  for (std::uint64_t h = POLICY_OURS - 5; h < POLICY_OURS; ++h) peer->m_needed_objects.emplace_back(chain.id(h), 0);
  EXPECT_EQ(node.handler->skip_unneeded_hashes(*peer, false), 5u);
  EXPECT_TRUE(peer->m_needed_objects.empty());
  EXPECT_EQ(peer->m_last_peer_block_hash, chain.id(POLICY_OURS - 1));

  auto other = protocol_test::make_connection(10);
  for (std::uint64_t h = POLICY_OURS; h < POLICY_OURS + 3; ++h) other->m_needed_objects.emplace_back(chain.id(h), 0);
  EXPECT_EQ(node.handler->skip_unneeded_hashes(*other, true), 0u);
  EXPECT_EQ(other->m_needed_objects.size(), 3u);
  EXPECT_EQ(other->m_last_peer_block_hash, crypto::hash{});
}

TEST(ProtocolSpanRace, PrunedPeersOffTheNeededStripeMakeRoom) {
  struct row {
    const char* name;
    std::uint32_t peer_stripe;  // 1-8
    unsigned on_needed;         // peers holding the needed stripe 1
    unsigned outgoing;
    bool drop;
  };
  const std::vector<row> rows = {
      {"full slots, nobody on stripe 1, distance 1", 2, 0, 12, true},
      {"free slots, distance 1", 2, 0, 4, false},
      {"distance 2 with 3 on the stripe", 3, 3, 6, false},
      {"distance 2 with 2 on the stripe", 3, 2, 6, true},
      {"distance 3", 4, 5, 8, true},
  };
  const policy_chain& chain = shared_policy_chain();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    core_test::test_machine machine;
    handler_harness node(chain.fixture, POLICY_OURS, machine);
    node.handler->set_max_out_peers(lattis::net_utils::zone::public_, 12);
    std::vector<std::unique_ptr<context_t>> peers;
    for (unsigned i = 0; i < r.outgoing; ++i) {
      peers.push_back(protocol_test::make_connection(static_cast<std::uint8_t>(20 + i)));
      peers.back()->m_state = context_t::state_normal;
      // Stripe 1 is seed 0x180; the others some stripe far from it.
      peers.back()->m_pruning_seed = i < r.on_needed ? 0x180u : 0x185u;
      node.endpoint.add(*peers.back());
    }
    auto peer = protocol_test::make_connection(9, true);
    peer->m_pruning_seed = 0x180u + (r.peer_stripe - 1);
    EXPECT_EQ(node.handler->should_drop_connection(*peer, 1), r.drop);
  }
}

// Ids that name no block of the chain.
std::vector<std::pair<crypto::hash, std::uint64_t>> unknown_ids(std::size_t count) {
  std::vector<std::pair<crypto::hash, std::uint64_t>> ids(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(ids[i].first.data, &i, sizeof(i));
    ids[i].first.data[31] = 0x5a;
  }
  return ids;
}

// A list of needed ids longer than the heights up to the last response
// height says nothing of the next block; the difference would wrap, here to
// 2^64 - 1, a height the wrapped tip-zone test takes as near the top.
TEST(ProtocolSpanRace, AnInconsistentListNamesNoNextBlock) {
  struct row {
    const char* name;
    std::uint64_t last_response_height;
    std::size_t ids;
    bool drop;
  };
  const std::vector<row> rows = {
      {"the next block the list names is one the peer keeps", 59, 10, false},
      {"two ids up to height 0", 0, 2, true},
  };
  const policy_chain& chain = shared_policy_chain();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    core_test::test_machine machine;
    handler_harness node(chain.fixture, POLICY_OURS, machine);
    auto peer = protocol_test::make_connection(9, true);
    peer->m_pruning_seed = tools::make_pruning_seed(2, 3);
    peer->m_remote_blockchain_height = 100;  // every height lies in the tip zone
    peer->m_last_response_height = r.last_response_height;
    peer->m_needed_objects = unknown_ids(r.ids);
    // Stripe 4 is three from the peer's: too far unless it holds the next block.
    EXPECT_EQ(node.handler->should_drop_connection(*peer, 4), r.drop);
  }
}

// The planner judges a peer by the block it would send next; with an
// inconsistent list that is the block the chain needs next, not one at a
// wrapped height. Here 16385 ids up to height 0 would name 2^64 - 16384, of
// stripe 5, too far from the peer's stripe 2: the peer was dropped. Block 30,
// which the chain needs, is of stripe 1, next to the peer's: it waits.
TEST(ProtocolSpanRace, AnInconsistentListDoesNotJudgeThePeer) {
  const policy_chain& chain = shared_policy_chain();
  core_test::test_machine machine;
  handler_harness node(chain.fixture, POLICY_OURS, machine);
  auto peer = protocol_test::make_connection(9);
  node.endpoint.add(*peer);
  peer->m_state = context_t::state_synchronizing;
  peer->m_pruning_seed = tools::make_pruning_seed(2, 3);
  peer->m_remote_blockchain_height = 10000;  // our heights lie outside the tip zone
  peer->m_last_response_height = 0;
  peer->m_needed_objects = unknown_ids(16385);
  EXPECT_TRUE(node.handler->request_missing_objects(*peer, false, false));
  EXPECT_EQ(peer->m_state, context_t::state_standby);
  EXPECT_TRUE(node.endpoint.take_sent().empty());
}

// A node at POLICY_OURS whose planning for `peer` a row drives, and `owner`,
// another peer that may hold the span the chain needs next.
struct plan_scene {
  explicit plan_scene(const policy_chain& c)
      : chain(c),
        node(c.fixture, POLICY_OURS, machine),
        peer(protocol_test::make_connection(9)),
        owner(protocol_test::make_connection(10)) {
    node.endpoint.add(*peer);
    node.endpoint.add(*owner);
  }
  // The owner reserves the span above our top, from the rest it offered.
  void owner_holds_next_span() {
    announce_rest(chain, *owner);
    ASSERT_TRUE(node.handler->request_missing_objects(*owner, false, false));
    ASSERT_EQ(node.endpoint.take_sent().size(), 1u);
  }
  // The peer's chain ends at `remote_height`; it offered nothing beyond our
  // top.
  void peer_offers_nothing(std::uint64_t remote_height) {
    peer->m_state = context_t::state_synchronizing;
    peer->m_last_response_height = POLICY_OURS - 1;
    peer->m_remote_blockchain_height = remote_height;
  }
  void set_target(std::uint64_t height) { node.chain().set_target_blockchain_height(height); }
  std::vector<crypto::hash> ids(std::uint64_t from, std::uint64_t to) const {
    std::vector<crypto::hash> out;
    for (std::uint64_t h = from; h < to; ++h) out.push_back(chain.id(h));
    return out;
  }

  const policy_chain& chain;
  core_test::test_machine machine;
  handler_harness node;
  std::unique_ptr<context_t> peer;
  std::unique_ptr<context_t> owner;
};

// The first id of a chain request the peer was sent.
crypto::hash chain_request_front(const protocol_test::recording_endpoint::sent& sent) {
  return protocol_test::decode<NOTIFY_REQUEST_CHAIN>(sent.body).block_ids.front();
}

// What one connection's planning does next, from the peer's offer, the
// queue and the target: each row with its result, the state it leaves, what
// it sends and its log line.
TEST(ProtocolDownloadPlan, WhatAConnectionDoesNext) {
  using sent_t = protocol_test::recording_endpoint::sent;
  struct row {
    const char* name;
    std::function<void(plan_scene&)> set_up;
    bool force_next_span;
    bool kept;
    context_t::state state;
    int command;  // the request the peer is sent, 0 for none
    const char* line;
    std::function<void(const plan_scene&, const std::vector<sent_t>&)> check;
    // Whether the node is synchronised afterwards: the peer left settled
    // and no peer ahead of us, or our chain at the target.
    bool synchronized = false;
  };
  const auto objects = [](std::uint64_t from, std::uint64_t to) {
    return [from, to](const plan_scene& s, const std::vector<sent_t>& sent) {
      EXPECT_EQ(protocol_test::decode<NOTIFY_REQUEST_GET_OBJECTS>(sent.at(0).body).blocks, s.ids(from, to));
      EXPECT_EQ(s.peer->m_expected_height, from);
      EXPECT_EQ(s.peer->m_expected_response, nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID);
    };
  };
  const std::vector<row> rows = {
      {"a peer on a fork no heavier than ours is not synced from",
       [](plan_scene& s) {
         announce_rest(s.chain, *s.peer);
         s.peer->m_fork_not_heavier_flag = true;
       },
       false, true, context_t::state_normal, 0, "Not syncing from a peer on a fork no heavier than ours", nullptr,
       true},
      {"the rest of the peer's chain is the next span",
       [](plan_scene& s) {
         s.set_target(s.chain.fixture.height());
         announce_rest(s.chain, *s.peer);
       },
       false, true, context_t::state_synchronizing, NOTIFY_REQUEST_GET_OBJECTS::ID, "requesting objects",
       [&](const plan_scene& s, const std::vector<sent_t>& sent) {
         objects(POLICY_OURS, s.chain.fixture.height())(s, sent);
         EXPECT_EQ(s.peer->m_requested_count, s.chain.fixture.height() - POLICY_OURS);
         EXPECT_TRUE(s.peer->m_needed_objects.empty());
       }},
      {"only known ids from a peer not ahead of us: all done",
       [](plan_scene& s) {
         s.peer_offers_nothing(POLICY_OURS);
         for (std::uint64_t h = POLICY_OURS - 5; h < POLICY_OURS; ++h)
           s.peer->m_needed_objects.emplace_back(s.chain.id(h), 0);
       },
       false, true, context_t::state_normal, 0, "Nothing to get from this peer, and it's not ahead of us, all done",
       nullptr, true},
      {"only known ids from a peer ahead of us: useless",
       [](plan_scene& s) {
         s.peer_offers_nothing(s.chain.fixture.height());
         for (std::uint64_t h = POLICY_OURS - 5; h < POLICY_OURS; ++h)
           s.peer->m_needed_objects.emplace_back(s.chain.id(h), 0);
       },
       false, false, context_t::state_synchronizing, 0,
       "Nothing we can request from this peer, and we did not request anything previously", nullptr},
      {"forced with nothing scheduled or offered, at the target",
       [](plan_scene& s) {
         s.set_target(POLICY_OURS);
         s.peer_offers_nothing(POLICY_OURS);
       },
       true, true, context_t::state_normal, 0, "Nothing to do for now, switching to normal state", nullptr, true},
      {"forced with nothing scheduled or offered, at the target, beside a peer on a heavier chain",
       [](plan_scene& s) {
         s.set_target(POLICY_OURS);
         s.peer_offers_nothing(POLICY_OURS);
         s.owner->m_remote_cumulative_difficulty = s.node.chain().get_chain_top().cumulative_difficulty + 1;
       },
       true, true, context_t::state_normal, 0, "Nothing to do for now, switching to normal state", nullptr, false},
      {"forced with nothing scheduled or offered, below the target",
       [](plan_scene& s) {
         s.set_target(s.chain.fixture.height());
         s.peer_offers_nothing(s.chain.fixture.height());
       },
       true, false, context_t::state_synchronizing, 0, "We can download nothing from this peer, dropping", nullptr},
      {"forced: the head span another peer holds is asked for again, and restamped",
       [](plan_scene& s) {
         s.set_target(s.chain.fixture.height());
         s.owner_holds_next_span();
         s.machine.clock.advance(std::chrono::seconds(10));
         announce_rest(s.chain, *s.peer);
       },
       true, true, context_t::state_synchronizing, NOTIFY_REQUEST_GET_OBJECTS::ID, "requesting objects",
       [&](const plan_scene& s, const std::vector<sent_t>& sent) {
         objects(POLICY_OURS, s.chain.fixture.height())(s, sent);
         // The ids stay offered: the race does not take them from the list.
         EXPECT_EQ(s.peer->m_needed_objects.size(), s.chain.fixture.height() - POLICY_OURS);
         EXPECT_EQ(s.peer->m_requested_count, s.chain.fixture.height() - POLICY_OURS);
         s.node.handler->get_block_queue().foreach([&](const nodara::block_queue::span& head) {
           EXPECT_EQ(head.time, lattis::steady_now());
           EXPECT_EQ(head.connection, s.owner->m_connection_id);
           return false;
         });
       }},
      {"every offered id scheduled: the head span is asked for too",
       [](plan_scene& s) {
         s.set_target(s.chain.fixture.height());
         s.owner_holds_next_span();
         announce_rest(s.chain, *s.peer);
       },
       false, true, context_t::state_synchronizing, NOTIFY_REQUEST_GET_OBJECTS::ID,
       "still no span reserved, we may be in the corner case",
       [&](const plan_scene& s, const std::vector<sent_t>& sent) {
         objects(POLICY_OURS, s.chain.fixture.height())(s, sent);
         EXPECT_TRUE(s.peer->m_needed_objects.empty());
       }},
      {"an inconsistent list is dropped and the chain asked for again",
       [](plan_scene& s) {
         s.set_target(s.chain.fixture.height());
         s.peer_offers_nothing(s.chain.fixture.height());
         s.peer->m_last_response_height = 0;
         s.peer->m_needed_objects = unknown_ids(2);
       },
       false, true, context_t::state_synchronizing, NOTIFY_REQUEST_CHAIN::ID,
       " ERROR: inconsistent context: lrh 0, nos 2",
       [](const plan_scene& s, const std::vector<sent_t>& sent) {
         EXPECT_EQ(chain_request_front(sent.at(0)), s.chain.id(POLICY_OURS - 1));
         EXPECT_TRUE(s.peer->m_needed_objects.empty());
         EXPECT_EQ(s.peer->m_expected_height, POLICY_OURS);
       }},
      {"the peer's chain known to its end: synchronised",
       [](plan_scene& s) {
         s.set_target(POLICY_OURS);
         s.peer_offers_nothing(POLICY_OURS);
       },
       false, true, context_t::state_normal, 0, "You are now synchronized with the network", nullptr, true},
      {"the peer's chain known to its end, with ids still requested",
       [](plan_scene& s) {
         s.set_target(POLICY_OURS);
         s.peer_offers_nothing(POLICY_OURS);
         s.peer->m_requested_objects.insert(s.chain.id(POLICY_OURS + 2));
       },
       false, false, context_t::state_synchronizing, 0, "request_missing_blocks final condition failed!", nullptr},
      {"more of the peer's chain to learn: a chain request from our top",
       [](plan_scene& s) {
         s.set_target(s.chain.fixture.height());
         s.owner_holds_next_span();
         s.peer_offers_nothing(s.chain.fixture.height());
         // Our top, the first id of our history: not named twice.
         s.peer->m_last_peer_block_hash = s.chain.id(POLICY_OURS - 1);
       },
       false, true, context_t::state_synchronizing, NOTIFY_REQUEST_CHAIN::ID, "requesting chain",
       [](const plan_scene& s, const std::vector<sent_t>& sent) {
         const auto request = protocol_test::decode<NOTIFY_REQUEST_CHAIN>(sent.at(0).body);
         EXPECT_EQ(request.block_ids.front(), s.chain.id(POLICY_OURS - 1));
         EXPECT_NE(*std::next(request.block_ids.begin()), s.chain.id(POLICY_OURS - 1));
         EXPECT_EQ(s.peer->m_expected_height, POLICY_OURS);
       }},
      {"more of the peer's chain to learn: a chain request from its last block",
       [](plan_scene& s) {
         s.set_target(s.chain.fixture.height());
         s.owner_holds_next_span();
         s.peer_offers_nothing(s.chain.fixture.height());
         s.peer->m_last_peer_block_hash = s.chain.id(POLICY_OURS + 3);
       },
       false, true, context_t::state_synchronizing, NOTIFY_REQUEST_CHAIN::ID, "requesting chain",
       [](const plan_scene& s, const std::vector<sent_t>& sent) {
         EXPECT_EQ(chain_request_front(sent.at(0)), s.chain.id(POLICY_OURS + 3));
         EXPECT_EQ(s.peer->m_expected_height, std::numeric_limits<std::uint64_t>::max());
       }},
  };
  const policy_chain& chain = shared_policy_chain();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    plan_scene s(chain);
    r.set_up(s);
    s.node.endpoint.take_sent();
    test_support::log_capture log;
    EXPECT_EQ(s.node.handler->request_missing_objects(*s.peer, false, r.force_next_span), r.kept);
    EXPECT_TRUE(log.contains(r.line)) << log.text();
    EXPECT_EQ(s.peer->m_state, r.state);
    EXPECT_EQ(s.node.handler->is_synchronized(), r.synchronized);
    // The planner's own requests; a synchronised node also asks a peer for
    // its pool.
    std::vector<sent_t> sent = s.node.endpoint.take_sent();
    sent.erase(std::remove_if(sent.begin(), sent.end(),
                              [](const sent_t& m) {
                                return m.command != NOTIFY_REQUEST_GET_OBJECTS::ID &&
                                       m.command != NOTIFY_REQUEST_CHAIN::ID;
                              }),
               sent.end());
    if (r.command == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].connection, s.peer->m_connection_id);
    EXPECT_EQ(sent[0].command, r.command);
    if (r.check) r.check(s, sent);
  }
}

}  // namespace
