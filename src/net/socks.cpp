#include "net/socks.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/system/system_error.hpp>

#include "net/error.h"
#include "string_tools.h"

namespace net {
namespace socks {

// The completion steps of one negotiation. Every step holds the owning
// pointer, runs on the client's strand, and first ends the negotiation when
// the I/O operation before it failed.
class client::negotiation {
 public:
  using error_code = boost::system::error_code;
  using ptr = std::shared_ptr<client>;

  static void connected(ptr self, error_code error) {
    if (error) return end(std::move(self), error);
    client& c = *self;
    const std::size_t size = std::min<std::size_t>(c.buffer_.head_size, request_buffer::capacity);
    if (c.version_ == version::socks5)
      write(std::move(self), 0, size, &v5_greeting_written);
    else
      write(std::move(self), 0, size, &v4_written);
  }

 private:
  using step = void (*)(ptr, error_code, std::size_t);

  static void end(ptr self, error_code error) {
    client& c = *self;
    // A timeout may close the socket after the last reply arrived but before
    // this step ran; the caller must not be handed a closed socket as success.
    if (!error && !c.proxy_socket_.is_open()) error = boost::asio::error::operation_aborted;
    c.finish(error, std::move(self));
  }

  static void write(ptr self, std::size_t offset, std::size_t size, step next) {
    client& c = *self;
    boost::asio::async_write(
        c.proxy_socket_, boost::asio::buffer(c.buffer_.bytes.data() + offset, size),
        boost::asio::bind_executor(c.strand_, [self = std::move(self), next](error_code error, std::size_t done) mutable {
          next(std::move(self), error, done);
        }));
  }

  static void read(ptr self, std::size_t offset, std::size_t size, step next) {
    client& c = *self;
    // The request limits keep every reply inside the buffer; reading past it
    // would overwrite the client.
    if (request_buffer::capacity - offset < size || offset > request_buffer::capacity)
      throw std::runtime_error("Not enough room for reading socks v5 buffer");
    boost::asio::async_read(
        c.proxy_socket_, boost::asio::buffer(c.buffer_.bytes.data() + offset, size),
        boost::asio::bind_executor(c.strand_, [self = std::move(self), next](error_code error, std::size_t done) mutable {
          next(std::move(self), error, done);
        }));
  }

  static void v4_written(ptr self, error_code error, std::size_t written) {
    if (error) return end(std::move(self), error);
    client& c = *self;
    if (written < c.buffer_.head_size) return end(std::move(self), socks::error::short_write);
    c.buffer_.head_size = v4_reply_size;
    read(std::move(self), 0, v4_reply_size, &v4_replied);
  }

  static void v4_replied(ptr self, error_code error, std::size_t got) {
    if (error) return end(std::move(self), error);
    client& c = *self;
    c.buffer_.head_size = static_cast<std::uint16_t>(std::min<std::size_t>(got, request_buffer::capacity));
    if (got < v4_reply_size) return end(std::move(self), socks::error::short_read);
    end(std::move(self), check_v4_reply(c.buffer_.bytes.data()));
  }

  static void v5_greeting_written(ptr self, error_code error, std::size_t) {
    if (error) return end(std::move(self), error);
    const std::size_t behind = self->buffer_.prepared_size();
    read(std::move(self), behind, v5_method_reply_size, &v5_method_chosen);
  }

  static void v5_method_chosen(ptr self, error_code error, std::size_t) {
    if (error) return end(std::move(self), error);
    client& c = *self;
    bool use_auth = false;
    error = check_v5_method(c.buffer_.bytes.data() + c.buffer_.prepared_size(), c.buffer_.auth_size != 0, use_auth);
    if (error) return end(std::move(self), error);
    if (use_auth)
      write(std::move(self), c.buffer_.head_size, c.buffer_.auth_size, &v5_auth_written);
    else
      write_connect(std::move(self));
  }

  static void v5_auth_written(ptr self, error_code error, std::size_t) {
    if (error) return end(std::move(self), error);
    const std::size_t behind = self->buffer_.prepared_size();
    read(std::move(self), behind, v5_auth_reply_size, &v5_auth_checked);
  }

  static void v5_auth_checked(ptr self, error_code error, std::size_t) {
    if (error) return end(std::move(self), error);
    client& c = *self;
    error = check_v5_auth_status(c.buffer_.bytes.data() + c.buffer_.prepared_size());
    if (error) return end(std::move(self), error);
    write_connect(std::move(self));
  }

  static void write_connect(ptr self) {
    client& c = *self;
    const std::size_t offset = std::size_t{c.buffer_.head_size} + c.buffer_.auth_size;
    write(std::move(self), offset, c.buffer_.connect_size, &v5_connect_written);
  }

  static void v5_connect_written(ptr self, error_code error, std::size_t) {
    if (error) return end(std::move(self), error);
    self->buffer_.clear_sizes();
    read(std::move(self), 0, v5_connect_head_size, &v5_head_read);
  }

  static void v5_head_read(ptr self, error_code error, std::size_t) {
    if (error) return end(std::move(self), error);
    client& c = *self;
    std::size_t tail = 0;
    error = check_v5_connect_head(c.buffer_.bytes.data(), tail);
    if (error) return end(std::move(self), error);
    c.buffer_.head_size = v5_connect_head_size;
    read(std::move(self), v5_connect_head_size, tail, &v5_tail_read);
  }

