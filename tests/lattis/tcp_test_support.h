// What the TCP connection and server tests share: an echo protocol handler
// whose configuration counts the hooks it sees, plain POSIX client sockets
// on 127.0.0.1 with deadlines, a connection started over one accepted
// loopback socket, and waiting for a condition with a deadline.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "byte_slice.h"
#include "net/connection_basic.h"
#include "net/connection_context_base.h"
#include "net/ludra_service_endpoint.h"
#include "span.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "net/tcp_server.h"

namespace tcp_test {

using namespace std::chrono_literals;
using lattis::net_utils::connection_status;
using lattis::net_utils::connection_type;
using lattis::net_utils::ssl_support_t;

using test_support::count_of;
using test_support::LOADED_SLACK;
using test_support::PATIENCE;

// Polls `done` every millisecond until it holds or `limit` passes.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Holds handle_recv while shut, as a handler at long work on a request.
class work_gate {
 public:
  void shut() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = false;
  }
  void open() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  // Called by the handler: waits while the gate is shut.
  void pass() {
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_waiting;
    m_changed.wait(lock, [this] { return m_open; });
    --m_waiting;
  }
  bool handler_waits() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waiting > 0;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = true;  // guarded by m_lock, as m_waiting
  int m_waiting = 0;
};

struct echo_config {
  std::atomic<int> started{0};
  std::atomic<int> released{0};
  std::atomic<int> callbacks{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> echo{true};          // answer every read with its bytes
  std::atomic<bool> refuse{false};       // handle_recv returns false
  std::atomic<bool> throw_on_recv{false};
  std::atomic<std::size_t> answer_bytes{0};  // nonzero: answer with this many bytes instead of an echo
  std::atomic<bool> answer_each_byte{false};  // one answer per byte received
  std::atomic<int> refused_sends{0};
  std::string greeting;  // sent as each connection starts; set before any connection
  std::mutex lock;
  std::string received;  // every byte delivered, in order; guarded by lock
  std::string last_remote;  // remote address text of the last started connection; guarded by lock
  // The context of the connection made last, whose traffic its I/O notes.
  std::atomic<lattis::net_utils::connection_context_base*> last_context{nullptr};
  work_gate gate;  // passed by every handle_recv after it noted the bytes
  // When set, only a delivery that begins with this byte passes the gate:
  // one connection's handler at long work beside others that are not.
  std::atomic<char> gated_first_byte{0};

  std::string received_text() {
    std::lock_guard<std::mutex> guard(lock);
    return received;
  }
};

class echo_handler {
 public:
  using connection_context = lattis::net_utils::connection_context_base;
  using config_type = echo_config;

  echo_handler(lattis::net_utils::i_service_endpoint* endpoint, echo_config& config, connection_context& context)
      : m_endpoint(endpoint), m_config(config), m_context(context) {
    m_config.last_context = &m_context;
  }
  ~echo_handler() { ++m_config.destroyed; }

  void on_start() {
    {
      std::lock_guard<std::mutex> guard(m_config.lock);
      m_config.last_remote = m_context.m_remote_address.str();
    }
    ++m_config.started;
    if (!m_config.greeting.empty()) m_endpoint->do_send(lattis::byte_slice{std::string(m_config.greeting)});
  }
  bool handle_recv(const void* data, std::size_t size) {
    {
      std::lock_guard<std::mutex> guard(m_config.lock);
      m_config.received.append(static_cast<const char*>(data), size);
    }
    const char gated = m_config.gated_first_byte;
    if (!gated || (size > 0 && static_cast<const char*>(data)[0] == gated)) m_config.gate.pass();
    if (m_config.throw_on_recv) throw std::runtime_error("handler failure");
    if (const std::size_t answer = m_config.answer_bytes) {
      const std::size_t answers = m_config.answer_each_byte ? size : 1;
      for (std::size_t i = 0; i < answers; ++i) {
        if (!m_endpoint->do_send(lattis::byte_slice{std::string(answer, 'a')})) {
          ++m_config.refused_sends;
          return false;
        }
      }
    } else if (m_config.echo) {
      m_endpoint->do_send(lattis::byte_slice{std::string(static_cast<const char*>(data), size)});
    }
    return !m_config.refuse;
  }
  void handle_qued_callback() { ++m_config.callbacks; }
  void on_release() { ++m_config.released; }
  bool holds_requests() const { return false; }
  bool resume_requests() { return true; }

