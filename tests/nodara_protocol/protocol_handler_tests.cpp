// The protocol handler on real cores over the chain fixture: the refusals
// of chain entries, object responses and object requests, each row with its
// log line and the score its host is charged, and two handlers that
// synchronise through an in-process wire.
#include "nodara_protocol/nodara_protocol_handler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "protocol_test_support.h"
#include "support/block_hash_data.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

namespace {

using protocol_test::context_t;
using protocol_test::handler_harness;
using test_support::chain_fixture;
using nodara::NOTIFY_REQUEST_GET_OBJECTS;
using nodara::NOTIFY_RESPONSE_CHAIN_ENTRY;
using nodara::NOTIFY_RESPONSE_GET_OBJECTS;

// The score checks look up charges under this host, so it has to be the one that connections made
// with make_connection(9) report; otherwise host_fail would be read for a host nobody charged.
const std::string PEER_HOST = "127.0.0.9";

// Builds an id that no block in these tests has. Two ids differ when their seeds differ, so one
// byte of seed gives at most 256 distinct ids.
crypto::hash unknown_id(std::uint8_t seed) {
  crypto::hash h{};
  h.data[0] = seed;
  // Keeps the id for seed 0 from being all zeros: the object request test starts its seeds at 0,
  // and that id would otherwise equal the null hash.
  h.data[31] = 0xee;
  return h;
}

// Counts only the spans that already hold blocks. A span that is merely reserved for a peer is
// skipped, so zero here means that no downloaded blocks are waiting, not that the queue has no
// entries.
std::size_t filled_spans(const nodara::t_nodara_protocol_handler& handler) {
  std::size_t filled = 0;
  handler.get_block_queue().foreach([&](const nodara::block_queue::span& s) {
    if (s.filled()) ++filled;
    return true;
  });
  return filled;
}

// A fixture chain whose top blocks carry transfers, and a node that holds
// its lower part; the peer is at the fixture's top.
struct sync_chain {
  // The order matters. The height is noted once there are spendable outputs but before the
  // transfers are mined, so the node can hold the outputs while the blocks that spend them are
  // still new to it. Blocks ours and ours + 1 carry one transfer each and eight more follow, which
  // puts the top height at ours + 10.
  sync_chain() {
    fixture.add_blocks_until_spendable(0, 3);
    // A height is a count of blocks: the node holds blocks 0 to ours - 1, and ours is the height
    // of the first block it lacks. The offsets in the tests below build on this.
    ours = fixture.height();
    fixture.add_block(0, {fixture.transfer(0, 1, 1000000)});
    fixture.add_block(0, {fixture.transfer(0, 2, 2000000)});
    fixture.add_blocks(8);
  }
  // The range is half open: ids(1, 2) is the id of block 1 alone, and from equal to to gives an
  // empty list. The last block wanted has to be below the fixture's height.
  std::vector<crypto::hash> ids(std::uint64_t from, std::uint64_t to) const {
    std::vector<crypto::hash> out;
    for (std::uint64_t h = from; h < to; ++h) out.push_back(nodara::get_block_hash(fixture.block_at(h)));
    return out;
  }
  // Declared before the fixture because members are constructed in declaration order and destroyed
  // in reverse, so the scope covers the fixture's whole life. In the shared chain, which is
  // static, it lasts until the program ends.
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  std::uint64_t ours = 0;  // the node's chain height
};

// Built on the first call and then reused, which spares each row the cost of mining. It is handed
// out const because all rows share it: a row may change its message or its peer's context, but not
// the chain.
const sync_chain& shared_sync_chain() {
  static const sync_chain chain;
  return chain;
}

// A handler on a node at the shared chain's lower part, with one peer
// connection.
struct handler_node {
  // machine is missing from the initialiser list but is still constructed before node, which takes
  // it, because it is declared earlier. Moving its declaration below node would pass on an object
  // that does not exist yet.
  handler_node()
      : chain(shared_sync_chain()), node(chain.fixture, chain.ours, machine), peer(protocol_test::make_connection(9)) {
    node.endpoint.add(*peer);
  }
  const sync_chain& chain;
  core_test::test_machine machine;
  handler_harness node;
  std::unique_ptr<context_t> peer;
};

// ---- 2007 ----

struct chain_entry_row {
  const char* name;
  // Breaks one thing in an exchange that would otherwise be accepted. It may edit the message, the
  // peer's context or both, and reads the chain for ids.
  std::function<void(NOTIFY_RESPONSE_CHAIN_ENTRY::request_t&, context_t&, const sync_chain&)> change;
  // A part of the expected log line, not the whole of it. It also tells apart refusals that share
  // the same result and score.
  const char* line;
  unsigned host_score;
};

// Besides the log line, a refusal means a result of -1, exactly one dropped connection and no
// message sent. The host's score varies between 0, 1 and 5, so a peer can be dropped without any
// charge to its host.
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
         // Raised so that the start height plus 25001 ids still fits below the claimed top.
         // Without it the row would break the rule on ids past the top as well, and not just the
         // limit on their number.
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
         // The entry still gives the fixture's height as its total, which is now below the 100000
         // recorded for this peer. The peer also starts from a score of -1, and the row expects it
         // to be dropped with five points for its host.
         c.m_remote_blockchain_height = 100000;
         c.m_score = -1;
       },
       "Claims ", 5},
  };
  for (const chain_entry_row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new node for each row, since drops and host scores add up in the endpoint and the checks
    // below compare exact totals.
    handler_node n;
    context_t& c = *n.peer;
    c.m_state = context_t::state_synchronizing;
    c.m_expected_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    c.m_expected_height = n.chain.ours;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request_t r{};
    // Starting three below the node's height makes indexes 0 to 2 known blocks and index 3 the
    // first new one. Rows depend on this: swapping 1 and 2 puts two known blocks at wrong heights,
    // and copying 2 over 3 repeats an id without touching the known part.
    r.start_height = n.chain.ours - 3;
    r.total_height = n.chain.fixture.height();
    // The ids reach exactly to total_height: from ours - 3 to ours + 10 there are 13. The rows on
    // lengths go one below that, with a total of 12 blocks, a top one short of the last id, or 12
    // weights. The weights are left empty here, which is accepted; a filled list has to match the
    // ids in length.
    r.m_block_ids = n.chain.ids(r.start_height, r.total_height);
    // Runs after the valid values are set because several changes are computed from them, such as
    // the number of ids or the expected height. The log capture starts later still, so it holds
    // what the handler writes and nothing from the setup.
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
  // One known block, the node's top, joins the entry to its chain; everything after it is new. The
  // request is therefore expected to start at ours and leave that first id out.
  r.start_height = n.chain.ours - 1;
  r.total_height = n.chain.fixture.height();
  r.m_block_ids = n.chain.ids(r.start_height, r.total_height);
  ASSERT_EQ(n.node.handler->handle_response_chain_entry(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, r, c), 1);
  EXPECT_EQ(n.node.endpoint.drops(), 0u);
  // The target height is taken from the entry's total_height. Tests that start at the object
  // response skip this step and have to set the target themselves.
  EXPECT_EQ(n.node.chain().get_target_blockchain_height(), r.total_height);
  const auto sent = n.node.endpoint.sent_messages();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].command, NOTIFY_REQUEST_GET_OBJECTS::ID);
  const auto request = protocol_test::decode<NOTIFY_REQUEST_GET_OBJECTS>(sent[0].body);
  // The fake chain's span is 20 blocks; here fewer remain.
  EXPECT_EQ(request.blocks, n.chain.ids(n.chain.ours, r.total_height));
  // Accepting the entry moves the peer on to the next step: its next valid message is an object
  // response whose first block is at the height just requested.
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
    // A short-lived node without block-hash data, used only to read the genesis id. The inner
    // scope destroys it before the rows open their own nodes on the same machine.
    handler_harness probe(machine, {});
    network_ids[0] = probe.chain().get_block_id_by_height(0);
  }
  // Starts at 1 to keep the real genesis id, through which entries starting at height 0 join the
  // node's chain. The other ids are random bytes from a seeded generator, so they stand for blocks
  // the node does not know.
  for (std::size_t h = 1; h < network_ids.size(); ++h)
    for (auto& byte : network_ids[h].data) byte = static_cast<char>(rng());
  const std::vector<std::uint64_t> weights(network_ids.size(), 0);
  // No row has a height this large, so it can mark an entry without a wrong id.
  constexpr std::uint64_t NONE = ~0ull;
  struct row {
    const char* name;
    // A start of 424 leaves 512 - 424 = 88 ids before the group edge. With 600 ids, 512 lie beyond
    // those 88 and the entry is refused as mostly invalid. With 599 only 511 do, so it passes that
    // check and fails at the next, because height 424 is not on the node's chain.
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
    // The start has to be below the expected height, as an entry that begins at it is refused. One
    // above the start is the smallest value that lets the row reach the block-hash check.
    c.m_expected_height = r.start + 1;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request_t entry{};
    entry.start_height = r.start;
    entry.total_height = r.start + r.count;
    // A copy, so the change below spoils only the peer's answer and not the ids the data is built
    // from. The largest slice ends at 424 + 600 = 1024, exactly the end of network_ids.
    entry.m_block_ids.assign(network_ids.begin() + r.start, network_ids.begin() + r.start + r.count);
    // One flipped bit is enough to make the whole group around that height fail. The index is
    // relative to the entry: height 700 in an entry from 424 is index 276. An altered height has
    // to lie inside the entry.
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
      // Ids past the last confirmed group are cut off, not refused. Of 600 ids from height 0 the
      // first 512 are kept, so the last response height is 0 + 512 - 1 = 511, although the peer
      // sent ids up to 599.
      EXPECT_EQ(c.m_expected_hashes.size(), r.needed);
      EXPECT_EQ(c.m_last_response_height, r.start + r.needed - 1);
    }
  }
}

