// The chain exchange on real cores over the chain fixture: the refusals of
// chain entries, each row with its log line and the score its host is
// charged, the ids an accepted entry leaves to download, and the object
// requests a node serves.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "protocol_sync_chain.h"
#include "protocol_test_support.h"
#include "support/block_hash_data.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

namespace {

using nodara::NOTIFY_REQUEST_GET_OBJECTS;
using nodara::NOTIFY_RESPONSE_CHAIN_ENTRY;
using nodara::NOTIFY_RESPONSE_GET_OBJECTS;
using protocol_test::context_t;
using protocol_test::handler_harness;
using protocol_test::handler_node;
using protocol_test::PEER_HOST;
using protocol_test::sync_chain;
using protocol_test::unknown_id;

// ---- 2007 ----

struct chain_entry_row {
  const char* name;
  std::function<void(NOTIFY_RESPONSE_CHAIN_ENTRY::request_t&, context_t&, const sync_chain&)> change;
  const char* line;
  unsigned host_score;
};

TEST(ProtocolChainEntry, RefusalsDropThePeerWithTheirScore) {
  const std::vector<chain_entry_row> rows = {
      {"not asked for", [](auto&, auto& c, auto&) { c.m_expected_response = 0; },
       "Got NOTIFY_RESPONSE_CHAIN_ENTRY out of the blue, dropping connection", 1},
      {"objects awaited", [](auto&, auto& c, auto&) { c.m_expected_response = NOTIFY_RESPONSE_GET_OBJECTS::ID; },
       "Got NOTIFY_RESPONSE_CHAIN_ENTRY out of the blue, dropping connection", 1},
      {"start at the expected height",
       [](auto& r, auto& c, auto&) { r.start_height = c.m_expected_height; },
       "Got NOTIFY_RESPONSE_CHAIN_ENTRY past expected height, dropping connection", 1},
      {"no ids", [](auto& r, auto&, auto&) { r.m_block_ids.clear(); }, "sent empty m_block_ids, dropping connection",
       1},
      {"fewer blocks than ids", [](auto& r, auto&, auto&) { r.total_height = r.m_block_ids.size() - 1; },
       "sent invalid start/nblocks/height, dropping connection", 1},
      {"ids past the top", [](auto& r, auto&, auto&) { r.total_height = r.start_height + r.m_block_ids.size() - 1; },
       "sent invalid start/nblocks/height, dropping connection", 1},
      {"one weight short",
       [](auto& r, auto&, auto&) { r.m_block_weights.assign(r.m_block_ids.size() - 1, 1); },
       "sent invalid block weight array, dropping connection", 1},
      {"chain too long", [](auto& r, auto&, auto&) { r.total_height = 500000000; },
       "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with total_height=500000000 and block_ids=", 0},
      {"too many ids",
       [](auto& r, auto&, auto&) {
         r.total_height = 100000;
         while (r.m_block_ids.size() < 25001) r.m_block_ids.push_back(unknown_id(7));
       },
       "and block_ids=25001", 0},
      {"first id unknown", [](auto& r, auto&, auto&) { r.m_block_ids[0] = unknown_id(1); },
       "First block hash is unknown, dropping connection", 5},
      {"an id twice", [](auto& r, auto&, auto&) { r.m_block_ids[3] = r.m_block_ids[2]; },
       "Duplicate blocks in chain entry response, dropping connection", 5},
      {"known id at another height", [](auto& r, auto&, auto&) { std::swap(r.m_block_ids[1], r.m_block_ids[2]); },
       "Block is on the main chain, but not at the expected height, dropping connection", 5},
      {"known id after a new one",
       [](auto& r, auto&, auto& chain) { r.m_block_ids.back() = chain.ids(1, 2).front(); },
       "Block is on the main chain, but we did not expect a known block, dropping connection", 5},
      {"lower than claimed at -1",
       [](auto&, auto& c, auto&) {
         c.m_remote_blockchain_height = 100000;
         c.m_score = -1;
       },
       "Claims ", 5},
  };
  for (const chain_entry_row& row : rows) {
    SCOPED_TRACE(row.name);
    handler_node n;
    context_t& c = *n.peer;
    c.m_state = context_t::state_synchronizing;
    c.m_expected_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    c.m_expected_height = n.chain.ours;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request_t r{};
    r.start_height = n.chain.ours - 3;
    r.total_height = n.chain.fixture.height();
    r.m_block_ids = n.chain.ids(r.start_height, r.total_height);
    row.change(r, c, n.chain);
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->handle_response_chain_entry(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, r, c), -1);
    EXPECT_TRUE(log.contains(row.line)) << log.text();
    EXPECT_EQ(n.node.endpoint.drops(), 1u);
    EXPECT_EQ(n.node.endpoint.host_fail(PEER_HOST), row.host_score);
    EXPECT_TRUE(n.node.endpoint.sent_messages().empty());
  }
}

