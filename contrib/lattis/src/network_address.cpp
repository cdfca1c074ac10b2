#include "network_address.h"

#include <arpa/inet.h>

#include "string_tools.h"

namespace lattis {
namespace net_utils {

bool ipv4_network_address::equal(const ipv4_network_address& other) const noexcept {
  return m_ip == other.m_ip && m_port == other.m_port;
}

bool ipv4_network_address::less(const ipv4_network_address& other) const noexcept {
  return m_ip != other.m_ip ? m_ip < other.m_ip : m_port < other.m_port;
}

std::string ipv4_network_address::str() const { return host_str() + ":" + std::to_string(m_port); }

std::string ipv4_network_address::host_str() const { return string_tools::ipv4_int_to_string(m_ip); }

bool ipv4_network_address::is_loopback() const noexcept { return (ntohl(m_ip) >> 24) == 127; }

bool ipv4_network_address::is_local() const noexcept {
  const std::uint32_t host_order = ntohl(m_ip);
  return (host_order >> 24) == 10 || (host_order >> 20) == ((172u << 4) | 1u) || (host_order >> 16) == ((192u << 8) | 168u);
}

bool network_address::same_type(const network_address& other) const {
  if (!m_self || !other.m_self) return false;
  const interface& mine = *m_self;
  const interface& theirs = *other.m_self;
  return typeid(mine) == typeid(theirs);
}

bool network_address::equal(const network_address& other) const {
  if (!m_self || !other.m_self) return false;
  if (m_self == other.m_self) return true;
  return same_type(other) && m_self->equal(*other.m_self);
}

bool network_address::less(const network_address& other) const {
  if (same_type(other)) return m_self->less(*other.m_self);
  return get_type_id() < other.get_type_id();
}

bool network_address::is_same_host(const network_address& other) const {
  return same_type(other) && m_self->same_host_as(*other.m_self);
}

}  // namespace net_utils
}  // namespace lattis
