// The LMDB chain store: nineteen named tables of one LMDB environment in a
// directory (data.mdb, lock.mdb), with the record formats of lmdb_records.h.
//
// Transactions. The store has at most one write transaction, a batch or a
// block write transaction, owned by the thread that began it; only that
// thread writes, and its reads go through the write transaction, so it sees
// what it has not committed yet. Every other thread reads through its own
// read-only transaction, kept per thread and store, reset when a read ends
// and renewed when the next begins; its cursors are kept too and renewed once
// per transaction. A read scope that began the thread's transaction resets it
// on every way out; nested scopes and held read transactions
// (block_rtxn_start) share one snapshot.
//
// Map growth. Every live transaction of the process is one unit of a
// process-wide count. A growth takes a start gate, waits until no other
// transaction is counted, changes the map size and opens the gate; threads
// that hold no transaction wait at the gate, threads that hold one pass, so a
// growth never waits for a transaction that waits for it. A thread's own
// transactions are never waited for: its held read transaction is reset first.
// Each thread's live read transactions are noted for the locks' rule of what
// a thread may wait for inside one (checked_mutex.h).
#pragma once

#include <lmdb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/lmdb/lmdb_failed_sync.h"
#include "blockchain_db/lmdb/lmdb_record_bounds.h"
#include "blockchain_db/lmdb/lmdb_records.h"
#include "blockchain_db/verified_block_ids.h"

namespace nodara {

// The tables that have a cursor, in the order of a cursor set (the obsolete
// hf_starting_heights has none).
enum class mdb_table : std::uint8_t {
  blocks,
  block_heights,
  block_info,
  output_txs,
  output_amounts,
  txs,
  txs_pruned,
  txs_prunable,
  txs_prunable_hash,
  txs_prunable_tip,
  tx_indices,
  tx_outputs,
  spent_keys,
  txpool_meta,
  txpool_blob,
  alt_blocks,
  hf_versions,
  properties,
};
constexpr std::size_t MDB_TABLE_COUNT = 18;

// One cursor per table; null until opened.
struct mdb_txn_cursors {
  MDB_cursor* cursor[MDB_TABLE_COUNT] = {};
  void clear() {
    for (MDB_cursor*& c : cursor) c = nullptr;
  }
};

// The read state of one thread for one store: its read-only transaction and
// cursors, kept between reads. Destroying it closes the cursors and aborts the
// transaction.
struct mdb_thread_reader {
  MDB_txn* read_txn = nullptr;
  mdb_txn_cursors cursors;
  bool txn_active = false;
  bool cursor_renewed[MDB_TABLE_COUNT] = {};

  mdb_thread_reader() = default;
  mdb_thread_reader(const mdb_thread_reader&) = delete;
  mdb_thread_reader& operator=(const mdb_thread_reader&) = delete;
  ~mdb_thread_reader();
  void reset();  // ends the snapshot; cursors stay, to be renewed
};

class BlockchainLMDB;

// The owner of one LMDB transaction, and the process-wide accounting of live
// transactions that map growth waits on.
class mdb_txn_safe {
 public:
  // A counted wrapper adds one to the count for its life; a thread that holds
  // no transaction yet waits at the start gate first.
  explicit mdb_txn_safe(bool counted = true);
  ~mdb_txn_safe();
  mdb_txn_safe(const mdb_txn_safe&) = delete;
  mdb_txn_safe& operator=(const mdb_txn_safe&) = delete;

  // Commits; the transaction is gone whatever the result. Throws with
  // `message` (default "Failed to commit a transaction to the db") on failure:
  // DB_WRITE_FAILURE when the machine refused the write (see
  // lmdb_store_write_failure), DB_ERROR otherwise.
  void commit(std::string message = "");
  // Commits; the transaction is gone whatever the result. LMDB's code, which
  // the store that began the transaction judges first (m_store).
  int try_commit();
  void abort();
  // Leaves the count now; destruction then only ends a transaction still held.
  void stop_counting();
  // Leaves this wrapper's count to a transaction that outlives it (a held
  // read transaction, uncounted at its stop): destruction no longer lowers it.
  void hand_over_count() { m_counted = false; }

  static void adjust_active(std::int64_t n);
  static std::uint64_t active_count();
  static std::uint64_t thread_depth();
  static void close_start_gate();
  // Spins until every counted transaction but the calling thread's own has ended.
  static void wait_until_idle();
  static void open_start_gate();

