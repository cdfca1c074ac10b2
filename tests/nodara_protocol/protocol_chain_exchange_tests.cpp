// The chain exchange on real cores over the chain fixture: the refusals of
// chain entries, each row with its log line and the score its host is
// charged, the ids an accepted entry leaves to download, and the object
// requests a node serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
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

// Spans of other connections commit while a peer's entry is checked. The
// node holds the chain below `OURS`; one connection was asked for the span at
// `OURS` and has not answered, another has delivered the span above it, which
// waits in the queue. The hook has the first answer once, beside the look-up
// of one id of the entry: both spans then join the chain and leave the queue,
// as when another connection's adding pass commits. Whatever look-up the
// commit comes beside, an honest entry is kept, and an entry that is
// inconsistent in the chain it then meets is refused as ever.
struct committing_walk {
  static constexpr std::uint64_t OURS = 6;
  static constexpr std::uint64_t SPAN = 20;  // blocks per request on the fake chain
  static constexpr std::uint64_t QUEUED = OURS + SPAN;  // the first block of the span that waits
  static constexpr std::uint64_t TOP = OURS + 2 * SPAN;

  explicit committing_walk(const test_support::chain_fixture& chain) : fixture(chain), node(chain, OURS, machine) {
    for (context_t* c : {peer.get(), head_sender.get(), next_sender.get()}) node.endpoint.add(*c);
    offer_chain(*head_sender, OURS - 1);
    offer_chain(*next_sender, OURS - 1);
    deliver(*next_sender, QUEUED);
  }
  ~committing_walk() { node.chain().set_block_look_up_hook_for_tests(nullptr); }

  crypto::hash id_at(std::uint64_t height) const { return nodara::get_block_hash(fixture.block_at(height)); }
  // The connection's entry of the chain's ids from `start` on, as asked.
  NOTIFY_RESPONSE_CHAIN_ENTRY::request_t entry_from(context_t& c, std::uint64_t start) const {
    c.m_state = context_t::state_synchronizing;
    c.m_expected_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    c.m_expected_height = start + 1;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request_t r{};
    r.start_height = start;
    r.total_height = TOP;
    for (std::uint64_t h = start; h < TOP; ++h) r.m_block_ids.push_back(id_at(h));
    return r;
  }
  // The head span's sender answers; the adding pass commits its span and the
  // one that waited.
  void commit_spans() { deliver(*head_sender, OURS); }

  const test_support::chain_fixture& fixture;
  core_test::test_machine machine;
  handler_harness node;
  std::unique_ptr<context_t> peer = protocol_test::make_connection(9);  // whose entry is checked
  std::unique_ptr<context_t> head_sender = protocol_test::make_connection(11);
  std::unique_ptr<context_t> next_sender = protocol_test::make_connection(12);

 private:
  void offer_chain(context_t& c, std::uint64_t start) {
    NOTIFY_RESPONSE_CHAIN_ENTRY::request_t r = entry_from(c, start);
    if (node.handler->handle_response_chain_entry(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, r, c) != 1)
      throw std::runtime_error("a span connection's chain entry was refused");
  }
  void deliver(context_t& c, std::uint64_t from) {
    NOTIFY_RESPONSE_GET_OBJECTS::request_t blocks{};
    blocks.blocks = test_support::block_entries(fixture, from, from + SPAN);
    blocks.current_blockchain_height = TOP;
    node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, blocks, c);
  }
};

TEST(ProtocolChainEntry, AnEntryIsJudgedInOneViewWhileOtherSpansCommit) {
  using moment = nodara::core::look_up_moment;
  constexpr std::uint64_t OURS = committing_walk::OURS;
  constexpr std::uint64_t QUEUED = committing_walk::QUEUED;
  const test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture chain;
  chain.add_blocks(committing_walk::TOP - 1);
  struct row {
    const char* name;
    std::uint64_t start;     // the entry's first height
    std::uint64_t replaced;  // the height whose id the peer replaces by one nobody has, or 0
    moment when;             // the commit comes before or after the look-up of
    std::uint64_t beside;    // the id at this height (or the replacing id)
    const char* line;        // empty: kept
    unsigned host_score;
  } const rows[] = {
      {"from our top, committed after the next id was found new", OURS - 1, 0, moment::before, OURS + 1, "", 0},
      {"from a queued block, committed between the chain and the queue", QUEUED, 0, moment::after, QUEUED, "", 0},
      {"from a queued block, committed between the queue and the chain", QUEUED, 0, moment::before, QUEUED, "", 0},
      {"a committed block after one nobody has", OURS - 1, OURS + 1, moment::before, OURS + 1,
       "Block is on the main chain, but we did not expect a known block, dropping connection", 5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    committing_walk walk(chain);
    ASSERT_EQ(walk.node.chain().get_current_blockchain_height(), OURS);
    ASSERT_EQ(walk.node.handler->get_block_queue().block_height_of(walk.id_at(QUEUED)), QUEUED);
    NOTIFY_RESPONSE_CHAIN_ENTRY::request_t entry = walk.entry_from(*walk.peer, r.start);
    if (r.replaced) entry.m_block_ids[r.replaced - r.start] = unknown_id(1);
    const crypto::hash trigger = entry.m_block_ids[r.beside - r.start];
    bool committed = false;
    const nodara::core::block_look_up_hook hook = [&](moment m, lattis::span<const crypto::hash> ids) {
      if (committed || m != r.when || std::find(ids.begin(), ids.end(), trigger) == ids.end()) return;
      committed = true;
      walk.commit_spans();
    };
    walk.node.chain().set_block_look_up_hook_for_tests(&hook);
    test_support::log_capture log;
    const int result =
        walk.node.handler->handle_response_chain_entry(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, entry, *walk.peer);
    walk.node.chain().set_block_look_up_hook_for_tests(nullptr);
    ASSERT_TRUE(committed);
    EXPECT_EQ(walk.node.chain().get_current_blockchain_height(), committing_walk::TOP);
    if (*r.line) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(log.contains(r.line)) << log.text();
      EXPECT_EQ(walk.node.endpoint.drops(), 1u);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(walk.node.endpoint.drops(), 0u) << log.text();
    }
    EXPECT_EQ(walk.node.endpoint.host_fail(PEER_HOST), r.host_score);
  }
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
