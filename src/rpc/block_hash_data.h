// The compiled-in block hash data the chain reads once at start-up: per
// network, a 4-byte little-endian record count followed by that many 64-byte
// records, which the chain compares downloaded blocks with. No network has
// recorded history yet, so every entry of the node's own table is empty and
// the chain checks nothing against it; shipping data is a change of the
// table alone.
#pragma once

#include <cstdint>

#include "common/network_type.h"
#include "span.h"

namespace nodara {

struct block_hash_data_entry {
  network_type network;
  lattis::span<const std::uint8_t> data;
};

// The data of `network` in `table`; empty (null, length 0) for a network the
// table does not name, such as the fake chain.
lattis::span<const std::uint8_t> find_block_hash_data(lattis::span<const block_hash_data_entry> table,
                                                      network_type network);

// The node's own table: mainnet, testnet and stagenet.
lattis::span<const std::uint8_t> compiled_block_hash_data(network_type network);

}  // namespace nodara
