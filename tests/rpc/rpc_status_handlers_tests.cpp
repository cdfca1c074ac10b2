// The node's status, control, log and peer-list handlers: what they answer
// on an unrestricted and a restricted server, and what a restricted call
// hides; the failure scores that end in bans.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/version.h"
#include "serialization/keyvalue_struct_io.h"
#include "log/misc_log_ex.h"
#include "rpc/version_string.h"
#include "support/log_capture.h"
#include "support/wait_for.h"
#include "rpc_server_test_support.h"

using rpc_test::chain_node;
using rpc_test::ipv4;
using rpc_test::rpc_server;

namespace {

// Calls the status handlers with a chosen caller and compares the answers with the core's own
// state and with the values preset in the node double. The caller's context matters: an address
// stands for a remote client, while a null pointer stands for a call from inside the process. Log
// calls and connection counts go over real loopback sockets instead. Servers built on one node
// share its double, so bans and the synchronised flag set in one step are still there for later
// steps of the same test.
lattis::net_utils::connection_context_base context_from(const lattis::net_utils::network_address& address) {
  lattis::net_utils::connection_context_base context;
  context.m_remote_address = address;
  context.m_is_income = true;
  return context;
}

// The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
// After a failure the caller still gets the response, as far as it was filled.
nodara::COMMAND_RPC_GET_INFO::response info_of(nodara::core_rpc_server& server,
                                               const lattis::net_utils::connection_context_base* context) {
  nodara::COMMAND_RPC_GET_INFO::request req;
  nodara::COMMAND_RPC_GET_INFO::response res;
  EXPECT_TRUE(server.on_get_info(req, res, context));
  return res;
}

}  // namespace

TEST(RpcStatusHandlers, GetInfoReportsTheChainAndTheNode) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const auto context = context_from(ipv4("127.0.0.1", 40000));
  const auto info = info_of(server.server, &context);
  nodara::Blockchain& chain = node.core().get_blockchain_storage();
  const nodara::Blockchain::chain_top top_read = node.core().get_chain_top();
  // This is the index of the last block, counted from 0, so the reported height, a number of
  // blocks, is one more.
  const std::uint64_t top = top_read.height;
  const crypto::hash top_hash = top_read.id;
  EXPECT_EQ(info.status, "OK");
  EXPECT_EQ(info.height, top + 1);
  EXPECT_EQ(info.top_block_hash, lattis::string_tools::pod_to_hex(top_hash));
  EXPECT_EQ(info.target_height, 0u);  // synchronised
  EXPECT_TRUE(info.synchronized);
  // The difficulty is wider than 64 bits and is reported in pieces: a 64-bit value, the whole as
  // hex text, and the upper 64 bits, which are 0 on this small chain.
  EXPECT_EQ(info.difficulty, static_cast<std::uint64_t>(chain.get_difficulty_for_next_block()));
  EXPECT_EQ(info.wide_difficulty, nodara::hex(chain.get_difficulty_for_next_block()));
  EXPECT_EQ(info.difficulty_top64, 0u);
  EXPECT_EQ(info.cumulative_difficulty,
            static_cast<std::uint64_t>(chain.get_db().get_block_cumulative_difficulty(top)));
  // Each block carries one miner transaction, so taking the number of blocks from the total leaves
  // the other transactions.
  EXPECT_EQ(info.tx_count, chain.get_total_transactions() - info.height);
  EXPECT_EQ(info.outgoing_connections_count, 2u);
  // The double reports 5 connections, 2 of them outgoing, which leaves 3 incoming.
  EXPECT_EQ(info.incoming_connections_count, 3u);
  EXPECT_EQ(info.white_peerlist_size, 7u);
  EXPECT_EQ(info.grey_peerlist_size, 11u);
  EXPECT_EQ(info.nettype, "fakechain");
  EXPECT_FALSE(info.mainnet || info.testnet || info.stagenet);
  EXPECT_EQ(info.block_size_limit, info.block_weight_limit);
  EXPECT_EQ(info.block_size_median, info.block_weight_median);
  // The cast comes before the shift, since shifting a 32-bit int by 40 bits would be undefined.
  EXPECT_EQ(info.free_space, std::uint64_t(1) << 40);
  EXPECT_EQ(info.database_size, chain.get_db().get_database_size());
  EXPECT_EQ(info.height_without_bootstrap, info.height);
  // The full version text, in the shape the console accepts.
  EXPECT_EQ(info.version, tools::KAVREL_VERSION_FULL);
  EXPECT_TRUE(nodara::rpc::is_valid_version_string(info.version)) << info.version;
  EXPECT_FALSE(info.restricted);

  // The same server is asked again after only the double's flag changed: the target height, 0
  // before, is now the core's own value.
  node.p2p.synchronized = false;
  const auto syncing = info_of(server.server, &context);
  EXPECT_FALSE(syncing.synchronized);
  EXPECT_EQ(syncing.target_height, node.core().get_target_blockchain_height());
}

