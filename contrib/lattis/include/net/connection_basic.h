// The part of every TCP connection that does not depend on its protocol: the
// socket and the TLS stream over it, the strand that serialises the connection's
// handlers, the send queue and its lock, and three per-connection speed meters.
// The server's shared state counts the connections alive and gives each a
// serial number for the logs. The upload and download limits of the whole
// process, which its throttles keep to, are set in net/network_throttle.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/system/error_code.hpp>

#include "byte_slice.h"
#include "net/net_ssl.h"
#include "net/network_throttle.h"

namespace lattis {
namespace net_utils {

// A strand with a queue of its own. An io_context::strand draws its queue
// from a small fixed pool of the event loop (picked by the strand's address),
// so two unrelated connections could share one: a handler at long work on
// one (a block being mined for an RPC call, a block verified for a peer)
// would hold the other's work while a worker thread is free.
using own_strand = boost::asio::strand<boost::asio::io_context::executor_type>;

// One per server, shared by all its connections.
struct connection_basic_shared_state {
  connection_basic_shared_state();

  ssl_options_t ssl_options;  // no fingerprints, no CA, TLS off
  boost::asio::ssl::context ssl_context;  // TLS 1.2 until the server builds its own
  std::atomic<std::int64_t> live_sockets{0};     // connections alive now
  std::atomic<std::int64_t> spawned_sockets{0};  // ever created; gives serial numbers
};

// The shared state's TLS context; a null state is a programming error, logged
// and thrown as std::runtime_error.
boost::asio::ssl::context& get_context(connection_basic_shared_state* state);

// What each connection keeps for itself.
struct connection_basic_state {
  explicit connection_basic_state(const std::string& base_name);

  network_throttle m_throttle_speed_in;
  network_throttle m_throttle_speed_in_requests;
  network_throttle m_throttle_speed_out;
  std::int32_t serial_number = 0;  // the connection's number in the logs
};

class connection_basic {
 public:
  // Takes over an accepted or already connected socket.
  connection_basic(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& socket,
                   std::shared_ptr<connection_basic_shared_state> state, ssl_support_t ssl_support);
  // Makes an unopened socket on the event loop.
  connection_basic(boost::asio::io_context& io_context, std::shared_ptr<connection_basic_shared_state> state,
                   ssl_support_t ssl_support);
  virtual ~connection_basic() noexcept;

  connection_basic(const connection_basic&) = delete;
  connection_basic& operator=(const connection_basic&) = delete;

  // The IP type-of-service value given to IPv4 connections as they start; set
  // before the servers run.
  static void set_tos_value(int tos);
  static int get_tos_value();

  static std::string server_type_to_string(int type);

  // Blocks the calling thread until the process-wide outbound limit allows a
  // packet of this size, then accounts it; returns without accounting once the
  // connection has shut down.
  void sleep_before_packet(std::size_t packet_size, int phase, int q_len);
  // Seconds the outbound limit asks to wait before a packet of this size.
  static double outbound_sleep_time(std::size_t packet_size);

  void do_send_handler_write(const void* ptr, std::size_t cb);
  void do_send_handler_write_from_queue(const boost::system::error_code& e, std::size_t cb, int q_len);

  // Called after each completed read and write.
  static void on_bytes_read(connection_basic_state& state, std::size_t bytes);
  static void on_bytes_written(connection_basic_state& state, std::size_t bytes);

  std::shared_ptr<connection_basic_shared_state> m_state;  // never null
  std::unique_ptr<connection_basic_state> mI;
  std::atomic<bool> close_requested{false};
  std::atomic<bool> m_was_shutdown{false};  // set once the connection has shut down
  bool m_is_multithreaded = false;
  own_strand strand_;  // serialises the protocol handler's calls
  ssl_support_t m_ssl_support;

  boost::asio::ip::tcp::socket& tcp_socket() noexcept { return m_socket; }
  // The TLS stream over the socket, made on first use. Building one costs an
  // engine and two record buffers of 17 kB, which a connection that never
  // speaks TLS (every peer connection) does not need. A connection that may
  // use TLS has its stream from the start, so it is never made concurrently.
  ssl_stream_over_socket& tls_stream();

 private:
  connection_basic(boost::asio::io_context& io_context, std::shared_ptr<connection_basic_shared_state> state,
                   ssl_support_t ssl_support, boost::asio::ip::tcp::socket socket);

  boost::asio::ip::tcp::socket m_socket;
  std::unique_ptr<ssl_stream_over_socket> m_tls;  // refers to m_socket, so declared after it
};

}  // namespace net_utils
}  // namespace lattis
