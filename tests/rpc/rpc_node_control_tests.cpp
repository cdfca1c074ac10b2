// The operator's chain maintenance calls: popping blocks, pruning and
// flushing the invalid-block cache, and the bandwidth limits, over the
// server's paths and methods.
#include <gtest/gtest.h>

#include <string>

#include "net/jsonrpc_structs.h"
#include "net/network_throttle.h"
#include "serialization/keyvalue_struct_io.h"
#include "rpc_server_test_support.h"
#include "string_tools.h"

using rpc_test::call;
using rpc_test::chain_node;
using rpc_test::rpc_server;

namespace {

// Sends a JSON-RPC request to /json_rpc and returns its typed result. The envelope is joined as
// text, so params has to be valid JSON already and method needs no escaping. The checks are
// EXPECTs, so after a failure the caller still gets a result to compare, filled or default.
template <typename Result>
Result result_of(nodara::core_rpc_server& server, const std::string& method, const std::string& params) {
  const auto response =
      call(server, "/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}");
  lattis::json_rpc::response<Result, lattis::json_rpc::error> parsed;
  EXPECT_TRUE(lattis::serialization::load_struct_from_json(parsed, response.m_body)) << response.m_body;
  // The reply is searched as text for an "error" key, so the check does not depend on how an error
  // object would load into the parsed response.
  EXPECT_EQ(response.m_body.find("\"error\""), std::string::npos) << response.m_body;
  return parsed.result;
}

// Expects status 200, so it suits only requests the server accepts. Refused ones go through call
// directly, where the status code is the thing under test.
nodara::COMMAND_RPC_POP_BLOCKS::response_t pop(nodara::core_rpc_server& server, const std::string& body) {
  const auto response = call(server, "/pop_blocks", body);
  EXPECT_EQ(response.m_status_code, 200);
  nodara::COMMAND_RPC_POP_BLOCKS::response_t res;
  EXPECT_TRUE(lattis::serialization::load_struct_from_json(res, response.m_body)) << response.m_body;
  return res;
}

}  // namespace

TEST(RpcNodeControl, PopBlocksNeverTakesTheGenesisBlock) {
  chain_node node(6);
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // The height counts blocks, so the top block sits at height - 1. With height 7 the blocks are 0
  // to 6; popping two leaves 0 to 4, and block 4 is height - 3.
  const std::uint64_t height = node.core().get_current_blockchain_height();
  // Read before the pops, because it is compared afterwards with the tail they leave.
  const crypto::hash below = node.core().get_block_id_by_height(height - 3);

  const auto none = pop(server.server, R"({"nblocks":0})");
  EXPECT_EQ(none.status, "OK");
  EXPECT_EQ(none.height, height);

  const auto two = pop(server.server, R"({"nblocks":2})");
  EXPECT_EQ(two.status, "OK");
  EXPECT_EQ(two.height, height - 2);
  EXPECT_EQ(node.core().get_tail_id(), below);

  // Asking for far more blocks than the chain holds is not an error: the pop stops with one block
  // left, and height 1 means just block 0.
  const auto all = pop(server.server, R"({"nblocks":1000})");
  EXPECT_EQ(all.status, "OK");
  EXPECT_EQ(all.height, 1u);

  // A body that does not read as the request is refused before any pop.
  EXPECT_EQ(call(server.server, "/pop_blocks", R"({"nblocks":"x"})").m_status_code, 400);
  // A second server on the same node, started as restricted, does not offer the path at all: 404
  // rather than an error status in a body.
  rpc_server restricted(node, true);
  ASSERT_TRUE(restricted.inited);
  EXPECT_EQ(call(restricted.server, "/pop_blocks", R"({"nblocks":1})").m_status_code, 404);
}

