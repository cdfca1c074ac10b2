// One TCP connection of a server, incoming or outgoing, running a protocol
// handler over its socket. It reads at most 8192 bytes at a time and hands
// them to the handler on the handler strand; it queues what is sent (from any
// thread) and writes it oldest first; an incoming connection can run TLS on
// the same socket, always or only when the first bytes are a ClientHello;
// peer-to-peer connections are paced by the process-wide throttles; a timeout
// timer turns silence into a close (on an RPC connection, not while its
// handler works on a request: that time is the server's, not the client's).
//
// Status machine (connection_status): not_started -> running -> closing
// (graceful: wait for pending work, TLS close notification, close) and/or
// terminating (hard: wait for pending work, close) -> closed. Every
// asynchronous operation sets its pending flag before it starts and clears it
// first in its completion; a close sets the matching cancel flag, and the
// completion then advances the close instead of going on. The socket is
// closed only when nothing is pending (a write in flight excepted: it only
// finds its cancel flag). The handler hears of the end once (on_release).
//
// What the protocol handler type provides:
//   typedefs connection_context and config_type;
//   constructor (i_service_endpoint*, config_type&, connection_context&);
//   void on_start();            once, when the connection starts
//   bool handle_recv(const void* data, std::size_t size);   false closes
//   void handle_qued_callback(); once per accepted request_callback
//   void on_release();          once, when the connection starts going away
//   bool holds_requests() const; requests received and held back until the
//                               send queue has room (has_send_room)
//   bool resume_requests();     takes held requests again; false closes
//
// Locks: the state lock (m_state.lock) guards the whole state record (the
// read buffer excepted), the timers, the deadline and the keep-alive; the
// handler hooks are called without it. Order: state lock, then a process-wide
// throttle lock or the host-count lock.
//
// Strands: the I/O strand serialises socket, TLS and throttle continuations
// and posted terminations; every TLS stream operation starts from a task on
// it. The handler strand (connection_basic::strand_) serialises handle_recv
// and handle_qued_callback of one connection. Each strand has a queue of its
// own (own_strand), so no connection's work waits for another's.
#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include "clock_seam_timer.h"
#include <boost/asio/write.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "byte_slice.h"
#include "checked_mutex.h"
#include "net/connection_basic.h"
#include "net/connection_context_base.h"
#include "net/ludra_service_endpoint.h"
#include "log/misc_log_ex.h"
#include "misc_utils.h"
#include "net/net_ssl.h"
#include "net/network_address.h"
#include "net/network_throttle.h"
#include "net/queue_wait_watch.h"
#include "net/tcp_peer_progress.h"
#include "net/tcp_connection_support.h"

