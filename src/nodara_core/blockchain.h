// The chain state machine of the node: it sits on one chain database and
// decides which blocks join the main chain, which are kept on alternative
// chains and when a heavier chain replaces the main one. It keeps what the
// database does not: the hard-fork state, the checkpoints, the caches of the
// next difficulty, the weight medians and the block template, the data a
// batch of incoming blocks was prepared with, the blocks known to be invalid,
// the listeners told about pool events, new blocks and miner data, and the
// compiled-in block ids that let a fresh node skip full verification of old
// blocks.
//
// Locks, outermost first: the pool's lock, the chain lock (m_chain_lock,
// recursive), m_next_difficulty_lock, then a database transaction. Every
// operation that needs the pool's lock and the chain lock takes the pool's
// first; code that holds the chain lock never takes the pool's lock for the
// first time.
//
// A few queries take no chain lock so that RPC readers are never held up by a
// long chain operation: the chain height, the top id, block ids by height,
// transactions and key images in the chain, the cached next difficulty, the
// weight limit and median, the adjusted time, single outputs. Each is one
// database read (consistent on its own through the reader's own read
// transaction) or a member kept atomic or behind a lock of its own.
//
// Failures of chain operations are reported by false results, a log line at
// the failing check and the flags of the verification context; database
// errors travel as exceptions of the DB_EXCEPTION family.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/db_txn_scope.h"
#include "checked_mutex.h"
#include "checkpoints/checkpoints.h"
#include "common/network_type.h"
#include "crypto/hash.h"
#include "nodara_basic/account.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/hardfork/hardfork.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/blockchain_test_options.h"
#include "nodara_core/chain_worker.h"
#include "nodara_core/pool_supplement.h"
#include "nodara_core/pow_hash.h"
#include "nodara_core/rct_ver_cache.h"
#include "nodara_core/tx_pool.h"
#include "nodara_core/tx_verification_context.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "ringct/rctTypes.h"
#include "rolling_median.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "span.h"

namespace tools {
class Notify;
}

namespace nodara {

// One block of an alternative chain with its chain data.
struct block_extended_info {
  block bl;
  std::uint64_t height = 0;        // the parent's height plus 1
  std::uint64_t block_weight = 0;  // miner transaction plus transactions; 0 when one weight was unknown
  difficulty_type cumulative_difficulty = 0;
  std::uint64_t already_generated_coins = 0;  // up to and including the block, held at 2^64 - 1
};

// A transaction that became visible in the pool, for the pool-event listener.
struct txpool_event {
  transaction tx;
  crypto::hash hash{};
  std::uint64_t blob_size = 0;
  std::uint64_t weight = 0;
  bool res = false;
};

// How the chain syncs its database after batches of incoming blocks.
enum db_sync_mode : std::uint32_t {
  db_defaultsync = 0,  // asynchronous, and safe-sync switching allowed
  db_sync = 1,
  db_async = 2,
  db_nosync = 3
};

// The compiled-in block-hash data of a network: a 4-byte group count N and N
// pairs of 32-byte checksums (block ids, block weights) of 512-block groups.
using GetCheckpointsCallback = std::function<lattis::span<const std::uint8_t>(network_type)>;

// A block as served: its stored blob and the block parsed from it.
using block_blob_pair = std::pair<blobdata, block>;

// What serving a chain supplement came to.
enum class supplement_served {
  served,
  no_start,      // the request's start height or history is not on this chain
  store_failed,  // a read of the store failed or found it damaged (logged)
};

// What serving a peer's request for blocks came to.
enum class objects_served {
  served,
  pruned_here,   // the peer asks for the whole transactions of a block kept here only pruned
  store_failed,  // a read of the store failed, or found a block's transactions missing (logged)
};

// What this node's main chain holds for a peer's chain request.
enum class chain_supplement {
  found,
  no_shared_block,      // the history is empty, of another chain, or shares no block with ours
  shared_block_pruned,  // the peer takes only whole blocks, and the shared one is kept here only pruned
};

// The process-wide lock-debug delay in milliseconds, slept before the lock
// acquisitions that debug lock ordering (0, the default, sleeps nothing).
void set_lock_debug_delay(unsigned milliseconds);
void sleep_for_lock_debug();

class Blockchain final : public pow_seed_source {
 public:
  using block_notify_t = std::function<void(std::uint64_t, lattis::span<const block>)>;
  using miner_notify_t =
      std::function<void(std::uint8_t, std::uint64_t, const crypto::hash&, const crypto::hash&, difficulty_type,
                         std::uint64_t, std::uint64_t, const std::vector<tx_block_template_backlog_entry>&)>;
  using txpool_notify_t = std::function<void(std::vector<txpool_event>&&)>;

  // `pow_hash` is the slow hash of every proof of work this chain checks.
  explicit Blockchain(tx_memory_pool& tx_pool, pow_hash_fn pow_hash = real_pow_hash);
  ~Blockchain();
  Blockchain(const Blockchain&) = delete;
  Blockchain& operator=(const Blockchain&) = delete;

  // ---- Life cycle --------------------------------------------------------

