// Initialisation: the chain takes ownership of an opened database, refuses
// one holding another network's chain, builds its hard-fork state from the
// network's fork table, stores the genesis block of an empty chain, loads the
// compiled-in block hashes, pops top blocks whose version disagrees with the
// fork schedule, repairs drifted cumulative difficulties, and computes its
// first weight limit.
#include <boost/filesystem/path.hpp>
#include <cstdio>

#include "blockchain_db/db_txn_scope.h"
#include "clock_seam.h"
#include "crypto/rx_slow_hash.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/hard_fork_tables.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/genesis.h"
#include "nodara_core/main_seed.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

std::string age_text(std::uint64_t seconds) {
  char text[64];
  std::snprintf(text, sizeof(text), "d%d.h%d.m%d.s%d", static_cast<int>(seconds / 86400),
                static_cast<int>(seconds % 86400 / 3600), static_cast<int>(seconds % 3600 / 60),
                static_cast<int>(seconds % 60));
  return text;
}

// Whether the chain can take the database; one that is not open is deleted.
bool usable_database(BlockchainDB* db) {
  if (db == nullptr) {
    MERROR("Attempted to init Blockchain with null DB");
    return false;
  }
  if (!db->is_open()) {
    MERROR("Attempted to init Blockchain with unopened DB");
    delete db;
    return false;
  }
  return true;
}

// A network as an operator chooses it.
const char* network_name(network_type nettype) {
  switch (nettype) {
    case MAINNET:
      return "mainnet";
    case TESTNET:
      return "testnet (--testnet)";
    case STAGENET:
      return "stagenet (--stagenet)";
    default:
      return "the test chain (--regtest)";
  }
}

// The compiled-in fork table of a network other than the test chain.
struct fork_table {
  const hard_fork_entry* rows;
  std::size_t count;
};

fork_table fork_table_of(network_type nettype) {
  if (nettype == TESTNET) return {testnet_fork_table, testnet_fork_table_rows};
  if (nettype == STAGENET) return {stagenet_fork_table, stagenet_fork_table_rows};
  return {mainnet_fork_table, mainnet_fork_table_rows};
}

// The version the schedule of `nettype` gives blocks at `height` (the test
// chain's as --regtest has it).
std::uint8_t scheduled_version(network_type nettype, std::uint64_t height) {
  std::uint8_t version = HARD_FORK_BASE_VERSION;
  if (nettype == FAKECHAIN) {
    for (std::size_t n = 0; regtest_hard_forks[n].first; ++n)
      if (regtest_hard_forks[n].second <= height) version = regtest_hard_forks[n].first;
    return version;
  }
  const fork_table table = fork_table_of(nettype);
  for (std::size_t n = 0; n < table.count; ++n)
    if (table.rows[n].height <= height) version = table.rows[n].version;
  return version;
}

// The folder of a store, as a refusal names it.
std::string store_folder(const BlockchainDB& db) {
  return boost::filesystem::path(db.get_filenames().front()).parent_path().string();
}

constexpr const char* STORE_LEFT_UNCHANGED =
    ". It is not used and is left unchanged: start it with its own network, or give this network a data folder "
    "of its own";

// Block 0 of a store is this network's genesis block: one of another
// network (a copy from another network's data folder, say) would be taken
// for this network's chain, at its height, and never synced.
bool genesis_is_of_network(const BlockchainDB& db, network_type nettype) {
  const crypto::hash stored = db.get_block_hash_from_height(0);
  const crypto::hash expected = get_block_hash(genesis_block_of(nettype));
  if (stored == expected) return true;
  std::string whose = "the genesis block of no network this node knows";
  for (const network_type known : {MAINNET, TESTNET, STAGENET})
    if (get_block_hash(genesis_block_of(known)) == stored)
      whose = std::string("the genesis block of ") + network_name(known);
  // The test chain begins with the main network's genesis block.
  if (get_block_hash(genesis_block_of(MAINNET)) == stored) whose += " and of " + std::string(network_name(FAKECHAIN));
  MERROR("The store in " << store_folder(db) << " holds another network's chain: its block 0 is " << stored << ", "
                         << whose << ", where " << network_name(nettype) << " begins with " << expected
                         << STORE_LEFT_UNCHANGED);
  return false;
}

