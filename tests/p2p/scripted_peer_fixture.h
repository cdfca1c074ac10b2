// A scripted peer (tests/models/p2p_scripted_peer.py, its own codec of the
// wire format) against an in-process node on loopback: the fixture the
// handshake, command and timed-sync tests share, with the chain state the
// node shows and the network id the script is told.
#pragma once

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hex.h"
#include "node_test_support.h"
#include "nodara_basic/network_config.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace p2p_test {

class ScriptedPeer : public ::testing::Test {
 protected:
  static constexpr const char* SCRIPTED_PEER_IP = "127.0.0.5";
  static constexpr const char* SCRIPT = "p2p_scripted_peer.py";

  static std::string mainnet_network_id_hex() {
    const boost::uuids::uuid& id = nodara::get_config(nodara::network_type::MAINNET).network_id;
    return lattis::hex::encode_string(id.data, 16);
  }

  static nodara::CORE_SYNC_DATA sample_chain() {
    nodara::CORE_SYNC_DATA chain;
    chain.current_height = 1235;
    chain.cumulative_difficulty = 0x1122334455667788ull;
    chain.cumulative_difficulty_top64 = 7;
    for (std::size_t i = 0; i < sizeof(chain.top_id.data); ++i) chain.top_id.data[i] = static_cast<char>(i + 1);
    chain.pruning_seed = 0x1a3;
    return chain;
  }

  static std::string chain_text(const nodara::CORE_SYNC_DATA& c) {
    return std::to_string(c.current_height) + "," + std::to_string(c.cumulative_difficulty) + "," +
           std::to_string(c.cumulative_difficulty_top64) + "," + lattis::hex::encode_string(c.top_id.data, 32) +
           ",," + std::to_string(c.pruning_seed);
  }

  void SetUp() override { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  void TearDown() override { lattis::net_utils::test_seams::count_loopback_range_as_public(false); }

  std::string node_at(running_node& n) { return n.ip() + ":" + std::to_string(n.node().get_bound_port()); }
  std::vector<nodetool::peerlist_entry> white_of(running_node& n) {
    std::vector<nodetool::peerlist_entry> gray, white;
    n.node().zone_of(lattis::net_utils::zone::public_).m_peerlist.get_peerlist(gray, white);
    return white;
  }
  bool white_has_peer(running_node& n) {
    for (const auto& e : white_of(n))
      if (e.adr.host_str() == SCRIPTED_PEER_IP) return true;
    return false;
  }

  // Starts the scripted peer's "serve" scenario for `n` on `peer` (which
  // checks its status), with `extra` after the common arguments, and gives
  // the address it listens on once it has written it to `port_file`; empty
  // when it never did.
  lattis::net_utils::network_address start_serving_peer(std::thread& peer, running_node& n, const std::string& port_file,
                                                        const std::string& peer_id,
                                                        const std::vector<std::string>& extra = {}) {
    test_support::python_args args{"serve", "--me", SCRIPTED_PEER_IP, "--port-file", port_file, "--network-id",
                                   mainnet_network_id_hex(), "--chain", chain_text(sample_chain()), "--peer-id",
                                   peer_id, "--expect-port", std::to_string(n.node().get_bound_port())};
    args.insert(args.end(), extra.begin(), extra.end());
    peer = std::thread([args] {
      const auto result = test_support::run_python_script_status(SCRIPT, args);
      EXPECT_EQ(result.status, 0) << test_support::joined_lines(result.lines);
    });
    std::string port_text;
    if (!wait_for([&] {
          std::ifstream in(port_file);
          return static_cast<bool>(in >> port_text);
        }))
      return {};
    return ipv4(SCRIPTED_PEER_IP, static_cast<std::uint16_t>(std::stoi(port_text)));
  }

  test_support::temp_dir m_dir;
};

}  // namespace p2p_test
