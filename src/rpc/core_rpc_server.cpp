/*
 * Reads the RPC options, sets up the optional payment ledger and the bootstrap daemon, and answers
 * HTTP requests through one entry that turns failures into status codes. init has to run first,
 * because it fills the restriction, ban and payment state that the later calls read. The ledger
 * pointer is the switch for payments: while it is empty charge_payment lets calls through free,
 * and once init_payments has made it they need a signature and enough credit. deinit stores the
 * ledger, and the destructor calls it if that has not happened yet.
 */
#include "rpc/core_rpc_server.h"
#include "rpc/json_rpc_dispatch.h"

#include <stdexcept>

#include "common/command_line.h"
#include "log/escape_for_log.h"
#include "hex.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_core/core.h"
#include "nodara_core/core_options.h"
#include "rpc/bootstrap_daemon.h"
#include "rpc/rpc_args.h"
#include "rpc/rpc_node.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_signature.h"
#include "rpc/rpc_transport_options.h"

namespace nodara {
namespace {

namespace opt {
// init takes the restriction from its own argument, not from this descriptor.
const command_line::arg_descriptor<bool> restricted_rpc = {
    "restricted-rpc",
    "Restrict RPC to view only commands and do not return privacy sensitive data in RPC calls", false};
const command_line::arg_descriptor<std::string> bootstrap_daemon_address = {
    "bootstrap-daemon-address",
    "URL of a 'bootstrap' remote daemon that the connected wallets can use while this daemon is still not fully "
    "synced.\nUse 'auto' to enable automatic public nodes discovering and bootstrap daemon switching",
    ""};
const command_line::arg_descriptor<std::string> bootstrap_daemon_login = {
    "bootstrap-daemon-login", "Specify username:password for the bootstrap daemon login", ""};
const command_line::arg_descriptor<std::string> bootstrap_daemon_proxy = {
    "bootstrap-daemon-proxy", "<ip>:<port> socks proxy to use for bootstrap daemon connections", ""};
const command_line::arg_descriptor<std::string> rpc_payment_address = {
    "rpc-payment-address", "Restrict RPC to clients sending micropayment to this address", ""};
const command_line::arg_descriptor<std::uint64_t> rpc_payment_difficulty = {
    "rpc-payment-difficulty", "Restrict RPC to clients sending micropayment at this difficulty", 1000};
const command_line::arg_descriptor<std::uint64_t> rpc_payment_credits = {
    "rpc-payment-credits", "Restrict RPC to clients sending micropayment, yields that many credits per payment",
    100};
const command_line::arg_descriptor<bool> rpc_payment_allow_free_loopback = {
    "rpc-payment-allow-free-loopback", "Allow free access from the loopback address (ie, the local host)", false};
}  // namespace opt

}  // namespace

// Each network has its own default port.
const command_line::arg_descriptor<std::string, false, true, 2> arg_rpc_bind_port = {
    "rpc-bind-port",
    "Port for RPC server",
    "18081",
    {{&arg_testnet_on, &arg_stagenet_on}},
    [](std::array<bool, 2> flags, bool defaulted, std::string value) -> std::string {
      // The flags come in the order of the descriptors listed above, testnet and then stagenet. A
      // port the operator typed has `defaulted` false and is kept on every network.
      if (flags[0] && defaulted) return "28081";
      if (flags[1] && defaulted) return "38081";
      return value;
    }};

core_rpc_server::core_rpc_server(core& cr, i_rpc_node& p2p) : m_core(cr), m_p2p(p2p) {}

core_rpc_server::~core_rpc_server() {
  if (!m_deinitialised) deinit();
}

bool core_rpc_server::deinit() {
  // Set before the store, so a store that fails is reported once to the caller and not tried again
  // by the destructor. With no ledger there is nothing to write and the result is true.
  m_deinitialised = true;
  return !m_rpc_payment || m_rpc_payment->store();
}

void core_rpc_server::register_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_rpc_bind_port);
  command_line::add_arg(desc, rpc_transport_options::rpc_restricted_bind_port);
  command_line::add_arg(desc, opt::restricted_rpc);
  command_line::add_arg(desc, opt::bootstrap_daemon_address);
  command_line::add_arg(desc, opt::bootstrap_daemon_login);
  command_line::add_arg(desc, opt::bootstrap_daemon_proxy);
  rpc_args::register_options(desc, true);
  command_line::add_arg(desc, opt::rpc_payment_address);
  command_line::add_arg(desc, opt::rpc_payment_difficulty);
  command_line::add_arg(desc, opt::rpc_payment_credits);
  command_line::add_arg(desc, opt::rpc_payment_allow_free_loopback);
  command_line::add_arg(desc, rpc_transport_options::rpc_max_connections_per_public_ip);
  command_line::add_arg(desc, rpc_transport_options::rpc_max_connections_per_private_ip);
  command_line::add_arg(desc, rpc_transport_options::rpc_max_connections);
  command_line::add_arg(desc, rpc_transport_options::rpc_response_soft_limit);
}

