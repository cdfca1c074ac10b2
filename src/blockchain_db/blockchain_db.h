// The chain database as the rest of the node sees it: the one class through
// which the chain, the pool, the core, the RPC handlers and the format
// migrations store and read blocks, transactions, outputs, key images, pool
// transactions, alternative blocks, hard-fork versions and store properties.
//
// The back end (LMDB) implements the primitives; this class composes them
// once for every back end: storing a whole block with its transactions,
// outputs and key images (add_block), removing the top block (pop_block),
// parsing stored blobs (get_block, get_tx), and the spent-key repair (fixup).
//
// Failures are exceptions of the DB_EXCEPTION family (db_exceptions.h); the
// bool readers answer false only for what is not stored. The interface takes
// no lock of its own: writes come from one thread at a time, inside the
// store's one write transaction (a batch or a block write transaction), and
// reads may come from any number of threads at once.
//
// Ids are dense counters from 0 in storage order: transaction ids (each
// block's miner transaction first, then its transactions in block order),
// global output ids, and amount indices (the position of an output among the
// outputs of its amount; every RingCT output is stored under amount 0).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/program_options/options_description.hpp>

#include "blockchain_db/db_exceptions.h"
#include "blockchain_db/served_blocks.h"
#include "blockchain_db/store_damage.h"
#include "blockchain_db/txpool_tx_meta.h"
#include "checked_mutex.h"
#include "common/command_line.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/nodara_basic.h"
#include "ringct/rctTypes.h"
#include "span.h"

namespace nodara {

// What the store tells of every block it adds: the hard-fork tracker
// (nodara::HardFork, in the area above this one) records the fork version of
// the block and counts its vote.
class hard_fork_tracker {
 public:
  virtual bool add(const block& b, std::uint64_t height) = 0;

 protected:
  ~hard_fork_tracker() = default;
};

// Bits of the open flags. The core passes one synchronisation mode, plus
// salvage when asked.
constexpr int DBF_SAFE = 1;
constexpr int DBF_FAST = 2;
constexpr int DBF_FASTEST = 4;
constexpr int DBF_RDONLY = 8;
constexpr int DBF_SALVAGE = 0x10;

// The key data of one stored output.
struct output_data_t {
  crypto::public_key pubkey;
  std::uint64_t unlock_time;  // of the transaction that created the output
  std::uint64_t height;       // of the block holding that transaction
  rct::key commitment;
};
static_assert(sizeof(output_data_t) == 80, "the output data of a RingCT output record is stored byte for byte");

// Where an output lies: the hash of its transaction and its index among that
// transaction's outputs.
using tx_out_index = std::pair<crypto::hash, std::uint64_t>;

// What a wallet is served of one transaction a block holds.
struct mined_tx_record {
  blobdata pruned;               // prefix and RingCT base
  blobdata prunable;             // the rest; empty when not asked for, or pruned away
  crypto::hash prunable_hash{};  // of the prunable part; zero for a version-1 transaction
  std::uint64_t block_height = 0;
  std::uint64_t block_timestamp = 0;
  std::vector<std::uint64_t> output_indices;  // amount index of each of its outputs
};

// The chain figures stored ahead of an alternative block's blob.
struct alt_block_data_t {
  std::uint64_t height;
  std::uint64_t block_weight;  // the block's own weight: miner transaction plus transactions
  std::uint64_t cumulative_difficulty_low;
  std::uint64_t cumulative_difficulty_high;
  std::uint64_t already_generated_coins;
};
static_assert(sizeof(alt_block_data_t) == 40, "the alternative block record is stored byte for byte");

// One entry of get_blocks_from: the block blob with its miner transaction's
// hash (zero unless asked for), and the block's transactions as (hash, blob).
// A transaction with a view of its blob, as the storage primitives take it
// (the transaction is not copied).
using transaction_with_blob = std::pair<const transaction&, blobdata_ref>;

using block_blob_entry =
    std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>;

// Options of the database, read by the core.
extern const command_line::arg_descriptor<std::string> arg_db_sync_mode;
extern const command_line::arg_descriptor<bool> arg_db_salvage;

class BlockchainDB {
 public:
  BlockchainDB() = default;
  BlockchainDB(const BlockchainDB&) = delete;
  BlockchainDB& operator=(const BlockchainDB&) = delete;
  virtual ~BlockchainDB();

  // Registers "db-sync-mode" and "db-salvage".
  static void init_options(boost::program_options::options_description& desc);

  // --- Lifecycle -------------------------------------------------------------

