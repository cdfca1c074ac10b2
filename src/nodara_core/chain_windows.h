// Block counts and limits that several of the chain's checks apply, each kept
// once so that the checks cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nodara {

// An output is old enough to be a ring member, and counts among the mature
// outputs, this many blocks below the next block.
constexpr std::uint64_t DEFAULT_TX_SPENDABLE_AGE = 10;
// A miner transaction unlocks exactly this many blocks after its block.
constexpr std::uint64_t MINED_MONEY_UNLOCK_WINDOW = 60;
// Blocks of the short-term window (the reward window).
constexpr std::size_t SHORT_TERM_WINDOW = 100;
// The least long-term effective median, and the least short-term median of
// versions 10 to 14.
constexpr std::uint64_t LONG_TERM_MEDIAN_FLOOR = 300000;
// The effective median is at most this many long-term effective medians.
constexpr std::uint64_t MAX_MEDIAN_FACTOR = 50;

// The fork versions from which the weight and fee rules change.
// The fixed fee per kB ends: fees follow the block reward and the median.
constexpr std::uint8_t DYNAMIC_FEE_VERSION = 4;
// The lower base of the per-kB fee.
constexpr std::uint8_t LOWER_KB_FEE_BASE_VERSION = 5;
// Fees are counted per byte instead of per kB.
constexpr std::uint8_t PER_BYTE_FEE_VERSION = 8;
// Long-term block weights bound the weight limit and the fee's weight.
constexpr std::uint8_t LONG_TERM_WEIGHT_VERSION = 10;
// The 2021 scaling: the effective median and the fees of four levels.
constexpr std::uint8_t SCALING_2021_VERSION = 15;

}  // namespace nodara
