// What follows from whose failure kept a block off the chain, decided once
// for every road a block takes: a peer's span (protocol_blocks_in.cpp), a
// relayed block (protocol_new_blocks.cpp) and a block this node found
// (core_blocks.cpp). Each road does what the table says, in its own words;
// how much a sender is charged is the block's own flags' (a bad proof of
// work costs more).
#pragma once

#include <cstdint>

#include "nodara_basic/failure_kind.h"

namespace nodara {

// What holds adding back after a failure, each wait named by its cause.
enum class wait_cause : std::uint8_t {
  none,     // nothing waits
  store,    // the store's wait: all adding waits, then tries the same blocks again
  machine,  // this machine's wait: all adding waits, then tries the same blocks again
  clock,    // the clock's wait: only the chain of the block's sender waits for this node's clock;
            // other peers' blocks are tried meanwhile
  damage,   // for good: no later try can succeed before the operator mends the store
};

// Where a block kept off the chain is tried again from.
enum class retry_from : std::uint8_t {
  nowhere,        // it is on the chain, or it is not tried again (its sender is charged, or the
                  // store is damaged)
  same_blocks,    // the same blocks once the wait is over: a span stays queued, a relayed block is
                  // taken when it comes again
  senders_chain,  // the sender's chain, asked for again once the clock's wait is over: its spans
                  // leave the queue, their heights free for other peers'
};

struct what_follows {
  bool charged;       // whoever sent the block answers for it
  wait_cause wait;    // what holds adding back
  retry_from retry;   // where the block comes from again
  bool relayed;       // the block goes on to the peers, once the chain took it
};

constexpr what_follows what_follows_from(failure_kind kind) {
  switch (kind) {
    case failure_kind::none:
      return {false, wait_cause::none, retry_from::nowhere, true};
    case failure_kind::sender:
      return {true, wait_cause::none, retry_from::nowhere, false};
    case failure_kind::clock:
      return {false, wait_cause::clock, retry_from::senders_chain, false};
    case failure_kind::store_failed:
      return {false, wait_cause::store, retry_from::same_blocks, false};
    case failure_kind::store_damaged:
      return {false, wait_cause::damage, retry_from::nowhere, false};
    case failure_kind::machine:
      return {false, wait_cause::machine, retry_from::same_blocks, false};
  }
  // Not a kind: nobody is charged for what this node cannot name.
  return {false, wait_cause::store, retry_from::same_blocks, false};
}

}  // namespace nodara