// The server's client connections count once they have started: a call
// that came over one leaves its own out, a call from inside the process
// (over none) counts them all, and a closed one leaves the count.
TEST(RpcStatusHandlers, GetInfoCountsTheServersOpenClientConnections) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const auto context = context_from(ipv4("127.0.0.1", 40000));
  const auto counted = [&](const lattis::net_utils::connection_context_base* asking) {
    return info_of(server.server, asking).rpc_connections_count;
  };
  EXPECT_EQ(counted(nullptr), 0u);
  // This context is made by hand and no connection is open, so leaving out the caller's own has to
  // stop at 0.
  EXPECT_EQ(counted(&context), 0u);  // never below 0

  // Declared before the sockets, so that it is destroyed after them; a socket must not outlive its
  // io_context.
  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<std::uint16_t>(server.front.get_binded_port()));
  std::vector<boost::asio::ip::tcp::socket> held;
  for (int i = 0; i < 3; ++i) {
    held.emplace_back(io);
    held.back().connect(endpoint);
  }
  // The count is polled because connect can return before the server has started its side of the
  // connection. With three open, the next call leaves one out and gives 2.
  EXPECT_TRUE(test_support::wait_for([&] { return counted(nullptr) == 3; }));
  EXPECT_EQ(counted(&context), 2u);

  // Destroying the socket closes it, but the server learns of that a little later, hence another
  // wait.
  held.pop_back();
  EXPECT_TRUE(test_support::wait_for([&] { return counted(nullptr) == 2; }));
  held.clear();
  EXPECT_TRUE(test_support::wait_for([&] { return counted(nullptr) == 0; }));
}

