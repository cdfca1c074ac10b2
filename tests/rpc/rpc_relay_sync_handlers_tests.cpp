// Relaying pool transactions again, the synchronisation report and the
// pool's backlog, over JSON-RPC and called in the process as the console
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_weight.h"
#include "rpc_server_test_support.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"

using rpc_test::call;
using test_support::hex;
using test_support::upper_case;

namespace {

template <typename Result>
struct relay_answer {
  Result result;
  lattis::json_rpc::error error;
  std::string body;
};

template <typename Result>
relay_answer<Result> relay_json_rpc(nodara::core_rpc_server& server, const std::string& method, const std::string& params,
                        lattis::net_utils::network_address from = rpc_test::ipv4("127.0.0.1", 40000)) {
  relay_answer<Result> out;
  out.body = call(server, "/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}",
                  from)
                 .m_body;
  lattis::json_rpc::response<Result, lattis::json_rpc::error> parsed;
  EXPECT_TRUE(lattis::serialization::load_struct_from_json(parsed, out.body)) << out.body;
  out.result = parsed.result;
  out.error = parsed.error;
  return out;
}

// A core whose pool holds a broadcast transfer and one in its stem phase,
// with the node double and a plain and a restricted server. The harness's
// test clock lets the pool's transactions age.
struct pool_node {
  pool_node() {
    fixture.add_blocks_until_spendable(0, 2);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
    h.protocol.synchronized = true;
    const std::vector<nodara::transaction> txs = fixture.transfers({{0, 1, 100000000}, {0, 2, 100000000}});
    const nodara::relay_method methods[] = {nodara::relay_method::fluff, nodara::relay_method::stem};
    for (std::size_t i = 0; i < txs.size(); ++i) {
      nodara::tx_verification_context tvc{};
      if (!h.core->handle_incoming_tx(nodara::tx_to_blob(txs[i]), tvc, methods[i],
                                      methods[i] == nodara::relay_method::fluff) ||
          tvc.m_verification_failed)
        throw std::runtime_error("the pool refused a transfer");
      this->txs.push_back(txs[i]);
    }
    plain = start_server(false);
    restricted = start_server(true);
  }
  std::unique_ptr<nodara::core_rpc_server> start_server(bool restricted_server) {
    auto s = std::make_unique<nodara::core_rpc_server>(*h.core, p2p);
    if (!s->init(rpc_test::server_options({"--data-dir", h.dir.path()}), restricted_server, false, ""))
      throw std::runtime_error("the RPC server did not start");
    return s;
  }
  std::string id(std::size_t i) const { return hex(nodara::get_transaction_hash(txs[i])); }
  std::string blob(std::size_t i) const { return nodara::tx_to_blob(txs[i]); }

  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  core_test::core_harness h;
  rpc_test::node_double p2p;
  std::vector<nodara::transaction> txs;  // fluff, stem
  std::unique_ptr<nodara::core_rpc_server> plain;
  std::unique_ptr<nodara::core_rpc_server> restricted;
};

}  // namespace

TEST(RpcRelaySync, RelayTxHandsFoundTransactionsOnAndNamesTheOthers) {
  pool_node node;
  const std::string missing(64, 'e');

  const auto none = relay_json_rpc<nodara::COMMAND_RPC_RELAY_TX::response_t>(*node.plain, "relay_tx", R"({"txids":[]})");
  EXPECT_EQ(none.result.status, "OK") << none.body;
  EXPECT_TRUE(node.p2p.pool_relays().empty());

  // Faults are collected in order; the found ones are relayed all the same:
  // the broadcast one by fluff (its id in upper case), the stem one as this
  // node's own.
  const auto mixed = relay_json_rpc<nodara::COMMAND_RPC_RELAY_TX::response_t>(
      *node.plain, "relay_tx",
      R"({"txids":["abc",")" + missing + R"(",")" + upper_case(node.id(0)) + R"(",")" + node.id(1) + R"(",")" +
          node.id(0) + R"(0"]})");
  EXPECT_EQ(mixed.error.code, -5) << mixed.body;
  EXPECT_EQ(mixed.error.message, "invalid transaction id: abc, transaction not found in pool: " + missing +
                                     ", invalid transaction id: " + node.id(0) + "0");
  const auto relays = node.p2p.pool_relays();
  ASSERT_EQ(relays.size(), 2u);
  EXPECT_EQ(relays[0].first, node.blob(0));
  EXPECT_EQ(relays[0].second, nodara::relay_method::fluff);
  EXPECT_EQ(relays[1].first, node.blob(1));
  EXPECT_EQ(relays[1].second, nodara::relay_method::local);

  // A restricted caller reaching the handler does not see the stem one.
  nodara::COMMAND_RPC_RELAY_TX::request req;
  req.txids = {node.id(1)};
  nodara::COMMAND_RPC_RELAY_TX::response res;
  lattis::json_rpc::error error;
  lattis::net_utils::connection_context_base ctx;
  ctx.m_remote_address = rpc_test::ipv4("127.0.0.1", 40000);
  EXPECT_FALSE(node.restricted->on_relay_tx(req, res, error, &ctx));
  EXPECT_EQ(error.message, "transaction not found in pool: " + node.id(1));
  EXPECT_EQ(res.status, error.message);
  EXPECT_EQ(node.p2p.pool_relays().size(), 2u);

  // Only an unrestricted server offers the method.
  const auto refused = relay_json_rpc<nodara::COMMAND_RPC_RELAY_TX::response_t>(*node.restricted, "relay_tx", "{}");
  EXPECT_EQ(refused.error.code, -32601);
}

