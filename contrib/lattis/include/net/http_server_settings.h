// What every connection of one HTTP server shares: the object that answers
// requests, the login, the allowed CORS origins, the request size limit and
// the per-host connection counts with their limits.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "checked_mutex.h"
#include "net/connection_context_base.h"
#include "net/http_auth.h"
#include "net/http_base.h"
#include "net/network_address.h"
#include "net/tcp_connection_support.h"

namespace lattis {
namespace net_utils {
namespace http {

// The object that answers requests (the RPC server).
class i_http_server_handler {
 public:
  virtual ~i_http_server_handler() = default;
  // Fills `response`; the result becomes the result of the dispatch.
  virtual bool handle_http_request(const http_request_info& request, http_response_info& response,
                                   connection_context_base& context) = 0;
  virtual bool thread_started() { return true; }
  virtual bool thread_stopping() { return true; }
};

// Per-host limits: 3 for public hosts, 25 for loopback and local ones, 100 in all.
constexpr std::uint64_t HTTP_DEFAULT_MAX_PUBLIC_CONNECTIONS = 3;
constexpr std::uint64_t HTTP_DEFAULT_MAX_PRIVATE_CONNECTIONS = 25;
constexpr std::uint64_t HTTP_DEFAULT_MAX_CONNECTIONS = 100;
// Most bytes waiting in one connection's send queue before its next request
// waits for room (the transport keeps the limit and the limit object it
// consults).
constexpr std::uint64_t HTTP_DEFAULT_RESPONSE_SOFT_LIMIT = 100 * 1024 * 1024;

struct server_settings {
  std::vector<std::string> m_allowed_origins;  // sorted in byte order
  std::unordered_map<std::string, std::uint64_t> m_host_counts LATTIS_GUARDED_BY(m_counts_lock);
  std::optional<login> m_login;  // every request must pass digest authentication when set
  std::uint64_t m_max_request_bytes = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t m_connection_count LATTIS_GUARDED_BY(m_counts_lock) = 0;
  std::uint64_t m_max_public_connections = HTTP_DEFAULT_MAX_PUBLIC_CONNECTIONS;
  std::uint64_t m_max_private_connections = HTTP_DEFAULT_MAX_PRIVATE_CONNECTIONS;
  std::uint64_t m_max_connections = HTTP_DEFAULT_MAX_CONNECTIONS;
  checked_mutex m_counts_lock;
  i_http_server_handler* m_phandler = nullptr;
  random_generator m_random;

  // Whether the allowed list holds "*" or exactly `origin`.
  bool is_origin_allowed(const std::string& origin) const;

  // The limit check of each new incoming connection: refused when all hosts
  // together hold the most connections, or when the host (an IPv6 host by
  // its /64 network) holds its class's most.
  bool is_host_limit(const network_address& address);
  // The limit check and the count in one step, so that connections started
  // on several threads at once cannot together pass a limit; false when
  // refused (nothing counted).
  bool try_count_connection(const network_address& address);
  // Counts a started connection; uncount_connection undoes it.
  void count_connection(const network_address& address);
  void uncount_connection(const network_address& address);
  // The counted connections of all hosts: those of the server's clients
  // whose handler still lives.
  std::uint64_t connection_count();

 private:
  bool at_limit(const network_address& address, const std::string& key) const LATTIS_REQUIRES(m_counts_lock);
};

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
