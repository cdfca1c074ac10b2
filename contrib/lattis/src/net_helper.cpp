#include "net/net_helper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <stdexcept>

#include "net/direct_connect.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net"

namespace lattis {
namespace net_utils {
namespace {

using clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using boost::system::error_code;

// now + timeout, saturating instead of overflowing.
clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  const clock::time_point now = steady_now();
  const auto step = std::chrono::duration_cast<clock::duration>(timeout);
  if (timeout.count() >= 0 && step > clock::time_point::max() - now) return clock::time_point::max();
  if (timeout.count() < 0 && step < clock::time_point::min() - now) return clock::time_point::min();
  return now + step;
}

ssl_options_t default_options() {
  ssl_options_t options({}, {});
  options.support_mode = ssl_support_t::autodetect;
  options.verify_mode = ssl_verify_mode_t::verify_system_ca;
  return options;
}

bool make_pipe_end_ready(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  const int fd_flags = ::fcntl(fd, F_GETFD);
  return flags != -1 && fd_flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1 &&
         ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != -1;
}

}  // namespace

blocked_mode_client::blocked_mode_client()
    : m_tls_context(asio::ssl::context::tlsv12),
      m_stream(std::make_shared<ssl_stream>(m_event_loop, m_tls_context)),
      m_connect_function(direct_connect{}),
      m_tls_options(default_options()),
      m_deadline(m_event_loop, clock::time_point::max()),
      m_wake_reader(m_event_loop) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("failed to create shutdown wake pipe");
  if (!make_pipe_end_ready(fds[0]) || !make_pipe_end_ready(fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("failed to set up shutdown wake pipe");
  }
  error_code error;
  m_wake_reader.assign(fds[0], error);
  if (error) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("failed to set up shutdown wake pipe");
  }
  m_wake_fd = fds[1];
  check_deadline();
  start_wake_read();
}

blocked_mode_client::~blocked_mode_client() {
  try {
    shutdown();
  } catch (...) {
  }
  if (m_wake_fd != -1) ::close(m_wake_fd);
}

void blocked_mode_client::set_ssl_options(ssl_options_t options) {
  if (options.support_mode != ssl_support_t::disabled)
    m_tls_context = options.create_client_context();
  else
    m_tls_context = asio::ssl::context(asio::ssl::context::tlsv12);
  m_tls_options = std::move(options);
}

void blocked_mode_client::set_connect_function(connect_function connect) { m_connect_function = std::move(connect); }

void blocked_mode_client::check_deadline() {
  if (m_deadline.expiry() <= steady_now()) {
    MTRACE("Timed out socket");
    m_connected = false;
    close_socket();
    m_deadline.expires_at(clock::time_point::max());
  }
  m_deadline.async_wait([this](const error_code&) { check_deadline(); });
}

void blocked_mode_client::set_deadline(std::chrono::milliseconds timeout) {
  m_deadline.expires_at(deadline_after(timeout));
}

void blocked_mode_client::clear_deadline() { m_deadline.expires_at(clock::time_point::max()); }

void blocked_mode_client::start_wake_read() {
  m_wake_reader.async_read_some(asio::buffer(m_wake_buffer), [this](const error_code& error, std::size_t) {
    if (!error) start_wake_read();
  });
}

void blocked_mode_client::pump() {
  m_event_loop.restart();
  m_event_loop.run_one();
}

void blocked_mode_client::close_socket() {
  error_code ignored;
  socket().close(ignored);
}

void blocked_mode_client::wait_for(const error_code& result) {
  while (result == asio::error::would_block && !m_interrupted) pump();
  if (result == asio::error::would_block) {
    // Interrupted: closing makes the operation complete with an error.
    close_socket();
    while (result == asio::error::would_block) pump();
  }
}