// ---- 2004 ----

struct objects_row {
  const char* name;
  std::function<void(NOTIFY_RESPONSE_GET_OBJECTS::request_t&, context_t&, const sync_chain&)> change;
  // Part of the expected log line. An unparsable block is logged as hex with its size, so the
  // three bytes "xyz" appear as 78797a (3 bytes).
  const char* line;
  unsigned host_score;
  // Whether the refusal counts as a bad span. It does not when the response was never asked for,
  // nor when the peer is dropped for a height below its earlier claim.
  bool bad_span;
};

// The context of a peer asked for every block above ours, and its answer.
void ask_for_the_rest(const sync_chain& chain, context_t& c, NOTIFY_RESPONSE_GET_OBJECTS::request_t& r) {
  // Sets both sides of the exchange so that they agree, and the unchanged result is accepted. A
  // new field the handler checks has to be set here too, or rows would fail for a reason other
  // than their own.
  const std::uint64_t top = chain.fixture.height();
  c.m_state = context_t::state_synchronizing;
  c.m_expected_hashes_start = chain.ours - 1;
  // The expected hashes begin one block before the requested ones, so index 0 is the parent of the
  // first block and index k belongs to r.blocks[k - 1]. Changing index 0 breaks the link to the
  // parent, and changing index 2 makes the second block a stranger.
  c.m_expected_hashes = chain.ids(chain.ours - 1, top);
  // Only the blocks above the node's top are requested; the parent is not. An id left in this set
  // after the response has been read means an incomplete answer, which is what the row that adds
  // one more id provokes.
  for (const crypto::hash& id : chain.ids(chain.ours, top)) c.m_requested_objects.insert(id);
  c.m_expected_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
  c.m_expected_height = chain.ours;
  c.m_last_response_height = top - 1;
  c.m_remote_blockchain_height = top;
  c.set_request_time(lattis::steady_now());
  r.blocks = test_support::block_entries(chain.fixture, chain.ours, top);
  r.current_blockchain_height = top;
}

