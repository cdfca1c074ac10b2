/*
 * Checks what happens to peer lists that travel between nodes: which received entries are dropped,
 * when a whole list is refused, and what a node hands out from its own white list. The sanitizer
 * and the verdict work on plain vectors, so their tests need no manager; the sharing tests
 * initialise a manager, fill it and read it back. Last-seen times are cleared both in what comes
 * in and in what goes out. Accepted remote entries end up in the gray list.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v6.hpp>
#include <map>
#include <string>
#include <vector>

#include "p2p/peerlist_exchange.h"
#include "p2p/peerlist_manager.h"
#include "p2p_test_addresses.h"

namespace {

using lattis::net_utils::ipv6_network_address;
using lattis::net_utils::network_address;
using nodetool::peerlist_entry;
using p2p_test::entry;
using p2p_test::ipv4;

using p2p_test::ipv6;

// Takes the entry by value and returns it, so that a table row can wrap a freshly made one. The
// RPC port comes before the seed.
peerlist_entry with(peerlist_entry e, std::uint16_t rpc_port, std::uint32_t pruning_seed) {
  e.rpc_port = rpc_port;
  e.pruning_seed = pruning_seed;
  return e;
}

TEST(PeerlistSanitizer, DropsEntriesNoNodeMayDial) {
  struct row {
    const char* what;
    peerlist_entry e;
    bool kept;
  };
  // Rows sit on both sides of each edge: a nonzero seed passes from 384 to 391, and zero passes
  // too. IPv4-mapped addresses are judged by the IPv4 address inside. The empty address survives
  // here; it is the zone check in the next test that refuses it.
  const std::vector<row> rows = {
      {"public IPv4", entry(ipv4("1.2.3.4", 18080)), true},
      {"IPv4 0.0.0.0", entry(ipv4("0.0.0.0", 18080)), false},
      {"loopback", entry(ipv4("127.0.0.1", 18080)), false},
      {"private", entry(ipv4("192.168.1.2", 18080)), false},
      {"port equal to its rpc port", with(entry(ipv4("1.2.3.4", 18081)), 18081, 0), false},
      {"rpc port elsewhere", with(entry(ipv4("1.2.3.4", 18080)), 18081, 0), true},
      {"pruning seed 383", with(entry(ipv4("1.2.3.4", 18080)), 0, 383), false},
      {"pruning seed 384", with(entry(ipv4("1.2.3.4", 18080)), 0, 384), true},
      {"pruning seed 391", with(entry(ipv4("1.2.3.4", 18080)), 0, 391), true},
      {"pruning seed 392", with(entry(ipv4("1.2.3.4", 18080)), 0, 392), false},
      {"IPv4 multicast", entry(ipv4("224.0.0.1", 18080)), false},
      {"public IPv6", entry(ipv6("2001:db8::1", 18080)), true},
      {"IPv6 ::", entry(ipv6("::", 18080)), false},
      {"IPv6 ::1", entry(ipv6("::1", 18080)), false},
      {"IPv6 link-local", entry(ipv6("fe80::1", 18080)), false},
      {"IPv6 multicast", entry(ipv6("ff02::1", 18080)), false},
      {"IPv4-mapped loopback", entry(ipv6("::ffff:127.0.0.1", 18080)), false},
      {"IPv4-mapped private", entry(ipv6("::ffff:10.1.2.3", 18080)), false},
      {"IPv4-mapped 0.0.0.0", entry(ipv6("::ffff:0.0.0.0", 18080)), false},
      {"IPv4-mapped public", entry(ipv6("::ffff:1.2.3.4", 18080)), true},
      {"no address", entry(network_address{}), true},
  };
  for (const row& r : rows) {
    std::vector<peerlist_entry> list{r.e};
    // A nonzero time is planted so that the zero expected afterwards can only come from the
    // sanitizer.
    list.front().last_seen = 77;
    nodetool::sanitize_peerlist(list);
    EXPECT_EQ(list.size(), r.kept ? 1u : 0u) << r.what;
    if (!list.empty()) {
      EXPECT_EQ(list.front().last_seen, 0) << r.what;
    }
  }
}

TEST(PeerlistSanitizer, RefusesListsThatAreTooLongOrFromAnotherZone) {
  std::vector<peerlist_entry> full;
  for (int i = 0; i < 250; ++i) full.push_back(entry(ipv4("1.2.3." + std::to_string(i), 18080)));
  auto copy = full;
  EXPECT_EQ(nodetool::check_remote_peerlist(copy, lattis::net_utils::zone::public_),
            nodetool::remote_peerlist_verdict::accepted);
  copy = full;
  copy.push_back(entry(ipv4("127.0.0.1", 1)));  // refused by count before any entry is looked at
  EXPECT_EQ(nodetool::check_remote_peerlist(copy, lattis::net_utils::zone::public_),
            nodetool::remote_peerlist_verdict::too_many);
  // The loopback entry is still there, so a list refused for its length is not sanitized on the
  // way.
  EXPECT_EQ(copy.size(), 251u);
  std::vector<peerlist_entry> one{entry(ipv4("1.2.3.4", 18080))};
  EXPECT_EQ(nodetool::check_remote_peerlist(one, lattis::net_utils::zone::tor),
            nodetool::remote_peerlist_verdict::other_zone);
  // An entry without an address does not count as public, so it is enough to have the list
  // refused.
  std::vector<peerlist_entry> none{entry(network_address{})};
  EXPECT_EQ(nodetool::check_remote_peerlist(none, lattis::net_utils::zone::public_),
            nodetool::remote_peerlist_verdict::other_zone);
}

TEST(PeerlistSharing, OffersAShuffledSampleWithoutTimes) {
  nodetool::peerlist_manager manager;
  ASSERT_TRUE(manager.init({}, false));
  for (int i = 0; i < 300; ++i)
    manager.append_with_peer_white(entry(ipv4("1.2." + std::to_string(i / 200) + "." + std::to_string(i % 200), 1000),
                                         1000 + i, static_cast<nodetool::peerid_type>(i + 1)),
                                   true);
  std::vector<peerlist_entry> shared;
  manager.get_peers_to_share(shared, 250);
  ASSERT_EQ(shared.size(), 250u);
  for (const auto& e : shared) EXPECT_EQ(e.last_seen, 0);
  std::vector<peerlist_entry> second;
  manager.get_peers_to_share(second, 1000);
  // Asking for more than the list holds yields the whole list, not an error or padding.
  EXPECT_EQ(second.size(), 300u);
  // Address order would put 1.2.0.0 first in every call; a shuffle almost never does twice in a row.
  bool reordered = false;
  for (std::size_t i = 0; i < 250 && !reordered; ++i) reordered = !shared[i].adr.equal(second[i].adr);
  EXPECT_TRUE(reordered);
}

// A sample cut short of the whole list: each ordered pair of the four
// entries leads a two-entry sample equally often (the seeded generator
// makes the counts the same on every run).
TEST(PeerlistSharing, ShortSampleIsUniform) {
  nodetool::peerlist_manager manager;
  ASSERT_TRUE(manager.init({}, false));
  for (int i = 0; i < 4; ++i)
    manager.append_with_peer_white(entry(ipv4("1.2.3." + std::to_string(i + 1), 1000), 1000 + i,
                                         static_cast<nodetool::peerid_type>(i + 1)),
                                   true);
  constexpr int DRAWS = 12000;
  std::map<std::pair<nodetool::peerid_type, nodetool::peerid_type>, int> seen;
  for (int i = 0; i < DRAWS; ++i) {
    std::vector<peerlist_entry> shared;
    manager.get_peers_to_share(shared, 2);
    ASSERT_EQ(2u, shared.size());
    // The key is the ordered pair, so a sample with the right members but a fixed order would also
    // show up as uneven counts.
    ++seen[{shared[0].id, shared[1].id}];
  }
  // Four entries make 4 * 3 = 12 ordered pairs. An entry paired with itself would add a thirteenth
  // key.
  ASSERT_EQ(12u, seen.size());
  // The mean is 12000 / 12 = 1000 with a deviation of about 30.
  for (const auto& [pair, count] : seen) EXPECT_NEAR(count, DRAWS / 12, 150);  // about 5 standard deviations
}

TEST(PeerlistSharing, MergeKeepsWhatTheFilterAccepts) {
  nodetool::peerlist_manager manager;
  ASSERT_TRUE(manager.init({}, false));
  const std::vector<peerlist_entry> received{entry(ipv4("1.2.3.4", 1)), entry(ipv4("1.2.3.5", 1))};
  // True from this predicate means keep the entry, the opposite of peerlist_manager::filter, where
  // true removes it.
  manager.merge_remote_peers(received, [](const peerlist_entry& e) { return e.adr.str() != "1.2.3.5:1"; });
  EXPECT_EQ(manager.get_gray_peers_count(), 1u);
}

}  // namespace
