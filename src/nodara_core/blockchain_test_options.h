// The test configuration of the fake chain network, handed to the chain's
// initialisation: its hard-fork schedule (the other networks compile theirs
// in) and, optionally, a shorter long-term block weight window.
#pragma once

#include <cstdint>
#include <utility>

namespace nodara {

struct test_options {
  // Pairs (version, first height), ascending, ended by an entry of version 0.
  const std::pair<std::uint8_t, std::uint64_t>* hard_forks = nullptr;
  std::uint64_t long_term_block_weight_window = 0;  // 0 keeps the default
};

}  // namespace nodara
