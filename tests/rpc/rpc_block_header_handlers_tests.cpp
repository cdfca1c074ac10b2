// The block header, block and chain download handlers against a core on a real store: a
// chain of a little over a thousand blocks, one of them with two RingCT
// transfers, and an alternative chain of two blocks beside its top. Expected
// values come from the fixture that built the blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "clock_seam.h"
#include "serialization/keyvalue_struct_io.h"
#include "nodara_core/pow_hash.h"
#include "rpc_server_test_support.h"
#include "support/hex_text.h"

using rpc_test::context_from;
using rpc_test::ipv4;
using test_support::hex;

namespace {

// The number of blocks, so the top block is at 1009. It has to stay above 1002, because the range
// cases ask for heights up to 1002 and the count cases need more than 1000 blocks above the
// genesis block.
constexpr std::uint64_t CHAIN_HEIGHT = 1010;
// One check on the raw JSON repeats this value as the literal 5000, so the two must change
// together.
constexpr std::uint64_t ALT_WEIGHT = 5000;  // of the lower alternative block, unlike any main-chain block

// The chain every case reads: built once, never changed by a case.
struct header_chain {
  // The order matters: the whole main chain is made first, then the core is fed with it, then the
  // fork is filed beside it, and the pool is filled last. Each failure throws, since a constructor
  // cannot use the ASSERT macros.
  header_chain() {
    // Account 0 sends the two transfers of the next step, so it first needs two outputs old enough
    // to be spent.
    fixture.add_blocks_until_spendable(0, 2);
    transfers = fixture.transfers({{0, 1, 1000000000}, {0, 2, 2000000000}});
    // Read before the block is added: the height counts the blocks so far, which is the height the
    // next block takes.
    transfer_height = fixture.height();
    fixture.add_block(0, transfers);
    // Account 1 is the sender of the three pool transactions made in fill_pool, hence three
    // spendable outputs.
    fixture.add_blocks_until_spendable(1, 3);
    // Fills the chain up to exactly CHAIN_HEIGHT blocks. The subtraction is unsigned, so the steps
    // above must not have made more blocks than that already, or the count would wrap to a huge
    // number.
    fixture.add_blocks(CHAIN_HEIGHT - fixture.height());
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());

    // Two blocks beside the top two, mined by another account: filed as an
    // alternative chain of the same cumulative difficulty.
    fork = std::make_unique<test_support::chain_fixture>(fixture.fork_at(CHAIN_HEIGHT - 2));
    test_support::block_shape shape;
    shape.weight = ALT_WEIGHT;
    // The lower block gets the special weight and the upper one an ordinary weight, so a case can
    // tell whether the figures come from the alternative record or from the main-chain block of
    // the same height.
    fork->add_given_block(fork->make_shaped_block(1, {}, shape), {});
    fork->add_block(1);
    // The lower block goes first because it is the parent of the upper one. Success here means
    // neither added to the main chain nor failed: with equal cumulative difficulty the core keeps
    // the chain it already has.
    for (std::uint64_t height : {CHAIN_HEIGHT - 2, CHAIN_HEIGHT - 1}) {
      nodara::block_verification_context bvc;
      nodara::pool_supplement none;
      if (!h.core->handle_single_incoming_block(fork->block_blob(height), nullptr, bvc, none, true) ||
          bvc.m_added_to_main_chain || bvc.m_verification_failed)
        throw std::runtime_error("the alternative block was not filed: " + test_support::describe(bvc));
    }
    fill_pool();
  }

  // Three transfers in the pool: one broadcast, one in its stem phase and
  // one not to be relayed; only the first is shown to restricted callers.
  void fill_pool() {
    const std::vector<nodara::transaction> txs =
        fixture.transfers({{1, 2, 100000000}, {1, 3, 100000000}, {1, 0, 100000000}});
    // Runs parallel to the transactions above, so pool_ids keeps this order too. Cases rely on
    // index 0 being the broadcast one.
    const nodara::relay_method methods[] = {nodara::relay_method::fluff, nodara::relay_method::stem,
                                            nodara::relay_method::none};
    for (std::size_t i = 0; i < txs.size(); ++i) {
      nodara::tx_verification_context tvc;
      // The last argument is true for the broadcast transaction alone; the stem and unrelayed ones
      // are handed over with false.
      if (!h.core->handle_incoming_tx(nodara::tx_to_blob(txs[i]), tvc, methods[i], methods[i] == nodara::relay_method::fluff) ||
          tvc.m_verification_failed)
        throw std::runtime_error("a pool transaction was refused: " + test_support::describe(tvc));
      pool_ids.push_back(nodara::get_transaction_hash(txs[i]));
    }
  }

  // Hashes the fixture's block instead of asking the core, which keeps the expected value
  // independent of the handlers under test.
  crypto::hash id(std::uint64_t height) const { return nodara::get_block_hash(fixture.block_at(height)); }
  crypto::hash alt_id(std::uint64_t height) const { return nodara::get_block_hash(fork->block_at(height)); }

  // Declared first so that it is in force before the fixture mines a block and ends after the core
  // has been destroyed. The expected proof-of-work hashes in the cases are computed with the
  // matching test hash.
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  std::unique_ptr<test_support::chain_fixture> fork;
  std::vector<nodara::transaction> transfers;
  std::uint64_t transfer_height = 0;
  std::vector<crypto::hash> pool_ids;  // broadcast, stem, unrelayed
  core_test::core_harness h;
  rpc_test::node_double p2p;
};

// The weight the chain gives a block of the fixture: its miner transaction's
// blob and the weights of its transactions.
std::uint64_t weight_of(const test_support::chain_fixture& fixture, std::uint64_t height) {
  // The miner transaction counts with its plain blob size, while the transfers go through the
  // weight function, which is given their blob size.
  std::uint64_t weight = nodara::tx_to_blob(fixture.block_at(height).miner_tx).size();
  for (const nodara::transaction& tx : fixture.block_txs(height))
    weight += nodara::get_transaction_weight(tx, nodara::tx_to_blob(tx).size());
  return weight;
}

// Adds up what the miner transaction pays out. In a block with transfers this includes their fees,
// so the coinbase case has to subtract them to get the emission.
std::uint64_t reward_of(const nodara::block& b) {
  std::uint64_t sum = 0;
  for (const nodara::tx_out& out : b.miner_tx.vout) sum += out.amount;
  return sum;
}

// The error object of a JSON-RPC reply: its code and message, read as a client reads them.
std::pair<std::int64_t, std::string> error_of(const std::string& body) {
  lattis::serialization::portable_storage document;
  std::pair<std::int64_t, std::string> out{0, ""};
  // An unreadable body, or one without an error section, comes back as code 0 with the body as
  // text. The comparison in the case then fails and prints the reply, and nothing is dereferenced.
  if (!document.load_from_json(body)) return {0, "unparsable: " + body};
  const auto error = document.open_section("error", nullptr);
  if (error == nullptr) return {0, "no error: " + body};
  document.get_value("code", out.first, error);
  document.get_value("message", out.second, error);
  return out;
}