// Checks everything before it changes any state: a false return, its cause already logged, leaves
// no ledger behind and advertises nothing to peers.
bool core_rpc_server::init_payments(const boost::program_options::variables_map& vm, bool restricted,
                                    const std::string& payment_address, const std::string& data_dir) {
  // An unrestricted server lets anyone set their own balance; only the test
  // chain may run one with payments.
  if (!restricted && m_core.get_nettype() != FAKECHAIN) {
    MCFATAL(json_rpc_frame::LOG_CATEGORY,
            "RPC payment enabled, but server is not restricted, anyone can adjust their balance to bypass payment");
    return false;
  }
  address_parse_info info;
  if (!get_account_address_from_str(info, m_core.get_nettype(), payment_address)) {
    MCFATAL(json_rpc_frame::LOG_CATEGORY, "Invalid payment address: " << lattis::escape_for_log(payment_address));
    return false;
  }
  if (info.is_subaddress) {
    MCFATAL(json_rpc_frame::LOG_CATEGORY, "Payment address may not be a subaddress: " << lattis::escape_for_log(payment_address));
    return false;
  }
  const std::uint64_t diff = command_line::get_arg(vm, opt::rpc_payment_difficulty);
  const std::uint64_t credits = command_line::get_arg(vm, opt::rpc_payment_credits);
  // The difficulty divides the credits further down, so it must not be 0. Zero credits would be
  // advertised as 0, a value list_public_nodes accepts whatever its threshold.
  if (diff == 0 || credits == 0) {
    MCFATAL(json_rpc_frame::LOG_CATEGORY, "Payments difficulty and/or payments credits are 0, but a payment address was given");
    return false;
  }
  m_free_loopback = command_line::get_arg(vm, opt::rpc_payment_allow_free_loopback);
  m_rpc_payment = std::make_unique<rpc_payment>(info.address, diff, credits);
  m_rpc_payment->load(data_dir);
  // Peers learn the credits per hash scaled by 2^24, computed in single
  // precision as peers compute it; a value past 32 bits is advertised as the
  // largest one rather than converted out of range.
  const float scaled = static_cast<float>(credits) * 16777216.0f / static_cast<float>(diff);
  // With the defaults of 100 credits at difficulty 1000 this is 100 * 16777216 / 1000, advertised
  // as 1677721 once the fraction is cut off.
  m_p2p.set_rpc_credits_per_hash(scaled >= 4294967296.0f ? UINT32_MAX : static_cast<std::uint32_t>(scaled));
  return true;
}

// Fails in two ways a caller must handle: a payment setup that cannot run returns false, while a
// refused bootstrap setting throws std::runtime_error with the reason.
bool core_rpc_server::init(const boost::program_options::variables_map& vm, bool restricted,
                           bool allow_rpc_payment, const std::string& proxy) {
  m_node_proxy = proxy;
  m_restricted = restricted;
  m_no_rpc_ban = command_line::get_arg(vm, rpc_args::descriptors().disable_rpc_ban);

  const std::string payment_address = command_line::get_arg(vm, opt::rpc_payment_address);
  // When allow_rpc_payment is false a configured payment address is not even parsed: no ledger is
  // made here, and charge_payment treats calls as free.
  if (!payment_address.empty() && allow_rpc_payment &&
      !init_payments(vm, restricted, payment_address, command_line::get_arg(vm, arg_data_dir)))
    return false;
  // A bootstrap daemon address or proxy that cannot be used ends start-up:
  // the operator learns it now, not from wallets that never get answers.
  std::string bootstrap_error;
  if (!set_bootstrap_daemon(command_line::get_arg(vm, opt::bootstrap_daemon_address),
                            command_line::get_arg(vm, opt::bootstrap_daemon_login),
                            command_line::get_arg(vm, opt::bootstrap_daemon_proxy), &bootstrap_error))
    throw std::runtime_error(bootstrap_error);
  return true;
}

// Asks the server's own handler, with no connection context, and maps "host:port" to whether the
// node is on the white list. Any failure gives an empty map, the same as knowing no nodes.
std::map<std::string, bool> core_rpc_server::list_public_nodes(std::uint32_t threshold) {
  COMMAND_RPC_GET_PUBLIC_NODES::request request;
  COMMAND_RPC_GET_PUBLIC_NODES::response response;
  request.gray = true;
  request.white = true;
  request.include_blocked = false;
  if (!on_get_public_nodes(request, response, nullptr) || response.status != "OK") return {};
  std::map<std::string, bool> result;
  const auto take = [&](const std::vector<public_node>& nodes, bool white) {
    for (const public_node& node : nodes) {
      // Nodes advertising 0 are always taken. A threshold of 500 also admits those at 500 or more
      // and drops one at 499; a threshold of 0 admits no node that advertises credits.
      if (node.rpc_credits_per_hash == 0 || (threshold > 0 && node.rpc_credits_per_hash >= threshold))
        result.emplace(node.host + ":" + std::to_string(node.rpc_port), white);
    }
  };
  // White goes first because emplace keeps an existing entry: an address found in both lists stays
  // marked white.
  take(response.white, true);
  take(response.gray, false);
  return result;
}

