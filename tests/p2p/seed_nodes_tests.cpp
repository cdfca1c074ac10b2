// Seed nodes: the seed list filled once per zone, the walk over the seeds
// from a random start, the public zone's fallback seeds once per process,
// the built-in lists each network uses, and the main network's DNS seeds
// completed with the built-in ones (the look-up itself:
// dns_seed_lookup_tests.cpp).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "common/dns_utils.h"
#include "common/updates.h"
#include "node_test_support.h"
#include "p2p/seed_nodes.h"
#include "seed_resolver.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::a_rdata;
using p2p_test::running_node;
using p2p_test::seed_resolver;

using test_support::count_of;

class SeedNodes : public ::testing::Test {
 protected:
  void SetUp() override { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  void TearDown() override { lattis::net_utils::test_seams::count_loopback_range_as_public(false); }

  running_node& start_node(const std::string& ip, std::vector<std::string> extra = {}) {
    m_nodes.push_back(std::make_unique<running_node>(ip, m_dir / ip, std::move(extra)));
    m_nodes.back()->node().test_only_hold_connection_jobs(true);
    m_nodes.back()->start();
    return *m_nodes.back();
  }
  std::size_t seed_count(running_node& n, zone z) {
    auto& zn = n.node().zone_of(z);
    const lattis::scoped_shared_lock lock(zn.m_seed_nodes_lock);
    return zn.m_seed_nodes.size();
  }
  bool seeds_initialized(running_node& n, zone z) {
    auto& zn = n.node().zone_of(z);
    const lattis::scoped_shared_lock lock(zn.m_seed_nodes_lock);
    return zn.m_seed_nodes_initialized;
  }

  test_support::temp_dir m_dir;
  std::vector<std::unique_ptr<running_node>> m_nodes;
};

TEST_F(SeedNodes, NoSeedTextsReturnsAtOnce) {
  running_node& n = start_node("127.0.0.2");
  test_support::log_capture log;
  EXPECT_TRUE(n.node().connect_to_seed(zone::public_));
  EXPECT_TRUE(log.contains("Number of seed nodes: 0"));
  EXPECT_TRUE(seeds_initialized(n, zone::public_));
}

// A text that does not parse is logged and skipped; the others are kept
// and the list counts as filled.
TEST_F(SeedNodes, BadSeedTextIsSkipped) {
  running_node& n = start_node("127.0.0.2");
  n.node().test_only_set_seed_texts(zone::public_, {"127.0.0.40:1", "127.0.0.41:99999", "not a host!"});
  n.node().test_only_set_fallback_seeds({});
  test_support::log_capture log;
  EXPECT_TRUE(n.node().connect_to_seed(zone::public_));
  EXPECT_EQ(1u, seed_count(n, zone::public_));
  EXPECT_TRUE(log.contains("Bad seed node address 127.0.0.41:99999"));
  EXPECT_TRUE(log.contains("Number of seed nodes: 1"));
}

TEST_F(SeedNodes, EverySeedFailingThenTheFallbackOnce) {
  running_node& n = start_node("127.0.0.2");
  n.node().test_only_set_seed_texts(zone::public_, {"127.0.0.40:1", "127.0.0.41:1", "127.0.0.42:1"});
  n.node().test_only_set_fallback_seeds({"127.0.0.43:1", "127.0.0.44:1"});
  test_support::log_capture log;
  EXPECT_TRUE(n.node().connect_to_seed(zone::public_));
  std::string text = log.text();
  // Three seeds make four tries (the start twice), then each fallback once.
  EXPECT_EQ(4u, count_of(text, "Connect failed to 127.0.0.4") - count_of(text, "Connect failed to 127.0.0.43") -
                    count_of(text, "Connect failed to 127.0.0.44"));
  EXPECT_EQ(1u, count_of(text, "Connect failed to 127.0.0.43:1"));
  EXPECT_EQ(1u, count_of(text, "Connect failed to 127.0.0.44:1"));
  EXPECT_TRUE(log.contains("Failed to connect to any of seed peers, trying fallback seeds"));
  EXPECT_EQ(5u, seed_count(n, zone::public_));

  log.clear();
  EXPECT_TRUE(n.node().connect_to_seed(zone::public_));
  text = log.text();
  EXPECT_EQ(6u, count_of(text, "Connect failed to 127.0.0.4"));
  EXPECT_FALSE(log.contains("trying fallback seeds"));
  EXPECT_TRUE(log.contains("Failed to connect to any of seed peers, continuing without seeds"));
  EXPECT_EQ(5u, seed_count(n, zone::public_));
}

TEST_F(SeedNodes, NoFallbackSeeds) {
  running_node& n = start_node("127.0.0.2");
  n.node().test_only_set_seed_texts(zone::public_, {"127.0.0.40:1"});
  n.node().test_only_set_fallback_seeds({});
  test_support::log_capture log;
  EXPECT_TRUE(n.node().connect_to_seed(zone::public_));
  EXPECT_EQ(2u, count_of(log.text(), "Connect failed to 127.0.0.40:1"));
  EXPECT_TRUE(log.contains("No fallback seeds, continuing without seeds"));
}

TEST_F(SeedNodes, ASeedInUseSilencesTheFinalWarning) {
  running_node& seed = start_node("127.0.0.10");
  running_node& n = start_node("127.0.0.2");
  n.node().test_only_set_seed_texts(zone::public_, {seed.address().str(), "127.0.0.40:1"});
  n.node().test_only_set_fallback_seeds({});
  ASSERT_TRUE(n.node().connect_to_listed_peers(std::vector<lattis::net_utils::network_address>{seed.address()}));
  ASSERT_TRUE(n.node().is_addr_connected(seed.address()));
  test_support::log_capture log;
  EXPECT_TRUE(n.node().connect_to_seed(zone::public_));  // uses up the fallback
  log.clear();
  EXPECT_TRUE(n.node().connect_to_seed(zone::public_));
  EXPECT_TRUE(log.contains("Connect failed to 127.0.0.40:1"));
  EXPECT_FALSE(log.contains("continuing without seeds"));
}

TEST_F(SeedNodes, OfflineOrExclusiveNeverContactsASeed) {
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--offline"}, std::vector<std::string>{"--add-exclusive-node", "127.0.0.30:5"}}) {
    SCOPED_TRACE(extra[0]);
    m_nodes.clear();
    running_node& n = start_node("127.0.0.2", extra);
    n.node().test_only_set_seed_texts(zone::public_, {"127.0.0.40:1"});
    test_support::log_capture log;
    EXPECT_TRUE(n.node().connect_to_seed(zone::public_));
    EXPECT_FALSE(log.contains("Connect failed"));
    EXPECT_TRUE(seeds_initialized(n, zone::public_));
  }
}

