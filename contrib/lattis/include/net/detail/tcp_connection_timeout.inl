// The connection's timeout timer and idle timeout (part of tcp_connection_impl.inl).
#pragma once

namespace lattis {
namespace net_utils {

template <typename H>
typename connection<H>::clock::duration connection<H>::idle_timeout() {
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
void connection<H>::arm_timeout(clock::duration duration, bool add) {
  const auto now = connection_clock_now();
  const clock::duration remaining = add ? m_deadline - now : clock::duration::zero();
  const clock::duration span = std::min(duration + remaining, idle_timeout());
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
  wait_timeout();
}

template <typename H>
void connection<H>::wait_timeout() {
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
      wait_timeout();
    } else {
      continue_close();
    }
    return;
  }
  if (connection_clock_now() < m_deadline) {  // moved out since the wait began
    m_timeout_timer.expires_at(m_deadline);
    wait_timeout();
    return;
  }
  if (m_state.status == connection_status::running && m_state.delivering &&
      m_connection_type == connection_type::RPC) {
    // The handler is at work on a request the client sent: that time is the
    // server's, not the client's, and the answer must not be lost to it.
    // Once the handler is done, an answer it queued has moved the deadline;
    // without one (a partial request) the deadline that passed ends the
    // connection then.
    m_state.deadline_deferred = true;
    return;
  }
  if (m_state.status == connection_status::running && m_state.read_paused) {
    if (queue_wait_goes_on()) return;
    MCDEBUG("net", "Connection " << m_context.m_connection_id
                                 << " got nothing out for the queue wait while a request waited for room ("
                                 << m_state.queued_bytes << " bytes queued), terminating");
    terminate_now();
  } else if (m_state.status == connection_status::running) {
    close_gracefully();
  } else if (m_state.status == connection_status::closing) {
    terminate_now();
  }
}

template <typename H>
void connection<H>::resume_deferred_deadline() {
  if (!m_state.deadline_deferred) return;
  m_state.deadline_deferred = false;
  // A close cancels the timer anyway.
  if (m_state.status != connection_status::running) return;
  m_timeout_timer.expires_at(m_deadline);
  wait_timeout();
}

}  // namespace net_utils
}  // namespace lattis
