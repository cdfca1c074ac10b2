/*
 * Holds the identity of a connection and its traffic counters. Identity is copied between contexts
 * but traffic is not: construction, copying and assignment end up in reset_traffic, so the target
 * starts counting from zero with a new start time. The counters are relaxed atomics, which can be
 * read while another thread updates them.
 */
#include "net/connection_context_base.h"

#include <boost/uuid/uuid_io.hpp>

#include "clock_seam.h"

namespace lattis {
namespace net_utils {

connection_context_base::connection_context_base() { reset_traffic(); }

connection_context_base::connection_context_base(const boost::uuids::uuid& connection_id,
                                                 const network_address& remote_address, bool is_income, bool ssl) {
  set_details(connection_id, remote_address, is_income, ssl);
}

// Written by hand because atomic members cannot be copied; the traffic of the source is left
// behind.
connection_context_base::connection_context_base(const connection_context_base& other)
    : m_local_address(other.m_local_address) {
  set_details(other.m_connection_id, other.m_remote_address, other.m_is_income, other.m_ssl);
}

// Even assigning a context to itself zeroes its traffic and restarts m_started.
connection_context_base& connection_context_base::operator=(const connection_context_base& other) {
  set_details(other.m_connection_id, other.m_remote_address, other.m_is_income, other.m_ssl);
  m_local_address = other.m_local_address;
  return *this;
}

// Does not touch m_local_address, which is why the copy constructor and the assignment carry it
// over themselves.
void connection_context_base::set_details(const boost::uuids::uuid& connection_id,
                                          const network_address& remote_address, bool is_income, bool ssl) {
  m_connection_id = connection_id;
  m_remote_address = remote_address;
  m_is_income = is_income;
  m_ssl = ssl;
  reset_traffic();
}

// Each field is loaded on its own, so the result is not one instant: data arriving between the
// loads can show in recv_cnt while last_recv is still the older time.
connection_traffic connection_context_base::traffic() const noexcept {
  connection_traffic traffic;
  traffic.last_recv = m_last_recv.load(std::memory_order_relaxed);
  traffic.last_send = m_last_send.load(std::memory_order_relaxed);
  traffic.recv_cnt = m_recv_cnt.load(std::memory_order_relaxed);
  traffic.send_cnt = m_send_cnt.load(std::memory_order_relaxed);
  traffic.current_speed_down = m_current_speed_down.load(std::memory_order_relaxed);
  traffic.current_speed_up = m_current_speed_up.load(std::memory_order_relaxed);
  traffic.max_speed_down = m_max_speed_down.load(std::memory_order_relaxed);
  return traffic;
}

void connection_context_base::reset_traffic() {
  // Read through the clock seam, so a test clock decides the start time as well.
  m_started = lattis::wall_time_t();
  m_last_recv.store(0, std::memory_order_relaxed);
  m_last_send.store(0, std::memory_order_relaxed);
  m_recv_cnt.store(0, std::memory_order_relaxed);
  m_send_cnt.store(0, std::memory_order_relaxed);
  m_current_speed_down.store(0, std::memory_order_relaxed);
  m_current_speed_up.store(0, std::memory_order_relaxed);
  m_max_speed_down.store(0, std::memory_order_relaxed);
}

std::string print_connection_context_short(const connection_context_base& context) {
  return context.m_remote_address.str() + (context.m_is_income ? " INC" : " OUT");
}

// Puts the connection id between the address and the direction, which tells apart connections to
// the same address.
std::string print_connection_context(const connection_context_base& context) {
  return context.m_remote_address.str() + " " + boost::uuids::to_string(context.m_connection_id) +
         (context.m_is_income ? " INC" : " OUT");
}

std::ostream& operator<<(std::ostream& out, const connection_context_base& context) {
  // The trailing space lets a log message follow directly.
  return out << "[" << print_connection_context_short(context) << "] ";
}

}  // namespace net_utils
}  // namespace lattis
