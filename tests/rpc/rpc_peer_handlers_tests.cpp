// The operator's calls on the peer-to-peer side: bans, connection reports
// and peer limits, checked against a real node behind the server's adapter
// (so a ban is seen where connections arrive), and the answer layouts
// against the node double.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "p2p/node_test_support.h"
#include "rpc/node_rpc_adapters.h"
#include "rpc_server_test_support.h"

using rpc_test::call;
using rpc_test::chain_node;
using rpc_test::ipv4;

namespace {

std::string json_rpc_body(const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
}

// The parsed answer of one JSON-RPC call: its result, or its error.
template <typename Result>
struct answer {
  Result result;
  lattis::json_rpc::error error;
  std::string body;
};

template <typename Result>
answer<Result> json_rpc_answer(nodara::core_rpc_server& server, const std::string& method, const std::string& params) {
  answer<Result> out;
  out.body = call(server, "/json_rpc", json_rpc_body(method, params)).m_body;
  lattis::json_rpc::response<Result, lattis::json_rpc::error> parsed;
  EXPECT_TRUE(lattis::serialization::load_struct_from_json(parsed, out.body)) << out.body;
  out.result = parsed.result;
  out.error = parsed.error;
  return out;
}

// The integer form of a dotted IPv4 address, built from its octets: the
// first octet in the lowest byte.
std::uint32_t octets_as_integer(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a | (b << 8) | (c << 16) | (d << 24);
}

// A core with a real peer-to-peer node (offline, no listener) behind the
// adapter the daemon uses, and an unrestricted RPC server on 127.0.0.1.
struct node_behind_server {
  node_behind_server() {
    if (!p2p.init(p2p_test::parse({"--data-dir", dir.path(), "--offline"})))
      throw std::runtime_error("the peer-to-peer node did not start");
    std::vector<std::string> args{"--data-dir", chain.data_dir()};
    inited = front.init(rpc_test::server_options(args), false, "", false, "", {}) && front.run(2, false);
  }
  // The body curl gets for get_height over loopback, sent from `from`.
  std::string height_from(const std::string& from) {
    return rpc_test::curl({"--interface", from, "http://127.0.0.1:" + std::to_string(front.get_binded_port()) +
                                                    "/get_height"});
  }

  chain_node chain;
  test_support::temp_dir dir;
  p2p_test::test_payload_handler payload;
  nodetool::node_server p2p{payload};
  nodara::rpc_node_adapter<p2p_test::test_payload_handler> adapter{p2p, payload};
  nodara::core_rpc_server server{chain.core(), adapter};
  nodara::rpc_http_front front{server};  // stops its threads before the handlers go
  bool inited = false;
};

}  // namespace

