#include "net/proxied_http_client.h"

#include "net/direct_connect.h"
#include "net/parse_proxy.h"
#include "net/socks.h"

namespace net {
namespace http {

bool client::set_proxy(const std::string& address) {
  if (address.empty()) {
    set_connector(lattis::net_utils::direct_connect{});
  } else {
    socks::connector connector;
    const auto endpoint = socks::parse_proxy_endpoint(address);
    if (endpoint) connector.proxy_endpoint = std::make_shared<socks::endpoint>(*endpoint);
    set_connector(std::move(connector));
  }
  disconnect();
  return true;
}

std::unique_ptr<lattis::net_utils::http::abstract_http_client> client_factory::create() {
  return std::make_unique<client>();
}

}  // namespace http
}  // namespace net
