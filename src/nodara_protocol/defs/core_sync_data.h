// The chain state two peers show each other in every handshake and timed
// sync: how long the sender's chain is, how much work it holds and which
// block is on top. The receiver compares it with its own chain to decide
// whether to synchronise from the sender.
#pragma once

#include <cstdint>

#include "crypto/hash.h"
#include "serialization/keyvalue_serialization.h"

namespace nodara {

struct CORE_SYNC_DATA : lattis::serialization::kv_serializable<CORE_SYNC_DATA> {
  std::uint64_t current_height = 0;  // top block's height + 1
  std::uint64_t cumulative_difficulty = 0;        // low 64 bits
  std::uint64_t cumulative_difficulty_top64 = 0;  // high 64 bits
  crypto::hash top_id{};
  std::uint8_t top_version = 0;
  std::uint32_t pruning_seed = 0;

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("current_height", self.current_height);
    walk.field("cumulative_difficulty", self.cumulative_difficulty);
    walk.field("cumulative_difficulty_top64", self.cumulative_difficulty_top64);
    walk.blob("top_id", self.top_id);
    walk.field("top_version", self.top_version, std::uint8_t{0});
    walk.field("pruning_seed", self.pruning_seed, std::uint32_t{0});
  }
};

}  // namespace nodara
