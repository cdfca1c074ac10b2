#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/version.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "rpc/zmq_daemon_handler.h"
#include "rpc/zmq_server.h"
#include "support/chain_fixture.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "rpc_server_test_support.h"

namespace {

using test_support::chain_fixture;
using test_support::hex;

// Stands in for the node's connection layer. The four counts differ from one another (5, 3, 7,
// 11), so an answer that mixes two of them up does not match.
class fake_peers final : public nodara::rpc::i_daemon_peers {
 public:
  // Keeps a reference, so the harness that owns the protocol has to outlive this object.
  explicit fake_peers(core_test::recording_protocol& protocol) : m_protocol(protocol) {}
  nodara::i_nodara_protocol& protocol() override { return m_protocol; }
  std::size_t public_connections_count() override { return connections; }
  std::size_t public_outgoing_connections_count() override { return outgoing; }
  std::size_t public_white_peers_count() override { return 7; }
  std::size_t public_gray_peers_count() override { return 11; }

  // Open to the tests, which may change it before a request. With 5 connections and 3 outgoing,
  // get_info must report 5 - 3 = 2 incoming.
  std::size_t connections = 5;
  std::size_t outgoing = 3;

 private:
  core_test::recording_protocol& m_protocol;
};

// A core on a fake chain of a few blocks, one of them with a transfer, and a
// second transfer in the pool, broadcast as a peer's would be.
struct chain_with_pool {
  // Setup failures are thrown, because the fatal ASSERT macros return from the function and cannot
  // be used in a constructor.
  chain_with_pool() {
    // Has to come before the core starts, so that the core opens this store. It also sets the
    // store pointer; the member's null initialiser has already run by the time this body is
    // entered.
    core_test::use_failing_store(h, store);  // it commits until a test says otherwise
    // Gives the sender outputs old enough to spend; the transfers below are built from them.
    fixture.add_blocks_until_spendable(0);
    mined_tx = fixture.transfer(0, 1, 1000000000000);
    // One more block goes on top of the transfer's block, which puts mined_tx at fixture.height()
    // - 2. Tests below compute its height that way, so a block added or taken away here changes
    // their expectations.
    fixture.add_block(0, {mined_tx});
    fixture.add_blocks(1);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    // Starts at height 1, so the genesis block is not handed over. After this the core and the
    // fixture agree on the chain, and the pool transfer can be checked against it.
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
    // Put into no fixture block, so it stays a pool transaction for as long as a test adds no
    // block.
    pool_tx = fixture.transfer(0, 2, 2000000000000);
    nodara::tx_verification_context tvc{};
    // A refusal can show in the return value or in the context's flag; either one stops the setup.
    if (!h.core->handle_incoming_tx(nodara::tx_to_blob(pool_tx), tvc, nodara::relay_method::fluff, false) ||
        tvc.m_verification_failed)
      throw std::runtime_error("the pool refused the transfer");
    // Without this, send_raw_tx_hex answers "Not ready to accept transactions; try again later".
    h.protocol.synchronized = true;
  }

  // First member, so it is in force before the fixture makes its blocks and is released after the
  // core is gone, members being destroyed in reverse order.
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  // Declared after the fixture, whose options it is started with by address, so it is destroyed
  // before them.
  core_test::core_harness h;
  // Filled in by the constructor and not deleted here. Tests use it to make commits fail.
  test_support::failing_store* store = nullptr;
  nodara::transaction mined_tx;
  nodara::transaction pool_tx;
};

// Joins the pieces as they are, with no escaping. The id is raw JSON: the default gives the number
// 1, and a string id must bring its own quotes, as "\"a\"" does. The params may be any JSON value,
// such as "[1]".
std::string request(const std::string& method, const std::string& params, const std::string& id = "1") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

// The body is the members after rpc_version and must start with a comma, or be empty. For example
// ",\"height\":9" gives {"jsonrpc":"2.0","id":1,"result":{"rpc_version":131072,"height":9}}.
std::string result(const std::string& body, const std::string& id = "1") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"rpc_version":131072)" + body + "}}";
}

// The message goes into the JSON string as it stands, so quotes inside it must already be written
// as \" by the caller. Pass "null" as the id where the handler could not read the request or its
// params.
std::string error(const std::string& status, const std::string& message, const std::string& id = "1") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":1,"error_str":")" + status +
         R"(","message":")" + message + R"("}})";
}

// Runs one request in the calling thread, with no socket. The reply is copied out by pointer and
// length, as the slice ends with this function.
std::string handler_answer(nodara::rpc::DaemonHandler& handler, std::string text) {
  const lattis::byte_slice reply = handler.handle(std::move(text));
  return std::string(reinterpret_cast<const char*>(reply.data()), reply.size());
}

// Repeats one hash, for requests at or over a count limit: 2 gives ["h","h"], 0 gives []. The
// brackets around the conditional matter, since + binds tighter than ?:.
std::string hash_list(std::size_t count, const std::string& hash) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? ",\"" : "\"") + hash + "\"";
  return out + "]";
}

// Serves both as a request's list of heights and as an expected list of statuses: (3, 0) gives
// [0,0,0].
std::string number_list(std::size_t count, std::uint64_t value) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(value);
  return out + "]";
}

