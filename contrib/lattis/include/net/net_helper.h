// One outgoing TCP connection, optionally inside TLS, driven synchronously:
// connect, send and receive each block the calling thread until done or
// until their timeout passes.
//
// Underneath everything is asynchronous on an event loop that no thread
// runs: each operation starts its asynchronous work and then runs the loop
// on the caller's thread, one handler at a time, until its own work has
// completed. A deadline timer, kept armed for the object's whole life,
// closes the socket when an operation overruns, and a self-pipe lets
// `interrupt`, from another thread, wake a blocked operation and make every
// later one give up.
//
// TLS is on, off, or autodetected: an autodetect connection whose handshake
// fails is made again in plain TCP, and the object stays plain from then on
// (nodes serve RPC with self-signed certificates or without TLS).
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/future.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "clock_seam_timer.h"
#include "net/net_ssl.h"

namespace lattis {
namespace net_utils {

class blocked_mode_client {
 public:
  // Makes the TCP connection: host, port, and the deadline timer whose expiry
  // bounds the attempt; the socket, or the attempt's error, comes through the future.
  using connect_function = std::function<boost::unique_future<boost::asio::ip::tcp::socket>(
      const std::string& host, const std::string& port, lattis::steady_timer& deadline)>;

  enum try_connect_result_t { try_connect_ok = 0, try_connect_failed = 1, try_connect_tls_refused = 2 };

  // Most bytes one receive delivers.
  static constexpr std::size_t MAX_READ = 16384;
  // How long the TLS close exchange may take.
  static constexpr std::chrono::milliseconds TLS_SHUTDOWN_TIMEOUT{2000};

  // Throws std::runtime_error when the wake pipe cannot be set up.
  blocked_mode_client();
  ~blocked_mode_client();
  blocked_mode_client(const blocked_mode_client&) = delete;
  blocked_mode_client& operator=(const blocked_mode_client&) = delete;

  // Takes effect at the next connect.
  void set_ssl_options(ssl_options_t options);
  void set_connect_function(connect_function connect);
  ssl_support_t ssl_support() const noexcept { return m_tls_options.support_mode; }

  // True when connected (through TLS when the options ask for it). A failed
  // attempt, the connector's errors included, gives false with a log line.
  bool connect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout);
  try_connect_result_t try_connect(const std::string& host, const std::string& port,
                                   std::chrono::milliseconds timeout);

  // Whether the connection is still up, by a probe that never blocks; `ssl`
  // tells whether TLS is on.
  bool is_connected(bool* ssl = nullptr);

  bool send(std::string_view data, std::chrono::milliseconds timeout);
  // On true `buffer` holds 1 to MAX_READ bytes, or nothing when the peer
  // ended the stream.
  bool recv(std::string& buffer, std::chrono::milliseconds timeout);

  bool shutdown();
  // Callable from any thread: the current and every later operation gives up.
  bool interrupt();

  std::uint64_t bytes_sent() const noexcept { return m_sent_count; }
  std::uint64_t bytes_received() const noexcept { return m_received_count; }

 private:
  // The one byte a TLS liveness probe had to read, kept for the next receive.
  struct pending_read {
    std::uint8_t byte = 0;
    boost::system::error_code result = boost::asio::error::would_block;
    std::function<void(const boost::system::error_code&, std::uint8_t)> continuation;
  };
  using read_handler = std::function<void(const boost::system::error_code&, std::size_t)>;

  boost::asio::ip::tcp::socket& socket() { return m_stream->next_layer(); }
  bool tls() const noexcept { return m_tls_options.support_mode != ssl_support_t::disabled; }
  void check_deadline();
  void set_deadline(std::chrono::milliseconds timeout);
  void clear_deadline();
  void start_wake_read();
  void pump();
  void close_socket();
  void async_read(std::uint8_t* buffer, std::size_t size, std::size_t at_least, read_handler handler);
  void wait_for(const boost::system::error_code& result);
  void shutdown_ssl();

  boost::asio::io_context m_event_loop;
  boost::asio::ssl::context m_tls_context;
  std::shared_ptr<ssl_stream> m_stream;
  std::shared_ptr<pending_read> m_pending_read;
  connect_function m_connect_function;
  ssl_options_t m_tls_options;
  std::string m_host;  // the TLS verification of the stream refers to it
  std::atomic<bool> m_connected{false};
  lattis::steady_timer m_deadline;  // on the node's clock, as every network timeout
  boost::asio::posix::stream_descriptor m_wake_reader;
  int m_wake_fd = -1;
  std::uint8_t m_wake_buffer[8] = {};
  std::atomic<bool> m_interrupted{false};
  std::atomic<std::uint64_t> m_sent_count{0};
  std::atomic<std::uint64_t> m_received_count{0};
};

}  // namespace net_utils
}  // namespace lattis