TEST(RpcRelaySync, BacklogRecordsDecodeAndRestrictedCallersSeeNoAges) {
  pool_node node;
  node.h.machine.advance_seconds(100);

  // The 24-byte records as a reader outside the node decodes them from the
  // answer's JSON.
  const std::string body = call(*node.plain, "/json_rpc",
                                R"({"jsonrpc":"2.0","id":1,"method":"get_txpool_backlog","params":{}})")
                               .m_body;
  const std::vector<std::string> decoded =
      test_support::run_python_script_on_lines("txpool_backlog_records.py", {body});
  // The stem transaction is kept from every backlog.
  const nodara::transaction& shown = node.txs[0];
  const std::vector<std::string> expected{std::to_string(nodara::get_transaction_weight(shown)) + " " +
                                          std::to_string(nodara::get_tx_fee(shown)) + " 100"};
  EXPECT_EQ(decoded, expected);

  const auto restricted =
      relay_json_rpc<nodara::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t>(*node.restricted, "get_txpool_backlog", "{}");
  EXPECT_EQ(restricted.result.status, "OK");
  // Restricted callers see no ages.
  ASSERT_EQ(restricted.result.backlog.size(), 1u);
  EXPECT_EQ(restricted.result.backlog[0].time_in_pool, 0u);
  EXPECT_EQ(restricted.result.backlog[0].weight, nodara::get_transaction_weight(node.txs[0]));

  // The console's call on the same server: the real ages.
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request req;
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response res;
  lattis::json_rpc::error error;
  ASSERT_TRUE(node.restricted->on_get_txpool_backlog(req, res, error, nullptr));
  ASSERT_EQ(res.backlog.size(), 1u);
  EXPECT_EQ(res.backlog[0].time_in_pool, 100u);
}

TEST(RpcRelaySync, SyncInfoReportsHeightsPeersAndSpans) {
  rpc_test::chain_node node;
  rpc_test::rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const std::uint64_t height = node.core().get_current_blockchain_height();

  // Nothing queued, no connections: no lists at all.
  node.p2p.set_sync_picture({0, {}, "[]"});
  const auto empty = relay_json_rpc<nodara::COMMAND_RPC_SYNC_INFO::response_t>(server.server, "sync_info", "{}");
  EXPECT_EQ(empty.result.status, "OK");
  EXPECT_EQ(empty.result.height, height);
  EXPECT_EQ(empty.result.target_height, 0u);
  EXPECT_EQ(empty.result.overview, "[]");
  EXPECT_EQ(empty.body.find("\"peers\""), std::string::npos) << empty.body;
  EXPECT_EQ(empty.body.find("\"spans\""), std::string::npos);
  EXPECT_EQ(node.p2p.picture_height, height);

  nodara::connection_info peer;
  peer.address = "127.0.0.2:4000";
  peer.height = 77;
  node.p2p.set_connections({peer});
  nodara::rpc_sync_picture picture;
  picture.next_needed_pruning_seed = 0x183;
  // Rates and speeds are rounded to the nearest whole number.
  picture.spans.push_back({height, 100, std::string(32, 'a'), 12.5f, 0.456f, 9000, "127.0.0.2:4000"});
  picture.spans.push_back({height + 300, 100, std::string(32, 'b'), 0.4f, 1.0f, 0, "<none>"});
  picture.overview = "[m__.]";
  node.p2p.set_sync_picture(picture);
  node.p2p.synchronized = false;
  const auto busy = relay_json_rpc<nodara::COMMAND_RPC_SYNC_INFO::response_t>(server.server, "sync_info", "{}");
  EXPECT_EQ(busy.result.target_height, node.core().get_target_blockchain_height());
  EXPECT_EQ(busy.result.next_needed_pruning_seed, 0x183u);
  ASSERT_EQ(busy.result.peers.size(), 1u) << busy.body;
  EXPECT_EQ(busy.result.peers.front().info.address, "127.0.0.2:4000");
  EXPECT_EQ(busy.result.peers.front().info.height, 77u);
  ASSERT_EQ(busy.result.spans.size(), 2u);
  const auto& first = busy.result.spans.front();
  EXPECT_EQ(first.start_block_height, height);
  EXPECT_EQ(first.nblocks, 100u);
  EXPECT_EQ(first.rate, 13u);
  EXPECT_EQ(first.speed, 46u);
  EXPECT_EQ(first.size, 9000u);
  EXPECT_EQ(first.connection_id, std::string(32, 'a'));
  EXPECT_EQ(first.remote_address, "127.0.0.2:4000");
  EXPECT_EQ(busy.result.spans.back().rate, 0u);
  EXPECT_EQ(busy.result.spans.back().speed, 100u);
  EXPECT_EQ(busy.result.spans.back().remote_address, "<none>");
  EXPECT_EQ(busy.result.overview, "[m__.]");

  rpc_test::rpc_server restricted(node, true);
  ASSERT_TRUE(restricted.inited);
  EXPECT_EQ(relay_json_rpc<nodara::COMMAND_RPC_SYNC_INFO::response_t>(restricted.server, "sync_info", "{}").error.code,
            -32601);
}
