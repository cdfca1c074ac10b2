// The connection's construction, destruction and start (part of tcp_connection_impl.inl).
#pragma once

#include "net/detail/tcp_connection_detail.h"

namespace lattis {
namespace net_utils {

template <typename H>
connection<H>::connection(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& socket,
                          std::shared_ptr<shared_state> state, connection_type type, ssl_support_t ssl_support,
                          connection_context context)
    : connection_basic(io_context, std::move(socket), state, ssl_support),
      m_io_context(io_context),
      m_connection_type(type),
      m_context(context),
      m_io_strand(boost::asio::make_strand(io_context)),
      m_timeout_timer(io_context),
      m_read_throttle_timer(io_context),
      m_write_throttle_timer(io_context),
      m_shared(std::move(state)),
      m_handler(this, static_cast<config_type&>(*m_shared), m_context) {}

template <typename H>
connection<H>::connection(boost::asio::io_context& io_context, std::shared_ptr<shared_state> state,
                          connection_type type, ssl_support_t ssl_support, connection_context context)
    : connection(io_context, boost::asio::ip::tcp::socket(io_context), std::move(state), type, ssl_support,
                 std::move(context)) {}

template <typename H>
connection<H>::~connection() noexcept {
  try {
    lock_t lock(m_state.lock);
    if (m_state.status == connection_status::closed) host_count(-1);
  } catch (...) {
  }
}

template <typename H>
bool connection<H>::start(bool is_income, bool is_multithreaded, const network_address& real_remote) {
  lock_t lock(m_state.lock);
  if (m_state.status != connection_status::not_started) return false;

  auto& sock = tcp_socket();
  boost::system::error_code error;
  network_address remote;
  if (!real_remote.empty()) {
    remote = real_remote;
  } else {
    const auto endpoint = sock.remote_endpoint(error);
    if (error) return false;
    remote = address_from_endpoint(endpoint);
  }
  // The filters ask the node, which may walk every connection and take each
  // one's lock (this one's too, once its handler is registered): holding our
  // lock across them would order the two locks both ways.
  lock.unlock();
  if (m_shared->connection_filter && !m_shared->connection_filter->is_remote_host_allowed(remote, nullptr))
    return false;
  if (is_income && m_shared->connection_limit && m_shared->connection_limit->is_host_limit(remote)) return false;
  lock.lock();
  if (m_state.status != connection_status::not_started) return false;
  if (remote.get_type_id() == ipv4_network_address::get_type_id()) {
    if (!sock.is_open()) return false;
    sock.set_option(connection_detail::ip_tos_option(connection_basic::get_tos_value()), error);
    if (error) return false;
  }
  // Coalescing of small segments stays on.
  if (!sock.is_open()) return false;
  sock.set_option(boost::asio::ip::tcp::no_delay(false), error);
  if (error) return false;

  m_is_multithreaded = is_multithreaded;
  m_context.set_details(boost::uuids::random_generator()(), remote, is_income,
                        m_ssl_support != ssl_support_t::disabled);
  boost::system::error_code unnamed;
  const auto local = sock.local_endpoint(unnamed);
  m_context.m_local_address = unnamed ? network_address() : address_from_endpoint(local);
  m_host = remote.host_str();
  try {
    host_count(1);
  } catch (...) {
  }
  m_local = remote.is_loopback() || remote.is_local();
  m_state.tls_enabled = m_ssl_support != ssl_support_t::disabled;
  m_state.tls_forced = m_ssl_support == ssl_support_t::enabled;
  // The connecting side already ran the client handshake; without this the
  // stream would never be written.
  if (m_state.tls_enabled && !is_income && m_client_handshake_done) m_state.tls_handshaked = true;
  m_state.connected = true;
  m_state.status = connection_status::running;
  const connection_timeouts timeouts = current_connection_timeouts();
  arm_timeout(m_local ? timeouts.start_local : timeouts.start_remote, false);

  m_state.start_in_progress = true;
  lock.unlock();
  try {
    connection_detail::log_handler_exceptions("m_handler.on_start", [this] { m_handler.on_start(); });
  } catch (...) {
  }
  lock.lock();
  m_state.start_in_progress = false;
  m_state.initialized = true;

  switch (m_state.status) {
    case connection_status::terminating: finish_terminating(); break;
    case connection_status::closing: finish_closing(); break;
    default:
      if (is_income && m_state.tls_enabled)
        begin_ssl();
      else
        read_next();
  }
  return true;
}

}  // namespace net_utils
}  // namespace lattis
