// How the node reads its options at start-up: connection counts, rate
// limits and the state folder, and the ban-list file.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "connection_basic.h"
#include "node_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::zone;

TEST(NodeOptions, LimitsAndFolders) {
  test_support::temp_dir dir;
  struct row {
    const char* what;
    std::vector<std::string> args;
    bool ok;
    std::uint32_t out_peers;
    std::uint32_t in_peers;
    std::string folder_suffix;
    std::uint64_t limit_up = 8192;  // kB/s
    std::uint64_t limit_down = 32768;
  };
  // A rate below -1 is passed on as an unsigned number near 2^64: no limit.
  const std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
  const std::vector<row> rows = {
      {"defaults", {}, true, 12, 4294967295u, ""},
      {"given counts", {"--out-peers", "3", "--in-peers", "0"}, true, 3, 0, ""},
      // Counts below -1 are passed on as their low 32 bits.
      {"out-peers below -1", {"--out-peers", "-2"}, true, 4294967294u, 4294967295u, ""},
      {"in-peers below -1", {"--in-peers", "-5"}, true, 12, 4294967291u, ""},
      {"limit-rate-up below -1", {"--limit-rate-up", "-2"}, true, 12, 4294967295u, "", unlimited, 32768},
      {"limit-rate-down below -1", {"--limit-rate-down", "-3"}, true, 12, 4294967295u, "", 8192, unlimited},
      {"limit-rate below -1", {"--limit-rate", "-9"}, true, 12, 4294967295u, "", unlimited, unlimited},
      {"limit-rate alone", {"--limit-rate", "100"}, true, 12, 4294967295u, "", 100, 100},
      {"limit-rate-up given beside limit-rate", {"--limit-rate-up", "50", "--limit-rate", "100"}, true, 12,
       4294967295u, "", 50, 100},
      // The default value given counts as not given.
      {"limit-rate-up at its default beside limit-rate", {"--limit-rate-up", "8192", "--limit-rate", "100"}, true,
       12, 4294967295u, "", 100, 100},
      {"main network, other port", {"--p2p-bind-port", "18081"}, true, 12, 4294967295u, "/18081"},
      {"main network, default port", {"--p2p-bind-port", "18080"}, true, 12, 4294967295u, ""},
      {"bad peer address", {"--add-peer", "1.2.3.4:99999"}, false, 0, 0, ""},
      {"tor peer without a proxy", {"--add-peer", "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083"}, false, 0, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    p2p_test::test_payload_handler payload;
    p2p_test::test_node_server node(payload);
    std::vector<std::string> args{"--data-dir", dir.path(), "--offline"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ASSERT_EQ(node.init(p2p_test::parse(args)), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(node.zone_of(zone::public_).m_config.max_out_connections, r.out_peers);
    EXPECT_EQ(node.zone_of(zone::public_).m_config.max_in_connections, r.in_peers);
    EXPECT_EQ(payload.m_max_out_peers, static_cast<std::int64_t>(r.out_peers));
    EXPECT_EQ(node.get_state_folder(), dir.path() + r.folder_suffix);
    EXPECT_EQ(lattis::net_utils::connection_basic::get_rate_up_limit(), r.limit_up);
    EXPECT_EQ(lattis::net_utils::connection_basic::get_rate_down_limit(), r.limit_down);
  }
  lattis::net_utils::connection_basic::set_rate_up_limit(8192);
  lattis::net_utils::connection_basic::set_rate_down_limit(32768);
}

TEST(NodeOptions, BanListFile) {
  test_support::temp_dir dir;
  {
    std::ofstream f(dir / "bans");
    f << "1.2.3.0/24 # a subnet\n1.2.4.4\nnot-an-address\n   \n5.6.7.8 # after the bad line\n";
  }
  p2p_test::test_payload_handler payload;
  p2p_test::test_node_server node(payload);
  test_support::log_capture log;
  ASSERT_TRUE(node.init(p2p_test::parse({"--data-dir", dir.path(), "--offline", "--ban-list", dir / "bans"})));
  EXPECT_TRUE(log.contains("Invalid IP address or IPv4 subnet: not-an-address"));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("1.2.3.200", 0), nullptr));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("1.2.4.4", 0), nullptr));
  EXPECT_TRUE(node.is_host_blocked(p2p_test::ipv4("5.6.7.8", 0), nullptr));
  EXPECT_FALSE(node.is_host_blocked(p2p_test::ipv4("1.2.4.5", 0), nullptr));
  // A file that is not there is named with the reason the system gives.
  const std::pair<std::string, const char*> unfound[] = {{dir / "none", "No such file or directory"},
                                                         {dir / "bans/inner", "Not a directory"}};
  for (const auto& [path, reason] : unfound) {
    p2p_test::test_node_server missing(payload);
    try {
      missing.init(p2p_test::parse({"--data-dir", dir.path(), "--offline", "--ban-list", path}));
      ADD_FAILURE() << path << " taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Can't find ban list file " + path + " - " + reason);
    }
  }
}

}  // namespace
