/*
 * Answers which origins are allowed and keeps the connection counts, in total and per host key,
 * that the limits are tested against. The counts and limits are used under m_counts_lock, and a
 * connection once counted has to be uncounted with the same address.
 */
#include "net/http_server_settings.h"

#include <algorithm>

namespace lattis {
namespace net_utils {
namespace http {

bool server_settings::is_origin_allowed(const std::string& origin) const {
  return std::binary_search(m_allowed_origins.begin(), m_allowed_origins.end(), std::string("*")) ||
         std::binary_search(m_allowed_origins.begin(), m_allowed_origins.end(), origin);
}

bool server_settings::is_host_limit(const network_address& address) {
  const std::string key = host_limit_key(address);
  lattis::scoped_lock<checked_mutex> lock(m_counts_lock);
  return at_limit(address, key);
}

// Tests and counts under one lock, so two threads cannot both take the last free place.
bool server_settings::try_count_connection(const network_address& address) {
  const std::string key = host_limit_key(address);
  lattis::scoped_lock<checked_mutex> lock(m_counts_lock);
  if (at_limit(address, key)) return false;
  ++m_host_counts[key];
  ++m_connection_count;
  return true;
}

// The caller must hold m_counts_lock. With a per-host limit of 3, a host with two connections may
// open a third, but not a fourth.
bool server_settings::at_limit(const network_address& address, const std::string& key) const {
  if (m_connection_count >= m_max_connections) return true;
  const auto found = m_host_counts.find(key);
  if (found == m_host_counts.end()) return false;
  const bool is_private = address.is_loopback() || address.is_local();
  return found->second >= (is_private ? m_max_private_connections : m_max_public_connections);
}

void server_settings::count_connection(const network_address& address) {
  const std::string key = host_limit_key(address);
  lattis::scoped_lock<checked_mutex> lock(m_counts_lock);
  ++m_host_counts[key];
  ++m_connection_count;
}

// Erases a host's entry with its last connection, so the map does not grow with hosts that have
// left. The test for zero keeps the total from wrapping.
void server_settings::uncount_connection(const network_address& address) {
  const std::string key = host_limit_key(address);
  lattis::scoped_lock<checked_mutex> lock(m_counts_lock);
  if (m_connection_count > 0) --m_connection_count;
  const auto found = m_host_counts.find(key);
  if (found == m_host_counts.end()) return;
  if (found->second <= 1)
    m_host_counts.erase(found);
  else
    --found->second;
}

std::uint64_t server_settings::connection_count() {
  lattis::scoped_lock<checked_mutex> lock(m_counts_lock);
  return m_connection_count;
}

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
