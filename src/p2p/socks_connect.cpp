#include "p2p/socks_connect.h"

#include <future>
#include <memory>
#include <sstream>
#include <utility>

#include "clock_seam.h"
#include "misc_log_ex.h"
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

// Hands the outcome of the exchange to the waiting caller.
struct deliver_socket {
  std::shared_ptr<std::promise<socket_result>> result;
  void operator()(boost::system::error_code error, boost::asio::ip::tcp::socket&& socket) {
    try {
      result->set_value(socket_result{error, std::move(socket)});
    } catch (const std::future_error&) {
      // Already answered; nothing waits for a second outcome.
    }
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

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& address) {
  std::ostringstream out;
  out << address;
  return out.str();
}

}  // namespace

std::optional<boost::asio::ip::tcp::socket> socks_connect_internal(const std::atomic<bool>& stop,
                                                                    boost::asio::io_context& io,
                                                                    const net::socks::endpoint& proxy,
                                                                    const network_address& remote) {
  auto result = std::make_shared<std::promise<socket_result>>();
  std::future<socket_result> outcome = result->get_future();
  auto client = std::make_shared<net::socks::connect_client<deliver_socket>>(
      boost::asio::ip::tcp::socket(io), proxy.version, deliver_socket{result});
  // Every way out abandons the attempt: the client's connection to the
  // proxy closes on the client's own strand unless its socket was handed out.
  const auto abandon = [&client] { net::socks::client::timeout_closer{client}(); };
  result.reset();
  if (!start_socks(client, proxy, remote)) {
    abandon();
    return std::nullopt;
  }

  const auto start = lattis::steady_now();
  for (;;) {
    if (outcome.wait_for(SOCKS_STOP_CHECK) == std::future_status::ready) {
      socket_result value = outcome.get();
      abandon();
      if (value.first) {
        MCERROR("net", "Failed to make socks connection to " << remote.str() << " (via "
                                                             << endpoint_text(proxy.address)
                                                             << "): " << value.first.message());
        return std::nullopt;
      }
      return std::move(value.second);
    }
    if (lattis::steady_now() - start > SOCKS_CONNECT_TIMEOUT) {
      MCERROR("net", "Timeout on socks connect (" << endpoint_text(proxy.address) << " to " << remote.str() << ")");
      abandon();
      return std::nullopt;
    }
    if (stop) {
      abandon();
      return std::nullopt;
    }
  }
}

}  // namespace nodetool