// The first block with its generation input replaced by another kind.
std::string two_input_block(const sync_chain& chain) {
  // Works on a copy, as the shared chain must stay intact. Despite the name, the number of inputs
  // does not change: the first one is replaced.
  nodara::block b = chain.fixture.block_at(chain.ours);
  b.miner_tx.vin.front() = nodara::txin_to_script{};
  // The copy brings along cached values that belong to the block before the edit. Both the
  // transaction's caches and the block's hash flag are cleared so that nothing is taken from the
  // old contents.
  b.miner_tx.invalidate_caches();
  b.set_hash_valid(false);
  return nodara::block_to_blob(b);
}

TEST(ProtocolObjectResponse, RefusalsDropThePeerAndQueueNothing) {
  const std::vector<objects_row> rows = {
      {"not asked for", [](auto&, auto& c, auto&) { c.m_expected_response = 0; },
       "Got NOTIFY_RESPONSE_GET_OBJECTS out of the blue, dropping connection", 1, false},
      {"no blocks", [](auto& r, auto&, auto&) { r.blocks.clear(); }, "sent wrong NOTIFY_HAVE_OBJECTS: no blocks", 1,
       true},
      {"height below the last response", [](auto& r, auto& c, auto&) { r.current_blockchain_height = c.m_last_response_height - 1; },
       "< m_last_response_height=", 0, true},
      {"unparsable block", [](auto& r, auto&, auto&) { r.blocks[0].block = "xyz"; },
       "sent wrong block: failed to parse and validate block: 78797a (3 bytes), dropping connection", 0, true},
      {"a huge unparsable block is logged cut",
       [](auto& r, auto&, auto&) { r.blocks[0].block = std::string(100000, '\x5a'); },
       "5a5a5a... (100000 bytes), dropping connection", 0, true},
      {"a miner transaction without a generation input", [](auto& r, auto&, auto& chain) { r.blocks[0].block = two_input_block(chain); },
       // The block parser itself refuses a miner transaction of another shape.
       "sent wrong block: failed to parse and validate block: ", 0, true},
      {"a block missing from the run", [](auto& r, auto&, auto&) { r.blocks.erase(r.blocks.begin() + 1); },
       "Sent invalid chain", 0, true},
      {"a block of another chain", [](auto&, auto& c, auto&) { c.m_expected_hashes[2] = unknown_id(3); },
       "Sent invalid chain", 0, true},
      {"a first block of another parent", [](auto&, auto& c, auto&) { c.m_expected_hashes[0] = unknown_id(4); },
       "Sent invalid chain", 0, true},
      {"ahead of the expected height", [](auto&, auto& c, auto&) { c.m_expected_height -= 1; },
       "sent block ahead of expected height, dropping connection", 0, true},
      {"not requested",
       [](auto&, auto& c, auto& chain) { c.m_requested_objects.erase(chain.ids(chain.ours + 1, chain.ours + 2)[0]); },
       " wasn't requested, dropping connection", 0, true},
      {"a transaction too many",
       [](auto& r, auto&, auto&) { r.blocks.back().txs.emplace_back(std::string("tx"), crypto::null_hash); },
       " mismatch with block_complete_entry.m_txs.size()=1, dropping connection", 0, true},
      {"a requested block left out",
       [](auto&, auto& c, auto&) { c.m_requested_objects.insert(unknown_id(5)); },
       "returned not all requested objects (context.m_requested_objects.size()=1), dropping connection", 0, true},
      {"pruned entry not asked for", [](auto& r, auto&, auto&) { r.blocks[0].pruned = true; },
       "returned a pruned block, dropping connection", 0, true},
      {"weight of a full entry", [](auto& r, auto&, auto&) { r.blocks[0].block_weight = 1000; },
       "returned a block weight for a non pruned block, dropping connection", 0, true},
      {"prunable hash of a full entry", [](auto& r, auto&, auto&) { r.blocks[0].txs[0].prunable_hash = unknown_id(6); },
       "returned at least one pruned object which we did not expect, dropping connection", 0, true},
      {"lower than claimed at -1",
       [](auto&, auto& c, auto&) {
         // The response keeps reporting the real top, now five below what the peer is recorded as
         // having claimed.
         c.m_remote_blockchain_height = c.m_remote_blockchain_height + 5;
         c.m_score = -1;
       },
       "Claims ", 5, false},
  };
  for (const objects_row& row : rows) {
    SCOPED_TRACE(row.name);
    handler_node n;
    NOTIFY_RESPONSE_GET_OBJECTS::request_t r{};
    ask_for_the_rest(n.chain, *n.peer, r);
    row.change(r, *n.peer, n.chain);
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, r, *n.peer), -1);
    // The output of a failed check is cut to 4000 characters, as a row may leave a long log.
    EXPECT_TRUE(log.contains(row.line)) << log.text().substr(0, 4000);
    EXPECT_EQ(n.node.endpoint.drops(), 1u);
    EXPECT_EQ(n.node.endpoint.host_fail(PEER_HOST), row.host_score);
    EXPECT_EQ(n.node.handler->bad_spans_downloaded(), row.bad_span ? 1u : 0u);
    // A refused response must leave nothing behind: no blocks waiting in the queue and no change
    // in the chain's height.
    EXPECT_EQ(filled_spans(*n.node.handler), 0u);
    EXPECT_EQ(n.node.chain().get_current_blockchain_height(), n.chain.ours);
  }
}