// Block 1 of a store has a version this network's schedule gives height 1.
// The test chain shares the main network's genesis block, so only its block
// 1 (of the newest version, where the main network's is of version 1) tells
// a copy of its store from the main network's.
bool first_block_is_of_network(const BlockchainDB& db, network_type nettype) {
  const std::uint8_t stored = db.get_block_from_height(1).major_version;
  const std::uint8_t expected = scheduled_version(nettype, 1);
  if (stored == expected) return true;
  std::string whose = "which no network this node knows has at height 1";
  const crypto::hash genesis = db.get_block_hash_from_height(0);
  for (const network_type known : {MAINNET, TESTNET, STAGENET, FAKECHAIN})
    if (get_block_hash(genesis_block_of(known)) == genesis && scheduled_version(known, 1) == stored)
      whose = std::string("which ") + network_name(known) + " has at height 1";
  MERROR("The store in " << store_folder(db) << " holds another chain: its block 1 is of version " << unsigned(stored)
                         << ", " << whose << ", where " << network_name(nettype) << " has version "
                         << unsigned(expected) << STORE_LEFT_UNCHANGED);
  return false;
}

// A store holds one network's chain; one of another is refused in words
// before the fork state or the repair hook writes to it. The test chain
// takes a main network's store as its own (its first blocks may be of any
// version its test forks give), so it judges none.
bool store_is_of_network(const BlockchainDB& db, network_type nettype) {
  if (db.height() == 0) return true;
  if (!genesis_is_of_network(db, nettype)) return false;
  return nettype == FAKECHAIN || db.height() < 2 || first_block_is_of_network(db, nettype);
}

// The fork state (made here unless the caller gave one) from the test forks
// or the network's fork table, handed to the database.
void init_hard_forks(HardFork*& hard_fork, BlockchainDB& db, network_type nettype, const test_options* options) {
  if (hard_fork == nullptr) {
    std::uint64_t version_1_till_height = 0;
    if (nettype == MAINNET) version_1_till_height = mainnet_version_1_till_height;
    if (nettype == TESTNET) version_1_till_height = testnet_version_1_till_height;
    hard_fork = new HardFork(db, 1, version_1_till_height, HARD_FORK_LIKELY_FORKED_DELAY,
                             HARD_FORK_UPDATE_NEEDED_DELAY, HARD_FORK_WINDOW_SIZE,
                             HARD_FORK_DEFAULT_THRESHOLD_PERCENT);
  }
  if (nettype == FAKECHAIN) {
    for (std::size_t n = 0; options->hard_forks && options->hard_forks[n].first; ++n) {
      const auto& fork = options->hard_forks[n];
      hard_fork->add_fork(fork.first, fork.second, 0, static_cast<std::int64_t>(n + 1));
    }
  } else {
    const fork_table table = fork_table_of(nettype);
    for (std::size_t n = 0; n < table.count; ++n)
      hard_fork->add_fork(table.rows[n].version, table.rows[n].height, table.rows[n].threshold, table.rows[n].time);
  }
  hard_fork->init();
  db.set_hard_fork(hard_fork);
}

// The genesis block of an empty chain, in a write transaction of its own;
// false when it fails verification.
bool store_genesis_block(Blockchain& chain, BlockchainDB& db, network_type nettype) {
  MINFO("Blockchain not loaded, generating genesis block.");
  block bl = genesis_block_of(nettype);
  block_verification_context bvc{};
  db.block_wtxn_start();
  try {
    chain.add_new_block(bl, bvc);
  } catch (...) {
    db.block_wtxn_abort();
    throw;
  }
  if (bvc.m_verification_failed) {
    db.block_wtxn_abort();
    MERROR("Failed to add genesis block to blockchain");
    return false;
  }
  db.block_wtxn_stop();
  return true;
}

// Recalculates cumulative difficulties when one disagrees with a difficulty
// checkpoint.
void repair_difficulty_drift(Blockchain& chain, const checkpoints& points, const BlockchainDB& db) {
  for (const auto& point : points.get_difficulty_points()) {
    if (point.first >= db.height()) break;
    if (db.get_block_cumulative_difficulty(point.first) != point.second) {
      MERROR("Difficulty drift detected!");
      chain.recalculate_difficulties(chain.compare_difficulty_checkpoints().second);
      break;
    }
  }
}

}  // namespace

// The steps of init that work on the chain's own state, all under init's two
// locks.
class Blockchain::init_steps {
 public:
  explicit init_steps(Blockchain& chain) : m_chain(chain) {}
  // Starts the worker and loads the compiled-in block hashes inside one read
  // transaction, and logs the top block's age and the next difficulty.
  void start_on_loaded_chain(const GetCheckpointsCallback& get_checkpoints);
  // Pops top blocks whose version is not the one the schedule gives their
  // height.
  void pop_blocks_of_wrong_version();

 private:
  Blockchain& m_chain;
};

bool Blockchain::init(BlockchainDB* db, HardFork*& hf, network_type nettype, bool offline) {
  if (hf != nullptr) m_hard_fork = hf;
  const bool res = init(db, nettype, offline, nullptr, 0, nullptr);
  if (hf == nullptr) hf = m_hard_fork;
  return res;
}