// The cases share one chain, one open server and one restricted server. A case that changes the
// state of the network double or the core's target height must put it back, or the cases run after
// it would see the change.
class RpcBlockHeaders : public rpc_test::chain_servers_test<header_chain> {
 protected:
  // The header of a main-chain block as the fixture made it.
  static void expect_main_header(const nodara::block_header_response& header, std::uint64_t height) {
    const test_support::chain_fixture& f = chain->fixture;
    const nodara::block& b = f.block_at(height);
    SCOPED_TRACE("height " + std::to_string(height));
    EXPECT_EQ(header.major_version, b.major_version);
    EXPECT_EQ(header.minor_version, b.minor_version);
    EXPECT_EQ(header.timestamp, b.timestamp);
    EXPECT_EQ(header.prev_hash, hex(b.prev_id));
    EXPECT_EQ(header.nonce, b.nonce);
    EXPECT_FALSE(header.orphan_status);
    EXPECT_EQ(header.height, height);
    // Depth counts the blocks above this one. With 1010 blocks the top at 1009 has depth 0 and the
    // genesis block has depth 1009.
    EXPECT_EQ(header.depth, f.height() - height - 1);
    EXPECT_EQ(header.hash, hex(chain->id(height)));
    EXPECT_EQ(header.difficulty, 1u);
    EXPECT_EQ(header.wide_difficulty, "0x1");
    EXPECT_EQ(header.difficulty_top64, 0u);
    // With difficulty 1 per block the cumulative value is the number of blocks up to and including
    // this one, so height 5 gives 6.
    EXPECT_EQ(header.cumulative_difficulty, height + 1);
    EXPECT_EQ(header.cumulative_difficulty_top64, 0u);
    EXPECT_EQ(header.reward, reward_of(b));
    EXPECT_EQ(header.block_size, weight_of(f, height));
    EXPECT_EQ(header.block_weight, header.block_size);
    EXPECT_NE(header.long_term_weight, 0u);  // the chain's own rule; an alternative block has none
    EXPECT_EQ(header.num_txes, f.block_txs(height).size());
    // Stays empty because the callers of this helper do not set fill_pow_hash. The hash itself is
    // checked in the case on restricted calls.
    EXPECT_EQ(header.pow_hash, "");
    EXPECT_EQ(header.miner_tx_hash, hex(nodara::get_transaction_hash(b.miner_tx)));
  }

  // Both ends of the range are included. The handler's return value goes into ok and its error
  // into the caller's object, so that accepted and refused calls can be made the same way. A null
  // ctx stands for a call from inside the process.
  nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response range(std::uint64_t start, std::uint64_t end,
                                                             nodara::core_rpc_server& on,
                                                             const lattis::net_utils::connection_context_base* ctx,
                                                             lattis::json_rpc::error& error, bool& ok) {
    nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request req;
    req.start_height = start;
    req.end_height = end;
    nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response res;
    ok = on.on_get_block_headers_range(req, res, error, ctx);
    return res;
  }
};

// The same block is reached through the four header methods: last, by height, by range and by
// hash. They must all describe it with the figures expect_main_header derives from the fixture.
TEST_F(RpcBlockHeaders, HeadersOfTheMainChainCarryTheBlocksFigures) {
  lattis::json_rpc::error error;
  const std::uint64_t top = CHAIN_HEIGHT - 1;

  nodara::COMMAND_RPC_GET_LAST_BLOCK_HEADER::request last_req;
  nodara::COMMAND_RPC_GET_LAST_BLOCK_HEADER::response last;
  ASSERT_TRUE(server->on_get_last_block_header(last_req, last, error, nullptr));
  EXPECT_EQ(last.status, "OK");
  expect_main_header(last.block_header, top);
  EXPECT_EQ(last.block_header.depth, 0u);

  // Takes both ends of the chain, the first block after genesis, and the block with transfers,
  // whose weight, reward and transaction count differ from those of an empty block.
  for (std::uint64_t height : {std::uint64_t(0), std::uint64_t(1), chain->transfer_height, top}) {
    nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request req;
    req.height = height;
    nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response res;
    ASSERT_TRUE(server->on_get_block_header_by_height(req, res, error, nullptr)) << error.message;
    expect_main_header(res.block_header, height);
  }
  // Guards the data: if the transfers were missing from this block, the count check above would
  // compare zero with zero and prove little.
  EXPECT_EQ(chain->fixture.block_txs(chain->transfer_height).size(), 2u);

  bool ok = false;
  // Equal start and end are a valid range of one header, here at the very top.
  const auto one = range(top, top, *server, nullptr, error, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(one.headers.size(), 1u);
  expect_main_header(one.headers[0], top);

  const auto some = range(chain->transfer_height - 1, chain->transfer_height + 1, *server, nullptr, error, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(some.headers.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) expect_main_header(some.headers[i], chain->transfer_height - 1 + i);

  // The single hash and the list may be sent in one request. The first fills block_header and the
  // list fills block_headers in the order asked, so 7 comes before the transfer block.
  nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request by_hash;
  by_hash.hash = hex(chain->id(5));
  by_hash.hashes = {hex(chain->id(7)), hex(chain->id(chain->transfer_height))};
  nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response found;
  ASSERT_TRUE(server->on_get_block_header_by_hash(by_hash, found, error, nullptr)) << error.message;
  expect_main_header(found.block_header, 5);
  ASSERT_EQ(found.block_headers.size(), 2u);
  expect_main_header(found.block_headers[0], 7);
  expect_main_header(found.block_headers[1], chain->transfer_height);
}

// Beyond the header, the answer must carry the block's own serialised bytes and the transaction
// hashes in the block's order, without the miner transaction, which has a field of its own.
TEST_F(RpcBlockHeaders, GetBlockAnswersTheWholeBlock) {
  lattis::json_rpc::error error;
  const std::uint64_t height = chain->transfer_height;
  const nodara::block& b = chain->fixture.block_at(height);
  // By height, and by hash with a height that names another block: the hash wins.
  for (const bool by_hash : {false, true}) {
    nodara::COMMAND_RPC_GET_BLOCK::request req;
    if (by_hash) {
      req.hash = hex(chain->id(height));
      req.height = 3;
    } else {
      req.height = height;
    }
    nodara::COMMAND_RPC_GET_BLOCK::response res;
    ASSERT_TRUE(server->on_get_block(req, res, error, nullptr)) << error.message;
    EXPECT_EQ(res.status, "OK");
    expect_main_header(res.block_header, height);
    EXPECT_EQ(res.miner_tx_hash, hex(nodara::get_transaction_hash(b.miner_tx)));
    ASSERT_EQ(res.tx_hashes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
      EXPECT_EQ(res.tx_hashes[i], hex(nodara::get_transaction_hash(chain->fixture.block_txs(height)[i])));
    EXPECT_EQ(res.blob, test_support::hex(chain->fixture.block_blob(height)));
    // Checks just that the JSON text of the block is there; its content is covered by the header
    // and blob checks.
    EXPECT_NE(res.json.find("\"major_version\""), std::string::npos);
  }
}

TEST_F(RpcBlockHeaders, AlternativeBlocksShowTheirOwnRecord) {
  lattis::json_rpc::error error;
  const std::uint64_t lower = CHAIN_HEIGHT - 2;
  const std::uint64_t upper = CHAIN_HEIGHT - 1;
  nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request req;
  // The lower block is asked for first, so the loop can find each header at index height - lower.
  req.hashes = {hex(chain->alt_id(lower)), hex(chain->alt_id(upper))};
  nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response res;
  ASSERT_TRUE(server->on_get_block_header_by_hash(req, res, error, nullptr)) << error.message;
  ASSERT_EQ(res.block_headers.size(), 2u);
  for (std::uint64_t height : {lower, upper}) {
    const nodara::block_header_response& header = res.block_headers[height - lower];
    SCOPED_TRACE("alternative height " + std::to_string(height));
    EXPECT_TRUE(header.orphan_status);
    EXPECT_EQ(header.height, height);
    // Measured against the height of the main chain, as for an ordinary block: the upper one has
    // depth 0 and the lower one depth 1.
    EXPECT_EQ(header.depth, CHAIN_HEIGHT - height - 1);
    EXPECT_EQ(header.hash, hex(chain->alt_id(height)));
    EXPECT_EQ(header.prev_hash, hex(chain->fork->block_at(height).prev_id));
    EXPECT_EQ(header.difficulty, 1u);  // the difference to its parent, main-chain or alternative
    EXPECT_EQ(header.cumulative_difficulty, height + 1);
    EXPECT_EQ(header.long_term_weight, 0u);  // the record keeps none
    EXPECT_EQ(header.reward, reward_of(chain->fork->block_at(height)));
  }
  // The main-chain block at the same height has another weight.
  EXPECT_EQ(res.block_headers[0].block_weight, ALT_WEIGHT);
  // Guards the data: were the two weights equal, the check before this one could pass with the
  // main-chain block's figures.
  EXPECT_NE(weight_of(chain->fixture, lower), ALT_WEIGHT);
  EXPECT_EQ(res.block_headers[1].block_weight, weight_of(*chain->fork, upper));

  nodara::COMMAND_RPC_GET_BLOCK::request block_req;
  block_req.hash = hex(chain->alt_id(lower));
  nodara::COMMAND_RPC_GET_BLOCK::response block;
  ASSERT_TRUE(server->on_get_block(block_req, block, error, nullptr)) << error.message;
  EXPECT_TRUE(block.block_header.orphan_status);
  EXPECT_EQ(block.blob, test_support::hex(chain->fork->block_blob(lower)));

  // Written, the orphan header has no long-term weight key.
  const auto reply = rpc_test::call(*server, "/json_rpc",
                                    R"({"jsonrpc":"2.0","id":1,"method":"getblockheaderbyhash","params":{"hash":")" +
                                        hex(chain->alt_id(lower)) + R"("}})");
  // Looks at the raw text because a loaded structure could not tell a missing long_term_weight key
  // from one written as 0. The search strings include the space the server writes after the colon.
  EXPECT_NE(reply.m_body.find("\"orphan_status\": true"), std::string::npos) << reply.m_body;
  EXPECT_EQ(reply.m_body.find("long_term_weight"), std::string::npos) << reply.m_body;
  EXPECT_NE(reply.m_body.find("\"block_weight\": 5000"), std::string::npos) << reply.m_body;
}