// One table of requests and replies, run in order against a single core, then a few cases that
// need their own peers, log or size. The rows share state, so a new row must not change what a
// later one expects, such as the chain height or the pool.
TEST(DaemonHandler, DispatchAndReplies) {
  chain_with_pool chain;
  fake_peers peers(chain.h.protocol);
  // The two handlers share the core and the peers and differ in the last argument alone, so a
  // difference between their answers comes from restricted mode.
  nodara::rpc::DaemonHandler open(*chain.h.core, peers, false);
  nodara::rpc::DaemonHandler restricted(*chain.h.core, peers, true);
  // The height counts blocks, so the top block is at height - 1 and a request for this number is
  // the first one past the chain.
  const std::string height = std::to_string(chain.fixture.height());
  const std::string genesis = hex(nodara::get_block_hash(chain.fixture.block_at(0)));
  const std::string zero(64, '0');
  // The raw string keeps its backslashes, because the quotes appear escaped inside the reply's
  // JSON message.
  const std::string missing_id = R"(Key \"id\" missing from object.)";
  struct row {
    const char* name;
    bool restricted;
    std::string sent;
    std::string reply;  // the whole reply, or after "~" a part it must hold
  };
  const std::string pooled = hex(nodara::get_transaction_hash(chain.pool_tx));
  // The core's clock stands at this second.
  const std::uint64_t now = 1700000000;
  // Limits are tested on both sides, as with 100 and 101 hashes. The cutoff limit is 3 * 86400 =
  // 259200 seconds. For the future cutoff of 2^64-1, an unsigned age would wrap to 1700000001
  // seconds and look too old, yet the request must pass. Bad params give id null, as level 200
  // does, while a value the method itself refuses, as level 5, keeps the id. The relay_tx rows
  // show that restricted mode answers before the name is looked up.
  const std::vector<row> rows{
      {"height with a string id", false, request("get_height", "{}", "\"a\""),
       result(",\"height\":" + height, "\"a\"")},
      {"a body that is no object for a method without members", false, request("get_height", "[1]", "null"),
       result(",\"height\":" + height, "null")},
      {"number ids come back as numbers", false, request("get_rpc_version", "{}", "1.5"),
       result(",\"version\":131072", "1.5")},
      {"case matters", false, request("GET_HEIGHT", "{}"),
       error("Invalid request type", R"(\"GET_HEIGHT\" is not a valid request.)")},
      {"a trailing blank matters", false, request("get_height ", "{}"),
       error("Invalid request type", R"(\"get_height \" is not a valid request.)")},
      {"no id: nothing runs", false, R"({"jsonrpc":"2.0","method":"save_bc","params":{}})",
       error("Malformed json", missing_id, "null")},
      {"not json", false, "{", error("Malformed json", "Failed to parse the json request", "null")},
      {"a missing key of the params", false, request("get_block_hash", "{}"),
       error("Malformed json", R"(Key \"height\" missing from object.)", "null")},
      {"the first of two keys wins", false, request("get_block_hash", R"({"height":0,"height":99})"),
       result(",\"hash\":\"" + genesis + "\"")},
      {"block hash at the chain height", false, request("get_block_hash", "{\"height\":" + height + "}"),
       error("Failed", "height given is higher than current chain height")},
      {"peer list", false, request("get_peer_list", "{}"), error("Failed", "RPC method not yet implemented.")},
      {"header beyond the chain", false, request("get_block_header_by_height", "{\"height\":" + height + "}"),
       error("Failed", "Requested block does not exist")},
      {"headers of no heights", false, request("get_block_headers_by_height", R"({"heights":[]})"),
       result(",\"headers\":[]")},
      {"one height beyond the chain", false,
       request("get_block_headers_by_height", "{\"heights\":[0," + height + "]}"),
       error("Failed", "A requested block does not exist")},
      {"level 5", false, request("set_log_level", R"({"level":5})"), error("Failed", "Error: log level not valid")},
      {"level -1", false, request("set_log_level", R"({"level":-1})"),
       error("Failed", "Error: log level not valid")},
      {"level 200", false, request("set_log_level", R"({"level":200})"),
       error("Malformed json", "Json value has incorrect type, expected: numeric overflow", "null")},
      {"unknown key images", false, request("key_images_spent", "{\"key_images\":[\"" + zero + "\"]}"),
       result(",\"spent_status\":[0]")},
      {"a bad hex text", false, request("send_raw_tx_hex", R"({"tx_as_hex":"abc","relay":true})"),
       error("Failed", "Invalid hex")},
      {"a blob that is no transaction", false, request("send_raw_tx_hex", R"({"tx_as_hex":"00","relay":true})"),
       error("Failed", "an unknown issue was found with the transaction")},
      {"restricted: save_bc", true, request("save_bc", "{}"),
       error("Failed", R"(\"save_bc\" is not available in restricted mode.)")},
      {"restricted: a name the node does not have", true, request("relay_tx", "{}"),
       error("Failed", R"(\"relay_tx\" is not available in restricted mode.)")},
      {"unrestricted: the same name", false, request("relay_tx", "{}"),
       error("Invalid request type", R"(\"relay_tx\" is not a valid request.)")},
      {"restricted: 100 transactions", true, request("get_transactions", "{\"tx_hashes\":" + hash_list(100, zero) + "}"),
       result(",\"txs\":{},\"missed_hashes\":" + hash_list(100, zero))},
      {"restricted: 101 transactions", true, request("get_transactions", "{\"tx_hashes\":" + hash_list(101, zero) + "}"),
       error("Failed", "Too many transactions requested in restricted mode")},
      {"restricted: 5000 key images", true, request("key_images_spent", "{\"key_images\":" + hash_list(5000, zero) + "}"),
       result(",\"spent_status\":" + number_list(5000, 0))},
      {"restricted: 5001 key images", true,
       request("key_images_spent", "{\"key_images\":" + hash_list(5001, zero) + "}"),
       error("Failed", "Too many key images queried in restricted mode")},
      {"restricted: 1001 heights", true,
       request("get_block_headers_by_height", "{\"heights\":" + number_list(1001, 0) + "}"),
       error("Failed", "Too many block headers requested in restricted mode")},
      {"restricted: a whole-chain histogram", true,
       request("get_output_histogram",
               R"({"amounts":[],"min_count":0,"max_count":0,"unlocked":false,"recent_cutoff":0})"),
       error("Failed", "Restricted RPC will not serve histograms on the whole blockchain. Use your own node.")},
      {"restricted: a cutoff 3 days old", true,
       request("get_output_histogram", R"({"amounts":[0],"min_count":0,"max_count":0,"unlocked":false,)"
                                       R"("recent_cutoff":)" + std::to_string(now - 259200) + "}"),
       "~\"histogram\":[{\"amount\":0,"},
      {"restricted: a cutoff one second older", true,
       request("get_output_histogram", R"({"amounts":[0],"min_count":0,"max_count":0,"unlocked":false,)"
                                       R"("recent_cutoff":)" + std::to_string(now - 259201) + "}"),
       error("Failed", "Recent cutoff is too old")},
      {"restricted: a cutoff in the future", true,
       request("get_output_histogram", R"({"amounts":[0],"min_count":0,"max_count":0,"unlocked":false,)"
                                       R"("recent_cutoff":18446744073709551615})"),
       "~\"histogram\":[{\"amount\":0,"},
      {"histogram bounded by max_count", false,
       request("get_output_histogram", R"({"amounts":[0],"min_count":0,"max_count":1,"unlocked":false,)"
                                       R"("recent_cutoff":0})"),
       result(",\"histogram\":[]")},
      {"restricted: 5001 outputs", true,
       request("get_output_keys", "{\"outputs\":[" + [] {
         // Built by a lambda called on the spot, as the text is needed inside one initialiser:
         // 5001 copies of the same output, joined by commas.
         std::string out;
         for (int i = 0; i < 5001; ++i) out += (i ? "," : "") + std::string(R"({"amount":0,"index":0})");
         return out;
       }() + "]}"),
       error("Failed", "Too many outs requested")},
      {"an output that does not exist", false,
       request("get_output_keys", R"({"outputs":[{"amount":0,"index":1000000}]})"),
       "~\"error_str\":\"Failed\",\"message\":\""},
      {"fee estimate under the 2021 rules", false, request("get_dynamic_fee_estimate", R"({"num_grace_blocks":10})"),
       "~,\"fee_mask\":10000,\"size_scale\":1,\"hard_fork_version\":16}}"},
      {"hard fork info of the ideal version", false, request("hard_fork_info", R"({"version":0})"),
       "~\"info\":{\"version\":16,\"enabled\":true,"},
      {"info with the peer counts", false, request("get_info", "{}"),
       "~\"outgoing_connections_count\":3,\"incoming_connections_count\":2,\"white_peerlist_size\":7,"
       "\"grey_peerlist_size\":11,"},
      // The same full version text as every other answer and the version line.
      {"info with the full version text", false, request("get_info", "{}"),
       "~\"version\":\"" + std::string(tools::KAVREL_VERSION_FULL) + "\""},
      {"restricted: info without them", true, request("get_info", "{}"),
       "~\"outgoing_connections_count\":0,\"incoming_connections_count\":0,\"white_peerlist_size\":0,"
       "\"grey_peerlist_size\":0,"},
      {"a wrong mining address", false,
       request("start_mining", R"({"miner_address":"x","threads_count":1,"do_background_mining":false,)"
                               R"("ignore_battery":false})"),
       error("Failed", "Failed, wrong address")},
      {"the pool", false, request("get_transaction_pool", "{}"), "~\"tx_hash\":\"" + pooled + "\""},
  };
  // A failing row does not stop the loop, so one run shows all rows that differ.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string reply = handler_answer(r.restricted ? restricted : open, r.sent);
    // rfind with position 0 tests for a prefix. A "~" row drops the mark and looks for the rest
    // anywhere in the reply, for answers with members the table does not fix; other rows must
    // match in full. The printed reply is cut at 600 characters.
    if (r.reply.rfind("~", 0) == 0)
      EXPECT_NE(reply.find(r.reply.substr(1)), std::string::npos) << reply.substr(0, 600);
    else
      EXPECT_EQ(reply, r.reply);
  }
  // A connection that closed between the two counts leaves fewer connections
  // than outgoing ones: no incoming ones, not 2^64-1.
  {
    fake_peers closing(chain.h.protocol);
    // The outgoing count stays at its default of 3, so total less outgoing is 2 - 3, below zero.
    closing.connections = 2;
    nodara::rpc::DaemonHandler handler(*chain.h.core, closing, false);
    const std::string reply = handler_answer(handler, request("get_info", "{}"));
    EXPECT_NE(reply.find("\"outgoing_connections_count\":3,\"incoming_connections_count\":0,"), std::string::npos)
        << reply.substr(0, 600);
  }
  // Restricted mode keeps the request text out of the log.
  {
    // Lives for this block alone and must exist before the two requests. They use different
    // methods so that their log lines can be told apart.
    test_support::log_capture log;
    handler_answer(restricted, request("get_height", "{}"));
    handler_answer(open, request("get_rpc_version", "{}"));
    // The line break straight after "request" is what shows that no text followed; the open
    // handler's line goes on with a colon and the request.
    EXPECT_TRUE(log.contains("Handling RPC request\n"));
    EXPECT_FALSE(log.contains("Handling RPC request: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_height\""));
    EXPECT_TRUE(log.contains("Handling RPC request: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_rpc_version\""));
  }
  // Ten megabytes of brackets: refused before any parser walks them.
  EXPECT_EQ(handler_answer(open, std::string(10 * 1024 * 1024, '[')),
            error("Malformed json", "Failed to parse the json request", "null"));
  // 1000 heights pass in restricted mode.
  const std::string thousand = handler_answer(restricted, request("get_block_headers_by_height",
                                                           "{\"heights\":" + number_list(1000, 0) + "}"));
  // The upper side of this limit is the table's row with 1001 heights. The test looks for an error
  // member and does not compare the headers.
  EXPECT_EQ(thousand.find("\"error\""), std::string::npos) << thousand.substr(0, 200);
}

