// What handlers and the server ask of a connection (part of tcp_connection_impl.inl).
#pragma once

#include "net/detail/tcp_connection_detail.h"

namespace lattis {
namespace net_utils {

template <typename H>
bool connection<H>::request_callback() {
  lock_t lock(m_state.lock);
  if (m_state.status != connection_status::running) return false;
  ++m_state.callbacks_pending;
  boost::asio::post(strand_, [self = this->shared_from_this()] {
    try {
      connection_detail::log_handler_exceptions("m_handler.handle_qued_callback",
                                                [&self] { self->m_handler.handle_qued_callback(); });
    } catch (...) {
    }
    lock_t lock(self->m_state.lock);
    --self->m_state.callbacks_pending;
    self->continue_close();
  });
  return true;
}

template <typename H>
bool connection<H>::add_ref() {
  ptr self = this->weak_from_this().lock();
  if (!self) return false;
  lock_t lock(m_state.lock);
  m_self = std::move(self);
  ++m_state.ref_count;
  return true;
}

template <typename H>
bool connection<H>::release() {
  ptr last;
  {
    lock_t lock(m_state.lock);
    if (--m_state.ref_count == 0) last = std::move(m_self);
  }
  return true;  // `last` may destroy the connection here
}

template <typename H>
bool connection<H>::call_run_once_service_io() {
  if (m_is_multithreaded) {
    if (!m_io_context.poll_one()) misc_utils::sleep_milliseconds(1);
    return true;
  }
  return m_io_context.run_one() != 0;
}

template <typename H>
void connection<H>::get_context(connection_context& out) {
  lock_t lock(m_state.lock);
  out = m_context;
}

template <typename H>
void connection<H>::save_dbg_log() {
  // Reading both ends costs two system calls per connection: only for a line
  // that will be written.
  if (!el::base::levelAllowed(el::Level::Debug, "net")) return;
  lock_t lock(m_state.lock);
  // Either end may be unreadable by now: a client that left at once can have
  // had its socket closed already, which is no fault of anyone's.
  auto& sock = tcp_socket();
  boost::system::error_code error;
  const auto remote = sock.remote_endpoint(error);
  const std::string remote_text = connection_detail::endpoint_text(remote, error);
  const auto local = sock.local_endpoint(error);
  const std::string local_text = connection_detail::endpoint_text(local, error);
  MCDEBUG("net", " connection type " << static_cast<std::uint32_t>(m_connection_type) << " " << local_text
                                     << " <--> " << m_context.m_remote_address.str() << " (via " << remote_text
                                     << ")");
}

template <typename H>
connection_status connection<H>::status() {
  lock_t lock(m_state.lock);
  return m_state.status;
}

template <typename H>
std::size_t connection<H>::queued_slices() {
  lock_t lock(m_state.lock);
  return m_state.queue.size();
}

template <typename H>
std::uint64_t connection<H>::queued_bytes() {
  lock_t lock(m_state.lock);
  return m_state.queued_bytes;
}

}  // namespace net_utils
}  // namespace lattis
