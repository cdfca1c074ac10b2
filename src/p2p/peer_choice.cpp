#include "p2p/peer_choice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "crypto/random.h"
#include "misc_log_ex.h"

namespace nodetool {

namespace {

using lattis::net_utils::ipv4_network_address;
using lattis::net_utils::ipv6_network_address;
using lattis::net_utils::network_address;

// The embedded IPv4 address of an IPv4-mapped IPv6 address: ten zero
// bytes, two 0xff bytes, then the IPv4 address.
std::optional<std::array<std::uint8_t, 4>> mapped_ipv4(const network_address& address) {
  if (address.get_type_id() != ipv6_network_address::get_type_id()) return std::nullopt;
  const auto bytes = address.as<ipv6_network_address>().ip().to_bytes();
  for (std::size_t i = 0; i < 10; ++i)
    if (bytes[i] != 0) return std::nullopt;
  if (bytes[10] != 0xff || bytes[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]};
}

}  // namespace

std::optional<std::uint32_t> subnet24_key(const network_address& address) {
  if (address.get_type_id() == ipv4_network_address::get_type_id()) {
    // Held in network byte order: the first octet is the lowest byte.
    const std::uint32_t ip = address.as<ipv4_network_address>().ip();
    const auto* octets = reinterpret_cast<const std::uint8_t*>(&ip);
    return (std::uint32_t{octets[0]} << 16) | (std::uint32_t{octets[1]} << 8) | octets[2];
  }
  if (const auto v4 = mapped_ipv4(address))
    return (std::uint32_t{(*v4)[0]} << 16) | (std::uint32_t{(*v4)[1]} << 8) | (*v4)[2];
  return std::nullopt;
}

std::string candidate_host_text(const network_address& address) {
  if (const auto v4 = mapped_ipv4(address))
    return std::to_string((*v4)[0]) + "." + std::to_string((*v4)[1]) + "." + std::to_string((*v4)[2]) + "." +
           std::to_string((*v4)[3]);
  return address.host_str();
}

std::uint32_t stripe_of_pruning_seed(std::uint32_t pruning_seed) {
  return pruning_seed == 0 ? 0 : 1 + (pruning_seed & 0x7f);
}

std::vector<peerlist_entry> deduplicate_hosts(const std::vector<peerlist_entry>& recent_first) {
  // IPv4 hosts (mapped ones included) are told apart by their 32 bits, which
  // is what their text says, without making the text of thousands of them.
  std::unordered_set<std::uint32_t> ipv4_hosts;
  std::unordered_set<std::string> other_hosts;
  std::vector<peerlist_entry> kept;
  kept.reserve(recent_first.size());
  for (const peerlist_entry& pe : recent_first) {
    bool fresh = false;
    if (pe.adr.get_type_id() == ipv4_network_address::get_type_id())
      fresh = ipv4_hosts.insert(pe.adr.as<ipv4_network_address>().ip()).second;
    else if (const auto v4 = mapped_ipv4(pe.adr))
      fresh = ipv4_hosts.insert(std::uint32_t{(*v4)[0]} | std::uint32_t{(*v4)[1]} << 8 |
                                std::uint32_t{(*v4)[2]} << 16 | std::uint32_t{(*v4)[3]} << 24)
                  .second;
    else
      fresh = other_hosts.insert(candidate_host_text(pe.adr)).second;
    if (fresh) kept.push_back(pe);
  }
  return kept;
}

std::vector<std::size_t> random_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (n < 2) return order;
  // One request to the generator for all draws: a request costs a
  // permutation of its state for every 136 bytes, not for every draw.
  std::vector<std::uint64_t> draws(n);
  crypto::generate_random_bytes_thread_safe(draws.size() * sizeof(std::uint64_t), draws.data());
  for (std::size_t i = n; i > 1; --i) {
    const std::uint64_t bound = i;
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t draw = draws[i - 1];
    while (draw >= limit) draw = crypto::rand<std::uint64_t>();  // rejection keeps every index equally likely
    std::swap(order[i - 1], order[static_cast<std::size_t>(draw % bound)]);
  }
  return order;
}

std::vector<peerlist_entry> deduplicate_subnets(const std::vector<peerlist_entry>& candidates,
                                                const std::vector<std::size_t>& shuffled,
                                                std::set<std::uint32_t> connected) {
  std::vector<peerlist_entry> kept;
  for (const std::size_t i : shuffled) {
    const peerlist_entry& pe = candidates.at(i);
    const auto key = subnet24_key(pe.adr);
    if (key && !connected.insert(*key).second) continue;
    kept.push_back(pe);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const peerlist_entry& a, const peerlist_entry& b) { return a.last_seen > b.last_seen; });
  return kept;
}

std::vector<peerlist_entry> filter_candidates(const std::vector<peerlist_entry>& candidates, bool white,
                                              std::uint32_t needed_stripe, const std::set<peerid_type>& tried) {
  std::vector<peerlist_entry> filtered;
  for (const peerlist_entry& pe : candidates) {
    if (white && filtered.size() >= WHITE_CANDIDATES_MAX) break;
    if (tried.count(pe.id)) continue;
    if (needed_stripe == 0 || pe.pruning_seed == 0)
      filtered.push_back(pe);
    else if (stripe_of_pruning_seed(pe.pruning_seed) == needed_stripe)
      filtered.insert(filtered.begin(), pe);
  }
  return filtered;
}

std::size_t index_with_fixed_probability(std::size_t max_index, std::uint64_t r) {
  if (max_index == 0) return 0;
  const std::uint64_t m = max_index;
  const std::uint64_t x = r % (16 * m + 1);
  return static_cast<std::size_t>((x * x * x) / (m * m * 4096));
}

std::size_t get_random_index_with_fixed_probability(std::size_t max_index) {
  if (max_index == 0) return 0;
  const std::uint64_t r = crypto::rand<std::uint64_t>();
  const std::size_t index = index_with_fixed_probability(max_index, r);
  MCDEBUG("net.p2p", "Random connection index=" << index << "(x=" << r % (16 * std::uint64_t{max_index} + 1)
                                                << ", max_index=" << max_index << ")");
  return index;
}

}  // namespace nodetool
