// The addresses offered to a peer answer "was this offered before?" as an
// ordered set of them would, whether they came in a handshake's batch or one
// by one from timed syncs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v6.hpp>

#include "nodara_protocol/defs/offered_addresses.h"

namespace {

using lattis::net_utils::network_address;

network_address v4(std::uint32_t ip, std::uint16_t port) { return lattis::net_utils::ipv4_network_address(ip, port); }
network_address v6(const char* text, std::uint16_t port) {
  return lattis::net_utils::ipv6_network_address(boost::asio::ip::make_address_v6(text), port);
}

TEST(OfferedAddresses, BatchAndSingleInsertsAnswerAsASet) {
  struct step {
    bool batch;  // added without a question, as a handshake's list
    network_address address;
    bool expected_new;  // for a question; ignored for a batch entry
  };
  const std::vector<step> steps = {
      {true, v4(0x04030201, 18080), false},
      {true, v6("2001:db8::1", 18080), false},
      {true, v4(0x04030201, 18080), false},  // the same address twice in a batch
      {true, network_address{}, false},
      {false, v4(0x04030201, 18080), false},  // offered in the batch
      {false, v4(0x04030201, 18081), true},   // another port is another address
      {false, v4(0x04030201, 18081), false},
      {false, v6("2001:db8::1", 18080), false},
      {false, v6("2001:db8::2", 18080), true},
      {false, network_address{}, false},
      {true, v4(0x08080808, 1), false},  // a second batch after questions
      {true, v4(0x04030201, 18081), false},
      {false, v4(0x08080808, 1), false},
      {false, v4(0x01010101, 1), true},
  };
  nodetool::offered_addresses offered;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].batch)
      offered.add(steps[i].address);
    else
      EXPECT_EQ(steps[i].expected_new, offered.insert(steps[i].address)) << "step " << i;
  }
  // 1.2.3.4:18080, :18081, 2001:db8::1, ::2, no address, 8.8.8.8:1, 1.1.1.1:1
  EXPECT_EQ(7u, offered.size());
}

TEST(OfferedAddresses, LargeBatchKeepsEveryAddressOnce) {
  nodetool::offered_addresses offered;
  offered.reserve_more(500);
  for (std::uint32_t i = 0; i < 250; ++i) offered.add(v4(0x0a000000 + (i * 7919u) % 250, 18080));
  for (std::uint32_t i = 0; i < 250; ++i) offered.add(v4(0x0a000000 + i, 18080));
  EXPECT_EQ(250u, offered.size());
  for (std::uint32_t i = 0; i < 250; ++i) EXPECT_FALSE(offered.insert(v4(0x0a000000 + i, 18080))) << i;
  EXPECT_TRUE(offered.insert(v4(0x0a000000 + 250, 18080)));
}

}  // namespace