  // Takes ownership of an open database and brings the chain to a usable
  // state: hard-fork state, genesis block of an empty chain, compiled-in block
  // hashes, versions of the top blocks, difficulty drift, first weight limit.
  bool init(BlockchainDB* db, network_type nettype = MAINNET, bool offline = false,
            const test_options* test_options = nullptr, difficulty_type fixed_difficulty = 0,
            const GetCheckpointsCallback& get_checkpoints = nullptr);
  // The same with a hard-fork state given (or handed back when null).
  bool init(BlockchainDB* db, HardFork*& hf, network_type nettype = MAINNET, bool offline = false);
  // Stops the worker thread, closes and deletes the database. False when the
  // database did not close in order (its final sync failed): what it stored
  // last may not be on the disk.
  bool deinit();
  // Syncs the database to disk under the database's own lock (not the chain
  // lock, so a sync never waits behind a long chain operation). Rethrows
  // database errors after logging them; a failed sync is the store's to act
  // on (see set_failure_stop).
  bool store_blockchain();
  // The node's road to the orderly stop it asks for itself when a sync of the
  // store's file fails, on whatever road (a commit's own sync included): the
  // store keeps no block after it. Handed to the store, which takes it once,
  // on the failing thread; given after init. Until one is given such a
  // failure is only logged.
  void set_failure_stop(void (*request_stop)());

  // ---- Chain top and block ids ---------------------------------------------

  std::uint64_t get_current_blockchain_height() const;
  crypto::hash get_tail_id(std::uint64_t& height) const;
  crypto::hash get_tail_id() const;
  // The top block, every field read in one snapshot of the store: read
  // apart, a commit that lowers the top between two reads (a pop, a rollback
  // to a checkpoint, a switch to a shorter heavier chain) leaves the later
  // one asking for a block no longer there.
  struct chain_top {
    crypto::hash id{};
    std::uint64_t height = 0;  // of the top block: one less than the chain's
    difficulty_type cumulative_difficulty = 0;
  };
  chain_top get_chain_top() const;
  // The same with get_adjusted_time of the block after it and the number of
  // the chain's transactions (miner transactions included), from that
  // snapshot too.
  struct timed_chain_top {
    chain_top top;
    std::uint64_t adjusted_time = 0;
    std::uint64_t total_transactions = 0;
  };
  timed_chain_top get_timed_chain_top() const;
  // All zero when the chain has no block there.
  crypto::hash get_block_id_by_height(std::uint64_t height) const;
  // The id of a block of the batch being prepared when the height lies in it,
  // else as get_block_id_by_height: the proof-of-work seed of a block may be a
  // block of the same batch, not stored yet.
  crypto::hash get_pending_block_id_by_height(std::uint64_t height) const override;
  // The timestamps of the last blocks, newest first.
  std::vector<std::uint64_t> get_recent_block_timestamps(unsigned int blocks);
  bool have_tx(const crypto::hash& id) const;
  bool have_tx_keyimg_as_spent(const crypto::key_image& key_im) const;
  bool have_tx_keyimges_as_spent(const transaction& tx) const;
  // Whether the block is known, and where: 0 main chain, 1 alternative
  // blocks, 2 invalid blocks. The unlocked form needs the chain lock held.
  bool have_block_unlocked(const crypto::hash& id, int* where = nullptr) const LATTIS_REQUIRES(m_chain_lock);
  bool have_block(const crypto::hash& id, int* where = nullptr) const;
  // Where an id of a run of consecutive block ids is known, judged against
  // the height the run puts it at.
  enum class run_block_place {
    unknown,
    main_chain_at_height,  // on the main chain, at that height
    main_chain_elsewhere,  // on the main chain, at another height
    alternative_chain,
    invalid,  // among the blocks that failed the main-chain checks
  };
  // Where each of `ids` is known, the i-th judged against `start_height` + i.
  // Every id is looked up in one view of the chain: under the chain lock and
  // in one snapshot of the store, so that no batch commits between two of
  // them (a run looked up one id at a time can find id k new and id k + 1 on
  // the main chain when another connection's span commits in between).
  std::vector<run_block_place> locate_block_run(std::uint64_t start_height,
                                                lattis::span<const crypto::hash> ids) const;
  BlockchainDB& get_db() { return *m_db; }
  const BlockchainDB& get_db() const { return *m_db; }
  network_type get_nettype() const { return m_network_type; }
  // The slow hash this chain proves work with, for a miner on the same chain.
  pow_hash_fn pow_hash_function() const { return m_pow_hash; }

  // ---- Adding blocks ---------------------------------------------------------

  // True when the block joined the main chain, was filed as alternative,
  // caused a reorganisation, or was recognised as an orphan; the flags tell
  // which. Supplement transactions used by the block are removed from it.
  bool add_new_block(const block& bl, block_verification_context& bvc, pool_supplement& extra);
  bool add_new_block(const block& bl, block_verification_context& bvc);

  // ---- Alternative chains, reorganisation, popping -------------------------------

