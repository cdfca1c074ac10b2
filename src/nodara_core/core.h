// The node core: the one object that owns the transaction pool, the chain
// (which owns the chain database) and the built-in miner. The daemon builds
// and initialises it; the protocol handler, the RPC servers and the ZeroMQ
// handler reach the chain, the pool and the miner only through it.
//
// Locks, outermost first: the incoming lock (m_incoming_lock, recursive),
// then the pool's lock, the chain lock and a database batch inside the calls
// made under it. The incoming lock is held for the whole of a transaction's
// admission, of a relay report and of every block addition (an incoming
// batch takes it with the pool's lock, incoming_batch.h), so a block and a
// transaction are never added at the same time. The miner's workers lock
// comes before all of them (a miner start asks for a template while holding
// it). Everything else the core offers forwards to the chain, the pool or
// the miner and relies on their locking.
#pragma once

#include <atomic>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "checked_mutex.h"
#include "checkpoints/checkpoints.h"
#include "common/interval_timer.h"
#include "common/network_type.h"
#include "crypto/hash.h"
#include "nodara_basic/account.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/miner.h"
#include "nodara_basic/miner_handler.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/core_interfaces.h"
#include "nodara_core/core_updates.h"
#include "nodara_core/pool_supplement.h"
#include "nodara_core/transaction_pool.h"
#include "nodara_core/tx_verification_context.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/message_data_structs.h"
#include "span.h"

namespace tools {
class Notify;
}

namespace nodara {

// A found block as the peers receive it: the block's blob and each of its
// transactions' blobs from the pool. Throws std::runtime_error
// "Duplicate transaction hashes in block" or "Transaction not found in pool".
block_complete_entry get_block_complete_entry(const block& b, const transaction_pool& pool);

class core final : public i_miner_handler, public i_core_events {
 public:
  // What the core reads from the machine besides the time (which comes from
  // the node's clock); tests replace it.
  struct environment {
    // Bytes available to an unprivileged process on the file system holding
    // a folder; 2^64 - 1 when it cannot be read.
    std::function<std::uint64_t(const std::string&)> free_space;
    // Asks the process to stop (SIGTERM to itself).
    std::function<void()> terminate;
    // Makes the chain's store, not yet open; the chain owns it once init
    // hands it over.
    std::function<BlockchainDB*()> new_store;
  };
  static environment system_environment();

  // `protocol` may be null: the core then relays through its stub.
  // `pow_hash` is the slow hash of every proof of work, checked or mined.
  explicit core(i_nodara_protocol* protocol, pow_hash_fn pow_hash = real_pow_hash);
  // Does not deinitialise: the daemon calls stop and deinit first.
  ~core();
  core(const core&) = delete;
  core& operator=(const core&) = delete;

  // ---- The semantic rules of one transaction (those needing no chain data) ------------
  // The rules in this order, the first failure logged in "verify" and
  // reported by the failure flag with one reason flag: inputs present
  // (invalid input) and all key inputs (invalid input); outputs valid
  // (invalid output) and, from transaction version 2, one commitment each
  // (invalid output); no amount sum overflowing (overspend); a version-1
  // transaction paying a fee (overspend); no key image twice, no ring
  // member twice from hard-fork version 6, every key image in the
  // prime-order subgroup (invalid input); output kinds allowed at the
  // hard-fork version (invalid output).
  static bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
  // False when a key image occurs twice.
  static bool check_tx_inputs_keyimages_diff(const transaction& tx);
  // False when a ring names a member twice (a relative offset of 0 after the
  // first); always true below hard-fork version 6.
  static bool check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version);
  // False when a key image is the identity or lies outside the prime-order
  // subgroup; throws std::runtime_error for one that is no point at all, which
  // leaves check_tx_semantic to its caller (the core's incoming transaction
  // and block handlers catch it and refuse).
  static bool check_tx_inputs_keyimages_domain(const transaction& tx);

  // ---- Options and start-up -----------------------------------------------------------
  static void init_options(boost::program_options::options_description& desc);
  static network_type get_network_type(const boost::program_options::variables_map& vm);
  // Always true; throws for several network flags or unloadable built-in checkpoints.
  bool handle_command_line(const boost::program_options::variables_map& vm);
  // A non-null `test_options` selects a fake chain with that hard-fork list.
  bool init(const boost::program_options::variables_map& vm, const test_options* test_options = nullptr,
            const GetCheckpointsCallback& get_checkpoints = nullptr, bool allow_dns = true);
  // False when the chain's store did not close in order (Blockchain::deinit).
  bool deinit();
  // Any thread: stops the miner, cancels long chain operations and a running
  // update download.
  void stop();
  // False when loaded checkpoints conflict (the process is then told to stop).
  bool update_checkpoints(bool skip_dns = false);
  void set_nodara_protocol(i_nodara_protocol* protocol);

