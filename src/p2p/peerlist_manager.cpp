#include "p2p/peerlist_manager.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "clock_seam.h"
#include "crypto/random.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"

namespace nodetool {

namespace {

// Called inside a catch block: logs what was caught, standard or not.
void log_caught_exception(const char* location) {
  try {
    throw;
  } catch (const std::exception& e) {
    MCERROR_LIMITED("net.p2p.state", "Exception at [" << location << "], what=" << e.what());
  } catch (...) {
    MCERROR_LIMITED("net.p2p.state", "Exception at [" << location << "], generic exception \"...\"");
  }
}

// The stored entry of an address heard of again: what is new replaces it,
// except that an unknown (0) pruning seed or RPC port keeps the known one and,
// unless the new time is trusted, the known last-seen time stays.
peerlist_entry refreshed_entry(const peerlist_entry& known, const peerlist_entry& incoming, bool trust_last_seen) {
  peerlist_entry refreshed = incoming;
  if (known.pruning_seed != 0 && incoming.pruning_seed == 0) refreshed.pruning_seed = known.pruning_seed;
  if (known.rpc_port != 0 && incoming.rpc_port == 0) refreshed.rpc_port = known.rpc_port;
  if (!trust_last_seen) refreshed.last_seen = known.last_seen;
  return refreshed;
}

}  // namespace

// A uniformly random index below `size` (not 0): draws above the largest
// multiple of `size` are drawn again, so no index is favoured.
std::size_t random_index_from_draw(std::size_t size, std::uint64_t draw) {
  const std::uint64_t n = size;
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
  while (draw >= limit) draw = crypto::rand<std::uint64_t>();
  return static_cast<std::size_t>(draw % n);
}

std::size_t random_index(std::size_t size) { return random_index_from_draw(size, crypto::rand<std::uint64_t>()); }

bool peerlist_manager::init(peerlist_types&& lists, bool allow_local_ip) {
  lattis::scoped_lock lock(m_peerlist_lock);
  if (!m_peers_white.empty() || !m_peers_gray.empty() || !m_peers_anchor.empty()) return false;
  for (peerlist_entry& entry : lists.white) m_peers_white.insert(std::move(entry));
  for (peerlist_entry& entry : lists.gray) m_peers_gray.insert(std::move(entry));
  for (anchor_peerlist_entry& entry : lists.anchor) m_peers_anchor.insert(std::move(entry));
  m_allow_local_ip = allow_local_ip;
  return true;
}

std::size_t peerlist_manager::get_white_peers_count() {
  lattis::scoped_lock lock(m_peerlist_lock);
  return m_peers_white.size();
}

std::size_t peerlist_manager::get_gray_peers_count() {
  lattis::scoped_lock lock(m_peerlist_lock);
  return m_peers_gray.size();
}

void peerlist_manager::get_peerlist(peerlist_types& out) {
  lattis::scoped_lock lock(m_peerlist_lock);
  out.white.insert(out.white.end(), m_peers_white.begin(), m_peers_white.end());
  out.gray.insert(out.gray.end(), m_peers_gray.begin(), m_peers_gray.end());
  out.anchor.insert(out.anchor.end(), m_peers_anchor.begin(), m_peers_anchor.end());
}

void peerlist_manager::get_peerlist(std::vector<peerlist_entry>& gray, std::vector<peerlist_entry>& white) {
  lattis::scoped_lock lock(m_peerlist_lock);
  gray.insert(gray.end(), m_peers_gray.begin(), m_peers_gray.end());
  white.insert(white.end(), m_peers_white.begin(), m_peers_white.end());
}

bool peerlist_manager::is_listable(const lattis::net_utils::network_address& adr) const {
  if (adr.is_loopback()) return false;
  return m_allow_local_ip || !adr.is_local();
}

void peerlist_manager::trim(peers_indexed& list, std::size_t limit) {
  auto& by_age = list.get<by_time>();
  while (by_age.size() > limit) by_age.erase(by_age.begin());
}

bool peerlist_manager::append_with_peer_white(const peerlist_entry& pr, bool trust_last_seen) {
  try {
    lattis::scoped_lock lock(m_peerlist_lock);
    if (!is_listable(pr.adr)) return true;
    auto& white = m_peers_white.get<by_addr>();
    const auto known = white.find(pr.adr);
    if (known == white.end()) {
      // One white entry per host: the same address with another port is
      // the same peer seen under an old port.
      evict_host_from_peerlist(true, pr);
      m_peers_white.insert(pr);
      trim(m_peers_white, P2P_LOCAL_WHITE_PEERLIST_LIMIT);
    } else {
      white.replace(known, refreshed_entry(*known, pr, trust_last_seen));
    }
    auto& gray = m_peers_gray.get<by_addr>();
    const auto was_gray = gray.find(pr.adr);
    if (was_gray != gray.end()) gray.erase(was_gray);
    return true;
  } catch (...) {
    log_caught_exception("peerlist_manager::append_with_peer_white()");
    return false;
  }
}

bool peerlist_manager::append_with_peer_gray(const peerlist_entry& pr) {
  try {
    lattis::scoped_lock lock(m_peerlist_lock);
    if (!is_listable(pr.adr)) return true;
    // A peer this node verified itself stays white.
    if (m_peers_white.get<by_addr>().count(pr.adr) != 0) return true;
    auto& gray = m_peers_gray.get<by_addr>();
    const auto known = gray.find(pr.adr);
    if (known == gray.end()) {
      m_peers_gray.insert(pr);
      trim(m_peers_gray, P2P_LOCAL_GRAY_PEERLIST_LIMIT);
    } else {
      // Another peer's word on when it saw the address is never trusted.
      gray.replace(known, refreshed_entry(*known, pr, false));
    }
    return true;
  } catch (...) {
    log_caught_exception("peerlist_manager::append_with_peer_gray()");
    return false;
  }
}

bool peerlist_manager::append_with_peer_anchor(const anchor_peerlist_entry& pr) {
  try {
    lattis::scoped_lock lock(m_peerlist_lock);
    m_peers_anchor.insert(pr);  // refused when the address is already there
    return true;
  } catch (...) {
    log_caught_exception("peerlist_manager::append_with_peer_anchor()");
    return false;
  }
}

bool peerlist_manager::set_peer_just_seen(peerid_type peer, const lattis::net_utils::network_address& addr,
                                          std::uint32_t pruning_seed, std::uint16_t rpc_port,
                                          std::uint32_t rpc_credits_per_hash) {
  peerlist_entry entry;
  entry.adr = addr;
  entry.id = peer;
  entry.last_seen = lattis::wall_time_t();
  entry.pruning_seed = pruning_seed;
  entry.rpc_port = rpc_port;
  entry.rpc_credits_per_hash = rpc_credits_per_hash;
  return append_with_peer_white(entry, true);
}

bool peerlist_manager::remove_from_peer_white(const peerlist_entry& pr) {
  try {
    lattis::scoped_lock lock(m_peerlist_lock);
    m_peers_white.get<by_addr>().erase(pr.adr);
    return true;
  } catch (...) {
    log_caught_exception("peerlist_manager::remove_from_peer_white()");
    return false;
  }
}

bool peerlist_manager::remove_from_peer_gray(const peerlist_entry& pr) {
  try {
    lattis::scoped_lock lock(m_peerlist_lock);
    m_peers_gray.get<by_addr>().erase(pr.adr);
    return true;
  } catch (...) {
    log_caught_exception("peerlist_manager::remove_from_peer_gray()");
    return false;
  }
}

bool peerlist_manager::remove_from_peer_anchor(const lattis::net_utils::network_address& addr) {
  try {
    lattis::scoped_lock lock(m_peerlist_lock);
    m_peers_anchor.get<by_addr>().erase(addr);
    return true;
  } catch (...) {
    log_caught_exception("peerlist_manager::remove_from_peer_anchor()");
    return false;
  }
}

bool peerlist_manager::evict_host_from_peerlist(bool white, const peerlist_entry& pr) {
  filter(white, [&pr](const peerlist_entry& entry) { return entry.adr.is_same_host(pr.adr); });
  return true;
}

std::size_t peerlist_manager::filter(bool white, const std::function<bool(const peerlist_entry&)>& f) {
  std::size_t erased = 0;
  try {
    lattis::scoped_lock lock(m_peerlist_lock);
    auto& list = (white ? m_peers_white : m_peers_gray).get<by_addr>();
    for (auto it = list.begin(); it != list.end();) {
      if (f(*it)) {
        it = list.erase(it);
        ++erased;
      } else {
        ++it;
      }
    }
  } catch (...) {
    log_caught_exception("peerlist_manager::filter()");
  }
  return erased;
}

bool peerlist_manager::get_and_empty_anchor_peerlist(std::vector<anchor_peerlist_entry>& out) {
  lattis::scoped_lock lock(m_peerlist_lock);
  const auto& by_age = m_peers_anchor.get<by_time>();
  out.insert(out.end(), by_age.begin(), by_age.end());
  m_peers_anchor.clear();
  return true;
}

std::vector<peerlist_entry> peerlist_manager::copy_recent_first(bool white) {
  lattis::scoped_lock lock(m_peerlist_lock);
  const auto& by_age = (white ? m_peers_white : m_peers_gray).get<by_time>();
  return std::vector<peerlist_entry>(by_age.rbegin(), by_age.rend());
}

bool peerlist_manager::get_random_gray_peer(peerlist_entry& out) {
  lattis::scoped_lock lock(m_peerlist_lock);
  if (m_peers_gray.empty()) return false;
  auto& gray = m_peers_gray.get<by_addr>();
  auto it = gray.begin();
  std::advance(it, random_index(gray.size()));
  out = *it;
  return true;
}

bool peerlist_manager::get_peers_to_share(std::vector<peerlist_entry>& out, std::size_t limit) {
  lattis::scoped_lock lock(m_peerlist_lock);
  // The shuffle moves pointers and only the entries drawn are copied: the
  // list may hold many more than an answer carries.
  std::vector<const peerlist_entry*> order;
  order.reserve(m_peers_white.size());
  for (const peerlist_entry& e : m_peers_white.get<by_addr>()) order.push_back(&e);
  // Fisher-Yates from the front, stopped once `limit` places are drawn:
  // every choice and order of the shared entries is as likely as after a
  // whole shuffle cut to `limit`. One request to the generator for all
  // draws: a request costs a permutation of its state for every 136 bytes,
  // not for every draw, and every handshake answer shares the list.
  const std::size_t listed = order.size();
  const std::size_t places = std::min(limit, listed > 0 ? listed - 1 : 0);
  if (places > 0) {
    std::vector<std::uint64_t> draws(places);
    crypto::generate_random_bytes_thread_safe(draws.size() * sizeof(std::uint64_t), draws.data());
    for (std::size_t i = 0; i < places; ++i)
      std::swap(order[i], order[i + random_index_from_draw(listed - i, draws[i])]);
  }
  const std::size_t shared = std::min(limit, listed);
  out.reserve(out.size() + shared);
  for (std::size_t i = 0; i < shared; ++i) {
    out.push_back(*order[i]);
    out.back().last_seen = 0;
  }
  return true;
}

bool peerlist_manager::merge_remote_peers(const std::vector<peerlist_entry>& entries,
                                          const std::function<bool(const peerlist_entry&)>& accept) {
  // The filter runs before the lock: it asks the ban list, whose own lock is
  // held while a ban evicts the host from these lists.
  std::vector<const peerlist_entry*> accepted;
  accepted.reserve(entries.size());
  for (const peerlist_entry& e : entries)
    if (!accept || accept(e)) accepted.push_back(&e);
  lattis::scoped_lock lock(m_peerlist_lock);
  for (const peerlist_entry* e : accepted) append_with_peer_gray(*e);
  trim(m_peers_gray, P2P_LOCAL_GRAY_PEERLIST_LIMIT);
  return true;
}

}  // namespace nodetool
