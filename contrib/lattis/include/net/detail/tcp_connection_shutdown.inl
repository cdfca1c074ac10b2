// The connection's shutdown state machine (part of tcp_connection_impl.inl).
#pragma once

namespace lattis {
namespace net_utils {

template <typename H>
bool connection<H>::close(bool wait_for_shutdown) {
  lock_t lock(m_state.lock);
  const auto status = m_state.status;
  if (status == connection_status::not_started || status == connection_status::closed) return true;
  if (!wait_for_shutdown && (status == connection_status::closing || status == connection_status::terminating))
    return false;
  terminate();
  if (!wait_for_shutdown) return true;
  const std::string id = boost::uuids::to_string(m_context.m_connection_id);
  MCDEBUG("net", "Waiting for connection " << id << " to shutdown, current state: "
                                           << static_cast<std::uint32_t>(m_state.status));
  const bool done = m_state.condition.wait_for(lock, current_connection_timeouts().shutdown_wait, [this] {
    m_state.lock.assert_held();  // the wait tests its condition with the lock taken again
    return m_state.status == connection_status::not_started || m_state.status == connection_status::closed;
  });
  if (!done) {
    MCERROR("net", "Connection " << id << " did not shut down");
    return false;
  }
  MCDEBUG("net", "Shut down connection " << id);
  return true;
}

template <typename H>
void connection<H>::terminate() {
  boost::asio::post(m_io_strand, [self = this->shared_from_this()] {
    lock_t lock(self->m_state.lock);
    self->terminate_now();
  });
}

template <typename H>
void connection<H>::terminate_now() {
  if (m_state.status != connection_status::running && m_state.status != connection_status::closing) return;
  m_state.status = connection_status::terminating;
  cancel_timeout();
  cancel_pending();
  finish_terminating();
  m_state.condition.notify_all();
  release_handler();
}

template <typename H>
void connection<H>::close_gracefully() {
  if (m_state.status != connection_status::running) return;
  m_state.status = connection_status::closing;
  cancel_timeout();
  cancel_pending();
  finish_closing();
  m_state.condition.notify_all();
  release_handler();
}

template <typename H>
void connection<H>::cancel_timeout() {
  if (!m_state.timeout.wait_pending) return;
  m_state.timeout.cancelled = true;
  m_state.timeout.rearm = false;
  m_timeout_timer.cancel();
}

template <typename H>
void connection<H>::cancel_pending() {
  bool socket_work = false;
  if (m_state.handshake_pending) {
    m_state.handshake_cancelled = true;
    socket_work = true;
  }
  if (m_state.read_throttle.wait_pending) {
    m_state.read_throttle.cancelled = true;
    m_read_throttle_timer.cancel();
  }
  if (m_state.read_pending) {
    m_state.read_cancelled = true;
    socket_work = true;
  }
  if (m_state.write_throttle.wait_pending) {
    m_state.write_throttle.cancelled = true;
    m_write_throttle_timer.cancel();
  }
  if (m_state.write_pending) {
    m_state.write_cancelled = true;
    socket_work = true;
  }
  if (m_state.ssl_shutdown_pending) {
    m_state.ssl_shutdown_cancelled = true;
    socket_work = true;
  }
  if (socket_work) {
    boost::system::error_code ignored;
    tcp_socket().cancel(ignored);
  }
}

template <typename H>
void connection<H>::release_handler() {
  if (m_state.released || m_state.release_in_progress) return;
  m_state.release_in_progress = true;
  // The caller's scoped lock finds it held again when it ends.
  m_state.lock.unlock();
  try {
    connection_detail::log_handler_exceptions("m_handler.on_release", [this] { m_handler.on_release(); });
  } catch (...) {
  }
  m_state.lock.lock();
  m_state.release_in_progress = false;
  m_state.released = true;
  continue_close();
}

template <typename H>
void connection<H>::continue_close() {
  if (m_state.status == connection_status::terminating)
    finish_terminating();
  else if (m_state.status == connection_status::closing)
    finish_closing();
}

template <typename H>
bool connection<H>::something_pending() const {
  return m_state.timeout.wait_pending || m_state.handshake_pending || m_state.read_throttle.wait_pending ||
         m_state.read_pending || m_state.delivering || m_state.write_throttle.wait_pending ||
         m_state.ssl_shutdown_pending || m_state.start_in_progress || m_state.callbacks_pending != 0 ||
         m_state.release_in_progress;
}

template <typename H>
void connection<H>::close_socket() {
  auto& sock = tcp_socket();
  boost::system::error_code ignored;
  // After a reset the shutdown could only fail: nothing would be sent.
  if (!m_state.reset_by_peer) sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  sock.close(ignored);
  m_state.connected = false;
}

template <typename H>
void connection<H>::finish_closing() {
  if (something_pending()) return;
  if (!m_state.connected) {
    m_state.status = connection_status::closed;
  } else if (m_state.tls_enabled) {
    shutdown_ssl();
  } else {
    close_socket();
    m_state.status = connection_status::closed;
  }
  m_state.condition.notify_all();
}

template <typename H>
void connection<H>::finish_terminating() {
  if (something_pending()) return;
  if (m_state.connected) close_socket();
  m_state.status = connection_status::closed;
  m_state.condition.notify_all();
}

template <typename H>
void connection<H>::advance_close() {
  switch (m_state.status) {
    case connection_status::terminating: finish_terminating(); break;
    case connection_status::closing: finish_closing(); break;
    case connection_status::running: close_gracefully(); break;
    default: break;
  }
}

template <typename H>
void connection<H>::shutdown_ssl() {
  if (m_state.ssl_shutdown_pending) return;
  m_state.ssl_shutdown_pending = true;
  boost::asio::post(m_io_strand, [self = this->shared_from_this()] {
    lock_t lock(self->m_state.lock);
    if (self->m_state.ssl_shutdown_cancelled) {
      lock.unlock();
      self->on_ssl_shutdown_done(boost::asio::error::operation_aborted);
      return;
    }
    self->tls_stream().async_shutdown(boost::asio::bind_executor(
        self->m_io_strand, [self](const boost::system::error_code& error) { self->on_ssl_shutdown_done(error); }));
  });
  arm_timeout(idle_timeout(), false);
}

template <typename H>
void connection<H>::on_ssl_shutdown_done(const boost::system::error_code&) {
  lock_t lock(m_state.lock);
  m_state.ssl_shutdown_pending = false;
  if (m_state.ssl_shutdown_cancelled) {
    m_state.ssl_shutdown_cancelled = false;
    switch (m_state.status) {
      case connection_status::terminating: finish_terminating(); break;
      case connection_status::closing: terminate_now(); break;
      case connection_status::running: close_gracefully(); break;
      default: break;
    }
    return;
  }
  // Answered or not, the socket goes now.
  terminate_now();
}

}  // namespace net_utils
}  // namespace lattis
