// When a pool transaction is due to travel to peers.
//
// A transaction to be forwarded or in the stem phase waits for its embargo
// (the time in last_relayed_time). One that arrived otherwise is relayed at
// once, then again each time more than its re-relay delay has passed since
// the last reported relay. Entries past half their lifetime in the pool are
// no longer offered; entries with fee 0, pruned entries and the ones not to
// be relayed never are.
#pragma once

#include <cstdint>

#include "blockchain_db/txpool_tx_meta.h"

namespace nodara {

// The wait after a relay: the entry's age at that relay plus 300 seconds,
// rounded down to a multiple of 300, and at most 14400 (4 hours). Signed
// arithmetic: a relay time still unset (all ones) gives a negative delay.
std::int64_t rerelay_delay(std::uint64_t last_relayed_time, std::uint64_t receive_time);

struct relay_check {
  bool relay = false;         // offer it now
  bool embargo_over = false;  // a forward or stem entry whose embargo has ended (its relay time moves on)
  bool embargoed = false;     // a forward or stem entry still waiting: next scan no later than its embargo
};

relay_check check_relay(const txpool_tx_meta_t& meta, std::uint64_t now);

}  // namespace nodara