// Every name a deployed network would publish under is one this project does
// not hold, so each sits under the reserved top-level domain .invalid: no
// outside party answers for a node by default. The DNSSEC probe has no name
// at all (one that never resolves would never validate).
TEST(BuiltInNames, EveryOneIsUnderTheReservedDomain) {
  std::vector<std::string> names = nodetool::dns_seed_names();
  const auto add = [&names](const std::vector<std::string>& more) { names.insert(names.end(), more.begin(), more.end()); };
  add(nodetool::dns_blocklist_names());
  add(tools::update_hosts());
  for (const nodara::network_type net : {nodara::MAINNET, nodara::TESTNET, nodara::STAGENET})
    add(nodara::checkpoint_dns_hosts(net));
  EXPECT_EQ(tools::dns_utils::dnssec_probe_host(), "");
  // The hosts of the two download sites.
  for (const bool user : {true, false}) {
    const std::string url = tools::get_update_url("kavreld", "", "linux-x64", "1.0", user);
    const std::size_t start = url.find("://") + 3;
    names.push_back(url.substr(start, url.find('/', start) - start));
  }
  EXPECT_GE(names.size(), 4u + 7 + 7 + 12 + 2);
  const std::string reserved = ".invalid";
  for (const std::string& name : names)
    EXPECT_TRUE(name.size() > reserved.size() && name.compare(name.size() - reserved.size(), reserved.size(), reserved) == 0)
        << name;
}

// ---- the main network's seeds through DNS ----