  // Opens (creating when missing) the store in `filename` with the DBF_ flags.
  // Some refusals (a store of another format) leave it closed without an
  // exception: callers test is_open.
  virtual void open(const std::string& filename, const int db_flags = 0) = 0;
  // Syncs and closes the store. The store is closed whatever happens; a sync
  // that failed, or a store whose file was deleted while it was open (what it
  // stored last may not be on the disk), throws DB_ERROR after it, so that the
  // caller knows the stop did not keep it.
  virtual void close() = 0;
  virtual void sync() = 0;
  virtual void safesyncmode(const bool onoff) = 0;
  // The road to the node's orderly stop, which the store takes, on the
  // failing thread, once its file can keep nothing more (a sync of it
  // failed: no later sync proves that what it holds reached the disk). Null
  // asks for none; a store that cannot tell ignores it.
  virtual void set_failure_stop(void (*request_stop)()) { (void)request_stop; }
  // Empties the chain tables; pool transactions and alternative blocks stay.
  virtual void reset() = 0;
  // The files of the store.
  virtual std::vector<std::string> get_filenames() const = 0;
  // Removes the data file of a store in `folder`; false, logged, on failure
  // (a missing file is no failure).
  virtual bool remove_data_file(const std::string& folder) const = 0;
  virtual std::string get_db_name() const = 0;
  virtual bool lock() = 0;
  virtual void unlock() = 0;
  bool is_open() const { return store_open; }
  virtual bool is_read_only() const = 0;
  // Bytes of the data file; 0 when it cannot be read.
  virtual std::uint64_t get_database_size() const = 0;

  // --- Transactions ----------------------------------------------------------

  // A batch: one long write transaction over many operations. batch_start
  // answers true when this call opened it, false when one is open already
  // (the caller then leaves it to its opener); the sizes (0 for unknown) let
  // the store grow its map ahead. Only the opener stops or aborts it.
  virtual bool batch_start(std::uint64_t batch_num_blocks = 0, std::uint64_t batch_bytes = 0) = 0;
  virtual void batch_stop() = 0;
  virtual void batch_abort() = 0;
  virtual void set_batch_transactions(bool enabled) = 0;
  // Whether a write of the calling thread's write transaction (its batch, or
  // its block's) failed because the machine refused it (DB_WRITE_FAILURE):
  // the transaction can then only be aborted, and whatever fails in it later
  // fails for the same reason.
  virtual bool write_failed() const { return false; }

  // The write transaction of one block operation; inside a batch of the
  // calling thread it joins the batch and stop and abort do nothing.
  virtual void block_wtxn_start() = 0;
  virtual void block_wtxn_stop() = 0;
  virtual void block_wtxn_abort() = 0;
  // A read transaction held by the calling thread so that several reads see
  // one snapshot; true when this call started it, and only then does the
  // caller call block_rtxn_stop.
  virtual bool block_rtxn_start() const = 0;
  virtual void block_rtxn_stop() const = 0;
  virtual void block_rtxn_abort() const = 0;

  // The hard-fork tracker told about every added block; not owned.
  virtual void set_hard_fork(hard_fork_tracker* hf);

  // --- Blocks ----------------------------------------------------------------

  // Stores a block with its transactions (in the order of the block's hash
  // list) through the caller's write transaction, tells the hard-fork tracker
  // and returns the block's height (the LMDB store returns the new chain
  // height, one more). Throws std::runtime_error "Inconsistent tx/hashes
  // sizes" when the lists differ in length.
  virtual std::uint64_t add_block(const std::pair<block, blobdata>& blk, std::size_t block_weight,
                                  std::uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                  const std::uint64_t& coins_generated,
                                  const std::vector<std::pair<transaction, blobdata>>& txs);