TEST(ProtocolChainEntry, AcceptedEntryRequestsTheFirstSpan) {
  handler_node n;
  context_t& c = *n.peer;
  c.m_state = context_t::state_synchronizing;
  c.m_expected_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
  c.m_expected_height = n.chain.ours;
  NOTIFY_RESPONSE_CHAIN_ENTRY::request_t r{};
  r.start_height = n.chain.ours - 1;
  r.total_height = n.chain.fixture.height();
  r.m_block_ids = n.chain.ids(r.start_height, r.total_height);
  ASSERT_EQ(n.node.handler->handle_response_chain_entry(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, r, c), 1);
  EXPECT_EQ(n.node.endpoint.drops(), 0u);
  EXPECT_EQ(n.node.chain().get_target_blockchain_height(), r.total_height);
  const auto sent = n.node.endpoint.sent_messages();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].command, NOTIFY_REQUEST_GET_OBJECTS::ID);
  const auto request = protocol_test::decode<NOTIFY_REQUEST_GET_OBJECTS>(sent[0].body);
  // The fake chain's span is 20 blocks; here fewer remain.
  EXPECT_EQ(request.blocks, n.chain.ids(n.chain.ours, r.total_height));
  EXPECT_EQ(c.m_expected_response, NOTIFY_RESPONSE_GET_OBJECTS::ID);
  EXPECT_EQ(c.m_expected_height, n.chain.ours);
}

// Against block-hash data: only the leading ids that whole good groups of
// 512 confirm are usable, and an entry with no more than 512 ids beyond them
// is refused. The node is on the test network (the fake chain loads no such
// data) and holds only its genesis block; the data covers heights 0-1023.
TEST(ProtocolChainEntry, IdsAreUsableOnlyAsFarAsTheBlockHashDataConfirms) {
  std::mt19937_64 rng = test_support::seeded_rng("ProtocolChainEntry.BlockHashData");
  core_test::test_machine machine;
  std::vector<crypto::hash> network_ids(2 * test_support::BLOCK_HASH_GROUP);
  {
    handler_harness probe(machine, {});
    network_ids[0] = probe.chain().get_block_id_by_height(0);
  }
  for (std::size_t h = 1; h < network_ids.size(); ++h)
    for (auto& byte : network_ids[h].data) byte = static_cast<char>(rng());
  const std::vector<std::uint64_t> weights(network_ids.size(), 0);
  constexpr std::uint64_t NONE = ~0ull;
  struct row {
    const char* name;
    std::uint64_t start;
    std::size_t count;
    std::uint64_t altered;  // a height whose id the peer gets wrong
    const char* line;       // empty: accepted
    unsigned host_score;
    std::size_t needed;  // ids taken when accepted
  } const rows[] = {
      {"the first group fails: none usable", 0, 600, 100, "Most blocks are invalid, dropping connection", 1, 0},
      // Not joined to our chain: the ids before the next group edge count
      // as usable only with the group after them.
      {"88 usable of 600", 424, 600, 700, "Most blocks are invalid, dropping connection", 1, 0},
      // Past this check, the first id is one we cannot know.
      {"88 usable of 599", 424, 599, 700, "First block hash is unknown, dropping connection", 5, 0},
      {"one whole group of 600 ids", 0, 600, NONE, "", 0, 512},
      {"the second group fails after the first", 0, 1024, 700, "Most blocks are invalid, dropping connection", 1, 0},
      {"both groups of 1024 ids", 0, 1024, NONE, "", 0, 1024},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    handler_harness node(machine, test_support::block_hash_data(network_ids, weights, 2));
    std::unique_ptr<context_t> peer = protocol_test::make_connection(9);
    node.endpoint.add(*peer);
    context_t& c = *peer;
    c.m_state = context_t::state_synchronizing;
    c.m_expected_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    c.m_expected_height = r.start + 1;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request_t entry{};
    entry.start_height = r.start;
    entry.total_height = r.start + r.count;
    entry.m_block_ids.assign(network_ids.begin() + r.start, network_ids.begin() + r.start + r.count);
    if (r.altered != NONE) entry.m_block_ids[r.altered - r.start].data[5] ^= 1;
    test_support::log_capture log;
    const int result = node.handler->handle_response_chain_entry(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, entry, c);
    if (*r.line) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(log.contains(r.line)) << log.text();
      EXPECT_EQ(node.endpoint.drops(), 1u);
      EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), r.host_score);
      EXPECT_TRUE(node.endpoint.sent_messages().empty());
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(node.endpoint.drops(), 0u) << log.text();
      EXPECT_EQ(c.m_expected_hashes.size(), r.needed);
      EXPECT_EQ(c.m_last_response_height, r.start + r.needed - 1);
    }
  }
}