namespace lattis {
namespace net_utils {

template <typename t_protocol_handler>
class connection : public i_service_endpoint,
                   public std::enable_shared_from_this<connection<t_protocol_handler>>,
                   public connection_basic {
 public:
  using protocol_handler = t_protocol_handler;
  using connection_context = typename t_protocol_handler::connection_context;
  using config_type = typename t_protocol_handler::config_type;
  using ptr = std::shared_ptr<connection>;

  // Bytes asked per read, and bytes read to tell a TLS client from a plain one.
  static constexpr std::size_t READ_BUFFER_SIZE = 8192;
  static constexpr std::size_t SSL_SNIFF_BYTES = 9;
  // A message is admitted while at most this many slices are queued.
  static constexpr std::size_t MAX_QUEUED_SLICES = 1000;
  // NET and P2P messages above this size are queued in chunks that share their
  // storage, so that the queue limit and the throttles work per chunk.
  static constexpr std::size_t SPLIT_ABOVE_BYTES = 262144;
  static constexpr std::size_t CHUNK_BYTES = 131072;
  // Longest pause a throttle may impose before one read or write, seconds.
  static constexpr double MAX_THROTTLE_PAUSE = 1.0;
  // Above this many live connections on the server the idle timeout shrinks
  // with the number of connections of the same host, by at most 2^8.
  static constexpr std::int64_t CROWDED_SERVER_CONNECTIONS = 120;
  static constexpr unsigned MAX_IDLE_SHIFT = 8;

  // One per server, shared by all its connections.
  struct shared_state : connection_basic_shared_state, config_type {
    i_connection_filter* connection_filter = nullptr;  // none: every host allowed
    i_connection_limit* connection_limit = nullptr;    // none: no per-host limit
    std::uint64_t response_soft_limit = 104857600;     // queued output bytes
    std::atomic<bool> stop_signal_sent{false};
  };

  // Takes over an accepted or already connected socket. No I/O is done.
  connection(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& socket,
             std::shared_ptr<shared_state> state, connection_type type, ssl_support_t ssl_support,
             connection_context context = connection_context());
  // The same over a new, unopened socket.
  connection(boost::asio::io_context& io_context, std::shared_ptr<shared_state> state, connection_type type,
             ssl_support_t ssl_support, connection_context context = connection_context());
  // Gives the host count back only from `closed`.
  ~connection() noexcept;

  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // Called once by the server: false refuses the connection (second start,
  // unreadable peer, filtered host, incoming host over its limit, failing
  // socket option) and leaves it not_started. `real_remote`, when not empty,
  // replaces the socket's peer (a proxied connection).
  bool start(bool is_income, bool is_multithreaded, const network_address& real_remote = network_address())
      LATTIS_EXCLUDES(m_state.lock);

  // Queues a message; false when refused. May block while a NET queue is
  // full; a full P2P queue terminates the connection instead. An RPC message
  // is always queued without waiting: its handler takes no further request
  // while the queue is full (has_send_room), the connection reads nothing
  // while a request is held so, and it ends when the client takes nothing
  // of the write under way for the queue wait, so a client that does not
  // read holds no thread.
  bool send(byte_slice message) LATTIS_EXCLUDES(m_state.lock);

  // i_service_endpoint.
  bool do_send(byte_slice message) override { return send(std::move(message)); }
  bool has_send_room() override LATTIS_EXCLUDES(m_state.lock);
  bool close(bool wait_for_shutdown) override LATTIS_EXCLUDES(m_state.lock);
  bool request_callback() override LATTIS_EXCLUDES(m_state.lock);
  boost::asio::io_context& get_io_context() override { return m_io_context; }
  bool add_ref() override LATTIS_EXCLUDES(m_state.lock);
  bool release() override LATTIS_EXCLUDES(m_state.lock);

  bool send_done() { return true; }
  // Runs one ready handler of the event loop: multithreaded without
  // blocking (sleeping 1 ms when none ran), else blocking.
  bool call_run_once_service_io();

  // Asks for a termination from any thread (posted on the I/O strand).
  void terminate();

  // A copy of the context by the context copy rule.
  void get_context(connection_context& out) LATTIS_EXCLUDES(m_state.lock);
  // One debug line naming both ends, when the "net" category logs at debug.
  void save_dbg_log() LATTIS_EXCLUDES(m_state.lock);
  // Connections now open from this connection's host, after adding `delta`.
  std::uint32_t host_count(int delta);

  // Used by the connecting side of the server (tcp_socket() too).
  void set_ssl_support(ssl_support_t mode) { m_ssl_support = mode; }
  // The client TLS handshake ran before start: the stream may be written at once.
  void mark_client_handshake_done() { m_client_handshake_done = true; }
  // Runs the blocking client handshake of an outgoing connection.
  bool client_handshake();

  // Observers for tests and diagnostics.
  connection_status status() LATTIS_EXCLUDES(m_state.lock);
  std::size_t queued_slices() LATTIS_EXCLUDES(m_state.lock);
  std::uint64_t queued_bytes() LATTIS_EXCLUDES(m_state.lock);
  const std::string& host() const { return m_host; }

 private:
  using lock_t = lattis::scoped_lock<checked_mutex>;
  using clock = std::chrono::steady_clock;

  struct timer_flags {
    bool wait_pending = false;
    bool cancelled = false;
    bool rearm = false;  // timeout timer only: wait again after the cancellation
  };

  struct state_t {
    checked_mutex lock;
    std::condition_variable_any condition;  // senders waiting for space, close(true)
    connection_status status LATTIS_GUARDED_BY(lock) = connection_status::not_started;
    // Socket.
    bool connected LATTIS_GUARDED_BY(lock) = false;
    bool handshake_pending LATTIS_GUARDED_BY(lock) = false;
    bool handshake_cancelled LATTIS_GUARDED_BY(lock) = false;
    bool read_pending LATTIS_GUARDED_BY(lock) = false;
    bool delivering LATTIS_GUARDED_BY(lock) = false;  // a handle_recv call is queued or running
    bool read_cancelled LATTIS_GUARDED_BY(lock) = false;
    bool read_shut LATTIS_GUARDED_BY(lock) = false;  // receive side shut after the handler refused more
    // A read saw the peer's reset: there is no stream left to shut down.
    bool reset_by_peer LATTIS_GUARDED_BY(lock) = false;
    bool write_pending LATTIS_GUARDED_BY(lock) = false;
    bool write_cancelled LATTIS_GUARDED_BY(lock) = false;
    bool ssl_shutdown_pending LATTIS_GUARDED_BY(lock) = false;
    bool ssl_shutdown_cancelled LATTIS_GUARDED_BY(lock) = false;
    // TLS.
    bool tls_enabled LATTIS_GUARDED_BY(lock) = false;
    bool tls_forced LATTIS_GUARDED_BY(lock) = false;
    bool tls_detected LATTIS_GUARDED_BY(lock) = false;
    bool tls_handshaked LATTIS_GUARDED_BY(lock) = false;
    // Timers.
    timer_flags timeout LATTIS_GUARDED_BY(lock);
    // RPC: the deadline passed while the handler was at work on what the
    // client sent; it is looked at again once the handler is done.
    bool deadline_deferred LATTIS_GUARDED_BY(lock) = false;
    timer_flags read_throttle LATTIS_GUARDED_BY(lock);
    timer_flags write_throttle LATTIS_GUARDED_BY(lock);
    // Handler bookkeeping.
    std::uint64_t ref_count LATTIS_GUARDED_BY(lock) = 0;
    bool released LATTIS_GUARDED_BY(lock) = false;
    bool initialized LATTIS_GUARDED_BY(lock) = false;
    bool release_in_progress LATTIS_GUARDED_BY(lock) = false;
    bool start_in_progress LATTIS_GUARDED_BY(lock) = false;
    std::uint64_t callbacks_pending LATTIS_GUARDED_BY(lock) = 0;
    // Traffic.
    network_throttle throttle_in LATTIS_GUARDED_BY(lock){"speed_in", "throttle_speed_in", -1};
    network_throttle throttle_out LATTIS_GUARDED_BY(lock){"speed_out", "throttle_speed_out", -1};
    // Not under the lock: it belongs to the read in flight (read_pending),
    // then to the handler's call that takes what it read (delivering), and
    // the two never overlap.
    std::array<std::uint8_t, READ_BUFFER_SIZE> read_buffer{};
    std::deque<byte_slice> queue LATTIS_GUARDED_BY(lock);  // newest at the front, written from the back
    std::size_t oldest_written LATTIS_GUARDED_BY(lock) = 0;  // bytes of the oldest slice already written
    std::uint64_t queued_bytes LATTIS_GUARDED_BY(lock) = 0;  // bytes of the queue not yet written
    bool space_waiter LATTIS_GUARDED_BY(lock) = false;
    // The handler holds requests back until the queue has room.
    bool requests_held LATTIS_GUARDED_BY(lock) = false;
    // RPC: a held request waits for the full send queue to drain; nothing
    // is read meanwhile, and the client must take bytes of the write under
    // way within each queue wait.
    bool read_paused LATTIS_GUARDED_BY(lock) = false;
    queue_wait_watch queue_wait LATTIS_GUARDED_BY(lock);  // while read_paused
  };

  // Start, read and write paths. The steps that need the state lock say so
  // (REQUIRES); the completions and entry points take it themselves (EXCLUDES).
  bool wait_for_queue_space(std::uint64_t own_bytes) LATTIS_REQUIRES(m_state.lock);
  bool queue_has_space(std::uint64_t own_bytes) const LATTIS_REQUIRES(m_state.lock);
  void write_queued() LATTIS_REQUIRES(m_state.lock);
  void on_write_done(const boost::system::error_code& error, std::size_t bytes) LATTIS_EXCLUDES(m_state.lock);
  // Counts written bytes off the queue; true when they finished its oldest slice.
  bool take_written(std::size_t bytes) LATTIS_REQUIRES(m_state.lock);
  // Moves the deadline for a write's progress.
  void note_write_progress(std::size_t bytes, bool slice_done) LATTIS_REQUIRES(m_state.lock);
  // While a request waits for room: the queue wait runs from now, and the
  // timeout timer wakes for the first look at the client's progress.
  void restart_queue_wait() LATTIS_REQUIRES(m_state.lock);
  // At a look: true while the client keeps taking bytes or the wait has
  // not passed (the timer is armed for the next look), false at its end.
  bool queue_wait_goes_on() LATTIS_REQUIRES(m_state.lock);
  // The system's mark of what the client has taken (tcp_peer_progress.h).
  std::optional<std::uint64_t> peer_progress() LATTIS_REQUIRES(m_state.lock);
  void read_next() LATTIS_REQUIRES(m_state.lock);
  void on_read_done(const boost::system::error_code& error, std::size_t bytes) LATTIS_EXCLUDES(m_state.lock);
  // The meters, speed, count and last time of the bytes one completion moved.
  void account_transfer(bool write, std::size_t bytes) LATTIS_REQUIRES(m_state.lock);
  void handle_read(std::size_t bytes) LATTIS_REQUIRES(m_state.lock);
  void deliver(std::size_t bytes) LATTIS_EXCLUDES(m_state.lock);
  // Hands the handler's held requests back to it on the handler strand.
  void resume_held_requests() LATTIS_REQUIRES(m_state.lock);
  // After a handler call: note whether it holds requests, then read on or close.
  void finish_delivery(bool result) LATTIS_EXCLUDES(m_state.lock);
  void after_refused_delivery(bool result) LATTIS_EXCLUDES(m_state.lock);
  void begin_ssl() LATTIS_REQUIRES(m_state.lock);
  void on_sniff_done(const boost::system::error_code& error, std::size_t bytes) LATTIS_EXCLUDES(m_state.lock);
  void on_handshake_done(const boost::system::error_code& error) LATTIS_EXCLUDES(m_state.lock);
  // Pauses before a read or write that a global throttle asks for.
  double throttle_pause(bool write, std::size_t bytes);
  void arm_throttle_timer(bool write, double seconds) LATTIS_REQUIRES(m_state.lock);
  void on_throttle_done(bool write, const boost::system::error_code& error) LATTIS_EXCLUDES(m_state.lock);

  // Shutdown state machine.
  void terminate_now() LATTIS_REQUIRES(m_state.lock);
  void close_gracefully() LATTIS_REQUIRES(m_state.lock);
  void cancel_timeout() LATTIS_REQUIRES(m_state.lock);
  void cancel_pending() LATTIS_REQUIRES(m_state.lock);
  // Lets go of the state lock while the handler hears of the end, and takes
  // it again.
  void release_handler() LATTIS_REQUIRES(m_state.lock);
  void finish_closing() LATTIS_REQUIRES(m_state.lock);
  void finish_terminating() LATTIS_REQUIRES(m_state.lock);
  void advance_close() LATTIS_REQUIRES(m_state.lock);
  void continue_close() LATTIS_REQUIRES(m_state.lock);  // finish_terminating or finish_closing by status
  void shutdown_ssl() LATTIS_REQUIRES(m_state.lock);
  void on_ssl_shutdown_done(const boost::system::error_code& error) LATTIS_EXCLUDES(m_state.lock);
  clock::duration idle_timeout() LATTIS_REQUIRES(m_state.lock);
  void arm_timeout(clock::duration duration, bool add) LATTIS_REQUIRES(m_state.lock);
  void wait_timeout() LATTIS_REQUIRES(m_state.lock);
  void on_timeout() LATTIS_EXCLUDES(m_state.lock);
  // After a handler call: a deadline deferred meanwhile is waited for again.
  void resume_deferred_deadline() LATTIS_REQUIRES(m_state.lock);
  bool something_pending() const LATTIS_REQUIRES(m_state.lock);
  void close_socket() LATTIS_REQUIRES(m_state.lock);

  boost::asio::io_context& m_io_context;
  const connection_type m_connection_type;
  connection_context m_context;
  own_strand m_io_strand;
  // The timers are armed and cancelled from any thread that sends, as well
  // as from the strands: the state lock keeps their use to one at a time.
  lattis::steady_timer m_timeout_timer LATTIS_GUARDED_BY(m_state.lock);
  std::chrono::steady_clock::time_point m_deadline LATTIS_GUARDED_BY(m_state.lock){};  // of the timeout timer
  lattis::steady_timer m_read_throttle_timer LATTIS_GUARDED_BY(m_state.lock);
  lattis::steady_timer m_write_throttle_timer LATTIS_GUARDED_BY(m_state.lock);
  ptr m_self LATTIS_GUARDED_BY(m_state.lock);  // keep-alive set by add_ref
  // Set by start, before the connection's first read or write.
  bool m_local = false;
  std::string m_host;
  std::shared_ptr<shared_state> m_shared;
  bool m_client_handshake_done = false;
  state_t m_state;
  t_protocol_handler m_handler;  // last: destroyed first
};

}  // namespace net_utils
}  // namespace lattis

#include "net/detail/tcp_connection_impl.inl"
