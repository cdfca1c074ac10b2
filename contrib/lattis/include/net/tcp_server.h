// The listening and connecting side of every TCP service: a server binds an
// IPv4 and optionally an IPv6 acceptor, keeps exactly one accept outstanding
// on each (armed again before an accepted connection starts), runs its event
// loop on named worker threads, calls idle callbacks on timers, opens
// outgoing connections, and stops in order: mark stopped, close the
// connections it owns and wait for each, stop the event loop, wait for its
// threads with a deadline.
//
// Accepted connections live on through their own pending operations; the
// server owns only outgoing connections while they are being made
// (connections_, guarded by connections_mutex).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include "checked_mutex.h"
#include "clock_seam_timer.h"
#include <boost/thread/thread.hpp>

#include "log/misc_log_ex.h"
#include "misc_utils.h"
#include "net/net_ssl.h"
#include "net/network_address.h"
#include "net/tcp_connection.h"
#include "net/tcp_connection_support.h"

namespace lattis {
namespace net_utils {

// SSL options that only carry a support mode (no credentials given: a TLS
// server generates its own).
inline ssl_options_t ssl_options_with_mode(ssl_support_t mode) {
  ssl_options_t options{{}, {}};
  options.support_mode = mode;
  return options;
}

template <typename t_protocol_handler>
class boosted_tcp_server {
 public:
  using connection_t = connection<t_protocol_handler>;
  using connection_ptr = typename connection_t::ptr;
  using t_connection_context = typename t_protocol_handler::connection_context;
  using config_type = typename t_protocol_handler::config_type;
  using shared_state = typename connection_t::shared_state;

  enum class try_connect_result_t { success = 0, failure = 1, ssl_handshake_failed = 2 };

  // Listen backlog.
  static constexpr int LISTEN_BACKLOG = 128;
  // Pause after a failed accept, bounding the retry rate while it persists
  // (descriptor exhaustion). It is a timer: the worker thread serves the
  // other connections meanwhile.
  static constexpr int ACCEPT_RETRY_PAUSE_MS = 100;

  // With its own event loop, kept busy by a work guard until stopped.
  explicit boosted_tcp_server(connection_type type);
  // Over another server's event loop, which it neither owns nor keeps alive.
  boosted_tcp_server(boost::asio::io_context& io_context, connection_type type);
  ~boosted_tcp_server();

  boosted_tcp_server(const boosted_tcp_server&) = delete;
  boosted_tcp_server& operator=(const boosted_tcp_server&) = delete;

  // Configuration, before init_server.
  void set_threads_prefix(const std::string& prefix_name);
  void set_connection_filter(i_connection_filter* filter) { m_state->connection_filter = filter; }
  void set_connection_limit(i_connection_limit* limit) { m_state->connection_limit = limit; }
  void set_fixed_remote_address(const network_address& address) { m_fixed_remote_address = address; }
  void set_response_soft_limit(std::uint64_t bytes) { m_state->response_soft_limit = bytes; }

  // Binds and arms the first accepts. Port texts: empty is 0, else decimal digits.
  bool init_server(const std::string& port, const std::string& address, const std::string& port_ipv6,
                   const std::string& address_ipv6, bool use_ipv6, bool require_ipv4,
                   ssl_options_t ssl_options = ssl_options_with_mode(ssl_support_t::disabled));
  bool init_server(std::uint32_t port, const std::string& address, std::uint32_t port_ipv6,
                   const std::string& address_ipv6, bool use_ipv6, bool require_ipv4,
                   ssl_options_t ssl_options = ssl_options_with_mode(ssl_support_t::disabled));

  // Threads and stop.
  bool run_server(std::size_t threads_count, bool wait = true,
                  const boost::thread::attributes& attributes = boost::thread::attributes());
  bool worker_thread();
  void send_stop_signal();
  bool mark_stop_signal_sent();
  void close_server_connections();
  void stop_io_context();
  bool timed_wait_server_stop(std::uint64_t wait_ms);
  // After the stop, with no thread left in the event loop: runs the handlers
  // ready to run (the completions of cancelled operations, and what they
  // post) until none is, leaving those that wait for a timer or the network;
  // gives how many ran.
  std::size_t run_ready_handlers();

  // Calls `handler` (bool(), true to be called again) `period_ms` after
  // registration and then `period_ms` after the end of each call.
  template <typename t_handler>
  bool add_idle_callback(t_handler handler, std::uint64_t period_ms);

  // Outgoing connections.
  bool connect(const std::string& host, const std::string& port, std::uint32_t timeout_ms,
               t_connection_context& context, const std::string& bind_ip = "0.0.0.0",
               ssl_support_t ssl_support = ssl_support_t::autodetect);
  // The callback bool(const t_connection_context&, const boost::system::error_code&)
  // runs exactly once, on a thread of the event loop, when this returns true.
  template <typename t_callback>
  bool connect_async(const std::string& host, const std::string& port, std::uint32_t timeout_ms,
                     const t_callback& callback, const std::string& bind_ip = "0.0.0.0",
                     ssl_support_t ssl_support = ssl_support_t::autodetect,
                     t_connection_context&& context = t_connection_context());
  bool add_connection(t_connection_context& context, boost::asio::ip::tcp::socket&& socket,
                      network_address real_remote, ssl_support_t ssl_support = ssl_support_t::autodetect);
  try_connect_result_t try_connect(connection_ptr new_connection, const std::string& host, const std::string& port,
                                   boost::asio::ip::tcp::socket& socket,
                                   const boost::asio::ip::tcp::endpoint& remote_endpoint,
                                   const std::string& bind_ip, std::uint32_t timeout_ms, ssl_support_t ssl_support);