  // The alternative blocks leading from the main chain to `prev_id` (oldest
  // first; empty when `prev_id` is a main-chain block), and the timestamps the
  // next block's timestamp is checked against. Needs the chain lock held.
  bool build_alt_chain(const crypto::hash& prev_id, std::list<block_extended_info>& alt_chain,
                       std::vector<std::uint64_t>& timestamps, block_verification_context& bvc) const
      LATTIS_REQUIRES(m_chain_lock);
  bool get_alternative_blocks(std::vector<block>& blocks) const;
  std::size_t get_alternative_blocks_count() const;
  // One entry per alternative chain tip, with the ids of its chain, tip first.
  std::vector<std::pair<block_extended_info, std::vector<crypto::hash>>> get_alternative_chains() const;
  // Makes the alternative chain the main chain; false when nothing changed or
  // the change was undone. With `discard` the old main blocks are dropped,
  // else filed as alternative blocks.
  bool switch_to_alternative_blockchain(std::list<block_extended_info>& alt_chain, bool discard);
  // Pops the main chain down to `rollback_height` blocks and adds `original_chain`
  // back in order; false only when a block cannot be added back.
  bool rollback_blockchain_switching(std::list<block>& original_chain, std::uint64_t rollback_height);
  // The top block, taken off the chain; its transactions go back to the pool.
  // Throws std::runtime_error when only the genesis block is left.
  block pop_block_from_blockchain();
  // Pops up to `nblocks` blocks, never the genesis block. False when a pop
  // failed: it is logged and the chain is back as it was before the call.
  bool pop_blocks(std::uint64_t nblocks);
  // Empties the chain and starts it again from `b`.
  bool reset_and_set_genesis_block(const block& b);

  // ---- Block templates ---------------------------------------------------------

  // A block for a miner on the top (`from_block` null) or on any known block,
  // with the difficulty, height, expected reward and proof-of-work seed.
  // Templates on the top are cached while nothing relevant changes.
  bool create_block_template(block& b, const crypto::hash* from_block, const account_public_address& miner_address,
                             difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                             const blobdata& ex_nonce, std::uint64_t& seed_height, crypto::hash& seed_hash,
                             bool allow_unrelayed_txs = true);
  bool create_block_template(block& b, const account_public_address& miner_address, difficulty_type& diffic,
                             std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                             std::uint64_t& seed_height, crypto::hash& seed_hash, bool allow_unrelayed_txs = true);
  void cache_block_template(const block& b, const account_public_address& address, const blobdata& nonce,
                            const difficulty_type& diff, std::uint64_t height, std::uint64_t expected_reward,
                            std::uint64_t seed_height, const crypto::hash& seed_hash, std::uint64_t pool_cookie,
                            bool allow_unrelayed_txs) LATTIS_REQUIRES(m_chain_lock);
  // What a miner assembling its own templates needs; takes no lock.
  bool get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                      crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                      std::uint64_t& already_generated_coins, std::vector<tx_block_template_backlog_entry>& tx_backlog);

  // ---- Incoming block batches ----------------------------------------------------

  // Batches are made through incoming_batch (incoming_batch.h), which calls
  // the steps of a batch (below, private) in their order.

  // ---- Chain history and serving ---------------------------------------------------

