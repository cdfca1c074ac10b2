/*
 * Turns fail scores and direct requests into timed bans, and answers whether an address may
 * connect or has reached a connection limit. A ban first records its end time, then goes through
 * the zones to close connections and clear peer lists, all under the one recursive ban lock, so a
 * peer that comes back at once already finds itself refused. Queries compare the stored end with
 * the wall clock and erase entries that have run out, so expiry needs no timer here. The limit
 * checks count live connections through the zones and take neither lock.
 */
#include "p2p/host_bans.h"

#include <limits>

#include <boost/asio/ip/address_v6.hpp>

#include "clock_seam.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

namespace {

using lattis::net_utils::ipv4_network_address;
using lattis::net_utils::ipv6_network_address;
using lattis::net_utils::network_address;
using lattis::net_utils::zone;

constexpr std::time_t TIME_MAX = std::numeric_limits<std::time_t>::max();

// now + seconds, saturated at the largest time (a ban that never ends).
std::time_t ban_end(std::time_t now, std::time_t seconds) {
  // Tests by subtraction because the sum itself would overflow: with 10 seconds to add, any now
  // above TIME_MAX - 10 gives TIME_MAX.
  if (seconds > 0 && now > TIME_MAX - seconds) return TIME_MAX;
  // A negative duration that would underflow gives now, which the queries already treat as
  // expired.
  if (seconds < 0 && now < std::numeric_limits<std::time_t>::min() - seconds) return now;
  return now + seconds;
}

// Guards each as<ipv4_network_address>() below, which needs an address of that type.
bool is_ipv4(const network_address& address) { return address.get_type_id() == ipv4_network_address::get_type_id(); }

// Connections are limited per host; public IPv6 hosts usually hold a whole
// /64, so two public IPv6 addresses with the same first 64 bits count as one.
bool same_host_for_limits(const network_address& a, const network_address& b) {
  const std::uint8_t v6 = ipv6_network_address::get_type_id();
  if (a.get_type_id() == v6 && b.get_type_id() == v6) {
    const auto& x = a.as<ipv6_network_address>().ip();
    const auto& y = b.as<ipv6_network_address>().ip();
    if (lattis::net_utils::ipv6_is_public(x) && lattis::net_utils::ipv6_is_public(y))
      return lattis::net_utils::ipv6_mask_prefix(x, 64) == lattis::net_utils::ipv6_mask_prefix(y, 64);
  }
  // Reached by mixed types, by IPv4, and by IPv6 pairs where at least one address is not public;
  // these are not grouped by prefix.
  return a.same_host_as(b);
}

}  // namespace

bool host_bans::block_host(const network_address& addr, std::time_t seconds, bool add_only) {
  if (addr.empty() || !addr.is_blockable()) return false;

  const std::time_t now = lattis::wall_time_t();
  lattis::scoped_lock lock(m_blocked_hosts_lock);
  // The host text is the key, so addresses that give the same text share one ban.
  const std::string host = addr.host_str();
  const std::time_t end = ban_end(now, seconds);

  // Chooses only the log line at the end; the return value is true either way.
  bool added = false;
  const auto known = m_blocked_hosts.find(host);
  if (known == m_blocked_hosts.end()) {
    m_blocked_hosts.emplace(host, end);
    // A host already inside a banned subnet was refused before.
    added = true;
    if (is_ipv4(addr)) {
      const auto& v4 = addr.as<ipv4_network_address>();
      for (const auto& subnet : m_blocked_subnets)
        if (subnet.first.matches(v4)) {
          added = false;
          break;
        }
    }
  } else if (!add_only || known->second < end) {
    // With a stored end of 1000 and a new one of 600, add_only keeps 1000, while a plain call
    // shortens the ban to 600.
    known->second = end;
  }

  for (const zone z : m_zones.zones()) {
    // Ids are collected during the walk and closed after it, so the walk has ended before
    // connections start to go.
    std::vector<boost::uuids::uuid> doomed;
    m_zones.foreach_connection(z, [&](const i_ban_zones::connection& c) {
      if (c.remote.same_host_as(addr)) doomed.push_back(c.id);
      return true;
    });

    peerlist_manager& lists = m_zones.peerlist(z);
    peerlist_entry entry;
    entry.adr = addr;
    // With a port, only this one address leaves the lists, although the loop above picked
    // connections by host.
    if (addr.port() != 0) {
      lists.remove_from_peer_white(entry);
      lists.remove_from_peer_gray(entry);
      lists.remove_from_peer_anchor(addr);
    } else {
      // Banned by host alone: every port of it goes.
      lists.evict_host_from_peerlist(true, entry);
      lists.evict_host_from_peerlist(false, entry);
    }

    for (const boost::uuids::uuid& id : doomed) m_zones.close(z, id);
  }

  if (added)
    MCLOG_CYAN(el::Level::Info, "global", "Host " << host << " blocked.");
  else
    MCINFO("net.p2p", "Host " << host << " block time updated.");
  return true;
}

