// The built-in miner: worker threads that try nonces on private copies of a
// block template from the node core, and hand back a block whose proof-of-work
// hash meets the template's difficulty.
//
// Worker n of N tries base + n, base + n + N, ... where the base is drawn at
// random for each template, so the workers of one template never try the same
// nonce. The hashing loop takes no lock: it reads atomics and copies the
// template only when the template counter moved.
//
// Around the loop the miner keeps a hash rate (every 2 s from the core's idle
// tick), refreshes its template (every 5 s), can find the best thread count by
// itself (adding a thread every 10 s until one gains less than 2 %), places
// optional extra messages into the miner transaction of its templates (the
// index of the next one kept in miner_conf.json beside the messages file), and
// can mine only while the computer is otherwise idle (miner_background.h).
//
// Locks, in order: m_workers_lock (start, stop, autodetection; start asks the
// core for a template while holding it, so it comes before the core's and the
// chain's locks, and is never taken first inside a read snapshot of the
// store: checked_mutex.h), then m_block_template_lock. Workers never take
// m_workers_lock and hold no lock while they call the handler.
#pragma once

#include <atomic>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "checked_mutex.h"
#include "common/interval_timer.h"
#include "common/network_type.h"
#include "crypto/hash.h"
#include "serialization/keyvalue_serialization.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/miner_background.h"
#include "nodara_basic/miner_handler.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/system_load.h"

namespace nodara {

class miner {
 public:
  // Computes the proof-of-work hash of a block at a height: (block, height,
  // seed hash or null, thread count, hash out). The core builds it over the
  // chain; the thread count is a hint that hashers may ignore.
  using get_block_hash_t =
      std::function<bool(const block&, std::uint64_t, const crypto::hash*, unsigned int, crypto::hash&)>;

  // The persistent settings, stored as miner_conf.json.
  struct miner_config : lattis::serialization::kv_serializable<miner_config> {
    static constexpr const char* kv_log_category = "miner";
    std::uint64_t current_extra_message_index = 0;  // the message the next template carries

    template <typename Walk, typename Self>
    static void key_map(Walk& walk, Self& self) {
      walk.field("current_extra_message_index", self.current_extra_message_index);
    }
  };

  // The settings file's name, in the folder of the extra-messages file.
  static constexpr const char SETTINGS_FILE_NAME[] = "miner_conf.json";

  miner(i_miner_handler* handler, get_block_hash_t pow_hash);
  ~miner();
  miner(const miner&) = delete;
  miner& operator=(const miner&) = delete;

  static void init_options(boost::program_options::options_description& desc);
  // Applies the options; false stops the node's start-up.
  bool init(const boost::program_options::variables_map& vm, network_type nettype);

  // Starts `threads_count` workers (0: autodetect, starting with one). False,
  // changing nothing, when already mining, while worker threads remain, or
  // when a thread the start needs cannot be started (a thread or memory
  // limit): the threads that did start end before any of them hashed.
  bool start(const account_public_address& adr, std::size_t threads_count, bool do_background = false,
             bool ignore_battery = false);
  // Always true; returns when every worker and the background controller have
  // ended and been joined.
  bool stop();
  // Makes the workers end without waiting; a start is refused until stop.
  void request_stop();
  // From a start to a stop. An autodetection restart halts the workers for
  // its while (a minute when it meets a dataset fill) but ends no mining: a
  // stop or a status asked then meets a running miner.
  bool is_mining() const { return m_mining; }

  // Nestable: the workers idle while any pause is outstanding.
  void pause();
  void resume();

  // True when not mining, else whether a new template was obtained.
  bool on_chain_changed();
  bool request_block_template();
  bool store_block_template(const block& bl, const difficulty_type& diffic, std::uint64_t height,
                            std::uint64_t block_reward);
  // The three periodic jobs; the core's idle tick calls it about once a second.
  // It never waits for the workers: an autodetection step, whose restart may
  // wait a minute for a worker's dataset fill, runs on a thread of its own.
  bool run_idle_tasks();
  // Starts mining with the configured settings when start-mining was given.
  void start_if_configured();
  void set_hash_rate_printing(bool print) { m_print_hash_rate = print; }

  // Tries the nonces from the block's own one upward until a hash meets the
  // difficulty, leaving that nonce in the block. The largest 32-bit nonce is
  // never tried: reaching it (or starting on it) ends the search with false.
  // A hash the callback cannot compute also ends it with false, so a failed
  // computation is never taken for a found block. The block's cached hash is
  // marked invalid whenever the search returns.
  static bool search_nonce(const get_block_hash_t& gbh, block& bl, const difficulty_type& diffic,
                           std::uint64_t height, const crypto::hash* seed_hash);

  std::uint64_t get_speed() const { return is_mining() ? m_hash_rate.load() : 0; }
  std::uint32_t get_threads_count() const { return m_thread_count; }
  account_public_address get_mining_address() const;
  std::uint64_t get_template_reward() const { return m_template_reward; }
  std::uint64_t get_current_extra_message_index() const { return m_extra_message_index; }