blocked_mode_client::try_connect_result_t blocked_mode_client::try_connect(const std::string& host,
                                                                           const std::string& port,
                                                                           std::chrono::milliseconds timeout) {
  const clock::time_point end = deadline_after(timeout);
  set_deadline(timeout);
  boost::unique_future<asio::ip::tcp::socket> connection;
  try {
    connection = m_connect_function(host, port, m_deadline);
    while (!m_interrupted && steady_now() < end && !connection.is_ready()) pump();
    if (!connection.is_ready()) return try_connect_failed;
    socket() = connection.get();
  } catch (const std::exception& e) {
    MDEBUG("Failed to connect to " << host << ":" << port << ": " << e.what());
    return try_connect_failed;
  }
  m_deadline.cancel();
  if (m_interrupted) {
    close_socket();
    return try_connect_failed;
  }
  if (!socket().is_open()) {
    MWARNING("Some problems at connect, expected open socket");
    return try_connect_failed;
  }
  m_connected = true;
  clear_deadline();

  bool handshake_passed = true;
  if (tls()) {
    m_host = host;
    handshake_passed = m_tls_options.handshake(m_event_loop, *m_stream, asio::ssl::stream_base::client, {}, m_host,
                                               timeout, [this] { return m_interrupted.load(); });
  }
  if (handshake_passed) {
    if (m_interrupted) {
      m_connected = false;
      close_socket();
      return try_connect_failed;
    }
    return try_connect_ok;
  }
  m_connected = false;
  if (m_interrupted) return try_connect_failed;
  if (m_tls_options.support_mode == ssl_support_t::autodetect) {
    error_code ignored;
    socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    close_socket();
    return try_connect_tls_refused;
  }
  MWARNING("Failed to establish SSL connection");
  return try_connect_failed;
}

bool blocked_mode_client::connect(const std::string& host, const std::string& port,
                                  std::chrono::milliseconds timeout) {
  if (m_interrupted) return false;
  m_connected = false;
  close_socket();
  m_pending_read.reset();
  m_stream = std::make_shared<ssl_stream>(m_event_loop, m_tls_context);
  const try_connect_result_t result = try_connect(host, port, timeout);
  if (result == try_connect_ok) return true;
  if (result == try_connect_failed) return false;
  if (m_tls_options.support_mode != ssl_support_t::autodetect) return false;
  MERROR("SSL handshake failed on an autodetect connection, reconnecting without SSL");
  m_tls_options.support_mode = ssl_support_t::disabled;
  return try_connect(host, port, timeout) == try_connect_ok;
}

bool blocked_mode_client::is_connected(bool* ssl) {
  if (!m_connected || !socket().is_open()) return false;
  error_code result;
  if (!tls()) {
    const bool was_non_blocking = socket().non_blocking();
    socket().non_blocking(true, result);
    if (!result) {
      std::uint8_t byte = 0;
      const std::size_t got = socket().receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, result);
      if (!result && got == 0) result = asio::error::eof;
    }
    error_code restore;
    socket().non_blocking(was_non_blocking, restore);
    if (restore) {
      m_connected = false;
      return false;
    }
  } else {
    if (!m_pending_read) {
      auto pending = std::make_shared<pending_read>();
      m_pending_read = pending;
      m_stream->async_read_some(asio::buffer(&pending->byte, 1), [pending](const error_code& error, std::size_t) {
        pending->result = error ? error : error_code();
        if (pending->continuation) {
          auto next = std::move(pending->continuation);
          pending->continuation = nullptr;
          next(pending->result, pending->byte);
        }
      });
    }
    m_event_loop.restart();
    m_event_loop.poll();
    result = m_pending_read ? m_pending_read->result : error_code();
  }
  if (!result || result == asio::error::would_block || result == asio::error::try_again ||
      result == asio::error::interrupted) {
    if (ssl) *ssl = tls();
    return m_connected;
  }
  MDEBUG("Peer closed idle connection, marking disconnected: " << result.message());
  m_connected = false;
  return false;
}

