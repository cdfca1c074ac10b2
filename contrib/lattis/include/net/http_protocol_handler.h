// The HTTP server's per-connection handler: the request reader cuts the
// received bytes into requests, and each request is answered here, in
// arrival order, with one message queued on the connection (status line,
// header fields, body).
//
// Connections persist from request to request; one ends after an answer to a
// request that asked for it ("Connection: close") and after status 500.
// OPTIONS is answered here without the answering object. A request from a
// web page of another site (an Origin outside the allowed list, or
// Sec-Fetch-Site "cross-site" without an allowed Origin) is refused with 403
// before anything runs: a browser would otherwise carry out any call a page
// it visits asks for, even though it hides the answer.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "net/connection_context_base.h"
#include "net/http_auth.h"
#include "net/http_base.h"
#include "net/http_request_reader.h"
#include "net/http_server_settings.h"
#include "net/ludra_service_endpoint.h"

namespace lattis {
namespace net_utils {
namespace http {

class simple_http_connection_handler {
 public:
  // What the TCP connection template asks of its protocol handler.
  using connection_context = connection_context_base;
  using config_type = server_settings;

  // `sender`, `config` and `context` must outlive the handler.
  simple_http_connection_handler(i_service_endpoint* sender, server_settings& config,
                                 connection_context_base& context);
  virtual ~simple_http_connection_handler();
  simple_http_connection_handler(const simple_http_connection_handler&) = delete;
  simple_http_connection_handler& operator=(const simple_http_connection_handler&) = delete;

  virtual bool on_thread_start() { return true; }
  virtual bool on_thread_stop() { return true; }

  // One block of received bytes; false ends the connection (an answer
  // already queued is written first).
  virtual bool handle_recv(const void* data, std::size_t size);

  // Transport hooks. on_start counts the started connection against its
  // host's limit, check and count in one step; a connection over the limit
  // (several started at once on different threads can pass the transport's
  // earlier check together) is ended before anything is read.
  void on_start();
  void handle_qued_callback() {}
  void on_release() {}
  // A received request waits until the connection's send queue has room:
  // a client that pipelines and does not read holds one answer beyond the
  // queue's limit, not one per request.
  bool holds_requests() const { return m_reader.holds_requests(); }
  bool resume_requests();

  // Counts the connection against its host's limit until the handler is
  // destroyed, whatever the limits say.
  bool count_connection();
  // The limit check and the count in one step; false (nothing counted) when
  // the connection's host or the server is at its limit.
  bool try_count_connection();

  receive_state state() const noexcept { return m_reader.state(); }

 protected:
  virtual bool handle_request(const http_request_info& request, http_response_info& response) = 0;

  server_settings& m_config;
  connection_context_base& m_context;

 private:
  bool handle_request_and_send_response(http_request_info& request);
  // Whether the connection goes on after the reader took what it could.
  bool goes_on(bool read_ok) const;
  bool refuse_cross_site(const http_request_info& request, http_response_info& response) const;
  std::string build_response_header(const http_response_info& response, http_request_info& request);

  i_service_endpoint* const m_sender;
  http_request_reader m_reader;
  bool m_host_counted = false;
};

// The handler the node's HTTP server runs: digest check when a login is
// configured, then the configured answering object.
class http_custom_handler : public simple_http_connection_handler {
 public:
  http_custom_handler(i_service_endpoint* sender, server_settings& config, connection_context_base& context);

  bool on_thread_start() override;
  bool on_thread_stop() override;

 protected:
  bool handle_request(const http_request_info& request, http_response_info& response) override;

 private:
  // Built with the connection: a login changed later reaches only new connections.
  http_server_digest_auth m_digest;
};

// The value of a Last-Modified field for the given time.
std::string http_date(std::time_t when);

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
