// The pure steps of choosing an outgoing peer from the white or gray list.
//
// The node spreads its outgoing connections over distinct hosts and, in the
// public zone, over distinct /24 networks, so that one party holding many
// addresses of one network cannot surround it. Each step here works on
// copies of peer-list entries and reads no node state, so each can be tested
// on its own; the node strings them together (net_node_connect.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/network_address.h"
#include "p2p/peerlist_types.h"

namespace nodetool {

// The white filter keeps at most this many candidates, so the biased index
// never exceeds 19.
constexpr std::size_t WHITE_CANDIDATES_MAX = 20;

// The first three octets of an IPv4 address, or of the IPv4 address that an
// IPv4-mapped IPv6 address carries; none for other addresses (plain IPv6,
// Tor, I2P), which are never grouped by network.
std::optional<std::uint32_t> subnet24_key(const lattis::net_utils::network_address& address);

// The host text by which candidates are told apart: an IPv4-mapped IPv6
// address counts as its IPv4 host, so one machine cannot appear twice.
std::string candidate_host_text(const lattis::net_utils::network_address& address);

// The candidates of one choice, one entry per host, with the IPv4 hosts
// among them (mapped ones included) as numbers, worked out once: each is
// host << 32 | its index in `entries`, ascending by host and, for one host,
// by index.
struct host_candidates {
  std::vector<peerlist_entry> entries;
  std::vector<std::uint64_t> ipv4_by_host;
};

// Keeps the first entry of each host, so given the list most recently seen
// first, each host keeps its most recent entry whatever its port.
host_candidates deduplicate_hosts_numbered(std::vector<peerlist_entry> recent_first);
std::vector<peerlist_entry> deduplicate_hosts(std::vector<peerlist_entry> recent_first);

// The /24 spread of one candidate list (most recently seen first). The
// networks are worked out once per choice; each pass then keeps, of every
// network without a connection of ours, one member chosen uniformly at
// random, and every candidate without a network. Choosing one member per
// network uniformly is what visiting the list in a uniformly shuffled order
// and keeping the first member met of each network gives, at one draw per
// network of two or more members instead of one per candidate.
class subnet_spread {
 public:
  explicit subnet_spread(const std::vector<peerlist_entry>& candidates);
  // The same from host numbers already worked out.
  static subnet_spread from_numbered(const host_candidates& candidates);

  // The indices of the candidates kept, in list order (so most recently seen
  // first). `uniform_below(n)` gives a uniform index below n; the generator
  // when not given.
  std::vector<std::size_t> pick(const std::set<std::uint32_t>& connected,
                                const std::function<std::size_t(std::size_t)>& uniform_below = {}) const;

 private:
  subnet_spread(std::size_t size, const std::vector<std::uint64_t>& ipv4_by_host);

  struct network {
    std::uint32_t key;
    std::size_t first;  // its members are m_members[first, last)
    std::size_t last;
  };
  std::size_t m_size;
  std::vector<std::size_t> m_members;  // candidate indices grouped by network
  std::vector<network> m_networks;     // ascending key
  std::vector<std::size_t> m_keyless;  // candidates without a network, ascending
};

// The candidates worth a try, as indices into `candidates`, visiting those
// `visit` names in its order: peers already tried in this call are dropped; while a stripe is needed,
// peers of that stripe go to the front and peers of another stripe are
// dropped. The white list stops at WHITE_CANDIDATES_MAX. Returns indices.
std::vector<std::size_t> filter_candidates(const std::vector<peerlist_entry>& candidates,
                                           const std::vector<std::size_t>& visit, bool white,
                                           std::uint32_t needed_stripe, const std::set<peerid_type>& tried);

// Every index of a list of `n`, in order.
std::vector<std::size_t> all_indices(std::size_t n);

// An index in [0, max_index] from the 64-bit random value `r`, biased toward
// the front: x = r mod (16 max_index + 1), index = x^3 / (max_index^2 4096).
// Exact in 64 bits for any max_index below 2^17; the white filter keeps it
// at 19 at most.
std::size_t index_with_fixed_probability(std::size_t max_index, std::uint64_t r);
// The same with a value from the cryptographic generator; max_index 0 draws
// nothing.
std::size_t get_random_index_with_fixed_probability(std::size_t max_index);

}  // namespace nodetool