// The wrong inputs sit right at the limits: height 1010 is the first one that does not exist, and
// a range with start 5 and end 4 is reversed by one.
TEST_F(RpcBlockHeaders, BadRequestsAnswerTheirErrors) {
  const std::string top_text = std::to_string(CHAIN_HEIGHT - 1);
  const std::string height_text = std::to_string(CHAIN_HEIGHT);
  // Sixty-four digits parse as a hash but name no block, while sixty-three do not parse at all.
  // The two mistakes must give different codes and messages.
  const std::string unknown(64, 'a');
  const std::string short_hash(63, 'a');
  // In the last row the first hash of the list is known and the second is not. One unknown hash is
  // enough to turn the whole call into an error, and the message names that hash.
  const struct {
    const char* method;
    std::string params;
    std::int64_t code;
    std::string message;
  } rows[] = {
      {"getblockheadersrange", R"({"start_height":0,"end_height":)" + height_text + "}", -2,
       "Invalid start/end heights."},
      {"getblockheadersrange", R"({"start_height":)" + height_text + R"(,"end_height":)" + height_text + "}", -2,
       "Invalid start/end heights."},
      {"getblockheadersrange", R"({"start_height":5,"end_height":4})", -2, "Invalid start/end heights."},
      {"getblockheaderbyheight", R"({"height":)" + height_text + "}", -2,
       "Requested block height: " + height_text + " greater than current top block height: " + top_text},
      {"getblock", R"({"height":)" + height_text + "}", -2,
       "Requested block height: " + height_text + " greater than current top block height: " + top_text},
      {"getblock", R"({"hash":")" + short_hash + R"("})", -1,
       "Failed to parse hex representation of block hash. Hex = " + short_hash + "."},
      {"getblock", R"({"hash":")" + unknown + R"("})", -5,
       "Internal error: can't get block by hash. Hash = " + unknown + "."},
      {"getblockheaderbyhash", R"({"hash":")" + short_hash + R"("})", -1,
       "Failed to parse hex representation of block hash. Hex = " + short_hash + "."},
      {"getblockheaderbyhash", R"({"hashes":[")" + hex(chain->id(1)) + R"(",")" + unknown + R"("]})", -5,
       "Internal error: can't get block by hash. Hash = " + unknown + "."},
  };
  for (const auto& row : rows) {
    const auto reply = rpc_test::call(*server, "/json_rpc",
                                      std::string(R"({"jsonrpc":"2.0","id":7,"method":")") + row.method +
                                          R"(","params":)" + row.params + "}");
    SCOPED_TRACE(std::string(row.method) + " " + row.params);
    // A refused JSON-RPC call is still a successful HTTP exchange; the failure is carried in the
    // body alone.
    EXPECT_EQ(reply.m_status_code, 200);
    EXPECT_EQ(error_of(reply.m_body), std::make_pair(row.code, row.message));
  }
}

// Both spellings must be registered for each method. An unknown method would answer with an error
// and no status, so the two text checks are enough here and the content is left to the other
// cases.
TEST_F(RpcBlockHeaders, EveryMethodAnswersUnderBothNames) {
  const std::string height_params = R"({"height":2})";
  const struct {
    const char* long_name;
    const char* short_name;
    std::string params;
  } rows[] = {
      {"get_last_block_header", "getlastblockheader", "{}"},
      {"get_block_header_by_hash", "getblockheaderbyhash", R"({"hash":")" + hex(chain->id(2)) + R"("})"},
      {"get_block_headers_range", "getblockheadersrange", R"({"start_height":2,"end_height":2})"},
      {"get_block_header_by_height", "getblockheaderbyheight", height_params},
      {"get_block", "getblock", height_params},
  };
  for (const auto& row : rows) {
    for (const char* name : {row.long_name, row.short_name}) {
      const auto reply = rpc_test::call(*server, "/json_rpc",
                                        std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + name +
                                            R"(","params":)" + row.params + "}");
      EXPECT_NE(reply.m_body.find("\"status\": \"OK\""), std::string::npos) << name << ": " << reply.m_body;
      EXPECT_EQ(reply.m_body.find("\"error\""), std::string::npos) << name << ": " << reply.m_body;
    }
  }
}

