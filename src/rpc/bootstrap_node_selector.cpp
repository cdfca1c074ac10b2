/*
 * Ranks announced nodes by a failure count that is the key of an ordered multimap, so the best
 * candidates are the run of equal keys at its start. next_node refills the records when none
 * stands at 0 and draws from that run; report_result then moves the used node to a new key. The
 * address index holds iterators into the multimap, so both containers must change together. The
 * address filter is separate and touches no selector state.
 */
#include "rpc/bootstrap_node_selector.h"

#include <boost/asio/ip/address.hpp>
#include <iterator>
#include <limits>
#include <utility>

#include "crypto/random.h"

namespace nodara {
namespace bootstrap_node {

namespace {

// A failure costs two; one success forgives one failure's worth.
constexpr std::uint64_t FAIL_STEP = 2;
constexpr std::uint64_t WHITE_START = 0;
// Ranks a fresh gray node behind a clean white one but ahead of a white one that failed once (2).
// After a failure it stands at 3; two successes take it to 1, then 0.
constexpr std::uint64_t GRAY_START = 1;

std::uint64_t process_random_word() { return crypto::rand<std::uint64_t>(); }

bool is_local_v4(const boost::asio::ip::address_v4& address) {
  const std::uint32_t value = address.to_uint();
  const bool link_local = (value >> 16) == 0xa9feu;  // 169.254.0.0/16
  const bool this_network = (value >> 24) == 0;      // 0.0.0.0/8
  return link_local || this_network || address.is_loopback() || address.is_multicast();
}

bool is_local_v6(const boost::asio::ip::address_v6& address) {
  if (address.is_v4_mapped()) return is_local_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address));
  const bool unique_local = (address.to_bytes()[0] & 0xfe) == 0xfc;  // fc00::/7
  return unique_local || address.is_unspecified() || address.is_loopback() || address.is_link_local() ||
         address.is_multicast();
}

}  // namespace

bool is_dialable_announced_address(const std::string& address) {
  // The last colon starts the port, so "[::1]:18081" leaves "[::1]", whose brackets are removed
  // before parsing.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  const boost::asio::ip::address ip = boost::asio::ip::make_address(host, error);
  if (error) return false;
  return ip.is_v4() ? !is_local_v4(ip.to_v4()) : !is_local_v6(ip.to_v6());
}

selector_auto::selector_auto(get_nodes_t get_nodes, std::size_t max_nodes, random_word_t random)
    : m_get_nodes(std::move(get_nodes)),
      m_max_nodes(max_nodes),
      m_random(random ? std::move(random) : random_word_t(process_random_word)) {}

void selector_auto::report_result(const std::string& address, bool success) {
  const auto found = m_by_address.find(address);
  if (found == m_by_address.end()) return;
  std::uint64_t fails = found->second->first;
  // Saturates at both ends: a wrap below 0 would bury a good node, and a wrap past the maximum
  // would give a failing one a clean record.
  if (success)
    fails = fails > FAIL_STEP ? fails - FAIL_STEP : 0;
  else
    fails = fails > std::numeric_limits<std::uint64_t>::max() - FAIL_STEP ? std::numeric_limits<std::uint64_t>::max()
                                                                          : fails + FAIL_STEP;
  m_by_fails.erase(found->second);
  found->second = m_by_fails.emplace(fails, address);
}

std::optional<node_info> selector_auto::next_node() {
  if (!has_good_node()) refill_nodes();
  if (m_by_fails.empty()) return std::nullopt;
  const auto range = m_by_fails.equal_range(m_by_fails.begin()->first);
  const std::size_t count = static_cast<std::size_t>(std::distance(range.first, range.second));
  auto chosen = range.first;
  std::advance(chosen, static_cast<std::ptrdiff_t>(draw_index(count)));
  return node_info{chosen->second, std::nullopt};
}

std::optional<std::uint64_t> selector_auto::fails_of(const std::string& address) const {
  const auto found = m_by_address.find(address);
  if (found == m_by_address.end()) return std::nullopt;
  return found->second->first;
}

bool selector_auto::has_good_node() const { return !m_by_fails.empty() && m_by_fails.begin()->first == 0; }

void selector_auto::refill_nodes() {
  const node_list nodes = m_get_nodes();  // an empty callable throws std::bad_function_call
  bool inserted = false;
  for (const auto& [address, white] : nodes) {
    // A known address keeps its count, so being announced again does not clear its failures.
    if (m_by_address.count(address) != 0) continue;
    m_by_address.emplace(address, m_by_fails.emplace(white ? WHITE_START : GRAY_START, address));
    inserted = true;
  }
  if (inserted) trim_nodes();
}

void selector_auto::trim_nodes() {
  while (m_by_fails.size() > m_max_nodes) {
    const auto last = std::prev(m_by_fails.end());
    // The address is read from the record, so the index entry has to go before the record itself.
    m_by_address.erase(last->second);
    m_by_fails.erase(last);
  }
}

// Uniform in [0, count - 1]: words masked to the range's bit width, those
// above the range drawn again. A single candidate draws nothing.
std::size_t selector_auto::draw_index(std::size_t count) {
  if (count <= 1) return 0;
  const std::uint64_t top = count - 1;
  std::uint64_t mask = top;
  // Sets every bit below the highest one. For 6 candidates top is 5 and the mask 7, so words 6 and
  // 7 are redrawn; a modulo would favour the low indexes.
  for (unsigned shift = 1; shift < 64; shift <<= 1) mask |= mask >> shift;
  for (;;) {
    const std::uint64_t word = m_random() & mask;
    if (word <= top) return static_cast<std::size_t>(word);
  }
}

}  // namespace bootstrap_node
}  // namespace nodara
