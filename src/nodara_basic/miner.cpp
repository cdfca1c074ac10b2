#include "nodara_basic/miner.h"

#include <chrono>
#include <limits>

#include <boost/filesystem/path.hpp>

#include "clock_seam.h"
#include "common/command_line.h"
#include "common/log_escape.h"
#include "common/max_concurrency.h"
#include "crypto/random.h"
#include "crypto/rx_slow_hash.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/miner_extra_messages.h"
#include "nodara_basic/nodara_basic_impl.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "miner"

namespace nodara {

namespace {

// Every miner thread gets this stack: the proof-of-work hashes keep large
// states on it.
constexpr std::size_t MINER_THREAD_STACK_SIZE = 5 * 1024 * 1024;

const command_line::arg_descriptor<std::string> arg_extra_messages = {
    "extra-messages-file", "Specify file for extra messages to include into coinbase transactions", "", true};
const command_line::arg_descriptor<std::string> arg_start_mining = {"start-mining",
                                                                    "Specify wallet address to mining for", "", true};
const command_line::arg_descriptor<std::uint32_t> arg_mining_threads = {"mining-threads",
                                                                        "Specify mining threads count", 0, true};
const command_line::arg_descriptor<bool> arg_bg_mining_enable = {"bg-mining-enable", "enable background mining",
                                                                 true, true};
const command_line::arg_descriptor<bool> arg_bg_mining_ignore_battery = {
    "bg-mining-ignore-battery", "if true, assumes plugged in when unable to query system power status", true, true};
constexpr std::uint64_t MIN_IDLE_LOOKBACK_SECONDS = 10;
constexpr std::uint64_t MAX_IDLE_LOOKBACK_SECONDS = 3600;
// The idle threshold is a share of the time below the whole; the miner's
// target is a share of the processor it may take, at least 1 in 100.
constexpr std::uint16_t MAX_IDLE_THRESHOLD_PERCENT = 99;
constexpr std::uint16_t MIN_MINING_TARGET_PERCENT = 1;
constexpr std::uint16_t MAX_MINING_TARGET_PERCENT = 100;

// The background-mining options take only what their setters take: a value
// outside is refused where the options are read, not dropped without a word.
const command_line::arg_descriptor<std::uint64_t> arg_bg_mining_min_idle_interval_seconds = {
    "bg-mining-min-idle-interval", "Specify min lookback interval in seconds for determining idle state", 0, true,
    {MIN_IDLE_LOOKBACK_SECONDS, MAX_IDLE_LOOKBACK_SECONDS}};
const command_line::arg_descriptor<std::uint16_t> arg_bg_mining_idle_threshold_percentage = {
    "bg-mining-idle-threshold", "Specify minimum avg idle percentage over lookback interval", 0, true,
    {0, MAX_IDLE_THRESHOLD_PERCENT}};
const command_line::arg_descriptor<std::uint16_t> arg_bg_mining_miner_target_percentage = {
    "bg-mining-miner-target", "Specify maximum percentage cpu use by miner(s)", 0, true,
    {MIN_MINING_TARGET_PERCENT, MAX_MINING_TARGET_PERCENT}};

// The extra-messages file is read whole up to this size.
constexpr std::size_t MAX_MINER_FILE_SIZE = 1000000000;

boost::thread start_boost_thread(const boost::thread::attributes& attributes, std::function<void()> body) {
  return boost::thread(attributes, std::move(body));
}

}  // namespace

// Keeps the workers idle while it lives, as a pause does (without a pause's
// log lines): the workers of a start do not hash before every thread of the
// start runs, so a start that fails ends them before any of them hashed.
class miner::worker_hold {
 public:
  explicit worker_hold(miner& m) : m_miner(m) {
    lattis::scoped_lock lock(m_miner.m_pause_lock);
    ++m_miner.m_pause_depth;
  }
  ~worker_hold() {
    lattis::scoped_lock lock(m_miner.m_pause_lock);
    --m_miner.m_pause_depth;
  }
  worker_hold(const worker_hold&) = delete;
  worker_hold& operator=(const worker_hold&) = delete;

 private:
  miner& m_miner;
};

std::uint64_t miner::steady_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(lattis::steady_now().time_since_epoch()).count());
}

miner::miner(i_miner_handler* handler, get_block_hash_t pow_hash)
    : m_handler(handler),
      m_pow_hash_fn(std::move(pow_hash)),
      m_system_load(std::make_shared<linux_system_load>()),
      m_start_thread(start_boost_thread),
      m_randomx_thread_setup(rx_set_miner_thread_unless) {
  m_thread_attributes.set_stack_size(MINER_THREAD_STACK_SIZE);
}

