// Pruning seeds: which blocks' prunable transaction data a pruned node keeps.
//
// The chain is cut into stripes of PRUNING_STRIPE_SIZE consecutive blocks. With
// 2^log_stripes stripes (8 by default) the pattern repeats every
// PRUNING_STRIPE_SIZE * 2^log_stripes blocks. A pruned node keeps the prunable
// data of the blocks of its own stripe, plus the most recent PRUNING_TIP_BLOCKS
// blocks, which every node keeps. It announces its stripe to peers as a 32-bit
// seed:
//   bits 0-6   stripe - 1
//   bits 7-9   log2 of the number of stripes
//   bits 10-31 zero
// Seed 0 means an unpruned node that keeps everything. Stripes count from 1;
// stripe 0 stands for "no stripe" (within the tip, or seed 0).
//
// A height lies within the tip when height + PRUNING_TIP_BLOCKS >= chain height,
// the chain height being the number of blocks in the chain.
#pragma once

#include <cstdint>

namespace tools
{
  // Blocks per stripe: a height's stripe index is the height shifted right by 12.
  constexpr std::uint64_t PRUNING_STRIPE_SIZE = 4096;
  constexpr unsigned PRUNING_STRIPE_SHIFT = 12;
  // log2 of the default number of stripes (8).
  constexpr std::uint32_t PRUNING_LOG_STRIPES = 3;
  // The most recent blocks, kept whole by every node.
  constexpr std::uint64_t PRUNING_TIP_BLOCKS = 5500;
  // Heights above this are refused by get_next_unpruned_block_height.
  constexpr std::uint64_t PRUNING_MAX_HEIGHT = 500000001;

  // The stripe a seed keeps: 0 for the unpruned seed 0, otherwise 1 to 128.
  inline std::uint32_t get_pruning_stripe(std::uint32_t pruning_seed)
  {
    return pruning_seed == 0 ? 0 : (pruning_seed & 0x7f) + 1;
  }

  // log2 of the number of stripes a seed assumes.
  inline std::uint32_t get_pruning_log_stripes(std::uint32_t pruning_seed)
  {
    return (pruning_seed >> 7) & 0x7;
  }

  // The seed of a stripe. Throws std::runtime_error "log_stripes out of range"
  // when log_stripes is 8 or more and "stripe out of range" when the stripe is 0
  // or above 2^log_stripes.
  std::uint32_t make_pruning_seed(std::uint32_t stripe, std::uint32_t log_stripes);

  // The stripe of a height: 0 within the tip.
  std::uint32_t get_pruning_stripe(std::uint64_t block_height, std::uint64_t blockchain_height,
                                   std::uint32_t log_stripes);

  // The seed of the stripe of a height: 0 within the tip.
  std::uint32_t get_pruning_seed(std::uint64_t block_height, std::uint64_t blockchain_height,
                                 std::uint32_t log_stripes);

  // Whether a node with this seed keeps the block's prunable data.
  bool has_unpruned_block(std::uint64_t block_height, std::uint64_t blockchain_height, std::uint32_t pruning_seed);

  // The first height at or after block_height whose prunable data the seed keeps.
  // Never throws: absurd heights are logged and returned unchanged.
  std::uint64_t get_next_unpruned_block_height(std::uint64_t block_height, std::uint64_t blockchain_height,
                                               std::uint32_t pruning_seed);

  // The first height at or after block_height whose prunable data the seed drops;
  // the chain height when the height lies within the tip or the seed is 0.
  std::uint64_t get_next_pruned_block_height(std::uint64_t block_height, std::uint64_t blockchain_height,
                                             std::uint32_t pruning_seed);

  // A random stripe from 1 to 8, for a node that starts pruning.
  std::uint32_t get_random_stripe();
}
