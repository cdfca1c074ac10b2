// The node's state at a glance: the one-line status, the open connections,
// the hard-fork vote and the block download from peers.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clock_seam.h"
#include "daemon/command_output_format.h"
#include "daemon/rpc_command_executor_calls.h"
#include "daemon/status_from_info.h"

namespace daemonize {

bool t_command_runner::show_status() {
  const std::string fail_msg = "Problem fetching info";
  nodara::COMMAND_RPC_GET_INFO::response info;
  if (!fetch_info(info, fail_msg)) return true;
  nodara::COMMAND_RPC_HARD_FORK_INFO::request fork_req;
  nodara::COMMAND_RPC_HARD_FORK_INFO::response fork;
  fork_req.version = 0;
  if (!call_method<nodara::COMMAND_RPC_HARD_FORK_INFO>(fork_req, fork, "hard_fork_info",
                                                       &nodara::core_rpc_server::on_hard_fork_info, fail_msg))
    return true;

  nodara::COMMAND_RPC_MINING_STATUS::request mining_req;
  nodara::COMMAND_RPC_MINING_STATUS::response mining;
  status_values::mining mining_state = status_values::mining::unavailable;
  if (m_is_rpc) {
    // Without the mining answer the status line still says everything else.
    if (m_rpc_client->rpc_request<nodara::COMMAND_RPC_MINING_STATUS>(mining_req, mining, "/mining_status", fail_msg))
      mining_state = mining.active ? status_values::mining::active : status_values::mining::inactive;
  } else {
    if (!m_rpc_server->on_mining_status(mining_req, mining, nullptr)) {
      tools::fail_msg_writer() << fail_msg;
      return true;
    }
    if (mining.status == "BUSY") {
      mining_state = status_values::mining::syncing;
    } else if (mining.status != "OK") {
      tools::fail_msg_writer() << fail_message_with_status(fail_msg, mining.status);
      return true;
    } else {
      mining_state = mining.active ? status_values::mining::active : status_values::mining::inactive;
    }
  }
  nodara::difficulty_type difficulty = 0;
  if (!read_wide_number(info.wide_difficulty, difficulty)) {
    tools::fail_msg_writer() << fail_msg << " -- the node's difficulty is not a number";
    return true;
  }
  status_values v = status_values_from_info(info, difficulty);
  v.mining_state = mining_state;
  v.fork_version = fork.version;
  v.fork_earliest_height = fork.earliest_height;
  v.smart_mining = mining.is_background_mining_enabled;
  v.mining_speed = mining.speed;
  tools::success_msg_writer() << format_status_line(v, static_cast<std::uint64_t>(lattis::wall_time_t()));
  return true;
}

bool t_command_runner::print_connections() {
  nodara::COMMAND_RPC_GET_CONNECTIONS::request req;
  nodara::COMMAND_RPC_GET_CONNECTIONS::response res;
  if (!call_method<nodara::COMMAND_RPC_GET_CONNECTIONS>(req, res, "get_connections",
                                                        &nodara::core_rpc_server::on_get_connections, "Unsuccessful"))
    return true;
  const std::vector<nodara::connection_info> rows(res.connections.begin(), res.connections.end());
  const std::size_t width = connection_address_width(rows);
  tools::msg_writer() << format_connections_header(width);
  for (const nodara::connection_info& row : rows) tools::msg_writer() << format_connection_row(row, width);
  return true;
}

bool t_command_runner::hard_fork_info(std::uint8_t version) {
  nodara::COMMAND_RPC_HARD_FORK_INFO::request req;
  nodara::COMMAND_RPC_HARD_FORK_INFO::response res;
  req.version = version;
  if (!call_method<nodara::COMMAND_RPC_HARD_FORK_INFO>(req, res, "hard_fork_info",
                                                       &nodara::core_rpc_server::on_hard_fork_info, "Unsuccessful"))
    return true;
  // Version 0 asks about the version the node votes for.
  const unsigned shown = version == 0 ? res.voting : version;
  tools::msg_writer() << "version " << shown << " " << (res.enabled ? "enabled" : "not enabled") << ", " << res.votes
                      << "/" << res.window << " votes, threshold " << res.threshold;
  tools::msg_writer() << "current version " << unsigned(res.version) << ", voting for version "
                      << unsigned(res.voting);
  return true;
}

bool t_command_runner::sync_info() {
  nodara::COMMAND_RPC_SYNC_INFO::request req;
  nodara::COMMAND_RPC_SYNC_INFO::response res;
  if (!call_method<nodara::COMMAND_RPC_SYNC_INFO>(req, res, "sync_info", &nodara::core_rpc_server::on_sync_info,
                                                  "Unsuccessful"))
    return true;
  const std::uint64_t target = std::max(res.height, res.target_height);
  std::uint64_t download = 0;
  for (const auto& peer : res.peers) download += peer.info.current_download;
  {
    // Both heights 0 (a reply without them) leave no share to show.
    tools::scoped_message_writer height_line = tools::success_msg_writer();
    height_line << "Height: " << res.height << ", target: " << target << " (";
    if (target == 0)
      height_line << NO_FIGURE;
    else
      height_line << 100.0 * static_cast<double>(res.height) / static_cast<double>(target);
    height_line << "%)";
  }
  tools::success_msg_writer() << "Downloading at " << download << " kB/s";
  if (res.next_needed_pruning_seed != 0)
    tools::success_msg_writer() << "Next needed pruning seed: " << res.next_needed_pruning_seed;
  tools::success_msg_writer() << res.peers.size() << " peers";
  tools::success_msg_writer()
      << "Remote Host                        Peer_ID   State   Prune_Seed          Height  DL kB/s, Queued Blocks / MB";

  struct queued {
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
  };
  std::map<std::string, queued> by_connection;
  std::uint64_t total_size = 0;
  for (const auto& span : res.spans) {
    queued& q = by_connection[span.connection_id];
    q.blocks += span.nblocks;
    q.bytes += span.size;
    total_size += span.size;
  }
  for (const auto& peer : res.peers) {
    const nodara::connection_info& c = peer.info;
    const auto found = by_connection.find(c.connection_id);
    const queued q = found == by_connection.end() ? queued{} : found->second;
    tools::success_msg_writer() << format_sync_peer_line(c.address, c.peer_id, c.state, c.pruning_seed, c.height,
                                                         c.current_download, q.blocks, q.bytes);
  }
  tools::success_msg_writer() << res.spans.size() << " spans, " << static_cast<double>(total_size) * 0.000001
                              << " MB";
  tools::success_msg_writer() << res.overview;
  for (const auto& span : res.spans)
    tools::success_msg_writer() << format_sync_span_line(span.remote_address, span.start_block_height, span.nblocks,
                                                         span.size, span.rate, span.speed);
  return true;
}

}  // namespace daemonize