  // A growth of the map, from taking the start gate to opening it again on
  // every way out. The calling thread's own transactions leave the count
  // meanwhile: it cannot wait for itself, and another growth it waits on at
  // the gate must not wait for it either. Its own LMDB transactions on the
  // environment being changed must not be live (callers reset or refuse them).
  class growth_guard {
   public:
    growth_guard();
    ~growth_guard();
    growth_guard(const growth_guard&) = delete;
    growth_guard& operator=(const growth_guard&) = delete;

   private:
    const std::uint64_t m_own;
  };

  mdb_thread_reader* m_reader = nullptr;  // when set, destruction resets it instead of aborting m_txn
  MDB_txn* m_txn = nullptr;
  // The store whose write transaction this is (set as it begins): a commit
  // that fails may have failed in its sync of the store's file, which the
  // store must know of (BlockchainLMDB::judge_failed_commit).
  BlockchainLMDB* m_store = nullptr;
  bool m_is_batch = false;
  // A write of this transaction failed as the machine refused it: LMDB
  // answers every later operation in it with MDB_BAD_TXN.
  bool m_write_failed = false;
  bool m_counted;
};

// The readers of one open store, so that closing it can destroy every thread's
// reader before the environment goes (lmdb_txn.cpp).
struct mdb_reader_registry;

// The prefix followed directly by LMDB's text for the code.
std::string lmdb_error_message(const std::string& prefix, int code);

// Whether LMDB's code for a failed write is the machine's doing rather than
// the data's: the map or the transaction is full, or the system refused the
// write (its errno codes are positive, LMDB's own negative; a short write of
// a full disk is EIO).
bool lmdb_store_write_failure(int code);

// Adopts a map grown by another process sharing the environment.
void lmdb_resized(MDB_env* env, int caller_counted = 0);

class BlockchainLMDB : public BlockchainDB {
 public:
  explicit BlockchainLMDB(bool batch_transactions = true);
  ~BlockchainLMDB() override;

  // Seam for tests that stop a format migration between two of its commits,
  // or look at the environment it commits in: when set, called with the
  // store's environment right after every commit a migration makes.
  static void (*m_test_migration_commit_observer)(MDB_env*);
  // Seam for tests of map growth: when not 0, the map size every open sets
  // (LMDB keeps it at least as large as the data in use) in place of raising a
  // smaller map to 1 GiB. Production leaves it 0.
  static std::uint64_t m_test_open_map_size;
  // Seam for tests of the long-term weight window: when not 0, the number of
  // long-term weights whose median bounds the next one while block_info gains
  // them, in place of the format's 100,000. Production leaves it 0.
  static std::size_t m_test_long_term_window;

  // Lifecycle.
  void open(const std::string& filename, const int db_flags = 0) override;
  void close() override;
  void sync() override;
  void safesyncmode(const bool onoff) override;
  void set_failure_stop(void (*request_stop)()) override { m_failed_sync.set_failure_stop(request_stop); }
  void reset() override;
  std::vector<std::string> get_filenames() const override;
  bool remove_data_file(const std::string& folder) const override;
  std::string get_db_name() const override;
  bool lock() override;
  void unlock() override;
  bool is_read_only() const override;
  std::uint64_t get_database_size() const override;

  // Transactions.
  bool batch_start(std::uint64_t batch_num_blocks = 0, std::uint64_t batch_bytes = 0) override;
  void batch_stop() override;
  void batch_abort() override;
  // Commits the batch's work and begins a fresh batch transaction.
  void batch_commit();
  void set_batch_transactions(bool enabled) override;
  void block_wtxn_start() override;
  void block_wtxn_stop() override;
  void block_wtxn_abort() override;
  bool block_rtxn_start() const override;
  void block_rtxn_stop() const override;
  void block_rtxn_abort() const override;
  // The transaction and cursor set the calling thread is to read with; true
  // when this call began or renewed the thread's read transaction.
  bool block_rtxn_start(MDB_txn** mtxn, mdb_txn_cursors** mcur) const;

