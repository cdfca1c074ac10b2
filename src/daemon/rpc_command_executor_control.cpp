// Commands that steer the node: the miner, stopping, the liveness check,
// bandwidth limits, removing and pruning blocks, caches and the pool, and the
// output and coinbase sums.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/command_output_format.h"
#include "daemon/rpc_command_executor_calls.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/nodara_basic_impl.h"

namespace daemonize {

bool t_command_runner::start_mining(const nodara::account_public_address& address, std::uint64_t threads_count,
                                    nodara::network_type nettype, bool do_background_mining, bool ignore_battery) {
  nodara::COMMAND_RPC_START_MINING::request req;
  nodara::COMMAND_RPC_START_MINING::response res;
  req.miner_address = nodara::get_account_address_as_str(nettype, false, address);
  req.threads_count = threads_count;
  req.do_background_mining = do_background_mining;
  req.ignore_battery = ignore_battery;
  // Only the one-shot road confirms: the interactive node logs the start itself.
  if (call_path<nodara::COMMAND_RPC_START_MINING>(req, res, "/start_mining",
                                                  &nodara::core_rpc_server::on_start_mining, "Mining did not start") &&
      m_is_rpc)
    tools::success_msg_writer() << "Mining started";
  return true;
}

bool t_command_runner::stop_mining() {
  nodara::COMMAND_RPC_STOP_MINING::request req;
  nodara::COMMAND_RPC_STOP_MINING::response res;
  if (call_path<nodara::COMMAND_RPC_STOP_MINING>(req, res, "/stop_mining", &nodara::core_rpc_server::on_stop_mining,
                                                 "Mining did not stop"))
    tools::success_msg_writer() << "Mining stopped";
  return true;
}

bool t_command_runner::stop_daemon() {
  nodara::COMMAND_RPC_STOP_DAEMON::request req;
  nodara::COMMAND_RPC_STOP_DAEMON::response res;
  if (call_path<nodara::COMMAND_RPC_STOP_DAEMON>(req, res, "/stop_daemon", &nodara::core_rpc_server::on_stop_daemon,
                                                 "Daemon did not stop"))
    tools::success_msg_writer() << "Stop signal sent";
  return true;
}

bool t_command_runner::print_status() {
  if (!m_is_rpc) {
    tools::success_msg_writer() << "print_status makes no sense in interactive mode";
    return true;
  }
  // Only whether something accepts connections at the address: no request.
  lattis::net_utils::http::http_simple_client& client = m_rpc_client->http_client();
  if (client.connect(t_daemon_rpc_client::TIMEOUT)) {
    try {
      client.disconnect();
    } catch (...) {
    }
    tools::success_msg_writer() << "kavreld is running";
  } else {
    tools::fail_msg_writer() << "kavreld is NOT running";
  }
  return true;
}

bool t_command_runner::fetch_limits(std::uint64_t& limit_down, std::uint64_t& limit_up) {
  nodara::COMMAND_RPC_GET_LIMIT::request req;
  nodara::COMMAND_RPC_GET_LIMIT::response res;
  if (!call_path<nodara::COMMAND_RPC_GET_LIMIT>(req, res, "/get_limit", &nodara::core_rpc_server::on_get_limit,
                                                "Couldn't get limit"))
    return false;
  limit_down = res.limit_down;
  limit_up = res.limit_up;
  return true;
}

bool t_command_runner::get_limit() {
  std::uint64_t down = 0, up = 0;
  if (!fetch_limits(down, up)) return true;
  tools::msg_writer() << "limit-down is " << down << " kB/s";
  tools::msg_writer() << "limit-up is " << up << " kB/s";
  return true;
}

bool t_command_runner::get_limit_up() {
  std::uint64_t down = 0, up = 0;
  if (fetch_limits(down, up)) tools::msg_writer() << "limit-up is " << up << " kB/s";
  return true;
}

bool t_command_runner::get_limit_down() {
  std::uint64_t down = 0, up = 0;
  if (fetch_limits(down, up)) tools::msg_writer() << "limit-down is " << down << " kB/s";
  return true;
}

bool t_command_runner::set_limit(std::int64_t limit_down, std::int64_t limit_up) {
  nodara::COMMAND_RPC_SET_LIMIT::request req;
  nodara::COMMAND_RPC_SET_LIMIT::response res;
  req.limit_down = limit_down;
  req.limit_up = limit_up;
  if (!call_path<nodara::COMMAND_RPC_SET_LIMIT>(req, res, "/set_limit", &nodara::core_rpc_server::on_set_limit,
                                                "Couldn't set limit"))
    return true;
  // The limits in force after the change, not the arguments.
  tools::msg_writer() << "Set limit-down to " << res.limit_down << " kB/s";
  tools::msg_writer() << "Set limit-up to " << res.limit_up << " kB/s";
  return true;
}

bool t_command_runner::pop_blocks(std::uint64_t nblocks) {
  nodara::COMMAND_RPC_POP_BLOCKS::request req;
  nodara::COMMAND_RPC_POP_BLOCKS::response res;
  req.nblocks = nblocks;
  if (call_path<nodara::COMMAND_RPC_POP_BLOCKS>(req, res, "/pop_blocks", &nodara::core_rpc_server::on_pop_blocks,
                                                "pop_blocks failed"))
    tools::success_msg_writer() << "new height: " << res.height;
  return true;
}

bool t_command_runner::prune(bool check, std::uint32_t& pruning_seed) {
  nodara::COMMAND_RPC_PRUNE_BLOCKCHAIN::request req;
  nodara::COMMAND_RPC_PRUNE_BLOCKCHAIN::response res;
  req.check = check;
  if (!call_method<nodara::COMMAND_RPC_PRUNE_BLOCKCHAIN>(req, res, "prune_blockchain",
                                                         &nodara::core_rpc_server::on_prune_blockchain, "Unsuccessful"))
    return false;
  pruning_seed = res.pruning_seed;
  return true;
}

bool t_command_runner::prune_blockchain() {
  std::uint32_t seed = 0;
  if (prune(false, seed)) tools::success_msg_writer() << "Blockchain pruned";
  return true;
}

bool t_command_runner::check_blockchain_pruning() {
  std::uint32_t seed = 0;
  if (prune(true, seed))
    tools::success_msg_writer() << (seed != 0 ? "Blockchain is pruned" : "Blockchain is not pruned");
  return true;
}

bool t_command_runner::flush_cache(bool bad_blocks) {
  nodara::COMMAND_RPC_FLUSH_CACHE::request req;
  nodara::COMMAND_RPC_FLUSH_CACHE::response res;
  req.bad_blocks = bad_blocks;
  call_method<nodara::COMMAND_RPC_FLUSH_CACHE>(req, res, "flush_cache", &nodara::core_rpc_server::on_flush_cache,
                                               "Unsuccessful");
  return true;
}

bool t_command_runner::flush_txpool(const std::string& txid) {
  nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL::request req;
  nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL::response res;
  // No txid empties the whole pool.
  if (!txid.empty()) req.txids.push_back(txid);
  if (call_method<nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL>(req, res, "flush_txpool",
                                                              &nodara::core_rpc_server::on_flush_txpool, "Unsuccessful"))
    tools::success_msg_writer() << "Pool successfully flushed";
  return true;
}

bool t_command_runner::output_histogram(const std::vector<std::uint64_t>& amounts, std::uint64_t min_count,
                                        std::uint64_t max_count) {
  nodara::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request req;
  nodara::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response res;
  req.amounts = amounts;
  req.min_count = min_count;
  req.max_count = max_count;
  req.unlocked = false;
  req.recent_cutoff = 0;
  if (!call_method<nodara::COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(
          req, res, "get_output_histogram", &nodara::core_rpc_server::on_get_output_histogram, "Unsuccessful"))
    return true;
  std::vector<nodara::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::entry> entries = res.histogram;
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.total_instances < b.total_instances; });
  for (const auto& entry : entries)
    tools::msg_writer() << entry.total_instances << "  " << nodara::print_money(entry.amount);
  return true;
}

