// The peer lists of one zone: limits and which entries go first, the refresh
// rules of the white list, the white/gray exclusion, removal and filtering,
// anchors, random gray picks and the faults an operation reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address_v6.hpp>

#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "p2p/peerlist_manager.h"
#include "p2p_test_addresses.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace {

using lattis::net_utils::network_address;
using nodetool::anchor_peerlist_entry;
using nodetool::peerlist_entry;
using nodetool::peerlist_manager;
using p2p_test::entry;
using p2p_test::ipv4;

// Host number i as a public IPv4 address 11.x.y.z.
network_address host(unsigned i, std::uint16_t port = 18080) {
  return ipv4("11." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
                  std::to_string(i & 255),
              port);
}

using p2p_test::ipv6;

using p2p_test::TOR_HOST;

// get_peerlist takes gray first and white second. Both vectors have the same type, so swapping
// them would compile and quietly return the wrong list.
std::vector<peerlist_entry> white_of(peerlist_manager& m) {
  std::vector<peerlist_entry> gray, white;
  m.get_peerlist(gray, white);
  return white;
}

std::vector<peerlist_entry> gray_of(peerlist_manager& m) {
  std::vector<peerlist_entry> gray, white;
  m.get_peerlist(gray, white);
  return gray;
}

// A set loses order and repeats, so tests that care about the number of entries check the size
// separately.
std::set<std::string> addresses(const std::vector<peerlist_entry>& list) {
  std::set<std::string> out;
  for (const peerlist_entry& e : list) out.insert(e.adr.str());
  return out;
}

// Appending one entry more than a list holds drops the oldest; among equal
// last-seen times the earliest appended goes first, and a newcomer older
// than everything is itself the one dropped.
TEST(PeerlistManager, FullListsDropTheOldestEntriesFirst) {
  struct limit_case {
    const char* name;
    bool white;
    std::size_t limit;
    std::int64_t (*last_seen)(unsigned i, unsigned count);  // of the i-th appended of count
    unsigned dropped;                                        // index of the entry that must be gone
  };
  // In the descending case the last of 1001 entries gets 5000 + 1001 - 1000 = 5001, the lowest
  // time, so index 1000 is the one to go. With equal times, age falls back to the order of
  // appending and index 0 goes.
  const limit_case cases[] = {
      {"white, ascending times", true, 1000, [](unsigned i, unsigned) { return std::int64_t(1000 + i); }, 0},
      {"white, descending times", true, 1000, [](unsigned i, unsigned n) { return std::int64_t(5000 + n - i); }, 1000},
      {"white, one old entry in the middle", true, 1000,
       [](unsigned i, unsigned) { return std::int64_t(i == 500 ? 1 : 9000 + i); }, 500},
      {"white, all equal", true, 1000, [](unsigned, unsigned) { return std::int64_t(77); }, 0},
      {"gray, ascending times", false, 5000, [](unsigned i, unsigned) { return std::int64_t(1000 + i); }, 0},
      {"gray, newcomer oldest", false, 5000, [](unsigned i, unsigned n) { return std::int64_t(i + 1 == n ? 0 : 10 + i); }, 5000},
  };
  for (const limit_case& c : cases) {
    peerlist_manager m;
    const unsigned count = static_cast<unsigned>(c.limit) + 1;
    for (unsigned i = 0; i < count; ++i) {
      const peerlist_entry e = entry(host(i), c.last_seen(i, count), i);
      // Appending reports success even when the newcomer is the oldest and is dropped at once, so
      // the result does not say that the entry is listed.
      ASSERT_TRUE(c.white ? m.append_with_peer_white(e, true) : m.append_with_peer_gray(e)) << c.name;
    }
    const std::vector<peerlist_entry> kept = c.white ? white_of(m) : gray_of(m);
    ASSERT_EQ(kept.size(), c.limit) << c.name;
    EXPECT_EQ((c.white ? m.get_white_peers_count() : m.get_gray_peers_count()), c.limit) << c.name;
    // One entry more than the limit was appended and the size equals the limit, so finding this
    // address gone proves that the others are all still there.
    EXPECT_EQ(addresses(kept).count(host(c.dropped).str()), 0u) << c.name;
  }
}

