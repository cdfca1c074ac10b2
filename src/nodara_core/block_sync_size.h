// How many blocks the node asks a peer for in one synchronisation step.
// Below the height where the chain's blocks grew large a step takes 100
// blocks, above it 20, unless the operator chose a size ("block-sync-size").
// No step exceeds 2048 blocks, nor, on a test network that shortens the
// proof-of-work seed epoch (SEEDHASH_EPOCH_BLOCKS), the epoch rounded up to a
// power of two, so that one step never spans several seed changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/network_type.h"

namespace nodara {

// The largest step for a value of SEEDHASH_EPOCH_BLOCKS (null: not set): the
// smallest power of two at least its decimal value; 2048 when it is not set
// or below 1.
std::uint64_t block_sync_size_maximum(const char* seedhash_epoch_blocks);

// The height from which steps take 20 blocks instead of 100: only the main
// and test networks have one.
std::uint64_t quick_sync_height(network_type nettype);

// The step at `height`: `configured` when not 0, else by the network's
// quick-sync height; never more than the maximum, which is read from the
// environment on the first call, as is the network's quick-sync height. The
// first clamping in the process logs "Clamping block sync size to <max>".
std::size_t get_block_sync_size(network_type nettype, std::uint64_t configured, std::uint64_t height);

}  // namespace nodara