// A status report reads the top, then its record and the time after it. A
// commit that lowers the top between two such reads (two blocks popped on
// another thread while the record is read) must not leave the report asking
// for a block no longer there: it tells the top it read, with that block's
// own record and transaction count. The same over HTTP.
TEST(DaemonHandler, InfoReadsTheTopAndItsRecordInOneSnapshot) {
  // Set by the node's constructor below; the loop uses it to run code in the middle of a report.
  test_support::failing_store* store = nullptr;
  rpc_test::chain_node node(8, store);
  rpc_test::rpc_server http(node, false);
  ASSERT_TRUE(http.inited);
  fake_peers peers(node.h.protocol);
  nodara::rpc::DaemonHandler zmq(node.core(), peers, false);
  // The common shape of both answers, so one set of checks serves the two. The block id is kept as
  // hex because HTTP gives it as text.
  struct reported {
    std::uint64_t height = 0;
    std::string top_id;
    std::uint64_t cumulative_difficulty = 0;
    std::uint64_t tx_count = 0;
  };
  // The reports capture the server, the node and the handler by reference, so the table must not
  // outlive them.
  struct row {
    const char* name;
    std::function<reported()> report;
  };
  const std::vector<row> rows = {
      {"HTTP get_info",
       [&] {
         nodara::COMMAND_RPC_GET_INFO::request req;
         nodara::COMMAND_RPC_GET_INFO::response res;
         // EXPECT and not ASSERT: the lambda returns a value, and a fatal assertion can be used
         // only where the function returns void.
         EXPECT_TRUE(http.server.on_get_info(req, res, nullptr));
         return reported{res.height, res.top_block_hash, res.cumulative_difficulty, res.tx_count};
       }},
      {"ZeroMQ get_info",
       [&] {
         nodara::rpc::GetInfo::Response res;
         zmq.handle(nodara::rpc::GetInfo::Request{}, res);
         // The typed answer holds the id in binary, so it is turned into the same hex form as the
         // HTTP one.
         return reported{res.info.height, lattis::string_tools::pod_to_hex(res.info.top_block_hash),
                         res.info.cumulative_difficulty, res.info.tx_count};
       }},
  };
  nodara::Blockchain& chain = node.core().get_blockchain_storage();
  // Each pass pops two blocks and does not add them again, so the second row runs on a chain two
  // blocks shorter. For that reason the expected values are read anew inside the loop.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::uint64_t height = chain.get_current_blockchain_height();
    const std::string top_id = lattis::string_tools::pod_to_hex(chain.get_block_id_by_height(height - 1));
    const auto difficulty = static_cast<std::uint64_t>(chain.get_db().get_block_cumulative_difficulty(height - 1));
    // Takes off one miner transaction per block: 12 transactions in 9 blocks would leave 3. A
    // total read after the pop, set against the height read before it, would be off by at least
    // the two popped miner transactions.
    const std::uint64_t tx_count = chain.get_total_transactions() - height;
    // Must stay ahead of the hook below, or a difficulty read made here could set the hook off
    // before the report begins.
    chain.get_difficulty_for_next_block();  // kept: the report reads no difficulty for it
    bool popped = false;
    // The pop runs on its own thread and is joined inside the hook, so it is complete before the
    // report's read goes on, and the write to popped is visible here. Should a report hold a lock
    // that pop_blocks needs, the join would not return and the test would hang.
    store->before_next_difficulty_read([&] { std::thread([&] { popped = chain.pop_blocks(2); }).join(); });
    reported got;
    // If the report throws, got keeps its zeros and empty id, and the checks below fail as well.
    EXPECT_NO_THROW(got = r.report());
    // Shows that the hook ran and the pop succeeded. Without it a report that never reached the
    // hook would pass with no race tested.
    EXPECT_TRUE(popped);
    EXPECT_EQ(chain.get_current_blockchain_height(), height - 2);
    // The report must describe the chain as it was before the pop, although the node is two blocks
    // lower by now.
    EXPECT_EQ(got.height, height);
    EXPECT_EQ(got.top_id, top_id);
    EXPECT_EQ(got.cumulative_difficulty, difficulty);
    EXPECT_EQ(got.tx_count, tx_count) << "the transactions counted in another snapshot";
  }
}