  bool get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& current_height) const;
  bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, std::uint64_t& starter_offset) const;
  bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, std::vector<crypto::hash>& hashes,
                                  std::vector<std::uint64_t>* weights, std::uint64_t& start_height,
                                  std::uint64_t& current_height, bool clip_pruned) const;
  // The chain entry for a peer's chain request; with `clip_pruned` (the
  // peer takes only whole blocks) it ends before the first block kept here
  // only pruned, and is refused when the shared block itself is.
  chain_supplement find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                              NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& resp) const;
  bool find_blockchain_supplement(std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                  std::vector<block_blob_entry>& blocks, std::uint64_t& total_height,
                                  std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                  std::size_t max_block_count, std::size_t max_tx_count) const;
  // The block form for wallets: the same start and heights, the blocks
  // handed to `visitor` with their output indices, everything read from one
  // snapshot of the store. The chain lock is held only while the snapshot
  // is opened and the heights are found, so that the chain stands still
  // meanwhile; the blocks are read after it is let go. `visitor` must not
  // take the chain lock.
  supplement_served serve_blockchain_supplement(std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                   bool pruned, std::size_t max_block_count, std::size_t max_tx_count,
                                   std::uint64_t& total_height, std::uint64_t& start_height,
                                   served_blocks_visitor& visitor) const;
  bool get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan = nullptr) const;
  bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block_blob_pair>& blocks,
                  std::vector<blobdata>& txs) const;
  bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block_blob_pair>& blocks) const;
  bool get_blocks(const std::vector<crypto::hash>& block_ids, std::vector<block_blob_pair>& blocks,
                  std::vector<crypto::hash>& missed_bs) const;
  bool get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                              std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  bool get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<tx_blob_entry>& txs,
                              std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  bool get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                        std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  // The same without the chain lock, for a caller inside a snapshot of its
  // own (a walk of the store), which keeps the reads to one chain state.
  bool get_transactions_in_snapshot(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                                    std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  objects_served handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request_t& arg,
                                    NOTIFY_RESPONSE_GET_OBJECTS::request_t& rsp);
  std::size_t get_total_transactions() const;

  // ---- Output queries ------------------------------------------------------------------

  bool get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req, COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res) const;
  void get_output_key_with_unlock_state(std::uint64_t amount, std::uint64_t index, crypto::public_key& key,
                                        rct::key& mask, bool& unlocked) const;
  crypto::public_key get_output_key(std::uint64_t amount, std::uint64_t global_index) const;
  std::uint64_t get_num_mature_outputs(std::uint64_t amount) const;
  bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                               std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                               std::uint64_t& base) const;
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const;
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                              std::vector<std::vector<std::uint64_t>>& indexs) const;

  // ---- Difficulty ------------------------------------------------------------

  difficulty_type get_difficulty_for_next_block();
  difficulty_type get_next_difficulty_for_alternative_chain(const std::list<block_extended_info>& alt_chain,
                                                            const block_extended_info& bei) const;
  difficulty_type block_difficulty(std::uint64_t height) const;
  std::uint64_t get_difficulty_target() const;
  // Recomputes the stored cumulative difficulties from the start height
  // (without one: from the last difficulty checkpoint the chain matches) and
  // corrects the ones that drifted; returns how many were written.
  std::size_t recalculate_difficulties(std::optional<std::uint64_t> start_height = std::nullopt);
  // Whether every difficulty checkpoint below the chain height matches, and
  // the height of the last one checked (or matched, on a mismatch).
  // Needs the chain lock held.
  std::pair<bool, std::uint64_t> compare_difficulty_checkpoints() const;

  // ---- Weights ---------------------------------------------------------------

  bool update_next_cumulative_weight_limit(std::uint64_t* long_term_effective_median_out = nullptr);
  std::uint64_t get_current_cumulative_block_weight_limit() const;
  std::uint64_t get_current_cumulative_block_weight_median() const;
  void get_last_n_blocks_weights(std::vector<std::uint64_t>& weights, std::size_t count) const;
  std::uint64_t get_long_term_block_weight_median(std::uint64_t start_height, std::size_t count) const;
  bool has_block_weights(std::uint64_t height, std::uint64_t nblocks) const;
  std::uint64_t get_next_long_term_block_weight(std::uint64_t block_weight) const;

  // ---- Miner transaction and timestamps ----------------------------------------

  bool prevalidate_miner_transaction(const block& b, std::uint64_t height, std::uint8_t hf_version);
  bool validate_miner_transaction(const block& b, std::size_t cumulative_block_weight, std::uint64_t fee,
                                  std::uint64_t& base_reward, std::uint64_t already_generated_coins,
                                  bool& partial_block_reward, std::uint8_t version);
  static bool check_block_timestamp(std::vector<std::uint64_t>& timestamps, const block& b,
                                    std::uint64_t* median_ts = nullptr);
  bool check_block_timestamp_main_chain(const block& b, std::uint64_t* median_ts = nullptr) const;
  bool complete_timestamps_vector(std::uint64_t start_top_height, std::vector<std::uint64_t>& timestamps) const;
  std::uint64_t get_adjusted_time(std::uint64_t height) const;

  // ---- Fees ------------------------------------------------------------------

  static std::uint64_t get_dynamic_base_fee(std::uint64_t block_reward, std::size_t median_block_weight,
                                            std::uint8_t version);
  bool check_fee(std::size_t tx_weight, std::uint64_t fee) const;
  std::uint64_t get_dynamic_base_fee_estimate(std::uint64_t grace_blocks) const;
  void get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks, std::vector<std::uint64_t>& fees) const;

  // ---- Transaction checks -----------------------------------------------------

  // Every input check of one transaction against the chain; the chain lock
  // must be held. The derived parts of its RingCT signature are filled.
  bool check_tx_inputs(transaction& tx, tx_verification_context& tvc,
                       std::uint64_t* pmax_used_block_height = nullptr) const LATTIS_REQUIRES(m_chain_lock);
  // The same under the chain lock, reporting the newest block the rings use.
  bool check_tx_inputs(transaction& tx, std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                       tx_verification_context& tvc, bool kept_by_block = false) const;
  static bool check_tx_outputs(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf);
  static bool expand_transaction_2(transaction& tx, const crypto::hash& tx_prefix_hash,
                                   const std::vector<std::vector<rct::ctkey>>& pubkeys);
  using key_images_container = std::unordered_set<crypto::key_image>;
  bool check_for_double_spend(const transaction& tx, key_images_container& keys_this_block) const;
  // The unlock rule. A time lock is judged by the clock `hf_version` names;
  // the leeway it allows follows `version_in_force`, the fork in force,
  // which the caller reads before any snapshot of its own (the fork
  // tracker's lock is not taken inside one).
  bool is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint8_t hf_version,
                                std::uint8_t version_in_force) const;

  // ---- Compiled-in block hashes ------------------------------------------------

  std::uint64_t prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                         const std::vector<std::uint64_t>& weights);
  bool is_within_compiled_block_hash_area(std::uint64_t height) const;

  // ---- Invalid blocks ------------------------------------------------------------

  bool add_block_as_invalid(const block& bl, const crypto::hash& id);
  bool add_block_as_invalid(const block_extended_info& bei, const crypto::hash& id);
  void flush_invalid_blocks();

  // ---- Pool access, listeners and options -------------------------------------------

  void add_txpool_tx(const crypto::hash& txid, const blobdata& blob, const txpool_tx_meta_t& meta);
  void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta);
  void remove_txpool_tx(const crypto::hash& txid);
  std::uint64_t get_txpool_tx_count(bool include_sensitive = false) const;
  bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const;
  bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const;
  blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const;
  bool for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f,
                           bool include_blob = false, relay_category tx_category = relay_category::broadcasted) const;
  bool txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category);

  bool for_all_key_images(std::function<bool(const crypto::key_image&)> f) const;
  bool for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                        std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const;
  bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f, bool pruned) const;
  bool for_all_outputs(std::function<bool(std::uint64_t, const crypto::hash&, std::uint64_t, std::size_t)> f) const;
  bool for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t)>& f) const;

  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> get_output_histogram(
      const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
      std::uint64_t min_count = 0) const;
  HardFork::fork_state get_hard_fork_state() const;
  bool get_hard_fork_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                                 std::uint32_t& threshold, std::uint64_t& earliest_height,
                                 std::uint8_t& voting) const;
  std::uint8_t get_current_hard_fork_version() const { return m_hard_fork->get_current_version(); }
  std::uint8_t get_ideal_hard_fork_version() const { return m_hard_fork->get_ideal_version(); }
  // The version after the one the fork table schedules for the chain height.
  std::uint8_t get_next_hard_fork_version() const { return m_hard_fork->get_next_version(); }
  std::vector<hard_fork_entry> get_hard_fork_table() const { return m_hard_fork->get_fork_table(); }
  std::uint8_t get_ideal_hard_fork_version(std::uint64_t height) const {
    return m_hard_fork->get_ideal_version_for_height(height);
  }
  std::uint8_t get_hard_fork_version(std::uint64_t height) const {
    return m_hard_fork->get_version_at_height(height);
  }
  std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t version) const {
    return m_hard_fork->get_earliest_ideal_height_for_version(version);
  }

  void set_user_options(std::uint64_t maxthreads, bool sync_on_blocks, std::uint64_t sync_threshold,
                        db_sync_mode sync_mode, bool fast_sync);
  void safesyncmode(bool onoff);
  void set_enforce_dns_checkpoints(bool enforce);
  void set_show_time_stats(bool stats) { m_log_timings = stats; }
  void set_reorg_notify(const std::shared_ptr<tools::Notify>& notify) { m_reorg_program = notify; }
  void cancel();
  // The chain lock for the pool's guard; retried when interrupted.
  void lock() LATTIS_ACQUIRE(m_chain_lock);
  void unlock() LATTIS_RELEASE(m_chain_lock);

  void set_txpool_notify(txpool_notify_t&& notify);
  void add_block_notify(block_notify_t&& notify);
  void add_miner_notify(miner_notify_t&& notify);
  // Hands pool events to the listener; a listener's exception is logged.
  void notify_txpool_event(std::vector<txpool_event>&& event) const;

  bool flush_txes_from_pool(const std::vector<crypto::hash>& txids);
  bool prune_blockchain(std::uint32_t pruning_seed = 0);
  bool update_blockchain_pruning();
  bool check_blockchain_pruning();

  // ---- Checkpoints -------------------------------------------------------------

  // Merges the checkpoints file and (when asked and not offline) DNS
  // checkpoints, then compares the stored chain with the result; false when a
  // load failed or conflicted (the points read before stay).
  bool update_checkpoints(const std::string& file_path, bool check_dns);
  // Compares the stored chain with the points; a block that fails a point
  // rolls the chain back below it when `enforce`, else only warns.
  void check_against_checkpoints(const checkpoints& points, bool enforce);
  // The checkpoint set; replaced as a whole by the core before init.
  void set_checkpoints(checkpoints&& points);
  checkpoints get_checkpoints() const;

 private:
  // The hash form, saying why it found nothing.
  chain_supplement find_supplement_ids(const std::list<crypto::hash>& qblock_ids, std::vector<crypto::hash>& hashes,
                                       std::vector<std::uint64_t>* weights, std::uint64_t& start_height,
                                       std::uint64_t& current_height, bool clip_pruned) const;

  friend class blockchain_test_access;
  friend class chain_snapshot;
  friend class blockchain_lock_guard;
  friend class incoming_batch;

  // The steps of the chain's longer operations: each operation's class is
  // defined in its own .cpp file, nested here so that its steps reach the
  // chain's members without a declaration of each in this header.
  class main_chain_add;        // handle_block_to_main_chain (blockchain_accept.cpp)
  class alt_block_add;         // handle_alternative_block (blockchain_alt_blocks.cpp)
  class incoming_preparation;  // prepare_handle_incoming_blocks (blockchain_incoming.cpp)
  class init_steps;            // init (blockchain_init.cpp)
  class chain_switch;          // switch_to_alternative_blockchain (blockchain_reorg.cpp)
  class template_steps;        // create_block_template (blockchain_templates.cpp)
  struct tx_input_rings;       // check_tx_inputs (blockchain_tx_inputs.cpp)

  // The steps of an incoming batch, which incoming_batch calls in their
  // order on one thread, holding the pool's lock from before the first to
  // after the last. Opens a database batch and prepares the blocks'
  // proof-of-work hashes and ring members. After true, `blocks` is empty
  // (the caller parses each blob) or holds one parsed block per entry.
  bool prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                      std::vector<block>& blocks) LATTIS_REQUIRES(m_pool);
  // Commits or aborts the batch, syncs by the configured policy, drops the
  // caches and updates the pruning. Answers what kept the batch's blocks out
  // of the store: none when it holds them; store_failed when the store could
  // not keep the batch (a write or the commit failed, or no batch was open);
  // otherwise the failure of the block that aborted the batch.
  failure_kind cleanup_handle_incoming_blocks(bool force_sync) LATTIS_REQUIRES(m_pool);
  // The light form for one block: a database batch, no caches.
  void prepare_single_incoming_block(std::uint64_t byte_estimate) LATTIS_REQUIRES(m_pool);

  // Appends the main-chain block of `id`, its blob and the block parsed from
  // it, to `blocks`; false when the chain holds no such block or the store
  // is damaged there (said by the store).
  bool read_block_of(const crypto::hash& id, std::vector<block_blob_pair>& blocks) const;

  bool handle_block_to_main_chain(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                  pool_supplement& extra);
  bool handle_block_to_main_chain(const block& bl, block_verification_context& bvc);
  // Called with the pool's lock and the chain lock held, taken in that order.
  bool handle_alternative_block(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                pool_supplement& extra) LATTIS_REQUIRES(m_pool, m_chain_lock);
  // The proof-of-work hash of the block `id` could not be computed on this
  // machine (pow_hash_unavailable): a failure of the node, not of the block.
  // The block takes the road of one the store could not keep: not added, the
  // incoming batch not committed, neither refused nor filed as invalid, and
  // nobody charged for it. Always false.
  bool note_pow_hash_unavailable(block_verification_context& bvc, const crypto::hash& id)
      LATTIS_REQUIRES(m_chain_lock);
  // The proof-of-work seed id for a block at the seed height's block plus one
  // on the alternative chain (or the main chain when the alternative chain
  // does not reach back that far).
  crypto::hash alt_chain_seed_hash(const std::list<block_extended_info>& alt_chain, std::uint64_t seed_height) const;
  bool fee_block_reward(std::uint8_t version, std::uint64_t& reward) const;
  // Takes a transaction out of the pool, discarding it; false when absent.
  bool take_from_pool(const crypto::hash& id, bool suppress_missing_msg);
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                              std::vector<std::vector<std::uint64_t>>& indexs, const char* wrong_size_message) const;
  // The miner data of a new top as its listeners are to hear it, read now;
  // the news tells them (empty when no miner listens).
  std::function<void()> miner_data_news(std::uint64_t height, const crypto::hash& seed_hash,
                                        const crypto::hash& prev_id, std::uint64_t already_generated_coins)
      LATTIS_REQUIRES(m_chain_lock);
  // The news of blocks put on the main chain (the lines saying so, the pool,
  // miner and block listeners, the seed's users), under the chain lock: told
  // at once outside an incoming batch; inside one, kept until the batch's
  // store batch commits, and dropped when it does not, so that nobody hears
  // of a block the store does not hold.
  void tell_when_stored(std::function<void()> news);
  // Tells (committed) or drops the news the incoming batch kept.
  void end_batch_news(bool committed);
  void invalidate_block_template_cache() LATTIS_REQUIRES(m_chain_lock);
  void load_compiled_in_block_hashes(const GetCheckpointsCallback& get_checkpoints) LATTIS_REQUIRES(m_chain_lock);
  // The compiled-in data as the chain's operations read it. Every writer
  // holds the chain lock as well as the data's own lock, so a holder of the
  // chain lock reads it without the other; the analysis cannot state a member
  // guarded by either of two locks, so it skips these two readers.
  const std::vector<std::pair<crypto::hash, crypto::hash>>& block_hash_checksums() const
      LATTIS_REQUIRES(m_chain_lock) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
    return m_block_hash_checksums;
  }
  const std::vector<std::pair<crypto::hash, std::uint64_t>>& expected_block_ids() const
      LATTIS_REQUIRES(m_chain_lock) LATTIS_NO_THREAD_SAFETY_ANALYSIS {
    return m_blocks_hash_check;
  }
  bool check_tx_input(std::size_t tx_version, const txin_to_key& txin, const crypto::hash& tx_prefix_hash,
                      const std::vector<crypto::signature>& sig, const rct::rctSig& rct_signatures,
                      std::vector<rct::ctkey>& output_keys, std::uint64_t* pmax_related_block_height,
                      std::uint8_t hf_version) const LATTIS_REQUIRES(m_chain_lock);
  // A block taken off the main chain, with the transactions it held.
  struct popped_block {
    block bl;
    std::vector<transaction> txs;
  };
  block pop_block_from_blockchain(std::vector<transaction>* popped_txs);
  // The store's pop of the top block, its failures logged and passed on.
  void pop_top_from_db(block& popped_block, std::vector<transaction>& popped_txs);
  bool rollback_blockchain_switching(std::list<popped_block>& original_chain, std::uint64_t rollback_height);
  // After a pop of a switch threw (inside the catch block, which the batch
  // reads the failure from): puts the blocks popped before it back.
  void undo_failed_pops(std::list<popped_block>& popped) LATTIS_REQUIRES(m_chain_lock);
  void restore_after_aborted_pops(const std::vector<std::vector<transaction>>& popped) LATTIS_REQUIRES(m_chain_lock);
  // The transactions of popped blocks that an aborted batch put back into
  // the chain leave the pool again.
  void take_back_from_pool(const std::vector<std::vector<transaction>>& popped);
  // After an aborted store batch: the fork state, the caches, the weight
  // limit and the pool's view of the top follow the store's restored top.
  void follow_store_after_abort() LATTIS_REQUIRES(m_chain_lock);
  // After the store batch of incoming blocks was aborted (or its commit
  // failed) with blocks of it added or popped: the transactions the added
  // ones took from the pool go back, those of the popped ones leave it, and
  // the state follows the store.
  void restore_after_aborted_incoming_batch() LATTIS_REQUIRES(m_chain_lock);
  // The same, when the batch the store did not keep added or popped blocks.
  void follow_store_back_after_incoming_batch() LATTIS_REQUIRES(m_chain_lock);
  // The sync the policy asks for after an incoming batch the store kept.
  void sync_after_incoming_batch(bool force_sync) LATTIS_REQUIRES(m_chain_lock);
  // Commits or aborts the store batch, logging a failure, and has the chain
  // follow the store back when the batch it changed is not kept. Answers as
  // cleanup_handle_incoming_blocks.
  failure_kind end_incoming_store_batch() LATTIS_REQUIRES(m_chain_lock);
  bool scan_outputkeys_for_indexes(std::size_t tx_version, const txin_to_key& txin,
                                   std::vector<rct::ctkey>& output_keys, const crypto::hash& tx_prefix_hash,
                                   std::uint64_t* pmax_related_block_height, std::uint8_t hf_version) const
      LATTIS_REQUIRES(m_chain_lock);
  // Waits, letting go of both locks meanwhile, until the store's batch opens.
  void open_incoming_batch(std::uint64_t num_blocks, std::uint64_t bytes) LATTIS_REQUIRES(m_pool, m_chain_lock);
  bool begin_incoming_batch_transaction(std::uint64_t num_blocks, std::uint64_t bytes);
  void pow_hash_worker(std::uint64_t height, lattis::span<const block> blocks,
                       std::unordered_map<crypto::hash, crypto::hash>& map) const;
  void output_scan_worker(std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                          std::vector<output_data_t>& outputs) const;
  void verify_input_ring_signature(const crypto::hash& tx_prefix_hash, const crypto::key_image& key_image,
                                   const std::vector<rct::ctkey>& pubkeys, const std::vector<crypto::signature>& sig,
                                   std::uint64_t& result) const;

  // ---- Members -----------------------------------------------------------------

  BlockchainDB* m_db = nullptr;  // owned from init on
  tx_memory_pool& m_pool;
  const pow_hash_fn m_pow_hash;  // chosen at construction, never changed
  mutable lattis::growth_recursive_mutex m_chain_lock;

  // Written under the chain lock, read without it.
  std::atomic<std::uint64_t> m_current_weight_limit{0};
  std::atomic<std::uint64_t> m_current_weight_median{0};

  // What one incoming batch touches, from its opening to its end: the
  // opening and the end each reset it whole.
  struct incoming_batch_state {
    bool open = false;
    // Why the batch must not be committed, once a block failed in it with
    // its writes half done: the failure that kept the block off.
    failure_kind failure = failure_kind::none;
    // The blocks added while the batch is open, and the transactions they
    // took from the pool, for the abort of the store batch to undo.
    std::uint64_t added = 0;
    std::vector<transaction> pool_txs;
    // The transactions of the blocks a switch popped in the open batch
    // before a pop failed: the abort puts those blocks back into the chain.
    bool switch_failed = false;
    std::vector<std::vector<transaction>> popped_txs;
    // The news of the batch's blocks, in order, told once it is committed.
    std::vector<std::function<void()>> news;
    // The preparation's caches: each block's proof-of-work hash by its id,
    // and the ring members of each transaction (by its prefix hash) by key
    // image. A pop drops them: they were read against the old top.
    std::unordered_map<crypto::hash, crypto::hash> pow_hashes;
    std::unordered_map<crypto::hash, std::unordered_map<crypto::key_image, std::vector<output_data_t>>> output_scan;
  };

  // Compiled-in block-hash data. Written under the chain lock and
  // m_blocks_hash_check_lock; read by chain operations under the chain lock
  // (through block_hash_checksums and expected_block_ids), and by the
  // unlocked queries under m_blocks_hash_check_lock.
  mutable lattis::checked_mutex m_blocks_hash_check_lock;
  std::vector<std::pair<crypto::hash, crypto::hash>> m_block_hash_checksums
      LATTIS_GUARDED_BY(m_blocks_hash_check_lock);
  std::vector<std::pair<crypto::hash, std::uint64_t>> m_blocks_hash_check LATTIS_GUARDED_BY(m_blocks_hash_check_lock);

  std::atomic<db_sync_mode> m_sync_mode{db_async};
  bool m_use_block_hash_data = true;
  bool m_log_timings = false;
  std::atomic<bool> m_sync_mode_defaulted{false};
  bool m_sync_by_blocks = true;
  std::uint64_t m_sync_threshold = 1;
  std::uint64_t m_prepare_thread_limit = 4;
  std::uint64_t m_prepare_pow_time LATTIS_GUARDED_BY(m_chain_lock) = 0;
  std::uint64_t m_prepare_scan_time LATTIS_GUARDED_BY(m_chain_lock) = 0;
  std::uint64_t m_blocks_since_sync LATTIS_GUARDED_BY(m_chain_lock) = 0;
  std::uint64_t m_bytes_since_sync LATTIS_GUARDED_BY(m_chain_lock) = 0;

  // Difficulty window cache.
  std::vector<std::uint64_t> m_difficulty_window_timestamps LATTIS_GUARDED_BY(m_chain_lock);
  std::vector<difficulty_type> m_difficulty_window_cumulative_difficulties LATTIS_GUARDED_BY(m_chain_lock);
  std::uint64_t m_difficulty_window_height LATTIS_GUARDED_BY(m_chain_lock) = 0;
  bool m_difficulty_window_reset LATTIS_GUARDED_BY(m_chain_lock) = true;

  // Long-term weights (the effective median is read without the chain lock
  // by the fee rules; the window is fixed at init).
  std::uint64_t m_long_term_weight_window;
  std::atomic<std::uint64_t> m_long_term_effective_median{0};
  mutable crypto::hash m_long_term_median_tip LATTIS_GUARDED_BY(m_chain_lock){};
  mutable lattis::misc_utils::rolling_median<std::uint64_t> m_long_term_rolling_median LATTIS_GUARDED_BY(m_chain_lock);

  // Next-difficulty cache, under its own lock (taken after the chain lock).
  mutable lattis::checked_recursive_mutex m_next_difficulty_lock;
  crypto::hash m_next_difficulty_tip LATTIS_GUARDED_BY(m_next_difficulty_lock){};
  difficulty_type m_next_difficulty LATTIS_GUARDED_BY(m_next_difficulty_lock) = 1;

  chain_worker m_worker;

  std::unordered_map<crypto::hash, block_extended_info> m_invalid_blocks LATTIS_GUARDED_BY(m_chain_lock);
  checkpoints m_checkpoints LATTIS_GUARDED_BY(m_chain_lock);
  bool m_enforce_dns = false;
  HardFork* m_hard_fork = nullptr;  // owned
  network_type m_network_type = UNDEFINED;
  bool m_offline = false;
  difficulty_type m_fixed_difficulty_value = 0;
  std::atomic<bool> m_cancel{false};

  // Block template cache.
  block m_template_block LATTIS_GUARDED_BY(m_chain_lock);
  account_public_address m_template_address LATTIS_GUARDED_BY(m_chain_lock){};
  blobdata m_template_extra_nonce LATTIS_GUARDED_BY(m_chain_lock);
  difficulty_type m_template_difficulty LATTIS_GUARDED_BY(m_chain_lock) = 0;
  std::uint64_t m_template_height LATTIS_GUARDED_BY(m_chain_lock) = 0;
  std::uint64_t m_template_pool_cookie LATTIS_GUARDED_BY(m_chain_lock) = 0;
  std::uint64_t m_template_expected_reward LATTIS_GUARDED_BY(m_chain_lock) = 0;
  crypto::hash m_template_seed_hash LATTIS_GUARDED_BY(m_chain_lock){};
  std::uint64_t m_template_seed_height LATTIS_GUARDED_BY(m_chain_lock) = 0;
  bool m_template_flag LATTIS_GUARDED_BY(m_chain_lock) = true;
  bool m_template_valid LATTIS_GUARDED_BY(m_chain_lock) = false;

  incoming_batch_state m_batch LATTIS_GUARDED_BY(m_chain_lock);
  // Set while a reorganisation or its rollback adds blocks.
  bool m_switching_chains LATTIS_GUARDED_BY(m_chain_lock) = false;
  // Why the last switch failed, when the store (or this machine) could not
  // keep a block of the alternative chain.
  failure_kind m_switch_failed_in_store LATTIS_GUARDED_BY(m_chain_lock) = failure_kind::none;

  mutable lattis::checked_mutex m_pool_listener_lock;
  txpool_notify_t m_pool_listener LATTIS_GUARDED_BY(m_pool_listener_lock);
  std::vector<block_notify_t> m_block_listeners LATTIS_GUARDED_BY(m_chain_lock);
  std::vector<miner_notify_t> m_miner_listeners LATTIS_GUARDED_BY(m_chain_lock);
  std::shared_ptr<tools::Notify> m_reorg_program;

  // The batch whose proof-of-work hashes are being computed, for the seed
  // look-up of its own blocks from the hashing threads: published and
  // withdrawn under the exclusive lock, read under the shared one.
  mutable lattis::checked_shared_mutex m_prepared_lock;
  std::uint64_t m_prepared_start_height LATTIS_GUARDED_BY(m_prepared_lock) = 0;  // 0: no batch
  std::uint64_t m_prepared_count LATTIS_GUARDED_BY(m_prepared_lock) = 0;
  const std::vector<block>* m_prepared_blocks LATTIS_GUARDED_BY(m_prepared_lock) = nullptr;

  mutable rct_ver_cache_t m_rct_ver_cache;
};

