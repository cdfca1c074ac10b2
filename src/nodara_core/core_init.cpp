// The core's options, start-up, shutdown and checkpoint refresh.
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <stdexcept>

#include "blockchain_db/blockchain_db.h"
#include "clock_seam.h"
#include "common/command_line.h"
#include "common/log_escape.h"
#include "common/notify.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/hard_fork_tables.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/core.h"
#include "nodara_core/core_options.h"
#include "nodara_core/db_sync_mode_option.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// The category is set after the last include, so a value that a header gave this macro is dropped
// and the log lines below use this one.
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

namespace fs = boost::filesystem;

// The largest number of blocks asked for in one synchronisation step.
constexpr std::uint64_t BLOCKS_SYNCHRONIZING_MAX_COUNT = 2048;
// Seconds between loads of DNS checkpoints, and of the checkpoint file.
constexpr std::time_t DNS_CHECKPOINTS_INTERVAL = 3600;
constexpr std::time_t JSON_CHECKPOINTS_INTERVAL = 600;

// Runs the block-notify program once per block just added, with "%s" the
// block's hash in 64 lowercase hexadecimal digits.
struct hash_notify {
  // Shared, so copies of this callable held as a block handler all run the same parsed program.
  std::shared_ptr<tools::Notify> program;
  void operator()(std::uint64_t, lattis::span<const block> blocks) const {
    for (const block& b : blocks) {
      const crypto::hash id = get_block_hash(b);
      const std::string hash = lattis::hex::encode_string(&id, sizeof(id));
      // The null pointer ends the variadic list of tag and value pairs, so it must stay last when
      // a further tag is added.
      program->notify("%s", hash.c_str(), nullptr);
    }
  }
};

// The options init reads before it touches the data folder.
struct core_start_options {
  // Kept as raw text here; load_checkpoints_and_update_mode turns it into a mode later, so a
  // misspelt word fails the start only after the store is open.
  std::string check_updates_option;
  std::size_t max_txpool_weight;
  bool prune;
  bool keep_alt_blocks;
  bool keep_fakechain;
};

core_start_options read_core_start_options(const boost::program_options::variables_map& vm) {
  core_start_options start;
  start.check_updates_option = command_line::get_arg(vm, arg_check_updates);
  start.max_txpool_weight = command_line::get_arg(vm, arg_max_txpool_weight);
  start.prune = command_line::get_arg(vm, arg_prune_blockchain);
  start.keep_alt_blocks = command_line::get_arg(vm, arg_keep_alt_blocks);
  start.keep_fakechain = command_line::get_arg(vm, arg_keep_fakechain);
  return start;
}

// Creates the data folder when missing; false when it cannot be had or holds
// a chain file of the old format.
bool prepare_core_data_folder(const fs::path& folder) {
  boost::system::error_code ec;
  // An error while looking counts as a missing folder: creation is then tried, and its own error
  // code and the directory test decide the outcome.
  if (!fs::exists(folder, ec) || ec) {
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
      MERROR("Failed to create directory " << tools::escape_for_log(folder.string()));
      return false;
    }
  }

  // These calls use the throwing overload of exists, unlike the ones above, hence the catch-all.
  // The test looks in the folder itself, not in the database's subfolder that init appends later.
  try {
    if (fs::exists(folder / "blockchain.bin")) {
      MWARNING("Found old-style blockchain.bin in " << folder.string());
      MWARNING("Kavrel now uses a new format. You can either remove blockchain.bin to start syncing");
      MWARNING("the blockchain anew, or use kavrel-blockchain-export and kavrel-blockchain-import to");
      MWARNING("convert your existing blockchain.bin to the new format. See README.md for instructions.");
      return false;
    }
  } catch (...) {
    // A folder that cannot be examined holds no old-format file we know of.
  }
  return true;
}

// A fake chain starts empty unless kept; the database is deleted when its
// file cannot be removed.
bool remove_fake_chain_data(BlockchainDB* db, const std::string& folder) {
  // The pointer comes in by value, so after a false return the caller still holds the address of a
  // deleted store and must leave without using it, as init does.
  if (!db->remove_data_file(folder)) {
    MERROR("Failed to remove data file in " << folder);
    delete db;
    return false;
  }
  return true;
}

}  // namespace

void core::init_options(boost::program_options::options_description& desc) {
  register_core_options(desc);
  miner::init_options(desc);
  BlockchainDB::init_options(desc);
}

network_type core::get_network_type(const boost::program_options::variables_map& vm) {
  return network_type_from_options(vm);
}

