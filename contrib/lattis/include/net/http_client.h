// The node's HTTP/1.1 client: one server at a time over one kept-alive
// connection, one request and one whole response per call, optional TLS and
// digest logins (one retry after a 401 whose challenge it can answer).
//
// The server's answers are untrusted (bootstrap nodes, update hosts), so a
// response is bounded by a body limit and by a deadline for the whole
// exchange, both set by the caller; and since every request text is built by
// joining lines, a URI, method, host or extra field holding CR, LF or NUL
// fails the call instead of splitting the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "checked_mutex.h"
#include "net/abstract_http_client.h"
#include "net/http_auth.h"
#include "net/http_response_reader.h"
#include "net/net_helper.h"

namespace lattis {
namespace net_utils {
namespace http {

class http_simple_client : public abstract_http_client {
 public:
  // Body limit of a fresh client: the most an HTTP server of the node queues
  // for one connection.
  static constexpr std::uint64_t DEFAULT_MAX_BODY = 100 * 1024 * 1024;
  // Deadline of one exchange of a fresh client. Each read is bounded by the
  // call's timeout, but a server that sends a byte now and then within it
  // would hold the caller for ever. Ten minutes is far beyond any answer of
  // a node (a body of the largest size above at 170 KiB/s); callers that
  // move more, such as downloads, set their own.
  static constexpr std::chrono::milliseconds DEFAULT_EXCHANGE_DEADLINE{10 * 60 * 1000};

  http_simple_client();
  ~http_simple_client() override = default;

  using abstract_http_client::set_server;
  // Always drops the current connection and the login session.
  void set_server(std::string host, std::string port, std::optional<login> user, ssl_options_t ssl) override;
  void set_auto_connect(bool auto_connect) override { m_auto_connect = auto_connect; }
  bool connect(std::chrono::milliseconds timeout) override;
  bool disconnect() override;
  bool interrupt() override;
  bool is_connected(bool* ssl = nullptr) override;
  bool invoke(std::string_view uri, std::string_view method, std::string_view body, std::chrono::milliseconds timeout,
              const http_response_info** response = nullptr, const fields_list& fields = {}) override;
  bool http_get(std::string_view uri, std::chrono::milliseconds timeout, std::string_view body = {},
                const http_response_info** response = nullptr, const fields_list& fields = {}) override;
  bool http_post(std::string_view uri, std::string_view body, std::chrono::milliseconds timeout,
                 const http_response_info** response = nullptr, const fields_list& fields = {}) override;
  std::uint64_t bytes_sent() const override { return m_transport.bytes_sent(); }
  std::uint64_t bytes_received() const override { return m_transport.bytes_received(); }

  // Bounds every later response: its body to `max_body` bytes, and the whole
  // exchange (sending and reading) to `deadline`; zero means no deadline.
  void set_response_limits(std::uint64_t max_body, std::chrono::milliseconds deadline);

  // Replaces how connections are made, from the next connection on.
  void set_connector(blocked_mode_client::connect_function connect);

  // "host:port" of the server, empty while none is set.
  std::string server_address();

 protected:
  // Takes one decoded body piece; false stops taking the body.
  virtual bool handle_target_data(std::string& piece);
  // Sees each response once its head is analysed; false ends the exchange
  // after the head, as a success, without reading the body.
  virtual bool on_header(const http_response_info& reply);

  checked_recursive_mutex m_mutex;

 private:
  bool read_response(std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point end)
      LATTIS_REQUIRES(m_mutex);

  // interrupt() and the byte counts reach it without the lock.
  blocked_mode_client m_transport;
  std::string m_server_host LATTIS_GUARDED_BY(m_mutex);
  std::string m_server_port LATTIS_GUARDED_BY(m_mutex);
  http_client_auth m_authenticator LATTIS_GUARDED_BY(m_mutex);
  http_response_info m_reply LATTIS_GUARDED_BY(m_mutex);
  http_response_reader m_reader LATTIS_GUARDED_BY(m_mutex);
  bool m_auto_connect = true;
  std::uint64_t m_max_body LATTIS_GUARDED_BY(m_mutex) = DEFAULT_MAX_BODY;
  std::chrono::milliseconds m_deadline LATTIS_GUARDED_BY(m_mutex) = DEFAULT_EXCHANGE_DEADLINE;
};

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