  virtual bool block_exists(const crypto::hash& h, std::uint64_t* height = nullptr) const = 0;
  virtual blobdata get_block_blob(const crypto::hash& h) const = 0;
  // The parsed main-chain block, checked against the id block_info records
  // for its height: DB_DAMAGED (said once per place) when it does not parse
  // or hashes to another id (stored_block.h), or its record does not fit.
  virtual block get_block(const crypto::hash& h) const;
  virtual std::uint64_t get_block_height(const crypto::hash& h) const = 0;
  virtual block_header get_block_header(const crypto::hash& h) const = 0;
  virtual blobdata get_block_blob_from_height(const std::uint64_t& height) const = 0;
  virtual block get_block_from_height(const std::uint64_t& height) const;
  // The same without the id check, for the readers of a block's versions
  // alone (the hard-fork tracker's vote window, read whole at every start
  // and reorganisation, and the top block's version at start): one damaged
  // block must not keep the node from starting, and it is reported where it
  // is served. DB_DAMAGED (said once per place) when the blob does not parse.
  virtual block get_unverified_block_from_height(const std::uint64_t& height) const;
  virtual std::uint64_t get_block_timestamp(const std::uint64_t& height) const = 0;
  // Per height, in the order given, the RingCT outputs of all blocks up to
  // and including it.
  virtual std::vector<std::uint64_t> get_block_cumulative_rct_outputs(
      const std::vector<std::uint64_t>& heights) const = 0;
  virtual std::uint64_t get_top_block_timestamp() const = 0;
  virtual std::size_t get_block_weight(const std::uint64_t& height) const = 0;
  // Up to `count` values from `start_height`, stopping at the top.
  virtual std::vector<std::uint64_t> get_block_weights(std::uint64_t start_height, std::size_t count) const = 0;
  virtual difficulty_type get_block_cumulative_difficulty(const std::uint64_t& height) const = 0;
  virtual difficulty_type get_block_difficulty(const std::uint64_t& height) const = 0;
  // Rewrites the cumulative difficulties from `start_height` to the top.
  virtual void correct_block_cumulative_difficulties(const std::uint64_t& start_height,
                                                     const std::vector<difficulty_type>& new_cumulative_difficulties) = 0;
  virtual std::uint64_t get_block_already_generated_coins(const std::uint64_t& height) const = 0;
  virtual std::uint64_t get_block_long_term_weight(const std::uint64_t& height) const = 0;
  virtual std::vector<std::uint64_t> get_long_term_block_weights(std::uint64_t start_height,
                                                                 std::size_t count) const = 0;
  virtual crypto::hash get_block_hash_from_height(const std::uint64_t& height) const = 0;
  // Both ends included.
  virtual std::vector<block> get_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2) const = 0;
  virtual std::vector<crypto::hash> get_hashes_range(const std::uint64_t& h1, const std::uint64_t& h2) const = 0;
  // The zero hash on an empty chain (the height then reads all ones).
  virtual crypto::hash top_block_hash(std::uint64_t* block_height = nullptr) const = 0;
  virtual block get_top_block() const = 0;
  // The number of stored blocks: the height the next block takes.
  virtual std::uint64_t height() const = 0;

  // Removes the top block and its transactions (handed back, in reverse
  // block order, appended to `txs`).
  virtual void pop_block(block& blk, std::vector<transaction>& txs);
  void pop_block();

  // --- Transactions stored in blocks -------------------------------------------