  // ---- The transaction relay's and the miner's interfaces ------------------------------
  bool handle_block_found(block& b, block_verification_context& bvc) override;
  bool get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                          std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                          std::uint64_t& seed_height, crypto::hash& seed_hash) override;
  bool get_block_template(block& b, const crypto::hash* prev_block, const account_public_address& adr,
                          difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                          const blobdata& ex_nonce, std::uint64_t& seed_height, crypto::hash& seed_hash,
                          bool include_do_not_relay) override;
  void on_transactions_relayed(lattis::span<const blobdata> tx_blobs, relay_method tx_relay) override;
  std::uint64_t get_current_blockchain_height() const override;
  bool is_synchronized() const override;

  // ---- Incoming transactions ---------------------------------------------------------
  // True when the transaction was accepted or is already known; the context
  // tells what happened and how the pool chose to relay it.
  bool handle_incoming_tx(const blobdata& tx_blob, tx_verification_context& tvc, relay_method tx_relay,
                          bool relayed);
  bool add_new_tx(transaction& tx, const crypto::hash& tx_hash, const blobdata& blob, std::uint64_t tx_weight,
                  tx_verification_context& tvc, relay_method tx_relay, bool relayed);
  bool add_new_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed);
  // False when the four lists differ in length.
  bool notify_txpool_events(lattis::span<const blobdata> tx_blobs, lattis::span<const crypto::hash> tx_hashes,
                            const std::vector<bool>& just_broadcasted, lattis::span<const transaction> txes);

  // ---- Blocks ----------------------------------------------------------------------------
  // Batches of blocks are added through incoming_batch (incoming_batch.h).
  // One block of an open batch. The miner's template is left alone: it may
  // follow the block only once the batch is stored. Damage found in the
  // store stops adding at once (stop_adding_for_damage).
  bool handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                             pool_supplement& extra) LATTIS_REQUIRES(m_incoming_lock);
  bool handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc)
      LATTIS_REQUIRES(m_incoming_lock);
  // One block in a batch of its own; the miner's template follows it once it
  // is stored, when asked. A block the store (or this machine) could not
  // keep is not added, and the context says why.
  bool handle_single_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                    pool_supplement& extra, bool update_miner_blocktemplate = true);
  bool check_incoming_block_size(const blobdata& block_blob) const;
  // Whether the store was found damaged where blocks were added: no batch
  // adds any after that, on any road, before the operator mends the store.
  bool store_damaged() const { return m_store_damaged.load(); }

  // ---- Services --------------------------------------------------------------------------
  bool relay_pool_transactions();
  std::size_t get_block_sync_size(std::uint64_t height) const;
  bool are_key_images_spent(const std::vector<crypto::key_image>& key_im, std::vector<bool>& spent) const;
  bool are_key_images_spent_in_pool(const std::vector<crypto::key_image>& key_im, std::vector<bool>& spent) const;
  // (emission, fees) over `count` blocks from `start_offset`.
  std::pair<boost::multiprecision::uint128_t, boost::multiprecision::uint128_t> get_coinbase_tx_sum(
      std::uint64_t start_offset, std::size_t count);
  bool keeps_downloaded_blocks() const { return m_process_downloaded_blocks; }
  bool below_drop_download_height() const;
  void set_drop_download_height(std::uint64_t height) { m_drop_download_height = height; }
  void enable_drop_download() { m_process_downloaded_blocks = false; }
  // A copy: the chain's own set may change under its lock meanwhile.
  checkpoints get_checkpoints() const { return m_blockchain.get_checkpoints(); }
  void set_checkpoints(checkpoints&& chk_pts);
  void set_checkpoints_file_path(const std::string& path) { m_checkpoints_path = path; }
  void set_enforce_dns_checkpoints(bool enforce_dns) { m_blockchain.set_enforce_dns_checkpoints(enforce_dns); }
  void raise_terminate();

  // ---- Idle jobs ----------------------------------------------------------------------------
  bool on_idle();
  bool check_disk_space();
  bool check_block_rate();
  bool check_updates();
  std::uint64_t get_free_space() const;

  // ---- Chain queries -------------------------------------------------------------------
  // The top block, its id, height and cumulative difficulty read in one
  // snapshot of the store: the one way to read the top with any of its
  // records (a height read on its own, then its record, fails when a commit
  // lowers the top in between). get_tail_id reads the top's id alone.
  Blockchain::chain_top get_chain_top() const { return m_blockchain.get_chain_top(); }
  crypto::hash get_tail_id() const { return m_blockchain.get_tail_id(); }
  bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block_blob_pair>& blocks,
                  std::vector<blobdata>& txs) const;
  bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block_blob_pair>& blocks) const;
  bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block>& blocks) const;
  bool get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                              std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  bool get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                        std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  bool get_alternative_blocks(std::vector<block>& blocks) const;
  std::size_t get_alternative_blocks_count() const;
  bool reset_and_set_genesis_block(const block& b);
  bool have_tx_keyimg_as_spent(const crypto::key_image& key_im) const;
  std::size_t get_blockchain_total_transactions() const;
  bool get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                      crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                      std::uint64_t& already_generated_coins,
                      std::vector<tx_block_template_backlog_entry>& tx_backlog);
  chain_supplement find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                              NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& resp) const;
  bool find_blockchain_supplement(std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                  std::vector<block_blob_entry>& blocks, std::uint64_t& total_height,
                                  std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                  std::size_t max_block_count, std::size_t max_tx_count) const;
  bool get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req,
                COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res) const;
  bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                               std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                               std::uint64_t& base) const;
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const;
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                              std::vector<std::vector<std::uint64_t>>& indexs) const;
  bool have_block(const crypto::hash& id, int* where = nullptr) const;
  // Where each id of a run is known, in one view of the chain (see
  // Blockchain::locate_block_run).
  std::vector<Blockchain::run_block_place> locate_block_run(std::uint64_t start_height,
                                                            lattis::span<const crypto::hash> ids) const;
  bool get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& current_height) const;
  objects_served handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request_t& arg,
                                    NOTIFY_RESPONSE_GET_OBJECTS::request_t& rsp);
  crypto::hash get_block_id_by_height(std::uint64_t height) const;
  bool get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan = nullptr) const;
  void flush_invalid_blocks();
  std::uint64_t prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                         const std::vector<std::uint64_t>& weights);
  bool is_within_precomputed_hash_area(std::uint64_t height) const;
  bool has_block_weights(std::uint64_t height, std::uint64_t nblocks) const;
  void safesyncmode(bool onoff);

  // ---- Hard forks, pruning, maintenance ---------------------------------------------------
  std::uint8_t get_ideal_hard_fork_version() const;
  std::uint8_t get_hard_fork_version(std::uint64_t height) const;
  std::uint8_t get_recorded_hard_fork_version(std::uint64_t height) const;
  std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t version) const;
  std::uint32_t get_blockchain_pruning_seed() const;
  bool prune_blockchain(std::uint32_t pruning_seed = 0);
  bool step_blockchain_pruning();
  bool check_pruning_state();
  bool recalculate_chain_difficulties();

  // ---- The pool ---------------------------------------------------------------------------
  std::size_t get_pool_transactions_count(bool include_sensitive_txes = false) const;
  bool get_pool_tx_details(const std::vector<crypto::hash>& tx_hashes,
                           std::vector<std::pair<crypto::hash, tx_details>>& txs,
                           bool include_sensitive_txes = false) const;
  bool get_pool_transactions(std::vector<transaction>& txs, bool include_sensitive_txes = false) const;
  bool get_pool_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive_txes = false) const;
  bool get_pool_info(std::time_t start_time, bool include_sensitive, std::size_t max_tx_count,
                     std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                     std::vector<crypto::hash>& remaining_added_txids, std::vector<crypto::hash>& removed_txs,
                     bool& incremental) const;
  bool get_pool_transaction_stats(txpool_stats& stats, bool include_sensitive_txes = false) const;
  bool get_pool_tx_blob(const crypto::hash& id, blobdata& tx, relay_category tx_category) const;
  bool pool_has_tx(const crypto::hash& txid) const;
  bool get_pool_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                 std::vector<spent_key_image_info>& key_image_infos,
                                                 bool include_sensitive_txes = false) const;
  bool get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos, rpc::key_images_with_tx_hashes& key_image_infos,
                        bool include_sensitive_txes = false) const;
  bool get_pool_complement(std::vector<crypto::hash> hashes, std::vector<blobdata>& txes) const;
  bool get_txpool_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive_txes = false) const;
  std::string print_pool_text(bool short_format) const;

  // ---- Synchronisation state, miner --------------------------------------------------------
  void set_target_blockchain_height(std::uint64_t target_blockchain_height) {
    m_target_blockchain_height = target_blockchain_height;
  }
  std::uint64_t get_target_blockchain_height() const { return m_target_blockchain_height; }
  std::time_t get_start_time() const { return m_start_time; }
  void notify_synchronized() { m_miner.start_if_configured(); }
  bool refresh_miner_template() {
    m_miner.on_chain_changed();
    return true;
  }
  void pause_mine() { m_miner.pause(); }
  void resume_mine() { m_miner.resume(); }

  // ---- The parts, for the daemon and the RPC side ---------------------------------------
  Blockchain& get_blockchain_storage() { return m_blockchain; }
  const Blockchain& get_blockchain_storage() const { return m_blockchain; }
  transaction_pool& get_pool() { return m_pool; }
  miner& get_miner() { return m_miner; }
  const miner& get_miner() const { return m_miner; }
  network_type get_nettype() const { return m_nettype; }
  bool offline() const { return m_offline; }
  const std::string& get_config_folder() const { return m_config_folder; }
  update_checker::mode get_check_updates_mode() const { return m_updates->get_mode(); }
  // Whether the last update check announced a release newer than this one.
  bool is_update_available() const { return m_updates->newer_version_announced(); }

  // Test-only seams, set before init.
  void set_environment_for_tests(environment env);
  void set_update_services_for_tests(update_checker::services services);
  // Test-only seam, set at any time: while set, `hook` runs on the calling
  // thread around each look-up of where blocks are known (have_block,
  // locate_block_run), outside the chain lock: before the look-up and after
  // it, with the ids looked up. Tests commit a span there, where another
  // connection's span may commit. Null removes it; the hook outlives its use.
  enum class look_up_moment { before, after };
  using block_look_up_hook = std::function<void(look_up_moment, lattis::span<const crypto::hash>)>;
  void set_block_look_up_hook_for_tests(const block_look_up_hook* hook) { m_block_look_up_hook = hook; }

 private:
  friend class incoming_batch;
  // The miner's template follows a new top the store holds. A template that
  // cannot be built is logged and says nothing about the block.
  void follow_new_top_in_miner();
  // After the store was found damaged (`damage` says where): adding stops for
  // good, which is said once with what the operator can do.
  void stop_adding_for_damage(const std::string& damage);
  bool open_database(const boost::program_options::variables_map& vm, const std::string& folder,
                     BlockchainDB*& db);
  void setup_notifiers(const boost::program_options::variables_map& vm);
  // The steps of init after the store opened, in its order.
  bool init_chain_and_pool(const boost::program_options::variables_map& vm, BlockchainDB* db, bool regtest,
                           const test_options* options, const GetCheckpointsCallback& get_checkpoints,
                           std::size_t max_txpool_weight);
  void apply_sync_options(const boost::program_options::variables_map& vm);
  bool load_checkpoints_and_update_mode(const boost::program_options::variables_map& vm,
                                        const std::string& check_updates_option, bool allow_dns);
  // Drops the kept alternative blocks unless asked to keep them, and prunes
  // or updates the pruning when asked to prune.
  bool prepare_loaded_store(bool keep_alt_blocks, bool prune);
  void show_starter_message();
  // Runs the test seam's hook, when one is set.
  void announce_block_look_up(look_up_moment moment, lattis::span<const crypto::hash> ids) const;

  bool m_process_downloaded_blocks = true;
  std::uint64_t m_drop_download_height = 0;
  transaction_pool m_pool;
  Blockchain m_blockchain;
  std::atomic<i_nodara_protocol*> m_protocol;  // never null: the stub stands in
  // Held by whoever adds blocks (an incoming_batch) or admits transactions;
  // its holder reads the store and waits for the chain lock.
  lattis::snapshot_outside_recursive_mutex m_incoming_lock;
  std::atomic<bool> m_store_damaged{false};
  miner m_miner;
  std::string m_config_folder;
  nodara_protocol_stub m_protocol_stub;
  environment m_env;
  std::atomic<const block_look_up_hook*> m_block_look_up_hook{nullptr};
  tools::interval_timer m_update_check_timer;
  tools::interval_timer m_disk_space_timer;
  tools::interval_timer m_block_rate_timer;
  tools::interval_timer m_pruning_timer;
  tools::interval_timer m_difficulty_timer;
  std::atomic<bool> m_starter_message_shown{false};
  std::atomic<std::uint64_t> m_target_blockchain_height{0};
  network_type m_nettype = UNDEFINED;
  // The update mode, the running download and its lock, the progress.
  std::unique_ptr<update_checker> m_updates;
  std::string m_checkpoints_path;
  std::time_t m_last_dns_checkpoints_update = 0;
  std::time_t m_last_json_checkpoints_update = 0;
  std::atomic<bool> m_checkpoints_updating{false};
  bool m_disable_dns_checkpoints = false;
  std::uint64_t m_block_sync_size = 0;
  std::time_t m_start_time = 0;
  bool m_offline = false;
  std::shared_ptr<tools::Notify> m_block_rate_notify;
};

}  // namespace nodara