bool t_command_runner::print_coinbase_tx_sum(std::uint64_t height, std::uint64_t count) {
  const char* const fail_msg = "Unsuccessful";
  nodara::COMMAND_RPC_GET_COINBASE_TX_SUM::request req;
  nodara::COMMAND_RPC_GET_COINBASE_TX_SUM::response res;
  req.height = height;
  req.count = count;
  if (!call_method<nodara::COMMAND_RPC_GET_COINBASE_TX_SUM>(req, res, "get_coinbase_tx_sum",
                                                            &nodara::core_rpc_server::on_get_coinbase_tx_sum, fail_msg))
    return true;
  boost::multiprecision::uint128_t emission;
  boost::multiprecision::uint128_t fees;
  if (!read_wide_number(res.wide_emission_amount, emission) || !read_wide_number(res.wide_fee_amount, fees)) {
    tools::fail_msg_writer() << fail_msg << " -- the node's sums are not numbers";
    return true;
  }
  tools::msg_writer() << "Sum of coinbase transactions between block heights [" << height << ", " << height + count
                      << ") is " << nodara::print_money(emission + fees) << " "
                      << "consisting of " << nodara::print_money(emission) << " in emissions, and "
                      << nodara::print_money(fees) << " in fees";
  return true;
}

}  // namespace daemonize
