// The built-in miner's periodic work, run from the core's idle tick: template
// refresh, hash rate and autodetection of the thread count.
#include <pthread.h>

#include <iomanip>
#include <iostream>

#include "log/misc_log_ex.h"
#include "nodara_basic/miner.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "miner"

namespace nodara {

namespace {

// The hash rates kept for the printed mean.
constexpr std::size_t RATE_HISTORY_LENGTH = 19;
// Each thread count is measured over at least this long a window.
constexpr std::uint64_t AUTODETECT_WINDOW_NS = 10000000000ull;
// A thread that adds less than 2 % to the rate is not worth its processor.
constexpr float AUTODETECT_MIN_GAIN = 1.02f;

}  // namespace

bool miner::run_idle_tasks() {
  m_template_refresh_timer.run([this] {
    if (is_mining()) request_block_template();
  });
  m_hash_rate_timer.run([this] { update_hash_rate(); });
  m_autodetect_timer.run([this] { offer_autodetection_step(); });
  return true;
}

void miner::offer_autodetection_step() {
  // One step at a time: the last one may still wait for a dataset fill.
  if (m_autodetection_step_running) return;
  join_autodetection_step();
  // A start or a stop under way: the window is looked at again next tick.
  if (!m_workers_lock.try_lock()) return;
  {
    lattis::scoped_lock lock(m_workers_lock, std::adopt_lock);
    if (!autodetection_window_ended(steady_ns())) return;
  }
  m_autodetection_step_running = true;
  try {
    m_autodetection_step = m_start_thread(m_thread_attributes, [this] { run_autodetection_step(); });
    m_step_refusal_logged = false;
  } catch (const std::exception& e) {
    // Mining goes on with the workers it has; a later tick tries again.
    m_autodetection_step_running = false;
    if (!m_step_refusal_logged)
      MERROR("Couldn't start the mining autodetection step's thread: " << e.what() << "; a later tick tries again");
    m_step_refusal_logged = true;
  }
}

void miner::join_autodetection_step() {
  // Only once the step ended (the flag is its last act) or could not start.
  if (m_autodetection_step.joinable()) m_autodetection_step.join();
}

void miner::run_autodetection_step() {
  pthread_setname_np(pthread_self(), "miner restart");
  el::Helpers::setThreadName("[miner restart]");
  try {
    update_autodetection();
  } catch (const std::exception& e) {
    MERROR("Mining autodetection step failed: " << e.what());
  }
  m_autodetection_step_running = false;
}

bool miner::autodetection_window_ended(std::uint64_t now) const {
  // Once mining ended (request_stop), the workers are not brought back.
  return !m_autodetect_samples.empty() && is_mining() &&
         now - m_autodetect_samples.back().first >= AUTODETECT_WINDOW_NS;
}

void miner::update_hash_rate() {
  const std::uint64_t now = steady_ms();
  const std::uint64_t last = m_last_rate_update_ms;
  if (last != 0 && is_mining()) {
    m_hash_rate = m_hashes_since_update * 1000 / (now - last + 1);
    lattis::scoped_lock lock(m_rate_history_lock);
    m_rate_history.push_back(m_hash_rate);
    if (m_rate_history.size() > RATE_HISTORY_LENGTH) m_rate_history.pop_front();
    if (m_print_hash_rate) {
      std::uint64_t sum = 0;
      for (std::uint64_t rate : m_rate_history) sum += rate;
      const float mean = static_cast<float>(sum) / static_cast<float>(m_rate_history.size());
      const std::ios_base::fmtflags flags = std::cout.flags();
      const std::streamsize precision = std::cout.precision();
      std::cout << "hashrate: " << std::setprecision(4) << std::fixed << mean << std::endl;
      std::cout.flags(flags);
      std::cout.precision(precision);
    }
  }
  m_last_rate_update_ms = now;
  m_hashes_since_update = 0;
}

void miner::update_autodetection() {
  lattis::scoped_lock lock(m_workers_lock);
  const std::uint64_t now = steady_ns();
  if (!autodetection_window_ended(now)) return;
  auto& sample = m_autodetect_samples.back();
  const std::uint64_t dt = now - sample.first;

  sample = {dt, m_hashes_total - sample.second};
  const float rate = static_cast<float>(sample.second) / (static_cast<float>(dt) * 1e-9f);
  MCINFO("global", "Mining autodetection: " << m_autodetect_samples.size() << " threads: " << rate << " H/s");

  bool settled = false;
  if (m_autodetect_samples.size() >= 2) {
    const auto& previous = m_autodetect_samples[m_autodetect_samples.size() - 2];
    const float previous_rate = static_cast<float>(previous.second) / (static_cast<float>(previous.first) * 1e-9f);
    if (previous_rate > 0 && rate / previous_rate < AUTODETECT_MIN_GAIN) {
      m_thread_count = static_cast<std::uint32_t>(m_autodetect_samples.size() - 1);
      m_autodetect_samples.clear();
      MCINFO("global", "Optimal number of threads seems to be " << m_thread_count);
      settled = true;
    }
  }
  if (!settled) {
    m_autodetect_samples.emplace_back(steady_ns(), m_hashes_total.load());
    m_thread_count = static_cast<std::uint32_t>(m_autodetect_samples.size());
  }

  // Restart the workers with the new count. The background controller keeps
  // running across the restart: it only ends when the miner stops. The
  // restart waits for a worker's dataset fill; a stop asked meanwhile ends
  // the fill, and then mining, without new workers that could still find a
  // block.
  const std::size_t finished = m_worker_threads.size();
  halt_and_join_workers();
  if (!m_mining || m_stops_waiting != 0) {
    end_mining(finished);
    return;
  }
  m_halt = false;
  m_next_thread_index = 0;
  worker_hold hold(*this);
  const std::uint32_t started = start_workers();
  if (started != m_thread_count) settle_on_started_workers(started);
}

void miner::settle_on_started_workers(std::uint32_t started) {
  m_autodetect_samples.clear();
  if (started == 0) {
    // Nothing mines any more: the miner stops as stop() would have it.
    m_mining = false;
    m_halt = true;
    m_background.wake_all();
    stop_background_controller();
    m_background.enabled = false;
    MERROR("Mining stopped: no miner thread could be started");
    return;
  }
  // The workers that started try every nonce between them with this step.
  m_thread_count = started;
  MCWARNING("global", "Mining goes on with " << started << " threads, as no more could be started");
}

}  // namespace nodara