// An entry's ids that the chain does not hold are looked up in its set of
// invalid blocks, which the chain changes under its lock while it adds
// blocks: entries taken in on one thread while blocks are marked invalid and
// flushed on another. Run under ThreadSanitizer in CI.
TEST(ProtocolChainEntryConcurrency, EntriesCheckedWhileBlocksAreMarkedInvalid) {
  handler_node n;
  context_t& c = *n.peer;
  NOTIFY_RESPONSE_CHAIN_ENTRY::request_t r{};
  r.start_height = n.chain.ours - 1;
  r.total_height = n.chain.fixture.height();
  r.m_block_ids = n.chain.ids(r.start_height, r.total_height);
  ASSERT_GT(r.m_block_ids.size(), 2u);  // ids past the first that the node lacks
  nodara::Blockchain& chain = n.node.chain().get_blockchain_storage();
  const nodara::block marked = n.chain.fixture.block_at(1);
  std::atomic<bool> done{false};
  std::thread marker([&] {
    for (std::uint8_t k = 0; !done.load(); ++k) {
      chain.add_block_as_invalid(marked, unknown_id(k));
      if (k == 0) chain.flush_invalid_blocks();
    }
  });
  constexpr int ENTRIES = 200;
  int accepted = 0;
  for (int i = 0; i < ENTRIES; ++i) {
    c.m_state = context_t::state_synchronizing;
    c.m_expected_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    c.m_expected_height = n.chain.ours;
    c.m_remote_blockchain_height = 0;
    if (n.node.handler->handle_response_chain_entry(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, r, c) == 1) ++accepted;
  }
  done = true;
  marker.join();
  EXPECT_EQ(accepted, ENTRIES);
  EXPECT_EQ(n.node.endpoint.drops(), 0u);
}

// ---- 2003 ----

TEST(ProtocolObjectRequest, ServesUpToAHundredBlocks) {
  struct row {
    const char* name;
    context_t::state state;
    std::size_t unknown;  // ids nobody has
    bool known;           // plus the node's top two blocks
    int result;
    const char* line;
  };
  const std::vector<row> rows = {
      {"before the handshake", context_t::state_before_handshake, 1, false, -1,
       "Requested objects before handshake, dropping connection"},
      {"101 ids", context_t::state_normal, 101, false, -1,
       "Requested objects count is too big (101) expected not more then 100"},
      {"100 unknown ids", context_t::state_normal, 100, false, 1, "missed_ids.size()=100"},
      {"no ids", context_t::state_normal, 0, false, 1, "blocks.size()=0"},
      {"known and unknown", context_t::state_normal, 3, true, 1, "blocks.size()=2"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    handler_node n;
    n.peer->m_state = r.state;
    NOTIFY_REQUEST_GET_OBJECTS::request_t req{};
    for (std::size_t i = 0; i < r.unknown; ++i) req.blocks.push_back(unknown_id(static_cast<std::uint8_t>(i)));
    if (r.known) {
      for (const crypto::hash& id : n.chain.ids(n.chain.ours - 2, n.chain.ours)) req.blocks.push_back(id);
    }
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->handle_request_get_objects(NOTIFY_REQUEST_GET_OBJECTS::ID, req, *n.peer), r.result);
    EXPECT_TRUE(log.contains(r.line)) << log.text();
    const auto sent = n.node.endpoint.sent_messages();
    if (r.result < 0) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(n.node.endpoint.drops(), 1u);
      EXPECT_EQ(n.node.endpoint.host_fail(PEER_HOST), 0u);
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    const auto rsp = protocol_test::decode<NOTIFY_RESPONSE_GET_OBJECTS>(sent[0].body);
    EXPECT_EQ(rsp.current_blockchain_height, n.chain.ours);
    EXPECT_EQ(rsp.missed_ids.size(), r.unknown);
    ASSERT_EQ(rsp.blocks.size(), r.known ? 2u : 0u);
    if (r.known) {
      EXPECT_EQ(rsp.blocks[1].block, n.chain.fixture.block_blob(n.chain.ours - 1));
    }
  }
}

}  // namespace
