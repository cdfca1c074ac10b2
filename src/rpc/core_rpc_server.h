// The node's RPC handlers: the request map and the command logic that answer
// wallets, miners and operators from the core and the peer-to-peer node. One
// instance answers the RPC port and, when one is configured, a second,
// restricted instance the restricted port; each is reached through its HTTP
// front (rpc/rpc_http_front.h), which owns the transport, and knows nothing
// of how a request came.
//
// A call is restricted when it reaches a restricted server through a
// connection; calls made inside the process (no connection context) are
// never restricted and never charged. What a restricted server refuses is
// refused by the request map before any handler runs; what it hides, each
// handler hides.
//
// Lock roles: m_bootstrap_forward_lock lets one forward to the bootstrap
// daemon run at a time and keeps the daemon alive meanwhile (setting another
// daemon takes it first); m_bootstrap_lock guards the daemon pointer, the
// height check time and m_bootstrap_ever_used, and is never held across a
// network call, so answers that only read the bootstrap state never wait
// for a forward. Order: m_bootstrap_forward_lock, then m_bootstrap_lock.
// m_fail_scores_lock guards m_fail_scores and is held across the ban it may
// cause. No handler calls into the core while holding any of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <functional>
#include <optional>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "checked_mutex.h"
#include "common/command_line.h"
#include "net/connection_context_base.h"
#include "net/http_base.h"
#include "net/jsonrpc_structs.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/difficulty.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/core_rpc_server_commands_blocks.h"
#include "rpc/core_rpc_server_commands_mining.h"
#include "rpc/core_rpc_server_commands_node.h"
#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/core_rpc_server_commands_payment.h"
#include "rpc/core_rpc_server_commands_pool.h"
#include "rpc/core_rpc_server_commands_retrieval.h"
#include "rpc/core_rpc_server_commands_stats.h"
#include "rpc/core_rpc_server_commands_transactions.h"
#include "rpc/rpc_tracker.h"

namespace nodara {

// Held by reference or pointer only: the files that reach into them include
// their headers, so that a file calling a handler does not compile the core,
// the peer-to-peer interface or the bootstrap client.
struct account_public_address;
class blocks_answer;
class core;
class i_rpc_node;
class outputs_answer;
class i_bootstrap_daemon;
class rpc_payment;
class transactions_answer;
enum class invoke_http_mode : int;

// "rpc-bind-port": the port of the unrestricted server; its default follows
// the network flags.
extern const command_line::arg_descriptor<std::string, false, true, 2> arg_rpc_bind_port;

// A 128-bit quantity as an answer carries it: the low 64 bits, the whole
// value as "0x" and lowercase hexadecimal digits, and the high 64 bits.
void split_difficulty(const difficulty_type& value, std::uint64_t& low, std::string& wide, std::uint64_t& top);

// The database size a restricted server shows: rounded up to whole steps of
// 5 GiB, so that it does not tell one node from another.
std::uint64_t restricted_database_size(std::uint64_t bytes);

class core_rpc_server final {
 public:
  using connection_context = lattis::net_utils::connection_context_base;

  // The request size limit of an RPC server.
  static constexpr std::uint64_t MAX_REQUEST_BYTES = 1048576;
  // A host that fails this many calls beyond the first three is blocked.
  static constexpr std::uint64_t FAIL_SCORE_LIMIT = 3;
  static constexpr std::time_t FAIL_BAN_SECONDS = 86400;
  // A restricted get_info rounds the database size up to this step.
  static constexpr std::uint64_t DATABASE_SIZE_STEP = 5368709120;  // 5 GiB
  // The payment ledger's housekeeping runs once a minute.
  static constexpr std::uint64_t PAYMENT_HOUSEKEEPING_MS = 60000;

  core_rpc_server(core& cr, i_rpc_node& p2p);
  // Deinitialises the server unless deinit was called.
  ~core_rpc_server();
  core_rpc_server(const core_rpc_server&) = delete;
  core_rpc_server& operator=(const core_rpc_server&) = delete;

  static void register_options(boost::program_options::options_description& desc);

