// Replies from whatever listens at the console's RPC address, loaded as the
// one-shot commands load them (a plain JSON body, or the result of a JSON-RPC
// envelope), and the command texts made from what loaded: untrusted bytes
// must give a refusal or a text, never a crash, a division by zero, an
// out-of-range conversion or an unbounded allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "daemon/command_output_format.h"
#include "daemon/status_from_info.h"
#include "storages/http_abstract_invoke.h"
#include "serialization/keyvalue_struct_io.h"
#include "misc_utils.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/core_rpc_server_commands_blocks.h"
#include "rpc/core_rpc_server_commands_mining.h"
#include "rpc/core_rpc_server_commands_node.h"
#include "rpc/core_rpc_server_commands_payment.h"
#include "rpc/core_rpc_server_commands_pool.h"
#include "rpc/core_rpc_server_commands_stats.h"

namespace {

using daemonize::connection_address_width;
using daemonize::format_backlog;
using daemonize::format_connection_row;
using daemonize::format_connections_header;
using daemonize::format_difficulty_line;
using daemonize::format_expected_earnings;
using daemonize::format_fee_per_byte;
using daemonize::format_fork_text;
using daemonize::format_hash_rate;
using daemonize::format_histogram_row;
using daemonize::format_payments_header;
using daemonize::format_payments_row;
using daemonize::format_peer_list_stats;
using daemonize::format_pool_stats;
using daemonize::format_pool_tx;
using daemonize::format_sync_peer_line;
using daemonize::format_sync_span_line;
using daemonize::format_time_ago;
using daemonize::format_version_counts;
using daemonize::histogram_bucket_ages;
using daemonize::peer_line_values;
using daemonize::pool_stats_values;
using daemonize::read_wide_number;
using daemonize::status_values;
using daemonize::status_values_from_info;
using daemonize::traffic_direction;

// A fixed clock instead of the real one: the ages and times in the texts then depend on the input
// alone, and a failing input fails again when replayed.
constexpr std::uint64_t NOW = 1700000000;

// Both shapes a reply can take; the loaded response when either succeeded.
template <typename Command>
bool load_reply(const std::string& body, typename Command::response& res) {
  // The plain shape is tried first, and a body that loads that way never reaches the envelope,
  // even if it would load there too. With the envelope, only the result is kept.
  if (lattis::serialization::load_struct_from_json(res, body)) return true;
  lattis::net_utils::json_rpc_reply<typename Command::response_t> envelope;
  if (!lattis::serialization::load_struct_from_json(envelope, body)) return false;
  // The envelope carries a response_t while res is the command's response, so the cast assigns
  // just that part of res.
  static_cast<typename Command::response_t&>(res) = envelope.result;
  return true;
}

// The value starts at 0, so a text from which read_wide_number stores nothing gives 0. Callers
// pass that 0 on, which lets the formatters meet a zero difficulty.
nodara::difficulty_type wide_or_zero(const std::string& text) {
  nodara::difficulty_type value = 0;
  read_wide_number(text, value);
  return value;
}

// As in the functions below, a body that does not load ends the function quietly, and the texts
// made are thrown away: what is tested is that making them ends normally.
void info_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_INFO::response info;
  if (!load_reply<nodara::COMMAND_RPC_GET_INFO>(body, info)) return;
  const nodara::difficulty_type difficulty = wide_or_zero(info.wide_difficulty);
  format_difficulty_line(info.height, info.top_block_hash, difficulty, wide_or_zero(info.wide_cumulative_difficulty),
                         info.target);
  status_values v = status_values_from_info(info, difficulty);
  // The next three values are filled from unrelated numbers of the same reply, so the input steers
  // them as well.
  v.fork_earliest_height = info.block_weight_median;
  // The remainder keeps the number cast to the enum below 4: a tx_count of 10 gives 2.
  v.mining_state = static_cast<status_values::mining>(info.tx_count % 4);
  v.mining_speed = info.tx_pool_size;
  format_status_line(v, NOW);
  // Free space and weight limit merely serve as two numbers chosen by the input.
  format_backlog(info.free_space, info.block_weight_limit);
}