// Key image statuses, as the expected list shows: 1 for one spent in the chain, 2 for one spent by
// a pool transaction, 0 for one found in neither.
TEST(DaemonHandler, KeyImagesAndTransactionsFromChainAndPool) {
  chain_with_pool chain;
  fake_peers peers(chain.h.protocol);
  nodara::rpc::DaemonHandler handler(*chain.h.core, peers, false);
  // Takes the first input's key image. An empty input list, or an input of another kind, throws
  // and so fails the test.
  const auto key_image = [](const nodara::transaction& tx) {
    return hex(std::get<nodara::txin_to_key>(tx.vin.at(0)).k_image);
  };
  const std::string zero(64, '0');
  EXPECT_EQ(handler_answer(handler, request("key_images_spent", "{\"key_images\":[\"" + key_image(chain.mined_tx) +
                                                            "\",\"" + key_image(chain.pool_tx) + "\",\"" + zero +
                                                            "\"]}")),
            result(",\"spent_status\":[1,2,0]"));

  const std::string mined = hex(nodara::get_transaction_hash(chain.mined_tx));
  const std::string pooled = hex(nodara::get_transaction_hash(chain.pool_tx));
  // The pool transaction is asked for first and the mined one last. The reply is searched piece by
  // piece below, since the order of the found transactions is not fixed.
  const std::string reply = handler_answer(handler, request("get_transactions", "{\"tx_hashes\":[\"" + pooled + "\",\"" +
                                                                         zero + "\",\"" + mined + "\"]}"));
  // The transfer's block has one block above it: at a height of 20 the top is 19 and the transfer
  // is in 18.
  const std::string mined_height = std::to_string(chain.fixture.height() - 2);
  EXPECT_NE(reply.find("\"" + mined + "\":{\"height\":" + mined_height + ",\"in_pool\":false,"), std::string::npos)
      << reply.substr(0, 300);
  // 2^64-1 stands in the height member of a transaction that is in no block.
  EXPECT_NE(reply.find("\"" + pooled + "\":{\"height\":18446744073709551615,\"in_pool\":true,"), std::string::npos);
  // The closing brackets are part of the searched text, so the unknown hash must be the sole entry
  // and the last thing in the result.
  EXPECT_NE(reply.find("\"missed_hashes\":[\"" + zero + "\"]}}"), std::string::npos);
}

