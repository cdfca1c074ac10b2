// Definitions of the connection template; included at the end of tcp_connection.h.
#pragma once

#include <boost/asio/ip/address.hpp>

namespace lattis {
namespace net_utils {

namespace connection_detail {

using ip_tos_option = boost::asio::detail::socket_option::integer<IPPROTO_IP, IP_TOS>;

// The host name given to server-side TLS streams: none. It must outlive every
// handshake, which refers to it.
inline const std::string& no_host() {
  static const std::string empty;
  return empty;
}

// "address:port" of a socket's end, or "<not connected>" for both parts
// when it could not be read.
inline std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint,
                                 const boost::system::error_code& error) {
  if (error) return "<not connected>:<not connected>";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

template <typename F>
void log_handler_exceptions(const char* where, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    MCERROR("net", "Exception at [" << where << "], what=" << e.what());
    throw;
  } catch (...) {
    MCERROR("net", "Exception at [" << where << "], generic exception \"...\"");
    throw;
  }
}

}  // namespace connection_detail

template <typename H>
connection<H>::connection(boost::asio::io_context& io_context, boost::asio::ip::tcp::socket&& socket,
                          std::shared_ptr<shared_state> state, connection_type type, ssl_support_t ssl_support,
                          connection_context context)
    : connection_basic(io_context, std::move(socket), state, ssl_support),
      m_io_context(io_context),
      m_connection_type(type),
      m_context(context),
      m_io_strand(io_context),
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

// ---- start ----------------------------------------------------------------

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
  arm_timeout(lock, m_local ? timeouts.start_local : timeouts.start_remote, false);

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
    case connection_status::terminating: finish_terminating(lock); break;
    case connection_status::closing: finish_closing(lock); break;
    default:
      if (is_income && m_state.tls_enabled)
        begin_ssl(lock);
      else
        read_next(lock);
  }
  return true;
}

// ---- send path ------------------------------------------------------------

template <typename H>
bool connection<H>::send(byte_slice message) {
  lock_t lock(m_state.lock);
  if (m_state.status != connection_status::running || m_state.handshake_pending) return false;
  if (message.size() > std::numeric_limits<std::uint64_t>::max() - m_state.queued_bytes) return false;
  while (m_state.space_waiter) {
    m_state.condition.wait(lock);
    if (m_state.status != connection_status::running) return false;
  }
  if (m_connection_type == connection_type::RPC || message.size() <= SPLIT_ABOVE_BYTES) {
    if (!wait_for_queue_space(lock, 0)) return false;
    m_state.queued_bytes += message.size();
    m_state.queue.push_front(std::move(message));
    write_queued(lock);
  } else {
    // The chunks of this call are counted at once (so completions subtract
    // what was added), but the space test does not count them against the
    // call itself.
    std::uint64_t own_bytes = 0;
    while (!message.empty()) {
      if (!wait_for_queue_space(lock, own_bytes)) return false;
      byte_slice chunk = message.take_slice(CHUNK_BYTES);
      own_bytes += chunk.size();
      m_state.queued_bytes += chunk.size();
      m_state.queue.push_front(std::move(chunk));
      write_queued(lock);
    }
  }
  m_state.condition.notify_all();
  return true;
}

template <typename H>
bool connection<H>::queue_has_space(std::uint64_t own_bytes) const {
  const std::uint64_t others = m_state.queued_bytes - std::min(own_bytes, m_state.queued_bytes);
  return m_state.queue.size() <= MAX_QUEUED_SLICES && others <= m_shared->response_soft_limit;
}

template <typename H>
bool connection<H>::wait_for_queue_space(lock_t& lock, std::uint64_t own_bytes) {
  const auto fits = [this, own_bytes] { return queue_has_space(own_bytes); };
  if (fits()) return true;
  if (m_connection_type == connection_type::P2P) {
    MCWARNING("net", "Connection " << m_context.m_connection_id << " tripped write limit, terminating");
    terminate();
    return false;
  }
  // An RPC handler takes no request while the queue is full (it holds them
  // back until has_send_room), so what arrives here answers a request taken
  // while there was room: it is queued, and the queue wait runs from the
  // moment a held request began to wait (read_next).
  if (m_connection_type == connection_type::RPC) return true;
  m_state.space_waiter = true;
  const bool ended = m_state.condition.wait_for(lock, send_wait_time(), [this, &fits] {
    return m_state.status != connection_status::running || fits();
  });
  m_state.space_waiter = false;
  m_state.condition.notify_all();  // senders queued behind this one
  if (ended) return m_state.status == connection_status::running;
  if (m_state.status != connection_status::running) return false;
  if (fits()) return true;
  terminate();
  return false;
}