// A bound applies when two things meet: the server is restricted and the call has a connection
// context. The open server and the call without a context show that either one alone does not
// trigger it.
TEST_F(RpcBlockHeaders, RestrictedCallsAreBoundedAndGetNoPowHash) {
  const auto remote = context_from("203.0.113.5");
  lattis::json_rpc::error error;
  bool ok = false;

  // Header ranges: a difference of 1000 (1001 headers) is served, 1001 is not.
  const auto served = range(1, 1001, *restricted, &remote, error, ok);
  ASSERT_TRUE(ok) << error.message;
  EXPECT_EQ(served.headers.size(), 1001u);
  // The response is dropped, since ok and the error object carry all that is checked. Heights 1 to
  // 1002 are a difference of 1001, one above the bound.
  range(1, 1002, *restricted, &remote, error, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error.code, -19);
  EXPECT_EQ(error.message, "Too many block headers requested.");
  range(1, 1002, *server, &remote, error, ok);
  EXPECT_TRUE(ok);  // unrestricted
  range(1, 1002, *restricted, nullptr, error, ok);
  EXPECT_TRUE(ok);  // inside the process

  // Headers by hash: 1000 hashes are served, 1001 are not; the single hash is not counted.
  for (const std::size_t count : {std::size_t(1000), std::size_t(1001)}) {
    nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request req;
    req.hash = hex(chain->id(3));
    // The same hash is repeated, which shows that entries are counted and not distinct blocks. The
    // single hash in req.hash would make 1001 in the accepted round, yet that round is still
    // served.
    req.hashes.assign(count, hex(chain->id(4)));
    nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response res;
    // A fresh error object for each round, so the code checked belongs to this call and not to the
    // refused range above.
    lattis::json_rpc::error by_hash_error;
    const bool answered = restricted->on_get_block_header_by_hash(req, res, by_hash_error, &remote);
    EXPECT_EQ(answered, count == 1000) << count;
    if (answered) {
      EXPECT_EQ(res.block_headers.size(), 1000u);
    } else {
      EXPECT_EQ(by_hash_error.code, -19);
      EXPECT_EQ(by_hash_error.message, "Too many block headers requested in restricted mode");
    }
  }

  // The proof-of-work hash: computed only for unrestricted calls.
  const std::uint64_t height = chain->transfer_height;
  // Computed directly from the fixture's block with the test hash function, so the handler's value
  // is compared with an independent result.
  const std::string expected = hex(nodara::block_pow_hash(test_support::test_pow_hash(), nullptr,
                                                          chain->fixture.block_at(height), height, nullptr));
  // The three combinations of server and context: open with a remote caller, restricted with a
  // remote caller, and restricted from inside the process. The middle one alone gets an empty
  // field.
  const struct {
    nodara::core_rpc_server* on;
    const lattis::net_utils::connection_context_base* ctx;
    std::string pow_hash;
  } rows[] = {{server.get(), &remote, expected}, {restricted.get(), &remote, ""}, {restricted.get(), nullptr, expected}};
  for (const auto& row : rows) {
    nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request req;
    req.height = height;
    req.fill_pow_hash = true;
    nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response res;
    ASSERT_TRUE(row.on->on_get_block_header_by_height(req, res, error, row.ctx));
    EXPECT_EQ(res.block_header.pow_hash, row.pow_hash);
  }
  nodara::COMMAND_RPC_GET_BLOCK::request block_req;
  block_req.height = height;
  block_req.fill_pow_hash = true;
  nodara::COMMAND_RPC_GET_BLOCK::response block;
  // The request succeeds although it asks for the hash; the wish is ignored rather than refused,
  // for whole blocks as for single headers.
  ASSERT_TRUE(restricted->on_get_block(block_req, block, error, &remote));
  EXPECT_EQ(block.block_header.pow_hash, "");

  // Over the wire, the JSON-RPC answer of a refused range is -19 in HTTP 200.
  const auto reply = rpc_test::call(*restricted, "/json_rpc",
                                    R"({"jsonrpc":"2.0","id":1,"method":"getblockheadersrange",)"
                                    R"("params":{"start_height":0,"end_height":1001}})",
                                    ipv4("203.0.113.5"));
  EXPECT_EQ(reply.m_status_code, 200);
  EXPECT_EQ(error_of(reply.m_body), std::make_pair(std::int64_t(-19), std::string("Too many block headers requested.")));
}

// The charge is a tenth of the header count, rounded down, with a minimum of 1: 5 headers cost 1
// instead of 0, 15 cost 1, 25 cost 2 and 1001 cost 100.
TEST_F(RpcBlockHeaders, HeaderRangesCostATenthOfAHeaderEach) {
  const auto remote = context_from("203.0.113.6");
  const struct {
    std::uint64_t headers, credits;
  } rows[] = {{1, 1}, {5, 1}, {15, 1}, {25, 2}, {1001, 100}};
  for (const auto& row : rows) {
    // The tracker is shared by the whole process and adds up its credits, so it is emptied before
    // each row to see the cost of one call.
    nodara::rpc_tracker::clear();
    lattis::json_rpc::error error;
    bool ok = false;
    // Starting at height 1, the end height equals the number of headers, because both ends are
    // included.
    range(1, row.headers, *server, &remote, error, ok);
    ASSERT_TRUE(ok) << error.message;
    EXPECT_EQ(nodara::rpc_tracker::data()["get_block_headers_range"].credits, row.credits) << row.headers;
  }
  // Calls from inside the process are never charged.
  nodara::rpc_tracker::clear();
  lattis::json_rpc::error error;
  bool ok = false;
  range(1, 25, *server, nullptr, error, ok);
  // A method that was never charged reads as 0 here, so the check holds whether or not the tracker
  // made an entry for it.
  EXPECT_EQ(nodara::rpc_tracker::data()["get_block_headers_range"].credits, 0u);
}

// Being busy is a status and not an error: the handler returns true, but the header keeps its
// initial values, shown here by the empty hash.
TEST_F(RpcBlockHeaders, LastHeaderIsBusyWhileSyncing) {
  chain->p2p.synchronized = false;
  nodara::COMMAND_RPC_GET_LAST_BLOCK_HEADER::request req;
  nodara::COMMAND_RPC_GET_LAST_BLOCK_HEADER::response res;
  lattis::json_rpc::error error;
  const bool answered = server->on_get_last_block_header(req, res, error, nullptr);
  // Put back before the expectations, because the network double is shared with the other cases.
  chain->p2p.synchronized = true;
  EXPECT_TRUE(answered);
  EXPECT_EQ(res.status, "BUSY");
  EXPECT_EQ(res.block_header.hash, "");
}

// Read from the raw text, since what matters is which keys are written. block_size appears even
// when it is 0, while the two weight keys and the list are left out.
TEST_F(RpcBlockHeaders, EmptyHeaderKeepsItsWeightKeysOut) {
  // No hash and no hashes: "OK" with a header of initial values and no list.
  const auto reply =
      rpc_test::call(*server, "/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":"get_block_header_by_hash"})");
  EXPECT_NE(reply.m_body.find("\"status\": \"OK\""), std::string::npos) << reply.m_body;
  EXPECT_NE(reply.m_body.find("\"block_size\": 0"), std::string::npos) << reply.m_body;
  EXPECT_EQ(reply.m_body.find("block_weight"), std::string::npos) << reply.m_body;
  EXPECT_EQ(reply.m_body.find("long_term_weight"), std::string::npos) << reply.m_body;
  // The plural is searched for on purpose; the single block_header key is present in this reply
  // and does not contain it.
  EXPECT_EQ(reply.m_body.find("block_headers"), std::string::npos) << reply.m_body;
}

}  // namespace

// ---- chain download: blocks, blocks by height, hashes, alternative hashes ----

