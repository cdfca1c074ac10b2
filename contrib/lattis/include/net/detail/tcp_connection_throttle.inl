// The connection's pacing by the throttles and its transfer accounting (part of tcp_connection_impl.inl).
#pragma once

namespace lattis {
namespace net_utils {

template <typename H>
double connection<H>::throttle_pause(bool write, std::size_t bytes) {
  double pause;
  if (write) {
    lattis::scoped_lock<lattis::checked_mutex> guard(global_lock_out);
    pause = global_throttle_out().sleep_time_after_tick(bytes);
  } else {
    lattis::scoped_lock<lattis::checked_mutex> guard(global_lock_in);
    pause = global_throttle_in().sleep_time_after_tick(bytes);
  }
  return std::min(pause, MAX_THROTTLE_PAUSE);
}

template <typename H>
void connection<H>::account_transfer(bool write, std::size_t bytes) {
  auto& throttle = write ? m_state.throttle_out : m_state.throttle_in;
  throttle.handle_packet(bytes);
  const double speed = throttle.current_speed();
  (write ? m_context.m_current_speed_up : m_context.m_current_speed_down).store(speed, std::memory_order_relaxed);
  // Only this connection's I/O notes its traffic, one transfer at a time
  // under the state lock: a plain read before the store loses no higher speed.
  if (!write && speed > m_context.m_max_speed_down.load(std::memory_order_relaxed))
    m_context.m_max_speed_down.store(speed, std::memory_order_relaxed);
  if (m_connection_type == connection_type::P2P) {
    if (write) {
      lattis::scoped_lock<lattis::checked_mutex> guard(global_lock_out);
      global_throttle_out().handle_packet(bytes);
    } else {
      lattis::scoped_lock<lattis::checked_mutex> guard(global_lock_in);
      global_throttle_in().handle_packet(bytes);
    }
  }
  (write ? m_context.m_last_send : m_context.m_last_recv).store(wall_time_t(), std::memory_order_relaxed);
  (write ? m_context.m_send_cnt : m_context.m_recv_cnt).fetch_add(bytes, std::memory_order_relaxed);
}

template <typename H>
void connection<H>::arm_throttle_timer(bool write, double seconds) {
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
      write_queued();
    else
      read_next();
    return;
  }
  lock.unlock();
  boost::asio::post(m_io_strand, [self = this->shared_from_this(), write] {
    lock_t lock(self->m_state.lock);
    auto& flags = write ? self->m_state.write_throttle : self->m_state.read_throttle;
    flags.wait_pending = false;
    if (flags.cancelled) {
      flags.cancelled = false;
      self->advance_close();
    } else {
      self->close_gracefully();
    }
  });
}

}  // namespace net_utils
}  // namespace lattis