  // Why the last init_server could not listen on an address family: the
  // system's words and the port it was asked for; no reason where it
  // listens, or was not asked to.
  struct bind_failure {
    std::string reason;
    std::uint32_t port = 0;
  };
  struct bind_failures {
    bind_failure ipv4;
    bind_failure ipv6;
  };
  const bind_failures& last_bind_failures() const { return m_bind_failures; }

  // Accessors.
  boost::asio::io_context& get_io_context() { return m_io_context; }
  std::uint32_t get_bound_port() const { return m_port; }
  std::uint32_t get_bound_port_ipv6() const { return m_port_ipv6; }
  config_type& get_config() { return *m_state; }
  std::shared_ptr<config_type> get_config_shared() { return m_state; }
  shared_state& get_shared_state() { return *m_state; }
  bool is_stop_signal_sent() const { return m_stop_signal_sent.load(); }
  std::size_t server_owned_connections() {
    lattis::scoped_lock<checked_mutex> lock(m_connections_mutex);
    return m_connections.size();
  }

 private:
  struct idle_callback_conext_base {
    idle_callback_conext_base(boost::asio::io_context& io_context, std::shared_ptr<const shared_state> state)
        : timer(io_context), server_state(std::move(state)) {}
    virtual ~idle_callback_conext_base() = default;
    virtual bool call_handler() { return true; }
    lattis::steady_timer timer;  // monotonic: setting the system time moves no period
    // Tells a stopped server: its callbacks end there.
    std::shared_ptr<const shared_state> server_state;
  };

  template <typename t_handler>
  struct idle_callback_conext : idle_callback_conext_base {
    idle_callback_conext(boost::asio::io_context& io_context, std::shared_ptr<const shared_state> state, t_handler h,
                         std::uint64_t period)
        : idle_callback_conext_base(io_context, std::move(state)), handler(std::move(h)), period_ms(period) {}
    bool call_handler() override { return handler(); }
    t_handler handler;
    std::uint64_t period_ms;
  };

  // What a blocking connect shares with the completion of its async connect,
  // which may run after the connect gave up.
  struct local_async_context {
    checked_mutex result_mutex;
    boost::system::error_code result LATTIS_GUARDED_BY(result_mutex) = boost::asio::error::would_block;
    std::condition_variable_any result_ready;
  };

  template <typename t_handler>
  static void wait_idle_timer(std::shared_ptr<idle_callback_conext<t_handler>> context);
  template <typename t_handler>
  static bool handle_idle_timer(std::shared_ptr<idle_callback_conext<t_handler>> context);

  void build_server_type_map();
  connection_ptr new_pending_connection(ssl_support_t mode);
  void arm_accept(bool ipv6);
  void handle_accept(const boost::system::error_code& error, bool ipv6);
  void accept_error_path(const boost::system::error_code& error, bool ipv6);
  void schedule_accept_retry(bool ipv6);
  void retry_accept(bool ipv6);
  void cancel_accept_retries();
  void erase_server_owned(const connection_ptr& owned);
  void insert_server_owned(const connection_ptr& owned);
  network_address fixed_remote() const;

  std::map<std::string, connection_type> m_server_type_map;
  std::shared_ptr<shared_state> m_state;
  std::unique_ptr<boost::asio::io_context> m_owned_io_context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work_guard;
  boost::asio::io_context& m_io_context;
  boost::asio::ip::tcp::acceptor m_acceptor_ipv4;
  boost::asio::ip::tcp::acceptor m_acceptor_ipv6;
  // Each acceptor's pause after a failed accept; at most one wait each.
  lattis::steady_timer m_accept_retry_ipv4;
  lattis::steady_timer m_accept_retry_ipv6;
  network_address m_fixed_remote_address;
  std::atomic<bool> m_stop_signal_sent{false};
  std::uint32_t m_port = 0;
  std::uint32_t m_port_ipv6 = 0;
  std::string m_address;
  std::string m_address_ipv6;
  bool m_use_ipv6 = false;
  bool m_require_ipv4 = true;
  bind_failures m_bind_failures;
  // The options of the first bind; a restart binds with them again.
  std::optional<ssl_options_t> m_bind_ssl_options;
  std::string m_thread_name_prefix = "NET";
  std::atomic<std::size_t> m_threads_count{0};
  std::vector<std::shared_ptr<boost::thread>> m_threads;
  boost::thread::id m_main_thread_id;
  checked_recursive_mutex m_threads_lock;  // held while worker threads are created
  std::atomic<std::uint32_t> m_thread_index{0};
  const connection_type m_connection_type;
  connection_ptr m_new_connection_ipv4;
  connection_ptr m_new_connection_ipv6;
  checked_mutex m_connections_mutex;
  std::set<connection_ptr> m_connections LATTIS_GUARDED_BY(m_connections_mutex);
};

}  // namespace net_utils
}  // namespace lattis

#include "net/detail/tcp_server_impl.inl"
