// The console's HTTP client of a running node. Every request makes its own
// connection and closes it at the end, so no connection outlives a command;
// the node's answer is untrusted and read by the structures' key maps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/scoped_message_writer.h"
#include "storages/http_abstract_invoke.h"
#include "net/http_client.h"
#include "net/ssl_options.h"

namespace daemonize {

class t_daemon_rpc_client {
 public:
  // Both the connection and the answer wait at most this long: some node
  // calls (saving, popping blocks) take minutes on a large chain.
  static constexpr std::chrono::milliseconds TIMEOUT{210000};
  static constexpr const char* JSON_RPC_PATH = "/json_rpc";
  static constexpr const char* JSON_RPC_ID = "0";

  // `ip` in network byte order. Makes no connection.
  t_daemon_rpc_client(std::uint32_t ip, std::uint16_t port,
                      std::optional<lattis::net_utils::http::login> login,
                      lattis::net_utils::ssl_options_t ssl_options);
  t_daemon_rpc_client(const t_daemon_rpc_client&) = delete;
  t_daemon_rpc_client& operator=(const t_daemon_rpc_client&) = delete;

  // One plain JSON request to `relative_url`. True when the node answered
  // with status "OK"; otherwise the failure has been printed.
  template <typename C>
  bool rpc_request(const typename C::request& req, typename C::response& res, const std::string& relative_url,
                   const std::string& fail_msg) {
    return exchange(fail_msg, "-- rpc_request: ", res, [&] {
      return lattis::net_utils::invoke_http_json(relative_url, req, res, m_http_client, TIMEOUT, "POST");
    });
  }

  // One JSON-RPC 2.0 call of `method_name`; the same result as rpc_request.
  // An error object is the node's answer too: it refused the call.
  template <typename C>
  bool json_rpc_request(const typename C::request& req, typename C::response& res, const std::string& method_name,
                        const std::string& fail_msg) {
    return exchange(fail_msg, " -- json_rpc_request: ", res, [&] {
      lattis::json_rpc::error error{};
      return lattis::net_utils::invoke_http_json_rpc(JSON_RPC_PATH, method_name, req, res, error, m_http_client,
                                                     TIMEOUT, "POST", std::string(JSON_RPC_ID)) ||
             error.code != 0 || !error.message.empty();
    });
  }

  // The client itself, for the liveness check that only connects.
  lattis::net_utils::http::http_simple_client& http_client() { return m_http_client; }
  // "Couldn't connect to daemon: host:port" through the failure writer.
  void report_connect_failure();
  // False once a request found no node at the address or got no answer it
  // could read (a refused login, say): the command did not run there.
  bool every_request_answered() const { return !m_unanswered; }

 private:
  // Connects, runs `invoke` (true when the node answered), reports a failure
  // with the response's status, and disconnects in every case, also when
  // `invoke` throws.
  template <typename Response, typename Invoke>
  bool exchange(const std::string& fail_msg, const char* form, const Response& res, Invoke invoke) {
    if (!m_http_client.connect(TIMEOUT)) {
      m_unanswered = true;
      report_connect_failure();
      return false;
    }
    disconnect_guard guard(m_http_client);
    const bool answered = invoke();
    if (!answered) m_unanswered = true;
    const bool ok = answered && res.status == "OK";
    if (!ok) tools::fail_msg_writer() << fail_msg << form << res.status;
    return ok;
  }

  // Disconnects when it ends; a failing disconnect never escapes.
  class disconnect_guard {
   public:
    explicit disconnect_guard(lattis::net_utils::http::http_simple_client& client) : m_client(client) {}
    ~disconnect_guard();
    disconnect_guard(const disconnect_guard&) = delete;
    disconnect_guard& operator=(const disconnect_guard&) = delete;

   private:
    lattis::net_utils::http::http_simple_client& m_client;
  };

  lattis::net_utils::http::http_simple_client m_http_client;
  std::string m_host;
  std::string m_port;
  bool m_unanswered = false;
};

}  // namespace daemonize
