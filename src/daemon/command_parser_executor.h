// The console's argument parser: one operation per console command (but help
// and apropos). Each checks the number and form of its command's words,
// converts them, prints a syntax message when they do not fit (and then
// counts as done), or calls one operation of the command runner and returns
// its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/password.h"
#include "daemon/rpc_command_executor.h"

namespace nodara {
class core_rpc_server;
}

namespace daemonize {

class t_command_parser_executor final {
 public:
  using words = std::vector<std::string>;

  t_command_parser_executor(std::uint32_t ip, std::uint16_t port, const std::optional<tools::login>& login,
                            const lattis::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                            nodara::core_rpc_server* rpc_server);

  // See t_command_runner::every_request_answered.
  bool every_request_answered() const { return m_runner.every_request_answered(); }

  // Commands without words.
  bool print_peer_list_stats(const words& args);
  bool save_blockchain(const words& args);
  bool show_hash_rate(const words& args);
  bool hide_hash_rate(const words& args);
  bool show_difficulty(const words& args);
  bool show_status(const words& args);
  bool print_connections(const words& args);
  bool print_net_stats(const words& args);
  bool print_height(const words& args);
  bool print_transaction_pool_long(const words& args);
  bool print_transaction_pool_short(const words& args);
  bool print_transaction_pool_stats(const words& args);
  bool stop_mining(const words& args);
  bool stop_daemon(const words& args);
  bool print_status(const words& args);
  bool print_bans(const words& args);
  bool sync_info(const words& args);
  bool rpc_payments(const words& args);
  // Commands that ignore their words.
  bool mining_status(const words& args);
  bool version(const words& args);
  bool check_blockchain_pruning(const words& args);

  // Chain, blocks, transactions, pool and maintenance.
  bool print_blockchain_info(const words& args);
  bool print_block(const words& args);
  bool print_transaction(const words& args);
  bool is_key_image_spent(const words& args);
  bool set_log_level(const words& args);
  bool print_coinbase_tx_sum(const words& args);
  bool output_histogram(const words& args);
  bool alt_chain_info(const words& args);
  bool print_blockchain_dynamic_stats(const words& args);
  bool hard_fork_info(const words& args);
  bool flush_txpool(const words& args);
  bool relay_tx(const words& args);
  bool pop_blocks(const words& args);
  bool prune_blockchain(const words& args);
  bool update(const words& args);
  bool flush_cache(const words& args);

  // Peers, limits, bans, mining and the bootstrap daemon.
  bool print_peer_list(const words& args);
  bool set_limit(const words& args);
  bool set_limit_up(const words& args);
  bool set_limit_down(const words& args);
  bool out_peers(const words& args);
  bool in_peers(const words& args);
  bool ban(const words& args);
  bool unban(const words& args);
  bool banned(const words& args);
  bool start_mining(const words& args);
  bool set_bootstrap_daemon(const words& args);

 private:
  bool ban_from_file(const std::string& path, std::uint32_t seconds);

  t_command_runner m_runner;
};

// The word of a set_bootstrap_daemon line that holds a password, masked, so
// that the line can be logged or kept in the history. Other lines unchanged.
std::string mask_console_secrets(const std::string& line);

}  // namespace daemonize
