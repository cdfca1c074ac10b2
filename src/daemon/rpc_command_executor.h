// The console's command runner: one operation per console command. It works
// in one of two modes, fixed at construction: over HTTP against a node that
// is already running (the one-shot command road), or in-process against this
// node's own RPC server, calling its handlers directly (the interactive
// console).
//
// Every operation follows one shape: build the request, make the call in the
// runner's mode, print a failure through the failure writer with the node's
// status, or format the answer through the success or plain writer. An
// operation returns true whether the node accepted the command or not; false
// is kept for a fault that makes the command meaningless (the peer-list
// commands when the list cannot be fetched).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/network_type.h"
#include "common/password.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "net/jsonrpc_structs.h"
#include "nodara_basic/account.h"

namespace lattis {
namespace net_utils {
struct ssl_options_t;
}
}  // namespace lattis

namespace nodara {
class core_rpc_server;
}

namespace daemonize {

class t_daemon_rpc_client;

// `fail_msg` alone when `status` is "OK", otherwise followed by " -- " and the status.
std::string fail_message_with_status(const std::string& fail_msg, const std::string& status);

class t_command_runner {
 public:
  // RPC mode (`is_rpc`): commands go over HTTP to `ip` (network byte order)
  // and `port`. In-process mode: they call `rpc_server`, which must then be
  // set (std::runtime_error otherwise).
  t_command_runner(std::uint32_t ip, std::uint16_t port, const std::optional<tools::login>& login,
                   const lattis::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                   nodara::core_rpc_server* rpc_server);
  ~t_command_runner();
  t_command_runner(const t_command_runner&) = delete;
  t_command_runner& operator=(const t_command_runner&) = delete;

  // In RPC mode, false once a request of a command reached no node or got no
  // answer (the command then did not run); always true in-process.
  bool every_request_answered() const;

  // Peers, saving, hash rate, difficulty and status.
  bool print_peer_list(bool white, bool gray, std::size_t limit, bool pruned_only, bool publicrpc_only);
  bool print_peer_list_stats();
  bool save_blockchain();
  bool show_hash_rate();
  bool hide_hash_rate();
  bool show_difficulty();
  bool show_status();
  bool mining_status();

  // Connections and traffic.
  bool print_connections();
  bool print_net_stats();

  // Chain display and logging. A start above the signed 64-bit range counts
  // back from the top of the chain.
  bool print_blockchain_info(std::uint64_t start, std::uint64_t end);
  bool print_height();
  bool print_block_by_hash(const crypto::hash& block_hash, bool include_hex);
  bool print_block_by_height(std::uint64_t height, bool include_hex);
  bool set_log_level(std::int8_t level);
  bool set_log_categories(const std::string& categories);

  // Transactions and the pool.
  bool print_transaction(const crypto::hash& transaction_hash, bool include_metadata, bool include_hex,
                         bool include_json);
  bool is_key_image_spent(const crypto::key_image& key_image);
  bool print_transaction_pool_long();
  bool print_transaction_pool_short();
  bool print_transaction_pool_stats();

  // Mining, stopping, liveness, bandwidth limits and peer counts.
  bool start_mining(const nodara::account_public_address& address, std::uint64_t threads_count,
                    nodara::network_type nettype, bool do_background_mining, bool ignore_battery);
  bool stop_mining();
  bool stop_daemon();
  bool print_status();
  bool get_limit();
  bool set_limit(std::int64_t limit_down, std::int64_t limit_up);
  bool get_limit_up();
  bool get_limit_down();
  bool out_peers(bool set, std::uint32_t limit);
  bool in_peers(bool set, std::uint32_t limit);

  // Hard forks, bans, pool flushing, histograms and coinbase sums.
  bool hard_fork_info(std::uint8_t version);
  bool print_bans();
  bool ban(const std::string& ip, std::uint32_t seconds);
  bool unban(const std::string& ip);
  bool banned(const std::string& address);
  bool flush_txpool(const std::string& txid);
  bool output_histogram(const std::vector<std::uint64_t>& amounts, std::uint64_t min_count, std::uint64_t max_count);
  bool print_coinbase_tx_sum(std::uint64_t height, std::uint64_t count);

  // Updates, relaying, sync, maintenance, payments and version.
  bool update(const std::string& command);
  bool relay_tx(const std::string& txid);
  bool sync_info();
  bool pop_blocks(std::uint64_t nblocks);
  bool prune_blockchain();
  bool check_blockchain_pruning();
  bool set_bootstrap_daemon(const std::string& address, const std::string& username, const std::string& password,
                            const std::string& proxy);
  bool flush_cache(bool bad_blocks);
  bool rpc_payments();
  bool version();

  // Alternative chains and chain statistics.
  bool alt_chain_info(const std::string& tip, std::uint64_t above, std::uint64_t last_blocks);
  bool print_blockchain_dynamic_stats(std::uint64_t nblocks);

 private:
  // The call of one command in the runner's mode (rpc_command_executor_calls.h):
  // true when the node answered with status "OK"; otherwise the failure is
  // printed and the caller ends the command.
  template <typename C, typename Handler>
  bool call_path(const typename C::request& req, typename C::response& res, const std::string& path,
                 Handler handler, const std::string& fail_msg);
  template <typename C, typename Handler>
  bool call_method(const typename C::request& req, typename C::response& res, const std::string& method_name,
                   Handler handler, const std::string& fail_msg);

  // Steps shared by several operations. The peer-list fetch reports its own
  // failure and returns false; `Response` is the peer-list response.
  template <typename Response>
  bool fetch_peer_list(Response& res);
  // The node information and the whole pool (rpc_command_executor_calls.h);
  // both report their own failure and return false.
  template <typename Response>
  bool fetch_info(Response& info, const std::string& fail_msg);
  template <typename Response>
  bool fetch_pool(Response& pool);
  bool set_hash_rate_logging(bool visible);
  // One block by its hash text, or by height when the text is empty.
  bool print_block(const std::string& hash, std::uint64_t height, bool include_hex);
  // The bandwidth limits in force; false after reporting a failure.
  bool fetch_limits(std::uint64_t& limit_down, std::uint64_t& limit_up);
  // Prunes, or only checks with `check`; false after reporting a failure.
  bool prune(bool check, std::uint32_t& pruning_seed);

  std::unique_ptr<t_daemon_rpc_client> m_rpc_client;  // set in RPC mode only
  nodara::core_rpc_server* m_rpc_server;               // not owned
  bool m_is_rpc;
};

}  // namespace daemonize