TEST(ProtocolObjectResponse, AcceptedSpanIsAddedToTheChain) {
  handler_node n;
  NOTIFY_RESPONSE_GET_OBJECTS::request_t r{};
  ask_for_the_rest(n.chain, *n.peer, r);
  // No chain entry is handled in this test, so the target height that one would have set is given
  // by hand.
  n.node.chain().set_target_blockchain_height(n.chain.fixture.height());
  test_support::log_capture log;
  // This single call covers the whole path: the blocks are checked against the context, queued,
  // and added to the chain before it returns. That is why the height and the emptied queue can be
  // checked straight away.
  ASSERT_EQ(n.node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, r, *n.peer), 1);
  EXPECT_EQ(n.node.endpoint.drops(), 0u);
  EXPECT_EQ(n.node.chain().get_current_blockchain_height(), n.chain.fixture.height());
  EXPECT_EQ(filled_spans(*n.node.handler), 0u);
  EXPECT_TRUE(log.contains("Synced " + std::to_string(n.chain.fixture.height()) + "/")) << log.text();
  EXPECT_EQ(n.peer->m_last_peer_block_hash, n.chain.ids(n.chain.fixture.height() - 1, n.chain.fixture.height())[0]);
}

// A block entry whose transfer belongs to another block drops the span's
// sender with an error line: the entry is malformed, no block rule failed.
TEST(ProtocolObjectResponse, ATransferOfAnotherBlockIsAnError) {
  handler_node n;
  NOTIFY_RESPONSE_GET_OBJECTS::request_t r{};
  ask_for_the_rest(n.chain, *n.peer, r);
  n.node.chain().set_target_blockchain_height(n.chain.fixture.height());
  // The shared chain's first two blocks past the node's top carry one
  // transfer each.
  ASSERT_EQ(r.blocks[0].txs.size(), 1u);
  // Both sizes are asserted before the swap, since indexing an empty list would be undefined
  // behaviour.
  ASSERT_EQ(r.blocks[1].txs.size(), 1u);
  // Only the blobs change places, so each entry still has as many transactions as its block lists.
  // The mismatch therefore gets past the count check and shows up only when the transactions
  // themselves are handled.
  std::swap(r.blocks[0].txs[0].blob, r.blocks[1].txs[0].blob);
  test_support::log_capture log;
  // Lets through this category from error level up and otherwise only fatal lines. Finding the
  // message thus also proves its level: as a warning it would not be captured.
  mlog_set_log("*:FATAL,net.nd:ERROR");
  n.node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, r, *n.peer);
  EXPECT_TRUE(log.contains("transaction parsing failed for 1 or more txs in NOTIFY_RESPONSE_GET_OBJECTS,dropping "
                           "connections"))
      << log.text();
  EXPECT_EQ(n.node.endpoint.drops(), 1u);
}