TEST(PeerlistManager, AnchorsHaveNoLimit) {
  peerlist_manager m;
  // 6000 is more than either the white limit of 1000 or the gray limit of 5000. The braces hold
  // address, id and the time the anchor was first seen.
  for (unsigned i = 0; i < 6000; ++i) m.append_with_peer_anchor({host(i), i, std::int64_t(i)});
  std::vector<anchor_peerlist_entry> anchors;
  ASSERT_TRUE(m.get_and_empty_anchor_peerlist(anchors));
  EXPECT_EQ(anchors.size(), 6000u);
}

TEST(PeerlistManager, WhichAddressesEnterTheLists) {
  struct address_case {
    const char* text;
    network_address adr;
    bool allow_local;
    bool listed;
  };
  const address_case cases[] = {
      {"public", ipv4("8.8.4.4", 1), false, true},
      {"loopback", ipv4("127.0.0.1", 18080), true, false},
      {"loopback elsewhere in 127/8", ipv4("127.200.1.1", 18080), false, false},
      {"local 10/8, not allowed", ipv4("10.1.2.3", 18080), false, false},
      {"local 172.16/12, not allowed", ipv4("172.31.0.1", 18080), false, false},
      {"local 192.168/16, not allowed", ipv4("192.168.1.1", 18080), false, false},
      {"local 10/8, allowed", ipv4("10.1.2.3", 18080), true, true},
      {"just outside 172.16/12", ipv4("172.32.0.1", 18080), false, true},
      {"empty", network_address(), false, true},
      {"public IPv6", ipv6("2001:db8::1", 1), false, true},
      {"IPv6 loopback", ipv6("::1", 18080), true, false},
      {"IPv6 link-local, not allowed", ipv6("fe80::1", 18080), false, false},
      {"IPv6 link-local, allowed", ipv6("fe80::1", 18080), true, true},
      {"Tor", net::tor_address::make(TOR_HOST, 18083).value(), false, true},
      {"I2P", net::i2p_address::make("ukeu3k5oycgaauneqgtnvselmt4yemvoilkln7jpvamvfx7dnkdq.b32.i2p").value(), false, true},
  };
  for (const address_case& c : cases) {
    for (const bool white : {true, false}) {
      // A new manager for each colour, since an address already in the white list would keep its
      // gray append from counting.
      peerlist_manager m;
      ASSERT_TRUE(m.init({}, c.allow_local));
      const bool appended = white ? m.append_with_peer_white(entry(c.adr, 5), true) : m.append_with_peer_gray(entry(c.adr, 5));
      // An address that may not be listed is skipped silently and the append still returns true;
      // only the counts below tell the two outcomes apart.
      EXPECT_TRUE(appended) << c.text;
      EXPECT_EQ(m.get_white_peers_count() + m.get_gray_peers_count(), c.listed ? 1u : 0u)
          << c.text << (white ? " (white)" : " (gray)");
    }
  }
}

TEST(PeerlistManager, OneWhiteEntryPerHost) {
  {  // Any address kind: an onion name under another port is the same host.
    peerlist_manager m;
    m.append_with_peer_white(entry(net::tor_address::make(TOR_HOST, 1).value(), 1), true);
    m.append_with_peer_white(entry(ipv6("2001:db8::1", 1), 1), true);
    m.append_with_peer_white(entry(net::tor_address::make(TOR_HOST, 2).value(), 1), true);
    m.append_with_peer_white(entry(ipv6("2001:db8::1", 2), 1), true);
    EXPECT_EQ(addresses(white_of(m)), (std::set<std::string>{TOR_HOST + ":2", "[2001:db8::1]:2"}));
  }
  peerlist_manager m;
  m.append_with_peer_white(entry(ipv4("1.2.3.4", 18081), 10), true);
  m.append_with_peer_white(entry(ipv4("1.2.3.5", 18081), 10), true);
  m.append_with_peer_gray(entry(ipv4("1.2.3.4", 18082), 10));
  m.append_with_peer_white(entry(ipv4("1.2.3.4", 18080), 20), true);
  EXPECT_EQ(addresses(white_of(m)), (std::set<std::string>{"1.2.3.4:18080", "1.2.3.5:18081"}));
  // Other ports of the host in the gray list stay: they are only rumours.
  EXPECT_EQ(addresses(gray_of(m)), (std::set<std::string>{"1.2.3.4:18082"}));
}