// Copies the options into the core and the chain object before the store exists. Problems such as
// contradictory network flags leave as std::runtime_error, not as a false result. The network has
// to be settled first, because the choice of checkpoints below depends on it.
bool core::handle_command_line(const boost::program_options::variables_map& vm) {
  // init may already have chosen FAKECHAIN because test options were passed. Reading the flags
  // again would turn that into MAINNET when no network flag was given.
  if (m_nettype != FAKECHAIN) m_nettype = get_network_type(vm);

  // The value already includes the network's subfolder, which the option's descriptor appends:
  // "/data" with --testnet arrives as "/data/testnet".
  m_config_folder = command_line::get_arg(vm, arg_data_dir);

  // The path of the checkpoint file is set for MAINNET alone, which matches update_checkpoints
  // returning early on other networks.
  if (m_nettype == MAINNET) {
    checkpoints builtin;
    if (!builtin.add_builtin_checkpoints(m_nettype)) throw std::runtime_error("Failed to initialize checkpoints");
    m_blockchain.set_checkpoints(std::move(builtin));
    m_checkpoints_path = (fs::path(m_config_folder) / "checkpoints.json").string();
  }

  m_blockchain.set_enforce_dns_checkpoints(command_line::get_arg(vm, arg_dns_checkpoints));
  m_drop_download_height = command_line::get_arg(vm, arg_test_drop_download_height);
  m_offline = command_line::get_arg(vm, arg_offline);
  m_disable_dns_checkpoints = command_line::get_arg(vm, arg_disable_dns_checkpoints);

  // The option reads false unless given (a switch), so the obsolete-option
  // warning belongs to the starts where it was given, not to every other one.
  if (command_line::get_arg(vm, arg_wispen_blocks))
    MWARNING(arg_wispen_blocks.name << " is obsolete, it is now default");

  if (command_line::get_arg(vm, arg_test_drop_download)) m_process_downloaded_blocks = false;

  // The option's range starts at 0 (off).
  set_lock_debug_delay(static_cast<unsigned>(command_line::get_arg(vm, arg_test_dbg_lock_sleep)));
  return true;
}

// Opens the store that init created. The pointer is taken by reference so that each failure can
// delete the store and leave the caller with null. After success the store is open and the caller
// still holds it.
bool core::open_database(const boost::program_options::variables_map& vm, const std::string& folder,
                         BlockchainDB*& db) {
  // The parser is told whether the mode was typed or is the default, a difference the text alone
  // does not show.
  const bool sync_mode_given = !command_line::is_arg_defaulted(vm, arg_db_sync_mode);
  db_sync_settings sync;
  std::string bad_field;
  if (!parse_db_sync_mode(command_line::get_arg(vm, arg_db_sync_mode), sync_mode_given, sync, bad_field)) {
    MERROR("Invalid db sync mode: " << tools::escape_for_log(bad_field));
    delete db;
    db = nullptr;
    return false;
  }

  int flags = sync.db_flags;
  // Salvage is added to the flags that came from the sync mode and does not replace them.
  if (command_line::get_arg(vm, arg_db_salvage)) flags |= DBF_SALVAGE;
  // Every refusal of the store's open is a failed start with its reason, not
  // only DB_ERROR: its siblings (an unavailable salvage, a table that does not
  // open) would otherwise leave init as an exception.
  try {
    db->open(folder, flags);
  } catch (const std::exception& e) {
    MERROR("Error opening database: " << e.what());
    delete db;
    db = nullptr;
    return false;
  }
  // A return without an exception is not taken as success; the store must also report itself open.
  if (!db->is_open()) {
    delete db;
    db = nullptr;
    return false;
  }

  m_blockchain.set_user_options(command_line::get_arg(vm, arg_prep_blocks_threads), sync.sync_on_blocks,
                                sync.sync_threshold, static_cast<db_sync_mode>(sync.sync_mode),
                                command_line::get_arg(vm, arg_fast_block_sync) != 0);
  return true;
}

// Sets up the optional external programs. A specification that cannot be parsed costs only that
// one notification: the error is logged and the start goes on. Whether an option was given is what
// counts, not its text.
void core::setup_notifiers(const boost::program_options::variables_map& vm) {
  if (!command_line::is_arg_defaulted(vm, arg_block_notify)) {
    try {
      auto program = std::make_shared<tools::Notify>(command_line::get_arg(vm, arg_block_notify).c_str());
      m_blockchain.add_block_notify(hash_notify{std::move(program)});
    } catch (const std::exception& e) {
      MERROR("Failed to parse block notify spec: " << e.what());
    }
  }
  if (!command_line::is_arg_defaulted(vm, arg_reorg_notify)) {
    try {
      m_blockchain.set_reorg_notify(
          std::make_shared<tools::Notify>(command_line::get_arg(vm, arg_reorg_notify).c_str()));
    } catch (const std::exception& e) {
      MERROR("Failed to parse reorg notify spec: " << e.what());
    }
  }
  if (!command_line::is_arg_defaulted(vm, arg_block_rate_notify)) {
    try {
      m_block_rate_notify = std::make_shared<tools::Notify>(command_line::get_arg(vm, arg_block_rate_notify).c_str());
    } catch (const std::exception& e) {
      MERROR("Failed to parse block rate notify spec: " << e.what());
    }
  }
}