TEST(RpcStatusHandlers, RestrictedGetInfoHidesTheOperatorsNode) {
  chain_node node;
  rpc_server restricted(node, true);
  ASSERT_TRUE(restricted.inited);
  const auto context = context_from(ipv4("203.0.113.9", 40000));
  const auto hidden = info_of(restricted.server, &context);
  EXPECT_EQ(hidden.status, "OK");
  EXPECT_TRUE(hidden.restricted);
  EXPECT_EQ(hidden.alt_blocks_count, 0u);
  EXPECT_EQ(hidden.outgoing_connections_count, 0u);
  EXPECT_EQ(hidden.incoming_connections_count, 0u);
  EXPECT_EQ(hidden.rpc_connections_count, 0u);
  EXPECT_EQ(hidden.white_peerlist_size, 0u);
  EXPECT_EQ(hidden.grey_peerlist_size, 0u);
  EXPECT_EQ(hidden.start_time, 0u);
  // Free space is hidden behind the largest 64-bit value, unlike the counts above, which are
  // hidden as 0.
  EXPECT_EQ(hidden.free_space, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(hidden.bootstrap_daemon_address, "");
  EXPECT_EQ(hidden.height_without_bootstrap, 0u);
  EXPECT_FALSE(hidden.was_bootstrap_ever_used);
  EXPECT_FALSE(hidden.update_available);
  EXPECT_EQ(hidden.version, "");
  EXPECT_EQ(hidden.database_size,
            nodara::restricted_database_size(node.core().get_blockchain_storage().get_db().get_database_size()));
  // The height stays visible to restricted callers; clients need it to follow the chain.
  EXPECT_NE(hidden.height, 0u);

  // Inside the process (the console) nothing is hidden, on any server.
  const auto inside = info_of(restricted.server, nullptr);
  // This is the same restricted server, so hiding takes both a restricted server and a caller with
  // a context.
  EXPECT_FALSE(inside.restricted);
  EXPECT_EQ(inside.white_peerlist_size, 7u);
  EXPECT_EQ(inside.version, tools::KAVREL_VERSION_FULL);
}

TEST(RpcStatusHandlers, RestrictedDatabaseSizeRoundsUpToFiveGiB) {
  const struct {
    std::uint64_t bytes, shown;
  } rows[] = {{0, 0},
              {1, 5368709120},
              {5368709119, 5368709120},
              {5368709120, 5368709120},
              {5368709121, 10737418240},
              {10737418240, 10737418240}};
  // One step is 5 * 2^30 = 5368709120 bytes. Exact multiples and 0 stay as they are, while one
  // byte over a step, 5368709121, goes up to two steps, 10737418240.
  for (const auto& row : rows) EXPECT_EQ(nodara::restricted_database_size(row.bytes), row.shown) << row.bytes;
}

TEST(RpcStatusHandlers, PeerListsFlattenEveryAddressKind) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // After the address come the id, the last-seen time, the pruning seed, the RPC port and the
  // credits per hash. The seed stands before the port, which is easy to swap when adding an entry.
  nodara::rpc_peer_entry v4{ipv4("10.1.2.3", 18080), 1, 1700000000, 7, 18081, 0};
  nodara::rpc_peer_entry blocked{ipv4("10.9.9.9", 18080), 2, 1700000001, 0, 18089, 5};
  nodara::rpc_peer_entry v6{lattis::net_utils::ipv6_network_address(
                                boost::asio::ip::make_address_v6("2001:db8::1"), 28080),
                            3, 1700000002, 0, 0, 0};
  nodara::rpc_peer_entry none{{}, 4, 1700000003, 0, 0, 0};
  // The white list goes first here, whereas the double's get_peerlist and get_public_peerlist take
  // the gray list first.
  node.p2p.set_lists({v4, blocked, v6}, {none});
  node.p2p.block_host(blocked.address, 100, false);

  nodara::COMMAND_RPC_GET_PEER_LIST::request req;
  nodara::COMMAND_RPC_GET_PEER_LIST::response res;
  ASSERT_TRUE(server.server.on_get_peer_list(req, res, nullptr));
  EXPECT_EQ(res.status, "OK");
  ASSERT_EQ(res.white_list.size(), 2u);  // the blocked host is left out
  EXPECT_EQ(res.white_list[0].host, "10.1.2.3");
  // The expected number comes from the address class itself, so the test does not depend on the
  // byte order of the ip field.
  EXPECT_EQ(res.white_list[0].ip, ipv4("10.1.2.3").as<lattis::net_utils::ipv4_network_address>().ip());
  EXPECT_EQ(res.white_list[0].port, 18080);
  EXPECT_EQ(res.white_list[0].rpc_port, 18081);
  EXPECT_EQ(res.white_list[0].pruning_seed, 7u);
  // With the blocked entry skipped, the IPv6 peer moves up to index 1. Its address does not fit
  // the 32-bit ip field, which stays 0; the host text carries it.
  EXPECT_EQ(res.white_list[1].host, "2001:db8::1");
  EXPECT_EQ(res.white_list[1].ip, 0u);
  EXPECT_EQ(res.white_list[1].port, 28080);
  ASSERT_EQ(res.gray_list.size(), 1u);
  EXPECT_EQ(res.gray_list[0].host, "<none>");
  EXPECT_EQ(res.gray_list[0].id, 4u);

  req.include_blocked = true;
  nodara::COMMAND_RPC_GET_PEER_LIST::response all;
  server.server.on_get_peer_list(req, all, nullptr);
  EXPECT_EQ(all.white_list.size(), 3u);

  // Public nodes are the peers that announce an RPC port.
  nodara::COMMAND_RPC_GET_PUBLIC_NODES::request nodes_req;
  nodara::COMMAND_RPC_GET_PUBLIC_NODES::response nodes;
  nodes_req.include_blocked = true;
  server.server.on_get_public_nodes(nodes_req, nodes, nullptr);
  // The blocked host counts here, as the request includes it. The IPv6 peer has RPC port 0 and
  // drops out, and so does the only gray entry.
  ASSERT_EQ(nodes.white.size(), 2u);
  EXPECT_EQ(nodes.white[0].host, "10.1.2.3");
  EXPECT_EQ(nodes.white[1].rpc_credits_per_hash, 5u);
  EXPECT_TRUE(nodes.gray.empty());
  // The "auto" bootstrap choice offers only nodes that charge nothing.
  const std::map<std::string, bool> free_nodes = server.server.list_public_nodes(0);
  EXPECT_EQ(free_nodes, (std::map<std::string, bool>{{"10.1.2.3:18081", true}}));
}