  static void v5_tail_read(ptr self, error_code error, std::size_t got) {
    if (error) return end(std::move(self), error);
    client& c = *self;
    c.buffer_.head_size =
        static_cast<std::uint16_t>(std::min<std::size_t>(v5_connect_head_size + got, request_buffer::capacity));
    end(std::move(self), error_code{});
  }
};

client::client(stream_type::socket&& proxy, socks::version ver)
    : proxy_socket_(std::move(proxy)), strand_(proxy_socket_.get_executor()), buffer_(), version_(ver) {}

client::~client() = default;

bool client::set_connect_command(const lattis::net_utils::ipv4_network_address& target, const credentials* auth) {
  return prepare_connect(buffer_, version_, target, auth);
}

bool client::set_connect_command(const lattis::net_utils::ipv6_network_address& target, const credentials* auth) {
  return prepare_connect(buffer_, version_, target, auth);
}

bool client::set_connect_command(boost::string_ref host, std::uint16_t port, const credentials* auth) {
  return prepare_connect(buffer_, version_, host, port, auth);
}

bool client::set_connect_command(const tor_address& target, const credentials* auth) {
  return prepare_connect(buffer_, version_, target, auth);
}

bool client::set_connect_command(const i2p_address& target, const credentials* auth) {
  return prepare_connect(buffer_, version_, target, auth);
}

bool client::set_resolve_command(boost::string_ref host) { return prepare_resolve(buffer_, version_, host); }

bool client::start_connect(std::shared_ptr<client> self, const stream_type::endpoint& proxy_address) {
  if (!self || self->buffer_.head_size == 0) return false;
  client& c = *self;
  auto on_connect = boost::asio::bind_executor(
      c.strand_, [self](const boost::system::error_code& error) mutable { negotiation::connected(std::move(self), error); });
  if (!c.proxy_socket_.is_open()) {
    boost::system::error_code error;
    c.proxy_socket_.open(proxy_address.protocol(), error);
    if (error) {
      // Delivered like a failed connect, never from inside this call.
      boost::asio::post(c.strand_, [on_connect, error]() mutable { on_connect(error); });
      return true;
    }
  }
  c.proxy_socket_.async_connect(proxy_address, std::move(on_connect));
  return true;
}

bool client::start_send(std::shared_ptr<client> self) {
  if (!self || self->buffer_.head_size == 0) return false;
  client& c = *self;
  boost::asio::dispatch(c.strand_, [self = std::move(self)]() mutable {
    negotiation::connected(std::move(self), boost::system::error_code{});
  });
  return true;
}

void client::timeout_closer::operator()(boost::system::error_code error) {
  if (!self_ || error == boost::asio::error::operation_aborted) return;
  client& c = *self_;
  boost::asio::dispatch(c.strand_, [self = self_] {
    if (!self->proxy_socket_.is_open()) return;
    boost::system::error_code ignored;
    self->proxy_socket_.shutdown(stream_type::socket::shutdown_both, ignored);
    self->proxy_socket_.close(ignored);
  });
}

void future_socket::operator()(boost::system::error_code error, client::stream_type::socket&& socket) {
  if (error)
    result_.set_exception(boost::copy_exception(boost::system::system_error(error)));
  else
    result_.set_value(std::move(socket));
}

namespace {

// Decimal digits only, 0 to 65535; leading zeros are fine.
bool parse_port(const std::string& text, std::uint16_t& port) noexcept {
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || '9' < digit) return false;
    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The request for `host`: an IPv4 literal (as inet_addr reads it, so the
// all-ones address is not one), an IPv6 literal, or else a name as given.
bool prepare_for_host(client& target, const std::string& host, std::uint16_t port, const credentials& auth) {
  std::uint32_t ipv4 = 0;
  if (lattis::string_tools::ipv4_string_to_int(host, ipv4))
    return target.set_connect_command(lattis::net_utils::ipv4_network_address{ipv4, port}, &auth);
  boost::system::error_code not_ipv6;
  const auto ipv6 = boost::asio::ip::make_address_v6(host, not_ipv6);
  if (!not_ipv6) return target.set_connect_command(lattis::net_utils::ipv6_network_address{ipv6, port}, &auth);
  return target.set_connect_command(host, port, &auth);
}

}  // namespace

boost::unique_future<client::stream_type::socket> connector::operator()(const std::string& remote_host,
                                                                         const std::string& remote_port,
                                                                         lattis::steady_timer& timeout) const {
  if (!proxy_endpoint) throw std::runtime_error("Unexpected nullptr of net::socks::endpoint");
  std::uint16_t port = 0;
  if (!parse_port(remote_port, port))
    throw std::system_error(make_error_code(net::error::invalid_port), "Remote port for socks proxy");

  future_socket handler;
  boost::unique_future<client::stream_type::socket> result = handler.result_.get_future();
  auto attempt = std::make_shared<connect_client<future_socket>>(
      client::stream_type::socket{timeout.get_executor()}, proxy_endpoint->version, std::move(handler));

  const credentials auth{proxy_endpoint->username, proxy_endpoint->password};
  if (prepare_for_host(*attempt, remote_host, port, auth) && client::start_connect(attempt, proxy_endpoint->address)) {
    timeout.async_wait(client::timeout_closer{std::move(attempt)});
    return result;
  }
  throw std::system_error(make_error_code(net::error::invalid_host), "Address for socks proxy");
}

}  // namespace socks
}  // namespace net
