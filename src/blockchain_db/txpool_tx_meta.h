// What the chain database keeps beside each pool transaction: the fixed
// 192-byte metadata record (stored byte for byte, so its layout is a file
// format), and the two enumerations through which the pool decides what it may
// show and relay: how a transaction arrived (relay_method) and which methods a
// query selects (relay_category).
//
// The relay method lives in five markers of the record; at most one is set.
// A record whose markers do not name one method reads as fluff.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash.h"

namespace nodara {

// How a pool transaction arrived and how it may travel on. The numeric order
// is the order in which a method may advance (upgrade_relay_method).
enum class relay_method : std::uint8_t {
  none = 0,     // not to be relayed
  local = 1,    // submitted to this node
  forward = 2,  // to be forwarded after a delay
  stem = 3,     // in the stem phase of Dandelion++
  fluff = 4,    // broadcast to peers
  block = 5     // came back to the pool from a block
};

// A selection of relay methods.
enum class relay_category : std::uint8_t {
  broadcasted = 0,  // fluff, block
  relayable = 1,    // every method but none
  legacy = 2,       // fluff, block, none
  all = 3           // every method
};

// Whether `method` belongs to `category`; a category value outside the
// enumeration matches nothing.
bool relay_category_matches(relay_method method, relay_category category) noexcept;

struct txpool_tx_meta_t {
  crypto::hash max_used_block_id;
  crypto::hash last_failed_id;  // zero when no input check failed
  std::uint64_t weight;
  std::uint64_t fee;
  std::uint64_t max_used_block_height;
  std::uint64_t last_failed_height;  // 0 when no input check failed
  std::uint64_t receive_time;
  std::uint64_t last_relayed_time;  // all ones when not set
  std::uint8_t kept_by_block;       // relay marker of `block`
  std::uint8_t relayed;
  std::uint8_t do_not_relay;        // relay marker of `none`
  std::uint8_t double_spend_seen : 1;
  std::uint8_t pruned : 1;          // the stored blob is the pruned one
  std::uint8_t is_local : 1;        // relay marker of `local`
  std::uint8_t is_stem : 1;         // relay marker of `stem`
  std::uint8_t is_forward : 1;      // relay marker of `forward`
  std::uint8_t bf_padding : 3;
  std::uint8_t reserved[76];        // zero as written by the pool

  // Clears the five markers and sets the one of `method` (none for fluff or
  // an unknown value); the other flag bits keep their values.
  void set_relay_method(relay_method method) noexcept;
  relay_method get_relay_method() const noexcept;
  // Moves the method forward only: true and set when `method` is above the
  // current one, else false and unchanged.
  bool upgrade_relay_method(relay_method method) noexcept;
  bool matches(relay_category category) const noexcept {
    return relay_category_matches(get_relay_method(), category);
  }
};

static_assert(sizeof(txpool_tx_meta_t) == 192, "the pool metadata record is stored byte for byte");
static_assert(offsetof(txpool_tx_meta_t, weight) == 64, "pool metadata layout");
static_assert(offsetof(txpool_tx_meta_t, kept_by_block) == 112, "pool metadata layout");
static_assert(offsetof(txpool_tx_meta_t, reserved) == 116, "pool metadata layout");

}  // namespace nodara
