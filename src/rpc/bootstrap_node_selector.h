// Chooses the remote node that answers for us while we catch up, when the
// operator asked for one to be picked automatically.
//
// The selector keeps at most `max_nodes` candidates, each with a failure
// count: white-list nodes enter at 0, gray-list nodes at 1, every failure
// adds 2. A choice is uniform among the candidates with the lowest count;
// while no candidate has a clean record the node list is asked again first,
// so a node that failed once is used again only when nothing better exists.
// Candidates come from addresses strangers announced: the list callback has
// already dropped the ones that must not be dialled.
//
// No lock of its own: the bootstrap daemon client calls it under its
// selector lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "net/http_base.h"

namespace nodara {
namespace bootstrap_node {

struct node_info {
  std::string address;  // host, ":" and port
  std::optional<lattis::net_utils::http::login> credentials;
};

// False for an announced "host:port" whose host is no IP literal, or is an
// address of this machine or its link (unspecified, loopback, link-local,
// IPv6 unique-local, multicast): a node must not be led to dial those.
bool is_dialable_announced_address(const std::string& address);

class selector {
 public:
  virtual ~selector() = default;
  virtual void report_result(const std::string& address, bool success) = 0;
  virtual std::optional<node_info> next_node() = 0;
};

class selector_auto final : public selector {
 public:
  // Address to "from the white list".
  using node_list = std::map<std::string, bool>;
  using get_nodes_t = std::function<node_list()>;
  // A 64-bit random word per draw; production uses the process generator.
  using random_word_t = std::function<std::uint64_t()>;

  static constexpr std::size_t DEFAULT_MAX_NODES = 1000;

  selector_auto(get_nodes_t get_nodes, std::size_t max_nodes = DEFAULT_MAX_NODES, random_word_t random = {});

  void report_result(const std::string& address, bool success) override;
  std::optional<node_info> next_node() override;

  // Test view: the failure count of an address, nothing when unknown.
  std::optional<std::uint64_t> fails_of(const std::string& address) const;
  std::size_t size() const noexcept { return m_by_address.size(); }

 private:
  using fails_order = std::multimap<std::uint64_t, std::string>;

  bool has_good_node() const;
  void refill_nodes();
  void trim_nodes();
  std::size_t draw_index(std::size_t count);

  get_nodes_t m_get_nodes;
  std::size_t m_max_nodes;
  random_word_t m_random;
  // Every record is in both: by address for lookup, by count for choice and
  // trimming (equal counts keep the order in which they reached the count).
  fails_order m_by_fails;
  std::map<std::string, fails_order::iterator> m_by_address;
};

}  // namespace bootstrap_node
}  // namespace nodara
