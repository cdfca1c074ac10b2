// The node's HTTP client with a proxy setting: its connections can be opened
// through a SOCKS proxy (Tor, for one), for the calls the RPC server forwards
// to a remote node.
//
// Once a proxy has been asked for, nothing leaves directly: a proxy text
// that does not parse leaves a connector that refuses every connection.
#pragma once

#include <memory>
#include <string>

#include "net/abstract_http_client.h"
#include "net/http_client.h"

namespace net {
namespace http {

class client : public lattis::net_utils::http::http_simple_client {
 public:
  // Empty: direct connections again. Otherwise a proxy text of the SOCKS
  // parser. Drops the current connection; always true.
  bool set_proxy(const std::string& address) override;
};

class client_factory : public lattis::net_utils::http::http_client_factory {
 public:
  // A client that connects directly until set_proxy says otherwise.
  std::unique_ptr<lattis::net_utils::http::abstract_http_client> create() override;
};

}  // namespace http
}  // namespace net
