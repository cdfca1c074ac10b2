// What the node's command dispatch does with what a scripted peer sends:
// requests and notifications it refuses, with the traffic and error lines
// they leave, and the commands filtered on anonymity networks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/parse.h"
#include "node_test_support.h"
#include "scripted_peer_fixture.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::running_node;
using p2p_test::ScriptedPeer;
using test_support::python_args;
using test_support::run_python_script_status;

TEST_F(ScriptedPeer, RefusedRequestsAndNotifications) {
  // What each message leaves in the log, counted with only the node's own
  // errors ("net") and the traffic lines let through. (The payload handler
  // here is a stand-in; what the protocol handler adds has its own tests.)
  struct row {
    const char* what;
    std::string scenario_body;  // hex of the body
    int command;
    bool notify;
    std::string outcome;
    std::vector<std::pair<std::string, std::size_t>> lines;
  };
  const std::string empty_doc = "011101010101020101";
  const std::string rejected = "] 10 bytes received/corrupt for category invalid-command initiated by peer";
  const std::vector<row> rows = {
      {"ping with an empty body", "", 1003, false, "code -1",
       {{"] 0 bytes received/corrupt for category command-1003 initiated by peer", 1}}},
      {"ping with an empty document", empty_doc + "00", 1003, false, "code 1",
       {{"] 10 bytes received for category command-1003 initiated by peer", 1}}},
      {"support flags", empty_doc + "00", 1007, false, "code 1", {}},
      {"unknown request", empty_doc + "00", 1500, false, "code -6", {{"Unknown command:1500", 1}, {rejected, 1}}},
      {"handshake as a notification", empty_doc + "00", 1001, true, "kept",
       {{"Unknown command:1001", 1}, {rejected, 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    test_support::temp_dir dir;
    running_node n("127.0.0.2", dir / "node");
    n.start();
    test_support::log_capture log;
    mlog_set_log("*:FATAL,net:ERROR,net.p2p.traffic:INFO");
    python_args args{"request", "--node", node_at(n), "--command", std::to_string(r.command)};
    if (!r.scenario_body.empty()) {
      args.push_back("--body");
      args.push_back(r.scenario_body);
    }
    if (r.notify) args.push_back("--notify");
    const auto result = run_python_script_status(SCRIPT, args);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.front(), r.outcome) << test_support::joined_lines(result.lines);
    for (const auto& line : r.lines) EXPECT_EQ(log.count(line.first), line.second) << line.first << " in " << log.text();
  }
}

TEST_F(ScriptedPeer, AnonymityZoneCommandsAreFiltered) {
  running_node n("127.0.0.2", m_dir / "node", {"--max-connections-per-ip", "10"});
  // Every connection the node accepts looks as if it came over Tor.
  const auto tor = net::parse_network_address("vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083", 0);
  ASSERT_TRUE(tor);
  n.node().obtain_zone(zone::tor).m_config.max_in_connections = 10;
  n.node().zone_of(zone::public_).m_net_server.set_fixed_remote_address(*tor);
  n.start();
  struct row {
    int command;
    bool notify;
    const char* outcome;
    bool warned;
  };
  const std::string empty_doc = "01110101010102010100";
  for (const row& r : {row{1003, false, "code -6", true}, row{1007, false, "code -6", true},
                       row{2003, true, "kept", true}}) {
    SCOPED_TRACE(r.command);
    test_support::log_capture log;
    python_args args{"request", "--node", node_at(n), "--command", std::to_string(r.command), "--body", empty_doc};
    if (r.notify) args.push_back("--notify");
    const auto result = run_python_script_status(SCRIPT, args);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines.front(), r.outcome) << test_support::joined_lines(result.lines);
    const std::string text = log.text();
    const std::string warning = "Filtered command (#" + std::to_string(r.command) + ") to/from ";
    const auto first = text.find(warning);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << "warned once";
  }
}

}  // namespace