  // Reads the handlers' options: bans, the payment ledger (when
  // `allow_rpc_payment` and an address is given) and the bootstrap daemon,
  // reached through `proxy` when the node has one. Throws
  // std::runtime_error when the bootstrap daemon cannot be used.
  bool init(const boost::program_options::variables_map& vm, bool restricted, bool allow_rpc_payment,
            const std::string& proxy);
  // Stores the payment ledger: false when it could not be stored. Once only;
  // the front that called in must have stopped its threads before.
  bool deinit();

  // The answer to one request: the request map's, 404 when it has no path,
  // 500 when a handler threw.
  bool handle_http_request(const lattis::net_utils::http::http_request_info& request,
                           lattis::net_utils::http::http_response_info& response, connection_context& context);
  bool handle_http_request_map(const lattis::net_utils::http::http_request_info& request,
                               lattis::net_utils::http::http_response_info& response, connection_context& context);

  // Replaces the bootstrap daemon ("" removes it, "auto" picks public nodes),
  // reached through the node's own proxy when it has one, else `proxy`. On false the previous daemon stays and
  // `error` (when given) says why. A new daemon's height is checked at its
  // first forwarded call.
  bool set_bootstrap_daemon(const std::string& address, const std::optional<lattis::net_utils::http::login>& login,
                            const std::string& proxy, std::string* error = nullptr);
  bool set_bootstrap_daemon(const std::string& address, const std::string& username_password,
                            const std::string& proxy, std::string* error = nullptr);
  std::map<std::string, bool> list_public_nodes(std::uint32_t credits_per_hash_threshold);

  bool charge_payment(const std::string& client, std::uint64_t payment, const std::string& call, bool same_ts,
                      std::string& message, std::uint64_t& credits, std::string& top_hash);
  bool is_core_ready();
  bool add_host_fail(const connection_context* context, unsigned int score = 1);
  bool is_restricted() const noexcept { return m_restricted; }
  // The node the front filters connections through.
  i_rpc_node& node() noexcept { return m_p2p; }
  // How many connections the front has open; get_info shows it. Set before
  // the front's threads start; without one, none are open.
  void set_open_connections_source(std::function<std::uint64_t()> source) {
    m_open_connections = std::move(source);
  }

  // Handlers: path handlers (request, response, context or null), and the
  // JSON-RPC handlers, which also fill an error object when they fail.
  bool on_get_height(const COMMAND_RPC_GET_HEIGHT::request_t& req, COMMAND_RPC_GET_HEIGHT::response_t& res,
                     const connection_context* ctx);
  bool on_get_info(const COMMAND_RPC_GET_INFO::request_t& req, COMMAND_RPC_GET_INFO::response_t& res,
                   const connection_context* ctx);
  bool on_get_info_json(const COMMAND_RPC_GET_INFO::request_t& req, COMMAND_RPC_GET_INFO::response_t& res,
                        lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_get_net_stats(const COMMAND_RPC_GET_NET_STATS::request_t& req, COMMAND_RPC_GET_NET_STATS::response_t& res,
                        const connection_context* ctx);
  bool on_save_bc(const COMMAND_RPC_SAVE_BC::request_t& req, COMMAND_RPC_SAVE_BC::response_t& res,
                  const connection_context* ctx);
  bool on_get_peer_list(const COMMAND_RPC_GET_PEER_LIST::request_t& req, COMMAND_RPC_GET_PEER_LIST::response_t& res,
                        const connection_context* ctx);
  bool on_get_public_nodes(const COMMAND_RPC_GET_PUBLIC_NODES::request_t& req,
                           COMMAND_RPC_GET_PUBLIC_NODES::response_t& res, const connection_context* ctx);
  bool on_set_log_hash_rate(const COMMAND_RPC_SET_LOG_HASH_RATE::request_t& req,
                            COMMAND_RPC_SET_LOG_HASH_RATE::response_t& res, const connection_context* ctx);
  bool on_set_log_level(const COMMAND_RPC_SET_LOG_LEVEL::request_t& req, COMMAND_RPC_SET_LOG_LEVEL::response_t& res,
                        const connection_context* ctx);
  bool on_set_log_categories(const COMMAND_RPC_SET_LOG_CATEGORIES::request_t& req,
                             COMMAND_RPC_SET_LOG_CATEGORIES::response_t& res, const connection_context* ctx);
  bool on_stop_daemon(const COMMAND_RPC_STOP_DAEMON::request_t& req, COMMAND_RPC_STOP_DAEMON::response_t& res,
                      const connection_context* ctx);
  bool on_set_bootstrap_daemon(const COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t& req,
                               COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t& res, const connection_context* ctx);
  bool on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request_t& req, COMMAND_RPC_GETBLOCKCOUNT::response_t& res,
                        const connection_context* ctx);

