// The node's transaction pool: every valid unconfirmed transaction, kept in
// the chain database (its blob and a fixed metadata record per transaction)
// with its relay state, and the in-memory indexes over them: which
// transactions spend each key image, the order by fee per byte, when each
// entry was added, what left the pool recently, the input checks and parsed
// transactions of the current chain top.
//
// The pool decides what is admitted, relayed, re-relayed, put into block
// templates and dropped. Every peer and RPC client can push transactions
// into it, so its memory holds only ids, rates, times and key images, the
// parsed copies of what arrived since the chain top last moved up to one
// block's weight limit, and nothing that touches one transaction walks the
// pool.
//
// Locks, outermost first: the pool's recursive lock, the chain lock, then a
// database batch. The chain takes the pool's lock through lock() before its
// own whenever it needs both.
//
// Memory and database move together: the in-memory changes of an operation
// are undone when its database batch is thrown away (tx_pool_journal).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "blockchain_db/txpool_tx_meta.h"
#include "clock_seam.h"
#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/tx_pool.h"
#include "nodara_core/tx_pool_journal.h"
#include "nodara_core/tx_pool_key_images.h"
#include "nodara_core/tx_pool_sorted.h"
#include "nodara_core/tx_pool_tracking.h"
#include "nodara_core/tx_verification_context.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/message_data_structs.h"

namespace nodara {

class Blockchain;

class transaction_pool final : public tx_memory_pool {
 public:
  static constexpr std::size_t DEFAULT_MAX_POOL_WEIGHT = 648000000;
  static constexpr std::size_t MAX_TX_EXTRA_SIZE = 1060;

  // Throws std::runtime_error when the system clock reads before the epoch.
  explicit transaction_pool(Blockchain& chain);
  ~transaction_pool() override;
  transaction_pool(const transaction_pool&) = delete;
  transaction_pool& operator=(const transaction_pool&) = delete;

  // ---- Life cycle and chain events -----------------------------------------------
  // Rebuilds the indexes from the database. False on a key-image conflict.
  bool init(std::size_t max_txpool_weight = 0, bool mine_stem_txes = false);
  bool deinit() { return true; }
  // Examines every (unpruned) entry again under the rules of `version`;
  // returns how many were dropped.
  std::size_t validate(std::uint8_t version) override;
  bool on_blockchain_inc(std::uint64_t new_block_height, const crypto::hash& top_block_id) override;
  bool on_blockchain_dec(std::uint64_t new_block_height, const crypto::hash& top_block_id) override;
  void lock() const override LATTIS_ACQUIRE();
  void unlock() const override LATTIS_RELEASE();
  bool held_by_this_thread() const override { return m_pool_lock.held_by_this_thread(); }

  // ---- Admission -------------------------------------------------------------------------
  bool add_tx(transaction& tx, const crypto::hash& id, const blobdata& blob, std::uint64_t tx_weight,
              tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
              std::uint8_t verified_version) override;
  bool add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
              std::uint8_t version, std::uint8_t verified_version) override;

  // ---- Relay, taking and removal ---------------------------------------------------
  using relayable_tx = std::tuple<crypto::hash, blobdata, relay_method>;
  // Appends the entries due for relay; false when no scan was due yet.
  bool get_relayable_transactions(std::vector<relayable_tx>& txs);
  // Records that the transactions were relayed with `method`; one flag per
  // hash: true when this call made the entry broadcast.
  void set_relayed(const std::vector<crypto::hash>& hashes, relay_method method,
                   std::vector<bool>& just_broadcasted);
  bool take_tx(const crypto::hash& id, transaction& tx, blobdata& txblob, std::size_t& tx_weight,
               std::uint64_t& fee, bool& relayed, bool& do_not_relay, bool& double_spend_seen, bool& pruned,
               bool suppress_missing_msg) override;
  // Sweeps stale entries at most every 30 seconds.
  void on_idle();
  bool remove_stuck_transactions();
  // The blobs of the broadcast entries whose ids are not in `hashes`.
  bool get_complement(std::vector<crypto::hash> hashes, std::vector<blobdata>& txes) const;
  bool get_transaction_info(const crypto::hash& id, tx_details& td, bool include_sensitive_data,
                            bool include_blob) const override;
  bool get_transactions_info(const std::vector<crypto::hash>& txids,
                             std::vector<std::pair<crypto::hash, tx_details>>& txs,
                             bool include_sensitive_data) const;