namespace {

// A binary call straight into the server's HTTP entry: the request written
// as a client writes it, the answer read back when it is 200.
template <typename Command>
bool call_bin(nodara::core_rpc_server& server, const std::string& path, const typename Command::request& req,
              typename Command::response& res, lattis::net_utils::network_address from = ipv4("127.0.0.1", 40000),
              int* status_code = nullptr) {
  // The request is stored through its data part, request_t, and travels as the HTTP body. The
  // default sender is a loopback address; cases that test limits pass a remote one.
  lattis::byte_slice body;
  lattis::serialization::store_struct_to_binary(static_cast<const typename Command::request_t&>(req), body);
  const auto reply = rpc_test::call(server, path, std::string(reinterpret_cast<const char*>(body.data()), body.size()),
                                    from);
  // Set before the early return, so a caller that gets false can still tell an HTTP refusal from a
  // body that did not load.
  if (status_code != nullptr) *status_code = reply.m_status_code;
  if (reply.m_status_code != 200) return false;
  EXPECT_EQ(reply.m_mime_type, " application/octet-stream");
  const lattis::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(reply.m_body.data()),
                                               reply.m_body.size());
  return lattis::serialization::load_struct_from_binary(static_cast<typename Command::response_t&>(res), bytes);
}

// The global output indices of a transaction as the fixture numbered its outputs.
std::vector<std::uint64_t> fixture_indices(const test_support::chain_fixture& f, const crypto::hash& tx_hash) {
  // The fixture lists outputs in its own order, while the server answers by position in the
  // transaction. Sorting pairs of position and global index settles that: (1, 40) and (0, 39)
  // become 39, 40. A hash the fixture does not know gives an empty list.
  std::vector<std::pair<std::size_t, std::uint64_t>> found;
  for (const test_support::chain_output& out : f.outputs())
    if (out.tx_hash == tx_hash) found.emplace_back(out.index_in_tx, out.global_index);
  std::sort(found.begin(), found.end());
  std::vector<std::uint64_t> indices;
  for (const auto& entry : found) indices.push_back(entry.second);
  return indices;
}

using getblocks = nodara::COMMAND_RPC_GET_BLOCKS_FAST;

}  // namespace

TEST_F(RpcBlockHeaders, GetBlocksServesBlocksTransactionsAndOutputIndices) {
  const test_support::chain_fixture& f = chain->fixture;
  // One block before the transfers, so that the middle one of the three blocks asked for carries
  // them and its neighbours show the block boundaries.
  const std::uint64_t first = chain->transfer_height - 1;
  for (const bool no_miner_tx : {false, true}) {
    getblocks::request req;
    req.start_height = first;
    req.max_block_count = 3;
    req.no_miner_tx = no_miner_tx;
    getblocks::response res;
    ASSERT_TRUE(call_bin<getblocks>(*server, "/getblocks.bin", req, res));
    EXPECT_EQ(res.status, "OK");
    EXPECT_EQ(res.start_height, first);
    EXPECT_EQ(res.current_height, CHAIN_HEIGHT);
    EXPECT_NE(res.daemon_time, 0u);
    // No pool information was asked for, so its extent stays at 0.
    EXPECT_EQ(res.pool_info_extent, 0u);
    ASSERT_EQ(res.blocks.size(), 3u);
    ASSERT_EQ(res.output_indices.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
      const std::uint64_t height = first + i;
      SCOPED_TRACE("height " + std::to_string(height) + (no_miner_tx ? " without miner tx" : ""));
      // The serialised block is the same with and without no_miner_tx; the flag affects the output
      // indices checked below.
      EXPECT_EQ(res.blocks[i].block, f.block_blob(height));
      const std::vector<nodara::blobdata> blobs = f.block_tx_blobs(height);
      ASSERT_EQ(res.blocks[i].txs.size(), blobs.size());
      for (std::size_t t = 0; t < blobs.size(); ++t) EXPECT_EQ(res.blocks[i].txs[t].blob, blobs[t]);
      const auto& indices = res.output_indices[i].indices;
      // Slot 0 belongs to the miner transaction and transfer t is at t + 1. With no_miner_tx slot
      // 0 stays in place but is empty, so a client's positions do not shift.
      ASSERT_EQ(indices.size(), blobs.size() + 1);
      if (no_miner_tx) {
        EXPECT_TRUE(indices[0].indices.empty());
      } else {
        EXPECT_EQ(indices[0].indices, fixture_indices(f, nodara::get_transaction_hash(f.block_at(height).miner_tx)));
      }
      for (std::size_t t = 0; t < blobs.size(); ++t)
        EXPECT_EQ(indices[t + 1].indices, fixture_indices(f, nodara::get_transaction_hash(f.block_txs(height)[t])));
    }
  }
}

TEST_F(RpcBlockHeaders, GetBlocksBoundsItsCountAndKnowsTheTop) {
  // Asking for 0 means the server's own maximum of 1000, and larger wishes are cut to it. From
  // height 1 there are 1009 blocks, so it is the maximum and not the end of the chain that stops
  // the first three rows.
  const struct {
    std::uint64_t asked, served;
  } rows[] = {{0, 1000}, {5000, 1000}, {1000, 1000}, {10, 10}};
  for (const auto& row : rows) {
    getblocks::request req;
    req.start_height = 1;
    req.max_block_count = row.asked;
    getblocks::response res;
    ASSERT_TRUE(call_bin<getblocks>(*server, "/get_blocks.bin", req, res));
    EXPECT_EQ(res.blocks.size(), row.served) << row.asked;
  }

  // A client at the top gets no blocks.
  getblocks::request at_top;
  // A block history lists the newest id first and ends with the genesis block. Its first id is the
  // current top, so there is nothing left to send and start_height stays 0.
  at_top.block_ids = {chain->id(CHAIN_HEIGHT - 1), chain->id(0)};
  getblocks::response top;
  ASSERT_TRUE(call_bin<getblocks>(*server, "/getblocks.bin", at_top, top));
  EXPECT_EQ(top.status, "OK");
  EXPECT_TRUE(top.blocks.empty());
  EXPECT_EQ(top.start_height, 0u);
  EXPECT_EQ(top.current_height, CHAIN_HEIGHT);

  // A history that ends a few blocks below the top: the blocks after its newest known id.
  getblocks::request behind;
  behind.block_ids = {chain->id(CHAIN_HEIGHT - 4), chain->id(0)};
  getblocks::response rest;
  ASSERT_TRUE(call_bin<getblocks>(*server, "/getblocks.bin", behind, rest));
  // The answer begins with the newest block both sides know, not with the one after it. From 1006
  // to 1009 that makes four blocks.
  EXPECT_EQ(rest.start_height, CHAIN_HEIGHT - 4);
  ASSERT_EQ(rest.blocks.size(), 4u);
  EXPECT_EQ(rest.blocks.back().block, chain->fixture.block_blob(CHAIN_HEIGHT - 1));

  getblocks::request wrong;
  wrong.requested_info = 3;
  getblocks::response refused;
  // The call itself succeeds with HTTP 200 and the refusal stands in the status. The time is
  // filled in even so, while the block list stays empty.
  ASSERT_TRUE(call_bin<getblocks>(*server, "/getblocks.bin", wrong, refused));
  EXPECT_EQ(refused.status, "Failed, wrong requested info");
  EXPECT_NE(refused.daemon_time, 0u);
  EXPECT_TRUE(refused.blocks.empty());
}

