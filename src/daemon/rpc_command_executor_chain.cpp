// Chain display and logging: block reports over a height range, the height,
// one block in full, and the node's log level and categories.
#include <cstdint>
#include <string>

#include "common/format_utils.h"
#include "daemon/command_output_format.h"
#include "daemon/rpc_command_executor_calls.h"
#include "hex.h"
#include "nodara_basic/money_format.h"

namespace daemonize {

namespace {

// The difficulty fields of a header, read once; false after reporting a text
// that is no number.
bool read_header_difficulty(const std::string& text, const char* fail_msg, nodara::difficulty_type& value) {
  if (read_wide_number(text, value)) return true;
  tools::fail_msg_writer() << fail_msg << " -- the node's difficulty is not a number";
  return false;
}

// The full header report of one block, as one message.
void print_block_header(const nodara::block_header_response& header) {
  nodara::difficulty_type difficulty;
  nodara::difficulty_type cumulative;
  if (!read_header_difficulty(header.wide_difficulty, "Unsuccessful", difficulty)) return;
  if (!read_header_difficulty(header.wide_cumulative_difficulty, "Unsuccessful", cumulative)) return;
  tools::success_msg_writer() << "timestamp: " << header.timestamp << " ("
                              << tools::get_human_readable_timestamp(header.timestamp) << ")\n"
                              << "previous hash: " << header.prev_hash << "\n"
                              << "nonce: " << header.nonce << "\n"
                              << "is orphan: " << header.orphan_status << "\n"
                              << "height: " << header.height << "\n"
                              << "depth: " << header.depth << "\n"
                              << "hash: " << header.hash << "\n"
                              << "difficulty: " << difficulty << "\n"
                              << "cumulative difficulty: " << cumulative << "\n"
                              << "POW hash: " << header.pow_hash << "\n"
                              << "block size: " << header.block_size << "\n"
                              << "block weight: " << header.block_weight << "\n"
                              << "long term weight: " << header.long_term_weight << "\n"
                              << "num txes: " << header.num_txes << "\n"
                              << "reward: " << nodara::print_money(header.reward) << "\n"
                              << "miner tx hash: " << header.miner_tx_hash;
}

}  // namespace

bool t_command_runner::print_blockchain_info(std::uint64_t start, std::uint64_t end) {
  // A negative start counts back from the top of the chain.
  if (static_cast<std::int64_t>(start) < 0) {
    nodara::COMMAND_RPC_GET_INFO::request req;
    nodara::COMMAND_RPC_GET_INFO::response res;
    if (!call_path<nodara::COMMAND_RPC_GET_INFO>(req, res, "/getinfo", &nodara::core_rpc_server::on_get_info,
                                                 "Problem fetching info"))
      return true;
    const std::uint64_t back = 0 - start;
    if (res.height <= back) {
      tools::fail_msg_writer() << "start offset is larger than blockchain height";
      return true;
    }
    start = res.height - back;
    end = end + start - 1;
  }
  const char* const fail_msg = "Failed calling getblockheadersrange";
  nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request req;
  nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response res;
  req.start_height = start;
  req.end_height = end;
  req.fill_pow_hash = false;
  if (!call_method<nodara::COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(
          req, res, "getblockheadersrange", &nodara::core_rpc_server::on_get_block_headers_range, fail_msg))
    return true;
  bool first = true;
  for (const nodara::block_header_response& header : res.headers) {
    nodara::difficulty_type difficulty;
    if (!read_header_difficulty(header.wide_difficulty, fail_msg, difficulty)) return true;
    if (!first) tools::msg_writer() << "" << std::endl;
    first = false;
    tools::msg_writer() << "height: " << header.height << ", timestamp: " << header.timestamp << " ("
                        << tools::get_human_readable_timestamp(header.timestamp) << ")"
                        << ", size: " << header.block_size << ", weight: " << header.block_weight << " (long term "
                        << header.long_term_weight << "), transactions: " << header.num_txes << std::endl
                        << "major version: " << unsigned(header.major_version)
                        << ", minor version: " << unsigned(header.minor_version) << std::endl
                        << "block id: " << header.hash << ", previous block id: " << header.prev_hash << std::endl
                        << "difficulty: " << difficulty << ", nonce " << header.nonce << ", reward "
                        << nodara::print_money(header.reward) << std::endl;
  }
  return true;
}

bool t_command_runner::print_height() {
  nodara::COMMAND_RPC_GET_HEIGHT::request req;
  nodara::COMMAND_RPC_GET_HEIGHT::response res;
  if (call_path<nodara::COMMAND_RPC_GET_HEIGHT>(req, res, "/getheight", &nodara::core_rpc_server::on_get_height,
                                                "Unsuccessful"))
    tools::success_msg_writer() << res.height;
  return true;
}

bool t_command_runner::print_block(const std::string& hash, std::uint64_t height, bool include_hex) {
  nodara::COMMAND_RPC_GET_BLOCK::request req;
  nodara::COMMAND_RPC_GET_BLOCK::response res;
  req.hash = hash;
  req.height = height;
  req.fill_pow_hash = true;
  if (!call_method<nodara::COMMAND_RPC_GET_BLOCK>(req, res, "getblock", &nodara::core_rpc_server::on_get_block,
                                                  "Unsuccessful"))
    return true;
  if (include_hex) tools::success_msg_writer() << res.blob << std::endl;
  print_block_header(res.block_header);
  tools::success_msg_writer() << res.json << std::endl;
  return true;
}

bool t_command_runner::print_block_by_hash(const crypto::hash& block_hash, bool include_hex) {
  return print_block(lattis::string_tools::pod_to_hex(block_hash), 0, include_hex);
}

bool t_command_runner::print_block_by_height(std::uint64_t height, bool include_hex) {
  return print_block(std::string(), height, include_hex);
}

bool t_command_runner::set_log_level(std::int8_t level) {
  nodara::COMMAND_RPC_SET_LOG_LEVEL::request req;
  nodara::COMMAND_RPC_SET_LOG_LEVEL::response res;
  req.level = level;
  if (call_path<nodara::COMMAND_RPC_SET_LOG_LEVEL>(req, res, "/set_log_level",
                                                   &nodara::core_rpc_server::on_set_log_level, "Unsuccessful"))
    tools::success_msg_writer() << "Log level is now " << int(level);
  return true;
}

bool t_command_runner::set_log_categories(const std::string& categories) {
  nodara::COMMAND_RPC_SET_LOG_CATEGORIES::request req;
  nodara::COMMAND_RPC_SET_LOG_CATEGORIES::response res;
  req.categories = categories;
  if (call_path<nodara::COMMAND_RPC_SET_LOG_CATEGORIES>(req, res, "/set_log_categories",
                                                        &nodara::core_rpc_server::on_set_log_categories,
                                                        "Unsuccessful"))
    tools::success_msg_writer() << "Log categories are now " << res.categories;
  return true;
}

}  // namespace daemonize
