#include "p2p/socks_connect.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <utility>

#include "clock_seam.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "net/i2p_address.h"
#include "net/socks.h"
#include "net/tor_address.h"

namespace nodetool {

namespace {

using net::i2p_address;
using lattis::net_utils::ipv4_network_address;
using lattis::net_utils::ipv6_network_address;
using lattis::net_utils::network_address;
using net::tor_address;
using socket_result = std::pair<boost::system::error_code, boost::asio::ip::tcp::socket>;

// Keeps the first outcome of the exchange for the caller.
struct deliver_socket {
  std::shared_ptr<std::optional<socket_result>> result;
  void operator()(boost::system::error_code error, boost::asio::ip::tcp::socket&& socket) {
    if (!*result) result->emplace(error, std::move(socket));
  }
};

bool prepare_request(net::socks::client& client, const net::socks::endpoint& proxy, const network_address& remote) {
  const net::socks::credentials auth{proxy.username, proxy.password};
  const net::socks::credentials* given = proxy.username.empty() && proxy.password.empty() ? nullptr : &auth;
  const auto type = remote.get_type_id();
  if (type == ipv4_network_address::get_type_id())
    return client.set_connect_command(remote.as<ipv4_network_address>(), given);
  if (type == ipv6_network_address::get_type_id())
    return client.set_connect_command(remote.as<ipv6_network_address>(), given);
  if (type == tor_address::get_type_id()) return client.set_connect_command(remote.as<tor_address>(), given);
  return client.set_connect_command(remote.as<i2p_address>(), given);
}

bool start_socks(const std::shared_ptr<net::socks::client>& client, const net::socks::endpoint& proxy,
                 const network_address& remote) {
  if (!client) {
    MCERROR("net", "Unexpected null client");
    return false;
  }
  const auto type = remote.get_type_id();
  const bool usable = type == ipv4_network_address::get_type_id() ||
                      (type == ipv6_network_address::get_type_id() &&
                       client->get_version() == net::socks::version::socks5) ||
                      type == tor_address::get_type_id() || type == i2p_address::get_type_id();
  if (!usable) {
    MCERROR("net", "Unsupported network address in socks_connect. Try socks5://");
    return false;
  }
  if (!prepare_request(*client, proxy, remote) || !net::socks::client::start_connect(client, proxy.address)) {
    MCERROR("net", "Unexpected failure to init socks client");
    return false;
  }
  return true;
}

// Whether a failed exchange failed at the proxy itself (the node's setting)
// rather than at the peer the proxy was asked for: an error of the socket to
// the proxy, a refused login, or an answer that is no SOCKS reply.
bool is_proxy_failure(const boost::system::error_code& error) {
  return error.category() != net::socks::error_category() || error == net::socks::error::authentication_failed ||
         error == net::socks::error::bad_reply_version;
}

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& address) {
  std::ostringstream out;
  out << address;
  return out.str();
}

// The negotiated socket moved from the caller's loop onto `io`.
std::optional<boost::asio::ip::tcp::socket> adopt_socket(boost::asio::io_context& io,
                                                         boost::asio::ip::tcp::socket& negotiated) {
  boost::system::error_code error;
  const auto protocol = negotiated.local_endpoint(error).protocol();
  if (error) return std::nullopt;
  const auto handle = negotiated.release(error);
  if (error) return std::nullopt;
  boost::asio::ip::tcp::socket adopted(io);
  adopted.assign(protocol, handle, error);
  if (error) {
    ::close(handle);
    return std::nullopt;
  }
  return adopted;
}

}  // namespace

socks_attempt socks_connect_internal(const std::atomic<bool>& stop, boost::asio::io_context& io,
                                     const net::socks::endpoint& proxy, const network_address& remote,
                                     const socks_settled& settled) {
  // The exchange runs on a loop of the caller's own, which waits for it
  // anyway: on the node's loop every step (connect, each write and read, the
  // outcome) woke another thread, a wait of its own each on a busy host.
  // Declared first, so that it outlives every handler it holds.
  boost::asio::io_context exchange_loop;
  const auto outcome = std::make_shared<std::optional<socket_result>>();
  auto client = std::make_shared<net::socks::connect_client<deliver_socket>>(
      boost::asio::ip::tcp::socket(exchange_loop), proxy.version, deliver_socket{outcome});
  // Every way out abandons the attempt: the client's connection to the
  // proxy closes on the client's own strand unless its socket was handed
  // out, and the loop runs until the client's last handler has.
  const auto abandon = [&client, &exchange_loop] {
    net::socks::client::timeout_closer{client}();
    client.reset();
    exchange_loop.restart();
    exchange_loop.run();
  };
  if (!start_socks(client, proxy, remote)) {
    abandon();
    return {};
  }

  const auto start = lattis::steady_now();
  for (;;) {
    exchange_loop.run_for(SOCKS_STOP_CHECK);
    if (*outcome) {
      abandon();
      socket_result& value = **outcome;
      const std::string via = endpoint_text(proxy.address);
      const bool proxy_failed = value.first && is_proxy_failure(value.first);
      const std::string proxy_failure = proxy_failed ? via + ": " + value.first.message() : std::string();
      if (settled) settled(proxy_failure);
      if (!value.first) return {adopt_socket(io, value.second), true, {}};
      if (!proxy_failed) {
        MCERROR("net", "Failed to make socks connection to " << remote.str() << " (via " << via
                                                             << "): " << value.first.message());
        return {std::nullopt, true, {}};
      }
      // The connection maker tries again every second or so.
      MCERROR_LIMITED("net.state", "Failed to make socks connection to " << remote.str() << " (via " << via
                                                                         << "): " << value.first.message());
      return {std::nullopt, false, proxy_failure};
    }
    if (lattis::steady_now() - start > SOCKS_CONNECT_TIMEOUT) {
      MCERROR("net", "Timeout on socks connect (" << endpoint_text(proxy.address) << " to " << remote.str() << ")");
      abandon();
      return {};
    }
    if (stop) {
      abandon();
      return {};
    }
    exchange_loop.restart();
  }
}

}  // namespace nodetool