miner::~miner() {
  try {
    stop();
  } catch (...) {
  }
  // After the stop the step, if one still runs, finds nothing left to do.
  try {
    join_autodetection_step();
  } catch (...) {
  }
}

void miner::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_extra_messages);
  command_line::add_arg(desc, arg_start_mining);
  command_line::add_arg(desc, arg_mining_threads);
  command_line::add_arg(desc, arg_bg_mining_enable);
  command_line::add_arg(desc, arg_bg_mining_ignore_battery);
  command_line::add_arg(desc, arg_bg_mining_min_idle_interval_seconds);
  command_line::add_arg(desc, arg_bg_mining_idle_threshold_percentage);
  command_line::add_arg(desc, arg_bg_mining_miner_target_percentage);
}

bool miner::init(const boost::program_options::variables_map& vm, network_type nettype) {
  if (command_line::has_arg(vm, arg_extra_messages)) {
    const std::string path = command_line::get_arg(vm, arg_extra_messages);
    const lattis::file_io::file_text read =
        lattis::file_io::read_regular_file(path, MAX_MINER_FILE_SIZE, "a file of extra messages");
    if (read.result != lattis::file_io::file_text::outcome::read) {
      MERROR("Failed to load file with extra messages: "
             << lattis::file_io::file_refusal("file", path, arg_extra_messages.name, read.why));
      return false;
    }
    m_coinbase_messages = parse_extra_messages(read.text);
    m_settings_dir = boost::filesystem::path(path).parent_path().string();
    m_extra_message_index = 0;
    const std::string settings = m_settings_dir + "/" + SETTINGS_FILE_NAME;
    if (!load_settings_file(settings)) {
      MERROR("Failed to load data from " << settings);
      return false;
    }
    MINFO("Loaded " << m_coinbase_messages.size() << " extra messages, current index " << m_extra_message_index);
  }

  if (command_line::has_arg(vm, arg_start_mining)) {
    const std::string text = command_line::get_arg(vm, arg_start_mining);
    address_parse_info info;
    if (!get_account_address_from_str(info, nettype, text) || info.is_subaddress) {
      MERROR("Target account address " << tools::escape_for_log(text) << " has wrong format, starting daemon canceled");
      return false;
    }
    {
      lattis::scoped_lock address_lock(m_reward_address_lock);
      m_reward_address = info.address;
    }
    m_thread_count = 1;
    m_mine_on_sync = true;
    if (command_line::has_arg(vm, arg_mining_threads))
      m_thread_count = command_line::get_arg(vm, arg_mining_threads);
  }

  if (command_line::get_arg(vm, arg_bg_mining_enable)) m_background.enabled = true;
  if (command_line::get_arg(vm, arg_bg_mining_ignore_battery)) m_background.battery_ignored = true;

  // The options' ranges are the setters' own: every value read here is taken.
  if (command_line::has_arg(vm, arg_bg_mining_min_idle_interval_seconds))
    set_idle_lookback_seconds(command_line::get_arg(vm, arg_bg_mining_min_idle_interval_seconds));
  if (command_line::has_arg(vm, arg_bg_mining_idle_threshold_percentage)) {
    const std::uint16_t percent = command_line::get_arg(vm, arg_bg_mining_idle_threshold_percentage);
    set_idle_threshold_percent(static_cast<std::uint8_t>(percent));
  }
  if (command_line::has_arg(vm, arg_bg_mining_miner_target_percentage)) {
    const std::uint16_t percent = command_line::get_arg(vm, arg_bg_mining_miner_target_percentage);
    set_mining_target_percent(static_cast<std::uint8_t>(percent));
  }
  return true;
}

bool miner::request_block_template() {
  const std::uint64_t index = m_extra_message_index;
  const blobdata extra_nonce = index < m_coinbase_messages.size() ? m_coinbase_messages[index] : blobdata();

  block bl;
  difficulty_type difficulty = 0;
  std::uint64_t height = 0, expected_reward = 0, seed_height = 0;
  crypto::hash seed_hash{};
  if (!m_handler->get_block_template(bl, get_mining_address(), difficulty, height, expected_reward, extra_nonce,
                                     seed_height, seed_hash)) {
    MERROR("Failed to get_block_template(), stopping mining");
    return false;
  }
  store_block_template(bl, difficulty, height, expected_reward);
  return true;
}