bool Blockchain::init(BlockchainDB* db, network_type nettype, bool offline, const test_options* test_options,
                      difficulty_type fixed_difficulty, const GetCheckpointsCallback& get_checkpoints) {
  MTRACE("Blockchain::init");
  if (nettype == FAKECHAIN && !test_options) {
    MERROR("fake chain network type used without options");
    return false;
  }
  // Both locks for the whole initialisation, released the chain lock first.
  pool_lock_guard pool_lock(m_pool);
  sleep_for_lock_debug();
  lattis::scoped_lock lock(m_chain_lock);

  if (!usable_database(db)) return false;
  m_db = db;
  m_network_type = test_options ? FAKECHAIN : nettype;
  m_offline = offline;
  m_fixed_difficulty_value = fixed_difficulty;
  if (!store_is_of_network(*m_db, m_network_type)) return false;
  init_hard_forks(m_hard_fork, *m_db, m_network_type, test_options);
  if (m_db->height() == 0 && !store_genesis_block(*this, *m_db, m_network_type)) return false;
  if (m_network_type != FAKECHAIN) m_db->fixup();
  init_steps steps(*this);
  steps.start_on_loaded_chain(get_checkpoints);
  steps.pop_blocks_of_wrong_version();

  if (test_options && test_options->long_term_block_weight_window) {
    m_long_term_weight_window = test_options->long_term_block_weight_window;
    m_long_term_rolling_median = lattis::misc_utils::rolling_median<std::uint64_t>(m_long_term_weight_window);
  }
  repair_difficulty_drift(*this, m_checkpoints, *m_db);
  {
    db_txn_scope txn(*m_db, m_db->is_read_only());
    update_next_cumulative_weight_limit();
  }

  if (m_hard_fork->get_current_version() >= RANDOMX_MAJOR_VERSION) {
    const crypto::hash seed = get_block_id_by_height(rx_seedheight(m_db->height()));
    if (seed != crypto::hash{}) announce_main_seed(seed);
  }
  return true;
}

void Blockchain::init_steps::start_on_loaded_chain(const GetCheckpointsCallback& get_checkpoints) {
  m_chain.m_chain_lock.assert_held();
  BlockchainDB& db = *m_chain.m_db;
  const db_rtxn_scope rtxn(db);
  const std::uint64_t top_block_timestamp = db.get_top_block_timestamp();
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  std::uint64_t age = top_block_timestamp ? now - top_block_timestamp : now - chain_constants::NETWORK_LAUNCH_TIME;
  if (top_block_timestamp > now) age = 0;

  m_chain.m_worker.start();
  if (m_chain.m_network_type != FAKECHAIN) m_chain.load_compiled_in_block_hashes(get_checkpoints);

  MINFO("Blockchain initialized. last block: " << db.height() - 1 << ", " << age_text(age)
                                               << " time ago, current difficulty: "
                                               << m_chain.get_difficulty_for_next_block());
}

void Blockchain::init_steps::pop_blocks_of_wrong_version() {
  m_chain.m_chain_lock.assert_held();
  BlockchainDB& db = *m_chain.m_db;
  HardFork& hard_fork = *m_chain.m_hard_fork;
  std::uint64_t num_popped_blocks = 0;
  while (!db.is_read_only()) {
    std::uint64_t top_height = 0;
    const crypto::hash top_id = db.top_block_hash(&top_height);
    const block top_block = db.get_unverified_block_from_height(top_height);
    const std::uint8_t ideal_hf_version = hard_fork.get_ideal_version_for_height(top_height);
    if (ideal_hf_version <= 1 || ideal_hf_version == top_block.major_version) {
      if (num_popped_blocks > 0)
        MGINFO("Initial popping done, top block: " << top_id << ", top height: " << top_height
                                                   << ", block version: " << unsigned(top_block.major_version));
      break;
    }
    if (num_popped_blocks == 0)
      MGINFO("Current top block " << top_id << " at height " << top_height << " has version "
                                  << unsigned(top_block.major_version) << " which disagrees with the ideal version "
                                  << unsigned(ideal_hf_version));
    if (num_popped_blocks % 100 == 0) MGINFO("Popping blocks... " << top_height);
    ++num_popped_blocks;
    block popped_block;
    std::vector<transaction> popped_txs;
    m_chain.pop_top_from_db(popped_block, popped_txs);
  }
  if (num_popped_blocks > 0) {
    m_chain.m_difficulty_window_height = 0;
    m_chain.m_difficulty_window_reset = true;
    hard_fork.reorganize_from_chain_height(db.height());
    std::uint64_t top_height = 0;
    const crypto::hash top_id = m_chain.get_tail_id(top_height);
    m_chain.m_pool.on_blockchain_dec(top_height, top_id);
  }
}

}  // namespace nodara
