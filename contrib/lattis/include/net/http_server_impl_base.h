// The base that turns an answering object into an HTTP server: one TCP
// server of the RPC type whose connections each run an http_custom_handler,
// and the configuration record all of them read (answering object, login,
// allowed origins, connection limits, nonce source).
//
// Answers are queued whole and written without throttling. A connection whose
// send queue is full is no longer read until the queue drains, and is ended
// when the client takes nothing of the answer being written for the
// transport's queue wait: a client that does not read holds no worker
// thread. The time a handler takes over a request is the server's: no
// deadline of the client's ends the connection meanwhile.
//
// The TCP server is held through a pointer and its header, http_tcp_server.h,
// is included only where the server is reached: an answering object's header
// (the RPC server's, which many files include) then carries no transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_auth.h"
#include "net/http_base.h"
#include "net/http_server_settings.h"
#include "net/network_address.h"

namespace lattis {
namespace net_utils {

struct ssl_options_t;
template <typename t_protocol_handler>
class boosted_tcp_server;
namespace http {
class http_custom_handler;
}  // namespace http

using http_tcp_server = boosted_tcp_server<http::http_custom_handler>;

}  // namespace net_utils

class http_server_impl_base : public net_utils::http::i_http_server_handler, public net_utils::i_connection_limit {
 public:
  http_server_impl_base();
  // Stops the server and waits for its threads, 10 s each at most.
  ~http_server_impl_base() override;
  http_server_impl_base(const http_server_impl_base&) = delete;
  http_server_impl_base& operator=(const http_server_impl_base&) = delete;

  // Checks the limits (std::invalid_argument when the total is below a
  // per-host limit), fills the configuration record and binds the IPv4 and,
  // when asked, the IPv6 socket on the same port (empty: a port the system
  // picks). False when the port text is no number or binding failed.
  bool init(net_utils::http::random_generator random, const std::string& bind_port,
            const std::string& bind_ipv4_address, const std::string& bind_ipv6_address, bool use_ipv6,
            bool require_ipv4, std::vector<std::string> access_control_origins,
            std::optional<net_utils::http::login> user, net_utils::ssl_options_t ssl_options,
            std::uint64_t max_public_ip_connections = net_utils::http::HTTP_DEFAULT_MAX_PUBLIC_CONNECTIONS,
            std::uint64_t max_private_ip_connections = net_utils::http::HTTP_DEFAULT_MAX_PRIVATE_CONNECTIONS,
            std::uint64_t max_connections = net_utils::http::HTTP_DEFAULT_MAX_CONNECTIONS,
            std::uint64_t response_soft_limit = net_utils::http::HTTP_DEFAULT_RESPONSE_SOFT_LIMIT);

  // Starts the worker threads and, when `wait`, returns after they ended.
  // False when the server could not run.
  bool run(std::size_t threads_count, bool wait = true);
  void send_stop_signal();
  bool timed_wait_server_stop(std::uint64_t wait_ms);

  // The bound ports (the system's choice for an empty port text).
  std::uint32_t get_binded_port() const;
  std::uint32_t get_binded_port_ipv6() const;

  // The connection limit of each new incoming connection.
  bool is_host_limit(const net_utils::network_address& address) override;

 protected:
  const std::unique_ptr<net_utils::http_tcp_server> m_net_server;  // never null
};

}  // namespace lattis
