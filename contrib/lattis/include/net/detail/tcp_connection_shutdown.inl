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
    self->terminate_now(lock);
  });
}

template <typename H>
void connection<H>::terminate_now(lock_t& lock) {
  if (m_state.status != connection_status::running && m_state.status != connection_status::closing) return;
  m_state.status = connection_status::terminating;
  cancel_timeout(lock);
  cancel_pending(lock);
  finish_terminating(lock);
  m_state.condition.notify_all();
  release_handler(lock);
}

template <typename H>
void connection<H>::close_gracefully(lock_t& lock) {
  if (m_state.status != connection_status::running) return;
  m_state.status = connection_status::closing;
  cancel_timeout(lock);
  cancel_pending(lock);
  finish_closing(lock);
  m_state.condition.notify_all();
  release_handler(lock);
}

template <typename H>
void connection<H>::cancel_timeout(lock_t&) {
  if (!m_state.timeout.wait_pending) return;
  m_state.timeout.cancelled = true;
  m_state.timeout.rearm = false;
  m_timeout_timer.cancel();
}

template <typename H>
void connection<H>::cancel_pending(lock_t&) {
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
void connection<H>::release_handler(lock_t& lock) {
  if (m_state.released || m_state.release_in_progress) return;
  m_state.release_in_progress = true;
  lock.unlock();
  try {
    connection_detail::log_handler_exceptions("m_handler.on_release", [this] { m_handler.on_release(); });
  } catch (...) {
  }
  lock.lock();
  m_state.release_in_progress = false;
  m_state.released = true;
  continue_close(lock);
}

template <typename H>
void connection<H>::continue_close(lock_t& lock) {
  if (m_state.status == connection_status::terminating)
    finish_terminating(lock);
  else if (m_state.status == connection_status::closing)
    finish_closing(lock);
}

template <typename H>
bool connection<H>::something_pending() const {
  const auto& s = m_state;
  return s.timeout.wait_pending || s.handshake_pending || s.read_throttle.wait_pending || s.read_pending ||
         s.delivering || s.write_throttle.wait_pending || s.ssl_shutdown_pending || s.start_in_progress ||
         s.callbacks_pending != 0 || s.release_in_progress;
}

template <typename H>
void connection<H>::close_socket(lock_t&) {
  auto& sock = tcp_socket();
  boost::system::error_code ignored;
  // After a reset the shutdown could only fail: nothing would be sent.
  if (!m_state.reset_by_peer) sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  sock.close(ignored);
  m_state.connected = false;
}

template <typename H>
void connection<H>::finish_closing(lock_t& lock) {
  if (something_pending()) return;
  if (!m_state.connected) {
    m_state.status = connection_status::closed;
  } else if (m_state.tls_enabled) {
    shutdown_ssl(lock);
  } else {
    close_socket(lock);
    m_state.status = connection_status::closed;
  }
  m_state.condition.notify_all();
}

template <typename H>
void connection<H>::finish_terminating(lock_t& lock) {
  if (something_pending()) return;
  if (m_state.connected) close_socket(lock);
  m_state.status = connection_status::closed;
  m_state.condition.notify_all();
}

template <typename H>
void connection<H>::advance_close(lock_t& lock) {
  switch (m_state.status) {
    case connection_status::terminating: finish_terminating(lock); break;
    case connection_status::closing: finish_closing(lock); break;
    case connection_status::running: close_gracefully(lock); break;
    default: break;
  }
}

template <typename H>
void connection<H>::shutdown_ssl(lock_t& lock) {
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
  arm_timeout(lock, idle_timeout(lock), false);
}

template <typename H>
void connection<H>::on_ssl_shutdown_done(const boost::system::error_code&) {
  lock_t lock(m_state.lock);
  m_state.ssl_shutdown_pending = false;
  if (m_state.ssl_shutdown_cancelled) {
    m_state.ssl_shutdown_cancelled = false;
    switch (m_state.status) {
      case connection_status::terminating: finish_terminating(lock); break;
      case connection_status::closing: terminate_now(lock); break;
      case connection_status::running: close_gracefully(lock); break;
      default: break;
    }
    return;
  }
  // Answered or not, the socket goes now.
  terminate_now(lock);
}

}  // namespace net_utils
}  // namespace lattis
