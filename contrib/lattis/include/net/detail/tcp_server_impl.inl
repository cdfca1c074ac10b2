// Definitions of the server template; included at the end of tcp_server.h.
#pragma once

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "log/log_rate_limit.h"
#include "net/descriptor_reserve.h"
#include "net/host_resolver.h"

namespace lattis {
namespace net_utils {

#define KAVREL_SERVER_LABEL "boosted_tcp_server<t_protocol_handler>"

namespace server_detail {
// A failed accept that the shortage of descriptors explains.
inline bool is_descriptor_shortage_error(const boost::system::error_code& error) {
  return error.category() == boost::system::system_category() && is_descriptor_shortage(error.value());
}
}  // namespace server_detail

// ---- construction -------------------------------------------------------

template <typename H>
boosted_tcp_server<H>::boosted_tcp_server(connection_type type)
    : m_state(std::make_shared<shared_state>()),
      m_owned_io_context(new boost::asio::io_context()),
      m_work_guard(boost::asio::make_work_guard(*m_owned_io_context)),
      m_io_context(*m_owned_io_context),
      m_acceptor_ipv4(m_io_context),
      m_acceptor_ipv6(m_io_context),
      m_accept_retry_ipv4(m_io_context),
      m_accept_retry_ipv6(m_io_context),
      m_connection_type(type) {
  build_server_type_map();
}

template <typename H>
boosted_tcp_server<H>::boosted_tcp_server(boost::asio::io_context& io_context, connection_type type)
    : m_state(std::make_shared<shared_state>()),
      m_io_context(io_context),
      m_acceptor_ipv4(m_io_context),
      m_acceptor_ipv6(m_io_context),
      m_accept_retry_ipv4(m_io_context),
      m_accept_retry_ipv6(m_io_context),
      m_connection_type(type) {
  build_server_type_map();
}

template <typename H>
boosted_tcp_server<H>::~boosted_tcp_server() {
  send_stop_signal();
  timed_wait_server_stop(10000);
  for (const auto& thread : m_threads)
    if (thread && thread->joinable()) thread->detach();
  cancel_accept_retries();
  boost::system::error_code ignored;
  m_acceptor_ipv4.close(ignored);
  m_acceptor_ipv6.close(ignored);
}

template <typename H>
void boosted_tcp_server<H>::build_server_type_map() {
  m_server_type_map["NET"] = connection_type::NET;
  m_server_type_map["RPC"] = connection_type::RPC;
  m_server_type_map["P2P"] = connection_type::P2P;
}

template <typename H>
void boosted_tcp_server<H>::set_threads_prefix(const std::string& prefix_name) {
  m_thread_name_prefix = prefix_name;
  const auto found = m_server_type_map.find(prefix_name);
  if (found == m_server_type_map.end()) throw std::runtime_error("Unknown prefix/server type:" + prefix_name);
  MCINFO("net", "Set server type to: " << static_cast<std::uint32_t>(found->second) << " from name: "
                                        << m_thread_name_prefix << ", prefix_name = " << prefix_name);
}

// ---- binding and accepting ------------------------------------------------

template <typename H>
bool boosted_tcp_server<H>::init_server(const std::string& port, const std::string& address,
                                        const std::string& port_ipv6, const std::string& address_ipv6,
                                        bool use_ipv6, bool require_ipv4, ssl_options_t ssl_options) {
  std::uint32_t port_number = 0;
  std::uint32_t port_ipv6_number = 0;
  if (!parse_port_text(port, port_number)) {
    MCERROR("net.state", "Failed to convert port no = " << port);
    return false;
  }
  if (!parse_port_text(port_ipv6, port_ipv6_number)) {
    MCERROR("net.state", "Failed to convert port no = " << port_ipv6);
    return false;
  }
  return init_server(port_number, address, port_ipv6_number, address_ipv6, use_ipv6, require_ipv4,
                     std::move(ssl_options));
}

template <typename H>
bool boosted_tcp_server<H>::init_server(std::uint32_t port, const std::string& address, std::uint32_t port_ipv6,
                                        const std::string& address_ipv6, bool use_ipv6, bool require_ipv4,
                                        ssl_options_t ssl_options) {
  using boost::asio::ip::tcp;
  try {
    m_bind_failures = {};
    m_stop_signal_sent = false;
    m_state->stop_signal_sent = false;
    m_port = port;
    m_port_ipv6 = port_ipv6;
    m_address = address;
    m_address_ipv6 = address_ipv6;
    m_use_ipv6 = use_ipv6;
    m_require_ipv4 = require_ipv4;
    if (!m_bind_ssl_options) m_bind_ssl_options = ssl_options;
    if (ssl_options.support_mode != ssl_support_t::disabled) {
      m_state->ssl_options = std::move(ssl_options);
      m_state->ssl_context = m_state->ssl_options.create_context();
    }

    tcp::resolver resolver(m_io_context);
    std::string& ipv4_failure = m_bind_failures.ipv4.reason;
    m_bind_failures.ipv4.port = port;
    try {
      const auto endpoint =
          resolver.resolve(address, std::to_string(port), tcp::resolver::canonical_name).begin()->endpoint();
      m_acceptor_ipv4.open(endpoint.protocol());
      m_acceptor_ipv4.set_option(tcp::acceptor::reuse_address(true));
      m_acceptor_ipv4.bind(endpoint);
      m_acceptor_ipv4.listen(LISTEN_BACKLOG);
      m_port = m_acceptor_ipv4.local_endpoint().port();
      MCDEBUG("net", "start accept (IPv4)");
      m_new_connection_ipv4 = new_pending_connection(m_state->ssl_options.support_mode);
      arm_accept(false);
    } catch (const std::exception& e) {
      ipv4_failure = e.what();
    }
    if (!ipv4_failure.empty()) {
      MCERROR("net.state", "Failed to bind IPv4: " << ipv4_failure);
      if (require_ipv4) throw std::runtime_error("Failed to bind IPv4 (set to required)");
    }
    if (!use_ipv6) {
      // Kept: asked not to insist on IPv4, a host may run without listening.
      if (!ipv4_failure.empty()) MCWARNING("net.state", "Server listens on no address");
      return true;
    }

    std::string& ipv6_failure = m_bind_failures.ipv6.reason;
    const std::uint32_t wanted = port_ipv6 == 0 ? port : port_ipv6;
    m_bind_failures.ipv6.port = wanted;
    try {
      const auto endpoint = resolver.resolve(address_ipv6, std::to_string(wanted), tcp::resolver::canonical_name)
                                .begin()
                                ->endpoint();
      m_acceptor_ipv6.open(endpoint.protocol());
      m_acceptor_ipv6.set_option(tcp::acceptor::reuse_address(true));
      m_acceptor_ipv6.set_option(boost::asio::ip::v6_only(true));
      m_acceptor_ipv6.bind(endpoint);
      m_acceptor_ipv6.listen(LISTEN_BACKLOG);
      m_port_ipv6 = m_acceptor_ipv6.local_endpoint().port();
      MCDEBUG("net", "start accept (IPv6)");
      m_new_connection_ipv6 = new_pending_connection(m_state->ssl_options.support_mode);
      arm_accept(true);
    } catch (const std::exception& e) {
      ipv6_failure = e.what();
    }
    if (!ipv6_failure.empty()) {
      MCERROR("net.state", "Failed to bind IPv6: " << ipv6_failure);
      if (!ipv4_failure.empty()) throw std::runtime_error("Failed to bind IPv4 and IPv6");
    }
    return true;
  } catch (const std::exception& e) {
    MCFATAL("net", "Error starting server: " << e.what());
    return false;
  } catch (...) {
    MCFATAL("net", "Error starting server");
    return false;
  }
}

template <typename H>
typename boosted_tcp_server<H>::connection_ptr boosted_tcp_server<H>::new_pending_connection(ssl_support_t mode) {
  return std::make_shared<connection_t>(m_io_context, m_state, m_connection_type, mode);
}

template <typename H>
void boosted_tcp_server<H>::arm_accept(bool ipv6) {
  auto& acceptor = ipv6 ? m_acceptor_ipv6 : m_acceptor_ipv4;
  auto& slot = ipv6 ? m_new_connection_ipv6 : m_new_connection_ipv4;
  acceptor.async_accept(slot->tcp_socket(),
                        [this, ipv6](const boost::system::error_code& error) { handle_accept(error, ipv6); });
}

template <typename H>
network_address boosted_tcp_server<H>::fixed_remote() const {
  if (m_fixed_remote_address.get_type_id() == 0) return network_address();
  return m_fixed_remote_address;
}

template <typename H>
void boosted_tcp_server<H>::handle_accept(const boost::system::error_code& error, bool ipv6) {
  MCDEBUG("net", "handle_accept");
  // A connection accepted once the stop closed the others would outlive
  // them: it stays unstarted, and goes with the server.
  if (m_stop_signal_sent) return;
  auto& slot = ipv6 ? m_new_connection_ipv6 : m_new_connection_ipv4;
  if (error) {
    // A shortage lasts and fails every accept until it ends: its lines would
    // fill the log, so it is said once a minute (accept_error_path).
    if (server_detail::is_descriptor_shortage_error(error))
      MCDEBUG("net", "Error in " KAVREL_SERVER_LABEL "::handle_accept: " << error.category().name() << ":"
                                                                         << error.value());
    else
      MCERROR("net", "Error in " KAVREL_SERVER_LABEL "::handle_accept: " << error.category().name() << ":"
                                                                         << error.value());
    accept_error_path(error, ipv6);
    return;
  }
  bool armed = false;
  try {
    if (m_connection_type == connection_type::RPC)
      MCDEBUG("net", "New server for RPC connections, SSL "
                         << ssl_support_text(static_cast<int>(slot->m_ssl_support)));
    if (!descriptor_serves_connections(slot->tcp_socket().native_handle(), "incoming connections")) {
      // Taken from the descriptors kept for the rest of the node: give it
      // back at once, and pause as after a failure, so that a flood at the
      // cap is accepted and closed at a bounded rate.
      boost::system::error_code ignored;
      slot->tcp_socket().close(ignored);
      schedule_accept_retry(ipv6);
      return;
    }
    connection_ptr accepted = std::move(slot);
    slot = new_pending_connection(accepted->m_ssl_support);
    arm_accept(ipv6);
    armed = true;
    accepted->tcp_socket().set_option(boost::asio::socket_base::keep_alive(true));
    if (!accepted->start(true, m_threads_count > 1, fixed_remote()))
      accepted->close(false);
    else
      accepted->save_dbg_log();
    return;
  } catch (const std::exception& e) {
    MCERROR_LIMITED("net.state", "Exception in " KAVREL_SERVER_LABEL "::handle_accept: " << e.what());
  }
  if (!armed) accept_error_path(error, ipv6);
}

template <typename H>
void boosted_tcp_server<H>::accept_error_path(const boost::system::error_code& error, bool ipv6) {
  try {
    if (server_detail::is_descriptor_shortage_error(error)) {
      MCDEBUG("net", "Some problems at accept: " << error.message()
                                                 << ", connections_count = " << m_state->live_sockets.load());
      report_descriptors_ran_out("incoming connections");
    } else {
      MCERROR("net", "Some problems at accept: " << error.message()
                                                 << ", connections_count = " << m_state->live_sockets.load());
    }
    schedule_accept_retry(ipv6);
  } catch (const std::exception& e) {
    // An acceptor left without an accept would listen for nothing from now
    // on: try again from the event loop.
    MCERROR_LIMITED("net.state", "Exception in " KAVREL_SERVER_LABEL "::handle_accept: " << e.what());
    boost::asio::post(m_io_context, [this, ipv6] { retry_accept(ipv6); });
  }
}

template <typename H>
void boosted_tcp_server<H>::schedule_accept_retry(bool ipv6) {
  auto& timer = ipv6 ? m_accept_retry_ipv6 : m_accept_retry_ipv4;
  timer.expires_at(
      saturating_deadline(connection_clock_now(), std::chrono::milliseconds(ACCEPT_RETRY_PAUSE_MS)));
  // A cancelled wait (stop, restart, destruction) must not touch the server.
  timer.async_wait([this, ipv6](const boost::system::error_code& error) {
    if (error != boost::asio::error::operation_aborted) retry_accept(ipv6);
  });
}

template <typename H>
void boosted_tcp_server<H>::retry_accept(bool ipv6) {
  auto& slot = ipv6 ? m_new_connection_ipv6 : m_new_connection_ipv4;
  try {
    const ssl_support_t mode = slot ? slot->m_ssl_support : m_state->ssl_options.support_mode;
    slot = new_pending_connection(mode);
    arm_accept(ipv6);
  } catch (const std::exception& e) {
    // An acceptor left without an accept would listen for nothing from now
    // on: try again after the pause.
    MCERROR_LIMITED("net.state", "Exception in " KAVREL_SERVER_LABEL "::handle_accept: " << e.what());
    schedule_accept_retry(ipv6);
  }
}

template <typename H>
void boosted_tcp_server<H>::cancel_accept_retries() {
  m_accept_retry_ipv4.cancel();
  m_accept_retry_ipv6.cancel();
}

// ---- threads and stop -----------------------------------------------------

template <typename H>
bool boosted_tcp_server<H>::run_server(std::size_t threads_count, bool wait,
                                       const boost::thread::attributes& attributes) {
  m_threads_count = threads_count;
  m_main_thread_id = boost::this_thread::get_id();
  set_server_thread_name("[SRV_MAIN]");
  while (!m_stop_signal_sent) {
    {
      lattis::scoped_lock<checked_recursive_mutex> lock(m_threads_lock);
      for (std::size_t i = 0; i < threads_count; ++i) {
        auto thread = std::make_shared<boost::thread>(attributes, [this] { worker_thread(); });
        MCDEBUG("net", "Run server thread name: " << m_thread_name_prefix);
        m_threads.push_back(std::move(thread));
      }
    }
    if (!wait) {
      MCDEBUG("net", "Reiniting OK.");
      return true;
    }
    MCDEBUG("net", "JOINING all threads");
    for (const auto& thread : m_threads) thread->join();
    MCDEBUG("net", "JOINING all threads - almost");
    m_threads.clear();
    MCDEBUG("net", "JOINING all threads - DONE");
    if (!m_stop_signal_sent) {
      MCDEBUG("net", "Net service stopped without stop request, restarting...");
      boost::system::error_code ignored;
      cancel_accept_retries();
      m_acceptor_ipv4.close(ignored);
      m_acceptor_ipv6.close(ignored);
      m_io_context.restart();
      if (!init_server(m_port, m_address, m_port_ipv6, m_address_ipv6, m_use_ipv6, m_require_ipv4,
                       m_bind_ssl_options ? *m_bind_ssl_options : ssl_options_with_mode(ssl_support_t::disabled))) {
        MCDEBUG("net", "Reiniting service failed, exit.");
        return false;
      }
      MCDEBUG("net", "Reiniting OK.");
    }
  }
  return true;
}

template <typename H>
bool boosted_tcp_server<H>::worker_thread() {
  try {
    const std::uint32_t index = m_thread_index++;
    set_server_thread_name("[" + m_thread_name_prefix + std::to_string(index) + "]");
    while (!m_stop_signal_sent) {
      try {
        m_io_context.run();
        return true;
      } catch (const std::exception& e) {
        MCERROR_LIMITED("net.state", "Exception at server worker thread, what=" << e.what());
      } catch (...) {
        MCERROR_LIMITED("net.state", "Exception at server worker thread, unknown execption");
      }
    }
    return true;
  } catch (const std::exception& e) {
    MCERROR("net.state", "Exception at [" KAVREL_SERVER_LABEL "::worker_thread], what=" << e.what());
  } catch (...) {
    MCERROR("net.state", "Exception at [" KAVREL_SERVER_LABEL "::worker_thread], generic exception \"...\"");
  }
  return false;
}

template <typename H>
void boosted_tcp_server<H>::send_stop_signal() {
  try {
    if (!mark_stop_signal_sent()) return;
    close_server_connections();
    stop_io_context();
  } catch (const std::exception& e) {
    MCERROR("net.state", "Exception at [" KAVREL_SERVER_LABEL "::send_stop_signal()], what=" << e.what());
  } catch (...) {
    MCERROR("net.state", "Exception at [" KAVREL_SERVER_LABEL "::send_stop_signal()], generic exception \"...\"");
  }
}

template <typename H>
bool boosted_tcp_server<H>::mark_stop_signal_sent() {
  if (!m_stop_signal_sent.exchange(true)) {
    m_state->stop_signal_sent = true;
    return true;
  }
  MCDEBUG("net", "Stop signal already sent");
  return false;
}

template <typename H>
void boosted_tcp_server<H>::close_server_connections() {
  std::set<connection_ptr> closing;
  {
    lattis::scoped_lock<checked_mutex> lock(m_connections_mutex);
    closing.swap(m_connections);
  }
  for (const auto& owned : closing) owned->close(true);
}

template <typename H>
void boosted_tcp_server<H>::stop_io_context() {
  {
    lattis::scoped_lock<checked_mutex> lock(m_connections_mutex);
    if (!m_connections.empty())
      MCERROR("net.state",
              "Stopping io_context with " << m_connections.size() << " server-owned connections still open");
  }
  MCDEBUG("net", "Stopping io_context");
  m_io_context.stop();
}

template <typename H>
std::size_t boosted_tcp_server<H>::run_ready_handlers() {
  m_io_context.restart();
  return m_io_context.poll();
}

template <typename H>
bool boosted_tcp_server<H>::timed_wait_server_stop(std::uint64_t wait_ms) {
  try {
    for (const auto& thread : m_threads) {
      if (!thread->joinable()) continue;
      const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(wait_ms);
      if (!thread->try_join_until(deadline)) {
        MCDEBUG("net", "Interrupting thread " << thread->native_handle());
        thread->interrupt();
      }
    }
    return true;
  } catch (const std::exception& e) {
    MCERROR("net.state", "Exception at [" KAVREL_SERVER_LABEL "::timed_wait_server_stop], what=" << e.what());
  } catch (...) {
    MCERROR("net.state", "Exception at [" KAVREL_SERVER_LABEL "::timed_wait_server_stop], generic exception \"...\"");
  }
  return false;
}

// ---- idle callbacks -----------------------------------------------------------

template <typename H>
template <typename t_handler>
bool boosted_tcp_server<H>::add_idle_callback(t_handler handler, std::uint64_t period_ms) {
  auto context =
      std::make_shared<idle_callback_conext<t_handler>>(m_io_context, m_state, std::move(handler), period_ms);
  wait_idle_timer(std::move(context));
  return true;
}

template <typename H>
template <typename t_handler>
void boosted_tcp_server<H>::wait_idle_timer(std::shared_ptr<idle_callback_conext<t_handler>> context) {
  auto& timer = context->timer;
  timer.expires_at(saturating_deadline(connection_clock_now(), std::chrono::milliseconds(context->period_ms)));
  timer.async_wait([context](const boost::system::error_code&) { handle_idle_timer(context); });
}

template <typename H>
template <typename t_handler>
bool boosted_tcp_server<H>::handle_idle_timer(std::shared_ptr<idle_callback_conext<t_handler>> context) {
  // The loop may run again after the stop, for the ends of the connections
  // left: the node's timed jobs are over by then.
  if (context->server_state->stop_signal_sent) return true;
  bool again = true;
  try {
    again = context->call_handler();
  } catch (const std::exception& e) {
    // The node's timed jobs hang on these callbacks: one failure must not end them.
    MCERROR_LIMITED("net.state", "Exception in idle callback, what=" << e.what());
  } catch (...) {
    MCERROR_LIMITED("net.state", "Exception in idle callback, generic exception \"...\"");
  }
  if (again) wait_idle_timer(std::move(context));
  return true;
}

// ---- outgoing connections -------------------------------------------------

template <typename H>
void boosted_tcp_server<H>::insert_server_owned(const connection_ptr& owned) {
  lattis::scoped_lock<checked_mutex> lock(m_connections_mutex);
  m_connections.insert(owned);
  MCDEBUG("net", "connections_ size now " << m_connections.size());
}

template <typename H>
void boosted_tcp_server<H>::erase_server_owned(const connection_ptr& owned) {
  lattis::scoped_lock<checked_mutex> lock(m_connections_mutex);
  m_connections.erase(owned);
}

namespace server_detail {

// The first endpoint of `host`:`port` in the IPv4 family, then (when allowed)
// in the IPv6 family; `bind_ip` becomes what an IPv6 socket may bind to.
inline std::optional<boost::asio::ip::tcp::endpoint> resolve_first(boost::asio::io_context& io_context,
                                                                    const std::string& host,
                                                                    const std::string& port, bool use_ipv6,
                                                                    std::string& bind_ip) {
  using boost::asio::ip::tcp;
  tcp::resolver resolver(io_context);
  boost::system::error_code error;
  std::vector<tcp::endpoint> results = resolve_host(resolver, host, port, tcp::v4(), error);
  if (!error && !results.empty()) return results.front();
  if (!use_ipv6) {
    MCERROR("net", "Failed to resolve " << host);
    return std::nullopt;
  }
  MCINFO("net", "Resolving address as IPv4 failed, trying IPv6");
  error.clear();
  results = resolve_host(resolver, host, port, tcp::v6(), error);
  if (error || results.empty()) {
    MCERROR("net", "Failed to resolve " << host);
    return std::nullopt;
  }
  bind_ip = bind_ip == "0.0.0.0" ? "::" : "";
  return results.front();
}

inline std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace server_detail

template <typename H>
bool boosted_tcp_server<H>::connect(const std::string& host, const std::string& port, std::uint32_t timeout_ms,
                                    t_connection_context& context, const std::string& bind_ip,
                                    ssl_support_t ssl_support) {
  auto made = std::make_shared<connection_t>(m_io_context, m_state, m_connection_type, ssl_support);
  insert_server_owned(made);
  const auto guard = misc_utils::create_scope_leave_handler([this, made] { erase_server_owned(made); });

  std::string bind = bind_ip;
  const auto endpoint = server_detail::resolve_first(m_io_context, host, port, m_use_ipv6, bind);
  if (!endpoint) return false;
  MCDEBUG("net", "Trying to connect to " << host << ":" << port << ", bind_ip = " << bind);

  auto result = try_connect(made, host, port, made->tcp_socket(), *endpoint, bind, timeout_ms, ssl_support);
  if (result == try_connect_result_t::failure) return false;
  if (result == try_connect_result_t::ssl_handshake_failed) {
    if (ssl_support != ssl_support_t::autodetect) return false;
    MCERROR("net", "SSL handshake failed on an autodetect connection, reconnecting without SSL");
    made->set_ssl_support(ssl_support_t::disabled);
    if (try_connect(made, host, port, made->tcp_socket(), *endpoint, bind, timeout_ms, ssl_support_t::disabled) !=
        try_connect_result_t::success)
      return false;
  }
  erase_server_owned(made);
  const bool started = made->start(false, m_threads_count > 1);
  if (started)
    made->get_context(context);
  else
    MCERROR("net", "[sock " << made->tcp_socket().native_handle()
                            << "] Failed to start connection, connections_count = " << m_state->live_sockets.load());
  try {
    made->save_dbg_log();
  } catch (const std::exception& e) {
    MCDEBUG("net", "No local endpoint to log: " << e.what());
  }
  return started;
}

template <typename H>
typename boosted_tcp_server<H>::try_connect_result_t boosted_tcp_server<H>::try_connect(
    connection_ptr new_connection, const std::string& host, const std::string& port,
    boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp::endpoint& remote_endpoint,
    const std::string& bind_ip, std::uint32_t timeout_ms, ssl_support_t) {
  try {
    boost::system::error_code ignored;
    socket.open(remote_endpoint.protocol());
    if (!descriptor_serves_connections(socket.native_handle(), "outgoing connections")) {
      socket.close(ignored);
      return try_connect_result_t::failure;
    }
    if (!bind_outgoing_socket(socket, bind_ip)) return try_connect_result_t::failure;

    auto waiting = std::make_shared<local_async_context>();
    lattis::scoped_lock<checked_mutex> lock(waiting->result_mutex);
    socket.async_connect(remote_endpoint, [waiting](const boost::system::error_code& error) {
      lattis::scoped_lock<checked_mutex> guard(waiting->result_mutex);
      waiting->result = error;
      waiting->result_ready.notify_one();
    });
    while (waiting->result == boost::asio::error::would_block) {
      const auto deadline = saturating_deadline(connection_clock_now(), std::chrono::milliseconds(timeout_ms));
      const bool ran_out = waiting->result_ready.wait_until(lock, deadline) == std::cv_status::timeout;
      if (m_stop_signal_sent) {
        if (socket.is_open()) socket.close(ignored);
        return try_connect_result_t::failure;
      }
      if (waiting->result == boost::asio::error::would_block && ran_out) {
        socket.close(ignored);
        MCTRACE("net", "Failed to connect to " << host << ":" << port << ", because of timeout (" << timeout_ms
                                               << ")");
        return try_connect_result_t::failure;
      }
    }
    const boost::system::error_code result = waiting->result;
    lock.unlock();
    if (result || !socket.is_open()) {
      MCTRACE("net", "Some problems at connect, message: " << result.message());
      if (socket.is_open()) socket.close(ignored);
      return try_connect_result_t::failure;
    }
    MCTRACE("net", "Connected success to " << host << ":" << port);

    if (new_connection->m_ssl_support != ssl_support_t::disabled) {
      MCDEBUG("net", "Handshaking SSL...");
      if (!new_connection->client_handshake()) {
        if (new_connection->m_ssl_support == ssl_support_t::autodetect) {
          socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
          socket.close(ignored);
          return try_connect_result_t::ssl_handshake_failed;
        }
        MCERROR("net", "SSL handshake failed");
        if (socket.is_open()) socket.close(ignored);
        return try_connect_result_t::failure;
      }
      new_connection->mark_client_handshake_done();
    }
    return try_connect_result_t::success;
  } catch (const std::exception& e) {
    MCERROR("net", "Exception at [" KAVREL_SERVER_LABEL "::try_connect], what=" << e.what());
  } catch (...) {
    MCERROR("net", "Exception at [" KAVREL_SERVER_LABEL "::try_connect], generic exception \"...\"");
  }
  return try_connect_result_t::failure;
}

template <typename H>
template <typename t_callback>
bool boosted_tcp_server<H>::connect_async(const std::string& host, const std::string& port,
                                          std::uint32_t timeout_ms, const t_callback& callback,
                                          const std::string& bind_ip, ssl_support_t ssl_support,
                                          t_connection_context&& context) {
  using boost::asio::ip::tcp;
  try {
    auto made = std::make_shared<connection_t>(m_io_context, m_state, m_connection_type, ssl_support,
                                               std::move(context));
    insert_server_owned(made);
    const auto guard = misc_utils::create_scope_leave_handler([this, made] { erase_server_owned(made); });

    std::string bind = bind_ip;
    const auto endpoint = server_detail::resolve_first(m_io_context, host, port, m_use_ipv6, bind);
    if (!endpoint) return false;
    tcp::socket& socket = made->tcp_socket();
    socket.open(endpoint->protocol());
    if (!descriptor_serves_connections(socket.native_handle(), "outgoing connections")) {
      boost::system::error_code ignored;
      socket.close(ignored);
      return false;
    }
    if (!bind_outgoing_socket(socket, bind)) return false;

    // Both completions run on one strand: whichever comes first settles the
    // outcome through the timer's cancel count, and neither touches the
    // socket while the other does.
    const own_strand strand = boost::asio::make_strand(m_io_context);
    auto timer = std::make_shared<lattis::steady_timer>(m_io_context);
    timer->expires_at(saturating_deadline(connection_clock_now(), std::chrono::milliseconds(timeout_ms)));
    timer->async_wait(boost::asio::bind_executor(
        strand, [host, port, made, timeout_ms](const boost::system::error_code& error) {
          if (error == boost::asio::error::operation_aborted) return;
          MCTRACE("net", "Failed to connect to " << host << ":" << port << ", because of timeout (" << timeout_ms
                                                 << ")");
          boost::system::error_code ignored;
          made->tcp_socket().close(ignored);
        }));
    socket.async_connect(
        *endpoint, boost::asio::bind_executor(strand, [this, made, timer, callback, host,
                                                       port](const boost::system::error_code& error) {
          t_connection_context outcome;
          boost::system::error_code ignored;
          const auto local = made->tcp_socket().local_endpoint(ignored);
          if (error) {
            MCTRACE("net", "[sock " << made->tcp_socket().native_handle() << "] Failed to connect to " << host
                                    << ":" << port << " from " << server_detail::endpoint_text(local) << ": "
                                    << error.message() << ":" << error.value());
            callback(outcome, error);
            return;
          }
          if (timer->cancel() == 0) {  // the timer fired first
            callback(outcome, boost::asio::error::operation_aborted);
            return;
          }
          MCTRACE("net", "[sock " << made->tcp_socket().native_handle() << "] Connected success to " << host << ":"
                                  << port << " from " << server_detail::endpoint_text(local));
          erase_server_owned(made);
          if (made->start(false, m_threads_count > 1)) {
            made->get_context(outcome);
            callback(outcome, error);
            return;
          }
          MCTRACE("net", "[sock " << made->tcp_socket().native_handle() << "] Failed to start connection to "
                                  << host << ":" << port);
          callback(t_connection_context(), boost::asio::error::fault);
        }));
    return true;
  } catch (const std::exception& e) {
    MCERROR("net", "Exception at [" KAVREL_SERVER_LABEL "::connect_async], what=" << e.what());
  } catch (...) {
    MCERROR("net", "Exception at [" KAVREL_SERVER_LABEL "::connect_async], generic exception \"...\"");
  }
  return false;
}

template <typename H>
bool boosted_tcp_server<H>::add_connection(t_connection_context& context, boost::asio::ip::tcp::socket&& socket,
                                           network_address real_remote, ssl_support_t ssl_support) {
  if (&socket.get_executor().context() != &m_io_context) {
    MCWARNING("net", context << " was not added, socket/io_context mismatch");
    return false;
  }
  if (!descriptor_serves_connections(socket.native_handle(), "outgoing connections")) return false;
  auto made = std::make_shared<connection_t>(m_io_context, std::move(socket), m_state, m_connection_type,
                                             ssl_support);
  if (!made->start(false, m_threads_count > 1, real_remote)) return false;
  made->get_context(context);
  made->save_dbg_log();
  return true;
}

#undef KAVREL_SERVER_LABEL

}  // namespace net_utils
}  // namespace lattis