// A refresh of a known entry keeps a known seed and RPC port over a zero,
// keeps the known last-seen time unless it is trusted (a gray one never is),
// and always takes the new id and credits.
TEST(PeerlistManager, RefreshingAKnownEntry) {
  struct fields {
    std::uint64_t id;
    std::int64_t last_seen;
    std::uint32_t seed;
    std::uint16_t port;
    std::uint32_t credits;
  };
  enum class list { white_trusted, white_untrusted, gray };
  struct refresh_case {
    const char* name;
    fields known, incoming;
    list where;
    fields expected;
  };
  // Credits differ from seed and port in that a zero overwrites them: 7 becomes 0 in the first
  // row. A trusted time is taken even when it is older, so 100 goes back to 50 in the third row,
  // while the same values sent to the gray list leave 100 in place.
  const refresh_case cases[] = {
      {"zeros keep the known seed and port", {1, 100, 385, 18089, 7}, {2, 200, 0, 0, 0}, list::white_trusted,
       {2, 200, 385, 18089, 0}},
      {"untrusted time keeps the known one", {1, 100, 385, 18089, 7}, {2, 200, 0, 0, 9}, list::white_untrusted,
       {2, 100, 385, 18089, 9}},
      {"new seed and port replace", {1, 100, 385, 18089, 7}, {3, 50, 386, 18090, 8}, list::white_trusted,
       {3, 50, 386, 18090, 8}},
      {"nothing known, zeros stay", {1, 100, 0, 0, 0}, {4, 100, 0, 0, 0}, list::white_untrusted, {4, 100, 0, 0, 0}},
      {"gray: a re-announcement keeps seed, port and time", {1, 100, 385, 18089, 7}, {2, 200, 0, 0, 0}, list::gray,
       {2, 100, 385, 18089, 0}},
      {"gray: new seed and port replace, time stays", {1, 100, 385, 18089, 7}, {3, 50, 386, 18090, 8}, list::gray,
       {3, 100, 386, 18090, 8}},
  };
  for (const refresh_case& c : cases) {
    peerlist_manager m;
    // The address is the same in both entries, which is what makes the second append a refresh and
    // not a new entry.
    auto make = [](const fields& f) {
      peerlist_entry e = entry(ipv4("5.6.7.8", 18080), f.last_seen, f.id);
      e.pruning_seed = f.seed;
      e.rpc_port = f.port;
      e.rpc_credits_per_hash = f.credits;
      return e;
    };
    if (c.where == list::gray) {
      m.append_with_peer_gray(make(c.known));
      m.append_with_peer_gray(make(c.incoming));
    } else {
      // The known entry goes in as trusted so that its time is stored for certain; only the second
      // append varies the flag.
      m.append_with_peer_white(make(c.known), true);
      m.append_with_peer_white(make(c.incoming), c.where == list::white_trusted);
    }
    const std::vector<peerlist_entry> listed = c.where == list::gray ? gray_of(m) : white_of(m);
    // Stops here unless there is exactly one entry: two would mean the refresh was stored beside
    // the old one, and none would make the index below invalid.
    ASSERT_EQ(listed.size(), 1u) << c.name;
    EXPECT_EQ(listed[0].id, c.expected.id) << c.name;
    EXPECT_EQ(listed[0].last_seen, c.expected.last_seen) << c.name;
    EXPECT_EQ(listed[0].pruning_seed, c.expected.seed) << c.name;
    EXPECT_EQ(listed[0].rpc_port, c.expected.port) << c.name;
    EXPECT_EQ(listed[0].rpc_credits_per_hash, c.expected.credits) << c.name;
  }
}

TEST(PeerlistManager, RefreshedTimesMoveAnEntryInTheAgeOrder) {
  peerlist_manager m;
  // Fills the white list to its limit with times 1000 to 1999, so the next new host has to push
  // one out.
  for (unsigned i = 0; i < 1000; ++i) m.append_with_peer_white(entry(host(i), 1000 + i), true);
  // Host 0 was the oldest; seen again now, host 1 becomes the one to go.
  m.append_with_peer_white(entry(host(0), 5000), true);
  // If the refresh had changed the time but not the place in the age order, host 0 would still be
  // dropped here instead of host 1.
  m.append_with_peer_white(entry(host(1000), 6000), true);
  const std::set<std::string> kept = addresses(white_of(m));
  EXPECT_EQ(kept.count(host(0).str()), 1u);
  EXPECT_EQ(kept.count(host(1).str()), 0u);
}

