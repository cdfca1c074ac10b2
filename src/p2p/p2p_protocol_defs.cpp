/*
 * Converts peer lists to and from their wire wrappers, keeping order and count.
 */
#include "p2p/p2p_protocol_defs.h"

namespace nodetool {

std::vector<peerlist_entry> unwrap_peerlist(const std::vector<peerlist_entry_wire>& wire) {
  std::vector<peerlist_entry> entries;
  entries.reserve(wire.size());
  for (const peerlist_entry_wire& w : wire) entries.push_back(w.entry);
  return entries;
}

std::vector<peerlist_entry_wire> wrap_peerlist(std::vector<peerlist_entry> entries) {
  std::vector<peerlist_entry_wire> wire;
  wire.reserve(entries.size());
  // The list came by value, so its entries can be moved; unwrapping copies from a const list.
  for (peerlist_entry& e : entries) wire.emplace_back(std::move(e));
  return wire;
}

}  // namespace nodetool