// The pool's scoped hold of the chain lock, which the pool may release early
// (once).
class LATTIS_SCOPED_CAPABILITY blockchain_lock_guard {
 public:
  explicit blockchain_lock_guard(Blockchain& chain) LATTIS_ACQUIRE(chain.m_chain_lock) : m_chain(chain) {
    m_chain.lock();
  }
  ~blockchain_lock_guard() LATTIS_RELEASE() { unlock(); }
  blockchain_lock_guard(const blockchain_lock_guard&) = delete;
  blockchain_lock_guard& operator=(const blockchain_lock_guard&) = delete;
  void unlock() LATTIS_RELEASE() {
    if (m_released) return;
    m_chain.unlock();
    m_released = true;
  }

 private:
  Blockchain& m_chain;
  bool m_released = false;
};

// While it lives, every read of the store on the calling thread sees one
// snapshot: the chain as it stood, whole, when the snapshot was opened under
// the chain lock (never a reorganisation half done), whatever is added or
// popped after. The lock is held only while the read transaction opens.
// Inside a snapshot a thread takes none of the chain lock and the locks whose
// holders may read the store or wait for the chain lock (the incoming
// batch's, the pool's, the fork tracker's, the RPC payment ledger's, the
// miner's workers') unless it holds the chain lock already: a growth of the
// map holds the chain lock while it waits for every snapshot to end. The
// locks check it in the tests and in the nodes they start (checked_mutex.h).
class chain_snapshot {
 public:
  explicit chain_snapshot(const Blockchain& chain);

 private:
  std::optional<db_rtxn_scope> m_read;  // begun under the chain lock (an outer one is left alone)
};

}  // namespace nodara
