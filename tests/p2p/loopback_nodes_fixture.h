// A fixture for real nodes on loopback addresses that the test starts,
// connects and stops itself, with the loopback range counted as public so
// that the nodes treat each other as ordinary peers, and a look into the
// public zone's lists.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "node_test_support.h"
#include "support/temp_dir.h"

namespace p2p_test {

class LoopbackNodes : public ::testing::Test {
 protected:
  void SetUp() override { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  void TearDown() override { lattis::net_utils::test_seams::count_loopback_range_as_public(false); }

  static bool lists_hold(running_node& n, const lattis::net_utils::network_address& adr, bool white) {
    std::vector<nodetool::peerlist_entry> gray;
    std::vector<nodetool::peerlist_entry> whites;
    n.node().zone_of(lattis::net_utils::zone::public_).m_peerlist.get_peerlist(gray, whites);
    for (const auto& e : white ? whites : gray)
      if (e.adr.equal(adr)) return true;
    return false;
  }

  test_support::temp_dir m_dir;
};

}  // namespace p2p_test