void mining_texts(const std::string& body) {
  nodara::COMMAND_RPC_MINING_STATUS::response res;
  if (!load_reply<nodara::COMMAND_RPC_MINING_STATUS>(body, res)) return;
  format_hash_rate(res.speed);
  // Speed, target, reward and difficulty go in exactly as the reply gave them, zeros included, so
  // the formatter has to handle a zero divisor itself.
  format_expected_earnings(res.speed, res.block_target, res.block_reward, res.difficulty);
}

void peer_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_PEER_LIST::response res;
  if (!load_reply<nodara::COMMAND_RPC_GET_PEER_LIST>(body, res)) return;
  for (const nodara::peer& p : res.white_list) {
    peer_line_values v;
    v.id = p.id;
    v.host = p.host;
    v.port = p.port;
    v.rpc_port = p.rpc_port;
    v.rpc_credits_per_hash = p.rpc_credits_per_hash;
    v.last_seen = p.last_seen;
    v.pruning_seed = p.pruning_seed;
    // The constant fits a signed 64-bit integer, so the cast keeps its value. Only the white list
    // is formatted peer by peer; the gray list just adds its size to the statistics line.
    format_peer_line("white", v, false, false, static_cast<std::int64_t>(NOW));
  }
  format_peer_list_stats(res.white_list.size(), res.gray_list.size());
}

void traffic_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_NET_STATS::response stats;
  nodara::COMMAND_RPC_GET_LIMIT::response limits;
  if (!load_reply<nodara::COMMAND_RPC_GET_NET_STATS>(body, stats)) return;
  // The result is ignored: the statistics alone decide whether the lines are made, and a body
  // without usable limits still gets both.
  load_reply<nodara::COMMAND_RPC_GET_LIMIT>(body, limits);
  format_net_stats_line(traffic_direction::received, stats.total_bytes_in, stats.total_packets_in, stats.start_time,
                        NOW, limits.limit_down);
  format_net_stats_line(traffic_direction::sent, stats.total_bytes_out, stats.total_packets_out, stats.start_time,
                        NOW, limits.limit_up);
}

void header_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response res;
  if (!load_reply<nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(body, res)) return;
  std::vector<std::uint64_t> weights;
  // One counter for each version from 0 to 255. The index below is not checked, so major_version
  // has to stay under 256.
  std::vector<std::uint64_t> majors(256, 0);
  for (const nodara::block_header_response& header : res.headers) {
    wide_or_zero(header.wide_difficulty);
    weights.push_back(header.block_weight);
    ++majors[header.major_version];
    format_fork_text(header.height, header.depth, header.timestamp);
    format_time_ago(header.timestamp, NOW);
    // The weight is passed on unfiltered, so a header with a block weight of 0 reaches the
    // division by weight.
    format_fee_per_byte(header.reward, header.block_weight);
    // The cast keeps the low 32 bits, so a count of 4294967297 arrives as 1.
    format_histogram_row(header.timestamp, static_cast<std::uint32_t>(header.num_txes), header.block_size);
  }
  // A reply without headers leaves the vector empty, so the median is also asked of no values at
  // all.
  lattis::misc_utils::median(weights);
  format_version_counts(majors);
}

void histogram_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response res;
  if (!load_reply<nodara::COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(body, res)) return;
  std::uint64_t oldest = 0, pc98 = 0;
  // front() on an empty list is undefined, so an empty histogram keeps both numbers at 0 and the
  // call below gets a bucket count of 0.
  if (!res.histogram.empty()) {
    // Two instance counts of the first entry stand in for the oldest age and the 98 percent age,
    // which gives the bucket arithmetic arbitrary inputs.
    oldest = res.histogram.front().recent_instances;
    pc98 = res.histogram.front().unlocked_instances;
  }
  histogram_bucket_ages(res.histogram.size(), pc98, oldest, NOW);
}

void chain_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_ALTERNATE_CHAINS::response res;
  if (!load_reply<nodara::COMMAND_RPC_GET_ALTERNATE_CHAINS>(body, res)) return;
  // The numbers are only parsed and then dropped; the parsing itself is under test.
  for (const auto& chain : res.chains) wide_or_zero(chain.wide_difficulty);
  nodara::COMMAND_RPC_GET_COINBASE_TX_SUM::response sums;
  // Reached only when the body has already loaded as the alternate chains, so one body has to
  // satisfy both structures to get here.
  if (load_reply<nodara::COMMAND_RPC_GET_COINBASE_TX_SUM>(body, sums)) {
    wide_or_zero(sums.wide_emission_amount);
    wide_or_zero(sums.wide_fee_amount);
  }
}