  // ---- Block templates -------------------------------------------------------------
  bool fill_block_template(block& bl, std::size_t median_weight, std::uint64_t already_generated_coins,
                           std::size_t& total_weight, std::uint64_t& fee, std::uint64_t& expected_reward,
                           std::uint8_t version, bool include_do_not_relay) override;
  // Whether the transaction's inputs are valid at the chain top (the input
  // check cached per chain top); updates the failure marks and newest used
  // block in `meta`. `tx` receives the parsed transaction when it is ready.
  // The pool's lock must be held (a block template's walk holds it).
  bool is_transaction_ready_to_go(txpool_tx_meta_t& meta, const crypto::hash& id, const blobdata_ref& blob,
                                  transaction& tx) const;
  bool is_transaction_ready_to_go(txpool_tx_meta_t& meta, const crypto::hash& id, const blobdata& blob,
                                  transaction& tx) const;
  static bool have_key_images(const key_image_set& images, const transaction_prefix& tx) {
    return nodara::have_key_images(images, tx);
  }
  static bool append_key_images(key_image_set& images, const transaction_prefix& tx) {
    return nodara::append_key_images(images, tx);
  }

  // ---- Membership, weight and counters -------------------------------------------
  bool have_tx(const crypto::hash& id, relay_category tx_category) const override;
  bool have_key_image_in_pool(const crypto::key_image& key_im, const crypto::hash& asking_id) const;
  std::size_t get_pool_weight() const;
  void set_max_pool_weight(std::size_t bytes);
  // Removes entries, cheapest first, until the pool weighs at most `bytes`
  // (0: the limit); entries that came with blocks stay.
  void prune(std::size_t bytes = 0);
  std::uint64_t cookie() const override { return m_change_counter.load(); }
  // When the next relay scan may find work (seconds).
  std::time_t next_relay_check() const { return m_next_relay_check.load(); }