// ---- the notification map ----

// Each message through the map, with what it leaves in the log: only the
// map's errors ("nd.block_queue") and the traffic lines are let through.
TEST(ProtocolNotificationMap, KnownUnknownAndBrokenMessages) {
  struct row {
    const char* what;
    bool notify;
    int command;
    std::string body;
    std::int32_t result;
    bool handled;
    // Text and exact number of occurrences, so a line logged twice fails as surely as a missing
    // one.
    std::vector<std::pair<std::string, std::size_t>> lines;
  };
  // An empty request is still a well-formed document. The rows with a wrong number or a wrong kind
  // of call reuse it, so their failure cannot come from the body.
  const std::string chain_request = protocol_test::encode<nodara::NOTIFY_REQUEST_CHAIN>({});
  const std::string size = std::to_string(chain_request.size());
  const std::vector<row> rows = {
      {"a known notification", true, nodara::NOTIFY_REQUEST_CHAIN::ID, chain_request, 1, true,
       {{"] " + size + " bytes received for category command-2006 initiated by peer", 1}}},
      {"a body that is no document", true, nodara::NOTIFY_REQUEST_CHAIN::ID, "xyz", -1, true,
       {{"] 3 bytes received/corrupt for category command-2006 initiated by peer", 1}}},
      {"number 2005", true, 2005, chain_request, 0, false,
       {{"Unknown command:2005", 1}, {"] " + size + " bytes received/corrupt for category invalid-command", 1}}},
      {"a known number as a request", false, nodara::NOTIFY_REQUEST_CHAIN::ID, chain_request, -6, false,
       {{"Unknown command:2006", 1}, {"invalid-command", 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    handler_node n;
    test_support::log_capture log;
    mlog_set_log("*:FATAL,nd.block_queue:ERROR,net.p2p.traffic:INFO");
    lattis::byte_stream unused;
    // Starts as the opposite of the expected value, so the check below passes only if the call
    // really sets it. A corrupt body of a known notification counts as handled even though the
    // result is -1.
    bool handled = !r.handled;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.body.data());
    // The span is a view and owns nothing; the bytes stay in the row's body, which outlives the
    // call.
    EXPECT_EQ(n.node.handler->handle_invoke_map(r.notify, r.command, lattis::span<const std::uint8_t>(bytes, r.body.size()),
                                                unused, *n.peer, handled),
              r.result);
    EXPECT_EQ(handled, r.handled);
    for (const auto& line : r.lines) EXPECT_EQ(log.count(line.first), line.second) << line.first << " in " << log.text();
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
    // The counter stays at 100 or below, so the cast to one byte loses nothing and the ids are all
    // different.
    for (std::size_t i = 0; i < r.unknown; ++i) req.blocks.push_back(unknown_id(static_cast<std::uint8_t>(i)));
    if (r.known) {
      // The node's top two blocks, at heights ours - 2 and ours - 1. They are added after the
      // unknown ids, so the handler has to get past the misses to find them.
      for (const crypto::hash& id : n.chain.ids(n.chain.ours - 2, n.chain.ours)) req.blocks.push_back(id);
    }
    test_support::log_capture log;
    EXPECT_EQ(n.node.handler->handle_request_get_objects(NOTIFY_REQUEST_GET_OBJECTS::ID, req, *n.peer), r.result);
    EXPECT_TRUE(log.contains(r.line)) << log.text();
    const auto sent = n.node.endpoint.sent_messages();
    // A refused request costs the peer its connection but adds nothing to its host's score, and no
    // answer is sent. Unknown ids are no ground for refusal: 100 of them are answered with 100
    // missed ids, while 101 ids exceed the limit.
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
      // The second block returned is the second known one requested, so the blocks found keep the
      // order of the request.
      EXPECT_EQ(rsp.blocks[1].block, n.chain.fixture.block_blob(n.chain.ours - 1));
    }
  }
}

// ---- two handlers ----

TEST(ProtocolSync, EmptyNodeReachesThePeersChain) {
  const sync_chain& chain = shared_sync_chain();
  core_test::test_machine machine;
  // A height of 1 means that this node holds the genesis block alone, the least it can share with
  // its peer.
  handler_harness empty(chain.fixture, 1, machine);
  handler_harness full(chain.fixture, chain.fixture.height(), machine);
  protocol_test::wire w(empty, full, 1, 2);
  test_support::log_capture log;
  w.handshake();
  // An assertion, because the checks below make sense only once the exchange of messages has run
  // to its end.
  ASSERT_TRUE(w.pump());
  EXPECT_EQ(empty.chain().get_current_blockchain_height(), chain.fixture.height());
  // Compares the stored tables and not just the heights, so a block or transfer stored differently
  // by synchronisation would be noticed.
  EXPECT_EQ(test_support::tables_of(empty.chain().get_blockchain_storage()),
            test_support::tables_of(full.chain().get_blockchain_storage()));
  EXPECT_TRUE(log.contains("SYNCHRONIZATION started"));
  EXPECT_TRUE(log.contains("You are now synchronized with the network."));
  EXPECT_TRUE(empty.handler->is_synchronized());
  EXPECT_EQ(w.a_side().m_state, context_t::state_normal);
  EXPECT_EQ(empty.endpoint.drops(), 0u);
  EXPECT_EQ(full.endpoint.drops(), 0u);
}

}  // namespace

