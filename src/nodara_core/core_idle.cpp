// The core's periodic work, once per tick of the peer-to-peer timers: the
// start-up banner, the pool's re-relay, the interval jobs, then the miner's
// and the pool's own idle work, and the return of large answers' memory
// once they stop coming.
#include <sstream>

#include "answer_memory.h"
#include "clock_seam.h"
#include "common/notify.h"
#include "log/misc_log_ex.h"
#include "nodara_core/block_rate_check.h"
#include "nodara_core/core.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// Below this many available bytes on the data directory's file system the
// operator is warned.
constexpr std::uint64_t LOW_DISK_SPACE_BYTES = std::uint64_t(1) << 30;

// Runs a job when its interval has passed. A job that fails (the store
// refusing a write on a full disk) is logged and waits for its next interval
// like one that succeeded, instead of being tried again at every tick, and
// the jobs after it still run.
template <typename Job>
void run_timed_job(tools::interval_timer& timer, const char* name, Job&& job) {
  timer.run([&] {
    try {
      job();
    } catch (const std::exception& e) {
      MERROR(name << " failed: " << e.what());
    }
  });
}

}  // namespace

void core::show_starter_message() {
  // The flag is set whether or not the banner is logged, so it never shows later.
  if (m_starter_message_shown.exchange(true)) return;
  const char* const stars = "**********************************************************************";
  const char* const main_line =
      m_offline ? "The daemon is running offline and will not attempt to sync to the Kavrel network."
                : "The daemon will start synchronizing with the network. This may take a long time to complete.";
  MCLOG_YELLOW(el::Level::Info, "global",
               "\n"
                   << stars << "\n"
                   << main_line << "\n\n"
                   << "You can set the level of process detailization through \"set_log <level|categories>\" "
                      "command,\n"
                   << "where <level> is between 0 (no details) and 4 (very verbose), or custom category based "
                      "levels (eg, *:WARNING).\n\n"
                   << "Use the \"help\" command to see the list of available commands.\n"
                   << "Use \"help <command>\" to see a command's documentation.\n"
                   << stars << "\n");
}

bool core::on_idle() {
  show_starter_message();
  relay_pool_transactions();

  run_timed_job(m_update_check_timer, "Update check", [this] { check_updates(); });
  run_timed_job(m_disk_space_timer, "Disk space check", [this] { check_disk_space(); });
  run_timed_job(m_block_rate_timer, "Block rate check", [this] { check_block_rate(); });
  run_timed_job(m_pruning_timer, "Blockchain pruning update", [this] { m_blockchain.update_blockchain_pruning(); });
  run_timed_job(m_difficulty_timer, "Difficulty recalculation", [this] { m_blockchain.recalculate_difficulties(); });

  m_miner.run_idle_tasks();
  m_pool.on_idle();
  lattis::return_answer_memory_if_quiet();
  return true;
}

bool core::check_disk_space() {
  if (get_free_space() < LOW_DISK_SPACE_BYTES)
    MCLOG_RED(el::Level::Warning, "global", "Free space is below 1 GB on " << m_config_folder);
  return true;
}

bool core::check_block_rate() {
  const std::uint64_t target = m_target_blockchain_height;
  if (m_offline || m_nettype == FAKECHAIN || target > m_blockchain.get_current_blockchain_height() ||
      target == 0) {
    MDEBUG("Not checking block rate, offline or syncing");
    return true;
  }

  const std::time_t now = lattis::wall_time_t();
  const std::vector<std::uint64_t> timestamps = m_blockchain.get_recent_block_timestamps(BLOCK_RATE_TIMESTAMPS);
  block_rate_alarm alarm{};
  if (!find_unlikely_block_rate(now, timestamps, alarm)) return true;

  const std::shared_ptr<tools::Notify> notify = m_block_rate_notify;
  if (notify) {
    const std::string minutes = std::to_string(alarm.minutes);
    const std::string blocks = std::to_string(alarm.blocks);
    const std::string expected = std::to_string(alarm.expected);
    notify->notify("%t", minutes.c_str(), "%b", blocks.c_str(), "%e", expected.c_str(), nullptr);
  }
  return true;
}

}  // namespace nodara
