// TLS on the connection: detection, server and client handshakes (part of tcp_connection_impl.inl).
#pragma once

#include "net/detail/tcp_connection_detail.h"

namespace lattis {
namespace net_utils {

template <typename H>
void connection<H>::begin_ssl() {
  if (m_state.handshake_pending) return;
  auto self = this->shared_from_this();
  if (m_state.tls_forced || m_state.tls_detected) {
    m_state.handshake_pending = true;
    try {
      m_shared->ssl_options.configure(tls_stream(), boost::asio::ssl::stream_base::server, connection_detail::no_host());
    } catch (const std::exception& e) {
      MCERROR("net", m_context << "Failed to prepare the TLS stream: " << e.what());
      m_state.handshake_pending = false;
      close_socket();
      close_gracefully();
      return;
    }
    const std::size_t initial = m_state.tls_detected ? SSL_SNIFF_BYTES : 0;
    boost::asio::post(m_io_strand, [self, initial] {
      lock_t lock(self->m_state.lock);
      if (self->m_state.handshake_cancelled) {
        lock.unlock();
        self->on_handshake_done(boost::asio::error::operation_aborted);
        return;
      }
      self->tls_stream().async_handshake(
          boost::asio::ssl::stream_base::server, boost::asio::buffer(self->m_state.read_buffer.data(), initial),
          boost::asio::bind_executor(self->m_io_strand, [self](const boost::system::error_code& error, std::size_t) {
            self->on_handshake_done(error);
          }));
    });
    return;
  }
  m_state.read_pending = true;
  boost::asio::async_read(
      tcp_socket(), boost::asio::buffer(m_state.read_buffer.data(), SSL_SNIFF_BYTES),
      boost::asio::bind_executor(m_io_strand, [self](const boost::system::error_code& error, std::size_t bytes) {
        self->on_sniff_done(error, bytes);
      }));
}

template <typename H>
void connection<H>::on_sniff_done(const boost::system::error_code& error, std::size_t bytes) {
  lock_t lock(m_state.lock);
  m_state.read_pending = false;
  if (m_state.read_cancelled) {
    m_state.read_cancelled = false;
    advance_close();
    return;
  }
  if (error) {
    terminate_now();
    return;
  }
  if (is_ssl(m_state.read_buffer.data(), bytes)) {
    m_state.tls_detected = true;
    begin_ssl();
    return;
  }
  m_state.tls_enabled = false;
  handle_read(bytes);
}

template <typename H>
void connection<H>::on_handshake_done(const boost::system::error_code& error) {
  lock_t lock(m_state.lock);
  m_state.handshake_pending = false;
  if (m_state.handshake_cancelled) {
    m_state.handshake_cancelled = false;
    advance_close();
    return;
  }
  if (error) {
    MCDEBUG("net", m_context << "SSL handshake failed: " << error.message());
    close_socket();
    close_gracefully();
    return;
  }
  m_state.tls_handshaked = true;
  write_queued();
  read_next();
}

template <typename H>
bool connection<H>::client_handshake() {
  return m_shared->ssl_options.handshake(m_io_context, tls_stream(), boost::asio::ssl::stream_base::client, {},
                                         connection_detail::no_host(), std::chrono::milliseconds(15000));
}

}  // namespace net_utils
}  // namespace lattis
