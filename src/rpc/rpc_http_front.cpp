#include "rpc/rpc_http_front.h"

#include <boost/asio/ip/address.hpp>
#include <boost/filesystem/path.hpp>

#include "common/command_line.h"
#include "crypto/random.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"
#include "net/http_tcp_server.h"
#include "net/listeners_bound.h"
#include "nodara_core/core_options.h"
#include "rpc/core_rpc_server.h"
#include "rpc/json_rpc_dispatch.h"
#include "rpc/rpc_args.h"
#include "rpc/rpc_node.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_transport_options.h"

namespace nodara {
namespace {

namespace transport = rpc_transport_options;

constexpr const char* TLS_FILE_BASE = "rpc_ssl";

// An IPv4 bind address outside 127.0.0.0/8; a text that is no IPv4 address
// is not judged.
bool is_public_ipv4(const std::string& text) {
  boost::system::error_code error;
  const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(text, error);
  return !error && address.to_bytes()[0] != 127;
}

// The addresses a server binds: the restricted ones when this is the
// restricted server on the restricted port.
// The addresses a server binds, and the options that named them.
struct rpc_bind_addresses {
  std::string ip;
  std::string ipv6;
  const char* ip_option;
  const char* ipv6_option;
};

rpc_bind_addresses choose_rpc_bind_addresses(const boost::program_options::variables_map& vm, bool restricted,
                                             const std::string& port, const rpc_args& args) {
  const rpc_args::descriptors arg;
  rpc_bind_addresses bind{args.bind_ip, args.bind_ipv6_address, arg.rpc_bind_ip.name, arg.rpc_bind_ipv6_address.name};
  if (restricted && !command_line::is_arg_defaulted(vm, transport::rpc_restricted_bind_port) &&
      command_line::has_arg(vm, transport::rpc_restricted_bind_port) &&
      command_line::get_arg(vm, transport::rpc_restricted_bind_port) == port) {
    bind = {args.restricted_bind_ip, args.restricted_bind_ipv6_address, arg.rpc_restricted_bind_ip.name,
            arg.rpc_restricted_bind_ipv6_address.name};
  }
  return bind;
}

// A certificate and key kept from an earlier start are used instead of new
// ones (which are then not stored); false when only one of the two exists.
bool adopt_stored_tls_keys(const std::string& tls_base, lattis::net_utils::ssl_options_t& ssl_options,
                           bool& store_key) {
  const std::string crt = tls_base + ".crt";
  const std::string key = tls_base + ".key";
  const bool have_crt = lattis::file_io::file_exists(crt);
  const bool have_key = lattis::file_io::file_exists(key);
  if (have_crt != have_key) {
    MCFATAL(json_rpc_frame::LOG_CATEGORY,
            "Certificate (.crt) and private key (.key) files must both exist or both not exist at path: "
                << tls_base);
    return false;
  }
  if (have_crt) {
    ssl_options.authentication.key_file = key;
    ssl_options.authentication.certificate_file = crt;
    store_key = false;
  }
  return true;
}

struct rpc_connection_limits {
  std::uint64_t per_public = 0;
  std::uint64_t per_private = 0;
  std::uint64_t max_connections = 0;
};

// False when a per-address limit exceeds the total.
bool read_rpc_connection_limits(const boost::program_options::variables_map& vm, rpc_connection_limits& limits) {
  limits.per_public = command_line::get_arg(vm, transport::rpc_max_connections_per_public_ip);
  limits.per_private = command_line::get_arg(vm, transport::rpc_max_connections_per_private_ip);
  limits.max_connections = command_line::get_arg(vm, transport::rpc_max_connections);
  if (limits.max_connections < limits.per_public) {
    MCFATAL(json_rpc_frame::LOG_CATEGORY, transport::rpc_max_connections_per_public_ip.name << " is bigger than "
                                                                      << transport::rpc_max_connections.name);
    return false;
  }
  if (limits.max_connections < limits.per_private) {
    MCFATAL(json_rpc_frame::LOG_CATEGORY, transport::rpc_max_connections_per_private_ip.name << " is bigger than "
                                                                       << transport::rpc_max_connections.name);
    return false;
  }
  return true;
}

}  // namespace

rpc_http_front::rpc_http_front(core_rpc_server& handlers) : m_handlers(handlers) {}

rpc_http_front::~rpc_http_front() {
  send_stop_signal();
  timed_wait_server_stop(10000);
  // The handlers may answer calls from inside the process after this.
  m_handlers.set_open_connections_source({});
}

bool rpc_http_front::init(const boost::program_options::variables_map& vm, bool restricted, const std::string& port,
                          bool allow_rpc_payment, const std::string& proxy,
                          const tools::login::password_prompt& prompt) {
  m_net_server->set_threads_prefix("RPC");
  m_net_server->set_connection_filter(&m_handlers.node());

  std::optional<rpc_args> args = rpc_args::process(vm, true, prompt);
  if (!args) return false;

  const rpc_bind_addresses bind = choose_rpc_bind_addresses(vm, restricted, port, *args);
  if (!m_handlers.init(vm, restricted, allow_rpc_payment, proxy)) return false;
  if (rpc_payment* ledger = m_handlers.payment_ledger()) {
    // Idle records and old hash history go once a minute.
    m_net_server->add_idle_callback([ledger] { return ledger->housekeeping(); },
                                    core_rpc_server::PAYMENT_HOUSEKEEPING_MS);
  } else if (is_public_ipv4(bind.ip)) {
    MCWARNING(json_rpc_frame::LOG_CATEGORY,
              "The RPC server is accessible from the outside, but no RPC payment was setup. RPC access will be free "
              "for all.");
  }
  m_handlers.set_open_connections_source([this] { return m_net_server->get_config().connection_count(); });

  std::optional<lattis::net_utils::http::login> http_login;
  if (args->login)
    http_login.emplace(args->login->username, args->login->password.password());

  lattis::net_utils::ssl_options_t ssl_options = std::move(args->ssl_options);
  bool store_key = !restricted && ssl_options.support_mode != lattis::net_utils::ssl_support_t::disabled &&
                   ssl_options.authentication.certificate_file.empty();
  const std::string data_dir = command_line::get_arg(vm, arg_data_dir);
  const std::string tls_base = (boost::filesystem::path(data_dir) / TLS_FILE_BASE).string();
  if (store_key && !adopt_stored_tls_keys(tls_base, ssl_options, store_key)) return false;

  rpc_connection_limits limits;
  if (!read_rpc_connection_limits(vm, limits)) return false;

  const bool inited = lattis::http_server_impl_base::init(
      [](std::size_t count, std::uint8_t* out) { crypto::generate_random_bytes_thread_safe(count, out); }, port,
      bind.ip, bind.ipv6, args->use_ipv6, args->require_ipv4, std::move(args->access_control_origins),
      std::move(http_login), std::move(ssl_options), limits.per_public, limits.per_private, limits.max_connections,
      command_line::get_arg(vm, transport::rpc_response_soft_limit));
  m_net_server->get_config().m_max_request_bytes = core_rpc_server::MAX_REQUEST_BYTES;
  if (!lattis::net_utils::asked_listeners_bound(*m_net_server, "daemon.rpc.state",
                                                {bind.ip_option, bind.ip, args->require_ipv4},
                                                {bind.ipv6_option, bind.ipv6, args->use_ipv6}))
    return false;

  if (store_key && inited && !store_generated_tls_keys(tls_base, restricted)) return false;
  return inited;
}

bool rpc_http_front::store_generated_tls_keys(const std::string& base_path, bool restricted) {
  const boost::system::error_code error =
      lattis::net_utils::store_ssl_keys(m_net_server->get_shared_state().ssl_context, base_path);
  if (error) {
    MCFATAL(json_rpc_frame::LOG_CATEGORY, "Failed to store HTTP SSL cert/key for " << (restricted ? "restricted " : "")
                                                                   << "RPC server: " << error.message());
    return false;
  }
  return true;
}

bool rpc_http_front::handle_http_request(const lattis::net_utils::http::http_request_info& request,
                                         lattis::net_utils::http::http_response_info& response,
                                         lattis::net_utils::connection_context_base& context) {
  return m_handlers.handle_http_request(request, response, context);
}

}  // namespace nodara
