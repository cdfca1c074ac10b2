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
    : connection_context_base(other),
      m_state(other.m_state),
      m_needed_objects(other.m_needed_objects),
      m_expected_hashes(other.m_expected_hashes),
      m_expected_hashes_start(other.m_expected_hashes_start),
      m_requested_objects(other.m_requested_objects),
      m_remote_blockchain_height(other.m_remote_blockchain_height),
      m_last_response_height(other.m_last_response_height),
      m_callback_request_count(other.m_callback_request_count.load()) {}

nodara_connection_context& nodara_connection_context::operator=(const nodara_connection_context& other) {
  if (this == &other) return *this;
  connection_context_base::operator=(other);
  m_state = other.m_state;
  m_needed_objects = other.m_needed_objects;
  m_expected_hashes = other.m_expected_hashes;
  m_expected_hashes_start = other.m_expected_hashes_start;
  m_requested_objects = other.m_requested_objects;
  m_remote_blockchain_height = other.m_remote_blockchain_height;
  m_last_response_height = other.m_last_response_height;
  m_callback_request_count.store(other.m_callback_request_count.load());
  return *this;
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