void connection_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_CONNECTIONS::response res;
  if (!load_reply<nodara::COMMAND_RPC_GET_CONNECTIONS>(body, res)) return;
  const std::vector<nodara::connection_info> rows(res.connections.begin(), res.connections.end());
  // The width is worked out over all rows before the header is made, and the header and every row
  // then share it.
  const std::size_t width = connection_address_width(rows);
  format_connections_header(width);
  for (const nodara::connection_info& row : rows) format_connection_row(row, width);
}

void pool_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL::response res;
  if (!load_reply<nodara::COMMAND_RPC_GET_TRANSACTION_POOL>(body, res)) return;
  for (const nodara::tx_info& tx : res.transactions) {
    // Both values of the flag are tried, so each transaction goes through both forms of the text.
    format_pool_tx(tx, true, NOW);
    format_pool_tx(tx, false, NOW);
  }
}

// The statistics and the weight limit come from two answers; one body
// stands for both, as a node may send anything in either.
void pool_stats_texts(const std::string& body) {
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response res;
  if (!load_reply<nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(body, res)) return;
  nodara::COMMAND_RPC_GET_INFO::response info;
  // A failed load is accepted here, and the statistics are still formatted with the limit that
  // info then holds.
  load_reply<nodara::COMMAND_RPC_GET_INFO>(body, info);
  const nodara::txpool_stats stats = pool_stats_values(res.pool_stats);
  format_pool_stats(stats, info.block_weight_limit, NOW);
  // The loop reads ages[i] without a check, so histogram_bucket_ages must return at least as many
  // entries as the bucket count it is given. Both sizes come from the converted stats, not from
  // the reply.
  const std::vector<std::uint64_t> ages = histogram_bucket_ages(stats.histo.size(), stats.histo_98pc, stats.oldest, NOW);
  for (std::size_t i = 0; i < stats.histo.size(); ++i)
    format_histogram_row(ages[i], stats.histo[i].txs, stats.histo[i].bytes);
}

void sync_texts(const std::string& body) {
  nodara::COMMAND_RPC_SYNC_INFO::response res;
  if (!load_reply<nodara::COMMAND_RPC_SYNC_INFO>(body, res)) return;
  // Blocks and bytes queued per connection id. All spans are added before any peer is formatted,
  // so each peer line gets complete totals: spans of 20 and 5 blocks under one id give 25. The
  // sums are unsigned and wrap on overflow.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> queued;
  for (const auto& span : res.spans) {
    auto& q = queued[span.connection_id];
    q.first += span.nblocks;
    q.second += span.size;
    format_sync_span_line(span.remote_address, span.start_block_height, span.nblocks, span.size, span.rate,
                          span.speed);
  }
  for (const auto& peer : res.peers) {
    const nodara::connection_info& c = peer.info;
    // operator[] adds a zero pair for an id that no span named, so such a peer is shown with
    // nothing queued.
    const auto& q = queued[c.connection_id];
    format_sync_peer_line(c.address, c.peer_id, c.state, c.pruning_seed, c.height, c.current_download, q.first,
                          q.second);
  }
}

void payment_texts(const std::string& body) {
  nodara::COMMAND_RPC_ACCESS_DATA::response res;
  if (!load_reply<nodara::COMMAND_RPC_ACCESS_DATA>(body, res)) return;
  // The header comes before the loop, so it is also made for a reply without entries.
  format_payments_header();
  for (const auto& e : res.entries)
    format_payments_row(e.client, e.balance, e.credits_total, e.nonces_good, e.nonces_stale, e.nonces_bad,
                        e.nonces_dupe, e.last_update_time, NOW);
  format_hash_rate(res.hashrate);
}

}  // namespace

// Every function gets the same body and loads it into its own structures, so none depends on
// another and their order does not matter. One body may load as several replies. No exception is
// caught here, so one that escapes a loader or formatter ends the run as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  info_texts(body);
  mining_texts(body);
  peer_texts(body);
  traffic_texts(body);
  header_texts(body);
  histogram_texts(body);
  chain_texts(body);
  connection_texts(body);
  pool_texts(body);
  pool_stats_texts(body);
  sync_texts(body);
  payment_texts(body);
  return 0;
}