// A peer's RPC port, payment rate and pruning seed are written only when
// known (not 0), and a reply without them reads them as 0 whatever the
// entry held before.
TEST(RpcStatusHandlers, PeerEntriesLeaveOutWhatIsNotKnown) {
  struct row {
    std::uint16_t rpc_port;
    std::uint32_t credits;
    std::uint32_t seed;
    std::vector<std::string> written;
  };
  // These keys are expected in each row, even those never set here, such as ip and port.
  const std::vector<std::string> always = {"id", "host", "ip", "port", "last_seen"};
  const row rows[] = {
      {0, 0, 0, {}},
      {18081, 0, 0, {"rpc_port"}},
      {0, 5, 0, {"rpc_credits_per_hash"}},
      {0, 0, 0x181, {"pruning_seed"}},
      {18081, 5, 0x181, {"rpc_port", "rpc_credits_per_hash", "pruning_seed"}},
  };
  for (const row& r : rows) {
    nodara::peer p;
    p.id = 9;
    p.host = "10.1.2.3";
    p.rpc_port = r.rpc_port;
    p.rpc_credits_per_hash = r.credits;
    p.pruning_seed = r.seed;
    std::string json;
    ASSERT_TRUE(lattis::serialization::store_struct_to_json(p, json));
    std::vector<std::string> expected = always;
    expected.insert(expected.end(), r.written.begin(), r.written.end());
    for (const char* key : {"id", "host", "ip", "port", "last_seen", "rpc_port", "rpc_credits_per_hash", "pruning_seed"}) {
      const bool wanted = std::find(expected.begin(), expected.end(), key) != expected.end();
      // The opening quote and the colon make the match exact: a bare search for port would also
      // hit rpc_port.
      EXPECT_EQ(json.find("\"" + std::string(key) + "\":") != std::string::npos, wanted) << key << " in " << json;
    }
    nodara::peer read;
    // No row uses 1, so a field that loading leaves untouched shows up both where 0 and where
    // another value is expected.
    read.rpc_port = 1;
    read.rpc_credits_per_hash = 1;
    read.pruning_seed = 1;
    ASSERT_TRUE(lattis::serialization::load_struct_from_json(read, json));
    EXPECT_EQ(read.rpc_port, r.rpc_port);
    EXPECT_EQ(read.rpc_credits_per_hash, r.credits);
    EXPECT_EQ(read.pruning_seed, r.seed);
  }
}

