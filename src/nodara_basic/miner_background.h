// Background mining: the miner hashes only while the computer is otherwise
// idle and on mains power, and its workers pause before every hash so that
// together they use about a target share of the processors' time.
//
// The controller samples the processors' total and idle ticks and the
// process's own ticks. While the workers are held back it checks every
// idle-lookback interval whether the idle share reached the threshold (only on
// mains power) and then lets them go. While they mine it checks every 10 s
// that idle plus miner share still reaches the threshold on mains power, and
// moves the workers' pause by one millisecond per point that the miner share
// lies above or below its target, never below 5 ms. A check that measured no
// time, or counters that went backwards (a share would be a division by zero
// or a meaningless huge number), decides nothing and starts measuring afresh.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>

#include "checked_mutex.h"

#include "nodara_basic/system_load.h"

namespace nodara {

// What the workers and the controller share.
struct background_mining_state {
  std::atomic<bool> enabled{false};          // workers pause before each hash and wait for the start
  std::atomic<bool> battery_ignored{false};  // mains power is assumed, never asked
  std::atomic<bool> started{false};          // the workers may mine
  std::atomic<std::uint64_t> idle_lookback_seconds{10};
  std::atomic<std::uint8_t> idle_threshold_percent{90};
  std::atomic<std::uint8_t> mining_target_percent{40};
  std::atomic<std::uint64_t> miner_extra_sleep{400};  // milliseconds before each hash

  // Workers test `started` (and the miner's halt flag) and wait under this
  // lock; whoever changes either notifies under it, so no wake-up is lost.
  lattis::checked_mutex start_lock;
  std::condition_variable_any start_signal;

  // Sets or clears `started`; a start wakes every waiting worker.
  void set_started(bool value);
  // Wakes every waiting worker (after the halt flag was set).
  void wake_all();
};

// The ceiling of part * 100 / total in single precision, as one byte; 0 when
// total is 0 (nothing was measured).
std::uint8_t percent_of(std::uint64_t part, std::uint64_t total);

class background_mining_controller {
 public:
  background_mining_controller(background_mining_state& state, system_load_source& system)
      : m_state(state), m_system(system) {}

  // Clears `started` and takes the first sample; false (after logging) when the
  // counters cannot be read.
  bool take_first_sample();

  // How long to sleep before the next check: 10 s while mining, else the idle
  // lookback.
  std::uint64_t check_interval_ms() const;

  // One check, after the sleep. `sleep_ms` sleeps and answers false when it was
  // interrupted; it is used for the one-second settling after a start. False
  // when that sleep was interrupted: the controller is to end at once.
  bool check(const std::function<bool(std::uint64_t)>& sleep_ms);

 private:
  void check_while_mining(bool on_mains);
  bool check_while_waiting(const std::function<bool(std::uint64_t)>& sleep_ms);
  // The ticks since the previous sample; false when no time passed or the
  // counters went backwards, so that no share can be computed.
  bool elapsed(std::uint64_t total, std::uint64_t idle, std::uint64_t& dt, std::uint64_t& di) const;

  background_mining_state& m_state;
  system_load_source& m_system;
  std::uint64_t m_prev_total_time = 0;
  std::uint64_t m_prev_idle_time = 0;
  std::uint64_t m_prev_process_time = 0;  // 0 while the workers are held back
};

}  // namespace nodara