// The steps build on one another: relay counts are taken relative to the start, and the protocol
// and store settings changed for one step are put back before a step that needs them.
TEST(DaemonHandler, SubmittedTransactionsAndTheirRefusals) {
  chain_with_pool chain;
  fake_peers peers(chain.h.protocol);
  nodara::rpc::DaemonHandler handler(*chain.h.core, peers, false);
  // Opened before the first submission, since the checks below look for lines logged by several of
  // them.
  test_support::log_capture log;

  // A fresh transfer is admitted and handed to the protocol for relay, from
  // no connection and no zone, as this node's own.
  const std::size_t relays = chain.h.protocol.txs().size();
  const nodara::transaction fresh = chain.fixture.transfer(0, 3, 1000000000000);
  const std::string fresh_hex = hex(nodara::tx_to_blob(fresh));
  EXPECT_EQ(handler_answer(handler, request("send_raw_tx_hex", "{\"tx_as_hex\":\"" + fresh_hex + "\",\"relay\":true}")),
            result(",\"relayed\":true"));
  // Compared with the count taken before, so whatever the setup handed to the protocol does not
  // matter. One more entry means the transaction was passed on exactly once.
  const auto relayed = chain.h.protocol.txs();
  ASSERT_EQ(relayed.size(), relays + 1);
  EXPECT_EQ(relayed.back().blobs, std::vector<nodara::blobdata>{nodara::tx_to_blob(fresh)});
  EXPECT_EQ(relayed.back().zone, lattis::net_utils::zone::invalid);
  EXPECT_EQ(relayed.back().method, nodara::relay_method::local);

  // No connection took it (its zone has no outgoing one): admitted all the
  // same, and the answer says it was not relayed.
  const nodara::transaction waiting = chain.fixture.transfer(0, 3, 1100000000000);
  // What the recording protocol reports as the zone that took the transaction. It must be set
  // before the request and restored after it, because a later step expects "relayed":true.
  chain.h.protocol.relayed_over = lattis::net_utils::zone::invalid;
  EXPECT_EQ(handler_answer(handler, request("send_raw_tx_hex", "{\"tx_as_hex\":\"" + hex(nodara::tx_to_blob(waiting)) +
                                                                   "\",\"relay\":true}")),
            result(",\"relayed\":false"));
  chain.h.protocol.relayed_over = lattis::net_utils::zone::public_;
  // The protocol was still asked to relay this one, though no connection took it: the count goes
  // up by one for each of the two admitted transfers.
  EXPECT_EQ(chain.h.protocol.txs().size(), relays + 2);

  // The inputs of a mined transfer spent again: refused with its reasons.
  const nodara::transaction twice =
      chain.fixture.transfer_spending(0, 1, 1000000000, chain.fixture.inputs_of(chain.mined_tx));
  const std::string twice_reply = handler_answer(
      handler, request("send_raw_tx_hex", "{\"tx_as_hex\":\"" + hex(nodara::tx_to_blob(twice)) + "\",\"relay\":true}"));
  // Checks the start of the reply alone, as the message carries the verification's reasons; the
  // next check looks for the one that matters here.
  EXPECT_EQ(twice_reply.rfind(R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"error_str":"Failed","message":")", 0), 0u)
      << twice_reply;
  EXPECT_NE(twice_reply.find("double spend"), std::string::npos) << twice_reply;
  EXPECT_TRUE(log.contains("[SendRawTx]: tx verification failed"));

  // 100000 characters that are not hex digits: long enough to show whether the logged text is cut.
  const std::string long_hex(100000, 'z');
  EXPECT_EQ(handler_answer(handler, request("send_raw_tx_hex", "{\"tx_as_hex\":\"" + long_hex + "\",\"relay\":true}")),
            error("Failed", "Invalid hex"));
  EXPECT_TRUE(log.contains("[SendRawTxHex]: Failed to parse tx from hexbuff: " + std::string(128, 'z') + "...\n"));
  // The line above asks for the exact cut of 128 characters and "...". This one covers the whole
  // log: no line may hold 257 of them in a row.
  EXPECT_FALSE(log.contains(std::string(257, 'z'))) << "a request reached the log unbounded";

  // A transfer the store cannot keep (its commits fail, as on a full disk):
  // the node failed, not the transaction.
  const nodara::transaction unkept = chain.fixture.transfer(0, 3, 1000000000000);
  const std::string unkept_hex = hex(nodara::tx_to_blob(unkept));
  // From here commits fail until they are switched on again; the request between must be answered
  // as the node's own failure.
  chain.store->fail_commits(true);
  EXPECT_EQ(handler_answer(handler, request("send_raw_tx_hex", "{\"tx_as_hex\":\"" + unkept_hex + "\",\"relay\":true}")),
            error("Failed", "the node could not store the transaction"));
  chain.store->fail_commits(false);
  // Still two: a transaction that could not be stored was not handed on for relay.
  EXPECT_EQ(chain.h.protocol.txs().size(), relays + 2);
  // The same bytes are accepted once the store commits again, so the earlier failure was not held
  // against the transaction.
  EXPECT_EQ(handler_answer(handler, request("send_raw_tx_hex", "{\"tx_as_hex\":\"" + unkept_hex + "\",\"relay\":true}")),
            result(",\"relayed\":true"));

  // This transfer is in the pool already, yet the answer must speak of the node not being
  // synchronized.
  const std::string again = hex(nodara::tx_to_blob(chain.pool_tx));
  chain.h.protocol.synchronized = false;
  EXPECT_EQ(handler_answer(handler, request("send_raw_tx_hex", "{\"tx_as_hex\":\"" + again + "\",\"relay\":true}")),
            error("Failed", "Not ready to accept transactions; try again later"));
  chain.h.protocol.synchronized = true;
}