namespace {

// ---- a span that fails verification ----

TEST(ProtocolBadSpan, TheSenderIsChargedBeforeItsHostIsCutOff) {
  struct row {
    const char* name;
    test_support::invalid_block kind;
  };
  const std::vector<row> rows = {
      {"wrong major version", test_support::invalid_block::wrong_major_version},
      {"miner pays itself too much", test_support::invalid_block::miner_tx_overpays},
  };
  // Comes before the fixture so that the scope is in force for its blocks and for the invalid ones
  // made in the loop.
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks(30);
  const std::uint64_t ours = fixture.height();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const nodara::block bad = fixture.make_invalid_block(r.kind);
    const crypto::hash bad_id = nodara::get_block_hash(bad);
    core_test::test_machine machine;
    handler_harness node(fixture, ours, machine);
    node.chain().set_target_blockchain_height(ours + 1);
    auto sender = protocol_test::make_connection(9);
    // A second connection from the same host that sends nothing. It shows that the cut reaches the
    // whole host and not only the sender.
    auto same_host = protocol_test::make_connection(9, true);
    node.endpoint.add(*sender);
    node.endpoint.add(*same_host);
    context_t& c = *sender;
    c.m_state = context_t::state_synchronizing;
    c.m_expected_hashes_start = ours - 1;
    // The invalid block is announced under its own id, after its real parent. The response then
    // passes the checks on requested ids and chain order, and the block fails where this test
    // needs it to, in verification.
    c.m_expected_hashes = {nodara::get_block_hash(fixture.block_at(ours - 1)), bad_id};
    c.m_requested_objects = {bad_id};
    c.m_expected_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
    c.m_expected_height = ours;
    c.m_last_response_height = ours;
    c.m_remote_blockchain_height = ours + 1;
    NOTIFY_RESPONSE_GET_OBJECTS::request_t response{};
    response.blocks.resize(1);
    response.blocks[0].block = nodara::block_to_blob(bad);
    response.current_blockchain_height = ours + 1;
    test_support::log_capture log;
    // The result is 1 although the peer is dropped: the message itself was in order, and the
    // failure appears only when its block is added to the chain.
    EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, response, c), 1);
    EXPECT_TRUE(log.contains("Block verification failed, dropping connection")) << log.text();
    // The sender is looked up by the span's connection id. Closing the host's connections first
    // would leave that lookup without a match and the charge for the block unmade, so this line
    // must be absent.
    EXPECT_FALSE(log.contains("span connection id not found"));
    // 1 for the block, 5 for the host, 1 for the host's other connection.
    EXPECT_EQ(node.endpoint.host_fail(PEER_HOST), 7u);
    EXPECT_FALSE(node.endpoint.is_open(sender->m_connection_id));
    EXPECT_FALSE(node.endpoint.is_open(same_host->m_connection_id));
    EXPECT_EQ(node.chain().get_current_blockchain_height(), ours);
    EXPECT_EQ(filled_spans(*node.handler), 0u);
  }
}

}  // namespace