TEST_F(RpcBlockHeaders, GetBlocksPoolInfoHidesStemAndUnrelayedFromRestrictedCallers) {
  // Sorts the ids because the order in which the pool hands out its transactions is not part of
  // what is tested.
  const auto ids_of = [](const getblocks::response& res) {
    std::vector<crypto::hash> ids;
    for (const auto& tx : res.added_pool_txs) ids.push_back(tx.tx_hash);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::vector<crypto::hash> all = chain->pool_ids;
  std::sort(all.begin(), all.end());
  // The same remote caller asks both servers, so the difference comes from the server's
  // restriction: all three transactions on the open one, the broadcast one alone on the other.
  const struct {
    nodara::core_rpc_server* on;
    std::vector<crypto::hash> shown;
  } rows[] = {{server.get(), all}, {restricted.get(), {chain->pool_ids[0]}}};
  for (const auto& row : rows) {
    getblocks::request req;
    req.requested_info = getblocks::POOL_ONLY;
    getblocks::response res;
    ASSERT_TRUE(call_bin<getblocks>(*row.on, "/getblocks.bin", req, res, ipv4("203.0.113.20", 40000)));
    EXPECT_EQ(res.status, "OK");
    EXPECT_TRUE(res.blocks.empty());
    // The request names no earlier time, so the answer is a full view of the pool and not a list
    // of changes.
    EXPECT_EQ(res.pool_info_extent, getblocks::POOL_FULL);
    EXPECT_EQ(ids_of(res), row.shown);
    for (const auto& tx : res.added_pool_txs) {
      nodara::transaction parsed;
      // Parses the returned bytes and hashes them again, which proves that blob and id belong to
      // the same transaction.
      ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(tx.tx_blob), parsed, false));
      EXPECT_EQ(nodara::get_transaction_hash(parsed), tx.tx_hash);
    }
  }
  // Blocks and pool together; a pool view from a recent time is incremental.
  getblocks::request both;
  // Starting at the top height leaves one block to serve, so the block count below is exactly 1
  // beside the pool part.
  both.requested_info = getblocks::BLOCKS_AND_POOL;
  both.start_height = CHAIN_HEIGHT - 1;
  both.pool_info_since = static_cast<std::uint64_t>(lattis::wall_time_t()) - 10;
  getblocks::response res;
  ASSERT_TRUE(call_bin<getblocks>(*server, "/getblocks.bin", both, res));
  EXPECT_EQ(res.blocks.size(), 1u);
  EXPECT_NE(res.pool_info_extent, getblocks::POOL_NONE);
}

// A request that cannot be answered counts against the host that sent it. The host is blocked
// exactly at the fourth failure, not earlier, and loopback is not blocked however often it fails.
TEST_F(RpcBlockHeaders, FailedSupplementsBlockARemoteHostAtTheFourth) {
  chain->p2p.unblock_all();
  getblocks::request beyond;
  // Above the top at 1009, so the server has no blocks to offer and the status is "Failed".
  beyond.start_height = CHAIN_HEIGHT + 5;
  for (const char* host : {"203.0.113.30", "127.0.0.1"}) {
    for (int i = 1; i <= 4; ++i) {
      getblocks::response res;
      ASSERT_TRUE(call_bin<getblocks>(*server, "/getblocks.bin", beyond, res, ipv4(host, 40000)));
      EXPECT_EQ(res.status, "Failed");
      // The left side is whether the host is blocked after this call, the right side whether it
      // should be: true for the remote address in round 4 and false in the seven other rounds.
      EXPECT_EQ(chain->p2p.blocked().count(host) != 0, i == 4 && std::string(host) != "127.0.0.1")
          << host << " after " << i;
    }
  }
  // get_hashes counts too: a history of unknown ids only has no fork point.
  chain->p2p.unblock_all();
  // Uses another remote address than the loop above, so failures already counted for that one
  // cannot bring the block forward.
  nodara::COMMAND_RPC_GET_HASHES_FAST::request unknown;
  unknown.block_ids = {crypto::hash{}};
  for (int i = 1; i <= 4; ++i) {
    nodara::COMMAND_RPC_GET_HASHES_FAST::response res;
    ASSERT_TRUE(call_bin<nodara::COMMAND_RPC_GET_HASHES_FAST>(*server, "/gethashes.bin", unknown, res,
                                                             ipv4("203.0.113.31", 40000)));
    EXPECT_EQ(res.status, "Failed");
  }
  EXPECT_EQ(chain->p2p.blocked().count("203.0.113.31"), 1u);
  // Leaves no host blocked in the shared network double for the cases that follow.
  chain->p2p.unblock_all();
}

TEST_F(RpcBlockHeaders, BlocksByHeightAndHashes) {
  using by_height = nodara::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT;
  const test_support::chain_fixture& f = chain->fixture;
  by_height::request req;
  // Asked for out of order on purpose: the answer keeps the order of the request and does not sort
  // by height.
  req.heights = {chain->transfer_height, 2};
  by_height::response res;
  ASSERT_TRUE(call_bin<by_height>(*server, "/getblocks_by_height.bin", req, res));
  EXPECT_EQ(res.status, "OK");
  ASSERT_EQ(res.blocks.size(), 2u);
  EXPECT_EQ(res.blocks[0].block, f.block_blob(chain->transfer_height));
  ASSERT_EQ(res.blocks[0].txs.size(), 2u);
  EXPECT_EQ(res.blocks[0].txs[1].blob, f.block_tx_blobs(chain->transfer_height)[1]);
  EXPECT_EQ(res.blocks[1].block, f.block_blob(2));

  // A height above the top: the blocks before it stay.
  req.heights = {3, CHAIN_HEIGHT};
  ASSERT_TRUE(call_bin<by_height>(*server, "/get_blocks_by_height.bin", req, res));
  EXPECT_EQ(res.status, "Error retrieving block at height " + std::to_string(CHAIN_HEIGHT));
  // The response object is used again and held two blocks before. One block now shows that the
  // earlier content was replaced and that height 3 was served before the missing one stopped the
  // call.
  EXPECT_EQ(res.blocks.size(), 1u);

  // Restricted: 1000 heights pass, 1001 are refused.
  for (const std::size_t count : {std::size_t(1000), std::size_t(1001)}) {
    by_height::request many;
    // The same height is repeated, so the bound counts entries and not distinct blocks. A refused
    // request gets no blocks at all, not the first thousand.
    many.heights.assign(count, 1);
    by_height::response answer;
    ASSERT_TRUE(call_bin<by_height>(*restricted, "/getblocks_by_height.bin", many, answer, ipv4("203.0.113.40", 1)));
    EXPECT_EQ(answer.status, count == 1000 ? "OK" : "Too many blocks requested in restricted mode");
    EXPECT_EQ(answer.blocks.size(), count == 1000 ? 1000u : 0u);
  }

  using hashes = nodara::COMMAND_RPC_GET_HASHES_FAST;
  hashes::request history;
  history.block_ids = {chain->id(CHAIN_HEIGHT - 3), chain->id(0)};
  hashes::response ids;
  ASSERT_TRUE(call_bin<hashes>(*server, "/get_hashes.bin", history, ids));
  EXPECT_EQ(ids.status, "OK");
  EXPECT_EQ(ids.start_height, CHAIN_HEIGHT - 3);
  EXPECT_EQ(ids.current_height, CHAIN_HEIGHT);
  // As with blocks, the list begins with the newest id both sides know, so three ids come back for
  // a client two blocks behind the top.
  const std::vector<crypto::hash> expected = {chain->id(CHAIN_HEIGHT - 3), chain->id(CHAIN_HEIGHT - 2),
                                              chain->id(CHAIN_HEIGHT - 1)};
  EXPECT_EQ(ids.m_block_ids, expected);
}