// Lifts only the host's own entry: a subnet ban that covers it still refuses it, and its fail
// score stays.
bool host_bans::unblock_host(const network_address& addr) {
  lattis::scoped_lock lock(m_blocked_hosts_lock);
  const auto known = m_blocked_hosts.find(addr.host_str());
  if (known == m_blocked_hosts.end()) return false;
  // Logged before the erase, since the text is read from the entry.
  MCLOG_CYAN(el::Level::Info, "global", "Host " << known->first << " unblocked.");
  m_blocked_hosts.erase(known);
  return true;
}

bool host_bans::block_subnet(const lattis::net_utils::ipv4_network_subnet& subnet, std::time_t seconds) {
  const std::time_t now = lattis::wall_time_t();
  lattis::scoped_lock lock(m_blocked_hosts_lock);
  // Must be looked up before the assignment below, which creates the entry.
  const bool added = m_blocked_subnets.find(subnet) == m_blocked_subnets.end();
  // Overwrites unconditionally, so a second call can shorten a subnet ban as well as extend it.
  m_blocked_subnets[subnet] = ban_end(now, seconds);

  const auto inside = [&subnet](const network_address& address) {
    return is_ipv4(address) && subnet.matches(address.as<ipv4_network_address>());
  };
  for (const zone z : m_zones.zones()) {
    std::vector<boost::uuids::uuid> doomed;
    m_zones.foreach_connection(z, [&](const i_ban_zones::connection& c) {
      if (inside(c.remote)) doomed.push_back(c.id);
      return true;
    });
    for (const boost::uuids::uuid& id : doomed) m_zones.close(z, id);

    peerlist_manager& lists = m_zones.peerlist(z);
    const auto listed_inside = [&inside](const peerlist_entry& e) { return inside(e.adr); };
    lists.filter(true, listed_inside);
    lists.filter(false, listed_inside);
  }

  if (added)
    MCLOG_CYAN(el::Level::Info, "global", "Subnet " << subnet.str() << " blocked.");
  else
    MCINFO("net.p2p", "Subnet " << subnet.str() << " blocked.");
  return true;
}

bool host_bans::unblock_subnet(const lattis::net_utils::ipv4_network_subnet& subnet) {
  lattis::scoped_lock lock(m_blocked_hosts_lock);
  // Found by the exact subnet that was banned; bans of single hosts inside it are separate entries
  // and remain.
  const auto known = m_blocked_subnets.find(subnet);
  if (known == m_blocked_subnets.end()) return false;
  m_blocked_subnets.erase(known);
  MCLOG_CYAN(el::Level::Info, "global", "Subnet " << subnet.str() << " unblocked.");
  return true;
}