 private:
  lattis::net_utils::i_service_endpoint* m_endpoint;
  echo_config& m_config;
  connection_context& m_context;
};

using echo_connection = lattis::net_utils::connection<echo_handler>;
using echo_server = lattis::net_utils::boosted_tcp_server<echo_handler>;

// A blocking client socket on 127.0.0.1 (or another 127.0.0.x source).
class client_socket {
 public:
  // With `small_receive_buffer`, the buffer is 4096 bytes from before the
  // handshake, so that a peer that never reads stops the sender soon.
  explicit client_socket(std::uint16_t port, const char* source = nullptr, bool small_receive_buffer = false) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (small_receive_buffer) {
      int size = 4096;
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    if (source) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &local.sin_addr);
      ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
  }
  ~client_socket() { close(); }
  client_socket(const client_socket&) = delete;
  client_socket& operator=(const client_socket&) = delete;

  bool connected() const { return m_connected; }
  int fd() const { return m_fd; }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool send_all(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until `count` bytes arrived, the peer closed, or `limit` passed.
  std::string receive(std::size_t count, std::chrono::milliseconds limit = PATIENCE) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof(buffer), count - out.size()), 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Whether the peer closed or reset the connection within `limit`, reading
  // nothing (reading would let a peer's pending write go on).
  bool peer_hung_up_unread(std::chrono::milliseconds limit = PATIENCE) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{m_fd, POLLRDHUP, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 10))) < 0) return false;
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    }
  }
  // Whether the peer closed (end of stream or reset) within `limit`; bytes
  // still arriving are read and dropped.
  bool peer_closed(std::chrono::milliseconds limit = PATIENCE) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      if (::recv(m_fd, buffer, sizeof(buffer), 0) <= 0) return true;
    }
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

// Rate limits lifted, so that P2P pacing does not slow the tests.
inline void lift_rate_limits() {
  lattis::net_utils::set_rate_up_limit(std::uint64_t{1} << 30);
  lattis::net_utils::set_rate_down_limit(std::uint64_t{1} << 30);
}

// One connection over an accepted loopback socket, on an event loop that
// runs on a background thread only when asked (so a test can look at the
// queue before anything is written).
struct direct_connection {
  boost::asio::io_context io;
  std::shared_ptr<echo_connection::shared_state> state = std::make_shared<echo_connection::shared_state>();
  std::unique_ptr<client_socket> client;
  echo_connection::ptr connection;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> runners;

  explicit direct_connection(connection_type type, ssl_support_t ssl = ssl_support_t::disabled,
                             std::optional<lattis::net_utils::ssl_options_t> options = std::nullopt) {
    if (options) {
      state->ssl_options = *options;
      state->ssl_context = state->ssl_options.create_context();
    }
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    client = std::make_unique<client_socket>(acceptor.local_endpoint().port());
    boost::asio::ip::tcp::socket accepted(io);
    acceptor.accept(accepted);
    connection = std::make_shared<echo_connection>(io, std::move(accepted), state, type, ssl);
  }
  ~direct_connection() {
    if (connection) connection->close(false);
    stop();
    // Drain what the close left queued so that the connection is freed.
    io.restart();
    io.poll();
  }
  // More than one thread lets the timers run while a handler works.
  void run(std::size_t threads = 1) {
    guard.emplace(boost::asio::make_work_guard(io));
    for (std::size_t i = 0; i < threads; ++i) runners.emplace_back([this] { io.run(); });
  }
  void stop() {
    guard.reset();
    io.stop();
    for (std::thread& runner : runners) runner.join();
    runners.clear();
  }
  echo_config& config() { return *state; }
};

// A server on 127.0.0.1 with an ephemeral port and `threads` workers.
struct running_server {
  echo_server server;
  explicit running_server(connection_type type = connection_type::NET, std::size_t threads = 2,
                          std::optional<lattis::net_utils::ssl_options_t> ssl = std::nullopt)
      : server(type) {
    auto options = ssl ? *ssl : lattis::net_utils::ssl_options_with_mode(ssl_support_t::disabled);
    ok = server.init_server("0", "127.0.0.1", "", "", false, true, std::move(options)) &&
         server.run_server(threads, false);
  }
  ~running_server() {
    server.send_stop_signal();
    server.timed_wait_server_stop(5000);
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(server.get_bound_port()); }
  echo_config& config() { return server.get_config(); }
  bool ok = false;
};

}  // namespace tcp_test
