#include "nodara_basic/connection_context.h"

#include <limits>

namespace nodara {
namespace {

// Body limits per command. Handshakes and timed syncs carry peer lists;
// pings and support-flag requests carry almost nothing; blocks, transactions
// and object responses may be as large as the largest blocks; the rest carry
// lists of hashes of bounded length.
struct body_limit {
  std::int32_t command;
  std::size_t max_bytes;
};
constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr body_limit BODY_LIMITS[] = {
    {1001, 64 * KiB},   // handshake
    {1002, 64 * KiB},   // timed sync
    {1003, 4 * KiB},    // ping
    {1007, 4 * KiB},    // support-flags request
    {2001, 128 * MiB},  // new block
    {2002, 128 * MiB},  // new transactions
    {2003, 2 * MiB},    // request for blocks and transactions
    {2004, 128 * MiB},  // blocks and transactions
    {2006, 512 * KiB},  // chain request
    {2007, 4 * MiB},    // chain entry
    {2008, 4 * MiB},    // compact new block
    {2009, 1 * MiB},    // request for the transactions a compact block lacks
    {2010, 4 * MiB},    // pool complement request
};

// Empties a vector and gives its storage back.
template <typename T>
void release(std::vector<T>& items) {
  std::vector<T>().swap(items);
}

}  // namespace

nodara_connection_context::nodara_connection_context(const nodara_connection_context& other)
    : connection_context_base(other) {
  copy_sync_fields(other);
}

nodara_connection_context& nodara_connection_context::operator=(const nodara_connection_context& other) {
  if (this == &other) return *this;
  connection_context_base::operator=(other);
  copy_sync_fields(other);
  return *this;
}

void nodara_connection_context::copy_sync_fields(const nodara_connection_context& other) {
  m_state = other.m_state.load();
  m_needed_objects = other.m_needed_objects;
  m_expected_hashes = other.m_expected_hashes;
  m_expected_hashes_start = other.m_expected_hashes_start;
  m_requested_objects = other.m_requested_objects;
  m_given_up_objects = other.m_given_up_objects;
  m_remote_blockchain_height = other.m_remote_blockchain_height.load();
  m_remote_cumulative_difficulty = other.m_remote_cumulative_difficulty;
  m_last_response_height = other.m_last_response_height;
  m_callback_request_count = other.m_callback_request_count.load();
  m_last_peer_block_hash = other.m_last_peer_block_hash;
  m_pruning_seed = other.m_pruning_seed.load();
  m_rpc_port = other.m_rpc_port;
  m_rpc_credits_per_hash = other.m_rpc_credits_per_hash;
  m_anchor = other.m_anchor;
  m_score = other.m_score;
  m_expected_response = other.m_expected_response.load();
  m_expected_height = other.m_expected_height;
  m_requested_count = other.m_requested_count;
  m_new_stripe_flag = other.m_new_stripe_flag.load();
  m_idle_peer_flag = other.m_idle_peer_flag.load();
  m_syncs_from_us = other.m_syncs_from_us.load();
  m_fork_not_heavier_flag = other.m_fork_not_heavier_flag.load();
  m_missing_txs_requested = other.m_missing_txs_requested;
  m_missing_txs_answered = other.m_missing_txs_answered;
  m_request_time = other.m_request_time.load();
}

std::optional<nodara_connection_context::time_point> nodara_connection_context::request_time() const {
  const time_point::rep ticks = m_request_time.load();
  if (ticks == 0) return std::nullopt;
  return time_point(time_point::duration(ticks));
}

std::size_t nodara_connection_context::get_max_bytes(std::int32_t command) noexcept {
  for (const body_limit& limit : BODY_LIMITS)
    if (limit.command == command) return limit.max_bytes;
  return std::numeric_limits<std::size_t>::max();
}

void nodara_connection_context::set_state_normal() {
  m_state = state_normal;
  m_expected_hashes_start = 0;
  release(m_needed_objects);
  release(m_expected_hashes);
  m_requested_objects.clear();
}

std::optional<crypto::hash> nodara_connection_context::get_expected_hash(std::uint64_t height) const {
  if (height < m_expected_hashes_start) return std::nullopt;
  const std::uint64_t index = height - m_expected_hashes_start;
  if (index >= m_expected_hashes.size()) return std::nullopt;
  return m_expected_hashes[index];
}

const char* connection_state_name(std::uint32_t state) noexcept {
  switch (state) {
    case nodara_connection_context::state_before_handshake: return "before_handshake";
    case nodara_connection_context::state_synchronizing: return "synchronizing";
    case nodara_connection_context::state_standby: return "standby";
    case nodara_connection_context::state_idle: return "idle";
    case nodara_connection_context::state_normal: return "normal";
    default: return "unknown";
  }
}

}  // namespace nodara
