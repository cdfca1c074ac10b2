// The texts that the console commands print, as pure functions of the values
// a node reported and of the current time. The command runner fetches the
// values and hands them here, so every figure an operator reads can be checked
// without a node. Where a reply can hold a value that leaves a figure without
// meaning (a block time of 0, a block weight limit below 2, a pool entry of
// weight 0), the text shows "-" in its place instead of dividing by zero: such
// replies can come from whatever listens at the console's RPC address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nodara_basic/difficulty.h"
#include "nodara_protocol/defs/connection_info.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_pool.h"

namespace daemonize {

// The text shown where a figure has no meaning.
extern const char* const NO_FIGURE;

// Reads a 128-bit number as replies write them: "0x" and hexadecimal digits,
// a leading 0 for octal, decimal otherwise; an empty text is 0. False for a
// text that is no such number (`value` is then left alone).
bool read_wide_number(const std::string& text, nodara::difficulty_type& value);

// Hashes per second with a decimal unit: "999 H/s", "1.23 MH/s".
std::string format_hash_rate(const nodara::difficulty_type& hashes_per_second);

// "now", "N seconds ago", "N minutes in the future", ...
std::string format_time_ago(std::uint64_t t, std::uint64_t now);

// One line of a peer list, or an empty text when a filter drops the peer.
struct peer_line_values {
  std::uint64_t id = 0;
  std::string host;
  std::uint16_t port = 0;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;  // 24 fractional bits
  std::uint64_t last_seen = 0;             // 0: never seen
  std::uint32_t pruning_seed = 0;
};
std::string format_peer_line(const std::string& prefix, const peer_line_values& peer, bool pruned_only,
                             bool publicrpc_only, std::int64_t now);

// The two lines of the peer-list sizes against their fixed capacities.
std::string format_peer_list_stats(std::size_t white_count, std::size_t gray_count);

// The difficulty divided by the block time, or nothing (false) when the block
// time is 0.
bool network_hash_rate(const nodara::difficulty_type& difficulty, std::uint64_t target,
                       nodara::difficulty_type& rate);

// "BH: ..., TH: ..., DIFF: ..., CUM_DIFF: ..., HR: ... H/s".
std::string format_difficulty_line(std::uint64_t height, const std::string& top_block_hash,
                                   const nodara::difficulty_type& difficulty,
                                   const nodara::difficulty_type& cumulative_difficulty, std::uint64_t target);

// What the one-line status is made of.
struct status_values {
  std::uint64_t height = 0;
  std::uint64_t target_height = 0;
  std::uint64_t target = 0;  // seconds per block
  nodara::difficulty_type difficulty = 0;
  bool testnet = false;
  bool stagenet = false;
  std::uint64_t start_time = 0;  // 0: unknown
  bool was_bootstrap_ever_used = false;
  std::string bootstrap_daemon_address;
  bool untrusted = false;
  std::uint64_t height_without_bootstrap = 0;
  std::uint32_t outgoing_connections = 0;
  std::uint32_t incoming_connections = 0;
  unsigned fork_version = 0;
  std::uint64_t fork_earliest_height = 0;
  enum class mining { unavailable, syncing, active, inactive } mining_state = mining::unavailable;
  bool smart_mining = false;
  std::uint64_t mining_speed = 0;
};
std::string format_status_line(const status_values& values, std::uint64_t now);

// " (next fork in ...)" or an empty text.
std::string format_fork_text(std::uint64_t earliest_height, std::uint64_t net_height, std::uint64_t target);

// The received or sent line of the traffic statistics.
enum class traffic_direction { received, sent };
std::string format_net_stats_line(traffic_direction direction, std::uint64_t bytes, std::uint64_t packets,
                                  std::uint64_t start_time, std::uint64_t now, std::uint64_t limit_kib);

// The mining earnings line ("Expected: ..."), or an empty text when one of
// the figures it divides by is 0.
std::string format_expected_earnings(std::uint64_t speed, std::uint32_t block_target, std::uint64_t block_reward,
                                     std::uint64_t difficulty);

// The table of open connections.
std::size_t connection_address_width(const std::vector<nodara::connection_info>& rows);
std::string format_connections_header(std::size_t address_width);
std::string format_connection_row(const nodara::connection_info& row, std::size_t address_width);

// Pool listings and statistics.
std::string format_fee_per_byte(std::uint64_t fee, std::uint64_t weight);
std::string format_backlog(std::uint64_t bytes_total, std::uint64_t block_weight_limit);
// The age of each histogram bucket in seconds.
std::vector<std::uint64_t> histogram_bucket_ages(std::size_t buckets, std::uint64_t histo_98pc, std::uint64_t oldest,
                                                 std::uint64_t now);
std::string format_histogram_row(std::uint64_t age, std::uint32_t txs, std::uint64_t bytes);

// "1 v15, 9 v16": the counts of the versions seen, lowest version first.
std::string format_version_counts(const std::vector<std::uint64_t>& counts_by_version);

// One transaction of a pool listing, a block of lines each ending with a line
// break; the long form adds the transaction's JSON after its id.
std::string format_pool_tx(const nodara::tx_info& tx, bool long_form, std::uint64_t now);

// The pool statistics as the node's answer carries them, as values.
nodara::txpool_stats pool_stats_values(const nodara::txpool_stats_section& section);

// The three summary lines of the pool statistics (an oldest of 0: none).
std::string format_pool_stats(const nodara::txpool_stats& stats, std::uint64_t block_weight_limit, std::uint64_t now);

// The block download: one line per peer, with the blocks and bytes it has
// queued, and one per span of blocks being fetched.
std::string format_sync_peer_line(const std::string& address, const std::string& peer_id, const std::string& state,
                                  std::uint32_t pruning_seed, std::uint64_t height, std::uint64_t current_download,
                                  std::uint64_t queued_blocks, std::uint64_t queued_bytes);
std::string format_sync_span_line(const std::string& remote_address, std::uint64_t start_block_height,
                                  std::uint64_t nblocks, std::uint64_t size, std::uint32_t rate, std::uint32_t speed);

// The RPC payment accounts: the header and one row per client, whose last
// column is "never" or the age of its last update.
std::string format_payments_header();
std::string format_payments_row(const std::string& client, std::uint64_t balance, std::uint64_t credits_total,
                                std::uint64_t nonces_good, std::uint64_t nonces_stale, std::uint64_t nonces_bad,
                                std::uint64_t nonces_dupe, std::uint64_t last_update_time, std::uint64_t now);

}  // namespace daemonize