TEST(RpcPeerHandlers, BansReachTheNodeAndItsConnectionFilter) {
  node_behind_server n;
  ASSERT_TRUE(n.inited);
  ASSERT_NE(n.height_from("127.0.0.2").find("\"height\""), std::string::npos);

  // A host, a subnet not holding the test client and a host given only as
  // its integer form (1.2.3.4).
  const auto set = json_rpc_answer<nodara::COMMAND_RPC_SETBANS::response_t>(
      n.server, "set_bans",
      R"({"bans":[{"host":"127.0.0.2","ban":true,"seconds":600},{"host":"10.0.0.0/8","ban":true,"seconds":3600},)"
      R"({"ip":67305985,"ban":true,"seconds":100}]})");
  ASSERT_EQ(set.result.status, "OK") << set.body;

  EXPECT_FALSE(n.p2p.is_remote_host_allowed(ipv4("127.0.0.2", 1), nullptr));
  EXPECT_FALSE(n.p2p.is_remote_host_allowed(ipv4("10.20.30.40", 1), nullptr));
  EXPECT_FALSE(n.p2p.is_remote_host_allowed(ipv4("1.2.3.4", 1), nullptr));
  EXPECT_TRUE(n.p2p.is_remote_host_allowed(ipv4("127.0.0.1", 1), nullptr));
  // The RPC server asks the same node about each connection.
  EXPECT_EQ(n.height_from("127.0.0.2").find("\"height\""), std::string::npos);
  EXPECT_NE(n.height_from("127.0.0.1").find("\"height\""), std::string::npos);

  const auto bans = json_rpc_answer<nodara::COMMAND_RPC_GETBANS::response_t>(n.server, "get_bans", "{}");
  ASSERT_EQ(bans.result.status, "OK");
  struct listed {
    std::string host;
    std::uint32_t ip;
    std::uint32_t seconds;
  };
  // Hosts in text order, then subnets.
  const std::vector<listed> expected{{"1.2.3.4", octets_as_integer(1, 2, 3, 4), 100},
                                     {"127.0.0.2", octets_as_integer(127, 0, 0, 2), 600},
                                     {"10.0.0.0/8", 0, 3600}};
  ASSERT_EQ(bans.result.bans.size(), expected.size()) << bans.body;
  EXPECT_EQ(octets_as_integer(1, 2, 3, 4), 67305985u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].host);
    EXPECT_EQ(bans.result.bans[i].host, expected[i].host);
    EXPECT_EQ(bans.result.bans[i].ip, expected[i].ip);
    EXPECT_LE(bans.result.bans[i].seconds, expected[i].seconds);
    EXPECT_GE(bans.result.bans[i].seconds + 30, expected[i].seconds);
  }

  const auto banned = json_rpc_answer<nodara::COMMAND_RPC_BANNED::response_t>(n.server, "banned", R"({"address":"127.0.0.2"})");
  EXPECT_EQ(banned.result.status, "OK");
  EXPECT_TRUE(banned.result.banned);
  EXPECT_GT(banned.result.seconds, 500u);
  EXPECT_EQ(banned.body.find("untrusted"), std::string::npos) << banned.body;
  const auto free_host =
      json_rpc_answer<nodara::COMMAND_RPC_BANNED::response_t>(n.server, "banned", R"({"address":"127.0.0.3"})");
  EXPECT_FALSE(free_host.result.banned);
  EXPECT_EQ(free_host.result.seconds, 0u);

  // Lifting: an entry without "ban" unbans, for hosts and subnets alike.
  const auto lift = json_rpc_answer<nodara::COMMAND_RPC_SETBANS::response_t>(
      n.server, "set_bans", R"({"bans":[{"host":"127.0.0.2"},{"host":"10.0.0.0/8","ban":false}]})");
  ASSERT_EQ(lift.result.status, "OK") << lift.body;
  EXPECT_TRUE(n.p2p.is_remote_host_allowed(ipv4("127.0.0.2", 1), nullptr));
  EXPECT_TRUE(n.p2p.is_remote_host_allowed(ipv4("10.20.30.40", 1), nullptr));
  EXPECT_NE(n.height_from("127.0.0.2").find("\"height\""), std::string::npos);
  const auto after = json_rpc_answer<nodara::COMMAND_RPC_GETBANS::response_t>(n.server, "get_bans", "{}");
  ASSERT_EQ(after.result.bans.size(), 1u) << after.body;
  EXPECT_EQ(after.result.bans[0].host, "1.2.3.4");
}