bool miner::store_block_template(const block& bl, const difficulty_type& diffic, std::uint64_t height,
                                 std::uint64_t block_reward) {
  lattis::scoped_lock lock(m_block_template_lock);
  m_block_template = bl;
  m_template_difficulty = diffic;
  m_template_height = height;
  m_template_reward = block_reward;
  ++m_template_counter;
  m_nonce_base = crypto::rand<std::uint32_t>();
  return true;
}

bool miner::on_chain_changed() {
  if (!is_mining()) return true;
  return request_block_template();
}

bool miner::start(const account_public_address& adr, std::size_t threads_count, bool do_background,
                  bool ignore_battery) {
  lattis::scoped_lock lock(m_workers_lock);
  if (is_mining()) {
    MERROR("Starting miner but it's already started");
    return false;
  }
  if (!m_worker_threads.empty()) {
    MERROR("Unable to start miner because there are active mining threads");
    return false;
  }

  const start_settings before = current_start_settings();
  m_template_reward = 0;
  {
    lattis::scoped_lock address_lock(m_reward_address_lock);
    m_reward_address = adr;
  }
  m_thread_count = static_cast<std::uint32_t>(threads_count);
  if (threads_count == 0) {
    m_autodetect_samples.assign(1, {steady_ns(), m_hashes_total.load()});
    m_thread_count = 1;
  }
  m_nonce_base = crypto::rand<std::uint32_t>();
  request_block_template();

  m_halt = false;
  m_mining = true;
  m_next_thread_index = 0;
  m_background.enabled = do_background;
  m_background.battery_ignored = ignore_battery;
  if (!start_threads()) {
    m_autodetect_samples.clear();
    put_back(before);
    MERROR("Mining not started: the system refused a thread it needs (see above); a start with fewer threads "
           "may succeed");
    return false;
  }

  if (threads_count != 0)
    MINFO("Mining has started with " << threads_count << " threads, good luck!");
  else
    MINFO("Mining has started, autodetecting optimal number of threads, good luck!");
  if (m_background.enabled) MWARNING("Background mining controller thread started");
  if (m_background.battery_ignored) MINFO("Ignoring battery");
  return true;
}

miner::start_settings miner::current_start_settings() const {
  return {get_mining_address(), m_thread_count, m_template_reward, m_background.enabled,
          m_background.battery_ignored};
}

void miner::put_back(const start_settings& settings) {
  {
    lattis::scoped_lock address_lock(m_reward_address_lock);
    m_reward_address = settings.address;
  }
  m_thread_count = settings.thread_count;
  m_template_reward = settings.template_reward;
  m_background.enabled = settings.background;
  m_background.battery_ignored = settings.battery_ignored;
}

bool miner::start_threads() {
  worker_hold hold(*this);
  if (start_workers() == m_thread_count && start_background_controller()) return true;
  // Still held: the workers that started leave without a hash.
  m_mining = false;
  halt_and_join_workers();
  return false;
}

bool miner::start_background_controller() {
  if (!m_background.enabled) return true;
  {
    lattis::scoped_lock controller_lock(m_controller_lock);
    m_controller_interrupted = false;
  }
  try {
    m_background_thread = m_start_thread(m_thread_attributes, [this] { background_worker_thread(); });
    return true;
  } catch (const std::exception& e) {
    MERROR("Couldn't start the background mining controller thread: " << e.what());
    return false;
  }
}

std::uint32_t miner::start_workers() {
  for (std::uint32_t i = 0; i < m_thread_count; ++i) {
    // The list's entry is made first: once a thread runs, keeping its handle
    // cannot fail.
    bool entry_made = false;
    try {
      m_worker_threads.emplace_back();
      entry_made = true;
      m_worker_threads.back() = m_start_thread(m_thread_attributes, [this] { worker_thread(); });
    } catch (const std::exception& e) {
      if (entry_made) m_worker_threads.pop_back();
      MERROR("Couldn't start miner thread " << i + 1 << " of " << m_thread_count << ": " << e.what());
      return i;
    }
  }
  return m_thread_count;
}

void miner::halt_and_join_workers() {
  m_halt = true;
  m_background.wake_all();
  // Every worker leaves its loop at its next step (a hash under way is
  // finished first) and is then joined, so none outlives the miner's members.
  for (boost::thread& worker : m_worker_threads)
    if (worker.joinable()) worker.join();
  m_worker_threads.clear();
}

bool miner::workers_leave_for_good() const { return m_stops_waiting != 0 || !m_mining; }

bool miner::stop() {
  MTRACE("Miner has received stop signal");
  ++m_stops_waiting;
  lattis::scoped_lock lock(m_workers_lock);
  --m_stops_waiting;
  if (m_worker_threads.empty()) {
    MTRACE("Not mining - nothing to stop");
    return true;
  }

  end_mining(m_worker_threads.size());
  return true;
}