TEST(RpcStatusHandlers, LogAndControlCallsOverLoopback) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  // Log settings belong to the process, and the rows below change them, so the old categories are
  // kept to be put back at the end.
  const std::string before = mlog_get_categories();
  struct row {
    const char* path;
    const char* body;
    const char* answer_part;
  };
  // The rows run in this order against one server. Levels 5 and -1 must be refused and 0 accepted.
  // For the byte counter only the key is matched, since its value varies.
  const row rows[] = {
      {"/set_log_level", R"({"level":5})", "\"status\": \"Error: log level not valid\""},
      {"/set_log_level", R"({"level":-1})", "\"status\": \"Error: log level not valid\""},
      {"/set_log_hash_rate", R"({"visible":true})", "\"status\": \"NOT MINING\""},
      {"/set_log_categories", R"({"categories":"daemon.rpc:DEBUG"})", "\"categories\": \"daemon.rpc:DEBUG\""},
      {"/save_bc", "{}", "\"status\": \"OK\""},
      {"/get_net_stats", "{}", "\"total_bytes_out\": "},
      {"/set_log_level", R"({"level":0})", "\"status\": \"OK\""},
  };
  for (const row& r : rows) {
    const std::string answer = rpc_test::curl({"-d", r.body, server.url(r.path)});
    EXPECT_NE(answer.find(r.answer_part), std::string::npos) << r.path << " " << r.body << ": " << answer;
  }
  // The loop uses EXPECT, which does not leave the test, so a failed row does not skip this
  // restore.
  mlog_set_log(before.c_str());
}

TEST(RpcStatusHandlers, FailScoresBanOnlyHostsThatCanBeBanned) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  const auto stranger = context_from(ipv4("198.51.100.4", 5000));
  // A true result means that the failure was counted, not that the host was banned: the first
  // three return true with no ban yet.
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(server.server.add_host_fail(&stranger));
  EXPECT_TRUE(node.p2p.blocked().empty());
  EXPECT_TRUE(server.server.add_host_fail(&stranger));
  // The double's blocked() gives the length of the ban, not its end: 86400 seconds is one day.
  EXPECT_EQ(node.p2p.blocked(), (std::map<std::string, std::time_t>{{"198.51.100.4", 86400}}));
  // The score restarts at 1: three more failures block the host again.
  node.p2p.unblock_all();
  // Clearing the double's bans leaves the server's score alone. From 1, two failures bring it to
  // 3, which is still allowed; the next one makes 4 and bans.
  for (int i = 0; i < 2; ++i) server.server.add_host_fail(&stranger);
  EXPECT_TRUE(node.p2p.blocked().empty());
  server.server.add_host_fail(&stranger);
  EXPECT_EQ(node.p2p.blocked().size(), 1u);

  // A local wallet's failures never ban the machine from its own node.
  for (const char* local : {"127.0.0.1", "127.8.9.10"}) {
    const auto wallet = context_from(ipv4(local, 5000));
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(server.server.add_host_fail(&wallet));
  }
  // With no context, or with an empty address as below, there is no host to score, and the call
  // reports false.
  EXPECT_FALSE(server.server.add_host_fail(nullptr));
  const auto nobody = context_from(lattis::net_utils::network_address{});
  EXPECT_FALSE(server.server.add_host_fail(&nobody));
  // The one entry left is the stranger's second ban; the local and empty callers added none.
  EXPECT_EQ(node.p2p.blocked().size(), 1u);

  rpc_server no_bans(node, false, {"--disable-rpc-ban"});
  ASSERT_TRUE(no_bans.inited);
  const auto other = context_from(ipv4("198.51.100.5", 5000));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(no_bans.server.add_host_fail(&other));
  // This server shares the double with the first one, whose ban is still listed, so the check
  // looks for this host instead of an empty list.
  EXPECT_EQ(node.p2p.blocked().count("198.51.100.5"), 0u);
}