TEST_F(RpcBlockHeaders, AlternativeBlockHashesOnlyOnAnOpenServer) {
  const auto reply = rpc_test::call(*server, "/get_alt_blocks_hashes", "{}");
  nodara::COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response res;
  ASSERT_TRUE(lattis::serialization::load_struct_from_json(static_cast<nodara::COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t&>(res),
                                                           reply.m_body));
  EXPECT_EQ(res.status, "OK");
  // Both sides are sorted, because the order in which alternative blocks are reported is not fixed
  // by this case.
  std::vector<std::string> expected = {hex(chain->alt_id(CHAIN_HEIGHT - 2)), hex(chain->alt_id(CHAIN_HEIGHT - 1))};
  std::sort(expected.begin(), expected.end());
  std::sort(res.blks_hashes.begin(), res.blks_hashes.end());
  EXPECT_EQ(res.blks_hashes, expected);
  // A restricted server does not offer this path, so the caller sees an ordinary HTTP 404 and not
  // a status in a body.
  EXPECT_EQ(rpc_test::call(*restricted, "/get_alt_blocks_hashes", "{}", ipv4("203.0.113.50")).m_status_code, 404);
}

// ---- chain statistics ----

namespace {

// The result section of a JSON-RPC reply, loaded into a response structure.
template <typename Response>
bool load_result(const std::string& body, Response& res) {
  // False covers both a body that is not JSON and a reply without a result section, such as an
  // error reply. Callers therefore assert on it and print the body.
  lattis::serialization::portable_storage document;
  if (!document.load_from_json(body)) return false;
  const auto result = document.open_section("result", nullptr);
  return result != nullptr && res.load(document, result);
}

// The params text is inserted as it is and must be a complete JSON object, "{}" when there is
// nothing to pass.
std::string json_call(const char* method, const std::string& params) {
  return std::string(R"({"jsonrpc":"2.0","id":3,"method":")") + method + R"(","params":)" + params + "}";
}

}  // namespace

TEST_F(RpcBlockHeaders, CoinbaseSumsCountEmissionAndFees) {
  using sum = nodara::COMMAND_RPC_GET_COINBASE_TX_SUM;
  const test_support::chain_fixture& f = chain->fixture;
  const std::uint64_t h = chain->transfer_height;
  // The block holds two transfers, each paying the fixture's default fee. No other main-chain
  // block holds one, so the same sum serves for the whole chain below.
  const std::uint64_t fees = 2 * test_support::chain_fixture::DEFAULT_FEE;
  lattis::json_rpc::error error;
  sum::request req;
  req.height = h;
  req.count = 1;
  sum::response res;
  ASSERT_TRUE(server->on_get_coinbase_tx_sum(req, res, error, nullptr));
  EXPECT_EQ(res.status, "OK");
  EXPECT_EQ(res.fee_amount, fees);
  // What the miner was paid is emission plus fees, so the emission is the sum of its outputs less
  // the fees.
  EXPECT_EQ(res.emission_amount, reward_of(f.block_at(h)) - fees);
  EXPECT_EQ(res.wide_fee_amount, nodara::hex(nodara::difficulty_type(fees)));
  EXPECT_EQ(res.emission_amount_top64, 0u);

  // The whole chain: every miner's output, less the fees it collected.
  std::uint64_t emitted = 0;
  for (std::uint64_t height = 0; height < CHAIN_HEIGHT; ++height) emitted += reward_of(f.block_at(height));
  req.height = 0;
  req.count = CHAIN_HEIGHT;
  // Emptied so that the credits read below come from the next call alone; the sum over 1010 blocks
  // costs 2 credits a block, 2020 in all.
  nodara::rpc_tracker::clear();
  const auto remote = context_from("203.0.113.60");
  ASSERT_TRUE(server->on_get_coinbase_tx_sum(req, res, error, &remote));
  EXPECT_EQ(res.emission_amount, emitted - fees);
  EXPECT_EQ(nodara::rpc_tracker::data()["get_coinbase_tx_sum"].credits, 2 * CHAIN_HEIGHT);

  // The first row starts one above the top, and the second asks for one block more than the chain
  // has. Both are answered with a status and a true return, not with a JSON-RPC error.
  const struct {
    std::uint64_t height, count;
  } too_large[] = {{CHAIN_HEIGHT, 1}, {0, CHAIN_HEIGHT + 1}};
  for (const auto& row : too_large) {
    req.height = row.height;
    req.count = row.count;
    sum::response refused;
    ASSERT_TRUE(server->on_get_coinbase_tx_sum(req, refused, error, nullptr));
    EXPECT_EQ(refused.status, "height or count is too large");
  }
  // Not served by a restricted server.
  const auto reply = rpc_test::call(*restricted, "/json_rpc", json_call("get_coinbase_tx_sum", R"({"count":1})"),
                                    ipv4("203.0.113.60"));
  // -32601 is the JSON-RPC code for a method that was not found: the restricted server treats the
  // method as if it did not exist.
  EXPECT_EQ(error_of(reply.m_body).first, -32601);
}

TEST_F(RpcBlockHeaders, OutputHistogramCountsAndRefusesBeforeCharging) {
  using histogram = nodara::COMMAND_RPC_GET_OUTPUT_HISTOGRAM;
  const test_support::chain_fixture& f = chain->fixture;
  // Every output above the genesis block is a RingCT output, of amount 0.
  std::uint64_t ringct_outputs = 0;
  // Starts at height 1, as the genesis block's output is not counted under amount 0. Miner outputs
  // and transfer outputs are added alike.
  for (std::uint64_t height = 1; height < CHAIN_HEIGHT; ++height) {
    ringct_outputs += f.block_at(height).miner_tx.vout.size();
    for (const nodara::transaction& tx : f.block_txs(height)) ringct_outputs += tx.vout.size();
  }
  lattis::json_rpc::error error;
  histogram::request req;
  req.amounts = {0};
  histogram::response res;
  ASSERT_TRUE(server->on_get_output_histogram(req, res, error, nullptr));
  EXPECT_EQ(res.status, "OK");
  ASSERT_EQ(res.histogram.size(), 1u);
  EXPECT_EQ(res.histogram[0].amount, 0u);
  EXPECT_EQ(res.histogram[0].total_instances, ringct_outputs);

  // One more than there are outputs, so amount 0 falls below the minimum. The answer is an empty
  // list with "OK", not an error.
  req.min_count = ringct_outputs + 1;
  histogram::response none;
  ASSERT_TRUE(server->on_get_output_histogram(req, none, error, nullptr));
  EXPECT_EQ(none.status, "OK");
  EXPECT_TRUE(none.histogram.empty());

  // Restricted refusals cost nothing; an accepted call costs 25000 per amount.
  const auto remote = context_from("203.0.113.61");
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  // A cutoff four days old is refused and one of 259200 seconds, three days, is served. One amount
  // costs 25000 credits and two cost 50000.
  const struct {
    std::vector<std::uint64_t> amounts;
    std::uint64_t cutoff;
    std::string status;
    std::uint64_t credits;
  } rows[] = {
      {{}, 0, "Restricted RPC will not serve histograms on the whole blockchain. Use your own node.", 0},
      {{0}, now - 4 * 86400, "Recent cutoff is too old", 0},
      {{0}, now - 259200, "OK", 25000},
      {{0, 1}, now - 86400, "OK", 50000},
  };
  for (const auto& row : rows) {
    // Credits add up over calls, so without this a refused row could show the charge of an earlier
    // one.
    nodara::rpc_tracker::clear();
    histogram::request restricted_req;
    restricted_req.amounts = row.amounts;
    restricted_req.recent_cutoff = row.cutoff;
    histogram::response answer;
    ASSERT_TRUE(restricted->on_get_output_histogram(restricted_req, answer, error, &remote));
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(nodara::rpc_tracker::data()["get_output_histogram"].credits, row.credits) << row.status;
  }
}

TEST_F(RpcBlockHeaders, FeeEstimateFromVersionFifteen) {
  lattis::json_rpc::error error;
  nodara::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request req;
  req.grace_blocks = 100;
  nodara::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response res;
  ASSERT_TRUE(server->on_get_base_fee_estimate(req, res, error, nullptr));
  EXPECT_EQ(res.status, "OK");
  ASSERT_EQ(res.fees.size(), 4u);
  // The single fee field repeats the first of the four estimates, so a client that reads just one
  // value still gets a valid one.
  EXPECT_EQ(res.fee, res.fees[0]);
  EXPECT_EQ(res.quantization_mask, 10000u);

  // 101 grace blocks: the chain refuses by throwing; the reply is an error, in HTTP 200.
  const auto reply = rpc_test::call(*restricted, "/json_rpc", json_call("get_fee_estimate", R"({"grace_blocks":101})"),
                                    ipv4("203.0.113.62"));
  EXPECT_EQ(reply.m_status_code, 200);
  EXPECT_EQ(error_of(reply.m_body), std::make_pair(std::int64_t(-32603), std::string("Internal error")));
}

TEST_F(RpcBlockHeaders, AlternateChainsNameTheirBlocksAndParent) {
  const auto reply = rpc_test::call(*server, "/json_rpc", json_call("get_alternate_chains", "{}"));
  nodara::COMMAND_RPC_GET_ALTERNATE_CHAINS::response res;
  ASSERT_TRUE(load_result(reply.m_body, res)) << reply.m_body;
  EXPECT_EQ(res.status, "OK");
  // Two alternative blocks, but one chain: the lower block is part of the upper one's chain and is
  // not listed as a chain of its own.
  ASSERT_EQ(res.chains.size(), 1u);
  const auto& alt = res.chains[0];
  EXPECT_EQ(alt.block_hash, hex(chain->alt_id(CHAIN_HEIGHT - 1)));
  EXPECT_EQ(alt.height, CHAIN_HEIGHT - 1);
  EXPECT_EQ(alt.length, 2u);
  EXPECT_EQ(alt.difficulty, CHAIN_HEIGHT);  // cumulative, at difficulty 1 per block
  // From the tip down: the upper block first, then the lower. The parent checked below is the last
  // block shared with the main chain, at height 1007.
  const std::vector<std::string> hashes = {hex(chain->alt_id(CHAIN_HEIGHT - 1)), hex(chain->alt_id(CHAIN_HEIGHT - 2))};
  EXPECT_EQ(alt.block_hashes, hashes);
  EXPECT_EQ(alt.main_chain_parent_block, hex(chain->id(CHAIN_HEIGHT - 3)));

  const auto refused = rpc_test::call(*restricted, "/json_rpc", json_call("get_alternate_chains", "{}"),
                                      ipv4("203.0.113.63"));
  EXPECT_EQ(error_of(refused.m_body).first, -32601);
}

TEST_F(RpcBlockHeaders, HardForkInfoReportsTheVotesOfTheFixturesBlocks) {
  const test_support::chain_fixture& f = chain->fixture;
  const std::uint8_t last_version = f.hard_forks().back().first;
  // A block's vote is its minor version (0 voting for 1), capped at the
  // table's last version; the window holds every block of this short chain.
  const auto votes_for = [&](std::uint8_t version) {
    std::uint32_t votes = 0;
    for (std::uint64_t height = 0; height < f.height(); ++height) {
      const std::uint8_t minor = f.block_at(height).minor_version;
      const std::uint8_t vote = std::min<std::uint8_t>(minor == 0 ? 1 : minor, last_version);
      // A vote for a later version also counts for the earlier ones, hence the comparison with >=.
      // Since votes are capped at the table's last version, a request for a version above it, such
      // as 200, finds none.
      if (vote >= version) ++votes;
    }
    return votes;
  };
  const struct {
    std::uint8_t asked;
    std::uint8_t reported;  // 0 asks for the upcoming version: the table's last here
    bool enabled;
    std::uint64_t earliest_height;
  } rows[] = {{0, last_version, true, f.hard_forks().back().second},
              {1, 1, true, 0},
              {last_version, last_version, true, f.hard_forks().back().second},
              {200, 200, false, UINT64_MAX}};
  // Asked on the restricted server from a remote address, which also shows that this method is
  // offered there.
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.asked));
    const auto reply = rpc_test::call(
        *restricted, "/json_rpc", json_call("hard_fork_info", "{\"version\":" + std::to_string(row.asked) + "}"),
        ipv4("203.0.113.64"));
    nodara::COMMAND_RPC_HARD_FORK_INFO::response res;
    ASSERT_TRUE(load_result(reply.m_body, res)) << reply.m_body;
    EXPECT_EQ(res.status, "OK");
    EXPECT_EQ(res.version, last_version);
    EXPECT_EQ(res.enabled, row.enabled);
    EXPECT_EQ(res.window, f.height());
    // Counts for the reported version and not for the asked one, because asking for 0 is answered
    // as if for the table's last version.
    EXPECT_EQ(res.votes, votes_for(row.reported));
    EXPECT_EQ(res.threshold, 0u);  // the fake chain's forks need no votes
    EXPECT_EQ(res.voting, last_version);
    EXPECT_EQ(res.earliest_height, row.earliest_height);
    // The fake chain's forks are dated in the first seconds of 1970: long past.
    EXPECT_EQ(res.state, 0u);
  }
}

