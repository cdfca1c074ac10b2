// The texts printed about peers: ids, time spans and peer-list tables.
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "p2p/peerlist_print.h"
#include "p2p_test_addresses.h"

namespace {

using nodetool::format_time_span;
using nodetool::peerid_to_string;
using nodetool::peerlist_entry;
using p2p_test::entry;
using p2p_test::ipv4;

TEST(PeerlistPrint, PeerIds) {
  EXPECT_EQ(peerid_to_string(0), "0000000000000000");
  EXPECT_EQ(peerid_to_string(255), "00000000000000ff");
  EXPECT_EQ(peerid_to_string(0x0123456789abcdefu), "0123456789abcdef");
  EXPECT_EQ(peerid_to_string(std::numeric_limits<std::uint64_t>::max()), "ffffffffffffffff");
}

TEST(PeerlistPrint, TimeSpans) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "d0.h0.m0.s0"},
      {62, "d0.h0.m1.s2"},
      {86400, "d1.h0.m0.s0"},
      {86400 + 3600 * 23 + 60 * 59 + 59, "d1.h23.m59.s59"},
      {-62, "d0.h0.m-1.s-2"},
      {-90061, "d-1.h-1.m-1.s-1"},
      {std::numeric_limits<std::int64_t>::max(), "d106751991167300.h15.m30.s7"},
      {std::numeric_limits<std::int64_t>::min(), "d-106751991167300.h-15.m-30.s-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_time_span(c.seconds), c.text) << c.seconds;
}

TEST(PeerlistPrint, OneLinePerEntry) {
  const std::time_t now = 1700000000;
  peerlist_entry quiet = entry(ipv4("1.2.3.4", 18080), 0, 0x10);
  quiet.pruning_seed = 385;
  peerlist_entry busy = entry(ipv4("5.6.7.8", 28080), now - 62, 0xabcdef);
  busy.rpc_port = 18089;
  busy.rpc_credits_per_hash = 100;
  busy.pruning_seed = 0;
  const peerlist_entry future = entry(ipv4("9.9.9.9", 1), now + 3600, 1);
  const peerlist_entry no_address = entry(lattis::net_utils::network_address(), 5, 2);

  EXPECT_EQ(nodetool::print_peerlist_to_string({quiet, busy, future, no_address}, now),
            "0000000000000010\t1.2.3.4:18080 \trpc port - \trpc credits per hash - \tpruning seed 181 \tlast_seen: never\n"
            "0000000000abcdef\t5.6.7.8:28080 \trpc port 18089 \trpc credits per hash 100 \tpruning seed 0 \tlast_seen: d0.h0.m1.s2\n"
            "0000000000000001\t9.9.9.9:1 \trpc port - \trpc credits per hash - \tpruning seed 0 \tlast_seen: d0.h-1.m0.s0\n"
            "0000000000000002\t<none> \trpc port - \trpc credits per hash - \tpruning seed 0 \tlast_seen: d19675.h22.m13.s15\n");
  EXPECT_EQ(nodetool::print_peerlist_to_string({}, now), "");
}

// Ports and credits stay decimal on every line, after a seed was printed in
// hexadecimal on the line before.
TEST(PeerlistPrint, NumbersAfterASeedStayDecimal) {
  peerlist_entry first = entry(ipv4("1.1.1.1", 1), 0, 1);
  first.pruning_seed = 0x184;
  peerlist_entry second = entry(ipv4("2.2.2.2", 2), 0, 2);
  second.rpc_port = 18089;
  second.rpc_credits_per_hash = 16;
  const std::string text = nodetool::print_peerlist_to_string({first, second}, 0);
  EXPECT_NE(text.find("rpc port 18089 \trpc credits per hash 16 "), std::string::npos) << text;
}

// A last-seen time from a peer or a file may be anything; the age printed
// for it wraps instead of overflowing.
TEST(PeerlistPrint, ExtremeLastSeenTimes) {
  const peerlist_entry oldest = entry(ipv4("1.1.1.1", 1), std::numeric_limits<std::int64_t>::min(), 1);
  const peerlist_entry newest = entry(ipv4("1.1.1.1", 1), std::numeric_limits<std::int64_t>::max(), 1);
  EXPECT_NE(nodetool::print_peerlist_to_string({oldest}, 10).find("last_seen: d-106751991167300.h-15.m-29.s-58"),
            std::string::npos);
  EXPECT_NE(nodetool::print_peerlist_to_string({newest}, 0).find("last_seen: d-106751991167300.h-15.m-30.s-7"),
            std::string::npos);
}

TEST(PeerlistPrint, ConnectionLines) {
  const boost::uuids::uuid id{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 1, 2, 3, 4, 5, 6, 0xff}};
  EXPECT_EQ(nodetool::print_connection_line(ipv4("1.2.3.4", 18080), 0xabc, id, true),
            "1.2.3.4:18080 \t\tpeer_id 0000000000000abc \t\tconn_id 01234567-89ab-cdef-0001-0203040506ff INC\n");
  EXPECT_EQ(nodetool::print_connection_line({}, 0, boost::uuids::uuid{}, false),
            "<none> \t\tpeer_id 0000000000000000 \t\tconn_id 00000000-0000-0000-0000-000000000000 OUT\n");
}

}  // namespace
