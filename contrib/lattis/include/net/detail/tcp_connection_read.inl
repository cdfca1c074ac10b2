// The connection's read path and delivery to the handler (part of tcp_connection_impl.inl).
#pragma once

#include "net/detail/tcp_connection_detail.h"

namespace lattis {
namespace net_utils {

template <typename H>
void connection<H>::read_next() {
  if (m_state.read_throttle.wait_pending || m_state.read_pending || m_state.delivering || m_state.read_shut) return;
  if (m_state.requests_held) {
    if (queue_has_space(0)) {
      resume_held_requests();
      return;
    }
    // A request waits for room in the queue: nothing more is read, and the
    // client gets the queue wait, from now and from the last bytes it took
    // of the write under way, to make room (on_write_done resumes), else
    // the connection ends. A full queue alone, with no request waiting, is
    // one answer still being written, bounded by the idle timeout.
    if (!m_state.read_paused) {
      m_state.read_paused = true;
      restart_queue_wait();
    }
    return;
  }
  if (m_connection_type == connection_type::P2P) {
    const double pause = throttle_pause(false, 1);
    if (pause > 0) {
      arm_throttle_timer(false, pause);
      return;
    }
  }
  m_state.read_pending = true;
  auto self = this->shared_from_this();
  auto done = boost::asio::bind_executor(m_io_strand, [self](const boost::system::error_code& error,
                                                             std::size_t bytes) { self->on_read_done(error, bytes); });
  const auto into = boost::asio::buffer(m_state.read_buffer);
  if (!m_state.tls_enabled) {
    tcp_socket().async_read_some(into, std::move(done));
    return;
  }
  boost::asio::post(m_io_strand, [self, into, done]() mutable {
    lock_t lock(self->m_state.lock);
    if (self->m_state.read_cancelled) {
      lock.unlock();
      self->on_read_done(boost::asio::error::operation_aborted, 0);
      return;
    }
    self->tls_stream().async_read_some(into, std::move(done));
  });
}

template <typename H>
void connection<H>::on_read_done(const boost::system::error_code& error, std::size_t bytes) {
  lock_t lock(m_state.lock);
  m_state.read_pending = false;
  if (m_state.read_cancelled) {
    m_state.read_cancelled = false;
    advance_close();
    return;
  }
  if (error) {  // end of stream included
    m_state.reset_by_peer = error == boost::asio::error::connection_reset;
    terminate_now();
    return;
  }
  account_transfer(false, bytes);
  const auto per_byte = current_connection_timeouts().per_byte_read;
  arm_timeout(std::chrono::duration_cast<clock::duration>(per_byte * static_cast<std::int64_t>(bytes)), true);
  handle_read(bytes);
}

template <typename H>
void connection<H>::handle_read(std::size_t bytes) {
  m_state.delivering = true;
  // Deferred: the delivery continues this completion, best on the same thread.
  boost::asio::defer(strand_, [self = this->shared_from_this(), bytes] { self->deliver(bytes); });
}

template <typename H>
void connection<H>::deliver(std::size_t bytes) {
  bool result = false;
  try {
    connection_detail::log_handler_exceptions(
        "m_handler.handle_recv", [this, bytes, &result] { result = m_handler.handle_recv(m_state.read_buffer.data(), bytes); });
  } catch (...) {
    result = false;
  }
  finish_delivery(result);
}

template <typename H>
void connection<H>::resume_held_requests() {
  m_state.delivering = true;
  boost::asio::defer(strand_, [self = this->shared_from_this()] {
    bool result = false;
    try {
      connection_detail::log_handler_exceptions("m_handler.resume_requests",
                                                [&self, &result] { result = self->m_handler.resume_requests(); });
    } catch (...) {
      result = false;
    }
    self->finish_delivery(result);
  });
}

template <typename H>
void connection<H>::finish_delivery(bool result) {
  const bool held = m_handler.holds_requests();
  lock_t lock(m_state.lock);
  m_state.requests_held = held;
  if (result && m_state.status != connection_status::closing && m_state.status != connection_status::terminating) {
    m_state.delivering = false;
    resume_deferred_deadline();
    read_next();
    return;
  }
  lock.unlock();
  boost::asio::post(m_io_strand,
                    [self = this->shared_from_this(), result] { self->after_refused_delivery(result); });
}

template <typename H>
void connection<H>::after_refused_delivery(bool result) {
  lock_t lock(m_state.lock);
  m_state.delivering = false;
  resume_deferred_deadline();
  switch (m_state.status) {
    case connection_status::terminating: finish_terminating(); return;
    case connection_status::closing: finish_closing(); return;
    case connection_status::running: break;
    default: return;
  }
  if (result) return;
  if (!m_state.write_pending) {
    close_gracefully();
    return;
  }
  // Let the answer being written go out first: no more reads, and the close
  // follows the last queued slice.
  auto& sock = tcp_socket();
  boost::system::error_code error;
  const bool open = sock.is_open();
  if (open) sock.shutdown(boost::asio::ip::tcp::socket::shutdown_receive, error);
  m_state.read_shut = true;
  if (!open || error) close_gracefully();
}

}  // namespace net_utils
}  // namespace lattis