// Runs the start in a fixed order: network and options, data folder, store, notifiers, chain and
// pool, checkpoints, miner, and last the clean-up of the loaded store. Each step uses what the
// earlier ones left behind, and the first one to fail ends the start with false. Some failures,
// such as conflicting network flags, leave as exceptions instead.
bool core::init(const boost::program_options::variables_map& vm, const test_options* test_options,
                const GetCheckpointsCallback& get_checkpoints, bool allow_dns) {
  m_start_time = lattis::wall_time_t();
  const bool regtest = command_line::get_arg(vm, arg_regtest_on);
  // Must come before handle_command_line, which keeps FAKECHAIN when it finds it and otherwise
  // works out the network from the flags.
  if (test_options != nullptr || regtest) m_nettype = FAKECHAIN;

  handle_command_line(vm);
  // Has to follow handle_command_line, which assigns this member from the option and would
  // overwrite an earlier value.
  if (!allow_dns) m_disable_dns_checkpoints = true;

  const core_start_options start = read_core_start_options(vm);

  fs::path folder(m_config_folder);
  // With --regtest the data-dir option has already appended "fake". Only a fake chain started
  // through test options needs it here, so "/data" becomes "/data/fake" in both cases and never
  // "/data/fake/fake".
  if (m_nettype == FAKECHAIN && !regtest) folder /= "fake";
  if (!prepare_core_data_folder(folder)) return false;

  BlockchainDB* db = m_env.new_store();
  if (db == nullptr) {
    MERROR("Failed to initialize a database");
    return false;
  }
  // The store's name becomes the last part of the path, so the store has to be created before its
  // folder is known.
  folder /= db->get_db_name();
  MGINFO("Loading blockchain from folder " << folder.string() << " ...");
  // The old data has to go before the store is opened on the same folder. The short-circuit keeps
  // removal away from real networks and from runs with --keep-fakechain.
  if (m_nettype == FAKECHAIN && !start.keep_fakechain && !remove_fake_chain_data(db, folder.string())) return false;

  if (!open_database(vm, folder.string(), db)) return false;
  setup_notifiers(vm);
  if (!init_chain_and_pool(vm, db, regtest, test_options, get_checkpoints, start.max_txpool_weight)) return false;
  apply_sync_options(vm);
  if (!load_checkpoints_and_update_mode(vm, start.check_updates_option, allow_dns)) return false;

  if (!m_miner.init(vm, m_nettype)) {
    MERROR("Failed to initialize miner instance");
    return false;
  }
  return prepare_loaded_store(start.keep_alt_blocks, start.prune);
}

// Brings up the chain first and the pool second, since the pool's check needs the hard fork
// version that the loaded chain reports.
bool core::init_chain_and_pool(const boost::program_options::variables_map& vm, BlockchainDB* db, bool regtest,
                               const test_options* options, const GetCheckpointsCallback& get_checkpoints,
                               std::size_t max_txpool_weight) {
  // Filled on every start, but passed on only for regtest, where it takes the place of the
  // caller's options. It is a local, so its address is valid only until this method returns.
  nodara::test_options regtest_options;
  regtest_options.hard_forks = regtest_hard_forks;
  const difficulty_type fixed_difficulty = command_line::get_arg(vm, arg_fixed_difficulty);

  if (!m_blockchain.init(db, m_nettype, m_offline, regtest ? &regtest_options : options, fixed_difficulty,
                         get_checkpoints)) {
    MERROR("Failed to initialize blockchain storage");
    return false;
  }

  if (!m_pool.init(max_txpool_weight, m_nettype == FAKECHAIN)) {
    MERROR("Failed to initialize memory pool");
    return false;
  }
  // Transactions already in the pool are checked against the rules of the current fork, which may
  // differ from those in force when they were added.
  m_pool.validate(m_blockchain.get_current_hard_fork_version());
  return true;
}