TEST(RpcStatusHandlers, GetBlockCountIsRefusedWhileABootstrapDaemonAnswers) {
  chain_node node;
  rpc_server server(node, false);
  ASSERT_TRUE(server.inited);
  nodara::COMMAND_RPC_GETBLOCKCOUNT::response res;
  server.server.on_getblockcount({}, res, nullptr);
  EXPECT_EQ(res.status, "OK");
  EXPECT_EQ(res.count, node.core().get_current_blockchain_height());
  // The test starts no daemon at this address; having one set is enough for the refusal further
  // down.
  server.server.set_bootstrap_daemon("127.0.0.2:18081", "", "");
  // A synchronised node counts its own blocks whatever daemon is set.
  nodara::COMMAND_RPC_GETBLOCKCOUNT::response synchronised;
  server.server.on_getblockcount({}, synchronised, nullptr);
  EXPECT_EQ(synchronised.status, "OK");
  // From here to the end of the test the double says it is not synchronised. Together with the
  // daemon set above, that makes the call be refused.
  const rpc_test::catching_up behind(node.p2p);
  nodara::COMMAND_RPC_GETBLOCKCOUNT::response refused;
  server.server.on_getblockcount({}, refused, nullptr);
  EXPECT_EQ(refused.status, "This command is unsupported for bootstrap daemon");
  // An empty address removes the daemon.
  server.server.set_bootstrap_daemon("", "", "");
  EXPECT_FALSE(server.server.bootstrap_active());
}

TEST(RpcServerOptions, PortDefaultsAndConnectionLimits) {
  const struct {
    std::vector<std::string> args;
    const char* port;
  } ports[] = {{{}, "18081"},
               {{"--testnet"}, "28081"},
               {{"--stagenet"}, "38081"},
               {{"--testnet", "--rpc-bind-port", "1234"}, "1234"}};
  for (const auto& row : ports) {
    boost::program_options::options_description desc;
    nodara::core::init_options(desc);
    nodara::core_rpc_server::register_options(desc);
    const auto vm = test_support::parse_options(desc, row.args);
    // No server is started here: the default port is resolved from the parsed network flag, and a
    // port given explicitly wins over it, as in the last row.
    EXPECT_EQ(command_line::get_arg(vm, nodara::arg_rpc_bind_port), row.port);
  }

  chain_node node;
  // The total limit must not be below the per-address limits: 2 falls under the one for public
  // addresses, 3 under the one for private addresses, and 25 satisfies both. The last two rows
  // check that a malformed value is refused with its text in the log.
  const struct {
    std::vector<std::string> args;
    const char* refusal;  // nullptr: starts
  } limits[] = {
      {{"--rpc-max-connections", "3"}, "rpc-max-connections-per-private-ip is bigger than rpc-max-connections"},
      {{"--rpc-max-connections", "2"}, "rpc-max-connections-per-public-ip is bigger than rpc-max-connections"},
      {{"--rpc-max-connections", "25"}, nullptr},
      {{"--rpc-payment-address", "x", "--rpc-ssl", "disabled"}, "Invalid payment address: x"},
      {{"--rpc-ssl-allowed-fingerprints", "xyz"}, "Invalid value for --rpc-ssl-allowed-fingerprints: xyz"},
  };
  for (const auto& row : limits) {
    // Each row needs at least two arguments, since at(1) throws on a shorter list.
    SCOPED_TRACE(row.args.at(0) + " " + row.args.at(1));
    // A new capture for each row keeps a message logged by an earlier row from satisfying this
    // one.
    test_support::log_capture log;
    // The front refers to the server, so it is declared second and destroyed first.
    nodara::core_rpc_server server(node.core(), node.p2p);
    nodara::rpc_http_front front(server);
    std::vector<std::string> args{"--data-dir", node.data_dir()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    // Only init is called, never run, so a row tests whether the options are accepted and serves
    // no requests.
    const bool inited = front.init(rpc_test::server_options(args), false, "", true, "");
    EXPECT_EQ(inited, row.refusal == nullptr);
    if (row.refusal) {
      EXPECT_TRUE(log.contains(row.refusal)) << log.text();
    }
  }
}
