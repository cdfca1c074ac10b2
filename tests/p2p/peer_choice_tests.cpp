// The steps of choosing an outgoing peer: host and /24 spreading, the
// stripe filter and the biased index, each on hand-made entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/parse.h"
#include "p2p/peer_choice.h"
#include "p2p_test_addresses.h"
#include "support/python_oracle.h"

namespace {

using lattis::net_utils::network_address;
using nodetool::peerlist_entry;
using p2p_test::entry;
using p2p_test::ipv4;

// Throws on text that does not parse, so a mistyped literal ends the test naming that text instead
// of letting an empty address into the comparison.
network_address parsed(const std::string& text) {
  const auto address = net::parse_network_address(text, 18080);
  if (!address) throw std::invalid_argument(text);
  return *address;
}

peerlist_entry with_seed(const std::string& text, std::int64_t last_seen, nodetool::peerid_type id,
                         std::uint32_t pruning_seed) {
  peerlist_entry pe = entry(parsed(text), last_seen, id);
  pe.pruning_seed = pruning_seed;
  return pe;
}

// Gives address with port, in list order, so comparing two results checks which entries were kept
// and also their order.
std::vector<std::string> hosts_of(const std::vector<peerlist_entry>& list) {
  std::vector<std::string> out;
  for (const peerlist_entry& pe : list) out.push_back(pe.adr.str());
  return out;
}

TEST(PeerChoice, SubnetKeysAndHostTexts) {
  struct row {
    const char* address;
    bool has_key;
    std::uint32_t key;
    const char* host;
  };
  const std::vector<row> rows = {
      {"1.2.3.4:18080", true, 0x010203, "1.2.3.4"},
      {"1.2.3.250:5", true, 0x010203, "1.2.3.250"},
      {"200.100.7.9:5", true, 0xc86407, "200.100.7.9"},
      {"[::ffff:1.2.3.4]:18080", true, 0x010203, "1.2.3.4"},
      {"[2001:db8::1]:18080", false, 0, "2001:db8::1"},
      {"[::1]:18080", false, 0, "::1"},
      {"vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083", false, 0,
       "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.address);
    const network_address address = parsed(r.address);
    const auto key = nodetool::subnet24_key(address);
    // Presence is compared first, because the key column means nothing in rows without a key and
    // an empty optional must not be dereferenced.
    ASSERT_EQ(r.has_key, key.has_value());
    if (key) {
      EXPECT_EQ(r.key, *key);
    }
    EXPECT_EQ(r.host, nodetool::candidate_host_text(address));
  }
  EXPECT_EQ("<none>", nodetool::candidate_host_text(network_address{}));
  EXPECT_FALSE(nodetool::subnet24_key(network_address{}).has_value());
}

TEST(PeerChoice, EachHostKeepsItsMostRecentEntry) {
  // Most recently seen first, as the node reads the list.
  const std::vector<peerlist_entry> recent_first = {
      entry(parsed("1.2.3.4:2000"), 50, 1), entry(parsed("5.6.7.8:1"), 40, 2),
      entry(parsed("1.2.3.4:1000"), 30, 3), entry(parsed("[::ffff:5.6.7.8]:9"), 20, 4),
      entry(parsed("9.9.9.9:1"), 10, 5)};
  EXPECT_EQ((std::vector<std::string>{"1.2.3.4:2000", "5.6.7.8:1", "9.9.9.9:1"}),
            hosts_of(nodetool::deduplicate_hosts(recent_first)));
  EXPECT_TRUE(nodetool::deduplicate_hosts({}).empty());
}

TEST(PeerChoice, SubnetSpreadKeepsOnePerNetworkAtRandom) {
  const std::vector<peerlist_entry> candidates = {
      entry(parsed("1.2.3.4:1"), 60, 1),       entry(parsed("1.2.3.5:1"), 50, 2),
      entry(parsed("8.8.8.8:1"), 40, 3),       entry(parsed("[2001:db8::1]:1"), 30, 4),
      entry(parsed("[2001:db8::2]:1"), 20, 5), entry(parsed("7.7.7.7:1"), 10, 6)};
  // Built once and then asked several times with different connected networks, so a pick must not
  // depend on the picks before it.
  const nodetool::subnet_spread spread(candidates);
  std::set<std::vector<std::string>> outcomes;
  for (std::size_t drawn = 0; drawn < 2; ++drawn) {
    // 7.7.7.0/24 is connected already; IPv6 entries have no network and
    // always stay; of the two in 1.2.3.0/24 the one drawn stays. Only that
    // network of two needs a draw.
    std::vector<std::size_t> bounds;
    // The first argument holds the keys of connected networks. The callback gets the number of
    // members to choose among and returns a position below it; the result is indices into
    // candidates, not entries.
    const auto kept = spread.pick({0x070707}, [&](std::size_t n) {
      bounds.push_back(n);
      return drawn;
    });
    std::vector<peerlist_entry> entries;
    for (const std::size_t i : kept) entries.push_back(candidates.at(i));
    const std::string expected_pair = drawn == 0 ? "1.2.3.4:1" : "1.2.3.5:1";
    ASSERT_EQ((std::vector<std::string>{expected_pair, "8.8.8.8:1", "[2001:db8::1]:1", "[2001:db8::2]:1"}),
              hosts_of(entries));
    EXPECT_EQ(std::vector<std::size_t>{2}, bounds);
    outcomes.insert(hosts_of(entries));
  }
  EXPECT_EQ(2u, outcomes.size());
  // Nothing connected: 7.7.7.7 stays too.
  EXPECT_EQ(5u, spread.pick({}, [](std::size_t) { return std::size_t{0}; }).size());
  EXPECT_TRUE(nodetool::subnet_spread({}).pick({}).empty());
}

TEST(PeerChoice, SubnetSpreadDrawsEachMemberEquallyOften) {
  // One network of four and a lone address of another: each of the four is
  // kept near 1/4 of the time (the seeded generator makes the counts the
  // same on every run).
  const std::vector<peerlist_entry> candidates = {
      entry(parsed("1.2.3.1:1"), 50, 1), entry(parsed("1.2.3.2:1"), 40, 2), entry(parsed("9.9.9.9:1"), 35, 9),
      entry(parsed("1.2.3.3:1"), 30, 3), entry(parsed("1.2.3.4:1"), 20, 4)};
  const nodetool::subnet_spread spread(candidates);
  constexpr int DRAWS = 24000;
  std::map<std::size_t, int> seen;
  for (int i = 0; i < DRAWS; ++i) {
    const auto kept = spread.pick({});
    ASSERT_EQ(2u, kept.size());
    ASSERT_LT(kept[0], kept[1]);  // list order, so most recent first
    ASSERT_TRUE(kept[0] == 2 || kept[1] == 2);
    ++seen[kept[0] == 2 ? kept[1] : kept[0]];
  }
  // A member that was never drawn has no key in the map, and the loop below would pass over it
  // without a failure.
  ASSERT_EQ(4u, seen.size());
  // The mean is 24000 / 4 = 6000 and the deviation is sqrt(24000 * 1/4 * 3/4), about 67, which
  // makes five of them about 335.
  for (const auto& [index, count] : seen) EXPECT_NEAR(count, DRAWS / 4, 340);  // about 5 standard deviations
}

TEST(PeerChoice, FilterByStripeTriedAndLength) {
  const std::vector<peerlist_entry> candidates = {
      with_seed("1.0.0.1:1", 9, 1, 0),     with_seed("1.0.0.2:1", 8, 2, 0x181),
      with_seed("1.0.0.3:1", 7, 3, 0x182), with_seed("1.0.0.4:1", 6, 4, 0),
      with_seed("1.0.0.5:1", 5, 5, 0x181)};
  struct row {
    const char* what;
    bool white;
    std::uint32_t stripe;
    std::set<nodetool::peerid_type> tried;
    std::vector<nodetool::peerid_type> ids;
  };
  // With stripe 2, ids 2 and 5 (seed 0x181) match, id 3 is dropped and the seedless 1 and 4 stay
  // behind in their order. Matches come out reversed, as if each were put at the front when met:
  // 1; 2 1; 2 1 4; 5 2 1 4.
  const std::vector<row> rows = {
      {"no stripe needed keeps all in order", true, 0, {}, {1, 2, 3, 4, 5}},
      {"needed stripe in front, other stripes dropped", true, 2, {}, {5, 2, 1, 4}},
      {"tried peers dropped", false, 3, {3, 4}, {1}},
      {"everything tried", false, 0, {1, 2, 3, 4, 5}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<nodetool::peerid_type> ids;
    for (const std::size_t i : nodetool::filter_candidates(candidates, nodetool::all_indices(candidates.size()),
                                                            r.white, r.stripe, r.tried))
      ids.push_back(candidates.at(i).id);
    EXPECT_EQ(r.ids, ids);
  }

  std::vector<peerlist_entry> many;
  for (int i = 0; i < 30; ++i) many.push_back(entry(ipv4("2.0.0." + std::to_string(i + 1), 1), 100 - i, i + 1));
  const auto every = nodetool::all_indices(many.size());
  // The length limit holds for the white list only; the same thirty entries all pass when the flag
  // says gray.
  EXPECT_EQ(nodetool::WHITE_CANDIDATES_MAX, nodetool::filter_candidates(many, every, true, 0, {}).size());
  EXPECT_EQ(30u, nodetool::filter_candidates(many, every, false, 0, {}).size());
  // Only the visited indices, in the visiting order.
  EXPECT_EQ((std::vector<std::size_t>{7, 3}), nodetool::filter_candidates(many, {7, 3}, false, 0, {}));
}

// Every value the random draw can reduce to, for every bound the white
// filter allows, against an independent model of the formula.
TEST(PeerChoice, BiasedIndexMatchesTheModel) {
  // Each line of the model holds m and then the expected pick for x = 0, 1, 2 and so on.
  const auto lines = test_support::run_python_script("fixed_probability_model.py", {"19"});
  std::size_t checked = 0;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::istringstream in(line);
    std::size_t m = 0;
    in >> m;
    std::vector<std::size_t> picks;
    for (std::size_t pick; in >> pick;) picks.push_back(pick);
    // The formula has 16 m + 1 distinct inputs, so m = 1 needs 17 picks and m = 19 needs 305. A
    // shorter line would leave some of them unchecked.
    ASSERT_EQ(16 * m + 1, picks.size());
    for (std::uint64_t x = 0; x < picks.size(); ++x) {
      ASSERT_EQ(picks[x], nodetool::index_with_fixed_probability(m, x)) << "m=" << m << " x=" << x;
      // The draw is reduced modulo 16 m + 1 first.
      ASSERT_EQ(picks[x], nodetool::index_with_fixed_probability(m, x + 7 * (16 * m + 1)));
      // The bound is inclusive: m is the last valid index, not the number of entries.
      ASSERT_LE(picks[x], m);
    }
    ++checked;
  }
  // Without this count, a script that printed nothing would pass the loop unnoticed.
  EXPECT_EQ(19u, checked);
  EXPECT_EQ(0u, nodetool::index_with_fixed_probability(0, 12345));
  EXPECT_EQ(0u, nodetool::get_random_index_with_fixed_probability(0));
  // Subtracting the remainder gives a multiple of 305, and one less leaves remainder 304, the
  // largest there is, which must map to the last index even for x close to the top of 64 bits.
  EXPECT_EQ(19u, nodetool::index_with_fixed_probability(19, ~std::uint64_t{0} - (~std::uint64_t{0} % 305) - 1));
  for (int i = 0; i < 1000; ++i) ASSERT_LE(nodetool::get_random_index_with_fixed_probability(19), 19u);
}

}  // namespace