void miner::end_mining(std::size_t finished) {
  m_mining = false;
  m_halt = true;
  m_background.wake_all();
  stop_background_controller();
  m_background.enabled = false;
  halt_and_join_workers();
  MINFO("Mining has been stopped, " << finished << " finished");
  m_autodetect_samples.clear();
}

void miner::request_stop() {
  m_mining = false;
  m_halt = true;
  m_background.wake_all();
}

void miner::stop_background_controller() {
  {
    lattis::scoped_lock lock(m_controller_lock);
    m_controller_interrupted = true;
  }
  m_controller_wake.notify_all();
  if (m_background_thread.joinable()) m_background_thread.join();
}

void miner::pause() {
  lattis::scoped_lock lock(m_pause_lock);
  const std::int32_t depth = m_pause_depth;
  MDEBUG("miner::pause: " << depth << " -> " << (depth + 1));
  ++m_pause_depth;
  if (m_pause_depth == 1 && is_mining()) MDEBUG("MINING PAUSED");
}

void miner::resume() {
  lattis::scoped_lock lock(m_pause_lock);
  const std::int32_t depth = m_pause_depth;
  MDEBUG("miner::resume: " << depth << " -> " << (depth - 1));
  --m_pause_depth;
  if (m_pause_depth < 0) {
    m_pause_depth = 0;
    MERROR("Unexpected miner::resume() called");
  }
  if (m_pause_depth == 0 && is_mining()) MDEBUG("MINING RESUMED");
}

void miner::start_if_configured() {
  if (m_mine_on_sync)
    start(get_mining_address(), m_thread_count, m_background.enabled, m_background.battery_ignored);
}

account_public_address miner::get_mining_address() const {
  lattis::scoped_lock lock(m_reward_address_lock);
  return m_reward_address;
}

bool miner::set_background_mining_enabled(bool enabled) {
  m_background.enabled = enabled;
  return true;
}

bool miner::set_idle_lookback_seconds(std::uint64_t seconds) {
  if (seconds < MIN_IDLE_LOOKBACK_SECONDS || seconds > MAX_IDLE_LOOKBACK_SECONDS) return false;
  m_background.idle_lookback_seconds = seconds;
  return true;
}

bool miner::set_idle_threshold_percent(std::uint8_t percent) {
  if (percent > MAX_IDLE_THRESHOLD_PERCENT) return false;
  m_background.idle_threshold_percent = percent;
  return true;
}

bool miner::set_mining_target_percent(std::uint8_t percent) {
  if (percent < MIN_MINING_TARGET_PERCENT || percent > MAX_MINING_TARGET_PERCENT) return false;
  m_background.mining_target_percent = percent;
  return true;
}


void miner::set_system_load_for_tests(std::shared_ptr<system_load_source> source) {
  m_system_load = std::move(source);
}

bool miner::get_system_times(std::uint64_t& total_time, std::uint64_t& idle_time) {
  return linux_system_load().get_system_times(total_time, idle_time);
}

bool miner::get_process_cpu_time(std::uint64_t& total_time) {
  return linux_system_load().get_process_cpu_time(total_time);
}

boost::logic::tribool miner::on_battery_power() { return linux_system_load().on_battery_power(); }

bool miner::search_nonce(const get_block_hash_t& gbh, block& bl, const difficulty_type& diffic,
                         std::uint64_t height, const crypto::hash* seed_hash) {
  // Up to this difficulty a hash or two finds a nonce, so hashers are not
  // asked to spread the work over threads.
  constexpr std::uint64_t SINGLE_THREAD_DIFFICULTY = 100;
  constexpr std::uint32_t NONCE_LIMIT = std::numeric_limits<std::uint32_t>::max();
  if (bl.nonce == NONCE_LIMIT) {
    bl.set_hash_valid(false);
    return false;
  }
  for (;;) {
    const unsigned int threads = diffic <= SINGLE_THREAD_DIFFICULTY ? 0 : tools::get_max_concurrency();
    crypto::hash h{};
    if (!gbh(bl, height, seed_hash, threads, h)) {
      bl.set_hash_valid(false);
      return false;
    }
    if (check_hash(h, diffic)) {
      bl.set_hash_valid(false);
      return true;
    }
    ++bl.nonce;
    if (bl.nonce == NONCE_LIMIT) {
      bl.set_hash_valid(false);
      return false;
    }
  }
}

}  // namespace nodara