TEST_F(RpcBlockHeaders, VersionCarriesTheForkScheduleAndTheTargetWhileSyncing) {
  const test_support::chain_fixture& f = chain->fixture;
  // The target lies 500 blocks above the chain. Setting it once shows that the synchronised row
  // hides it although the core knows it.
  chain->h.core->set_target_blockchain_height(CHAIN_HEIGHT + 500);
  const struct {
    bool synchronized;
    std::uint64_t target_height;
  } rows[] = {{true, 0}, {false, CHAIN_HEIGHT + 500}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.synchronized);
    chain->p2p.synchronized = row.synchronized;
    const auto reply = rpc_test::call(*restricted, "/json_rpc", json_call("get_version", "{}"), ipv4("203.0.113.65"));
    nodara::COMMAND_RPC_GET_VERSION::response res;
    ASSERT_TRUE(load_result(reply.m_body, res)) << reply.m_body;
    EXPECT_EQ(res.status, "OK");
    // The first number sits above the low 16 bits and the second within them: 3 * 65536 + 16 =
    // 196624.
    EXPECT_EQ(res.version, 3u * 65536 + 16);
    EXPECT_FALSE(res.release);
    EXPECT_EQ(res.current_height, f.height());
    EXPECT_EQ(res.target_height, row.target_height);
    // Checks the raw text, since a loaded structure reads 0 both for a missing key and for one
    // written as 0. The key must be there exactly when the target is not 0.
    EXPECT_EQ(reply.m_body.find("target_height") != std::string::npos, row.target_height != 0) << reply.m_body;
    ASSERT_EQ(res.hard_forks.size(), f.hard_forks().size());
    for (std::size_t i = 0; i < res.hard_forks.size(); ++i) {
      EXPECT_EQ(res.hard_forks[i].hf_version, f.hard_forks()[i].first);
      EXPECT_EQ(res.hard_forks[i].height, f.hard_forks()[i].second);
    }
  }
  // Both the flag and the target belong to the shared chain and go back to the values the other
  // cases expect.
  chain->p2p.synchronized = true;
  chain->h.core->set_target_blockchain_height(0);
}