bool blocked_mode_client::send(std::string_view data, std::chrono::milliseconds timeout) {
  set_deadline(timeout);
  error_code result = asio::error::would_block;
  const auto done = [&result](const error_code& error, std::size_t) { result = error ? error : error_code(); };
  if (tls())
    asio::async_write(*m_stream, asio::buffer(data.data(), data.size()), done);
  else
    asio::async_write(socket(), asio::buffer(data.data(), data.size()), done);
  wait_for(result);
  if (result) {
    MTRACE("Problems at write: " << result.message());
    m_connected = false;
    return false;
  }
  clear_deadline();
  m_sent_count += data.size();
  return true;
}

void blocked_mode_client::async_read(std::uint8_t* buffer, std::size_t size, std::size_t at_least,
                                     read_handler handler) {
  if (size != 0 && m_pending_read) {
    const std::shared_ptr<pending_read> pending = std::move(m_pending_read);
    m_pending_read.reset();
    const auto finish = [this, buffer, size, at_least, handler](const error_code& error, std::uint8_t byte) {
      if (error) return handler(error, 0);
      buffer[0] = byte;
      if (at_least < 2 || size == 1) return handler(error_code(), 1);
      asio::async_read(*m_stream, asio::buffer(buffer + 1, size - 1), asio::transfer_at_least(at_least - 1),
                       [handler](const error_code& e, std::size_t n) { handler(e, n + 1); });
    };
    if (pending->result == asio::error::would_block)
      pending->continuation = finish;
    else
      finish(pending->result, pending->byte);
    return;
  }
  if (tls())
    asio::async_read(*m_stream, asio::buffer(buffer, size), asio::transfer_at_least(at_least), handler);
  else
    asio::async_read(socket(), asio::buffer(buffer, size), asio::transfer_at_least(at_least), handler);
}

bool blocked_mode_client::recv(std::string& buffer, std::chrono::milliseconds timeout) {
  set_deadline(timeout);
  error_code result = asio::error::would_block;
  std::size_t count = 0;
  buffer.resize(MAX_READ);
  async_read(reinterpret_cast<std::uint8_t*>(&buffer[0]), MAX_READ, 1,
             [&result, &count](const error_code& error, std::size_t n) {
               result = error ? error : error_code();
               count = n;
             });
  wait_for(result);
  if (result) {
    m_connected = false;
    MTRACE("READ ENDS: Connection err_code " << result.value());
    if (result == asio::error::eof) {
      MTRACE("Connection err_code eof.");
      buffer.clear();
      return true;
    }
    MDEBUG("Problems at read: " << result.message());
    buffer.clear();
    return false;
  }
  MTRACE("READ ENDS: Success. bytes_tr: " << count);
  clear_deadline();
  m_received_count += count;
  buffer.resize(count);
  return true;
}

void blocked_mode_client::shutdown_ssl() {
  error_code result = asio::error::would_block;
  m_deadline.expires_at(deadline_after(TLS_SHUTDOWN_TIMEOUT));
  m_stream->async_shutdown([&result](const error_code& error) { result = error ? error : error_code(); });
  while (result == asio::error::would_block) pump();
  clear_deadline();
  if (result && result.category() == asio::error::get_ssl_category() && result.value() != 1)
    MDEBUG("Problems at ssl shutdown: " << result.message());
}

bool blocked_mode_client::shutdown() {
  m_connected = false;
  if (m_interrupted || !socket().is_open()) return true;
  if (tls()) shutdown_ssl();
  if (socket().is_open()) {
    error_code ignored;
    socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }
  close_socket();
  return true;
}

bool blocked_mode_client::interrupt() {
  m_interrupted = true;
  m_connected = false;
  const int saved = errno;
  const std::uint8_t zero = 0;
  while (::write(m_wake_fd, &zero, 1) == -1 && errno == EINTR) {
  }
  errno = saved;
  return true;
}

}  // namespace net_utils
}  // namespace lattis
