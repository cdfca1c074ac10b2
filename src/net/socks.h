// The SOCKS client through which Tor and I2P peers (and a proxied HTTP client)
// are reached. One client object serves one connection attempt: it connects
// a socket to the proxy, sends the prepared request, checks the replies and
// hands the negotiated socket to `finish`. Pending operations own the client
// through shared pointers, so it lives until its last completion has run;
// every completion and the timeout close run on one strand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/future.hpp>
#include <boost/utility/string_ref.hpp>

#include "clock_seam_timer.h"
#include "net/parse_proxy.h"
#include "net/socks_error.h"
#include "net/socks_request.h"

namespace net {
namespace socks {

class client {
 public:
  using stream_type = boost::asio::ip::tcp;

  // Closes the client's socket when a timer expires, so the pending I/O fails
  // and the negotiation ends; a cancelled wait (operation_aborted) does
  // nothing. Also callable directly, with no error, to abandon the attempt.
  struct timeout_closer {
    std::shared_ptr<client> self_;
    void operator()(boost::system::error_code error = boost::system::error_code{});
  };

  client(stream_type::socket&& proxy, socks::version ver);
  client(const client&) = delete;
  client& operator=(const client&) = delete;
  virtual ~client();

  socks::version get_version() const noexcept { return version_; }
  // The prepared request, and after a finished negotiation the last reply
  // (its length in head_size).
  const request_buffer& buffer() const noexcept { return buffer_; }

  // Prepare the request; a later call replaces an earlier one. See
  // prepare_connect for what each refuses.
  bool set_connect_command(const lattis::net_utils::ipv4_network_address& target, const credentials* auth);
  bool set_connect_command(const lattis::net_utils::ipv6_network_address& target, const credentials* auth);
  bool set_connect_command(boost::string_ref host, std::uint16_t port, const credentials* auth);
  bool set_connect_command(const tor_address& target, const credentials* auth);
  bool set_connect_command(const i2p_address& target, const credentials* auth);
  bool set_resolve_command(boost::string_ref host);

  // Connects to the proxy and negotiates; false (and nothing started) without
  // a client or a prepared request. Once started, `finish` runs exactly once.
  static bool start_connect(std::shared_ptr<client> self, const stream_type::endpoint& proxy_address);
  // The same for a socket already connected to the proxy.
  static bool start_send(std::shared_ptr<client> self);

 protected:
  // Called once with the outcome; `self` is the owning pointer of the
  // completion that ended the negotiation.
  virtual void finish(boost::system::error_code error, std::shared_ptr<client> self) = 0;

  stream_type::socket release_socket() noexcept { return std::move(proxy_socket_); }

 private:
  class negotiation;

  stream_type::socket proxy_socket_;
  boost::asio::strand<stream_type::socket::executor_type> strand_;
  request_buffer buffer_;
  socks::version version_;
};

// A client whose outcome goes to `handler_(error, socket)`.
template <typename Handler>
class connect_client final : public client {
 public:
  connect_client(stream_type::socket&& proxy, socks::version ver, Handler&& handler)
      : client(std::move(proxy), ver), handler_(std::move(handler)) {}

 private:
  void finish(boost::system::error_code error, std::shared_ptr<client>) override {
    handler_(error, release_socket());
  }

  Handler handler_;
};

// Fulfils a promise with the negotiated socket, or with a
// boost::system::system_error carrying the failure.
struct future_socket {
  boost::promise<client::stream_type::socket> result_;

  void operator()(boost::system::error_code error, client::stream_type::socket&& socket);
};

// The proxied connector of the blocking HTTP client: given a host text, a
// port text and a timer whose expiry the caller has set, starts a client on
// the timer's event loop and returns the future socket. Refused input throws
// before any I/O: std::runtime_error without an endpoint, std::system_error
// with net::error::invalid_port or net::error::invalid_host otherwise.
struct connector {
  std::shared_ptr<endpoint> proxy_endpoint;

  boost::unique_future<client::stream_type::socket> operator()(const std::string& remote_host,
                                                               const std::string& remote_port,
                                                               lattis::steady_timer& timeout) const;
};

}  // namespace socks
}  // namespace net
