// What a connection's synchronisation state means, and the pure rules by
// which the chain summary a peer sends is judged: which pruning seeds a peer
// may announce, when its top version contradicts our fork table, how far
// behind or ahead of it we are, and the texts that report all of it. And
// when adding downloaded blocks waits for the node's own store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/network_type.h"

namespace nodara {

// A connection's place in synchronisation; the values are shown by logs and
// by the RPC connection list. `idle` is listed but never entered.
enum class connection_state : std::uint32_t {
  before_handshake = 0,
  synchronizing = 1,
  standby = 2,
  idle = 3,
  normal = 4,
};

// "before_handshake" ... "normal"; "unknown" for any other value.
const char* connection_state_name(connection_state state);
// The letter of the peers overview: h, s, w, i, n; u for any other value.
char connection_state_letter(connection_state state);

// Seed 0 (a complete chain) or one of the 8 stripes of a chain cut in 8:
// bits 3 to 9 read 0b0110000. Bits above 9 are not examined.
bool pruning_seed_acceptable(std::uint32_t pruning_seed);

// From version 6 on, a peer whose top block's version differs from what our
// fork table schedules at its height is on another chain.
bool peer_top_version_acceptable(std::uint8_t scheduled_version, std::uint8_t peer_top_version);
// A peer beyond our newest known version: we may be the ones left behind.
bool peer_claims_newer_version(std::uint8_t scheduled_version, std::uint8_t peer_top_version,
                               std::uint8_t newest_version);

// The last height of single-minute blocks: each block after it took two
// minutes. Every block counts one minute on networks without such a height.
std::uint64_t last_one_minute_block_height(network_type nettype);
// The time the blocks between two chain heights stand for, in seconds.
std::uint64_t chain_distance_seconds(network_type nettype, std::uint64_t our_height, std::uint64_t peer_height);
// "Sync data returned a new top block candidate: A -> B [Your node is N
// blocks (T) behind] \nSYNCHRONIZATION started" ("ahead" when ours is taller).
std::string new_top_candidate_text(network_type nettype, std::uint64_t our_height, std::uint64_t peer_height);

// The peer-state line after the connection prefix: "[seed] state: event in
// state name", the seed in hexadecimal.
std::string peer_state_text(std::uint32_t pruning_seed, const std::string& event, connection_state state);

// A wait of all adding for a failure only the operator can mend (a full
// disk, a machine short of memory): for RETRY_INTERVAL after the failure,
// since every try prepares the blocks again and says so in the log; for
// good after one no wait mends (a damaged store). Each cause has a wait of
// its own; downloaded spans and relayed blocks share it, read and set from
// any network thread.
class adding_wait {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds RETRY_INTERVAL{10};

  bool waiting(time_point now) const {
    return m_for_good || now.time_since_epoch().count() < m_retry_at.load();
  }
  // The failure came at `now`.
  void started(time_point now) { m_retry_at = (now + RETRY_INTERVAL).time_since_epoch().count(); }
  // A failure no wait mends came; true the first time only, for the one
  // line that says so.
  bool for_good() { return !m_for_good.exchange(true); }

 private:
  // When trying again is due, as steady-clock ticks; the lowest value until
  // a first failure.
  std::atomic<time_point::rep> m_retry_at{std::numeric_limits<time_point::rep>::min()};
  std::atomic<bool> m_for_good{false};
};

// A request unanswered this long is shown as late in the peers overview.
constexpr std::chrono::microseconds LATE_REQUEST_AGE{240000000};
// One connection of the peers overview: its stripe, its state letter, "!"
// for a late request or "?" for a pending one, and a space.
std::string peer_overview_entry(std::uint32_t pruning_seed, connection_state state,
                                std::optional<std::chrono::microseconds> request_age);

}  // namespace nodara