  bool get_is_background_mining_enabled() const { return m_background.enabled; }
  bool is_battery_ignored() const { return m_background.battery_ignored; }
  std::uint64_t get_idle_lookback_seconds() const { return m_background.idle_lookback_seconds; }
  std::uint8_t get_idle_threshold_percent() const { return m_background.idle_threshold_percent; }
  std::uint8_t get_mining_target_percent() const { return m_background.mining_target_percent; }
  std::uint64_t get_miner_extra_sleep() const { return m_background.miner_extra_sleep; }
  bool set_background_mining_enabled(bool enabled);
  void set_battery_ignored(bool ignored) { m_background.battery_ignored = ignored; }
  bool set_idle_lookback_seconds(std::uint64_t seconds);
  bool set_idle_threshold_percent(std::uint8_t percent);
  bool set_mining_target_percent(std::uint8_t percent);

  // The computer's processor and power readings (Linux).
  static bool get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time);
  static bool get_process_cpu_time(std::uint64_t& total_time);
  static boost::logic::tribool on_battery_power();

  // The settings file miner_conf.json: read whole and parsed as JSON; written
  // to a temporary beside it and renamed over it, so that a crash never leaves
  // a half-written file.
  bool load_settings_file(const std::string& path);
  bool store_settings_file(const std::string& path) const;

  // How the miner starts each of its threads (the workers and the background
  // controller): by default a boost::thread with the given attributes. A
  // starter that throws is met as a start the system refused.
  using thread_starter = std::function<boost::thread(const boost::thread::attributes&, std::function<void()>)>;

  // Test-only seams, set before any start: the processor and power readings
  // of background mining, a divisor of the background controller's sleeps,
  // and the start of the miner's threads.
  void set_system_load_for_tests(std::shared_ptr<system_load_source> source);
  void set_background_sleep_divisor_for_tests(std::uint64_t divisor) { m_controller_sleep_divisor = divisor; }
  void set_thread_starter_for_tests(thread_starter starter) { m_start_thread = std::move(starter); }

  // How a worker sets itself up as a RandomX miner thread on its first
  // RandomX template: (miner number, fill threads, stop). The dataset fill
  // this may run asks the stop between chunks.
  using randomx_thread_setup = std::function<void(int, std::size_t, const std::function<bool()>&)>;
  // Test-only: the set-up the workers run (a fill the test makes long), and
  // whether the workers are asked to leave their loops (a stop, or a restart
  // with another thread count), for hashes the test holds.
  void set_randomx_thread_setup_for_tests(randomx_thread_setup setup) { m_randomx_thread_setup = std::move(setup); }
  bool workers_halted_for_tests() const { return m_halt; }
  // Test-only: waits for the autodetection step a tick handed to its thread;
  // called from the thread that runs the idle tasks.
  void join_autodetection_step_for_tests() { join_autodetection_step(); }

 private:
  void worker_thread();
  // The found-block steps of a worker; the handler is called without any lock.
  void on_block_found(block& b, std::uint64_t height, const difficulty_type& difficulty);
  // Waits in the background-start signal; false when the miner halted meanwhile.
  bool wait_for_background_start();
  void update_hash_rate();
  // Starts the autodetection step on its thread when a window ended and no
  // step runs; from the idle tick, which it never keeps waiting.
  void offer_autodetection_step();
  // Whether the window of the last sample ended by `now` while mining.
  bool autodetection_window_ended(std::uint64_t now) const LATTIS_REQUIRES(m_workers_lock);
  // The body of the step's thread.
  void run_autodetection_step();
  void join_autodetection_step();
  void update_autodetection();
  bool background_worker_thread();
  bool controller_sleep(std::uint64_t ms);

  class worker_hold;
  // What a start sets before its threads run; put back when they cannot.
  struct start_settings {
    account_public_address address;
    std::uint32_t thread_count;
    std::uint64_t template_reward;
    bool background;
    bool battery_ignored;
  };
  start_settings current_start_settings() const;
  void put_back(const start_settings& settings);
  // Starts workers up to `m_thread_count`, keeping each in the worker list,
  // and returns how many started: a start that failed is logged and ends
  // the loop.
  std::uint32_t start_workers() LATTIS_REQUIRES(m_workers_lock);
  // The workers and, when enabled, the background controller of a start,
  // the workers held until all run: false, with the workers that started
  // ended and joined, when one of them could not start.
  bool start_threads() LATTIS_REQUIRES(m_workers_lock);
  // False (logged) when the controller is enabled and cannot start.
  bool start_background_controller() LATTIS_REQUIRES(m_workers_lock);
  // After an autodetection restart that started `started` workers of the
  // count asked for: mining goes on with those, or stops when there are none.
  void settle_on_started_workers(std::uint32_t started) LATTIS_REQUIRES(m_workers_lock);
  // Sets the halt flag, wakes waiting workers and joins every worker.
  void halt_and_join_workers() LATTIS_REQUIRES(m_workers_lock);
  // Ends mining: the controller, then the workers (`finished` of them ran).
  void end_mining(std::size_t finished) LATTIS_REQUIRES(m_workers_lock);
  // Whether the workers leave for good: mining ended, or a stop waits for
  // them. A restart with another thread count (autodetection) halts them
  // too, but is no stop: a dataset fill dropped at every restart would never
  // end.
  bool workers_leave_for_good() const;
  void stop_background_controller() LATTIS_REQUIRES(m_workers_lock);
  static std::uint64_t steady_ns();
  static std::uint64_t steady_ms() { return steady_ns() / 1000000; }