  // Map growth.
  bool need_resize(std::uint64_t threshold_size = 0) const;
  void do_resize(std::uint64_t increase_size = 0);
  void check_and_resize_for_batch(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes);
  // Outside a batch: grows the map, when it needs it, on every 1024th block.
  void check_and_resize_at_block_interval();
  // What the store has and lacks when a write fails with LMDB's `code`, in
  // words an operator can act on: the free space of its folder, the map's
  // use, and what the write needed.
  struct room_report_t {
    std::string text;
    bool out_of_space;  // the file system is full: the text says so in LMDB's stead
  };
  room_report_t room_report(int code) const;
  // The failure of a write LMDB refused with `code`, `prefix` followed by
  // LMDB's text: a DB_WRITE_FAILURE with the room report when the machine
  // refused it (the report alone for a full file system), a DB_ERROR (logged
  // as throw0 does) otherwise. A write failure is logged by whoever knows
  // what was not written, and marks the calling thread's write transaction
  // failed (write_failed).
  [[noreturn]] void throw_write_failure(const std::string& prefix, int code) const;
  bool write_failed() const override;
  std::uint64_t get_estimated_batch_size(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes) const;

  // Blocks.
  using BlockchainDB::add_block;
  std::uint64_t add_block(const std::pair<block, blobdata>& blk, std::size_t block_weight,
                          std::uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                          const std::uint64_t& coins_generated,
                          const std::vector<std::pair<transaction, blobdata>>& txs) override;
  bool block_exists(const crypto::hash& h, std::uint64_t* height = nullptr) const override;
  blobdata get_block_blob(const crypto::hash& h) const override;
  std::uint64_t get_block_height(const crypto::hash& h) const override;
  block_header get_block_header(const crypto::hash& h) const override;
  blobdata get_block_blob_from_height(const std::uint64_t& height) const override;
  std::uint64_t get_block_timestamp(const std::uint64_t& height) const override;
  std::vector<std::uint64_t> get_block_cumulative_rct_outputs(const std::vector<std::uint64_t>& heights) const override;
  std::uint64_t get_top_block_timestamp() const override;
  std::size_t get_block_weight(const std::uint64_t& height) const override;
  std::vector<std::uint64_t> get_block_weights(std::uint64_t start_height, std::size_t count) const override;
  difficulty_type get_block_cumulative_difficulty(const std::uint64_t& height) const override;
  difficulty_type get_block_difficulty(const std::uint64_t& height) const override;
  void correct_block_cumulative_difficulties(const std::uint64_t& start_height,
                                             const std::vector<difficulty_type>& new_cumulative_difficulties) override;
  std::uint64_t get_block_already_generated_coins(const std::uint64_t& height) const override;
  std::uint64_t get_block_long_term_weight(const std::uint64_t& height) const override;
  std::vector<std::uint64_t> get_long_term_block_weights(std::uint64_t start_height,
                                                         std::size_t count) const override;
  crypto::hash get_block_hash_from_height(const std::uint64_t& height) const override;
  std::vector<block> get_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2) const override;
  std::vector<crypto::hash> get_hashes_range(const std::uint64_t& h1, const std::uint64_t& h2) const override;
  crypto::hash top_block_hash(std::uint64_t* block_height = nullptr) const override;
  block get_top_block() const override;
  std::uint64_t height() const override;
  using BlockchainDB::pop_block;
  void pop_block(block& blk, std::vector<transaction>& txs) override;