TEST(RpcPeerHandlers, MalformedBanEntriesStopTheCallAndKeepEarlierOnes) {
  node_behind_server n;
  ASSERT_TRUE(n.inited);
  struct row {
    const char* method;
    const char* params;
    std::int64_t code;
    const char* message;
    const char* banned_before;  // applied by an earlier entry of the call; may be empty
  };
  const row rows[] = {
      {"set_bans", R"({"bans":[{"host":"127.0.0.5","ban":true,"seconds":60},{"ip":0,"ban":true}]})", -1,
       "No ip/host supplied", "127.0.0.5"},
      {"set_bans", R"({"bans":[{"host":"127.0.0.6","ban":true,"seconds":60},{"host":"no such host!","ban":true}]})",
       -1, "Unsupported host/subnet type", "127.0.0.6"},
      {"set_bans", R"({"bans":[{"host":"10.0.0.0/33","ban":true,"seconds":60}]})", -1, "Unsupported host/subnet type",
       ""},
      {"set_bans", R"({"bans":[{"host":"127.0.0.7","seconds":"60"}]})", -32602, "Invalid params", ""},
      {"banned", R"({"address":"not an address"})", -1, "Unsupported host type", ""},
      {"banned", R"({"address":""})", -1, "Unsupported host type", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.params);
    const auto a = json_rpc_answer<nodara::COMMAND_RPC_SETBANS::response_t>(n.server, r.method, r.params);
    EXPECT_EQ(a.error.code, r.code) << a.body;
    EXPECT_EQ(a.error.message, r.message);
    if (*r.banned_before != '\0') {
      EXPECT_FALSE(n.p2p.is_remote_host_allowed(ipv4(r.banned_before, 1), nullptr));
    }
  }
  EXPECT_TRUE(n.p2p.is_remote_host_allowed(ipv4("127.0.0.7", 1), nullptr));
}

TEST(RpcPeerHandlers, PeerLimitsReadAndSetOnTheNode) {
  node_behind_server n;
  ASSERT_TRUE(n.inited);
  struct row {
    const char* path;
    const char* body;
    const char* key;
    std::uint32_t answered;
  };
  const std::uint32_t out_before = n.p2p.get_max_out_public_peers();
  const std::uint32_t in_before = n.p2p.get_max_in_public_peers();
  const row rows[] = {
      {"/out_peers", R"({"set":false,"out_peers":3})", "out_peers", out_before},  // only reports
      {"/out_peers", R"({"out_peers":4})", "out_peers", 4},                       // "set" absent: sets
      {"/in_peers", R"({"set":false,"in_peers":2})", "in_peers", in_before},
      {"/in_peers", R"({"set":true,"in_peers":7})", "in_peers", 7},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    const auto response = call(n.server, r.path, r.body);
    ASSERT_EQ(response.m_status_code, 200);
    EXPECT_NE(response.m_body.find("\"status\": \"OK\""), std::string::npos) << response.m_body;
    EXPECT_NE(response.m_body.find("\"" + std::string(r.key) + "\": " + std::to_string(r.answered)), std::string::npos)
        << response.m_body;
  }
  EXPECT_EQ(n.p2p.get_max_out_public_peers(), 4u);
  EXPECT_EQ(n.p2p.get_max_in_public_peers(), 7u);

  rpc_test::rpc_server restricted(n.chain, true);
  ASSERT_TRUE(restricted.inited);
  for (const char* path : {"/out_peers", "/in_peers"})
    EXPECT_EQ(call(restricted.server, path, "{}").m_status_code, 404) << path;
}