TEST(PeerlistManager, AnAddressIsNeverWhiteAndGrayAtOnce) {
  peerlist_manager m;
  const network_address a = ipv4("9.9.9.9", 18080);
  m.append_with_peer_gray(entry(a, 3));
  EXPECT_EQ(m.get_gray_peers_count(), 1u);
  // Appending to the white list takes the address out of the gray one, so a peer moves up without
  // a separate removal.
  m.append_with_peer_white(entry(a, 4), true);
  EXPECT_EQ(m.get_gray_peers_count(), 0u);
  EXPECT_EQ(m.get_white_peers_count(), 1u);
  // The reverse does nothing: a gray append of a white address is ignored and does not touch its
  // time, which stays 4 and not 5.
  m.append_with_peer_gray(entry(a, 5));
  EXPECT_EQ(m.get_gray_peers_count(), 0u);
  EXPECT_EQ(white_of(m).at(0).last_seen, 4);
}

TEST(PeerlistManager, JustSeenPeersBecomeWhiteWithTheClocksTime) {
  peerlist_manager m;
  const network_address a = ipv4("9.9.9.9", 18080);
  m.append_with_peer_gray(entry(a, 3));
  // The clock has to be fixed before the call, because set_peer_just_seen takes no time argument
  // and stamps the entry from the clock.
  lattis::scoped_test_clock clock(test_support::wall_at(1700000000));
  ASSERT_TRUE(m.set_peer_just_seen(0x1234, a, 0x181, 18089, 4));
  const std::vector<peerlist_entry> white = white_of(m);
  ASSERT_EQ(white.size(), 1u);
  EXPECT_EQ(white[0].id, 0x1234u);
  EXPECT_EQ(white[0].last_seen, 1700000000);
  EXPECT_EQ(white[0].pruning_seed, 0x181u);
  EXPECT_EQ(white[0].rpc_port, 18089);
  EXPECT_EQ(white[0].rpc_credits_per_hash, 4u);
  EXPECT_EQ(m.get_gray_peers_count(), 0u);
}

TEST(PeerlistManager, RemovingAndFiltering) {
  peerlist_manager m;
  const network_address a = ipv4("1.2.3.4", 18080);
  m.append_with_peer_white(entry(a, 1), true);
  m.append_with_peer_gray(entry(ipv4("1.2.3.4", 18081), 1));
  m.append_with_peer_gray(entry(ipv4("1.2.3.4", 18082), 1));
  m.append_with_peer_gray(entry(ipv4("1.2.3.6", 18082), 1));
  m.append_with_peer_anchor({a, 1, 1});

  // Absent addresses: nothing to do, still true.
  EXPECT_TRUE(m.remove_from_peer_white(entry(ipv4("4.4.4.4", 1))));
  // This address is listed, but only as white, so removing it from the gray list must leave the
  // white entry alone.
  EXPECT_TRUE(m.remove_from_peer_gray(entry(a)));
  EXPECT_TRUE(m.remove_from_peer_anchor(ipv4("4.4.4.4", 1)));
  // One white and three gray entries, all still in place after the removals that matched nothing.
  EXPECT_EQ(m.get_white_peers_count() + m.get_gray_peers_count(), 4u);

  // The exact address only: another port of the host stays.
  EXPECT_TRUE(m.remove_from_peer_gray(entry(ipv4("1.2.3.4", 18081))));
  EXPECT_EQ(addresses(gray_of(m)), (std::set<std::string>{"1.2.3.4:18082", "1.2.3.6:18082"}));
  EXPECT_TRUE(m.remove_from_peer_white(entry(a)));
  EXPECT_EQ(m.get_white_peers_count(), 0u);

  // Every port of the host.
  m.append_with_peer_gray(entry(ipv4("1.2.3.4", 1), 1));
  EXPECT_TRUE(m.evict_host_from_peerlist(false, entry(ipv4("1.2.3.4", 0))));
  EXPECT_EQ(addresses(gray_of(m)), (std::set<std::string>{"1.2.3.6:18082"}));

  EXPECT_TRUE(m.remove_from_peer_anchor(a));
  std::vector<anchor_peerlist_entry> anchors;
  m.get_and_empty_anchor_peerlist(anchors);
  EXPECT_TRUE(anchors.empty());

  for (unsigned i = 0; i < 10; ++i) m.append_with_peer_white(entry(host(i), 1), true);
  EXPECT_EQ(m.filter(true, [](const peerlist_entry& e) { return e.adr.port() == 18080 && e.adr.str() < "11.0.0.5"; }), 5u);
  EXPECT_EQ(m.get_white_peers_count(), 5u);
  EXPECT_EQ(m.filter(false, [](const peerlist_entry&) { return false; }), 0u);
}