  virtual bool tx_exists(const crypto::hash& h) const = 0;
  virtual bool tx_exists(const crypto::hash& h, std::uint64_t& tx_id) const = 0;
  virtual std::uint64_t get_tx_unlock_time(const crypto::hash& h) const = 0;
  virtual transaction get_tx(const crypto::hash& h) const;
  virtual transaction get_pruned_tx(const crypto::hash& h) const;
  virtual bool get_tx(const crypto::hash& h, transaction& tx) const;
  virtual bool get_pruned_tx(const crypto::hash& h, transaction& tx) const;
  virtual bool get_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
  virtual bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
  // `count` pruned blobs from the transaction `h` on, appended to `bs`.
  virtual bool get_pruned_tx_blobs_from(const crypto::hash& h, std::size_t count,
                                        std::vector<blobdata>& bs) const = 0;
  // A run of blocks with their transactions from `start_height`, bounded by
  // the counts and bytes given; appended to `blocks`.
  virtual bool get_blocks_from(std::uint64_t start_height, std::size_t min_block_count, std::size_t max_block_count,
                               std::size_t max_tx_count, std::size_t max_size, std::vector<block_blob_entry>& blocks,
                               bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const = 0;
  // The blocks of `query` with their transactions (and output indices when
  // asked) to `visitor`, one block at a time, read in one walk through the
  // calling thread's read transaction (served_blocks.h). A block that does
  // not hash to the id recorded for its height ends the walk with
  // DB_DAMAGED before it is handed over.
  virtual void walk_served_blocks(const served_blocks_query& query, served_blocks_visitor& visitor) const = 0;
  virtual bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const = 0;
  virtual bool get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const = 0;
  virtual std::uint64_t get_tx_count() const = 0;
  virtual std::vector<transaction> get_tx_list(const std::vector<crypto::hash>& hlist) const = 0;
  virtual std::uint64_t get_tx_block_height(const crypto::hash& h) const = 0;
  // The record of the transaction `h` (its prunable part only when
  // `with_prunable`); false when no block holds it. The default asks for
  // each field apart, finding the transaction once per field; a store
  // whose tables are keyed by the transaction's id finds it once and reads
  // the rest from there.
  virtual bool get_mined_tx_record(const crypto::hash& h, bool with_prunable, mined_tx_record& out) const;

  // --- Outputs and key images --------------------------------------------------

  virtual std::uint64_t get_num_outputs(const std::uint64_t& amount) const = 0;
  virtual std::uint64_t get_indexing_base() const { return 0; }
  // The output of `amount` at amount index `index`; for a non-zero amount the
  // commitment is that of the amount with mask 1 when asked for.
  virtual output_data_t get_output_key(const std::uint64_t& amount, const std::uint64_t& index,
                                       bool include_commitment = true) const = 0;
  virtual tx_out_index get_output_tx_and_index_from_global(const std::uint64_t& index) const = 0;
  virtual tx_out_index get_output_tx_and_index(const std::uint64_t& amount, const std::uint64_t& index) const = 0;
  virtual void get_output_tx_and_index(const std::uint64_t& amount, const std::vector<std::uint64_t>& offsets,
                                       std::vector<tx_out_index>& indices) const = 0;
  // `amounts` holds one amount for every offset, or one per offset. With
  // `allow_partial` a missing output ends the list instead of throwing.
  virtual void get_output_key(const lattis::span<const std::uint64_t>& amounts,
                              const std::vector<std::uint64_t>& offsets, std::vector<output_data_t>& outputs,
                              bool allow_partial = false) const = 0;
  // What the list form of `get_output_key` gives (never partial), with each
  // output's transaction and index in it beside. The default asks for the two
  // apart; a store whose output record names the output's transaction reads
  // both in one walk.
  virtual void get_output_keys_and_txs(const lattis::span<const std::uint64_t>& amounts,
                                       const std::vector<std::uint64_t>& offsets, std::vector<output_data_t>& outputs,
                                       std::vector<tx_out_index>& txs) const;
  virtual bool supports_threaded_bulk_queries() const = 0;
  // The amount indices of the outputs of `n_txes` transactions from `tx_id`.
  virtual std::vector<std::vector<std::uint64_t>> get_tx_amount_output_indices(const std::uint64_t tx_id,
                                                                                std::size_t n_txes = 1) const = 0;
  virtual bool has_key_image(const crypto::key_image& img) const = 0;

  // --- Pool transactions -------------------------------------------------------

  virtual void add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& meta) = 0;
  virtual void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta) = 0;
  virtual std::uint64_t get_txpool_tx_count(relay_category tx_category = relay_category::broadcasted) const = 0;
  virtual bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const = 0;
  virtual void remove_txpool_tx(const crypto::hash& txid) = 0;
  virtual bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const = 0;
  virtual bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const = 0;
  virtual blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const = 0;
  // Whether the pool transaction's relay method belongs to the category;
  // false, logged, when it is not stored or cannot be read. Never throws.
  bool txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category);

  // --- Pruning -----------------------------------------------------------------

  virtual std::uint32_t get_blockchain_pruning_seed() const = 0;
  virtual bool prune_blockchain(std::uint32_t pruning_seed = 0) = 0;
  virtual bool update_pruning() = 0;
  virtual bool check_pruning() = 0;

  // --- Store properties ----------------------------------------------------------

  // The largest value ever recorded; all ones when none is.
  virtual std::uint64_t get_max_block_size() = 0;
  virtual void add_max_block_size(std::uint64_t sz) = 0;

  // --- Alternative blocks ----------------------------------------------------------

  virtual void add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) = 0;
  // Either pointer may be null.
  virtual bool get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) = 0;
  virtual void remove_alt_block(const crypto::hash& blkid) = 0;
  virtual std::uint64_t get_alt_block_count() = 0;
  virtual void drop_alt_blocks() = 0;

  // --- Walks -----------------------------------------------------------------------
  //
  // Each hands one record at a time to the visitor, which answers true to go
  // on; a walk answers true when it reached its end and false when the
  // visitor stopped it. What a visitor gets by reference is valid only
  // during that call.

  virtual bool for_all_txpool_txes(
      std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f,
      bool include_blob = false, relay_category category = relay_category::broadcasted) const = 0;
  virtual bool for_all_key_images(std::function<bool(const crypto::key_image&)> f) const = 0;
  virtual bool for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                                std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const = 0;
  virtual bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                                    bool pruned) const = 0;
  virtual bool for_all_outputs(
      std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height, std::size_t tx_idx)>
          f) const = 0;
  virtual bool for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const = 0;
  virtual bool for_all_alt_blocks(
      std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f,
      bool include_blob = false) const = 0;

  // --- Hard-fork versions ----------------------------------------------------------

  // The version recorded for the block at `height`, replacing any earlier
  // record; inside the caller's write transaction, else committed at once.
  virtual void set_hard_fork_version(std::uint64_t height, std::uint8_t version) = 0;
  virtual std::uint8_t get_hard_fork_version(std::uint64_t height) const = 0;
  virtual void check_hard_fork_info() = 0;
  virtual void drop_hard_fork_info() = 0;

  // --- Output statistics -------------------------------------------------------------

  // Per amount (every stored amount when `amounts` is empty): total, unlocked
  // and recent output counts; amounts with fewer than `min_count` outputs are
  // left out.
  virtual std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> get_output_histogram(
      const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
      std::uint64_t min_count) const = 0;
  // For one amount, the number of outputs in the blocks up to each height from
  // `from_height` to the top; false when `from_height` is not below the chain
  // height.
  virtual bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                       std::vector<std::uint64_t>& distribution, std::uint64_t& base) const = 0;

  // Adds, on the main network's chain, spent keys the store is known to lack.
  virtual void fixup();

  void show_stats();
  void reset_stats();

  // Where the store's readers say the damage they find, once per place.
  const store_damage_log& damage_log() const { return m_damage_log; }

 protected:
  // --- Primitives of the back end, composed by add_block and pop_block -----------

  // The block's own records at height height(); num_rct_outs is the block's own
  // count of RingCT outputs.
  virtual void add_block(const block& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                         const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                         std::uint64_t num_rct_outs, const crypto::hash& blk_hash) = 0;
  // Removes the top block's own records.
  virtual void remove_block() = 0;
  // Stores the transaction's index record and blobs; returns its id.
  virtual std::uint64_t add_transaction_data(const crypto::hash& blk_hash, const transaction_with_blob& tx,
                                             const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) = 0;
  // Removes the transaction's records and its outputs.
  virtual void remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) = 0;
  // Stores one output; returns its amount index.
  virtual std::uint64_t add_output(const crypto::hash& tx_hash, const tx_out& tx_output,
                                   const std::uint64_t& local_index, const std::uint64_t unlock_time,
                                   const rct::key* commitment) = 0;
  virtual void add_tx_amount_output_indices(const std::uint64_t tx_id,
                                            const std::vector<std::uint64_t>& amount_output_indices) = 0;
  virtual void add_spent_key(const crypto::key_image& k_image) = 0;
  virtual void remove_spent_key(const crypto::key_image& k_image) = 0;
  // Removes every output of one amount.
  virtual void prune_outputs(std::uint64_t amount) = 0;

  // One transaction with its key images, outputs and amount index list. The
  // hashes are computed when not given.
  void add_transaction(const crypto::hash& blk_hash, const transaction_with_blob& tx,
                       const crypto::hash* tx_hash_ptr = nullptr, const crypto::hash* tx_prunable_hash_ptr = nullptr);
  void remove_transaction(const crypto::hash& tx_hash);

  // The spent-key repair with the data it applies: the hash the genesis block
  // must have, and lists of key images each applied above its height.
  struct spent_key_fixup_list {
    std::uint64_t applies_above_height;
    const char* const* key_images_hex;
    std::size_t count;
  };
  void fixup_spent_keys(const char* genesis_hash_hex, const spent_key_fixup_list* lists, std::size_t list_count);

  // Forgotten at every open of the store.
  store_damage_log m_damage_log;

  // Statistics, in milliseconds except num_calls; only ever increased, or
  // zeroed by reset_stats.
  std::uint64_t num_calls = 0;
  std::uint64_t time_blk_hash = 0;
  std::uint64_t time_add_block1 = 0;
  std::uint64_t time_add_transaction = 0;
  // Grown by lookups on any thread.
  mutable std::atomic<std::uint64_t> time_tx_exists{0};
  std::uint64_t time_commit1 = 0;

  hard_fork_tracker* hard_fork = nullptr;
  bool store_open = false;  // set and cleared by the back end
  // Held by the LMDB store while it grows its memory map.
  lattis::checked_recursive_mutex store_lock;
};

// A new, closed LMDB store with batch transactions enabled; the caller owns it.
BlockchainDB* new_db();

}  // namespace nodara
