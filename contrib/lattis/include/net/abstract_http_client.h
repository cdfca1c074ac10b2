// The interface every HTTP client of the node stands behind, with the one
// concrete step they share (the server given as a URL), and the escaping of
// URL text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_base.h"
#include "net/ssl_options.h"

namespace lattis {
namespace net_utils {
namespace http {

using fields_list = field_list;

// TLS options from a support mode alone: verification against the system's
// authorities with TLS on, none without; no files, no fingerprints.
ssl_options_t ssl_options_for(ssl_support_t mode);

class abstract_http_client {
 public:
  virtual ~abstract_http_client() = default;
  // No proxy support unless a client provides it.
  virtual bool set_proxy(const std::string& address);
  virtual void set_server(std::string host, std::string port, std::optional<login> user, ssl_options_t ssl) = 0;
  virtual void set_auto_connect(bool auto_connect) = 0;
  virtual bool connect(std::chrono::milliseconds timeout) = 0;
  virtual bool disconnect() = 0;
  virtual bool interrupt();
  virtual bool is_connected(bool* ssl = nullptr) = 0;
  // One exchange; on true `response` (when given) points at the answer,
  // valid until the next exchange on the same client.
  virtual bool invoke(std::string_view uri, std::string_view method, std::string_view body,
                      std::chrono::milliseconds timeout, const http_response_info** response = nullptr,
                      const fields_list& fields = {}) = 0;
  virtual bool http_get(std::string_view uri, std::chrono::milliseconds timeout, std::string_view body = {},
                        const http_response_info** response = nullptr, const fields_list& fields = {}) = 0;
  virtual bool http_post(std::string_view uri, std::string_view body, std::chrono::milliseconds timeout,
                         const http_response_info** response = nullptr, const fields_list& fields = {}) = 0;
  virtual std::uint64_t bytes_sent() const = 0;
  virtual std::uint64_t bytes_received() const = 0;

  // Host and port from `address` (the scheme's port, 443 for "https" and 80
  // for "http", when none is given); false when the URL does not parse.
  bool set_server(const std::string& address, std::optional<login> user,
                  ssl_options_t ssl = ssl_options_for(ssl_support_t::autodetect));
};

// Makes HTTP clients for those who hold them through the interface.
class http_client_factory {
 public:
  virtual ~http_client_factory() = default;
  virtual std::unique_ptr<abstract_http_client> create() = 0;
};

// Percent-escapes the bytes a URL cannot carry as they are.
std::string url_escape(std::string_view text);
// Percent-escapes every byte.
std::string url_escape_all(std::string_view text);
// Decodes every well-formed escape; a malformed one stays as it is.
std::string url_unescape(std::string_view text);

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
