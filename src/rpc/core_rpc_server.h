// The node's HTTP RPC server. One instance serves the RPC port and, when one
// is configured, a second, restricted instance serves the restricted port;
// both answer wallets, miners and operators from the core and the
// peer-to-peer node.
//
// A call is restricted when it reaches a restricted server through a
// connection; calls made inside the process (no connection context) are
// never restricted and never charged. What a restricted server refuses is
// refused by the request map before any handler runs; what it hides, each
// handler hides.
//
// Lock roles: m_bootstrap_lock guards the bootstrap address, the bootstrap
// flag and m_bootstrap_ever_used; m_fail_scores_lock guards m_fail_scores and
// is held across the ban it may cause. No handler calls into the core while
// holding either.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"
#include "connection_context_base.h"
#include "http_base.h"
#include "http_server_impl_base.h"
#include "jsonrpc_structs.h"
#include "nodara_basic/difficulty.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/rpc_args.h"
#include "rpc/rpc_node.h"
#include "rpc/rpc_payment.h"

namespace nodara {

// "rpc-bind-port": the port of the unrestricted server; its default follows
// the network flags.
extern const command_line::arg_descriptor<std::string, false, true, 2> arg_rpc_bind_port;

// A 128-bit quantity as an answer carries it: the low 64 bits, the whole
// value as "0x" and lowercase hexadecimal digits, and the high 64 bits.
void split_difficulty(const difficulty_type& value, std::uint64_t& low, std::string& wide, std::uint64_t& top);

// The database size a restricted server shows: rounded up to whole steps of
// 5 GiB, so that it does not tell one node from another.
std::uint64_t restricted_database_size(std::uint64_t bytes);

class core_rpc_server final : public lattis::http_server_impl_base {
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
  ~core_rpc_server() override;

  static void register_options(boost::program_options::options_description& desc);

  // Reads the options, sets up the bootstrap daemon and TLS, and binds.
  // `prompt` asks for the RPC password when "rpc-login" names only a user.
  bool init(const boost::program_options::variables_map& vm, bool restricted, const std::string& port,
            bool allow_rpc_payment, const std::string& proxy, const rpc_args::password_prompt& prompt = {});

  bool handle_http_request(const lattis::net_utils::http::http_request_info& request,
                           lattis::net_utils::http::http_response_info& response,
                           connection_context& context) override;
  bool handle_http_request_map(const lattis::net_utils::http::http_request_info& request,
                               lattis::net_utils::http::http_response_info& response, connection_context& context);

  bool set_bootstrap_daemon(const std::string& address, const std::optional<lattis::net_utils::http::login>& login,
                            const std::string& proxy);
  bool set_bootstrap_daemon(const std::string& address, const std::string& username_password,
                            const std::string& proxy);
  std::map<std::string, bool> list_public_nodes(std::uint32_t credits_per_hash_threshold);

  bool charge_payment(const std::string& client, std::uint64_t payment, const std::string& call, bool same_ts,
                      std::string& message, std::uint64_t& credits, std::string& top_hash);
  bool is_core_ready();
  bool add_host_fail(const connection_context* context, unsigned int score = 1);
  bool is_restricted() const noexcept { return m_restricted; }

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
  bool on_getblockcount(const COMMAND_RPC_GETBLOCKCOUNT::request_t& req, COMMAND_RPC_GETBLOCKCOUNT::response_t& res,
                        const connection_context* ctx);

  // The forwarding offer every forwardable handler makes first. It answers
  // "not forwarded" until calls can be forwarded to a bootstrap daemon.
  template <typename Response>
  bool use_bootstrap_daemon_if_necessary(Response& res) {
    res.untrusted = false;
    return false;
  }

  // Test seam: the payment ledger, null while payments are disabled.
  rpc_payment* payment_ledger() noexcept { return m_rpc_payment.get(); }

  // Test seam: the bootstrap flag as handlers read it.
  bool bootstrap_active() const;

 private:
  bool json_rpc_request(const lattis::net_utils::http::http_request_info& request,
                        lattis::net_utils::http::http_response_info& response, connection_context& context);
  bool store_generated_tls_keys(const std::string& base_path);
  // Creates and loads the payment ledger; false when the options forbid it.
  bool init_payments(const boost::program_options::variables_map& vm, bool restricted,
                     const std::string& payment_address, const std::string& data_dir);

  core& m_core;
  i_rpc_node& m_p2p;

  mutable std::shared_mutex m_bootstrap_lock;
  std::string m_bootstrap_address;  // empty: no bootstrap daemon
  std::string m_node_proxy;
  bool m_bootstrap_active = false;
  std::int64_t m_last_height_check = 0;
  bool m_bootstrap_ever_used = false;

  bool m_restricted = false;
  std::recursive_mutex m_fail_scores_lock;
  std::map<std::string, std::uint64_t> m_fail_scores;
  bool m_no_rpc_ban = false;
  bool m_free_loopback = false;

  // The payment ledger, present while payments are enabled. Set by init
  // before the server's threads start; the ledger locks itself.
  std::unique_ptr<rpc_payment> m_rpc_payment;
};

}  // namespace nodara
