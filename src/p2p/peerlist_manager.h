// The peer lists of one network zone.
//
// The white list holds peers this node itself reached (at most 1000), the
// gray list addresses learnt from others and not yet verified (at most 5000),
// the anchor list the peers it connected out to (no limit). Each list is
// unique by address and also ordered by age (last seen, or first seen for
// anchors); when an insertion takes a list over its limit, the oldest entries
// go first. An address is never in the white and the gray list at once, and
// no two white entries name the same host.
//
// Every operation holds the manager's recursive lock for its whole run, so
// operations may call each other. The operations that change the lists catch
// any exception, log it and report failure, so a fault in one peer's entry
// cannot take down the thread that handles it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "checked_mutex.h"
#include "p2p/peerlist_types.h"

namespace nodetool {

constexpr std::size_t P2P_LOCAL_WHITE_PEERLIST_LIMIT = 1000;
constexpr std::size_t P2P_LOCAL_GRAY_PEERLIST_LIMIT = 5000;

// A uniformly random index below `size` (not 0), from the cryptographic
// generator.
// A uniformly random index below `size` (at least 1) from the 64-bit `draw`
// of the generator, drawing again only while the draw falls in the tail
// that would favour the low indices.
std::size_t random_index_from_draw(std::size_t size, std::uint64_t draw);
std::size_t random_index(std::size_t size);

class peerlist_manager {
 public:
  // Fills an empty manager with a zone's lists (an address present twice is
  // taken once). False, changing nothing, when any list already holds entries.
  bool init(peerlist_types&& lists, bool allow_local_ip);

  std::size_t get_white_peers_count();
  std::size_t get_gray_peers_count();

  // Appends copies of every white, gray and anchor entry; what the vectors
  // held stays in front.
  void get_peerlist(peerlist_types& out);
  // Appends copies of the gray and of the white list, each in address order.
  void get_peerlist(std::vector<peerlist_entry>& gray, std::vector<peerlist_entry>& white);

  // Records a peer this node talked to. An existing entry of the address is
  // refreshed: a seed or RPC port of 0 keeps the known one, and the known
  // last-seen time stays unless `trust_last_seen`. Loopback addresses, and
  // local ones unless allowed, are passed over.
  bool append_with_peer_white(const peerlist_entry& pr, bool trust_last_seen);
  // Records an address learnt from another peer, unless it is already white.
  // A known gray entry is refreshed as a white one is, keeping its last-seen
  // time.
  bool append_with_peer_gray(const peerlist_entry& pr);
  // Records a peer connected out to, unless its address is already there.
  bool append_with_peer_anchor(const anchor_peerlist_entry& pr);
  // The peer seen just now, as a white entry.
  bool set_peer_just_seen(peerid_type peer, const lattis::net_utils::network_address& addr,
                          std::uint32_t pruning_seed, std::uint16_t rpc_port, std::uint32_t rpc_credits_per_hash);

  // Each erases the entry of that address, if any; true either way.
  bool remove_from_peer_white(const peerlist_entry& pr);
  bool remove_from_peer_gray(const peerlist_entry& pr);
  bool remove_from_peer_anchor(const lattis::net_utils::network_address& addr);
  // Erases every entry of the white (true) or gray list whose address names
  // the same host as `pr`'s, whatever its port.
  bool evict_host_from_peerlist(bool white, const peerlist_entry& pr);
  // Erases the entries of the white (true) or gray list that `f` selects;
  // returns how many.
  std::size_t filter(bool white, const std::function<bool(const peerlist_entry&)>& f);

  // Copies every anchor entry, oldest first, and empties the anchor list.
  bool get_and_empty_anchor_peerlist(std::vector<anchor_peerlist_entry>& out);
  // Copies of the white (true) or gray list, most recently seen first.
  std::vector<peerlist_entry> copy_recent_first(bool white);
  // A uniformly random gray entry; false when the gray list is empty.
  bool get_random_gray_peer(peerlist_entry& out);

  // Appends the white list in a uniformly random order, cut to `limit`
  // entries, each with its last-seen time cleared (a peer learns where others
  // are, not when this node saw them).
  bool get_peers_to_share(std::vector<peerlist_entry>& out, std::size_t limit);
  // Adds to the gray list every entry that `accept` (when given) accepts.
  bool merge_remote_peers(const std::vector<peerlist_entry>& entries,
                          const std::function<bool(const peerlist_entry&)>& accept);

 private:
  struct by_addr {};
  struct by_time {};
  struct address_order {
    bool operator()(const lattis::net_utils::network_address& a, const lattis::net_utils::network_address& b) const {
      return a.less(b);
    }
  };
  using peers_indexed = boost::multi_index_container<
      peerlist_entry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<by_addr>,
              boost::multi_index::member<peerlist_entry, lattis::net_utils::network_address, &peerlist_entry::adr>,
              address_order>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<by_time>,
              boost::multi_index::member<peerlist_entry, std::int64_t, &peerlist_entry::last_seen>>>>;
  using anchors_indexed = boost::multi_index_container<
      anchor_peerlist_entry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<by_addr>,
              boost::multi_index::member<anchor_peerlist_entry, lattis::net_utils::network_address,
                                         &anchor_peerlist_entry::adr>,
              address_order>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<by_time>,
              boost::multi_index::member<anchor_peerlist_entry, std::int64_t, &anchor_peerlist_entry::first_seen>>>>;

  // Whether an address may enter the white or gray list at all.
  bool is_listable(const lattis::net_utils::network_address& adr) const LATTIS_REQUIRES(m_peerlist_lock);
  static void trim(peers_indexed& list, std::size_t limit);

  // Recursive: the operations that change the lists call one another under it.
  lattis::checked_recursive_mutex m_peerlist_lock;
  bool m_allow_local_ip LATTIS_GUARDED_BY(m_peerlist_lock) = false;
  peers_indexed m_peers_gray LATTIS_GUARDED_BY(m_peerlist_lock);
  peers_indexed m_peers_white LATTIS_GUARDED_BY(m_peerlist_lock);
  anchors_indexed m_peers_anchor LATTIS_GUARDED_BY(m_peerlist_lock);
};

}  // namespace nodetool