template <typename H>
bool connection<H>::has_send_room() {
  lock_t lock(m_state.lock);
  return queue_has_space(0);
}

template <typename H>
double connection<H>::throttle_pause(bool write, std::size_t bytes) {
  double pause;
  if (write) {
    std::lock_guard<std::mutex> guard(global_lock_out);
    pause = global_throttle_out().sleep_time_after_tick(bytes);
  } else {
    std::lock_guard<std::mutex> guard(global_lock_in);
    pause = global_throttle_in().sleep_time_after_tick(bytes);
  }
  return std::min(pause, MAX_THROTTLE_PAUSE);
}

template <typename H>
void connection<H>::account_transfer(bool write, std::size_t bytes) {
  auto& throttle = write ? m_state.throttle_out : m_state.throttle_in;
  throttle.handle_packet(bytes);
  (write ? m_context.m_current_speed_up : m_context.m_current_speed_down) = throttle.current_speed();
  if (m_connection_type == connection_type::P2P) {
    std::lock_guard<std::mutex> guard(write ? global_lock_out : global_lock_in);
    (write ? global_throttle_out() : global_throttle_in()).handle_packet(bytes);
  }
  (write ? m_context.m_last_send : m_context.m_last_recv) = wall_time_t();
  (write ? m_context.m_send_cnt : m_context.m_recv_cnt) += bytes;
}

template <typename H>
void connection<H>::arm_throttle_timer(lock_t&, bool write, double seconds) {
  auto& timer = write ? m_write_throttle_timer : m_read_throttle_timer;
  auto& flags = write ? m_state.write_throttle : m_state.read_throttle;
  const auto pause = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  timer.expires_at(saturating_deadline(connection_clock_now(), pause));
  flags.wait_pending = true;
  timer.async_wait([self = this->shared_from_this(), write](const boost::system::error_code& error) {
    self->on_throttle_done(write, error);
  });
}

template <typename H>
void connection<H>::on_throttle_done(bool write, const boost::system::error_code& error) {
  lock_t lock(m_state.lock);
  auto& flags = write ? m_state.write_throttle : m_state.read_throttle;
  if (!flags.cancelled && !error) {
    flags.wait_pending = false;
    if (write)
      write_queued(lock);
    else
      read_next(lock);
    return;
  }
  lock.unlock();
  boost::asio::post(m_io_strand, [self = this->shared_from_this(), write] {
    lock_t lock(self->m_state.lock);
    auto& flags = write ? self->m_state.write_throttle : self->m_state.read_throttle;
    flags.wait_pending = false;
    if (flags.cancelled) {
      flags.cancelled = false;
      self->advance_close(lock);
    } else {
      self->close_gracefully(lock);
    }
  });
}

template <typename H>
void connection<H>::write_queued(lock_t& lock) {
  if (m_state.write_throttle.wait_pending || m_state.write_pending || m_state.queue.empty() ||
      (m_state.tls_enabled && !m_state.tls_handshaked))
    return;
  if (m_connection_type == connection_type::P2P) {
    const double pause = throttle_pause(true, m_state.queue.back().size());
    if (pause > 0) {
      arm_throttle_timer(lock, true, pause);
      return;
    }
  }
  // One answer may take long to reach a slow reader; a write under way is
  // activity, so its deadline is the idle timeout and not an earlier one
  // (the start deadline, say). A held request's queue wait stands.
  if (m_connection_type == connection_type::RPC && !m_state.read_paused)
    arm_timeout(lock, idle_timeout(lock), true);
  m_state.write_pending = true;
  const byte_slice& oldest = m_state.queue.back();
  const auto bytes = boost::asio::buffer(oldest.data(), oldest.size());
  auto self = this->shared_from_this();
  auto done = boost::asio::bind_executor(m_io_strand, [self](const boost::system::error_code& error,
                                                             std::size_t written) {
    self->on_write_done(error, written);
  });
  if (!m_state.tls_enabled) {
    boost::asio::async_write(tcp_socket(), bytes, std::move(done));
    return;
  }
  boost::asio::post(m_io_strand, [self, bytes, done]() mutable {
    lock_t lock(self->m_state.lock);
    if (self->m_state.write_cancelled) {
      lock.unlock();
      self->on_write_done(boost::asio::error::operation_aborted, 0);
      return;
    }
    boost::asio::async_write(self->tls_stream(), bytes, std::move(done));
  });
}

