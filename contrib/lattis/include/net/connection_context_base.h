// The record every connection carries: who the peer is (connection id,
// remote address, direction, TLS) and its traffic so far. Protocol layers
// extend it with their own per-connection state.
//
// Copying a context (by construction or assignment, and so moving it into a
// connection) keeps who the peer is but starts the traffic afresh: the copy's
// start time is the time of the copy and its counters, times and speeds are
// zero. Derived contexts copy their own fields normally on top of this.
//
// A live connection's I/O threads note its traffic while any other thread may
// read it (the download planner, the connection list) without the
// connection's lock: so the fields they update are atomics, each an
// independent statistic, read and written relaxed. Everything else here is
// set when the peer is named, before the connection is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "net/network_address.h"

namespace lattis {
namespace net_utils {

// The traffic of a connection as read at one call. Each field is read on its
// own, so with data moving they need not all be of the same instant.
struct connection_traffic {
  std::time_t last_recv = 0;  // seconds since the epoch; 0 before anything came
  std::time_t last_send = 0;
  std::uint64_t recv_cnt = 0;  // bytes
  std::uint64_t send_cnt = 0;
  double current_speed_down = 0;  // bytes per second
  double current_speed_up = 0;
  double max_speed_down = 0;  // the highest current_speed_down seen
};

struct connection_context_base {
  boost::uuids::uuid m_connection_id{};
  network_address m_remote_address;
  // This end of the connection, as its socket named it when the connection
  // started (empty before, or when the socket could not say). The peer sees
  // it as the remote address: a connection the node made to itself is known
  // by it on both ends.
  network_address m_local_address;
  bool m_is_income = false;  // true when the peer opened the connection
  std::time_t m_started = 0;  // seconds since the epoch
  bool m_ssl = false;
  // Traffic, noted by the connection's I/O threads as it moves: read through
  // traffic().
  std::atomic<std::time_t> m_last_recv{0};
  std::atomic<std::time_t> m_last_send{0};
  std::atomic<std::uint64_t> m_recv_cnt{0};
  std::atomic<std::uint64_t> m_send_cnt{0};
  std::atomic<double> m_current_speed_down{0};  // bytes per second
  std::atomic<double> m_current_speed_up{0};
  // Raised by each receive to the current receive speed when that is
  // higher: how fast the peer has shown it can send.
  std::atomic<double> m_max_speed_down{0};

  // No peer yet: nil id, no address, outgoing, started now.
  connection_context_base();
  connection_context_base(const boost::uuids::uuid& connection_id, const network_address& remote_address,
                          bool is_income, bool ssl);
  connection_context_base(const connection_context_base& other);
  connection_context_base& operator=(const connection_context_base& other);

  connection_traffic traffic() const noexcept;

  // Names the peer and starts its traffic afresh, as a copy does.
  void set_details(const boost::uuids::uuid& connection_id, const network_address& remote_address, bool is_income,
                   bool ssl);

 private:
  void reset_traffic();
};

// The remote address text ("<none>" without one), then " INC" or " OUT".
std::string print_connection_context_short(const connection_context_base& context);

// The remote address text, one space, the connection id as a lower-case
// UUID, then " INC" or " OUT".
std::string print_connection_context(const connection_context_base& context);

// The log prefix of a connection: "[" short text "] ".
std::ostream& operator<<(std::ostream& out, const connection_context_base& context);

}  // namespace net_utils
}  // namespace lattis
