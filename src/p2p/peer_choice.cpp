#include "p2p/peer_choice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "common/pruning.h"
#include "crypto/random.h"
#include "log/misc_log_ex.h"
#include "p2p/peerlist_manager.h"

namespace nodetool {

namespace {

using lattis::net_utils::ipv4_network_address;
using lattis::net_utils::ipv6_network_address;
using lattis::net_utils::network_address;

// The embedded IPv4 address of an IPv4-mapped IPv6 address: ten zero
// bytes, two 0xff bytes, then the IPv4 address.
std::optional<std::array<std::uint8_t, 4>> mapped_ipv4(const network_address& address) {
  if (address.get_type_id() != ipv6_network_address::get_type_id()) return std::nullopt;
  const auto& bytes = address.as<ipv6_network_address>().bytes();
  for (std::size_t i = 0; i < 10; ++i)
    if (bytes[i] != 0) return std::nullopt;
  if (bytes[10] != 0xff || bytes[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{bytes[12], bytes[13], bytes[14], bytes[15]};
}

// The IPv4 address of a host as one number, first octet highest, so that
// the number shifted right by 8 is its /24 network; an IPv4-mapped IPv6
// address gives its IPv4 address. None for other addresses.
std::optional<std::uint32_t> ipv4_host(const network_address& address) {
  std::array<std::uint8_t, 4> octets{};
  if (address.get_type_id() == ipv4_network_address::get_type_id()) {
    // Held in network byte order: the first octet is the lowest byte.
    const std::uint32_t ip = address.as<ipv4_network_address>().ip();
    octets = {static_cast<std::uint8_t>(ip), static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip >> 16),
              static_cast<std::uint8_t>(ip >> 24)};
  } else if (const auto v4 = mapped_ipv4(address)) {
    octets = *v4;
  } else {
    return std::nullopt;
  }
  return std::uint32_t{octets[0]} << 24 | std::uint32_t{octets[1]} << 16 | std::uint32_t{octets[2]} << 8 | octets[3];
}

// Sorts values by their upper 32 bits, keeping the order of equal ones: a
// radix sort, a byte a pass, since a comparison sort of thousands of
// addresses costs more than the copy of the list they come from.
// The counts of all four bytes are taken in one read of the values, and a
// byte that every value shares (the first octet of hosts of one /8, say)
// leaves the order as it is and costs no pass.
void stable_sort_by_high_word(std::vector<std::uint64_t>& values) {
  std::array<std::array<std::size_t, 257>, 4> start{};
  for (const std::uint64_t v : values)
    for (unsigned byte = 0; byte < 4; ++byte) ++start[byte][((v >> (32 + 8 * byte)) & 0xff) + 1];
  std::vector<std::uint64_t> spare;
  for (unsigned byte = 0; byte < 4; ++byte) {
    auto& first = start[byte];
    const unsigned shift = 32 + 8 * byte;
    if (!values.empty() && first[((values.front() >> shift) & 0xff) + 1] == values.size()) continue;
    for (std::size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
    spare.resize(values.size());
    for (const std::uint64_t v : values) spare[first[(v >> shift) & 0xff]++] = v;
    values.swap(spare);
  }
}

// The IPv4 hosts of a list as host << 32 | index, ascending by host and,
// for one host, by index.
std::vector<std::uint64_t> numbered_ipv4_hosts(const std::vector<peerlist_entry>& entries) {
  std::vector<std::uint64_t> hosts;
  hosts.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (const auto host = ipv4_host(entries[i].adr)) hosts.push_back(std::uint64_t{*host} << 32 | i);
  stable_sort_by_high_word(hosts);
  return hosts;
}

}  // namespace

std::optional<std::uint32_t> subnet24_key(const network_address& address) {
  if (const auto host = ipv4_host(address)) return *host >> 8;
  return std::nullopt;
}

std::string candidate_host_text(const network_address& address) {
  if (const auto v4 = mapped_ipv4(address))
    return std::to_string((*v4)[0]) + "." + std::to_string((*v4)[1]) + "." + std::to_string((*v4)[2]) + "." +
           std::to_string((*v4)[3]);
  return address.host_str();
}

host_candidates deduplicate_hosts_numbered(std::vector<peerlist_entry> recent_first) {
  // IPv4 hosts (mapped ones included) are told apart by their 32 bits, which
  // is what their text says, without making the text of thousands of them:
  // sorted by host, stably, the first of each run of one host is its most
  // recent entry.
  std::vector<std::uint64_t> ipv4_hosts = numbered_ipv4_hosts(recent_first);
  std::vector<char> fresh(recent_first.size(), 0);
  std::unordered_set<std::string> other_hosts;
  {
    std::vector<char> numbered(recent_first.size(), 0);
    for (const std::uint64_t h : ipv4_hosts) numbered[h & 0xffffffff] = 1;
    for (std::size_t i = 0; i < recent_first.size(); ++i)
      if (!numbered[i]) fresh[i] = other_hosts.insert(candidate_host_text(recent_first[i].adr)).second;
  }
  std::size_t runs = 0;
  for (std::size_t i = 0; i < ipv4_hosts.size(); ++i) {
    if (i != 0 && ipv4_hosts[i] >> 32 == ipv4_hosts[i - 1] >> 32) continue;
    fresh[ipv4_hosts[i] & 0xffffffff] = 1;
    ipv4_hosts[runs++] = ipv4_hosts[i];  // the first of each host, still ascending by host
  }
  ipv4_hosts.resize(runs);
  // Where each kept entry lands once the list is closed up.
  std::vector<std::uint32_t> new_index(recent_first.size(), 0);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < recent_first.size(); ++i) {
    if (!fresh[i]) continue;
    new_index[i] = static_cast<std::uint32_t>(kept);
    if (kept != i) recent_first[kept] = std::move(recent_first[i]);
    ++kept;
  }
  recent_first.resize(kept);
  for (std::uint64_t& h : ipv4_hosts) h = (h >> 32) << 32 | new_index[h & 0xffffffff];
  return host_candidates{std::move(recent_first), std::move(ipv4_hosts)};
}

std::vector<peerlist_entry> deduplicate_hosts(std::vector<peerlist_entry> recent_first) {
  return deduplicate_hosts_numbered(std::move(recent_first)).entries;
}

subnet_spread::subnet_spread(const std::vector<peerlist_entry>& candidates)
    : subnet_spread(candidates.size(), numbered_ipv4_hosts(candidates)) {}

subnet_spread subnet_spread::from_numbered(const host_candidates& candidates) {
  return subnet_spread(candidates.entries.size(), candidates.ipv4_by_host);
}

subnet_spread::subnet_spread(std::size_t size, const std::vector<std::uint64_t>& ipv4_by_host) : m_size(size) {
  // Sorted by host, the hosts are sorted by network too; within a network
  // the members are put back in list order, which the draws index.
  std::vector<char> keyed(size, 0);
  m_members.reserve(ipv4_by_host.size());
  for (const std::uint64_t h : ipv4_by_host) {
    const auto key = static_cast<std::uint32_t>(h >> 40);
    if (m_networks.empty() || m_networks.back().key != key)
      m_networks.push_back(network{key, m_members.size(), m_members.size()});
    const auto index = static_cast<std::size_t>(h & 0xffffffff);
    m_members.push_back(index);
    keyed[index] = 1;
    ++m_networks.back().last;
  }
  for (const network& n : m_networks)
    std::sort(m_members.begin() + static_cast<std::ptrdiff_t>(n.first),
              m_members.begin() + static_cast<std::ptrdiff_t>(n.last));
  for (std::size_t i = 0; i < size; ++i)
    if (!keyed[i]) m_keyless.push_back(i);
}

std::vector<std::size_t> subnet_spread::pick(const std::set<std::uint32_t>& connected,
                                             const std::function<std::size_t(std::size_t)>& uniform_below) const {
  std::vector<const network*> open;
  open.reserve(m_networks.size());
  std::size_t draws_needed = 0;
  for (const network& n : m_networks) {
    if (connected.count(n.key)) continue;
    open.push_back(&n);
    if (n.last - n.first > 1) ++draws_needed;
  }
  // One request to the generator for all draws of the pass: a request costs
  // a permutation of its state for every 136 bytes, not for every draw.
  std::vector<std::uint64_t> draws;
  if (!uniform_below && draws_needed) {
    draws.resize(draws_needed);
    crypto::generate_random_bytes_thread_safe(draws.size() * sizeof(std::uint64_t), draws.data());
  }
  std::vector<char> kept(m_size, 0);
  for (const std::size_t i : m_keyless) kept[i] = 1;
  std::size_t next_draw = 0;
  for (const network* n : open) {
    const std::size_t members = n->last - n->first;
    std::size_t chosen = 0;
    if (members > 1) chosen = uniform_below ? uniform_below(members) : random_index_from_draw(members, draws[next_draw++]);
    kept[m_members.at(n->first + chosen)] = 1;
  }
  std::vector<std::size_t> indices;
  indices.reserve(m_keyless.size() + open.size());
  for (std::size_t i = 0; i < m_size; ++i)
    if (kept[i]) indices.push_back(i);
  return indices;
}

std::vector<std::size_t> filter_candidates(const std::vector<peerlist_entry>& candidates,
                                           const std::vector<std::size_t>& visit, bool white,
                                           std::uint32_t needed_stripe, const std::set<peerid_type>& tried) {
  // Peers of the needed stripe are gathered apart and put in front at the
  // end, each new one before the earlier ones, as inserting at the front
  // would.
  std::vector<std::size_t> front;
  std::vector<std::size_t> back;
  for (const std::size_t i : visit) {
    if (white && front.size() + back.size() >= WHITE_CANDIDATES_MAX) break;
    const peerlist_entry& pe = candidates.at(i);
    if (!tried.empty() && tried.count(pe.id)) continue;
    if (needed_stripe == 0 || pe.pruning_seed == 0)
      back.push_back(i);
    else if (tools::get_pruning_stripe(pe.pruning_seed) == needed_stripe)
      front.push_back(i);
  }
  std::reverse(front.begin(), front.end());
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

std::vector<std::size_t> all_indices(std::size_t n) {
  std::vector<std::size_t> indices(n);
  for (std::size_t i = 0; i < n; ++i) indices[i] = i;
  return indices;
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