// The distribution of RingCT outputs per block, against the outputs the
// fixture put in each block; asked twice, the second answer comes from the
// kept distribution and must be the same.
TEST(DaemonHandler, OutputDistribution) {
  chain_with_pool chain;
  fake_peers peers(chain.h.protocol);
  nodara::rpc::DaemonHandler open(*chain.h.core, peers, false);
  nodara::rpc::DaemonHandler restricted(*chain.h.core, peers, true);
  const std::uint64_t top = chain.fixture.height() - 1;
  // One slot per height from 0 to the top, so a block with no such output still gives a 0 in the
  // answer.
  std::vector<std::uint64_t> per_block(top + 1, 0);
  for (const test_support::chain_output& out : chain.fixture.outputs())
    if (out.amount_class == 0 && out.height <= top) ++per_block[out.height];
  std::string counts;
  std::string totals;
  std::uint64_t total = 0;
  // Builds both expected lists in one pass. Blocks with 1, 1 and 4 outputs give "1,1,4" per block
  // and "1,2,6" as running totals.
  for (const std::uint64_t n : per_block) {
    total += n;
    counts += (counts.empty() ? "" : ",") + std::to_string(n);
    totals += (totals.empty() ? "" : ",") + std::to_string(total);
  }
  // A to_height of 0 is sent, and the expected lists run to the top block: 0 asks for the whole
  // chain, not for the genesis block alone.
  const auto ask = [](bool cumulative) {
    return request("get_output_distribution", std::string(R"({"amounts":[0],"from_height":0,"to_height":0,)") +
                                                  "\"cumulative\":" + (cumulative ? "true" : "false") + "}");
  };
  const std::string distribution =
      result(",\"status\":\"OK\",\"distributions\":[{\"distribution\":[" + counts +
             "],\"amount\":0,\"start_height\":0,\"base\":0}]");
  EXPECT_EQ(handler_answer(open, ask(false)), distribution);
  EXPECT_EQ(handler_answer(restricted, ask(false)), distribution);
  // Asked after the per-block form has been served, so a kept distribution must still come out as
  // running totals here.
  EXPECT_EQ(handler_answer(open, ask(true)),
            result(",\"status\":\"OK\",\"distributions\":[{\"distribution\":[" + totals +
                   "],\"amount\":0,\"start_height\":0,\"base\":0}]"));
  // Both amounts are 0, the RingCT one, and the request is still refused: restricted mode takes
  // the list [0] and not a longer one.
  EXPECT_EQ(handler_answer(restricted, request("get_output_distribution",
                                       R"({"amounts":[0,0],"from_height":0,"to_height":0,"cumulative":false})")),
            error("Failed", "Restricted RPC can only get output distribution for rct outputs. Use your own node."));
}

