// How the node finds and keeps its outgoing peers: the connection maker, the
// choice of a white or gray peer, the seed nodes and the housekeeping jobs of
// the idle timer.
//
// Everything here runs on the thread that serves the node's idle timer, one
// job after the other; no lock is held while connecting, and every count of
// outgoing connections goes through get_outgoing_connections_count.

#include "p2p/net_node.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "clock_seam.h"
#include "common/dns_utils.h"
#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"
#include "net/parse.h"
#include "p2p/dns_blocklist.h"
#include "p2p/dns_seed_lookup.h"
#include "p2p/peer_choice.h"
#include "p2p/peer_address_resolve.h"
#include "p2p/peerlist_print.h"
#include "p2p/seed_nodes.h"

namespace nodetool {

namespace connect_detail {

// A zone keeps this share of its outgoing limit for white peers before it
// turns to the gray list (8 of 12).
constexpr std::uint32_t WHITE_SHARE_PERCENT = 70;
// Anchors are tried while the zone has at most one outgoing connection.
constexpr std::size_t ANCHOR_CONNECTIONS = 2;
// Each pass of make_new_connection_from_peerlist draws one peer, so a single call makes at most
// three connection attempts.
constexpr std::size_t MAX_PEER_CHOICE_PASSES = 3;
// Fewer DNS seed addresses than this and the built-in list is added.
constexpr std::size_t MIN_DNS_SEED_ADDRESSES = 12;
// The seed lookup is made on the idle timer's thread, where the other jobs wait for it; this is
// the time limit handed to it.
constexpr std::chrono::seconds DNS_SEED_DEADLINE{20};
// Hosts and subnets of the published block list stay blocked 8 days; the
// list is read again every 7000 s, so a host still listed stays blocked.
constexpr std::time_t DNS_BLOCKLIST_BAN_SECONDS = 691200;

// The list's candidates, one per host, most recently seen first.
inline host_candidates deduplicate_peer_candidates(std::vector<peerlist_entry> listed) {
  // Taken before the move on the next line, after which `listed` can no longer be relied on for
  // its size.
  const std::size_t listed_count = listed.size();
  host_candidates numbered = deduplicate_hosts_numbered(std::move(listed));
  const std::vector<peerlist_entry>& candidates = numbered.entries;
  MCDEBUG("net.p2p", "Looking at " << candidates.size() << " port-deduplicated peers out of " << listed_count
                                   << ", i.e. dropping " << (listed_count - candidates.size()));
  return numbered;
}

// The candidates worth a try among those the /24 spread keeps this pass.
inline std::vector<std::size_t> filter_spread_candidates(const std::vector<peerlist_entry>& candidates,
                                                         const subnet_spread& spread,
                                                         const std::set<std::uint32_t>& connected, bool white,
                                                         std::uint32_t needed_stripe,
                                                         const std::set<peerid_type>& tried) {
  // `spread` stays the same for the whole search, while `connected` is gathered anew for each
  // pass, so a connection made or lost in between changes what is kept. The indices in `kept`, and
  // so in the result, refer to `candidates`.
  const std::vector<std::size_t> kept = spread.pick(connected);
  MCDEBUG("net.p2p", "Looking at " << kept.size() << " subnet-deduplicated peers out of " << candidates.size()
                                   << ", i.e. dropping " << (candidates.size() - kept.size()));
  return filter_candidates(candidates, kept, white, needed_stripe, tried);
}

// The /24 networks a zone's connection map has a connection to, incoming or
// outgoing.
template <typename t_connections>
std::set<std::uint32_t> connected_subnets24(t_connections& connections) {
  std::set<std::uint32_t> connected;
  connections.foreach_connection([&connected](const auto& cntxt) {
    // An address without a /24 key adds nothing to the set.
    if (const auto key = subnet24_key(cntxt.m_remote_address)) connected.insert(*key);
    return true;
  });
  return connected;
}

// The index into `filtered` of the peer to try: on the white list biased
// toward the most recently seen, unless the peer used last for the needed
// stripe is among them (`take_used(stripe)` takes it off its list either
// way, and gives none when there is none); on the gray list uniform.
template <typename TakeUsed>
std::size_t choose_candidate_index(const std::vector<std::size_t>& filtered,
                                   const std::vector<peerlist_entry>& candidates, bool use_white_list,
                                   std::uint32_t needed_stripe, TakeUsed take_used) {
  // With a single candidate the index can only be 0, so no random number is drawn. The stripe's
  // last used peer is not asked for here, so a gray choice leaves it on its list.
  if (!use_white_list) return filtered.size() == 1 ? 0 : random_index(filtered.size());
  // `filtered` must not be empty: size() - 1 is the highest index that may come back, and for an
  // empty list it would wrap round to a huge number. make_new_connection_from_peerlist returns
  // before this call when nothing is left.
  std::size_t index = get_random_index_with_fixed_probability(filtered.size() - 1);
  // Taken even if the peer then turns out not to be among the filtered ones; in that case the
  // random index drawn above stands.
  const std::optional<lattis::net_utils::network_address> reused = take_used(needed_stripe);
  if (reused) {
    const auto found = std::find_if(filtered.begin(), filtered.end(), [&](std::size_t i) {
      return candidates[i].adr.equal(*reused);
    });
    if (found != filtered.end()) {
      MCDEBUG("net.p2p", "Reusing stripe " << needed_stripe << " peer " << reused->str());
      index = static_cast<std::size_t>(found - filtered.begin());
    }
  }
  return index;
}

}  // namespace connect_detail

// ---- the connection maker ----

bool node_server::connections_maker() {
  // Offline counts as success, with no zone touched.
  if (m_offline) return true;
  if (!connect_to_listed_peers(m_exclusive_peers)) return false;
  if (!m_exclusive_peers.empty()) return true;

  bool result = false;
  for (auto& entry : m_network_zones) {
    const zone zn = entry.first;
    network_zone& z = *entry.second;
    // Remembered so that the end of the loop can tell whether this round gained anything.
    const std::size_t start = get_outgoing_connections_count(z);
    // With no white peers there is little to choose from, so a seed is asked for its peer list
    // first. connect_to_seed gives false only when the zone is stopping.
    if (z.m_peerlist.get_white_peers_count() == 0 && !connect_to_seed(zn)) continue;
    if (zn == zone::public_ && !connect_to_listed_peers(m_priority_peers)) continue;

    const std::uint32_t limit = z.m_config.max_out_connections;
    // Multiplied before dividing, since 70 / 100 alone would be 0 in integers. The result rounds
    // down: a limit of 12 gives 840 / 100 = 8, and a limit of 1 gives 0, which sends that zone
    // straight to the gray-first branch below.
    const std::uint32_t base = limit * connect_detail::WHITE_SHARE_PERCENT / 100;
    // Adds one connection per turn and counts again each time, as peers may also drop meanwhile.
    // It ends when `expected` is reached or an attempt of that type fails, so it cannot spin on an
    // exhausted list.
    const auto fill = [&](PeerType type, std::size_t expected) {
      while (get_outgoing_connections_count(z) < expected && make_expected_connections_count(z, type, expected)) {
      }
    };
    std::size_t count = get_outgoing_connections_count(z);
    while (count < limit) {
      // While the payload handler names a pruning stripe it needs, white peers may fill the whole
      // limit instead of the base share.
      const std::size_t expected = m_payload_handler.get_next_needed_pruning_stripe().second ? limit : base;
      // With a limit of 12, no needed stripe and no connections, anchors are tried up to 2, white
      // peers up to 8 and gray ones up to 12. If that ends at 9, the next turn finds 9 >= 8 and
      // tries gray up to 12, then white up to 12.
      if (count < expected) {
        fill(PeerType::anchor, connect_detail::ANCHOR_CONNECTIONS);
        fill(PeerType::white, expected);
        fill(PeerType::gray, limit);
      } else {
        fill(PeerType::gray, limit);
        fill(PeerType::white, limit);
      }
      if (z.m_net_server.is_stop_signal_sent()) return false;
      const std::size_t now = get_outgoing_connections_count(z);
      // No gain in a full turn means the lists have nothing more to offer now. Leaving the loop
      // after a short pause keeps it from trying the same peers over and over; the comparison is
      // <= because connections may have been lost too.
      if (now <= count) {
        wait_unless_stopping(std::chrono::seconds(1));
        break;
      }
      count = now;
    }

    // A zone already at its limit has an unchanged count as well, hence the second test: only a
    // zone that still had room and gained nothing goes to the seeds.
    if (get_outgoing_connections_count(z) == start && start < limit) {
      MCINFO("net.p2p", "Failed to connect to any, trying seeds");
      if (connect_to_seed(zn)) result = true;
    } else {
      result = true;
    }
  }
  return result;
}

// Sleeps for `period` but ends early on shutdown. The condition is checked again at each wake, so
// a spurious one does not cut the pause short; a stop ends it at once only if m_monitor_wake is
// notified after the flag is set.
void node_server::wait_unless_stopping(std::chrono::milliseconds period) {
  lattis::scoped_lock lock(m_monitor_lock);
  m_monitor_wake.wait_for(lock, period, [this] { return m_closing.load() || m_stop_signal_sent.load(); });
}

// Tries each listed address that has no outgoing connection yet. A failed attempt is passed over
// without a word to the caller; false means only that the public zone is stopping.
bool node_server::connect_to_listed_peers(const std::vector<network_address>& peers) {
  // at() throws if there is no public zone, even for an empty `peers`, and connections_maker comes
  // through here on every round that is not offline.
  network_zone& pub = m_network_zones.at(zone::public_).operator*();
  for (const network_address& address : peers) {
    if (pub.m_net_server.is_stop_signal_sent()) return false;
    if (is_addr_connected(address)) continue;
    try_to_connect_and_handshake_with_new_peer(address, false /*just_take_peerlist*/, 0 /*last_seen_stamp*/,
                                               PeerType::white, 0 /*first_seen_stamp*/);
  }
  return true;
}

// Makes at most one new connection of the given type. True means that one was made or that
// `expected` had already been reached; false ends the caller's fill loop.
bool node_server::make_expected_connections_count(network_zone& z, PeerType type, std::size_t expected) {
  if (m_offline) return false;
  std::vector<anchor_peerlist_entry> anchors;
  // Reading the anchors also clears the stored list, so an anchor is offered once and not retried
  // by the next call unless it has been stored again.
  if (type == PeerType::anchor) z.m_peerlist.get_and_empty_anchor_peerlist(anchors);
  const std::size_t count = get_outgoing_connections_count(z);
  if (count >= expected) return true;
  if (z.m_net_server.is_stop_signal_sent()) return false;
  MCDEBUG("net.p2p", "Making expected connection, type " << static_cast<int>(type) << ", " << count << "/"
                                                         << expected << " connections");
  switch (type) {
    case PeerType::anchor:
      return make_new_connection_from_anchor_peerlist(anchors);
    case PeerType::white:
      return make_new_connection_from_peerlist(z, true /*use_white_list*/);
    case PeerType::gray:
      return make_new_connection_from_peerlist(z, false /*use_white_list*/);
  }
  return true;
}

// Walks the anchors in the order given and stops at the first successful handshake. Used, banned
// and recently failed peers are skipped, and false means none of them worked.
bool node_server::make_new_connection_from_anchor_peerlist(const std::vector<anchor_peerlist_entry>& anchors) {
  for (const anchor_peerlist_entry& pe : anchors) {
    MCDEBUG("net.p2p", "Considering connecting (out) to anchor peer: " << peerid_to_string(pe.id) << " "
                                                                       << pe.adr.str());
    if (is_peer_used(pe.adr, pe.id)) {
      MCDEBUG("net.p2p", "Peer is used");
      continue;
    }
    if (!is_remote_host_allowed(pe.adr) || had_recent_connect_failure(pe.adr)) continue;
    MCDEBUG("net.p2p", "Selected peer: " << peerid_to_string(pe.id) << " " << pe.adr.str() << "[peer_type="
                                         << static_cast<int>(PeerType::anchor) << "] first_seen: "
                                         << format_time_span(lattis::wall_time_t() - pe.first_seen));
    if (try_to_connect_and_handshake_with_new_peer(pe.adr, false /*just_take_peerlist*/, 0 /*last_seen_stamp*/,
                                                   PeerType::anchor, static_cast<std::uint64_t>(pe.first_seen)))
      return true;
    MCDEBUG("net.p2p", "Handshake failed");
  }
  return false;
}

// ---- connection state ----

bool node_server::is_peer_used(const network_address& address, peerid_type id) {
  const zone zn = address.get_zone();
  if (!has_zone(zn)) return false;
  network_zone& z = zone_of(zn);
  if (zn == zone::public_ && id == z.m_config.m_peer_id) return true;
  bool used = false;
  z.m_net_server.get_config().foreach_connection([&](const p2p_connection_context& cntxt) {
    if ((zn == zone::public_ && cntxt.peer_id == id && cntxt.m_remote_address.same_host_as(address)) ||
        (!cntxt.m_is_income && cntxt.m_remote_address.equal(address)))
      used = true;
    // Ends the walk over the connections once a match is found.
    return !used;
  });
  return used;
}

// Looks at outgoing connections only: a peer that has connected to this node does not count, so a
// listed peer is still dialled.
bool node_server::is_addr_connected(const network_address& address) {
  if (!has_zone(address.get_zone())) return false;
  bool connected = false;
  zone_of(address.get_zone()).m_net_server.get_config().foreach_connection([&](const p2p_connection_context& cntxt) {
    if (!cntxt.m_is_income && cntxt.m_remote_address.equal(address)) connected = true;
    return !connected;
  });
  return connected;
}

// ---- choosing a white or gray peer ----

bool node_server::make_new_connection_from_peerlist(network_zone& z, bool use_white_list) {
  const char* const list_name = use_white_list ? "white" : "gray";
  const host_candidates numbered =
      connect_detail::deduplicate_peer_candidates(z.m_peerlist.copy_recent_first(use_white_list));
  const std::vector<peerlist_entry>& candidates = numbered.entries;
  const bool public_zone = &z == &zone_of(zone::public_);
  // The networks of the candidates do not change between passes; only the
  // member drawn of each does.
  const std::optional<subnet_spread> spread =
      public_zone ? std::optional<subnet_spread>(subnet_spread::from_numbered(numbered)) : std::nullopt;
  // Kept across passes, so a peer that was drawn and turned down is not drawn again.
  std::set<peerid_type> tried;
  for (std::size_t pass = 1;; ++pass) {
    if (pass > connect_detail::MAX_PEER_CHOICE_PASSES || z.m_net_server.is_stop_signal_sent()) return false;
    // Asked again on each pass, because the need may have changed while the last attempt was
    // running.
    const std::uint32_t needed_stripe = m_payload_handler.get_next_needed_pruning_stripe().second;

    std::vector<std::size_t> filtered;
    if (spread)
      filtered = connect_detail::filter_spread_candidates(
          candidates, *spread, connect_detail::connected_subnets24(z.m_net_server.get_config()), use_white_list,
          needed_stripe, tried);
    // Reached outside the public zone, where no spread is built, and also when the spread leaves
    // nothing worth trying. Spreading over /24 networks is thus a preference: a peer in an already
    // connected network is taken rather than none.
    if (filtered.empty())
      filtered = filter_candidates(candidates, all_indices(candidates.size()), use_white_list, needed_stripe, tried);
    if (filtered.empty()) {
      MCINFO("net.p2p", "No available peer in " << list_name << " list filtered by " << needed_stripe);
      return false;
    }

    const std::size_t index = connect_detail::choose_candidate_index(
        filtered, candidates, use_white_list, needed_stripe,
        [this](std::uint32_t stripe) { return take_used_stripe_peer(stripe); });
    if (index >= filtered.size()) {
      MCERROR("net.p2p.state", "random_index < filtered.size() failed!!");
      return false;
    }
    // Two levels of index: `filtered` holds positions in `candidates`, and `index` is a position
    // in `filtered`.
    const peerlist_entry& pe = candidates[filtered[index]];
    // Marked before the checks below, so a refusal also rules the peer out. Peers are told apart
    // by id, not by address; a repeated id uses up the pass.
    if (!tried.insert(pe.id).second) continue;
    if (!chosen_peer_available(z, pe, list_name, needed_stripe, pass)) continue;
    if (connect_to_chosen_peer(pe, use_white_list)) return true;
  }
}

// Whether the chosen peer is worth a connection: not this node, not in use,
// not banned and not failed lately.
bool node_server::chosen_peer_available(network_zone& z, const peerlist_entry& pe, const char* list_name,
                                        std::uint32_t needed_stripe, std::size_t pass) {
  MCDEBUG("net.p2p", "Considering connecting (out) to " << list_name << " list peer: " << peerid_to_string(pe.id)
                                                        << " " << pe.adr.str() << ", pruning seed " << std::hex
                                                        << pe.pruning_seed << std::dec << " (stripe "
                                                        << needed_stripe << " needed), in loop pass " << pass);
  // is_peer_used knows this node by its peer id in the public zone only, so the address comparison
  // is what catches it in the others. An empty own address is not compared.
  if (!z.m_our_address.empty() && pe.adr.equal(z.m_our_address)) return false;
  if (is_peer_used(pe.adr, pe.id)) {
    MCDEBUG("net.p2p", "Peer is used");
    return false;
  }
  if (!is_remote_host_allowed(pe.adr)) {
    MCDEBUG("net.p2p", "Not allowed");
    return false;
  }
  if (had_recent_connect_failure(pe.adr)) {
    MCDEBUG("net.p2p", "Recently failed");
    return false;
  }
  return true;
}

// Passes the list's last-seen time on to the handshake, with 0 standing for never, and keeps the
// connection if it succeeds, unlike check_connection_and_handshake_with_peer, which closes it.
bool node_server::connect_to_chosen_peer(const peerlist_entry& pe, bool use_white_list) {
  const PeerType type = use_white_list ? PeerType::white : PeerType::gray;
  MCDEBUG("net.p2p", "Selected peer: " << peerid_to_string(pe.id) << " " << pe.adr.str() << ", pruning seed "
                                       << std::hex << pe.pruning_seed << std::dec << " [peer_list="
                                       << static_cast<int>(type) << "] last_seen: "
                                       << (pe.last_seen ? format_time_span(lattis::wall_time_t() - pe.last_seen)
                                                        : std::string("never")));
  const std::time_t began = lattis::wall_time_t();
  const auto last_seen = static_cast<std::uint64_t>(pe.last_seen);
  if (try_to_connect_and_handshake_with_new_peer(pe.adr, false /*just_take_peerlist*/, last_seen, type,
                                                 0 /*first_seen_stamp*/))
    return true;
  MCDEBUG("net.p2p", "Handshake failed after " << format_time_span(lattis::wall_time_t() - began));
  return false;
}

// ---- seed nodes ----

std::set<std::string> node_server::get_seed_nodes(zone zn) {
  {
    lattis::scoped_lock lock(m_seed_seam_lock);
    const auto given = m_test_seed_texts.find(zn);
    if (given != m_test_seed_texts.end()) return given->second;
  }
  switch (zn) {
    case zone::public_:
      return get_dns_seed_nodes();
    case zone::tor:
      return m_nettype == nodara::MAINNET ? tor_seed_nodes(nettype()) : std::set<std::string>{};
    case zone::i2p:
      return m_nettype == nodara::MAINNET ? i2p_seed_nodes(nettype()) : std::set<std::string>{};
    default:
      throw std::logic_error("Bad zone given to get_seed_nodes");
  }
}

std::set<std::string> node_server::get_literal_seed_nodes() {
  lattis::scoped_lock lock(m_seed_seam_lock);
  return m_test_fallback_seeds ? *m_test_fallback_seeds : literal_seed_nodes(nettype());
}

// Gives no seeds at all with exclusive peers, offline or on a fake chain. Away from the main
// network, or with DNS seeds switched off, the built-in list is used alone.
std::set<std::string> node_server::get_dns_seed_nodes() {
  if (!m_exclusive_peers.empty() || m_offline || m_nettype == nodara::FAKECHAIN) return {};
  if (m_nettype != nodara::MAINNET || !m_enable_dns_seed_nodes) {
    // Records that the built-in seeds are already in the result, so connect_to_seed does not
    // append them a second time when all of them fail.
    m_fallback_seeds_added.test_and_set();
    return get_literal_seed_nodes();
  }
  std::set<std::string> found = resolve_dns_seeds(
      dns_seed_names(), nodara::get_config(nettype()).p2p_default_port,
      connect_detail::DNS_SEED_DEADLINE);
  // Five addresses from DNS are topped up with the built-in list, twelve are used as they are.
  // Since `found` is a set, a text present in both appears once.
  if (found.size() < connect_detail::MIN_DNS_SEED_ADDRESSES) {
    if (found.empty())
      MCINFO("net.p2p", "DNS seed node lookup either timed out or failed, falling back to defaults");
    else
      MCINFO("net.p2p", "Not enough DNS seed nodes found, using fallback defaults too");
    const std::set<std::string> fallback = get_literal_seed_nodes();
    found.insert(fallback.begin(), fallback.end());
    m_fallback_seeds_added.test_and_set();
  }
  return found;
}

// Asks one seed for its peer list, starting at a random one and going round until a handshake
// succeeds. True also covers having no seeds or reaching none of them; false is given only when
// the zone is stopping.
bool node_server::connect_to_seed(zone zn) {
  network_zone& z = m_network_zones.at(zn).operator*();
  initialize_seed_nodes(zn, z);
  std::vector<network_address> seeds;
  {
    // Copied out so that the lock is not held during the connection attempts that follow.
    const lattis::scoped_shared_lock lock(z.m_seed_nodes_lock);
    seeds = z.m_seed_nodes;
  }
  if (seeds.empty() || m_offline || !m_exclusive_peers.empty()) return true;

  std::size_t current = random_index(seeds.size());
  std::size_t tries = 0;
  bool seen_connected = false;
  for (;;) {
    if (z.m_net_server.is_stop_signal_sent()) return false;
    // A seed already in use is not dialled again, and it only silences the final warning; the
    // search goes on to the next one.
    if (is_peer_used(seeds[current], 0 /*no peer id*/))
      seen_connected = true;
    else if (try_to_connect_and_handshake_with_new_peer(seeds[current], true /*just_take_peerlist*/,
                                                        0 /*last_seen_stamp*/, PeerType::white, 0 /*first_seen_stamp*/))
      return true;
    ++tries;
    // `tries` is not reset when fallback seeds arrive. With 3 seeds the first round ends at tries
    // = 4; if 2 more are added, the search goes on at index 3 with a bound of 5, tries indices 3
    // and 4, and ends at tries = 6.
    if (tries <= seeds.size()) {
      current = (current + 1) % seeds.size();
      continue;
    }
    // test_and_set lets the fallback through once for the node's lifetime, and not at all if the
    // built-in seeds were part of the first list.
    if (zn == zone::public_ && !m_fallback_seeds_added.test_and_set()) {
      MCWARNING("net.p2p", "Failed to connect to any of seed peers, trying fallback seeds");
      const std::size_t old_size = seeds.size();
      const std::uint16_t default_port =
          nodara::get_config(nettype()).p2p_default_port;
      {
        lattis::scoped_lock lock(z.m_seed_nodes_lock);
        // get_literal_seed_nodes takes m_seed_seam_lock while m_seed_nodes_lock is held. Code that
        // needs both has to take them in this order, or two threads could block each other.
        for (const std::string& text : get_literal_seed_nodes()) {
          MCDEBUG("net.p2p", "Fallback seed node: " << lattis::escape_for_log(text, 256));
          append_net_address(z.m_seed_nodes, text, default_port);
        }
        seeds = z.m_seed_nodes;
      }
      if (seeds.size() == old_size) {
        MCWARNING("net.p2p", "No fallback seeds, continuing without seeds");
        return true;
      }
      // The new seeds were appended, so the old size is the index of the first of them and the
      // failed ones are not tried again.
      current = old_size;
      continue;
    }
    if (!seen_connected) MCWARNING("net.p2p", "Failed to connect to any of seed peers, continuing without seeds");
    return true;
  }
}

// The zone's seed texts are parsed before the list is marked filled: a text
// that does not parse is logged and skipped, so one bad entry neither
// leaves the list half filled nor throws out of the idle timer.
void node_server::initialize_seed_nodes(zone zn, network_zone& z) {
  {
    const lattis::scoped_shared_lock lock(z.m_seed_nodes_lock);
    if (z.m_seed_nodes_initialized) return;
  }
  const std::uint16_t default_port = nodara::get_config(nettype()).p2p_default_port;
  std::vector<network_address> parsed;
  for (const std::string& text : get_seed_nodes(zn)) {
    MCDEBUG("net.p2p", "Seed node: " << lattis::escape_for_log(text, 256));
    const auto address = net::parse_network_address(text, default_port);
    if (!address) {
      MCWARNING("net.p2p", "Bad seed node address " << lattis::escape_for_log(text, 256) << ": "
                                                     << address.error().message());
      continue;
    }
    parsed.push_back(*address);
  }
  lattis::scoped_lock lock(z.m_seed_nodes_lock);
  // The texts were fetched and parsed without the lock, so the flag is read again: if another
  // caller filled the list meanwhile, inserting here would double it.
  if (z.m_seed_nodes_initialized) return;
  z.m_seed_nodes.insert(z.m_seed_nodes.end(), parsed.begin(), parsed.end());
  z.m_seed_nodes_initialized = true;
  MCDEBUG("net.p2p", "Number of seed nodes: " << z.m_seed_nodes.size());
}

// ---- timed jobs ----

bool node_server::check_connection_and_handshake_with_peer(const network_address& na, std::uint64_t last_seen) {
  network_zone& z = zone_of(na.get_zone());
  if (!z.m_can_connect) return false;
  MCINFO("net.p2p", "Connecting to " << na.str() << "(last_seen: "
                                     << (last_seen ? format_time_span(lattis::wall_time_t() -
                                                                      static_cast<std::time_t>(last_seen))
                                                   : std::string("never"))
                                     << ")...");
  p2p_connection_context con{};
  if (!connect_zone(z, na, con)) {
    // No connection came about: the line carries the prefix of an empty one.
    MCINFO("net.p2p", p2p_connection_context{} << (is_priority_or_exclusive_peer(na) ? "[priority]" : "")
                                               << "Connect failed to " << na.str());
    note_connect_failure(na);
    return false;
  }
  con.m_anchor = false;
  peerid_type pi = 0;
  if (!do_handshake_with_peer(pi, con, true /*just_take_peerlist*/)) {
    MCINFO("net.p2p", con << (is_priority_or_exclusive_peer(na) ? "[priority]" : "")
                          << "Failed to HANDSHAKE with peer " << na.str());
    note_connect_failure(na);
    return false;
  }
  z.m_net_server.get_config().close(con.m_connection_id);
  MCDEBUG("net.p2p", con << "CONNECTION HANDSHAKED OK AND CLOSED.");
  return true;
}

// Tests one random gray peer per zone and run: one that answers is promoted to the white list, one
// that does not is evicted. Zones that still need connections for syncing are passed over.
bool node_server::gray_peerlist_housekeeping() {
  if (m_offline || !m_exclusive_peers.empty()) return true;
  for (auto& entry : m_network_zones) {
    network_zone& z = *entry.second;
    if (m_payload_handler.needs_new_sync_connections(entry.first)) continue;
    if (z.m_net_server.is_stop_signal_sent()) return false;
    // Without this test the check below would return false without dialling, and a peer that was
    // never tried would be evicted.
    if (!z.m_can_connect) continue;
    peerlist_entry pe{};
    if (!z.m_peerlist.get_random_gray_peer(pe)) continue;
    if (!check_connection_and_handshake_with_peer(pe.adr, static_cast<std::uint64_t>(pe.last_seen))) {
      z.m_peerlist.remove_from_peer_gray(pe);
      MCDEBUG("net.p2p", "PEER EVICTED FROM GRAY PEER LIST: address: " << pe.adr.host_str()
                                                                       << " Peer ID: " << peerid_to_string(pe.id));
    } else {
      z.m_peerlist.set_peer_just_seen(pe.id, pe.adr, pe.pruning_seed, pe.rpc_port, pe.rpc_credits_per_hash);
      MCDEBUG("net.p2p", "PEER PROMOTED TO WHITE PEER LIST IP address: " << pe.adr.host_str()
                                                                         << " Peer ID: " << peerid_to_string(pe.id));
    }
  }
  return true;
}

std::size_t node_server::get_incoming_connections_count(network_zone& z) {
  std::size_t count = 0;
  z.m_net_server.get_config().foreach_connection([&count](const p2p_connection_context& cntxt) {
    if (cntxt.m_is_income) ++count;
    return true;
  });
  return count;
}

bool node_server::check_incoming_connections() {
  if (m_offline || !has_zone(zone::public_)) return true;
  network_zone& pub = zone_of(zone::public_);
  if (get_incoming_connections_count(pub) != 0) return true;
  // Having no incoming connections is expected when the port is hidden or the incoming limit is 0,
  // so that case gets an informational line in place of the firewall warning.
  if (m_hide_my_port || pub.m_config.max_in_connections == 0)
    MCINFO("global", "Incoming connections disabled, enable them for full connectivity");
  else
    MCLOG_RED(el::Level::Warning, "global", "No incoming connections - check firewalls/routers allow port "
                                                << m_bound_port);
  return true;
}

// Main network only, and only if enabled. It returns true on every path, a failed lookup included,
// and lifts no block itself: an entry gone from the list stays blocked until its time runs out.
bool node_server::update_dns_blocklist() {
  if (!m_enable_dns_blocklist || m_nettype != nodara::MAINNET) return true;
  std::vector<std::string> records;
  if (!tools::dns_utils::load_txt_records_from_dns(records, dns_blocklist_names())) return true;
  const blocklist_pieces pieces = parse_dns_blocklist(records);
  for (const auto& subnet : pieces.subnets) block_subnet(subnet, connect_detail::DNS_BLOCKLIST_BAN_SECONDS);
  for (const auto& host : pieces.hosts) block_host(host, connect_detail::DNS_BLOCKLIST_BAN_SECONDS, true /*add_only*/);
  for (const auto& bad : pieces.refused)
    MCWARNING("net.p2p", "Invalid IP address or subnet from DNS blocklist: " << lattis::escape_for_log(bad.first, 256)
                                                                             << " - " << bad.second);
  // Counts the entries read from the list, not the newly blocked ones, so an unchanged list logs
  // the same number at each reading.
  const std::size_t good = pieces.subnets.size() + pieces.hosts.size();
  if (good > 0) MCINFO("net.p2p", good << " addresses added to the blocklist");
  return true;
}

}  // namespace nodetool