  std::atomic<bool> m_halt{true};  // the workers leave their loops
  std::atomic<bool> m_mining{false};  // see is_mining()

  // Guards the template, and makes its counter and the nonce base one copy
  // with it: both are written under it, and read without it only to see
  // whether the template moved.
  lattis::checked_mutex m_block_template_lock;
  block m_block_template LATTIS_GUARDED_BY(m_block_template_lock);
  std::atomic<std::uint32_t> m_template_counter{0};  // 0: no template yet
  std::atomic<std::uint32_t> m_nonce_base{0};
  difficulty_type m_template_difficulty LATTIS_GUARDED_BY(m_block_template_lock) = 0;
  std::uint64_t m_template_height LATTIS_GUARDED_BY(m_block_template_lock) = 0;

  std::atomic<std::uint32_t> m_next_thread_index{0};
  std::atomic<std::uint32_t> m_thread_count{0};  // also every worker's nonce step
  std::atomic<std::uint32_t> m_running_threads{0};
  std::atomic<std::int32_t> m_pause_depth{0};  // read by the workers without a lock
  lattis::checked_mutex m_pause_lock;          // makes each change of the depth one step with its log line

  // Guards the worker and controller threads, the samples and whole
  // start, stop and autodetection steps.
  lattis::snapshot_outside_mutex m_workers_lock;
  std::list<boost::thread> m_worker_threads LATTIS_GUARDED_BY(m_workers_lock);

  i_miner_handler* m_handler;
  get_block_hash_t m_pow_hash_fn;
  mutable lattis::checked_mutex m_reward_address_lock;  // a start may meet a template refresh
  account_public_address m_reward_address LATTIS_GUARDED_BY(m_reward_address_lock){};

  tools::interval_timer m_template_refresh_timer{0, 5000000};
  tools::interval_timer m_hash_rate_timer{0, 2000000};
  tools::interval_timer m_autodetect_timer{0, 1000000};

  std::vector<blobdata> m_coinbase_messages;
  std::atomic<std::uint64_t> m_extra_message_index{0};  // miner_config::current_extra_message_index
  std::string m_settings_dir;
  mutable lattis::checked_mutex m_settings_file_lock;  // one writer of miner_conf.json at a time

  std::atomic<std::uint64_t> m_last_rate_update_ms{0};
  std::atomic<std::uint64_t> m_hashes_since_update{0};
  std::atomic<std::uint64_t> m_hashes_total{0};
  std::atomic<std::uint64_t> m_hash_rate{0};
  lattis::checked_mutex m_rate_history_lock;
  std::list<std::uint64_t> m_rate_history LATTIS_GUARDED_BY(m_rate_history_lock);  // oldest first
  std::atomic<bool> m_print_hash_rate{false};
  bool m_mine_on_sync = false;

  // Autodetection: one sample per thread count tried: (start in steady
  // nanoseconds, hashes then) while its window runs, (window length, hashes in
  // it) once measured.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_autodetect_samples LATTIS_GUARDED_BY(m_workers_lock);
  // Stops waiting for m_workers_lock, which an autodetection restart holds
  // while it joins the workers.
  std::atomic<std::uint32_t> m_stops_waiting{0};
  // The thread of the last autodetection step, started and joined by the
  // idle tick (and joined by the destructor); the flag is set while the step
  // runs, its thread's last act clearing it.
  boost::thread m_autodetection_step;
  std::atomic<bool> m_autodetection_step_running{false};
  bool m_step_refusal_logged = false;  // idle tick only: one line per run of refused step threads

  boost::thread::attributes m_thread_attributes;
  background_mining_state m_background;
  boost::thread m_background_thread LATTIS_GUARDED_BY(m_workers_lock);
  lattis::checked_mutex m_controller_lock;  // guards the controller's sleep and its interruption
  std::condition_variable_any m_controller_wake;
  bool m_controller_interrupted LATTIS_GUARDED_BY(m_controller_lock) = false;

  std::atomic<std::uint64_t> m_template_reward{0};

  std::shared_ptr<system_load_source> m_system_load;
  thread_starter m_start_thread;
  randomx_thread_setup m_randomx_thread_setup;
  std::atomic<std::uint64_t> m_controller_sleep_divisor{1};
};

}  // namespace nodara
