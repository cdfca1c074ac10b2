// The addresses a node has already offered one peer in its peer lists, so
// that timed-sync answers offer each address at most once.
//
// A handshake answer offers up to 250 addresses at once, and most incoming
// connections close before any timed sync asks whether an address was
// offered (peers that come for the list and leave). So a batch is kept as it
// came, and sorted into the searched part only when the first question
// comes: a handshake pays for copying the addresses, not for a tree node and
// a search per address. Equivalence is the address order's (neither less
// than the other), as in an ordered set.
#pragma once

#include <cstddef>
#include <vector>

#include "net/network_address.h"

namespace nodetool {

class offered_addresses {
 public:
  // Adds an address without asking whether it was offered before.
  void add(const lattis::net_utils::network_address& address) { m_unsorted.push_back(address); }
  void reserve_more(std::size_t count) { m_unsorted.reserve(m_unsorted.size() + count); }
  // Adds `address` unless it was offered before; true when it was not.
  bool insert(const lattis::net_utils::network_address& address);
  // How many distinct addresses were offered.
  std::size_t size();

 private:
  void sort_in_unsorted();

  std::vector<lattis::net_utils::network_address> m_sorted;    // ascending, no two equivalent
  std::vector<lattis::net_utils::network_address> m_unsorted;  // added since the last question
};

}  // namespace nodetool