bool host_bans::add_host_fail(const network_address& address, unsigned int score) {
  if (address.empty() || !address.is_blockable()) return false;

  lattis::scoped_lock lock(m_host_fails_score_lock);
  const std::string host = address.host_str();
  // A reference into the map, starting at 0 for a new host, so the reset below is stored too.
  std::uint64_t& fails = m_host_fails_score[host];
  fails += score;
  MDEBUG("Host " << host << " fail score=" << fails);
  // A total of 10 is still tolerated and 11 bans; restarting from 5, six more single points reach
  // 11 again.
  if (fails > P2P_IP_FAILS_BEFORE_BLOCK) {
    // Reset before the ban call, which closes connections while this recursive lock is held; a
    // fail reported from there on this thread adds to 5, not to the old total.
    fails = P2P_IP_FAIL_SCORE_AFTER_BLOCK;
    block_host(address, P2P_IP_BLOCKTIME, false);
  }
  return true;
}

bool host_bans::is_remote_host_allowed(const network_address& address, std::time_t* t) {
  lattis::scoped_lock lock(m_blocked_hosts_lock);
  const std::time_t now = lattis::wall_time_t();

  const auto host = m_blocked_hosts.find(address.host_str());
  if (host != m_blocked_hosts.end()) {
    // A ban whose end equals now is already over, so the time left reported here is at least 1;
    // when the address is allowed, t is left untouched.
    if (host->second > now) {
      if (t) *t = host->second - now;
      return false;
    }
    MCLOG_CYAN(el::Level::Info, "global", "Host " << host->first << " unblocked.");
    // No return here: a host whose own ban ran out can still be refused by a subnet below.
    m_blocked_hosts.erase(host);
  }

  if (is_ipv4(address)) {
    const auto& v4 = address.as<ipv4_network_address>();
    for (auto it = m_blocked_subnets.begin(); it != m_blocked_subnets.end();) {
      // Expired subnets are dropped whether or not they match, but the scan stops at the first
      // live match, so later ones may stay.
      if (now >= it->second) {
        MCLOG_CYAN(el::Level::Info, "global", "Subnet " << it->first.str() << " unblocked.");
        it = m_blocked_subnets.erase(it);
        continue;
      }
      if (it->first.matches(v4)) {
        // The first live match in map order sets the time left, even if another matching subnet is
        // banned for longer.
        if (t) *t = it->second - now;
        return false;
      }
      ++it;
    }
  }
  return true;
}

bool host_bans::is_host_limit(const network_address& address) {
  const zone z = address.get_zone();
  if (m_zones.current_in_peers(z) >= m_zones.max_in_connections(z)) {
    MWARNING("Exceeded max incoming connections, so dropping this one.");
    return true;
  }
  if (has_too_many_connections(address)) {
    MWARNING("CONNECTION FROM " << address.host_str() << " REFUSED, too many connections from the same address");
    return true;
  }
  return false;
}

bool host_bans::has_too_many_connections(const network_address& address) {
  if (address.get_zone() != zone::public_) return false;
  // Read once, so the walk and the final comparison use the same limit even if it is changed
  // meanwhile.
  const std::uint32_t limit = m_max_connections_per_ip;
  std::uint32_t count = 0;
  m_zones.foreach_connection(zone::public_, [&](const i_ban_zones::connection& c) {
    if (c.incoming && same_host_for_limits(c.remote, address)) ++count;
    // Ends the walk once the limit is reached. With a limit of 1, one incoming connection from the
    // host is enough to refuse the next; with 0, every public address is refused.
    return count < limit;
  });
  return count >= limit;
}

bool host_bans::is_host_blocked(const network_address& address, std::time_t* t) {
  // As a query it also purges expired bans, so it can change the tables.
  return !is_remote_host_allowed(address, t);
}

host_bans::blocked_hosts host_bans::get_blocked_hosts() {
  lattis::scoped_lock lock(m_blocked_hosts_lock);
  // Returns a copy made under the lock; it can include bans that have ended but were not purged
  // yet.
  return m_blocked_hosts;
}

host_bans::blocked_subnets host_bans::get_blocked_subnets() {
  lattis::scoped_lock lock(m_blocked_hosts_lock);
  return m_blocked_subnets;
}

}  // namespace nodetool
