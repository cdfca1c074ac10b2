#include "daemon/rpc_command_executor.h"

#include <stdexcept>
#include <utility>

#include "daemon/daemon_rpc_client.h"

namespace daemonize {

std::string fail_message_with_status(const std::string& fail_msg, const std::string& status) {
  if (status == "OK") return fail_msg;
  return fail_msg + " -- " + status;
}

t_command_runner::t_command_runner(std::uint32_t ip, std::uint16_t port, const std::optional<tools::login>& login,
                                   const lattis::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                                   nodara::core_rpc_server* rpc_server)
    : m_rpc_client(nullptr), m_rpc_server(rpc_server), m_is_rpc(is_rpc) {
  if (is_rpc) {
    std::optional<lattis::net_utils::http::login> http_login;
    if (login) http_login.emplace(login->username, login->password.password());
    m_rpc_client = std::make_unique<t_daemon_rpc_client>(ip, port, std::move(http_login), ssl_options);
  } else if (rpc_server == nullptr) {
    throw std::runtime_error("If not calling commands via RPC, rpc_server pointer must be non-null");
  }
}

t_command_runner::~t_command_runner() = default;

bool t_command_runner::every_request_answered() const {
  return !m_rpc_client || m_rpc_client->every_request_answered();
}

}  // namespace daemonize