  // Chain statistics.
  bool on_get_coinbase_tx_sum(const COMMAND_RPC_GET_COINBASE_TX_SUM::request_t& req,
                              COMMAND_RPC_GET_COINBASE_TX_SUM::response_t& res, lattis::json_rpc::error& error,
                              const connection_context* ctx);
  bool on_get_output_histogram(const COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request_t& req,
                               COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response_t& res, lattis::json_rpc::error& error,
                               const connection_context* ctx);
  bool on_get_base_fee_estimate(const COMMAND_RPC_GET_BASE_FEE_ESTIMATE::request_t& req,
                                COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t& res, lattis::json_rpc::error& error,
                                const connection_context* ctx);
  bool on_hard_fork_info(const COMMAND_RPC_HARD_FORK_INFO::request_t& req, COMMAND_RPC_HARD_FORK_INFO::response_t& res,
                         lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_get_version(const COMMAND_RPC_GET_VERSION::request_t& req, COMMAND_RPC_GET_VERSION::response_t& res,
                      lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_get_alternate_chains(const COMMAND_RPC_GET_ALTERNATE_CHAINS::request_t& req,
                               COMMAND_RPC_GET_ALTERNATE_CHAINS::response_t& res, lattis::json_rpc::error& error,
                               const connection_context* ctx);

  // Chain download.
  // The blocks go to `answer` as the store serves them; without one, into
  // the response's structures.
  bool on_get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req, COMMAND_RPC_GET_BLOCKS_FAST::response_t& res,
                     blocks_answer& answer, const connection_context* ctx);
  bool on_get_blocks(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req, COMMAND_RPC_GET_BLOCKS_FAST::response_t& res,
                     const connection_context* ctx);
  bool on_get_blocks_by_height(const COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t& req,
                               COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t& res, const connection_context* ctx);
  bool on_get_hashes(const COMMAND_RPC_GET_HASHES_FAST::request_t& req, COMMAND_RPC_GET_HASHES_FAST::response_t& res,
                     const connection_context* ctx);
  bool on_get_alt_blocks_hashes(const COMMAND_RPC_GET_ALT_BLOCKS_HASHES::request_t& req,
                                COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t& res, const connection_context* ctx);

  // Outputs and key images.
  bool on_get_outs_bin(const COMMAND_RPC_GET_OUTS_BIN::request_t& req, COMMAND_RPC_GET_OUTS_BIN::response_t& res,
                       const connection_context* ctx);
  // The outputs go to `answer` as the chain found them; without one, into
  // the response's texts.
  bool on_get_outs(const COMMAND_RPC_GET_OUTPUTS::request_t& req, COMMAND_RPC_GET_OUTPUTS::response_t& res,
                   outputs_answer& answer, const connection_context* ctx);
  bool on_get_outs(const COMMAND_RPC_GET_OUTPUTS::request_t& req, COMMAND_RPC_GET_OUTPUTS::response_t& res,
                   const connection_context* ctx);
  bool on_get_indexes(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req,
                      COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t& res, const connection_context* ctx);
  bool on_get_output_distribution(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                  COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res, lattis::json_rpc::error& error,
                                  const connection_context* ctx);
  bool on_get_output_distribution_bin(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                      COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res,
                                      const connection_context* ctx);
  bool on_is_key_image_spent(const COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t& req,
                             COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t& res, const connection_context* ctx);

  // The pool's transactions, their hashes and statistics.
  bool on_get_transaction_pool_hashes_bin(const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::request_t& req,
                                          COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t& res,
                                          const connection_context* ctx);
  bool on_get_transaction_pool_hashes(const COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::request_t& req,
                                      COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response_t& res,
                                      const connection_context* ctx);
  bool on_get_transaction_pool(const COMMAND_RPC_GET_TRANSACTION_POOL::request_t& req,
                               COMMAND_RPC_GET_TRANSACTION_POOL::response_t& res, const connection_context* ctx);
  bool on_get_transaction_pool_stats(const COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request_t& req,
                                     COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t& res,
                                     const connection_context* ctx);

  // Transactions.
  bool on_flush_txpool(const COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t& req,
                       COMMAND_RPC_FLUSH_TRANSACTION_POOL::response_t& res, lattis::json_rpc::error& error,
                       const connection_context* ctx);
  // Each entry is listed through `answer`; without one, copied into the
  // response's lists.
  bool on_get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                           COMMAND_RPC_GET_TRANSACTIONS::response_t& res, transactions_answer& answer,
                           const connection_context* ctx);
  bool on_get_transactions(const COMMAND_RPC_GET_TRANSACTIONS::request_t& req,
                           COMMAND_RPC_GET_TRANSACTIONS::response_t& res, const connection_context* ctx);
  bool on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TX::request_t& req, COMMAND_RPC_SEND_RAW_TX::response_t& res,
                      const connection_context* ctx);