// The main network's public zone: fewer than 12 addresses from DNS are
// completed with the built-in seeds, 12 are not.
TEST(DnsSeedLookup, TooFewAddressesCompletedWithTheBuiltInSeeds) {
  test_support::temp_dir dir;
  for (const std::size_t count : {std::size_t{11}, std::size_t{12}}) {
    SCOPED_TRACE(count);
    std::map<std::string, std::vector<std::string>> answers;
    std::set<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = nodetool::dns_seed_names()[i % 4];
      answers[name].push_back(a_rdata(10, 0, 0, static_cast<std::uint8_t>(i + 1)));
      expected.insert("10.0.0." + std::to_string(i + 1) + ":18080");
    }
    // A duplicate across names counts once.
    answers[nodetool::dns_seed_names()[3]].push_back(a_rdata(10, 0, 0, 1));
    seed_resolver resolver(answers, {});
    p2p_test::test_payload_handler payload;
    nodetool::node_server node(payload);
    ASSERT_TRUE(node.init(p2p_test::parse({"--data-dir", dir / std::to_string(count), "--p2p-bind-ip", "127.0.0.2",
                                           "--p2p-bind-port", "0"})));
    node.test_only_set_fallback_seeds({"9.9.9.9:18080"});
    test_support::log_capture log;
    const auto found = node.get_dns_seed_nodes();
    if (count < 12) expected.insert("9.9.9.9:18080");
    EXPECT_EQ(expected, found);
    EXPECT_EQ(count < 12, log.contains("Not enough DNS seed nodes found, using fallback defaults too"));
    node.deinit();
  }
}

// The built-in lists as the node uses them, from a table the test supplies:
// each network its own literal list (the fake chain none), hidden-service
// seeds on the main network only, the literal list as the main network's
// fallback when DNS finds no seed, and that list handed out only once.
TEST_F(SeedNodes, ChainSeedConstants) {
  EXPECT_EQ(4u, nodetool::dns_seed_names().size());
  EXPECT_EQ(7u, nodetool::dns_blocklist_names().size());
  const std::string onion = "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083";
  const std::string i2p = "ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p";
  std::map<nodara::network_type, nodetool::test_seams::seed_lists> table;
  for (const nodara::network_type net : {nodara::MAINNET, nodara::TESTNET, nodara::STAGENET, nodara::FAKECHAIN})
    table[net] = {{"127.0.0." + std::to_string(50 + net) + ":1"}, {onion}, {i2p}};
  const nodetool::test_seams::scoped_seed_table seeds(table);
  seed_resolver resolver({}, {});  // every DNS seed look-up finds nothing
  struct row {
    const char* network;
    std::vector<std::string> flags;
    std::set<std::string> public_seeds, tor_seeds, i2p_seeds;
  };
  const row rows[] = {
      {"main", {}, {"127.0.0.50:1"}, {onion}, {i2p}},
      {"test", {"--testnet"}, {"127.0.0.51:1"}, {}, {}},
      {"stage", {"--stagenet"}, {"127.0.0.52:1"}, {}, {}},
      {"fake", {"--regtest"}, {}, {}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.network);
    std::vector<std::string> args{"--data-dir", m_dir / r.network, "--p2p-bind-ip", "127.0.0.2", "--p2p-bind-port", "0"};
    args.insert(args.end(), r.flags.begin(), r.flags.end());
    p2p_test::test_payload_handler payload;
    nodetool::node_server node(payload);
    ASSERT_TRUE(node.init(p2p_test::parse(args)));
    EXPECT_EQ(node.get_seed_nodes(zone::public_), r.public_seeds);
    EXPECT_EQ(node.get_seed_nodes(zone::tor), r.tor_seeds);
    EXPECT_EQ(node.get_seed_nodes(zone::i2p), r.i2p_seeds);
    node.deinit();
  }

  // The test network's seeds are its literal list already: when they fail,
  // the list is not appended a second time.
  running_node& n = start_node("127.0.0.2", {"--testnet"});
  test_support::log_capture log;
  EXPECT_TRUE(n.node().connect_to_seed(zone::public_));
  EXPECT_EQ(2u, count_of(log.text(), "Connect failed to 127.0.0.51:1"));
  EXPECT_FALSE(log.contains("trying fallback seeds"));
  EXPECT_TRUE(log.contains("Failed to connect to any of seed peers, continuing without seeds"));
  EXPECT_EQ(1u, seed_count(n, zone::public_));
}

}  // namespace
