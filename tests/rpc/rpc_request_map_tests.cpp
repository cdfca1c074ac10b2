// The route table and the JSON-RPC method table of the RPC server, asked by
// real clients over loopback (curl; a JSON-RPC 2.0 client in Python) on an
// unrestricted and a restricted server: each path and method is served, or
// answered exactly like a name nobody knows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc_server_test_support.h"
#include "support/python_oracle.h"

using rpc_test::chain_node;
using rpc_test::curl;
using rpc_test::rpc_server;

namespace {

struct path_row {
  const char* path;
  bool restricted_only;  // served only by an unrestricted server
  bool handled_here;     // its handler is part of the server now
};

// Every path of the route table, in its order.
const path_row PATHS[] = {
    {"/get_height", false, true},
    {"/getheight", false, true},
    {"/get_blocks.bin", false, true},
    {"/getblocks.bin", false, true},
    {"/get_blocks_by_height.bin", false, true},
    {"/getblocks_by_height.bin", false, true},
    {"/get_hashes.bin", false, true},
    {"/gethashes.bin", false, true},
    {"/get_o_indexes.bin", false, true},
    {"/get_outs.bin", false, true},
    {"/get_transactions", false, true},
    {"/gettransactions", false, true},
    {"/get_alt_blocks_hashes", true, true},
    {"/is_key_image_spent", false, true},
    {"/send_raw_transaction", false, true},
    {"/sendrawtransaction", false, true},
    {"/start_mining", true, true},
    {"/stop_mining", true, true},
    {"/mining_status", true, true},
    {"/save_bc", true, true},
    {"/get_peer_list", true, true},
    {"/get_public_nodes", false, true},
    {"/set_log_hash_rate", true, true},
    {"/set_log_level", true, true},
    {"/set_log_categories", true, true},
    {"/get_transaction_pool", true, true},
    {"/get_transaction_pool_hashes.bin", false, true},
    {"/get_transaction_pool_hashes", false, true},
    {"/get_transaction_pool_stats", false, true},
    {"/set_bootstrap_daemon", true, true},
    {"/stop_daemon", true, true},
    {"/get_info", false, true},
    {"/getinfo", false, true},
    {"/get_net_stats", true, true},
    {"/get_limit", false, true},
    {"/set_limit", true, true},
    {"/out_peers", true, true},
    {"/in_peers", true, true},
    {"/get_outs", false, true},
    {"/update", true, true},
    {"/get_output_distribution.bin", false, true},
    {"/pop_blocks", true, true},
};

struct method_row {
  const char* name;
  bool refused_when_restricted;
  bool handled_here;
};

// Every name of the method table, in its order.
const method_row METHODS[] = {
    {"get_block_count", false, true},
    {"getblockcount", false, true},
    {"on_get_block_hash", false, true},
    {"on_getblockhash", false, true},
    {"get_block_template", false, true},
    {"getblocktemplate", false, true},
    {"get_miner_data", false, true},
    {"calc_pow", true, true},
    {"add_aux_pow", false, true},
    {"submit_block", false, true},
    {"submitblock", false, true},
    {"generateblocks", true, true},
    {"get_last_block_header", false, true},
    {"getlastblockheader", false, true},
    {"get_block_header_by_hash", false, true},
    {"getblockheaderbyhash", false, true},
    {"get_block_header_by_height", false, true},
    {"getblockheaderbyheight", false, true},
    {"get_block_headers_range", false, true},
    {"getblockheadersrange", false, true},
    {"get_block", false, true},
    {"getblock", false, true},
    {"get_connections", true, true},
    {"get_info", false, true},
    {"hard_fork_info", false, true},
    {"set_bans", true, true},
    {"get_bans", true, true},
    {"banned", true, true},
    {"flush_txpool", true, true},
    {"get_output_histogram", false, true},
    {"get_version", false, true},
    {"get_coinbase_tx_sum", true, true},
    {"get_fee_estimate", false, true},
    {"get_alternate_chains", true, true},
    {"relay_tx", true, true},
    {"sync_info", true, true},
    {"get_txpool_backlog", false, true},
    {"get_output_distribution", false, true},
    {"prune_blockchain", true, true},
    {"flush_cache", true, true},
    {"rpc_access_info", false, true},
    {"rpc_access_submit_nonce", false, true},
    {"rpc_access_pay", false, true},
    {"rpc_access_tracking", true, true},
    {"rpc_access_data", true, true},
    {"rpc_access_account", true, true},
};

// The HTTP status curl sees for a POST of "{}" to `url`.
std::string status_of(const std::string& url) {
  return curl({"-o", "/dev/null", "-w", "%{http_code}", "-d", "{}", url});
}

// Letter case, a trailing slash, a missing leading slash.
std::vector<std::string> near_misses(const std::string& path) {
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {upper, path + "/", path.substr(1)};
}

}  // namespace