template <typename H>
void connection<H>::on_write_done(const boost::system::error_code& error, std::size_t bytes) {
  lock_t lock(m_state.lock);
  m_state.write_pending = false;
  if (m_state.write_cancelled || error) {
    const bool cancelled = m_state.write_cancelled;
    m_state.write_cancelled = false;
    m_state.queue.clear();
    m_state.queued_bytes = 0;
    m_state.condition.notify_all();
    if (cancelled)
      advance_close(lock);
    else
      close_gracefully(lock);
    return;
  }
  account_transfer(true, bytes);
  // While reading is paused the queue wait's deadline stands: writes that
  // leave the queue full do not extend it.
  if (!m_state.read_paused) arm_timeout(lock, idle_timeout(lock), true);
  if (!m_state.queue.empty()) {
    m_state.queued_bytes -= std::min<std::uint64_t>(m_state.queued_bytes, m_state.queue.back().size());
    m_state.queue.pop_back();
  }
  m_state.condition.notify_all();
  if (m_state.read_paused && queue_has_space(0)) {
    m_state.read_paused = false;
    arm_timeout(lock, idle_timeout(lock), false);
    read_next(lock);
  }
  if (!m_state.queue.empty() || !m_state.read_shut)
    write_queued(lock);
  else
    close_gracefully(lock);
}

// ---- read path ------------------------------------------------------------