  // ---- Views (RPC, ZeroMQ, console, peers) ------------------------------------------
  void get_transactions(std::vector<transaction>& txs, bool include_sensitive) const override;
  void get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                  bool include_sensitive) const override;
  // `include_sensitive` selects every entry; otherwise only the broadcast ones.
  std::size_t get_transactions_count(bool include_sensitive = false) const;
  void get_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive = false) const;
  // What was added and removed since `start_time`, or (not incremental) the
  // whole pool; at most `max_tx_count` full views, the other ids in
  // `remaining_added_txids`.
  bool get_pool_info(std::time_t start_time, bool include_sensitive, std::size_t max_tx_count,
                     std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                     std::vector<crypto::hash>& remaining_added_txids, std::vector<crypto::hash>& removed_txs,
                     bool& incremental) const;
  void get_transaction_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive = false) const;
  void get_transaction_stats(txpool_stats& stats, bool include_sensitive = false) const;
  bool get_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                            std::vector<spent_key_image_info>& key_image_infos,
                                            bool include_sensitive = false) const;
  bool get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos, rpc::key_images_with_tx_hashes& key_image_infos,
                        bool include_sensitive = false) const;
  bool are_key_images_spent_in_pool(const std::vector<crypto::key_image>& key_images,
                                    std::vector<bool>& spent) const;
  bool get_transaction_blob(const crypto::hash& id, blobdata& txblob, relay_category tx_category) const;
  std::string print_pool(bool short_format) const;

  // ---- Key-image bookkeeping (also used by the chain's tests) -----------------------
  bool insert_key_images(const transaction_prefix& tx, const crypto::hash& id, relay_method tx_relay)
      LATTIS_REQUIRES(m_pool_lock);
  bool remove_transaction_keyimages(const transaction_prefix& tx, const crypto::hash& id);
  bool have_key_images_in_pool(const transaction_prefix& tx, const crypto::hash& id) const;
  void mark_double_spend(const transaction& tx);

 private:
  friend class transaction_pool_test_access;
  class batch;
  struct input_check {
    bool result = false;
    tx_verification_context tvc;
    std::uint64_t max_used_block_height = 0;
    crypto::hash max_used_block_id{};
  };

  // The pool's cached form of the chain's input check (not for block
  // transactions, which are checked every time).
  bool check_tx_inputs(const std::function<transaction&()>& get_tx, const crypto::hash& id,
                       std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                       tx_verification_context& tvc, bool kept_by_block) const LATTIS_REQUIRES(m_pool_lock);
  bool is_public(const crypto::hash& id) const;
  // The steps of the admission of one transaction.
  struct admitted_tx;
  struct admission_outcome;
  bool meets_relay_rules(const transaction& tx, const crypto::hash& id, std::uint64_t tx_weight, std::uint64_t fee,
                         tx_verification_context& tvc);
  // The storing steps note a write the store refused in `tvc`.
  bool store_unverified_block_tx(const transaction& tx, const admitted_tx& entry, tx_verification_context& tvc)
      LATTIS_REQUIRES(m_pool_lock);
  void fill_admitted_meta(txpool_tx_meta_t& meta, const transaction& tx, const admitted_tx& entry,
                          relay_method tx_relay);
  bool store_checked_tx(const transaction& tx, const admitted_tx& entry, relay_method tx_relay, bool kept_by_block,
                        admission_outcome& outcome, tx_verification_context& tvc) LATTIS_REQUIRES(m_pool_lock);
  // The pool's seconds: whole seconds of the wall clock's microsecond
  // reading, so they agree with the microsecond times it also keeps.
  static std::int64_t now_seconds() { return lattis::wall_us() / 1000000; }
  void add_tx_to_transient_lists(const crypto::hash& id, double fee_per_byte, std::time_t receive_time)
      LATTIS_REQUIRES(m_pool_lock);
  void remove_tx_from_transient_lists(const crypto::hash& id, bool sensitive) LATTIS_REQUIRES(m_pool_lock);
  void track_removed_tx(const crypto::hash& id, bool sensitive) LATTIS_REQUIRES(m_pool_lock);
  void reduce_txpool_weight(std::size_t weight) LATTIS_REQUIRES(m_pool_lock);
  void add_txpool_weight(std::size_t weight) LATTIS_REQUIRES(m_pool_lock);
  void note_change() { ++m_change_counter; }
  void lower_next_relay_check(std::time_t when);
  // Parses a stored blob into `tx` (the base form for a pruned entry) and
  // gives it its id; the parsed copy kept at admission is used when there.
  bool parse_stored_tx(const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref& blob,
                       transaction& tx) const LATTIS_REQUIRES(m_pool_lock);
  // Parses a stored blob, whatever the copies kept: logged when it fails.
  static bool parse_stored_blob(const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref& blob,
                                transaction& tx);
  // Memory changes recorded for undo while a batch is open. The parsed copy
  // spares the block that takes the transaction the parse of its stored blob,
  // whose output commitments cost a scalar multiplication each.
  void remember_parsed_tx(const crypto::hash& id, const transaction& tx, std::size_t blob_size)
      LATTIS_REQUIRES(m_pool_lock);
  // Whether a copy of `blob_size` more bytes fits the room kept for copies of
  // admitted transactions: one block's weight limit, so that every
  // transaction the next block can hold may have one.
  bool room_for_parsed_tx(std::size_t blob_size) const LATTIS_REQUIRES(m_pool_lock);
  void forget_parsed_txs() LATTIS_REQUIRES(m_pool_lock);

  // Guards every member below it but the atomic ones, which the core's idle
  // tick reads without it.
  mutable lattis::snapshot_outside_recursive_mutex m_pool_lock;
  key_image_spenders m_key_image_spenders LATTIS_GUARDED_BY(m_pool_lock);
  struct {
    std::int64_t last_run_us = 0;
    std::int64_t interval_us = 30000000;
  } m_stuck_check_interval LATTIS_GUARDED_BY(m_pool_lock);
  sorted_tx_container m_sorted_txs LATTIS_GUARDED_BY(m_pool_lock);
  std::atomic<std::uint64_t> m_change_counter{0};
  added_tx_map m_added_txs LATTIS_GUARDED_BY(m_pool_lock);
  removed_tx_list m_removed_txs LATTIS_GUARDED_BY(m_pool_lock);
  std::unordered_set<crypto::hash> m_timed_out_txs LATTIS_GUARDED_BY(m_pool_lock);
  Blockchain& m_blockchain;
  std::size_t m_max_pool_weight LATTIS_GUARDED_BY(m_pool_lock) = DEFAULT_MAX_POOL_WEIGHT;
  std::size_t m_pool_weight LATTIS_GUARDED_BY(m_pool_lock) = 0;
  bool m_allow_stem_mining LATTIS_GUARDED_BY(m_pool_lock) = false;
  mutable std::unordered_map<crypto::hash, input_check> m_inputs_check_cache LATTIS_GUARDED_BY(m_pool_lock);
  std::unordered_map<crypto::hash, transaction> m_parsed_txs LATTIS_GUARDED_BY(m_pool_lock);
  std::size_t m_parsed_bytes LATTIS_GUARDED_BY(m_pool_lock) = 0;  // blob bytes of the copies in m_parsed_txs
  std::atomic<std::time_t> m_next_relay_check{0};
  mutable tx_pool_journal m_journal LATTIS_GUARDED_BY(m_pool_lock);
};

}  // namespace nodara
