// Peer lists, saving, hash-rate logging, difficulty, mining status and
// traffic statistics.
#include <string>

#include "clock_seam.h"
#include "daemon/command_output_format.h"
#include "daemon/rpc_command_executor_calls.h"

namespace daemonize {

namespace {

// The line formatter sees a peer only through this struct, so a further field wanted in the line
// has to be copied here too.
peer_line_values peer_values(const nodara::peer& peer) {
  peer_line_values v;
  v.id = peer.id;
  v.host = peer.host;
  v.port = peer.port;
  v.rpc_port = peer.rpc_port;
  v.rpc_credits_per_hash = peer.rpc_credits_per_hash;
  v.last_seen = peer.last_seen;
  v.pruning_seed = peer.pruning_seed;
  return v;
}

// Prints up to `limit` peers of one list; 0 means the whole list. With a limit of 10 and 3 peers
// the smaller number, 3, is taken, which keeps the index inside the vector. With a limit of 5, if
// the filters drop 3 of the first 5 peers, 2 lines appear, even when later peers would have
// passed.
void print_peers(const char* prefix, const std::vector<nodara::peer>& peers, std::size_t limit, bool pruned_only,
                 bool publicrpc_only, std::int64_t now) {
  // The limit counts entries before the filters drop any.
  const std::size_t shown = limit == 0 ? peers.size() : std::min(limit, peers.size());
  for (std::size_t i = 0; i < shown; ++i) {
    // An empty text means the peer is not to be shown, so no writer is made for it and no blank
    // line appears.
    const std::string line = format_peer_line(prefix, peer_values(peers[i]), pruned_only, publicrpc_only, now);
    if (!line.empty()) tools::msg_writer() << line;
  }
}

// A number field of a reply that holds no number: the command cannot go on.
void report_bad_number(const std::string& fail_msg, const char* field) {
  // For the difficulty field this gives "Problem fetching info -- the node's difficulty is not a
  // number".
  tools::fail_msg_writer() << fail_msg << " -- the node's " << field << " is not a number";
}

}  // namespace

// The peer-list fetch of both peer commands: false when it failed, which the
// in-process road reports without the status.
template <typename Response>
bool t_command_runner::fetch_peer_list(Response& res) {
  // The request is the same for both commands. The pruned-only and public-RPC-only filters are not
  // sent with it; they are applied to the reply when the lines are formatted.
  nodara::COMMAND_RPC_GET_PEER_LIST::request req;
  req.public_only = false;
  req.include_blocked = true;
  const std::string fail_msg = "Couldn't retrieve peer list";
  if (m_is_rpc) return m_rpc_client->rpc_request<nodara::COMMAND_RPC_GET_PEER_LIST>(req, res, "/get_peer_list", fail_msg);
  // In process there is no client to judge the reply, so both the handler's result and the status
  // are checked here; a status other than "OK" counts as a failure even if the handler returned
  // true.
  if (!m_rpc_server->on_get_peer_list(req, res, nullptr) || res.status != "OK") {
    tools::fail_msg_writer() << fail_msg;
    return false;
  }
  return true;
}

// Returns false when the fetch fails, unlike the commands below that return true after a failed
// call. The limit holds for each list separately: with both lists asked for and a limit of 10, up
// to 20 lines can appear. With neither asked for, the lists are fetched and nothing is printed.
bool t_command_runner::print_peer_list(bool white, bool gray, std::size_t limit, bool pruned_only,
                                       bool publicrpc_only) {
  nodara::COMMAND_RPC_GET_PEER_LIST::response res;
  if (!fetch_peer_list(res)) return false;
  const std::int64_t now = static_cast<std::int64_t>(lattis::wall_time_t());
  if (white) print_peers("white", res.white_list, limit, pruned_only, publicrpc_only, now);
  if (gray) print_peers("gray", res.gray_list, limit, pruned_only, publicrpc_only, now);
  return true;
}

// Counts the lists as they arrive, with no limit or filter applied, so the figures can exceed the
// number of lines print_peer_list shows.
bool t_command_runner::print_peer_list_stats() {
  nodara::COMMAND_RPC_GET_PEER_LIST::response res;
  if (!fetch_peer_list(res)) return false;
  tools::msg_writer() << format_peer_list_stats(res.white_list.size(), res.gray_list.size());
  return true;
}

bool t_command_runner::save_blockchain() {
  nodara::COMMAND_RPC_SAVE_BC::request req;
  nodara::COMMAND_RPC_SAVE_BC::response res;
  if (call_path<nodara::COMMAND_RPC_SAVE_BC>(req, res, "/save_bc", &nodara::core_rpc_server::on_save_bc,
                                             "Couldn't save blockchain"))
    tools::success_msg_writer() << "Blockchain saved";
  return true;
}

// Shared by the show and hide commands. The confirmation is worded from the argument, not from the
// reply, and appears only once the call has succeeded.
bool t_command_runner::set_hash_rate_logging(bool visible) {
  nodara::COMMAND_RPC_SET_LOG_HASH_RATE::request req;
  nodara::COMMAND_RPC_SET_LOG_HASH_RATE::response res;
  req.visible = visible;
  if (call_path<nodara::COMMAND_RPC_SET_LOG_HASH_RATE>(req, res, "/set_log_hash_rate",
                                                       &nodara::core_rpc_server::on_set_log_hash_rate, "Unsuccessful"))
    tools::success_msg_writer() << (visible ? "Hash rate logging is on" : "Hash rate logging is off");
  return true;
}

bool t_command_runner::show_hash_rate() { return set_hash_rate_logging(true); }

bool t_command_runner::hide_hash_rate() { return set_hash_rate_logging(false); }

// The two difficulties arrive as text and are parsed into the wide type. Both are parsed before
// anything is printed, so a bad field leaves an error line and no half-filled report.
bool t_command_runner::show_difficulty() {
  const std::string fail_msg = "Problem fetching info";
  nodara::COMMAND_RPC_GET_INFO::request req;
  nodara::COMMAND_RPC_GET_INFO::response res;
  if (!call_path<nodara::COMMAND_RPC_GET_INFO>(req, res, "/getinfo", &nodara::core_rpc_server::on_get_info, fail_msg))
    return true;
  nodara::difficulty_type difficulty;
  nodara::difficulty_type cumulative;
  if (!read_wide_number(res.wide_difficulty, difficulty)) {
    report_bad_number(fail_msg, "difficulty");
    return true;
  }
  if (!read_wide_number(res.wide_cumulative_difficulty, cumulative)) {
    report_bad_number(fail_msg, "cumulative difficulty");
    return true;
  }
  tools::success_msg_writer() << format_difficulty_line(res.height, res.top_block_hash, difficulty, cumulative,
                                                        res.target);
  return true;
}

// Handles the two roads itself, since a "BUSY" status must reach the report in process, while
// other statuses than "OK" end the command there.
bool t_command_runner::mining_status() {
  const std::string fail_msg = "Problem fetching info";
  nodara::COMMAND_RPC_MINING_STATUS::request req;
  nodara::COMMAND_RPC_MINING_STATUS::response res;
  // Set only on the in-process road; over RPC it stays false and `active` alone decides.
  bool busy = false;
  if (m_is_rpc) {
    if (!m_rpc_client->rpc_request<nodara::COMMAND_RPC_MINING_STATUS>(req, res, "/mining_status", fail_msg)) {
      tools::fail_msg_writer() << "Mining info unavailable";
      return true;
    }
  } else {
    if (!m_rpc_server->on_mining_status(req, res, nullptr)) {
      tools::fail_msg_writer() << fail_msg;
      return true;
    }
    // A busy miner is reported as not mining.
    busy = res.status == "BUSY";
    if (!busy && res.status != "OK") {
      tools::fail_msg_writer() << fail_message_with_status(fail_msg, res.status);
      return true;
    }
  }
  // Busy outweighs `active`: a reply with both set prints "Not currently mining", and the earnings
  // estimate further down is left out by the same test.
  if (res.active && !busy)
    tools::msg_writer() << "Mining at " << format_hash_rate(res.speed) << " with " << res.threads_count
                        << " threads";
  else
    tools::msg_writer() << "Not currently mining";
  tools::msg_writer() << "PoW algorithm: " << res.pow_algorithm;
  // The address is also shown for a miner that is idle at the moment but has background mining
  // enabled, as it is the address such mining would pay.
  if (res.active || res.is_background_mining_enabled) tools::msg_writer() << "Mining address: " << res.address;
  if (res.is_background_mining_enabled) {
    tools::msg_writer() << "Smart mining enabled:";
    // The conversion makes the stream print a number; a field of a byte type would otherwise come
    // out as a character.
    tools::msg_writer() << "  Target: " << unsigned(res.bg_target) << "% CPU";
    tools::msg_writer() << "  Idle threshold: " << unsigned(res.bg_idle_threshold) << "% CPU";
    tools::msg_writer() << "  Min idle time: " << unsigned(res.bg_min_idle_seconds) << " seconds";
    tools::msg_writer() << "  Ignore battery: " << (res.bg_ignore_battery ? "yes" : "no");
  }
  if (!busy && res.active) {
    const std::string expected =
        format_expected_earnings(res.speed, res.block_target, res.block_reward, res.difficulty);
    // The formatter may return an empty text, in which case there is no estimate to print and no
    // blank line is left.
    if (!expected.empty()) tools::msg_writer() << expected;
  }
  return true;
}

// Combines the traffic totals with the configured limits. Both calls must succeed before the first
// line is printed, so the received line never appears without the sent one because of a failed
// call.
bool t_command_runner::print_net_stats() {
  nodara::COMMAND_RPC_GET_NET_STATS::request stats_req;
  nodara::COMMAND_RPC_GET_NET_STATS::response stats;
  if (!call_path<nodara::COMMAND_RPC_GET_NET_STATS>(stats_req, stats, "/get_net_stats",
                                                    &nodara::core_rpc_server::on_get_net_stats, "Unsuccessful"))
    return true;
  nodara::COMMAND_RPC_GET_LIMIT::request limit_req;
  nodara::COMMAND_RPC_GET_LIMIT::response limits;
  if (!call_path<nodara::COMMAND_RPC_GET_LIMIT>(limit_req, limits, "/get_limit", &nodara::core_rpc_server::on_get_limit,
                                                "Unsuccessful"))
    return true;
  // One clock reading serves both lines, which together with the shared start time makes them
  // cover the same span. The download limit goes with the bytes received and the upload limit with
  // the bytes sent.
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  tools::success_msg_writer() << format_net_stats_line(traffic_direction::received, stats.total_bytes_in,
                                                       stats.total_packets_in, stats.start_time, now,
                                                       limits.limit_down);
  tools::success_msg_writer() << format_net_stats_line(traffic_direction::sent, stats.total_bytes_out,
                                                       stats.total_packets_out, stats.start_time, now,
                                                       limits.limit_up);
  return true;
}

}  // namespace daemonize