template <typename H>
void connection<H>::read_next(lock_t& lock) {
  if (m_state.read_throttle.wait_pending || m_state.read_pending || m_state.delivering || m_state.read_shut) return;
  if (m_state.requests_held) {
    if (queue_has_space(0)) {
      resume_held_requests(lock);
      return;
    }
    // A request waits for room in the queue: nothing more is read, and the
    // queue gets one wait to drain (on_write_done resumes), then the
    // connection ends. A full queue alone, with no request waiting, is one
    // answer still being written, bounded by the idle timeout.
    if (!m_state.read_paused) {
      m_state.read_paused = true;
      arm_timeout(lock, send_wait_time(), false);
    }
    return;
  }
  if (m_connection_type == connection_type::P2P) {
    const double pause = throttle_pause(false, 1);
    if (pause > 0) {
      arm_throttle_timer(lock, false, pause);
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
    advance_close(lock);
    return;
  }
  if (error) {  // end of stream included
    m_state.reset_by_peer = error == boost::asio::error::connection_reset;
    terminate_now(lock);
    return;
  }
  account_transfer(false, bytes);
  const auto per_byte = current_connection_timeouts().per_byte_read;
  arm_timeout(lock, std::chrono::duration_cast<clock::duration>(per_byte * static_cast<std::int64_t>(bytes)), true);
  handle_read(lock, bytes);
}

template <typename H>
void connection<H>::handle_read(lock_t&, std::size_t bytes) {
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
void connection<H>::resume_held_requests(lock_t&) {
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
    read_next(lock);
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
  switch (m_state.status) {
    case connection_status::terminating: finish_terminating(lock); return;
    case connection_status::closing: finish_closing(lock); return;
    case connection_status::running: break;
    default: return;
  }
  if (result) return;
  if (!m_state.write_pending) {
    close_gracefully(lock);
    return;
  }
  // Let the answer being written go out first: no more reads, and the close
  // follows the last queued slice.
  auto& sock = tcp_socket();
  boost::system::error_code error;
  const bool open = sock.is_open();
  if (open) sock.shutdown(boost::asio::ip::tcp::socket::shutdown_receive, error);
  m_state.read_shut = true;
  if (!open || error) close_gracefully(lock);
}

// ---- TLS start ------------------------------------------------------------

template <typename H>
void connection<H>::begin_ssl(lock_t& lock) {
  if (m_state.handshake_pending) return;
  auto self = this->shared_from_this();
  if (m_state.tls_forced || m_state.tls_detected) {
    m_state.handshake_pending = true;
    try {
      m_shared->ssl_options.configure(tls_stream(), boost::asio::ssl::stream_base::server, connection_detail::no_host());
    } catch (const std::exception& e) {
      MCERROR("net", m_context << "Failed to prepare the TLS stream: " << e.what());
      m_state.handshake_pending = false;
      close_socket(lock);
      close_gracefully(lock);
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
    advance_close(lock);
    return;
  }
  if (error) {
    terminate_now(lock);
    return;
  }
  if (is_ssl(m_state.read_buffer.data(), bytes)) {
    m_state.tls_detected = true;
    begin_ssl(lock);
    return;
  }
  m_state.tls_enabled = false;
  handle_read(lock, bytes);
}

template <typename H>
void connection<H>::on_handshake_done(const boost::system::error_code& error) {
  lock_t lock(m_state.lock);
  m_state.handshake_pending = false;
  if (m_state.handshake_cancelled) {
    m_state.handshake_cancelled = false;
    advance_close(lock);
    return;
  }
  if (error) {
    MCDEBUG("net", m_context << "SSL handshake failed: " << error.message());
    close_socket(lock);
    close_gracefully(lock);
    return;
  }
  m_state.tls_handshaked = true;
  write_queued(lock);
  read_next(lock);
}

// ---- other operations -------------------------------------------------------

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
    self->continue_close(lock);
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
std::uint32_t connection<H>::host_count(int delta) {
  // One map per instance of the template, for the whole process. Entries go
  // when their count returns to 0, so that passing strangers leave nothing.
  static std::mutex lock;
  static std::map<std::string, std::uint32_t> counts;
  std::lock_guard<std::mutex> guard(lock);
  const auto found = counts.find(m_host);
  const std::uint32_t value = found == counts.end() ? 0 : found->second;
  if (delta > 0) MCTRACE("net", "New connection from host " << m_host << ": " << value);
  if (delta < 0) MCTRACE("net", "Closed connection from host " << m_host << ": " << value);
  const std::int64_t next = static_cast<std::int64_t>(value) + delta;
  if (next < 0) {
    MCERROR("net", "Count would go negative");
    throw std::runtime_error("Count would go negative");
  }
  if (next > std::numeric_limits<std::uint32_t>::max()) {
    MCERROR("net", "Count would wrap");
    throw std::runtime_error("Count would wrap");
  }
  if (next == 0) {
    if (found != counts.end()) counts.erase(found);
  } else if (found == counts.end()) {
    counts.emplace(m_host, static_cast<std::uint32_t>(next));
  } else {
    found->second = static_cast<std::uint32_t>(next);
  }
  return static_cast<std::uint32_t>(next);
}

template <typename H>
bool connection<H>::client_handshake() {
  return m_shared->ssl_options.handshake(m_io_context, tls_stream(), boost::asio::ssl::stream_base::client, {},
                                         connection_detail::no_host(), std::chrono::milliseconds(15000));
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

// ---- shutdown state machine -------------------------------------------------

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

template <typename H>
typename connection<H>::clock::duration connection<H>::idle_timeout(lock_t&) {
  std::uint32_t count = 0;
  try {
    count = host_count(0);
  } catch (...) {
  }
  unsigned shift = 0;
  if (m_shared->live_sockets.load() > CROWDED_SERVER_CONNECTIONS)
    shift = std::min<unsigned>(std::max<std::uint32_t>(count, 1) - 1, MAX_IDLE_SHIFT);
  const connection_timeouts timeouts = current_connection_timeouts();
  const auto base = m_local ? timeouts.idle_local : timeouts.idle_remote;
  return std::chrono::milliseconds(base.count() >> shift);
}

template <typename H>
void connection<H>::arm_timeout(lock_t& lock, clock::duration duration, bool add) {
  const auto now = connection_clock_now();
  const clock::duration remaining = add ? m_deadline - now : clock::duration::zero();
  const clock::duration span = std::min(duration + remaining, idle_timeout(lock));
  m_deadline = saturating_deadline(now, span);
  if (m_state.timeout.wait_pending) {
    // A later deadline needs no new wait: the pending one finds the deadline
    // moved and waits again (reads move it on every completion).
    if (!m_state.timeout.cancelled && m_deadline >= m_timeout_timer.expiry()) return;
    m_state.timeout.cancelled = true;
    m_state.timeout.rearm = true;
    m_timeout_timer.expires_at(m_deadline);
    return;
  }
  m_timeout_timer.expires_at(m_deadline);
  wait_timeout(lock);
}

template <typename H>
void connection<H>::wait_timeout(lock_t&) {
  if (m_state.timeout.wait_pending) return;
  m_state.timeout.wait_pending = true;
  m_timeout_timer.async_wait([self = this->shared_from_this()](const boost::system::error_code&) {
    self->on_timeout();
  });
}

template <typename H>
void connection<H>::on_timeout() {
  lock_t lock(m_state.lock);
  m_state.timeout.wait_pending = false;
  if (m_state.timeout.cancelled) {
    m_state.timeout.cancelled = false;
    if (m_state.timeout.rearm) {
      m_state.timeout.rearm = false;
      m_timeout_timer.expires_at(m_deadline);
      wait_timeout(lock);
    } else {
      continue_close(lock);
    }
    return;
  }
  if (connection_clock_now() < m_deadline) {  // moved out since the wait began
    m_timeout_timer.expires_at(m_deadline);
    wait_timeout(lock);
    return;
  }
  if (m_state.status == connection_status::running && m_state.read_paused) {
    MCDEBUG("net", "Connection " << m_context.m_connection_id << " send queue stayed full, terminating");
    terminate_now(lock);
  } else if (m_state.status == connection_status::running) {
    close_gracefully(lock);
  } else if (m_state.status == connection_status::closing) {
    terminate_now(lock);
  }
}

}  // namespace net_utils
}  // namespace lattis
