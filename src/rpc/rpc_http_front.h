// The HTTP front of one RPC server: it owns the transport (the listening
// sockets, TLS, the login, the connection limits, the worker threads) and
// hands every request to the handlers, which answer it without knowing how
// it came. The handlers outlive the front: its threads stop before they go.
#pragma once

#include <cstdint>
#include <string>

#include <boost/program_options/variables_map.hpp>

#include "common/password.h"
#include "net/http_server_impl_base.h"

namespace nodara {

class core_rpc_server;

class rpc_http_front final : public lattis::http_server_impl_base {
 public:
  explicit rpc_http_front(core_rpc_server& handlers);
  // Stops the threads (waiting up to 10 s each) before the handlers can go.
  ~rpc_http_front() override;

  // Reads the transport's options, initialises the handlers with theirs
  // (`restricted`, `allow_rpc_payment`, `proxy`: see core_rpc_server::init),
  // sets up TLS and binds `port`. `prompt` asks for the RPC password when
  // "rpc-login" names only a user.
  bool init(const boost::program_options::variables_map& vm, bool restricted, const std::string& port,
            bool allow_rpc_payment, const std::string& proxy, const tools::login::password_prompt& prompt = {});

  bool handle_http_request(const lattis::net_utils::http::http_request_info& request,
                           lattis::net_utils::http::http_response_info& response,
                           lattis::net_utils::connection_context_base& context) override;

 private:
  bool store_generated_tls_keys(const std::string& base_path, bool restricted);

  core_rpc_server& m_handlers;
};

}  // namespace nodara
