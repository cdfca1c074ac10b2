// The client of the remote node that answers RPC calls for us while our own
// chain catches up: a fixed address given by the operator, or one picked by
// a node selector among the public nodes we know.
//
// Every call follows one sequence: ensure_server (in automatic mode a node
// is chosen whenever the client is not connected), one HTTP exchange bounded
// by CALL_TIMEOUT as a whole, then report_call_result, which in automatic
// mode retires a node that failed or asked to be paid. Its answers are
// untrusted: they come back loaded into the caller's structure only.
//
// The RPC server lets one forward run at a time; inside, the HTTP client
// keeps its own lock and the selector lock guards every selector call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "checked_mutex.h"
#include "net/abstract_http_client.h"
#include "net/http_base.h"
#include "rpc/bootstrap_invoke.h"
#include "rpc/bootstrap_node_selector.h"

namespace net::http {
class client;
}  // namespace net::http

namespace nodara {

// How a call goes to the bootstrap daemon.
enum class invoke_http_mode : int { JSON = 0, BINARY = 1, JSON_RPC = 2 };

// What became of one call to the remote node.
enum class call_outcome {
  loaded,   // it answered, and the answer loaded into the response
  refused,  // it answered with a JSON-RPC error object: alive, and it said no
  failed,   // no usable answer: no server, no connection, no answer in time,
            // another HTTP code, or a body that does not load
};

// False, logged, for a value no call shape has.
bool valid_invoke_http_mode(invoke_http_mode mode);

// TLS towards a bootstrap daemon at `address`: detected, with the server
// checked against the system's authorities. An address that asks for
// "https" gets TLS only, so a server that fails the check is refused instead
// of being used unchecked (or in plain text).
lattis::net_utils::ssl_options_t bootstrap_tls_options(const std::string& address);

class bootstrap_daemon {
 public:
  // The whole of one exchange with the remote node.
  static constexpr std::chrono::milliseconds CALL_TIMEOUT{15000};
  static constexpr const char* LOG_CATEGORY = "daemon.rpc.bootstrap_daemon";
  // The one reply status that retires an automatically chosen node although
  // the call itself worked.
  static constexpr std::string_view PAYMENT_REQUIRED = "PAYMENT REQUIRED";

  // Automatic mode: nodes come from `selector`. Throws std::runtime_error
  // for a proxy that is not an IP address with a port.
  bootstrap_daemon(std::unique_ptr<bootstrap_node::selector> selector, const std::string& proxy);
  // Fixed mode. Throws std::runtime_error for a bad proxy, or an address or
  // login the URL parser refuses.
  bootstrap_daemon(const std::string& address, const std::optional<lattis::net_utils::http::login>& credentials,
                   const std::string& proxy);
  ~bootstrap_daemon();
  bootstrap_daemon(const bootstrap_daemon&) = delete;
  bootstrap_daemon& operator=(const bootstrap_daemon&) = delete;

  // "host:port" of the current server; empty when none is set. Never waits
  // for a running exchange.
  std::string address();
  // The remote node's height and target height, when it answered "OK".
  std::optional<std::pair<std::uint64_t, std::uint64_t>> query_height();
  bool ensure_server();
  // Returns `success` unchanged; retires the node in automatic mode when the
  // call failed or the reply was exactly "PAYMENT REQUIRED".
  bool report_call_result(bool success, const std::string& status);

  // The call's result is reported (report_call_result) whenever a server
  // was there to send it to; a JSON-RPC error counts as a failed call there.
  template <typename Request, typename Response>
  call_outcome invoke(invoke_http_mode mode, const std::string& name, const Request& req, Response& res) {
    if (!ensure_server()) return call_outcome::failed;
    bool ok = false;
    bool refused = false;
    switch (mode) {
      case invoke_http_mode::JSON:
        ok = bootstrap_invoke::invoke_http_json(transport(), name, req, res, CALL_TIMEOUT);
        break;
      case invoke_http_mode::BINARY:
        ok = bootstrap_invoke::invoke_http_bin(transport(), name, req, res, CALL_TIMEOUT);
        break;
      case invoke_http_mode::JSON_RPC: {
        lattis::json_rpc::error error;
        ok = bootstrap_invoke::invoke_http_json_rpc(transport(), name, req, res, CALL_TIMEOUT, error);
        refused = !ok && (error.code != 0 || !error.message.empty());
        break;
      }
    }
    report_call_result(ok, res.status);
    if (ok) return call_outcome::loaded;
    return refused ? call_outcome::refused : call_outcome::failed;
  }

 private:
  lattis::net_utils::http::abstract_http_client& transport();
  void set_proxy(const std::string& proxy);
  bool set_server(const std::string& address, const std::optional<lattis::net_utils::http::login>& credentials);

  std::unique_ptr<net::http::client> m_http;  // locks itself, for a whole exchange
  lattis::checked_mutex m_address_lock;
  std::string m_address LATTIS_GUARDED_BY(m_address_lock);
  lattis::checked_mutex m_selector_lock;
  // Null in fixed mode; set at construction, every call into it under its lock.
  const std::unique_ptr<bootstrap_node::selector> m_selector LATTIS_PT_GUARDED_BY(m_selector_lock);
};

}  // namespace nodara