// get_blocks_fast over a real REQ socket: the blocks and their transactions
// come out as the independent model writes them, member order and number
// spelling included.
TEST(DaemonHandler, BlocksFastOverZeroMqMatchTheModel) {
  chain_with_pool chain;
  fake_peers peers(chain.h.protocol);
  nodara::rpc::DaemonHandler handler(*chain.h.core, peers, false);
  nodara::rpc::ZmqServer server(handler, false);
  // Checked before run, since the steps after it need a bound socket. The client learns the
  // address from rpc_endpoint.
  ASSERT_NE(server.init_rpc("127.0.0.1", ""), nullptr);
  server.run();

  const std::string genesis = hex(nodara::get_block_hash(chain.fixture.block_at(0)));
  // Runs the client to its end and collects its output lines. The server has to be running by now,
  // as the script waits for the reply.
  const std::vector<std::string> lines = test_support::run_python_script(
      "zmq_rpc_client.py", {server.rpc_endpoint(), "send:" + request("get_blocks_fast", "{\"block_ids\":[\"" +
                                                                                            genesis +
                                                                                            "\"],\"start_height\":0,"
                                                                                            "\"prune\":false}")});
  // Stopped before the first check that can leave the test early.
  server.stop();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& reply = lines[0];
  // result("") ends with two closing braces; cutting them off leaves the result object open, so
  // the blocks member can follow.
  const std::string prefix = "REPLY " + result("").substr(0, result("").size() - 2) + ",\"blocks\":[";
  ASSERT_EQ(reply.rfind(prefix, 0), 0u) << reply.substr(0, 300);
  // The text that follows the blocks array. The output indices after it are not compared in this
  // test.
  const std::string tail = "],\"start_height\":0,\"current_height\":" + std::to_string(chain.fixture.height()) +
                           ",\"output_indices\":";
  const std::size_t end = reply.find(tail);
  // Prints the reply's last 300 characters; the size test keeps the unsigned subtraction from
  // wrapping on a shorter reply.
  ASSERT_NE(end, std::string::npos) << reply.substr(reply.size() > 300 ? reply.size() - 300 : 0);
  const std::string blocks = reply.substr(prefix.size(), end - prefix.size());

  std::vector<std::string> input;
  // A block's line is followed by the lines of its own transactions. The grouping loop below
  // relies on this order.
  for (std::uint64_t height = 0; height < chain.fixture.height(); ++height) {
    input.push_back("block " + hex(chain.fixture.block_blob(height)));
    for (const nodara::transaction& tx : chain.fixture.block_txs(height)) input.push_back("tx " + hex(nodara::tx_to_blob(tx)));
  }
  const std::vector<std::string> model = test_support::run_python_script_on_lines("json_object_model.py", input);
  // The model answers one line per input line, so model[i] belongs to input[i]; the loop below
  // indexes both with the same i.
  ASSERT_EQ(model.size(), input.size());
  std::string expected;
  // The index moves in the body: one step for the block, then one for each "tx " line after it.
  // For the lines block, tx, tx, block the first pass takes three and the second one.
  for (std::size_t i = 0; i < model.size();) {
    expected += (expected.empty() ? "" : ",") + std::string("{\"block\":") + model[i++] + ",\"transactions\":[";
    std::string txs;
    while (i < model.size() && input[i].rfind("tx ", 0) == 0) txs += (txs.empty() ? "" : ",") + model[i++];
    expected += txs + "]}";
  }
  EXPECT_EQ(blocks, expected);
}