  // Block headers and blocks.
  bool on_get_last_block_header(const COMMAND_RPC_GET_LAST_BLOCK_HEADER::request_t& req,
                                COMMAND_RPC_GET_LAST_BLOCK_HEADER::response_t& res, lattis::json_rpc::error& error,
                                const connection_context* ctx);
  bool on_get_block_header_by_hash(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request_t& req,
                                   COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t& res,
                                   lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_get_block_headers_range(const COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t& req,
                                  COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t& res,
                                  lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_get_block_header_by_height(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t& req,
                                     COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t& res,
                                     lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_get_block(const COMMAND_RPC_GET_BLOCK::request_t& req, COMMAND_RPC_GET_BLOCK::response_t& res,
                    lattis::json_rpc::error& error, const connection_context* ctx);
  // The header summary of `blk`, which lies at `height` and is of an
  // alternative chain when `orphan`; always true.
  bool fill_block_header_response(const block& blk, bool orphan, std::uint64_t height, const crypto::hash& hash,
                                  block_header_response& response, bool fill_pow_hash);
  // Mining: the built-in miner, templates, submission and generation.
  bool on_start_mining(const COMMAND_RPC_START_MINING::request_t& req, COMMAND_RPC_START_MINING::response_t& res,
                       const connection_context* ctx);
  bool on_stop_mining(const COMMAND_RPC_STOP_MINING::request_t& req, COMMAND_RPC_STOP_MINING::response_t& res,
                      const connection_context* ctx);
  bool on_mining_status(const COMMAND_RPC_MINING_STATUS::request_t& req, COMMAND_RPC_MINING_STATUS::response_t& res,
                        const connection_context* ctx);
  bool on_getblockhash(const COMMAND_RPC_GETBLOCKHASH::request_t& req, COMMAND_RPC_GETBLOCKHASH::response_t& res,
                       lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_getblocktemplate(const COMMAND_RPC_GETBLOCKTEMPLATE::request_t& req,
                           COMMAND_RPC_GETBLOCKTEMPLATE::response_t& res, lattis::json_rpc::error& error,
                           const connection_context* ctx);
  bool on_getminerdata(const COMMAND_RPC_GETMINERDATA::request_t& req, COMMAND_RPC_GETMINERDATA::response_t& res,
                       lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_calcpow(const COMMAND_RPC_CALCPOW::request_t& req, COMMAND_RPC_CALCPOW::response_t& res,
                  lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_submitblock(const COMMAND_RPC_SUBMITBLOCK::request_t& req, COMMAND_RPC_SUBMITBLOCK::response_t& res,
                      lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_generateblocks(const COMMAND_RPC_GENERATEBLOCKS::request_t& req,
                         COMMAND_RPC_GENERATEBLOCKS::response_t& res, lattis::json_rpc::error& error,
                         const connection_context* ctx);
  bool on_add_aux_pow(const COMMAND_RPC_ADD_AUX_POW::request_t& req, COMMAND_RPC_ADD_AUX_POW::response_t& res,
                      lattis::json_rpc::error& error, const connection_context* ctx);
  // Chain maintenance.
  bool on_pop_blocks(const COMMAND_RPC_POP_BLOCKS::request_t& req, COMMAND_RPC_POP_BLOCKS::response_t& res,
                     const connection_context* ctx);
  bool on_prune_blockchain(const COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t& req,
                           COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t& res, lattis::json_rpc::error& error,
                           const connection_context* ctx);
  bool on_flush_cache(const COMMAND_RPC_FLUSH_CACHE::request_t& req, COMMAND_RPC_FLUSH_CACHE::response_t& res,
                      lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_get_limit(const COMMAND_RPC_GET_LIMIT::request_t& req, COMMAND_RPC_GET_LIMIT::response_t& res,
                    const connection_context* ctx);
  bool on_set_limit(const COMMAND_RPC_SET_LIMIT::request_t& req, COMMAND_RPC_SET_LIMIT::response_t& res,
                    const connection_context* ctx);
  // Connections, bans and peer limits.
  bool on_get_connections(const COMMAND_RPC_GET_CONNECTIONS::request_t& req,
                          COMMAND_RPC_GET_CONNECTIONS::response_t& res, lattis::json_rpc::error& error,
                          const connection_context* ctx);
  bool on_get_bans(const COMMAND_RPC_GETBANS::request_t& req, COMMAND_RPC_GETBANS::response_t& res,
                   lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_banned(const COMMAND_RPC_BANNED::request_t& req, COMMAND_RPC_BANNED::response_t& res,
                 lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_set_bans(const COMMAND_RPC_SETBANS::request_t& req, COMMAND_RPC_SETBANS::response_t& res,
                   lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_out_peers(const COMMAND_RPC_OUT_PEERS::request_t& req, COMMAND_RPC_OUT_PEERS::response_t& res,
                    const connection_context* ctx);
  bool on_in_peers(const COMMAND_RPC_IN_PEERS::request_t& req, COMMAND_RPC_IN_PEERS::response_t& res,
                   const connection_context* ctx);
  bool on_update(const COMMAND_RPC_UPDATE::request_t& req, COMMAND_RPC_UPDATE::response_t& res,
                 const connection_context* ctx);
  // Relay, synchronisation and backlog.
  bool on_relay_tx(const COMMAND_RPC_RELAY_TX::request_t& req, COMMAND_RPC_RELAY_TX::response_t& res,
                   lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_sync_info(const COMMAND_RPC_SYNC_INFO::request_t& req, COMMAND_RPC_SYNC_INFO::response_t& res,
                    lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_get_txpool_backlog(const COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::request_t& req,
                             COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t& res,
                             lattis::json_rpc::error& error, const connection_context* ctx);
  // Access paid for by hashing: work, nonces, spending, and the operator's
  // view of the statistics and the ledger.
  bool on_rpc_access_info(const COMMAND_RPC_ACCESS_INFO::request_t& req, COMMAND_RPC_ACCESS_INFO::response_t& res,
                          lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_rpc_access_submit_nonce(const COMMAND_RPC_ACCESS_SUBMIT_NONCE::request_t& req,
                                  COMMAND_RPC_ACCESS_SUBMIT_NONCE::response_t& res, lattis::json_rpc::error& error,
                                  const connection_context* ctx);
  bool on_rpc_access_pay(const COMMAND_RPC_ACCESS_PAY::request_t& req, COMMAND_RPC_ACCESS_PAY::response_t& res,
                         lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_rpc_access_tracking(const COMMAND_RPC_ACCESS_TRACKING::request_t& req,
                              COMMAND_RPC_ACCESS_TRACKING::response_t& res, lattis::json_rpc::error& error,
                              const connection_context* ctx);
  bool on_rpc_access_data(const COMMAND_RPC_ACCESS_DATA::request_t& req, COMMAND_RPC_ACCESS_DATA::response_t& res,
                          lattis::json_rpc::error& error, const connection_context* ctx);
  bool on_rpc_access_account(const COMMAND_RPC_ACCESS_ACCOUNT::request_t& req,
                             COMMAND_RPC_ACCESS_ACCOUNT::response_t& res, lattis::json_rpc::error& error,
                             const connection_context* ctx);
  // A template for `address` on `prev_block` (none: the chain's top) with the
  // extra nonce bytes in its miner transaction, and the offset of those bytes
  // in the template's blob (0 when there are none). `allow_unrelayed` admits
  // pool transactions that were never broadcast.
  bool get_block_template(const account_public_address& address, const crypto::hash* prev_block,
                          const blobdata& extra_nonce, std::size_t& reserved_offset, difficulty_type& difficulty,
                          std::uint64_t& height, std::uint64_t& expected_reward, block& b,
                          std::uint64_t& seed_height, crypto::hash& seed_hash, crypto::hash& next_seed_hash,
                          lattis::json_rpc::error& error, bool allow_unrelayed);

  // The forwarding offer every forwardable handler makes first: true when
  // the bootstrap daemon answered `command_path` (a path, or a JSON-RPC
  // method name in JSON_RPC mode) with "OK" or "PAYMENT REQUIRED"; `res` then
  // holds its answer marked untrusted and `r` is true. False: serve locally;
  // `res` is untouched (a failed forward leaves nothing of the remote answer
  // behind) and `r` is written only when a forward was attempted.
  // Defined in rpc/core_rpc_server_forwarding.h, which the handler files include.
  template <typename Request, typename Response>
  bool use_bootstrap_daemon_if_necessary(invoke_http_mode mode, const char* command_path, const Request& req,
                                         Response& res, bool& r);

  // The bootstrap flag as handlers read it: a daemon is set and the local
  // chain has not been found caught up with it.
  // Test seam: the payment ledger, null while payments are disabled.
  rpc_payment* payment_ledger() noexcept { return m_rpc_payment.get(); }

  // Test seam: the bootstrap flag as handlers read it.
  bool bootstrap_active() const;
  // Whether the handlers that are never forwarded (block count, block hash,
  // block submission) leave the call to the bootstrap daemon: the flag is
  // set, our node is not synchronised and the daemon is not marked failing
  // (see m_bootstrap_failing). Otherwise they answer from our own chain.
  bool bootstrap_stands_in();
  // "host:port" of the bootstrap daemon, empty without one.
  std::string bootstrap_daemon_address();
  bool was_bootstrap_ever_used() const;

  // Test seam: called by get_transactions between its chain and its pool
  // look-ups (a test mines a pool transaction there). Set before calls run.
  void set_between_tx_lookups_for_test(std::function<void()> step) { m_between_tx_lookups_for_test = std::move(step); }

 private:
  bool json_rpc_request(const lattis::net_utils::http::http_request_info& request,
                        lattis::net_utils::http::http_response_info& response, connection_context& context);
  // The payment step of a call that costs `price` credits: true when the
  // call may go on (also when it is free), false after the refusal was
  // written into the response's status.
  template <typename Response>
  bool pay_for_call(const connection_context* ctx, const std::string& client, std::uint64_t price,
                    const char* call, Response& res, rpc_tracker& tracker) {
    if (ctx != nullptr && m_free_loopback && !ctx->m_remote_address.empty() && ctx->m_remote_address.is_loopback())
      return true;
    return charge_for_call(ctx, client, price, call, false, res, tracker);
  }
  // The same without the free-loopback exemption; `same_ts` marks a further
  // charge inside one call.
  template <typename Response>
  bool charge_for_call(const connection_context* ctx, const std::string& client, std::uint64_t price,
                       const char* call, bool same_ts, Response& res, rpc_tracker& tracker) {
    if (ctx == nullptr) return true;
    if (!charge_payment(client, price, call, same_ts, res.status, res.credits, res.top_hash)) return false;
    tracker.pay(price);
    return true;
  }
  // The cumulative difficulty of the block `id` of height `height` on an
  // alternative chain, or of the main-chain block at `height` when `id` is
  // not an alternative block.
  difficulty_type cumulative_difficulty_of(const crypto::hash& id, std::uint64_t height);
  // The payment steps of a pool listing: one credit, then `price_per_tx`
  // credits per transaction the caller may see, rounded down, when that is
  // not 0. `visible` is that count; false after a refused charge wrote its
  // status.
  template <typename Response>
  bool charge_pool_listing(const std::string& client, const connection_context* ctx, const char* call,
                           double price_per_tx, Response& res, rpc_tracker& tracker, std::size_t& visible);
  // The hashes of the pool's transactions the caller may see, after their charges.
  template <typename Response>
  bool pool_hashes(const std::string& client, const connection_context* ctx, const char* call, Response& res,
                   rpc_tracker& tracker, std::vector<crypto::hash>& hashes);
  // One distribution per requested amount, in request order, appended to
  // `res`; false when one cannot be had (the ones before it stay).
  bool fill_output_distributions(const COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t& req,
                                 COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response_t& res);
  // The pool's changes since the client's time, charged per transaction and
  // id; true when the call ends here (a failure, a refused charge, or a
  // request for the pool only).
  bool answered_with_pool_changes(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req,
                                  COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, const connection_context* ctx,
                                  rpc_tracker& tracker);
  // Creates and loads the payment ledger; false when the options forbid it.
  bool init_payments(const boost::program_options::variables_map& vm, bool restricted,
                     const std::string& payment_address, const std::string& data_dir);

  core& m_core;
  i_rpc_node& m_p2p;

  // The template and submission handlers; generateblocks calls them with
  // `may_forward` and `refuse_while_forwarding` false, as its blocks are
  // always built and added here.
  bool block_template(const COMMAND_RPC_GETBLOCKTEMPLATE::request_t& req, COMMAND_RPC_GETBLOCKTEMPLATE::response_t& res,
                      lattis::json_rpc::error& error, const connection_context* ctx, bool may_forward);
  bool submit_block(const COMMAND_RPC_SUBMITBLOCK::request_t& req, COMMAND_RPC_SUBMITBLOCK::response_t& res,
                    lattis::json_rpc::error& error, const connection_context* ctx, bool refuse_while_forwarding);

  // No daemon, caught up, or the daemon marked failing with no check due
  // (read under shared ownership of m_bootstrap_lock); or our node
  // synchronised (asked after it), which clears the flag for good.
  bool bootstrap_declined_early();
  // The height check, at most every BOOTSTRAP_CHECK_INTERVAL_US. The daemon
  // to forward to, or null (also while it is marked failing and no check is
  // due); it stays while the forward lock is held.
  i_bootstrap_daemon* prepare_bootstrap_forward() LATTIS_REQUIRES(m_bootstrap_forward_lock);
  // Records that a forward was tried; one the daemon failed marks it
  // failing until its next height check.
  void mark_bootstrap_used(const std::string& command_name, bool failed);
  static bool accept_bootstrap_status(bool ok, const std::string& command_name, const std::string& status);
  std::map<std::string, bool> bootstrap_candidates();

  lattis::checked_mutex m_bootstrap_forward_lock;
  mutable lattis::checked_shared_mutex m_bootstrap_lock;
  // Replaced under both locks, so a holder of either finds it in place.
  std::unique_ptr<i_bootstrap_daemon> m_bootstrap_daemon LATTIS_GUARDED_BY(m_bootstrap_lock);  // null: none
  std::string m_node_proxy;  // set by init, before the server's threads start
  // Written under m_bootstrap_forward_lock while shared holders read it;
  // also cleared, without a lock, by any call that finds our node
  // synchronised (a height check running meanwhile may set it again, and
  // the next call clears it again).
  std::atomic<bool> m_bootstrap_active{false};
  // The daemon failed its last height check (no answer, out of sync, below
  // our checkpoints) or a forward since (no usable answer): calls are
  // answered here until the next check, which clears it when it passes.
  // Written as m_bootstrap_active is.
  std::atomic<bool> m_bootstrap_failing{false};
  std::int64_t m_last_height_check LATTIS_GUARDED_BY(m_bootstrap_lock) = 0;  // wall clock, µs
  bool m_bootstrap_ever_used LATTIS_GUARDED_BY(m_bootstrap_lock) = false;
  std::function<void()> m_between_tx_lookups_for_test;  // empty outside tests
  std::function<std::uint64_t()> m_open_connections;     // empty: no front

  bool m_restricted = false;
  lattis::checked_recursive_mutex m_fail_scores_lock;
  std::map<std::string, std::uint64_t> m_fail_scores LATTIS_GUARDED_BY(m_fail_scores_lock);
  bool m_no_rpc_ban = false;
  bool m_free_loopback = false;

  // The payment ledger, present while payments are enabled. Set by init
  // before the server's threads start; the ledger locks itself.
  std::unique_ptr<rpc_payment> m_rpc_payment;
  bool m_deinitialised = false;  // deinit ran: the destructor does not again
};

}  // namespace nodara
