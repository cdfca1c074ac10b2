// The workers' loop and the found-block steps of the built-in miner.
#include <pthread.h>

#include <chrono>
#include <thread>

#include "common/max_concurrency.h"
#include "crypto/slow_hash.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/miner.h"
#include "nodara_basic/nodara_format_utils.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "miner"

namespace nodara {

namespace {

// From this major version on, blocks are hashed with RandomX, whose miner
// threads get their own dataset set-up.
constexpr std::uint8_t RANDOMX_MAJOR_VERSION = 12;
constexpr std::uint64_t PAUSED_CHECK_MS = 100;
constexpr std::uint64_t NO_TEMPLATE_CHECK_MS = 1000;
// Long waits are cut into slices of this length so that a halt is seen soon.
constexpr std::uint64_t SLEEP_SLICE_MS = 100;

void name_this_thread(std::uint32_t index) {
  el::Helpers::setThreadName("[miner " + std::to_string(index) + "]");
  const std::string short_name = ("miner " + std::to_string(index)).substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
}

// Sleeps `ms` milliseconds, or less when the flag becomes set.
void sleep_unless(const std::atomic<bool>& flag, std::uint64_t ms) {
  while (ms > 0 && !flag) {
    const std::uint64_t slice = ms < SLEEP_SLICE_MS ? ms : SLEEP_SLICE_MS;
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    ms -= slice;
  }
}

}  // namespace

bool miner::wait_for_background_start() {
  lattis::scoped_lock lock(m_background.start_lock);
  while (!m_background.started && !m_halt) {
    MCINFO("global", "background mining is enabled, but not started, waiting until start triggers");
    m_background.start_signal.wait(lock);
  }
  return !m_halt;
}

void miner::worker_thread() {
  const std::uint32_t index = m_next_thread_index++;
  name_this_thread(index);
  MCINFO("global", "Miner thread was started [" << index << "]");

  block b;
  difficulty_type difficulty = 0;
  std::uint64_t height = 0;
  std::uint32_t local_template = 0;
  std::uint32_t nonce = m_nonce_base + index;
  bool randomx_thread_set = false;
  slow_hash_allocate_state();
  ++m_running_threads;

  while (!m_halt) {
    if (m_pause_depth != 0) {
      sleep_unless(m_halt, PAUSED_CHECK_MS);
      continue;
    }
    if (m_background.enabled) {
      sleep_unless(m_halt, m_background.miner_extra_sleep);
      if (!wait_for_background_start()) continue;
    }
    if (m_template_counter != local_template) {
      lattis::scoped_lock lock(m_block_template_lock);
      b = m_block_template;
      difficulty = m_template_difficulty;
      height = m_template_height;
      local_template = m_template_counter;
      nonce = m_nonce_base + index;
    }
    if (local_template == 0) {
      MDEBUG("Block template not set yet");
      sleep_unless(m_halt, NO_TEMPLATE_CHECK_MS);
      continue;
    }

    b.nonce = nonce;
    if (b.major_version >= RANDOMX_MAJOR_VERSION && !randomx_thread_set) {
      // The dataset fill this may run (a minute of work) ends early when the
      // worker leaves for good: a stop does not wait for it. The loop then
      // looks again at the halt, the pauses and the template, which all may
      // have changed meanwhile: a stopped miner hashes no more.
      m_randomx_thread_setup(static_cast<int>(index) + 1, tools::get_max_concurrency(),
                             [this] { return workers_leave_for_good(); });
      randomx_thread_set = true;
      continue;
    }
    crypto::hash h{};
    // A hash that could not be computed is not tested: an untouched result
    // (all zero) would meet every difficulty.
    if (m_pow_hash_fn(b, height, nullptr, tools::get_max_concurrency(), h) && check_hash(h, difficulty))
      on_block_found(b, height, difficulty);

    nonce += m_thread_count;
    ++m_hashes_since_update;
    ++m_hashes_total;
  }

  slow_hash_free_state();
  MCINFO("global", "Miner thread stopped [" << index << "]");
  --m_running_threads;
}

void miner::on_block_found(block& b, std::uint64_t height, const difficulty_type& difficulty) {
  // Raised before the core is called: the template it requests at the end of
  // adding the block already carries the next message.
  ++m_extra_message_index;
  b.set_hash_valid(false);
  MCLOG_GREEN(el::Level::Info, "global",
              "Found block " << get_block_hash(b) << " at height " << height << " for difficulty: " << difficulty);

  block_verification_context bvc{};
  if (m_handler->handle_block_found(b, bvc) && bvc.m_added_to_main_chain) {
    if (!m_settings_dir.empty()) store_settings_file(m_settings_dir + "/" + SETTINGS_FILE_NAME);
  } else {
    --m_extra_message_index;
  }
}

bool miner::controller_sleep(std::uint64_t ms) {
  const std::uint64_t divisor = m_controller_sleep_divisor;
  lattis::scoped_lock lock(m_controller_lock);
  m_controller_wake.wait_for(lock, std::chrono::milliseconds(ms / (divisor ? divisor : 1)), [this] {
    m_controller_lock.assert_held();  // the wait tests its condition with the lock taken again
    return m_controller_interrupted;
  });
  return !m_controller_interrupted;
}

bool miner::background_worker_thread() {
  pthread_setname_np(pthread_self(), "miner bg");
  el::Helpers::setThreadName("[miner bg]");
  background_mining_controller controller(m_background, *m_system_load);
  if (!controller.take_first_sample()) {
    MERROR("get_system_times call failed, background mining will NOT work!");
    return false;
  }
  if (!m_mining) return true;

  const auto sleep = [this](std::uint64_t ms) { return controller_sleep(ms); };
  for (;;) {
    if (!controller_sleep(controller.check_interval_ms())) {
      MDEBUG("background miner thread interrupted ");
      break;
    }
    if (!controller.check(sleep)) break;
    // The workers' halt for a restart with a new thread count is no stop:
    // the controller ends with mining.
    if (!m_mining) break;
  }
  return true;
}

}  // namespace nodara