// get_blocks_fast called in the process, whole and pruned: every block of the
// chain with its transactions and, per block, the output indices of the miner
// transaction and of each transaction.
TEST(DaemonHandler, BlocksFastWholeAndPrunedGiveTheChainsBlocks) {
  chain_with_pool chain;
  fake_peers peers(chain.h.protocol);
  nodara::rpc::DaemonHandler handler(*chain.h.core, peers, false);
  for (const bool prune : {false, true}) {
    SCOPED_TRACE(prune ? "pruned" : "whole");
    // Genesis is the sole known block, so the answer starts at height 0 and an index into it is
    // also a height.
    nodara::rpc::GetBlocksFast::Request req;
    req.block_ids.push_back(nodara::get_block_hash(chain.fixture.block_at(0)));
    req.prune = prune;
    nodara::rpc::GetBlocksFast::Response res;
    handler.handle(req, res);
    ASSERT_EQ(res.status, nodara::rpc::Message::status_ok) << res.error_text;
    EXPECT_EQ(res.current_height, chain.fixture.height());
    ASSERT_EQ(res.blocks.size(), chain.fixture.height());
    ASSERT_EQ(res.output_indices.size(), res.blocks.size());
    for (std::uint64_t h = 0; h < res.blocks.size(); ++h) {
      const std::vector<nodara::transaction>& txs = chain.fixture.block_txs(h);
      EXPECT_EQ(nodara::get_block_hash(res.blocks[h].block), nodara::get_block_hash(chain.fixture.block_at(h)));
      ASSERT_EQ(res.blocks[h].transactions.size(), txs.size());
      // List 0 belongs to the miner transaction and list t + 1 to transfer t: a block with two
      // transfers has three lists.
      ASSERT_EQ(res.output_indices[h].size(), txs.size() + 1);
      EXPECT_EQ(res.output_indices[h][0].size(), chain.fixture.block_at(h).miner_tx.vout.size());
      for (std::size_t t = 0; t < txs.size(); ++t) {
        const nodara::transaction& got = res.blocks[h].transactions[t];
        // The prefix is there in whole and pruned transactions alike, so one comparison serves
        // both passes.
        EXPECT_EQ(nodara::get_transaction_prefix_hash(got), nodara::get_transaction_prefix_hash(txs[t]));
        EXPECT_EQ(got.pruned, prune);
        // Compares the number of indices with the number of outputs, not the index values.
        EXPECT_EQ(res.output_indices[h][t + 1].size(), txs[t].vout.size());
      }
    }
  }
}

}  // namespace

namespace {

// get_transactions, whole reply text: every found transaction as the
// independent model writes it, under its hash with its height and place, then
// the missed hashes. The found transactions travel in a hash map, so their
// order is read from the reply; everything else is compared as text.
TEST(DaemonHandler, TransactionsReplyMatchesTheModelWholeText) {
  // The expected text is built from the model's lines and the reply's own order, then compared as
  // a whole, so an extra or altered member shows.
  chain_with_pool chain;
  fake_peers peers(chain.h.protocol);
  nodara::rpc::DaemonHandler handler(*chain.h.core, peers, false);

  struct found {
    nodara::transaction tx;
    std::uint64_t height;
    bool in_pool;
  };
  const std::uint64_t mined_height = chain.fixture.height() - 2;
  // Miner transactions are asked for as well as transfers, and the two from one block must carry
  // the same height.
  const std::vector<found> wanted = {
      {chain.mined_tx, mined_height, false},
      {chain.fixture.block_at(mined_height).miner_tx, mined_height, false},
      {chain.fixture.block_at(1).miner_tx, 1, false},
      {chain.pool_tx, UINT64_MAX, true},  // a pool transaction has no height
  };
  const std::vector<std::string> missed = {std::string(64, '0'), std::string(64, 'f')};
  std::string hashes;
  for (const found& f : wanted) hashes += (hashes.empty() ? "\"" : ",\"") + hex(nodara::get_transaction_hash(f.tx)) + "\"";
  // The list already holds the wanted hashes, so each entry here can start with a comma.
  for (const std::string& m : missed) hashes += ",\"" + m + "\"";
  const std::string reply = handler_answer(handler, request("get_transactions", "{\"tx_hashes\":[" + hashes + "]}"));

  std::vector<std::string> input;
  for (const found& f : wanted) input.push_back("tx " + hex(nodara::tx_to_blob(f.tx)));
  const std::vector<std::string> model = test_support::run_python_script_on_lines("json_object_model.py", input);
  ASSERT_EQ(model.size(), wanted.size());

  std::vector<std::pair<std::size_t, std::string>> entries;  // (place in the reply, expected member text)
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    // The colon makes this match a member name alone, not the same hash standing as a value.
    const std::string key = "\"" + hex(nodara::get_transaction_hash(wanted[i].tx)) + "\":";
    const std::size_t at = reply.find(key);
    ASSERT_NE(at, std::string::npos) << "transaction " << i << " is not in the reply";
    entries.emplace_back(at, key + "{\"height\":" + std::to_string(wanted[i].height) +
                                 ",\"in_pool\":" + (wanted[i].in_pool ? "true" : "false") +
                                 ",\"transaction\":" + model[i] + "}");
  }
  // Pairs sort by their first part, the place in the reply, which differs for each key. This puts
  // the expected members in the order the reply has them.
  std::sort(entries.begin(), entries.end());
  std::string txs;
  for (const auto& entry : entries) txs += (txs.empty() ? "" : ",") + entry.second;
  // The missed hashes are expected in the order they were asked for, after all the found
  // transactions.
  EXPECT_EQ(reply, result(",\"txs\":{" + txs + "},\"missed_hashes\":[\"" + missed[0] + "\",\"" + missed[1] + "\"]"));
}

}  // namespace