void core::apply_sync_options(const boost::program_options::variables_map& vm) {
  m_blockchain.set_show_time_stats(command_line::get_arg(vm, arg_show_time_stats) != 0);

  m_block_sync_size = command_line::get_arg(vm, arg_block_sync_size);
  if (m_block_sync_size > BLOCKS_SYNCHRONIZING_MAX_COUNT)
    MERROR("Error --block-sync-size cannot be greater than " << BLOCKS_SYNCHRONIZING_MAX_COUNT);
}

bool core::load_checkpoints_and_update_mode(const boost::program_options::variables_map& vm,
                                            const std::string& check_updates_option, bool allow_dns) {
  MGINFO("Loading checkpoints");
  // The argument is skip_dns, hence the negation: the first load asks DNS only when DNS
  // checkpoints are enforced. Otherwise it can read just the file.
  if (!update_checkpoints(!command_line::get_arg(vm, arg_dns_checkpoints))) {
    MERROR("One or more checkpoints loaded from json or dns conflicted with existing checkpoints.");
    return false;
  }

  update_checker::mode update_mode;
  if (!update_checker::mode_from_option(check_updates_option, allow_dns, update_mode)) {
    MERROR("Invalid argument to --check-updates: " << tools::escape_for_log(check_updates_option));
    return false;
  }
  m_updates->set_mode(update_mode);
  m_updates->set_offline(m_offline);
  return true;
}

// Works on the store through m_blockchain, so it can run only after init_chain_and_pool has
// succeeded.
bool core::prepare_loaded_store(bool keep_alt_blocks, bool prune) {
  BlockchainDB& store = m_blockchain.get_db();
  // Dropping blocks writes to the store, so a read-only one keeps its alternative blocks whatever
  // the option says.
  if (!keep_alt_blocks && !store.is_read_only()) store.drop_alt_blocks();

  if (prune) {
    // A seed of zero means the store has not been pruned yet and gets the full first pass. With
    // any other seed only the pruning already in place is brought up to date.
    if (store.get_blockchain_pruning_seed() == 0) {
      MGINFO("Pruning blockchain...");
      if (!m_blockchain.prune_blockchain()) {
        MERROR("Failed to prune blockchain");
        return false;
      }
    } else if (!m_blockchain.update_blockchain_pruning()) {
      MERROR("Failed to update blockchain pruning");
      return false;
    }
  }
  return true;
}

// The miner stops first, so it no longer works on the pool and chain while they close. The chain's
// result is kept in a local so that the memory is released even when closing the store failed.
bool core::deinit() {
  m_miner.stop();
  m_pool.deinit();
  const bool store_closed = m_blockchain.deinit();
  // The proof-of-work caches (and the dataset of a miner) are the largest memory
  // the node holds; a stopped node gives them back.
  rx_release_state();
  return store_closed;
}

// Asks running work to end but closes nothing; the pool and the store are closed in deinit.
void core::stop() {
  m_miner.stop();
  m_blockchain.cancel();
  // Takes the running download under the update lock and cancels it outside.
  m_updates->stop();
}

// Reloads checkpoints when they are due and returns true when there was nothing to do. False means
// the load failed, in which case termination of the node has already been requested.
bool core::update_checkpoints(bool skip_dns) {
  if (m_nettype != MAINNET || m_disable_dns_checkpoints) return true;
  // The exchange lets one caller in at a time; a second one returns true at once instead of
  // waiting. Each normal way out below has to clear the flag, or later calls would all stop here.
  if (m_checkpoints_updating.exchange(true)) return true;

  bool res = true;
  const std::time_t now = lattis::wall_time_t();
  // Suppose DNS was last loaded at 10000 and the file at 13000. At 13300 neither is due, as 3300
  // is below 3600 and 300 below 600. At 13600 the DNS load is due, and it resets both times, so
  // the file's interval starts again as well.
  if (!skip_dns && now - m_last_dns_checkpoints_update >= DNS_CHECKPOINTS_INTERVAL) {
    res = m_blockchain.update_checkpoints(m_checkpoints_path, true);
    m_last_dns_checkpoints_update = now;
    m_last_json_checkpoints_update = now;
  } else if (now - m_last_json_checkpoints_update < JSON_CHECKPOINTS_INTERVAL) {
    m_checkpoints_updating = false;
    return true;
  } else {
    res = m_blockchain.update_checkpoints(m_checkpoints_path, false);
    m_last_json_checkpoints_update = now;
  }

  m_checkpoints_updating = false;
  if (!res) {
    raise_terminate();
    return false;
  }
  return true;
}

bool core::check_updates() { return m_updates->check_updates(); }

}  // namespace nodara