bool core_rpc_server::charge_payment(const std::string& client, std::uint64_t payment, const std::string& call,
                                     bool same_ts, std::string& message, std::uint64_t& credits,
                                     std::string& top_hash) {
  // Without a payment ledger every call is free.
  if (!m_rpc_payment) {
    credits = 0;
    return true;
  }
  // Filled in before the checks, so a client that is turned away still learns the current chain
  // top. On a server without a ledger it is left untouched.
  top_hash = lattis::string_tools::pod_to_hex(m_core.get_chain_top().id);
  crypto::public_key client_key;
  std::uint64_t ts = 0;
  // The client string yields both the key that names the account and the timestamp handed to pay,
  // so nothing can be charged until it verifies.
  if (!verify_rpc_payment_signature(client, client_key, ts)) {
    credits = 0;
    message = "Client signature does not verify for " + call;
    return false;
  }
  if (!m_rpc_payment->pay(client_key, ts, payment, call, same_ts, credits)) {
    // Must stay equal to i_bootstrap_daemon::PAYMENT_REQUIRED, the reply status on which a
    // forwarding node in automatic mode retires the server that sent it.
    message = "PAYMENT REQUIRED";
    return false;
  }
  return true;
}

// With synchronisation switched off the core never counts as ready, whatever is_synchronized says.
bool core_rpc_server::is_core_ready() { return !m_p2p.no_sync() && m_p2p.is_synchronized(); }

// Returns true when the score was added, whether or not that led to a ban, and false when the host
// is exempt or cannot be blocked.
bool core_rpc_server::add_host_fail(const connection_context* context, unsigned int score) {
  if (context == nullptr || context->m_remote_address.empty() || !context->m_remote_address.is_blockable() ||
      m_no_rpc_ban)
    return false;
  // The node's own wallets and tools reach it over loopback: a few bad calls
  // of one of them must not ban the machine from its own node and its peers.
  if (context->m_remote_address.is_loopback()) return false;
  // Guards the score map and the reference taken from it below, and stays held while block_host
  // runs.
  lattis::scoped_lock lock(m_fail_scores_lock);
  const std::string host = context->m_remote_address.host_str();
  // Keyed by host without the port, so failures on separate connections add up. A host seen for
  // the first time starts at 0.
  std::uint64_t& fails = m_fail_scores[host];
  fails += score;
  MCDEBUG(json_rpc_frame::LOG_CATEGORY, "Host " << host << " fail score=" << fails);
  if (fails > FAIL_SCORE_LIMIT) {
    // Starting over at 1 gives the host a fresh allowance after the ban; keeping the old score
    // would ban it again at its next failure. Reaching the limit exactly does not ban yet.
    fails = 1;
    m_p2p.block_host(context->m_remote_address, FAIL_BAN_SECONDS, false);
  }
  return true;
}

bool core_rpc_server::handle_http_request(const lattis::net_utils::http::http_request_info& request,
                                          lattis::net_utils::http::http_response_info& response,
                                          connection_context& context) {
  MCINFO(json_rpc_frame::LOG_CATEGORY, "HTTP [" << context.m_remote_address.host_str() << "] " << lattis::escape_for_log(request.m_method_text) << " "
                                << lattis::escape_for_log(request.m_URI));
  // Set before the handlers run, so a status one of them chooses itself is not overwritten.
  response.m_status_code = 200;
  response.m_status_text = "Ok";
  try {
    if (!handle_http_request_map(request, response, context)) {
      response.m_status_code = 404;
      response.m_status_text = "Not found";
    }
  } catch (const std::exception& e) {
    // The exception text may repeat client input, so it is escaped, and it goes to the log only:
    // the status line stays generic. The rate limit keeps a request that fails repeatedly from
    // flooding the log.
    MCERROR_LIMITED(json_rpc_frame::STATE_LOG_CATEGORY,
                    context << "Exception in handle_http_request_map: " << lattis::escape_for_log(e.what()));
    response.m_status_code = 500;
    response.m_status_text = "Internal Server Error";
  }
  // True after a 404 or 500 as well, since the outcome travels in the response and not in the
  // return value.
  return true;
}

}  // namespace nodara
