#include "nodara_protocol/sync_state.h"

#include <algorithm>
#include <limits>
#include <sstream>

#include "common/format_utils.h"
#include "common/pruning.h"

namespace nodara {

namespace {

// Version 6 is the first whose blocks every node must agree on exactly.
constexpr std::uint8_t FIRST_STRICT_VERSION = 6;
// Bits 3 to 9 of a seed of a chain cut in 8 stripes (log 3 in bits 7 to 9,
// stripe - 1 below 8 in bits 0 to 2).
constexpr std::uint32_t SEED_FIXED_BITS_SHIFT = 3;
constexpr std::uint32_t SEED_FIXED_BITS_MASK = 0x7f;
constexpr std::uint32_t SEED_FIXED_BITS = 0x30;

constexpr std::uint64_t SECONDS_PER_OLD_BLOCK = 60;
constexpr std::uint64_t SECONDS_PER_BLOCK = 120;

}  // namespace

const char* connection_state_name(connection_state state) {
  switch (state) {
    case connection_state::before_handshake:
      return "before_handshake";
    case connection_state::synchronizing:
      return "synchronizing";
    case connection_state::standby:
      return "standby";
    case connection_state::idle:
      return "idle";
    case connection_state::normal:
      return "normal";
  }
  return "unknown";
}

char connection_state_letter(connection_state state) {
  switch (state) {
    case connection_state::before_handshake:
      return 'h';
    case connection_state::synchronizing:
      return 's';
    case connection_state::standby:
      return 'w';
    case connection_state::idle:
      return 'i';
    case connection_state::normal:
      return 'n';
  }
  return 'u';
}

bool pruning_seed_acceptable(std::uint32_t pruning_seed) {
  return pruning_seed == 0 || ((pruning_seed >> SEED_FIXED_BITS_SHIFT) & SEED_FIXED_BITS_MASK) == SEED_FIXED_BITS;
}

bool peer_top_version_acceptable(std::uint8_t scheduled_version, std::uint8_t peer_top_version) {
  return scheduled_version < FIRST_STRICT_VERSION || scheduled_version == peer_top_version;
}

bool peer_claims_newer_version(std::uint8_t scheduled_version, std::uint8_t peer_top_version,
                               std::uint8_t newest_version) {
  return scheduled_version < peer_top_version && scheduled_version == newest_version;
}

std::uint64_t last_one_minute_block_height(network_type nettype) {
  switch (nettype) {
    case MAINNET:
      return 1009826;
    case TESTNET:
      return 624633;
    default:
      return std::numeric_limits<std::uint64_t>::max();
  }
}

std::uint64_t chain_distance_seconds(network_type nettype, std::uint64_t our_height, std::uint64_t peer_height) {
  const std::uint64_t distance = our_height > peer_height ? our_height - peer_height : peer_height - our_height;
  const std::uint64_t top = std::max(our_height, peer_height);
  const std::uint64_t last_old = last_one_minute_block_height(nettype);
  const std::uint64_t late = top > last_old ? std::min(distance, top - last_old) : 0;
  return (distance - late) * SECONDS_PER_OLD_BLOCK + late * SECONDS_PER_BLOCK;
}

std::string new_top_candidate_text(network_type nettype, std::uint64_t our_height, std::uint64_t peer_height) {
  const std::uint64_t distance = our_height > peer_height ? our_height - peer_height : peer_height - our_height;
  std::ostringstream text;
  text << "Sync data returned a new top block candidate: " << our_height << " -> " << peer_height
       << " [Your node is " << distance << " blocks ("
       << tools::get_human_readable_timespan(chain_distance_seconds(nettype, our_height, peer_height)) << ") "
       << (our_height > peer_height ? "ahead" : "behind") << "] \nSYNCHRONIZATION started";
  return text.str();
}

std::string peer_state_text(std::uint32_t pruning_seed, const std::string& event, connection_state state) {
  std::ostringstream text;
  text << "[" << std::hex << pruning_seed << std::dec << "] state: " << event << " in state "
       << connection_state_name(state);
  return text.str();
}

std::string peer_overview_entry(std::uint32_t pruning_seed, connection_state state,
                                std::optional<std::chrono::microseconds> request_age) {
  std::string entry = std::to_string(tools::get_pruning_stripe(pruning_seed));
  entry += connection_state_letter(state);
  if (request_age) entry += *request_age > LATE_REQUEST_AGE ? '!' : '?';
  entry += ' ';
  return entry;
}

}  // namespace nodara
