// The chain's current figures and its averages over the last blocks.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "daemon/command_output_format.h"
#include "daemon/rpc_command_executor_calls.h"
#include "misc_utils.h"
#include "nodara_basic/money_format.h"

namespace daemonize {

bool t_command_runner::print_blockchain_dynamic_stats(std::uint64_t nblocks) {
  const std::string fail_msg = "Problem fetching info";
  nodara::COMMAND_RPC_GET_INFO::response info;
  if (!fetch_info(info, fail_msg)) return true;
  nodara::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request fee_req;
  nodara::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response fee;
  fee_req.grace_blocks = 0;
  if (!call_method<nodara::COMMAND_RPC_GET_BASE_FEE_ESTIMATE>(
          fee_req, fee, "get_fee_estimate", &nodara::core_rpc_server::on_get_base_fee_estimate, fail_msg))
    return true;
  // Whether fees are counted per byte: fork version 8 made them so.
  nodara::COMMAND_RPC_HARD_FORK_INFO::request fork_req;
  nodara::COMMAND_RPC_HARD_FORK_INFO::response fork;
  fork_req.version = 8;
  if (!call_method<nodara::COMMAND_RPC_HARD_FORK_INFO>(fork_req, fork, "hard_fork_info",
                                                       &nodara::core_rpc_server::on_hard_fork_info, fail_msg))
    return true;

  nodara::difficulty_type difficulty;
  nodara::difficulty_type cumulative;
  if (!read_wide_number(info.wide_difficulty, difficulty) ||
      !read_wide_number(info.wide_cumulative_difficulty, cumulative)) {
    tools::fail_msg_writer() << fail_msg << " -- the node's difficulty is not a number";
    return true;
  }
  tools::msg_writer() << "Height: " << info.height << ", diff " << difficulty << ", cum. diff " << cumulative
                      << ", target " << info.target << " sec" << ", dyn fee " << nodara::print_money(fee.fee) << "/"
                      << (fork.enabled ? "byte" : "kB");
  if (nblocks == 0) return true;
  if (nblocks > info.height) nblocks = info.height;
  // An empty chain has no last blocks to average.
  if (nblocks == 0) return true;

  nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request range_req;
  nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response range;
  range_req.start_height = info.height - nblocks;
  range_req.end_height = info.height - 1;
  range_req.fill_pow_hash = false;
  if (!call_method<nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(
          range_req, range, "getblockheadersrange", &nodara::core_rpc_server::on_get_block_headers_range, fail_msg))
    return true;

  nodara::difficulty_type difficulty_sum = 0;
  std::vector<std::uint64_t> weights;
  std::vector<std::uint64_t> major_versions(256, 0);
  std::vector<std::uint64_t> minor_versions(256, 0);
  std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t latest = 0;
  double txes = 0;
  double rewards = 0;
  for (const nodara::block_header_response& header : range.headers) {
    nodara::difficulty_type header_difficulty;
    if (!read_wide_number(header.wide_difficulty, header_difficulty)) {
      tools::fail_msg_writer() << fail_msg << " -- the node's difficulty is not a number";
      return true;
    }
    difficulty_sum += header_difficulty;
    weights.push_back(header.block_weight);
    ++major_versions[header.major_version];
    ++minor_versions[header.minor_version];
    earliest = std::min(earliest, header.timestamp);
    latest = std::max(latest, header.timestamp);
    txes += static_cast<double>(header.num_txes);
    rewards += static_cast<double>(header.reward);
  }
  const std::uint64_t span = latest - earliest;
  const double per_block = 1.0 / static_cast<double>(nblocks);
  const double average_reward = rewards * per_block;
  tools::msg_writer() << "Last " << nblocks << ": avg. diff " << difficulty_sum / nblocks << ", " << span / nblocks
                      << " avg sec/block, avg num txes " << txes * per_block << ", avg. reward "
                      << nodara::print_money(average_reward >= 18446744073709551616.0
                                                 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(average_reward))
                      << ", median block weight " << lattis::misc_utils::median(weights);
  tools::msg_writer() << "Block versions: " << format_version_counts(major_versions);
  tools::msg_writer() << "Voting for: " << format_version_counts(minor_versions);
  return true;
}

}  // namespace daemonize