TEST(PeerlistManager, AFaultInsideAnOperationIsLoggedAndReported) {
  peerlist_manager m;
  for (unsigned i = 0; i < 6; ++i) m.append_with_peer_gray(entry(host(i), 1));
  test_support::log_capture log;
  unsigned seen = 0;
  // The walk runs in address order: the first two go, the third throws.
  EXPECT_EQ(m.filter(false,
                     [&](const peerlist_entry&) {
                       // Removals made before the throw are not undone: hosts 0 and 1 are gone,
                       // the count returned is 2, and four of the six entries remain.
                       if (++seen == 3) throw std::runtime_error("bad entry");
                       return true;
                     }),
            2u);
  EXPECT_TRUE(log.contains("Exception at [peerlist_manager::filter()], what=bad entry")) << log.text();
  EXPECT_EQ(m.get_gray_peers_count(), 4u);
  log.clear();
  m.append_with_peer_white(entry(host(1)), true);
  // An int is not a std::exception, so it takes the other handler and its own log text. The lambda
  // must spell out its bool return type, because a body that only throws would be deduced as void.
  EXPECT_EQ(m.filter(true, [](const peerlist_entry&) -> bool { throw 5; }), 0u);
  EXPECT_TRUE(log.contains("Exception at [peerlist_manager::filter()], generic exception \"...\"")) << log.text();
  // The lock was released on the way out.
  EXPECT_EQ(m.get_white_peers_count(), 1u);
}

TEST(PeerlistManager, InitFillsOnlyAnEmptyManager) {
  nodetool::peerlist_types lists;
  // Repeats within the given lists are folded as they would be on appending: host 1 appears twice
  // among three white entries, leaving two. Of the two anchors for host 4 the first wins, hence id
  // 4 below.
  lists.white = {entry(host(1), 1), entry(host(2), 1), entry(host(1), 9)};
  lists.gray = {entry(host(3), 1)};
  lists.anchor = {{host(4), 4, 4}, {host(4), 5, 5}};
  peerlist_manager m;
  ASSERT_TRUE(m.init(std::move(lists), false));
  EXPECT_EQ(m.get_white_peers_count(), 2u);
  EXPECT_EQ(m.get_gray_peers_count(), 1u);
  nodetool::peerlist_types all;
  m.get_peerlist(all);
  EXPECT_EQ(all.white.size(), 2u);
  EXPECT_EQ(all.gray.size(), 1u);
  ASSERT_EQ(all.anchor.size(), 1u);
  EXPECT_EQ(all.anchor[0].id, 4u);

  nodetool::peerlist_types more;
  more.gray = {entry(host(9), 1)};
  // A manager that already holds entries refuses the whole call, so neither the gray entry nor the
  // local-address flag gets in.
  EXPECT_FALSE(m.init(std::move(more), true));
  EXPECT_EQ(m.get_gray_peers_count(), 1u);
  // The refused init did not switch local addresses on.
  m.append_with_peer_white(entry(ipv4("10.0.0.1", 1), 1), true);
  EXPECT_EQ(m.get_white_peers_count(), 2u);
}

TEST(PeerlistManager, ListsComeOutInAddressOrderAfterWhatTheVectorsHeld) {
  peerlist_manager m;
  for (unsigned i : {7u, 3u, 9u, 1u}) m.append_with_peer_white(entry(host(i), 100 - i), true);
  // get_peerlist appends to what the vector holds, so one entry is put in beforehand to see
  // whether it survives.
  std::vector<peerlist_entry> gray, white = {entry(host(50))};
  m.get_peerlist(gray, white);
  ASSERT_EQ(white.size(), 5u);
  // Host 50 has the highest address of the five, so if the whole vector were sorted it would be
  // last and not first.
  EXPECT_EQ(white[0].adr.str(), host(50).str());
  // Starts at 2 because the sorted part begins at index 1; comparing it with host 50 at index 0
  // would fail.
  for (std::size_t i = 2; i < white.size(); ++i) EXPECT_TRUE(white[i - 1].adr.less(white[i].adr)) << i;
}