TEST(RpcRequestMap, EveryPathIsServedOrAnsweredLikeAnUnknownOne) {
  chain_node node;
  rpc_server open(node, false);
  rpc_server restricted(node, true);
  ASSERT_TRUE(open.inited);
  ASSERT_TRUE(restricted.inited);
  for (rpc_server* server : {&open, &restricted}) {
    const bool is_restricted = server == &restricted;
    SCOPED_TRACE(is_restricted ? "restricted" : "unrestricted");
    EXPECT_EQ(status_of(server->url("/no_such_path")), "404");
    for (const path_row& row : PATHS) {
      // The stop request is asked last, on its own.
      if (std::string(row.path) == "/stop_daemon") continue;
      const bool served = row.handled_here && !(row.restricted_only && is_restricted);
      // A binary route does not read the JSON body it is sent: 400.
      const std::string path = row.path;
      const bool binary = path.size() > 4 && path.compare(path.size() - 4, 4, ".bin") == 0 &&
                          path != "/get_transaction_pool_hashes.bin";
      EXPECT_EQ(status_of(server->url(row.path)), served ? (binary ? "400" : "200") : "404") << row.path;
      for (const std::string& miss : near_misses(row.path)) {
        if (!miss.empty() && miss[0] == '/') {
          EXPECT_EQ(status_of(server->url(miss)), "404") << miss;
        }
      }
    }
  }
  // Without its leading slash a path never reaches a route.
  nodara::core_rpc_server& server = open.server;
  EXPECT_EQ(rpc_test::call(server, "get_height", "{}").m_status_code, 404);
  EXPECT_EQ(rpc_test::call(server, "getinfo", "{}").m_status_code, 404);

  EXPECT_EQ(status_of(restricted.url("/stop_daemon")), "404");
  EXPECT_EQ(node.p2p.stop_signals.load(), 0);
  EXPECT_EQ(status_of(open.url("/stop_daemon")), "200");
  EXPECT_EQ(node.p2p.stop_signals.load(), 1);
}

TEST(RpcRequestMap, EveryMethodIsServedOrRefusedLikeAnUnknownOne) {
  chain_node node;
  rpc_server open(node, false);
  rpc_server restricted(node, true);
  ASSERT_TRUE(open.inited);
  ASSERT_TRUE(restricted.inited);
  for (rpc_server* server : {&open, &restricted}) {
    const bool is_restricted = server == &restricted;
    SCOPED_TRACE(is_restricted ? "restricted" : "unrestricted");
    test_support::python_args args{"methods", server->url("/json_rpc"), "no_such_method", "GET_INFO", "get_Info",
                                   "get_block_hash", "getblockhash"};
    for (const method_row& row : METHODS) args.push_back(row.name);
    const std::vector<std::string> lines = test_support::run_python_script("rpc_clients.py", args);
    ASSERT_EQ(lines.size(), args.size() - 2);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i], args[i + 2] + " error -32601");
    for (std::size_t i = 0; i < std::size(METHODS); ++i) {
      const method_row& row = METHODS[i];
      const bool served = row.handled_here && !(row.refused_when_restricted && is_restricted);
      // A served method may refuse the empty call with its own error; only
      // -32601 says that the name was not found.
      if (served)
        EXPECT_NE(lines[i + 5], std::string(row.name) + " error -32601");
      else
        EXPECT_EQ(lines[i + 5], std::string(row.name) + " error -32601");
    }
  }
}
