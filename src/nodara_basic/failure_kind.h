// Whose fault a failure is, and why: one word from where the failure arises
// (the store's exceptions say it of themselves, the chain's checks of a block
// and its proof-of-work hash) to where what follows from it is decided
// (nodara_core/what_follows.h). Every decision over it is a switch without a
// default, so that a new kind makes the compiler name every place that must
// say what it means.
#pragma once

#include <cstdint>

namespace nodara {

enum class failure_kind : std::uint8_t {
  none,           // nothing failed
  sender,         // what was sent or asked for is at fault (a block, a transaction, a request for a record
                  // that is not there or already is): whoever sent it answers for it
  clock,          // a block lies further ahead of this node's clock than a block may, its proof of work
                  // sound: this node's clock or its sender's is wrong, and the block may be taken later
  store_failed,   // the node's store could not keep it (it could not open, write or commit a batch: a full
                  // disk or map, a write refused); a later try may succeed
  store_damaged,  // the node's store was found damaged where it read: no later try can succeed before the
                  // operator mends the store
  machine,        // this machine could not do the work (the memory a proof-of-work hash needs)
};

// Whether the failure is this node's own, its store's or its machine's: no
// fault of what was sent, and nothing said against it.
constexpr bool is_own_failure(failure_kind kind) {
  switch (kind) {
    case failure_kind::store_failed:
    case failure_kind::store_damaged:
    case failure_kind::machine:
      return true;
    case failure_kind::none:
    case failure_kind::sender:
    case failure_kind::clock:
      return false;
  }
  return true;
}

}  // namespace nodara
