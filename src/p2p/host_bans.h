// Bans of hosts and IPv4 subnets, fail scores, and the incoming-connection
// limits of the node's zones.
//
// Two ban tables are shared by all zones: host text -> end of ban, and IPv4
// subnet -> end of ban (seconds since the epoch; the largest time_t never
// ends). A ban closes every connection to the host or subnet in every zone
// and removes it from the zones' peer lists; while it lasts the servers
// refuse the host and peer lists from others are filtered against it.
// Expired bans stay in the tables until a query for the host (or, for
// subnets, any IPv4 address) purges them. Misbehaving hosts collect fail
// scores; a score above 10 bans the host for a day and restarts at 5.
//
// Lock order: the fail-score lock, then the ban lock, then one zone's
// connection walk or peer lists (never both at once). Both locks are
// recursive: a ban calls out to the zones (connections closed, peer lists
// filtered) with the ban lock held, and what that reaches may ask about
// bans again.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "checked_mutex.h"
#include "net/network_address.h"
#include "nodara_protocol/defs/i_p2p_endpoint.h"
#include "p2p/peerlist_manager.h"

namespace nodetool {

// What the bans need of the node's zones.
class i_ban_zones {
 public:
  struct connection {
    boost::uuids::uuid id;
    lattis::net_utils::network_address remote;
    bool incoming;
  };

  virtual ~i_ban_zones() = default;
  // The zones the node runs, in ascending order.
  virtual std::vector<lattis::net_utils::zone> zones() = 0;
  // A zone's peer lists.
  virtual peerlist_manager& peerlist(lattis::net_utils::zone zone) = 0;
  // Walks a zone's connections until `f` returns false; throws
  // std::out_of_range for a zone the node does not run.
  virtual void foreach_connection(lattis::net_utils::zone zone, const std::function<bool(const connection&)>& f) = 0;
  // Closes a connection without waiting; false when it went away meanwhile.
  virtual bool close(lattis::net_utils::zone zone, const boost::uuids::uuid& id) = 0;
  // The zone's current incoming connections and their limit; both throw
  // std::out_of_range for a zone the node does not run.
  virtual std::uint32_t current_in_peers(lattis::net_utils::zone zone) = 0;
  virtual std::uint32_t max_in_connections(lattis::net_utils::zone zone) = 0;
};

class host_bans {
 public:
  using blocked_hosts = blocked_host_map;
  using blocked_subnets = blocked_subnet_map;

  static constexpr std::uint64_t P2P_IP_FAILS_BEFORE_BLOCK = 10;
  static constexpr std::time_t P2P_IP_BLOCKTIME = DEFAULT_HOST_BAN_SECONDS;
  static constexpr std::uint64_t P2P_IP_FAIL_SCORE_AFTER_BLOCK = 5;

  explicit host_bans(i_ban_zones& zones) : m_zones(zones) {}
  virtual ~host_bans() = default;
  host_bans(const host_bans&) = delete;
  host_bans& operator=(const host_bans&) = delete;

  // False for an empty or unblockable address. `add_only` never shortens an
  // existing ban. A port of 0 bans and evicts every port of the host.
  virtual bool block_host(const lattis::net_utils::network_address& addr, std::time_t seconds, bool add_only);
  virtual bool unblock_host(const lattis::net_utils::network_address& addr);
  virtual bool block_subnet(const lattis::net_utils::ipv4_network_subnet& subnet, std::time_t seconds);
  virtual bool unblock_subnet(const lattis::net_utils::ipv4_network_subnet& subnet);
  virtual bool add_host_fail(const lattis::net_utils::network_address& address, unsigned int score);
  // True unless the host, or for IPv4 a subnet holding it, is banned; `t`
  // (when given) receives the seconds left of the ban that matched.
  virtual bool is_remote_host_allowed(const lattis::net_utils::network_address& address, std::time_t* t = nullptr);
  // Whether an incoming connection from `address` must be refused: its zone
  // is full, or the host already holds as many incoming connections as one
  // host may.
  virtual bool is_host_limit(const lattis::net_utils::network_address& address);
  bool has_too_many_connections(const lattis::net_utils::network_address& address);

  bool is_host_blocked(const lattis::net_utils::network_address& address, std::time_t* t);
  blocked_hosts get_blocked_hosts();
  blocked_subnets get_blocked_subnets();

  void set_max_connections_per_ip(std::uint32_t count) { m_max_connections_per_ip = count; }

 private:
  i_ban_zones& m_zones;
  lattis::checked_recursive_mutex m_blocked_hosts_lock;
  blocked_hosts m_blocked_hosts LATTIS_GUARDED_BY(m_blocked_hosts_lock);
  blocked_subnets m_blocked_subnets LATTIS_GUARDED_BY(m_blocked_hosts_lock);
  lattis::checked_recursive_mutex m_host_fails_score_lock;
  std::map<std::string, std::uint64_t> m_host_fails_score LATTIS_GUARDED_BY(m_host_fails_score_lock);
  std::atomic<std::uint32_t> m_max_connections_per_ip{1};  // option "max-connections-per-ip"
};

}  // namespace nodetool
