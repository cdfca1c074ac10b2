// The "tx-proxy" and "anonymous-inbound" values: what each gives, and the
// first refusal of a bad one with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_test_support.h"
#include "p2p/anonymity_options.h"
#include "support/log_capture.h"

namespace {

using lattis::net_utils::zone;

constexpr std::int64_t NONE = -2;  // the row expects a refusal

boost::program_options::variables_map with_values(const std::string& option, const std::vector<std::string>& values) {
  std::vector<std::string> args;
  for (const std::string& v : values) {
    args.push_back("--" + option);
    args.push_back(v);
  }
  return p2p_test::parse(args);
}

TEST(AnonymityOptions, ProxyValues) {
  struct row {
    std::vector<std::string> values;
    std::int64_t max_connections;  // of the last value; NONE for a refusal
    zone z;
    bool noise;
    const char* message;
  };
  const std::vector<row> rows = {
      {{}, -1, zone::invalid, true, nullptr},
      {{"tor,127.0.0.1:9050"}, -1, zone::tor, true, nullptr},
      {{"i2p,127.0.0.1:4447,disable_noise,25"}, 25, zone::i2p, false, nullptr},
      {{"tor,127.0.0.1:9050,25,disable_noise"}, 25, zone::tor, false, nullptr},
      {{"tor,127.0.0.1:9050,100,"}, -1, zone::tor, true, nullptr},
      {{"tor,127.0.0.1:9050,4294967295"}, 4294967295, zone::tor, true, nullptr},
      {{"tor,socks5://u:p@127.0.0.1:9050"}, -1, zone::tor, true, nullptr},
      {{"tor,127.0.0.1:9050,0"}, NONE, zone::invalid, true, "Invalid max connections given to --tx-proxy"},
      {{"tor,127.0.0.1:9050,+5"}, NONE, zone::invalid, true, "Invalid max connections given to --tx-proxy"},
      {{"tor,127.0.0.1:9050,4294967296"}, NONE, zone::invalid, true, "Invalid max connections given to --tx-proxy"},
      {{"tor,127.0.0.1:9050,abc"}, NONE, zone::invalid, true, "Invalid max connections given to --tx-proxy"},
      {{"public,127.0.0.1:9050"}, NONE, zone::invalid, true, "Invalid network for --tx-proxy"},
      {{"Tor,127.0.0.1:9050"}, NONE, zone::invalid, true, "Invalid network for --tx-proxy"},
      {{"public,127.0.0.1:9050,0"}, NONE, zone::invalid, true, "Invalid max connections given to --tx-proxy"},
      {{"tor,127.0.0.1:9050,1,2,3"}, NONE, zone::invalid, true, "Too many ',' characters given to --tx-proxy"},
      {{""}, NONE, zone::invalid, true, "No network type for --tx-proxy"},
      {{",127.0.0.1:9050"}, NONE, zone::invalid, true, "No network type for --tx-proxy"},
      {{"tor"}, NONE, zone::invalid, true, "No ip:port given for --tx-proxy"},
      {{"tor,"}, NONE, zone::invalid, true, "No ip:port given for --tx-proxy"},
      {{"tor,localhost:9050"}, NONE, zone::invalid, true, "Invalid --tx-proxy value: "},
      {{"tor,socks4://u:p@127.0.0.1:9050"}, NONE, zone::invalid, true, "Invalid --tx-proxy value: "},
      {{"tor,127.0.0.1:9050", "tor,127.0.0.1:9050,0"}, NONE, zone::invalid, true,
       "Invalid max connections given to --tx-proxy"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.values.empty() ? "(absent)" : r.values.back());
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    const auto proxies = nodetool::get_proxies(with_values("tx-proxy", r.values));
    if (r.max_connections == NONE) {
      EXPECT_FALSE(proxies.has_value());
      EXPECT_TRUE(log.contains(r.message)) << log.text();
      continue;
    }
    ASSERT_TRUE(proxies.has_value());
    ASSERT_EQ(r.values.size(), proxies->size());
    if (r.values.empty()) continue;
    EXPECT_EQ(r.max_connections, proxies->back().max_connections);
    EXPECT_EQ(r.z, proxies->back().zone);
    EXPECT_EQ(r.noise, proxies->back().noise);
    EXPECT_EQ(r.z == zone::i2p ? 4447 : 9050, proxies->back().address.address.port());
  }
}

TEST(AnonymityOptions, InboundValues) {
  const std::string onion = "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion";
  struct row {
    std::string value;
    std::int64_t max_connections;
    const char* message;
  };
  const std::vector<row> rows = {
      {onion + ",127.0.0.1:18083", -1, nullptr},
      {onion + ",127.0.0.1:18083,100", 100, nullptr},
      {onion + ",127.0.0.1:18083,100,anything", 100, nullptr},
      {",127.0.0.1:18083", NONE, "No inbound address for --anonymous-inbound"},
      {onion, NONE, "No local ipv4:port given for --anonymous-inbound"},
      {onion + ",", NONE, "No local ipv4:port given for --anonymous-inbound"},
      {onion + ",18083", NONE, "No local port given for --anonymous-inbound"},
      {onion + ",127.0.0.1:18083,0", NONE, "Invalid max connections given to --anonymous-inbound"},
      {"1.2.3.4,127.0.0.1:18083", NONE, "Invalid inbound address (1.2.3.4) for --anonymous-inbound: invalid type"},
      {"[::1],127.0.0.1:18083", NONE, "for --anonymous-inbound: invalid type"},
      {"bad.onion,127.0.0.1:18083", NONE, "Invalid inbound address (bad.onion) for --anonymous-inbound: "},
      {onion + ",localhost:18083", NONE, "Invalid ipv4:port given for --anonymous-inbound"},
      {onion + ",127.0.0.1:99999", NONE, "Invalid ipv4:port given for --anonymous-inbound"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    const auto inbounds = nodetool::get_anonymous_inbounds(with_values("anonymous-inbound", {r.value}));
    if (r.max_connections == NONE) {
      EXPECT_FALSE(inbounds.has_value());
      EXPECT_TRUE(log.contains(r.message)) << log.text();
      continue;
    }
    ASSERT_TRUE(inbounds.has_value());
    ASSERT_EQ(1u, inbounds->size());
    const auto& in = inbounds->front();
    EXPECT_EQ(r.max_connections, in.max_connections);
    EXPECT_EQ("127.0.0.1", in.bind_ip);
    EXPECT_EQ("18083", in.bind_port);
    EXPECT_EQ(onion, in.service_address.host_str());
    EXPECT_EQ(zone::tor, in.unknown_remote.get_zone());
  }
}

TEST(AnonymityOptions, MaxConnectionsText) {
  const std::vector<std::pair<std::string, std::int64_t>> rows = {
      {"", -1}, {"1", 1}, {"4294967295", 4294967295}, {"0", 0}, {"4294967296", 0},
      {"-1", 0}, {" 5", 0}, {"5 ", 0}, {"99999999999999999999999", 0}};
  for (const auto& r : rows) EXPECT_EQ(r.second, nodetool::parse_max_connections(r.first)) << r.first;
}

}  // namespace
