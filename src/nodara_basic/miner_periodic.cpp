// The built-in miner's periodic work, run from the core's idle tick: template
// refresh, hash rate and autodetection of the thread count.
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
  m_autodetect_timer.run([this] { update_autodetection(); });
  return true;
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
  // Once halted (request_stop), the workers are not brought back.
  if (m_autodetect_samples.empty() || !is_mining()) return;

  const std::uint64_t now = steady_ns();
  auto& sample = m_autodetect_samples.back();
  const std::uint64_t dt = now - sample.first;
  if (dt < AUTODETECT_WINDOW_NS) return;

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
  // running across the restart: it only ends when the miner stops.
  m_restarting_workers = true;
  halt_and_join_workers();
  m_halt = false;
  m_restarting_workers = false;
  m_next_thread_index = 0;
  worker_hold hold(*this);
  const std::uint32_t started = start_workers();
  if (started != m_thread_count) settle_on_started_workers(started);
}

void miner::settle_on_started_workers(std::uint32_t started) {
  m_autodetect_samples.clear();
  if (started == 0) {
    // Nothing mines any more: the miner stops as stop() would have it.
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
