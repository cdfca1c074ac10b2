// A fixture of real nodes on loopback addresses whose connection jobs wait
// for the test, with the loopback range counted as public so that the nodes
// treat each other as ordinary peers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node_test_support.h"
#include "support/temp_dir.h"

namespace p2p_test {

class held_nodes_test : public ::testing::Test {
 protected:
  void SetUp() override { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  void TearDown() override {
    m_nodes.clear();
    lattis::net_utils::test_seams::count_loopback_range_as_public(false);
  }

  running_node& start_node(const std::string& ip, std::vector<std::string> extra = {}) {
    m_nodes.push_back(std::make_unique<running_node>(ip, m_dir / ip, std::move(extra)));
    running_node& node = *m_nodes.back();
    node.node().test_only_hold_connection_jobs(true);
    node.start();
    return node;
  }
  // A node on 127.0.0.<n>.
  running_node& start_node(int n, std::vector<std::string> extra = {}) {
    return start_node("127.0.0." + std::to_string(n), std::move(extra));
  }

  test_support::temp_dir m_dir;
  std::vector<std::unique_ptr<running_node>> m_nodes;  // stopped before their folder goes
};

}  // namespace p2p_test
