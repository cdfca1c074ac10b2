/*
 * Merges the waiting batch into the sorted vector before a lookup or a count, so both see one
 * ascending list without equivalents.
 */
#include "nodara_protocol/defs/offered_addresses.h"

#include <algorithm>
#include <iterator>

namespace nodetool {

namespace {
using lattis::net_utils::network_address;

bool address_less(const network_address& a, const network_address& b) { return a.less(b); }
bool equivalent(const network_address& a, const network_address& b) { return !a.less(b) && !b.less(a); }
}  // namespace

void offered_addresses::sort_in_unsorted() {
  if (m_unsorted.empty()) return;
  const std::size_t old_size = m_sorted.size();
  m_sorted.insert(m_sorted.end(), std::make_move_iterator(m_unsorted.begin()),
                  std::make_move_iterator(m_unsorted.end()));
  m_unsorted.clear();
  // Taken only after the insert, which may reallocate and invalidate earlier iterators.
  const auto middle = m_sorted.begin() + static_cast<std::ptrdiff_t>(old_size);
  // Stable, so that of equivalent addresses the first offered is kept.
  std::stable_sort(middle, m_sorted.end(), address_less);
  // On ties the merge puts the older part first, and unique keeps the first of a run: {A, C} with
  // batch {C, B} becomes A, B, C, C, then A, B, C.
  std::inplace_merge(m_sorted.begin(), middle, m_sorted.end(), address_less);
  m_sorted.erase(std::unique(m_sorted.begin(), m_sorted.end(), equivalent), m_sorted.end());
}

bool offered_addresses::insert(const network_address& address) {
  sort_in_unsorted();
  const auto at = std::lower_bound(m_sorted.begin(), m_sorted.end(), address, address_less);
  // lower_bound already ensures *at is not less than address, so one reverse comparison settles
  // equivalence.
  if (at != m_sorted.end() && !address.less(*at)) return false;
  m_sorted.insert(at, address);
  return true;
}

std::size_t offered_addresses::size() {
  sort_in_unsorted();
  return m_sorted.size();
}

}  // namespace nodetool
