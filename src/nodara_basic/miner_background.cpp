#include "nodara_basic/miner_background.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "miner"

namespace nodara {

namespace {

// While mining, the controller checks this often whatever the idle lookback.
constexpr std::uint64_t MINING_CHECK_INTERVAL_MS = 10000;
// The time the workers get to show up in the process's ticks after a start.
constexpr std::uint64_t SETTLE_AFTER_START_MS = 1000;
// The workers' pause never drops below this; a computed pause below the next
// value is replaced by it.
constexpr std::int64_t MIN_EXTRA_SLEEP_MS = 5;

// A share computed in single precision becomes a 32-bit integer and then one
// byte. Shares stay within 0..100 for counters that move consistently; a value
// beyond the 32-bit range is saturated instead of converted.
std::uint8_t share_byte(float ceiling) {
  if (!(ceiling < 2147483648.0f)) return static_cast<std::uint8_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(ceiling));
}

}  // namespace

void background_mining_state::set_started(bool value) {
  lattis::scoped_lock lock(start_lock);
  started = value;
  if (value) start_signal.notify_all();
}

void background_mining_state::wake_all() {
  lattis::scoped_lock lock(start_lock);
  start_signal.notify_all();
}

std::uint8_t percent_of(std::uint64_t part, std::uint64_t total) {
  if (total == 0) return 0;
  return share_byte(std::ceil(static_cast<float>(part) * 100.0f / static_cast<float>(total)));
}

bool background_mining_controller::take_first_sample() {
  m_state.set_started(false);
  if (!m_system.get_system_times(m_prev_total_time, m_prev_idle_time)) return false;
  m_prev_process_time = 0;
  return true;
}

std::uint64_t background_mining_controller::check_interval_ms() const {
  return m_state.started ? MINING_CHECK_INTERVAL_MS : m_state.idle_lookback_seconds * 1000;
}

bool background_mining_controller::elapsed(std::uint64_t total, std::uint64_t idle, std::uint64_t& dt,
                                           std::uint64_t& di) const {
  if (total < m_prev_total_time || idle < m_prev_idle_time) return false;
  dt = total - m_prev_total_time;
  di = idle - m_prev_idle_time;
  return dt != 0;
}

bool background_mining_controller::check(const std::function<bool(std::uint64_t)>& sleep_ms) {
  bool on_mains = true;
  if (!m_state.battery_ignored) {
    const boost::logic::tribool on_battery = m_system.on_battery_power();
    on_mains = bool(!on_battery);  // indeterminate counts as battery
  }

  if (m_state.started) {
    check_while_mining(on_mains);
    return true;
  }
  if (!on_mains) return true;  // the samples stay: the next check measures from the last one
  return check_while_waiting(sleep_ms);
}

void background_mining_controller::check_while_mining(bool on_mains) {
  std::uint64_t total = 0, idle = 0, process = 0;
  if (!m_system.get_system_times(total, idle)) {
    MERROR("get_system_times call failed");
    return;
  }
  if (!m_system.get_process_cpu_time(process)) {
    MERROR("get_process_time call failed!");
    return;
  }
  std::uint64_t dt = 0, di = 0;
  if (!elapsed(total, idle, dt, di) || process < m_prev_process_time) {
    MDEBUG("no processor time measured since the last check, nothing decided");
    m_prev_total_time = total;
    m_prev_idle_time = idle;
    if (process >= m_prev_process_time) m_prev_process_time = process;
    return;
  }
  const std::uint64_t dp = process - m_prev_process_time;

  const float r = 1.0f / static_cast<float>(dt);
  const std::uint8_t idle_share = share_byte(std::ceil(static_cast<float>(di) * 100.0f * r));
  const std::uint8_t miner_share = share_byte(std::ceil(static_cast<float>(dp) * 100.0f * r));
  MDEBUG("idle percentage is " << unsigned(idle_share) << "%, miner percentage is " << unsigned(miner_share)
                               << "%, ac power : " << on_mains);

  const std::uint8_t threshold = m_state.idle_threshold_percent;
  if (unsigned(idle_share) + unsigned(miner_share) >= threshold && on_mains) {
    std::int64_t pause = static_cast<std::int64_t>(m_state.miner_extra_sleep.load()) + miner_share -
                         static_cast<std::int64_t>(m_state.mining_target_percent.load());
    if (pause < MIN_EXTRA_SLEEP_MS + 1) pause = MIN_EXTRA_SLEEP_MS;
    m_state.miner_extra_sleep = static_cast<std::uint64_t>(pause);
    MDEBUG("m_miner_extra_sleep " << pause);
    m_prev_process_time = process;
  } else {
    MINFO("cpu is " << unsigned(idle_share) << "% idle, idle threshold is " << unsigned(threshold)
                    << "%, ac power : " << on_mains
                    << ", background mining stopping, thanks for your contribution!");
    m_state.set_started(false);
    m_prev_process_time = 0;
  }
  m_prev_total_time = total;
  m_prev_idle_time = idle;
}

bool background_mining_controller::check_while_waiting(const std::function<bool(std::uint64_t)>& sleep_ms) {
  std::uint64_t total = 0, idle = 0;
  if (!m_system.get_system_times(total, idle)) {
    MERROR("get_system_times call failed");
    return true;
  }
  std::uint64_t dt = 0, di = 0;
  if (!elapsed(total, idle, dt, di)) {
    MDEBUG("no processor time measured since the last check, nothing decided");
    m_prev_total_time = total;
    m_prev_idle_time = idle;
    return true;
  }

  const std::uint8_t idle_share = percent_of(di, dt);
  MDEBUG("idle percentage is " << unsigned(idle_share));
  const std::uint8_t threshold = m_state.idle_threshold_percent;
  bool interrupted = false;
  if (idle_share >= threshold) {
    MINFO("cpu is " << unsigned(idle_share) << "% idle, idle threshold is " << unsigned(threshold)
                    << "%, ac power : " << 1 << ", background mining started, good luck!");
    m_state.set_started(true);
    if (!sleep_ms(SETTLE_AFTER_START_MS)) {
      interrupted = true;
    } else if (!m_system.get_process_cpu_time(m_prev_process_time)) {
      m_state.set_started(false);
      MERROR("get_process_time call failed!");
    }
  }
  m_prev_total_time = total;
  m_prev_idle_time = idle;
  return !interrupted;
}

}  // namespace nodara