  // Transactions stored in blocks.
  bool tx_exists(const crypto::hash& h) const override;
  bool tx_exists(const crypto::hash& h, std::uint64_t& tx_id) const override;
  std::uint64_t get_tx_unlock_time(const crypto::hash& h) const override;
  bool get_tx_blob(const crypto::hash& h, blobdata& tx) const override;
  bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const override;
  bool get_pruned_tx_blobs_from(const crypto::hash& h, std::size_t count, std::vector<blobdata>& bs) const override;
  void walk_served_blocks(const served_blocks_query& query, served_blocks_visitor& visitor) const override;
  // The ids the served-blocks walk found its blocks to hash to.
  const verified_block_ids& served_block_ids() const { return m_served_ids; }
  verified_block_ids& served_block_ids() { return m_served_ids; }
  bool get_blocks_from(std::uint64_t start_height, std::size_t min_block_count, std::size_t max_block_count,
                       std::size_t max_tx_count, std::size_t max_size, std::vector<block_blob_entry>& blocks,
                       bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const override;
  bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const override;
  bool get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const override;
  std::uint64_t get_tx_count() const override;
  std::vector<transaction> get_tx_list(const std::vector<crypto::hash>& hlist) const override;
  std::uint64_t get_tx_block_height(const crypto::hash& h) const override;
  bool get_mined_tx_record(const crypto::hash& h, bool with_prunable, mined_tx_record& out) const override;

  // Outputs and key images.
  std::uint64_t get_num_outputs(const std::uint64_t& amount) const override;
  output_data_t get_output_key(const std::uint64_t& amount, const std::uint64_t& index,
                               bool include_commitment = true) const override;
  tx_out_index get_output_tx_and_index_from_global(const std::uint64_t& index) const override;
  void get_output_tx_and_index_from_global(const std::vector<std::uint64_t>& global_indices,
                                           std::vector<tx_out_index>& tx_out_indices) const;
  tx_out_index get_output_tx_and_index(const std::uint64_t& amount, const std::uint64_t& index) const override;
  void get_output_tx_and_index(const std::uint64_t& amount, const std::vector<std::uint64_t>& offsets,
                               std::vector<tx_out_index>& indices) const override;
  void get_output_key(const lattis::span<const std::uint64_t>& amounts, const std::vector<std::uint64_t>& offsets,
                      std::vector<output_data_t>& outputs, bool allow_partial = false) const override;
  void get_output_keys_and_txs(const lattis::span<const std::uint64_t>& amounts,
                               const std::vector<std::uint64_t>& offsets, std::vector<output_data_t>& outputs,
                               std::vector<tx_out_index>& txs) const override;
  bool supports_threaded_bulk_queries() const override { return true; }
  std::vector<std::vector<std::uint64_t>> get_tx_amount_output_indices(const std::uint64_t tx_id,
                                                                        std::size_t n_txes = 1) const override;
  bool has_key_image(const crypto::key_image& img) const override;
  // Number of stored outputs of all amounts.
  std::uint64_t num_outputs() const;

  // Pool transactions.
  void add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& meta) override;
  void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta) override;
  std::uint64_t get_txpool_tx_count(relay_category tx_category = relay_category::broadcasted) const override;
  bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const override;
  void remove_txpool_tx(const crypto::hash& txid) override;
  bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const override;
  bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const override;
  blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const override;

  // Pruning.
  std::uint32_t get_blockchain_pruning_seed() const override;
  bool prune_blockchain(std::uint32_t pruning_seed = 0) override;
  bool update_pruning() override;
  bool check_pruning() override;
  // The free map space the pruning worker wants before each of its
  // transactions: what its deletions between two commits may need.
  std::uint64_t prune_txn_room() const;

  // Properties.
  std::uint64_t get_max_block_size() override;
  void add_max_block_size(std::uint64_t sz) override;

  // Alternative blocks.
  void add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) override;
  bool get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) override;
  void remove_alt_block(const crypto::hash& blkid) override;
  std::uint64_t get_alt_block_count() override;
  void drop_alt_blocks() override;

  // Walks.
  bool for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f,
                           bool include_blob = false,
                           relay_category category = relay_category::broadcasted) const override;
  bool for_all_key_images(std::function<bool(const crypto::key_image&)> f) const override;
  bool for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                        std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const override;
  bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                            bool pruned) const override;
  bool for_all_outputs(std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height,
                                          std::size_t tx_idx)>
                           f) const override;
  bool for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const override;
  bool for_all_alt_blocks(
      std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f,
      bool include_blob = false) const override;

  // Hard-fork versions.
  void set_hard_fork_version(std::uint64_t height, std::uint8_t version) override;
  std::uint8_t get_hard_fork_version(std::uint64_t height) const override;
  void check_hard_fork_info() override;
  void drop_hard_fork_info() override;

  // Output statistics.
  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> get_output_histogram(
      const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
      std::uint64_t min_count) const override;
  bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                               std::vector<std::uint64_t>& distribution, std::uint64_t& base) const override;

  void fixup() override;

 protected:
  // Storage primitives.
  void add_block(const block& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                 const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                 std::uint64_t num_rct_outs, const crypto::hash& blk_hash) override;
  void remove_block() override;
  std::uint64_t add_transaction_data(const crypto::hash& blk_hash, const transaction_with_blob& tx,
                                     const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) override;
  void remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) override;
  std::uint64_t add_output(const crypto::hash& tx_hash, const tx_out& tx_output, const std::uint64_t& local_index,
                           const std::uint64_t unlock_time, const rct::key* commitment) override;
  void add_tx_amount_output_indices(const std::uint64_t tx_id,
                                    const std::vector<std::uint64_t>& amount_output_indices) override;
  void add_spent_key(const crypto::key_image& k_image) override;
  void remove_spent_key(const crypto::key_image& k_image) override;
  void prune_outputs(std::uint64_t amount) override;
  void remove_tx_outputs(const std::uint64_t tx_id, const transaction& tx);
  void remove_output(const std::uint64_t amount, const std::uint64_t& out_index);

  std::vector<std::uint64_t> get_block_info_64bit_fields(std::uint64_t start_height, std::size_t count,
                                                         std::size_t offset) const;

  // The steps of the store's longer operations: each operation's class is
  // defined in its own .cpp file, nested here so that its steps reach the
  // store's members without a declaration of each in this header.
  class open_steps;       // open (lmdb_lifecycle.cpp)
  class prune_steps;      // prune_worker (lmdb_pruning.cpp)
  class migration_steps;  // migrate and its steps (lmdb_migration_frame.h)

  // Pruning.
  enum prune_worker_mode { prune_mode_prune = 0, prune_mode_update = 1, prune_mode_check = 2 };
  bool prune_worker(int mode, std::uint32_t pruning_seed);
  bool pruned_tx_is_v1(MDB_cursor* c, MDB_val* key) const;

  // Lifecycle helpers, also used by the format migrations.
  void lmdb_open_table(MDB_txn* txn, const char* name, unsigned int flags, MDB_dbi& dbi,
                       const std::string& error_string);
  // The steps from `oldversion` up, every commit of them synchronous; the
  // operator's sync mode is back when it returns or throws.
  void migrate(std::uint32_t oldversion);
  void migrate_0_1();
  void migrate_1_2();
  void migrate_2_3();
  void migrate_3_4();
  void migrate_4_5();

  // Every operation's first check.
  void require_open() const;
  // The write transaction's cursor of `table`, opened at first use; throws
  // DB_ERROR when the calling thread holds no write transaction.
  MDB_cursor* write_cursor(mdb_table table);
  MDB_dbi table_handle(mdb_table table) const;
  // The calling thread's reader of this store, or null.
  mdb_thread_reader* thread_reader() const;
  // Resets the calling thread's reader when it holds a live snapshot.
  void reset_thread_reader() const;
  // Begins a write transaction into `txn`, following a growth by another
  // process once, and makes room on the disk for its writes (make_write_room)
  // of about `estimate` bytes (0: not estimated).
  int begin_write_txn(mdb_txn_safe& txn) { return begin_write_txn(txn, 0); }
  int begin_write_txn(mdb_txn_safe& txn, std::uint64_t estimate);
  // Mapped writable (the fastest mode), the data file is as long as the map
  // but holds blocks only for the pages once written; writing through the
  // map to a page the file system then has no block for kills the process
  // by SIGBUS. So the pages past those in use that the write transaction
  // just begun may take (its `estimate`, or room for one large transaction
  // when it has none) get their blocks first: 0, or ENOSPC or EDQUOT when
  // the disk has no room for them. Called holding LMDB's writer lock.
  int make_write_room(std::uint64_t estimate);
  // Forgets a batch whose commit failed or that was aborted.
  void discard_batch_state();
  // Refuses a batch operation without batches enabled, without a batch, from
  // a thread other than the batch's, or on a closed store.
  void check_batch_owner() const;
  // Commits the batch's transaction; a failure discards the batch.
  void commit_batch_txn();
  // What is wrong when the store's data file is no longer linked (the file,
  // or the folder holding it, was deleted while the store was open): writes
  // then reach a file that goes with the process. Empty while it is linked.
  std::string removed_data_file() const;
  // The path of the store's data file.
  std::string data_file() const;
  // A commit of a write transaction of this store failed with LMDB's `code`.
  // LMDB does not say whether its write or its sync of the file failed: an
  // I/O error while the file system has room is the file's own, kept as a
  // failed sync (m_failed_sync); the short write of a full file system is an
  // I/O error too, and loses nothing the store holds.
  void judge_failed_commit(int code);
  // Why the data file can keep nothing more (removed_data_file, then the
  // failed sync); empty while it can.
  std::string unkept_data_file() const;
  // Refuses, as a write the machine could not make, the commit of a write
  // transaction that changed the chain into a data file that keeps nothing
  // more: its blocks would be acknowledged and lost, or written on top of
  // pages the disk lost. Other commits go on (what they keep is at stake
  // either way, and a commit that writes nothing loses nothing).
  void refuse_chain_commit_to_unkept_file(mdb_txn_safe& txn);
  // Closes the open environment. A store that committed nothing since its
  // open gets back the data file's length of before the open: mapped
  // writable, LMDB extends the file to the map's size at once, so a store
  // refused after its open (another network's chain, say) would otherwise
  // not be left as it was.
  void release_environment();
  // The calling thread holds the store's write transaction.
  bool is_writer() const;
  // The calling thread's reads join a transaction it holds already (its write
  // transaction, or a live read transaction): a read scope then counts nothing.
  bool joins_held_txn() const;

  friend class read_scope;
  friend class mdb_txn_safe;

  MDB_env* m_environment = nullptr;
  MDB_dbi m_blocks = 0;
  MDB_dbi m_block_heights = 0;
  MDB_dbi m_block_info = 0;
  MDB_dbi m_txs = 0;
  MDB_dbi m_txs_pruned = 0;
  MDB_dbi m_txs_prunable = 0;
  MDB_dbi m_txs_prunable_hash = 0;
  MDB_dbi m_txs_prunable_tip = 0;
  MDB_dbi m_tx_indices = 0;
  MDB_dbi m_tx_outputs = 0;
  MDB_dbi m_output_txs = 0;
  MDB_dbi m_output_amounts = 0;
  MDB_dbi m_spent_keys = 0;
  MDB_dbi m_txpool_meta = 0;
  MDB_dbi m_txpool_blob = 0;
  MDB_dbi m_alt_blocks = 0;
  MDB_dbi m_hf_starting_heights = 0;
  MDB_dbi m_hf_versions = 0;
  MDB_dbi m_properties = 0;

  // Set while the oldest migration re-stores the transactions of a block
  // below the top: the height their records carry instead of the chain's.
  static constexpr std::uint64_t STORE_AT_TOP = ~0ull;
  std::uint64_t m_storing_height_override = STORE_AT_TOP;
  // The height new transaction and output records carry.
  std::uint64_t storing_height() const {
    return m_storing_height_override == STORE_AT_TOP ? height() : m_storing_height_override;
  }

  // Feed the next batch's size estimate.
  mutable std::uint64_t m_added_weight_sum = 0;
  mutable std::uint32_t m_added_block_count = 0;
  // The room the open write transaction was estimated to need (a batch of
  // blocks); 0 when it was not estimated. Set when a write transaction begins.
  std::uint64_t m_write_estimate = 0;
  // Of the data file mapped writable: the bytes from its start known to
  // have their blocks (make_write_room). Only the writer changes it; 0 at
  // open.
  std::uint64_t m_write_room_end = 0;
  // The open write transaction adds or removes blocks. Set by the writer as
  // it does; cleared when a write transaction begins.
  bool m_write_changes_chain = false;

  std::string m_folder;
  // The data file as the open found it, before LMDB mapped it: its length
  // (-1 when there was none) and the last transaction committed to it.
  std::int64_t m_data_length_at_open = -1;
  std::uint64_t m_txnid_at_open = 0;

  lmdb_failed_sync m_failed_sync;

  // The write transaction. Other threads read these to tell that they are not
  // the writer, so they are atomic; only the writer changes them while it
  // holds the write transaction.
  std::atomic<mdb_txn_safe*> m_write_txn{nullptr};
  std::unique_ptr<mdb_txn_safe> m_batch_write_txn;
  std::atomic<std::thread::id> m_write_owner{};
  std::atomic<bool> m_batch_enabled{false};
  std::atomic<bool> m_batch_in_progress{false};
  mutable mdb_txn_cursors m_write_cursors;  // only the writer thread touches them

  // Per-thread readers of this store: each thread finds its reader through
  // thread-local storage; the registry, new at every open, lets close()
  // destroy every reader before the environment goes, and a thread's exit
  // destroy its own unless close() did.
  std::shared_ptr<mdb_reader_registry> m_reader_slot;

  // Where the records of the open environment may lie; the environment's
  // user context points here, so every read of a record can judge it.
  lmdb_record_bounds m_record_bounds;

  // Written by the readers of the served-blocks walk, without a lock.
  mutable verified_block_ids m_served_ids;
};

}  // namespace nodara
