// What the files of the node's operations share: the state file's name, the
// timed jobs' intervals and the logging of a caught exception.
#pragma once

#include <cstdint>
#include <exception>

#include "log/misc_log_ex.h"

namespace nodetool {

namespace node_detail {

constexpr const char* P2P_NET_DATA_FILENAME = "p2pstate.bin";
constexpr std::uint64_t PEER_SYNC_INTERVAL_US = 60000000;
constexpr std::uint64_t PEERLIST_STORE_INTERVAL_US = 1800000000;
constexpr std::uint64_t CONNECTIONS_MAKER_INTERVAL_US = 1000000;
constexpr std::uint64_t GRAY_HOUSEKEEPING_INTERVAL_US = 60000000;
constexpr std::uint64_t INCOMING_CHECK_INTERVAL_US = 3600000000;
constexpr std::uint64_t DNS_BLOCKLIST_INTERVAL_US = 7000000000;

// Logs what was caught, standard or not; called inside a catch block.
inline void log_exception_at(const char* location) {
  try {
    throw;
  } catch (const std::exception& e) {
    MCERROR("net.p2p.state", "Exception at [" << location << "], what=" << e.what());
  } catch (...) {
    MCERROR("net.p2p.state", "Exception at [" << location << "], generic exception \"...\"");
  }
}

}  // namespace node_detail

}  // namespace nodetool