TEST(RpcNodeControl, PruneChecksThenPrunesUnderAStripeSeed) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // The check has to come before the prune, since it expects a store that is not pruned yet and a
  // seed of 0.
  const auto checked =
      result_of<nodara::COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t>(server.server, "prune_blockchain", R"({"check":true})");
  EXPECT_EQ(checked.status, "OK");
  EXPECT_FALSE(checked.pruned);
  EXPECT_EQ(checked.pruning_seed, 0u);

  const auto pruned =
      result_of<nodara::COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t>(server.server, "prune_blockchain", "{}");
  EXPECT_EQ(pruned.status, "OK");
  EXPECT_TRUE(pruned.pruned);
  // Eight stripes: log2 of 8 (3) from bit 7 up, the stripe minus one below.
  EXPECT_GE(pruned.pruning_seed, 384u);
  // The seed's stripe is not fixed in advance, so a range is tested: 3 * 128 = 384 for stripe 1,
  // up to 384 + 7 = 391 for stripe 8.
  EXPECT_LE(pruned.pruning_seed, 391u);
  EXPECT_EQ(pruned.pruning_seed, node.core().get_blockchain_pruning_seed());
}

TEST(RpcNodeControl, FlushCacheAnswersWithOrWithoutBadBlocks) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // The third body carries a field the command does not know; the call still has to answer OK.
  for (const char* params : {"{}", R"({"bad_blocks":true})", R"({"other":1})"})
    EXPECT_EQ(result_of<nodara::COMMAND_RPC_FLUSH_CACHE::response_t>(server.server, "flush_cache", params).status, "OK")
        << params;
}

TEST(RpcNodeControl, LimitsSetDefaultKeepAndRefuse) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // The limits belong to the process and not to a server, so the values found here are kept and
  // put back at the end.
  const std::uint64_t down_before = lattis::net_utils::get_rate_down_limit();
  const std::uint64_t up_before = lattis::net_utils::get_rate_up_limit();
  const auto set = [&](const std::string& body) {
    const auto response = call(server.server, "/set_limit", body);
    nodara::COMMAND_RPC_SET_LIMIT::response_t res;
    EXPECT_TRUE(lattis::serialization::load_struct_from_json(res, response.m_body)) << response.m_body;
    return res;
  };
  struct row {
    const char* body;
    const char* status;
    std::int64_t down, up;  // in force afterwards
  };
  // The rows run in order and each starts from the limits the one before left. -1 restores the
  // default, 0 or an absent field keeps the value in force, and -2 or -5 is refused.
  const row rows[] = {
      {R"({"limit_down":-1,"limit_up":-1})", "OK", 32768, 8192},
      {R"({"limit_down":100,"limit_up":200})", "OK", 100, 200},
      {R"({"limit_down":0,"limit_up":0})", "OK", 100, 200},
      {R"({})", "OK", 100, 200},
      {R"({"limit_down":-2})", "Invalid parameter", 100, 200},
      // The download limit of a call refused for its upload value stays set.
      {R"({"limit_down":300,"limit_up":-5})", "Invalid parameter", 300, 200},
  };
  for (const row& r : rows) {
    const auto res = set(r.body);
    EXPECT_EQ(res.status, r.status) << r.body;
    EXPECT_EQ(lattis::net_utils::get_rate_down_limit(), static_cast<std::uint64_t>(r.down)) << r.body;
    EXPECT_EQ(lattis::net_utils::get_rate_up_limit(), static_cast<std::uint64_t>(r.up)) << r.body;
    // The limits in the answer are compared only for accepted calls; after a refusal the limits in
    // force are what counts.
    if (std::string(r.status) == "OK") {
      EXPECT_EQ(res.limit_down, r.down) << r.body;
      EXPECT_EQ(res.limit_up, r.up) << r.body;
    }
  }
  rpc_server restricted(node, true);
  ASSERT_TRUE(restricted.inited);
  // Reading the limits is open to a restricted server while setting them is not. It reports 300
  // and 200, which the last row left behind through the other server.
  const auto got = call(restricted.server, "/get_limit", "{}");
  nodara::COMMAND_RPC_GET_LIMIT::response_t limits;
  ASSERT_TRUE(lattis::serialization::load_struct_from_json(limits, got.m_body)) << got.m_body;
  EXPECT_EQ(limits.status, "OK");
  EXPECT_EQ(limits.limit_down, 300u);
  EXPECT_EQ(limits.limit_up, 200u);
  EXPECT_EQ(call(restricted.server, "/set_limit", "{}").m_status_code, 404);

  lattis::net_utils::set_rate_down_limit(down_before);
  lattis::net_utils::set_rate_up_limit(up_before);
}
