// The connection's send queue and write path (part of tcp_connection_impl.inl).
#pragma once

namespace lattis {
namespace net_utils {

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
    if (!wait_for_queue_space(0)) return false;
    m_state.queued_bytes += message.size();
    m_state.queue.push_front(std::move(message));
    write_queued();
  } else {
    // The chunks of this call are counted at once (so completions subtract
    // what was added), but the space test does not count them against the
    // call itself.
    std::uint64_t own_bytes = 0;
    while (!message.empty()) {
      if (!wait_for_queue_space(own_bytes)) return false;
      byte_slice chunk = message.take_slice(CHUNK_BYTES);
      own_bytes += chunk.size();
      m_state.queued_bytes += chunk.size();
      m_state.queue.push_front(std::move(chunk));
      write_queued();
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
bool connection<H>::wait_for_queue_space(std::uint64_t own_bytes) {
  if (queue_has_space(own_bytes)) return true;
  if (m_connection_type == connection_type::P2P) {
    MCWARNING("net", "Connection " << m_context.m_connection_id << " tripped write limit, terminating");
    terminate();
    return false;
  }
  // An RPC handler takes no request while the queue is full (it holds them
  // back until has_send_room), so what arrives here answers a request taken
  // while there was room: it is queued, and the queue wait runs from the
  // moment a held request began to wait (read_next) and from the last
  // bytes the client took after (note_write_progress, queue_wait_goes_on).
  if (m_connection_type == connection_type::RPC) return true;
  m_state.space_waiter = true;
  // The wait lets go of the lock and takes it again before it returns, so
  // the caller's scoped lock holds it as before.
  const bool ended = m_state.condition.wait_for(m_state.lock, send_wait_time(), [this, own_bytes] {
    m_state.lock.assert_held();  // the wait tests its condition with the lock taken again
    return m_state.status != connection_status::running || queue_has_space(own_bytes);
  });
  m_state.space_waiter = false;
  m_state.condition.notify_all();  // senders queued behind this one
  if (ended) return m_state.status == connection_status::running;
  if (m_state.status != connection_status::running) return false;
  if (queue_has_space(own_bytes)) return true;
  terminate();
  return false;
}

template <typename H>
bool connection<H>::has_send_room() {
  lock_t lock(m_state.lock);
  return queue_has_space(0);
}

template <typename H>
void connection<H>::write_queued() {
  if (m_state.write_throttle.wait_pending || m_state.write_pending || m_state.queue.empty() ||
      (m_state.tls_enabled && !m_state.tls_handshaked))
    return;
  // Peer-to-peer pacing is asked once per slice, before its first byte.
  if (m_connection_type == connection_type::P2P && m_state.oldest_written == 0) {
    const double pause = throttle_pause(true, m_state.queue.back().size());
    if (pause > 0) {
      arm_throttle_timer(true, pause);
      return;
    }
  }
  // One answer may take long to reach a slow reader; a write under way is
  // activity, so its deadline is the idle timeout from now and not an
  // earlier one (the start deadline, say, or one that passed while the
  // handler worked on the request). A held request's queue wait stands.
  if (m_connection_type == connection_type::RPC && !m_state.read_paused)
    arm_timeout(idle_timeout(), false);
  // The rest of the oldest slice goes out in pieces, as the socket takes
  // them: each completion is progress the deadlines can see, however
  // slowly a reader drains a large answer.
  m_state.write_pending = true;
  const byte_slice& oldest = m_state.queue.back();
  const std::size_t from = m_state.oldest_written;
  const auto bytes = boost::asio::buffer(oldest.data() + from, oldest.size() - from);
  auto self = this->shared_from_this();
  auto done = boost::asio::bind_executor(m_io_strand, [self](const boost::system::error_code& error,
                                                             std::size_t written) {
    self->on_write_done(error, written);
  });
  if (!m_state.tls_enabled) {
    tcp_socket().async_write_some(bytes, std::move(done));
    return;
  }
  boost::asio::post(m_io_strand, [self, bytes, done]() mutable {
    lock_t lock(self->m_state.lock);
    if (self->m_state.write_cancelled) {
      lock.unlock();
      self->on_write_done(boost::asio::error::operation_aborted, 0);
      return;
    }
    self->tls_stream().async_write_some(bytes, std::move(done));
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
    m_state.oldest_written = 0;
    m_state.condition.notify_all();
    if (cancelled)
      advance_close();
    else
      close_gracefully();
    return;
  }
  account_transfer(true, bytes);
  note_write_progress(bytes, take_written(bytes));
  m_state.condition.notify_all();
  if (m_state.read_paused && queue_has_space(0)) {
    m_state.read_paused = false;
    arm_timeout(idle_timeout(), false);
    read_next();
  }
  if (!m_state.queue.empty() || !m_state.read_shut)
    write_queued();
  else
    close_gracefully();
}

template <typename H>
bool connection<H>::take_written(std::size_t bytes) {
  m_state.queued_bytes -= std::min<std::uint64_t>(m_state.queued_bytes, bytes);
  if (m_state.queue.empty()) return false;
  m_state.oldest_written += bytes;
  if (m_state.oldest_written < m_state.queue.back().size()) return false;
  m_state.queue.pop_back();
  m_state.oldest_written = 0;
  return true;
}

template <typename H>
void connection<H>::note_write_progress(std::size_t bytes, bool slice_done) {
  if (m_state.read_paused) {
    // A held request waits for a queue that does not move: the queue wait
    // counts from the last bytes the client took, so a reader that drains,
    // however slowly, is never cut, and one that stopped ends within the
    // wait. A completed write is such bytes; between completions the
    // timeout's looks find the others (queue_wait_goes_on).
    if (bytes > 0) restart_queue_wait();
  } else if (m_connection_type == connection_type::RPC || slice_done) {
    // Peer-to-peer (and NET) connections count a whole slice as progress,
    // as their deadlines always have.
    arm_timeout(idle_timeout(), true);
  }
}

template <typename H>
void connection<H>::restart_queue_wait() {
  const auto now = connection_clock_now();
  m_state.queue_wait.restart(now, send_wait_time(), peer_progress());
  arm_timeout(m_state.queue_wait.next_check() - now, false);
}

template <typename H>
bool connection<H>::queue_wait_goes_on() {
  const auto now = connection_clock_now();
  if (m_state.queue_wait.check(now, send_wait_time(), peer_progress()) == queue_wait_watch::verdict::ended)
    return false;
  arm_timeout(m_state.queue_wait.next_check() - now, false);
  return true;
}

template <typename H>
std::optional<std::uint64_t> connection<H>::peer_progress() {
  // Under the state lock the socket stays open while the connection runs
  // (it is closed only once nothing is pending).
  if (!tcp_socket().is_open()) return std::nullopt;
  return peer_progress_mark(tcp_socket().native_handle());
}

}  // namespace net_utils
}  // namespace lattis
