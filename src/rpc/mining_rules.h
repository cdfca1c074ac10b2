// Small rules of the mining handlers, as pure functions so that each can be
// tested over its whole range.
#pragma once

#include <cstdint>

namespace nodara {

// The most threads a start-mining call may ask for: four per hardware thread
// (in 32-bit arithmetic), and 257 when the platform cannot count its threads.
std::uint32_t mining_thread_limit(unsigned hardware_threads);

// The proof-of-work algorithm's name at a hard-fork version.
const char* pow_algorithm_name(std::uint8_t hard_fork_version);

// Target seconds between blocks at a hard-fork version.
std::uint32_t block_target_seconds(std::uint8_t hard_fork_version);

}  // namespace nodara