TEST(PeerlistManager, AnchorsComeOutOldestFirstAndOncePerAddress) {
  peerlist_manager m;
  m.append_with_peer_anchor({host(1), 1, 300});
  m.append_with_peer_anchor({host(2), 2, 100});
  m.append_with_peer_anchor({host(3), 3, 200});
  // Time 50 would put this anchor first with id 9 if it replaced the earlier one; the id 2
  // expected below shows it did not.
  m.append_with_peer_anchor({host(2), 9, 50});  // already there: ignored
  std::vector<anchor_peerlist_entry> anchors;
  ASSERT_TRUE(m.get_and_empty_anchor_peerlist(anchors));
  ASSERT_EQ(anchors.size(), 3u);
  // Ordered by time, 100, 200, 300, which gives ids 2, 3, 1 although they were added as 1, 2, 3.
  EXPECT_EQ(anchors[0].id, 2u);
  EXPECT_EQ(anchors[1].id, 3u);
  EXPECT_EQ(anchors[2].id, 1u);
  // Emptied by hand so that the check after the second call sees only what that call delivers.
  anchors.clear();
  m.get_and_empty_anchor_peerlist(anchors);
  EXPECT_TRUE(anchors.empty());
}

TEST(PeerlistManager, RandomGrayPeersReachEveryEntry) {
  peerlist_manager m;
  peerlist_entry out;
  // An empty gray list is reported by false, so a caller must look at the result before using the
  // entry.
  EXPECT_FALSE(m.get_random_gray_peer(out));
  for (unsigned i = 0; i < 5; ++i) m.append_with_peer_gray(entry(host(i), 1, i));
  std::map<std::uint64_t, unsigned> drawn;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(m.get_random_gray_peer(out));
    ++drawn[out.id];
  }
  // 500 draws over 5 entries: each expected 100 times; 40 is far below any
  // plausible count of a fair draw (about 9 standard deviations).
  ASSERT_EQ(drawn.size(), 5u);
  for (const auto& d : drawn) EXPECT_GT(d.second, 40u) << d.first;
}

// Network threads, idle jobs and RPC threads use one zone's lists at once:
// the lists keep their limits and their white/gray exclusion throughout.
TEST(PeerlistManagerConcurrency, ManyThreadsKeepTheListsWhole) {
  peerlist_manager m;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) {
    // t is captured by value, since the loop changes it while the started threads are still
    // running.
    threads.emplace_back([&, t] {
      for (unsigned i = 0; i < 1500; ++i) {
        // 7 shares no factor with 1200, so within 1500 steps each thread passes through all 1200
        // hosts and the threads meet on the same addresses. For example, t = 1 and i = 2 give host
        // 27.
        const unsigned h = (i * 7 + t * 13) % 1200;
        // Adding t shifts the sequence, so threads at the same step run different operations.
        switch ((i + t) % 5) {
          case 0: m.append_with_peer_white(entry(host(h), i), true); break;
          case 1: m.append_with_peer_gray(entry(host(h), i)); break;
          case 2: m.remove_from_peer_gray(entry(host(h))); break;
          case 3: m.filter(true, [h](const peerlist_entry& e) { return e.adr.str() == host(h).str(); }); break;
          default: m.append_with_peer_anchor({host(h), h, std::int64_t(i)}); break;
        }
      }
    });
  }
  threads.emplace_back([&] {
    peerlist_entry out;
    // Reads in a loop until the writers are finished, so limits are checked while the lists change
    // and not just at the end.
    while (!stop) {
      EXPECT_LE(m.get_white_peers_count(), nodetool::P2P_LOCAL_WHITE_PEERLIST_LIMIT);
      // The result is ignored on purpose: the gray list may well be empty at this moment.
      m.get_random_gray_peer(out);
      nodetool::peerlist_types all;
      m.get_peerlist(all);
    }
  });
  // Joins the four writers only. The reader is the last thread and ends only once stop is set, so
  // joining it here would hang.
  for (std::size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  stop = true;
  threads.back().join();

  // Read after all threads have been joined, so the white and the gray list, fetched by two
  // separate calls, belong to the same state.
  const std::set<std::string> white = addresses(white_of(m));
  for (const std::string& g : addresses(gray_of(m))) EXPECT_EQ(white.count(g), 0u) << g;
  EXPECT_LE(white.size(), nodetool::P2P_LOCAL_WHITE_PEERLIST_LIMIT);
}

}  // namespace