TEST(RpcPeerHandlers, ConnectionsAreWrittenWithEveryKey) {
  node_behind_server n;
  ASSERT_TRUE(n.inited);
  // No connection: no "connections" key at all.
  const auto none = json_rpc_answer<nodara::COMMAND_RPC_GET_CONNECTIONS::response_t>(n.server, "get_connections", "{}");
  EXPECT_EQ(none.result.status, "OK");
  EXPECT_EQ(none.body.find("connections"), std::string::npos) << none.body;

  nodara::connection_info info;
  info.incoming = true;
  info.ssl = true;
  info.address = "127.0.0.2:18080";
  info.host = "127.0.0.2";
  info.ip = "127.0.0.2";
  info.port = "18080";
  info.peer_id = "00000000000000ff";
  info.connection_id = "0123456789abcdef0123456789abcdef";
  info.state = "normal";
  info.height = 42;
  info.address_type = 1;
  {
    std::lock_guard<std::mutex> lock(n.payload.m_lock);
    n.payload.m_connections = {info, info};
  }
  const auto two = json_rpc_answer<nodara::COMMAND_RPC_GET_CONNECTIONS::response_t>(n.server, "get_connections", "{}");
  ASSERT_EQ(two.result.connections.size(), 2u) << two.body;
  EXPECT_EQ(two.result.connections.front().address, "127.0.0.2:18080");
  EXPECT_EQ(two.result.connections.front().height, 42u);
  EXPECT_FALSE(two.result.connections.front().ssl);  // never written
  EXPECT_EQ(two.body.find("ssl"), std::string::npos);
  const char* keys[] = {"incoming",      "localhost",      "local_ip",     "address",          "host",
                        "ip",            "port",           "rpc_port",     "rpc_credits_per_hash", "peer_id",
                        "recv_count",    "recv_idle_time", "send_count",   "send_idle_time",   "state",
                        "live_time",     "avg_download",   "current_download", "avg_upload",   "current_upload",
                        "support_flags", "connection_id",  "height",       "pruning_seed",     "address_type"};
  // Every key of the connection record, in each of the two sections.
  const std::string listed = two.body.substr(two.body.find("\"connections\""));
  for (const char* key : keys) {
    const std::string quoted = "\"" + std::string(key) + "\": ";
    const std::size_t first = listed.find(quoted);
    ASSERT_NE(first, std::string::npos) << key;
    EXPECT_NE(listed.find(quoted, first + 1), std::string::npos) << key;
  }

  rpc_test::rpc_server restricted(n.chain, true);
  ASSERT_TRUE(restricted.inited);
  for (const char* method : {"get_connections", "get_bans", "set_bans", "banned"}) {
    const auto refused = json_rpc_answer<nodara::COMMAND_RPC_GETBANS::response_t>(restricted.server, method, "{}");
    EXPECT_EQ(refused.error.code, -32601) << method;
  }
}

TEST(RpcPeerHandlers, RunOutBansAreNotListed) {
  chain_node node;
  rpc_test::rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const std::time_t now = lattis::wall_time_t();
  node.p2p.set_ban_end("5.6.7.8", now - 1);
  node.p2p.set_ban_end("5.6.7.9", now + 50);
  node.p2p.set_ban_end("host.example", now + 50);
  const auto bans = json_rpc_answer<nodara::COMMAND_RPC_GETBANS::response_t>(server.server, "get_bans", "{}");
  ASSERT_EQ(bans.result.bans.size(), 2u) << bans.body;
  EXPECT_EQ(bans.result.bans[0].host, "5.6.7.9");
  EXPECT_EQ(bans.result.bans[0].ip, octets_as_integer(5, 6, 7, 9));
  EXPECT_EQ(bans.result.bans[1].host, "host.example");
  EXPECT_EQ(bans.result.bans[1].ip, 0u);
}

// Bans set and lifted while connections arrive: a host that is never
// banned is always served, the banned one is served or refused whole, and
// the ban lists stay readable throughout.
TEST(MiningRpcConcurrency, BansSetWhileConnectionsArrive) {
  node_behind_server n;
  ASSERT_TRUE(n.inited);
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0};
  std::thread banner([&] {
    for (int i = 0; i < 20; ++i) {
      const char* change = i % 2 == 0 ? R"({"bans":[{"host":"127.0.0.2","ban":true,"seconds":600}]})"
                                      : R"({"bans":[{"host":"127.0.0.2","ban":false}]})";
      if (json_rpc_answer<nodara::COMMAND_RPC_SETBANS::response_t>(n.server, "set_bans", change).result.status != "OK")
        ++unexpected;
      if (json_rpc_answer<nodara::COMMAND_RPC_GETBANS::response_t>(n.server, "get_bans", "{}").result.status != "OK")
        ++unexpected;
    }
    done = true;
  });
  std::vector<std::thread> clients;
  for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
    clients.emplace_back([&, from] {
      for (int i = 0; i < 6 || !done; ++i) {
        const std::string body = n.height_from(from);
        const bool served = body.find("\"height\"") != std::string::npos;
        if (std::string(from) == "127.0.0.3" && !served) ++unexpected;
        if (!served && !body.empty()) ++unexpected;  // refused connections carry nothing
        if (i > 200) break;
      }
    });
  }
  banner.join();
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(unexpected.load(), 0);
}
