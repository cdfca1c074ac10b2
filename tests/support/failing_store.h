// The chain's LMDB store with failures on demand, for the tests of what the
// chain does when its store fails half-way: a block write, a pop or a sync
// throws the store's own error, as a full disk or a damaged file would make it.
// Each failure is armed by the test and happens once (syncs, commits and
// pruning updates: while armed, or a commit once). A test may also run a step
// of its own inside a read (another thread's commit between two reads).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "support/lmdb_write_faults.h"

namespace test_support {

class failing_store : public nodara::BlockchainLMDB {
 public:
  static constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

  // Writing the block at this height fails after its transactions were
  // written, so the store holds half a block until its transaction ends.
  void fail_block_write_at(std::uint64_t height) { m_fail_height = height; }
  // The pop after the next `pops` ones fails after the block record left.
  void fail_pop_after(std::uint64_t pops) { m_pops_before_failure = pops; }
  void fail_syncs(bool on) { m_fail_syncs = on; }
  // While on, every batch ends as its commit on a full disk does: nothing of
  // it is stored, and the commit throws. fail_next_commit: the next batch's
  // alone.
  void fail_commits(bool on) { m_fail_commits = on; }
  void fail_next_commit() { m_fail_next_commit = true; }
  // While on, every write of a pool transaction throws as on a full disk.
  void fail_pool_writes(bool on) { m_fail_pool_writes = on; }
  // While set, every write of a pool transaction, or every removal of one,
  // throws what `raise` throws: a failure of the kind a case asks for.
  void raise_at_pool_writes(std::function<void()> raise);
  void raise_at_pool_removals(std::function<void()> raise);
  // While on, a read of a pool transaction's blob, and a walk over the pool's
  // records, throw as on a damaged store.
  void fail_pool_reads(bool on) { m_fail_pool_reads = on; }
  // The next put (or delete) on `table` finds the map full, as a write does
  // on a full disk: LMDB refuses it, and every later operation of its
  // transaction (lmdb_write_faults.h).
  void fill_map_at_next(test_support::lmdb_write write, nodara::mdb_table table) {
    test_support::fill_map_at_next(write, m_environment, table_handle(table));
  }
  // While on, every read of an output's key finds the store damaged there.
  void damage_output_reads(bool on) { m_damage_output_reads = on; }
  // While on, every read of a block's blob, or of a transaction's whole blob,
  // throws as a read of a failing disk does; damage_block_reads: finds the
  // store damaged there.
  void fail_block_reads(bool on) { m_fail_block_reads = on; }
  void damage_block_reads(bool on) { m_damage_block_reads = on; }
  void fail_tx_reads(bool on) { m_fail_tx_reads = on; }
  // While on, the store reads as holding no block, as one whose records were
  // lost under the running node.
  void read_as_empty(bool on) { m_read_as_empty = on; }
  // While on, every update of the pruning throws before it writes.
  void fail_pruning_updates(bool on) { m_fail_pruning_updates = on; }
  std::uint64_t pruning_updates() const { return m_pruning_updates; }
  // The next correction of stored cumulative difficulties fails before it writes.
  void fail_difficulty_correction() { m_fail_difficulty_correction = true; }
  std::uint64_t failed_syncs() const { return m_failed_syncs; }
  // Runs `step` once, at the next read of a cumulative difficulty (of the
  // block at `height`, when given) by a thread that does not hold the
  // store's write transaction, before it reads: a test lowers the top there
  // from another thread, as a commit between a caller's read of the top and
  // of its record would. The reads the chain makes while it adds blocks, in
  // its write transaction and under its locks, pass.
  void before_next_difficulty_read(std::function<void()> step, std::optional<std::uint64_t> height = std::nullopt);

  void pop_block(nodara::block& blk, std::vector<nodara::transaction>& txs) override;
  nodara::difficulty_type get_block_cumulative_difficulty(const std::uint64_t& height) const override;
  nodara::output_data_t get_output_key(const std::uint64_t& amount, const std::uint64_t& index,
                                       bool include_commitment) const override;
  void get_output_key(const lattis::span<const std::uint64_t>& amounts, const std::vector<std::uint64_t>& offsets,
                      std::vector<nodara::output_data_t>& outputs, bool allow_partial) const override;
  nodara::blobdata get_block_blob_from_height(const std::uint64_t& height) const override;
  bool get_tx_blob(const crypto::hash& h, nodara::blobdata& tx) const override;
  std::uint64_t height() const override;
  void sync() override;
  void batch_stop() override;
  bool update_pruning() override;
  void correct_block_cumulative_difficulties(const std::uint64_t& start_height,
                                             const std::vector<nodara::difficulty_type>& new_cumulative_difficulties) override;
  void add_txpool_tx(const crypto::hash& txid, const nodara::blobdata_ref& blob,
                     const nodara::txpool_tx_meta_t& meta) override;
  using BlockchainLMDB::get_txpool_tx_blob;
  nodara::blobdata get_txpool_tx_blob(const crypto::hash& txid, nodara::relay_category tx_category) const override;
  bool for_all_txpool_txes(
      std::function<bool(const crypto::hash&, const nodara::txpool_tx_meta_t&, const nodara::blobdata_ref*)> f,
      bool include_blob, nodara::relay_category category) const override;
  void remove_txpool_tx(const crypto::hash& txid) override;

 protected:
  void add_block(const nodara::block& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                 const nodara::difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                 std::uint64_t num_rct_outs, const crypto::hash& blk_hash) override;
  void remove_transaction_data(const crypto::hash& tx_hash, const nodara::transaction& tx) override;

 private:
  std::uint64_t m_fail_height = NEVER;
  std::uint64_t m_pops_before_failure = NEVER;
  bool m_fail_removal = false;
  bool m_fail_difficulty_correction = false;
  std::atomic<bool> m_fail_syncs{false};
  std::atomic<std::uint64_t> m_failed_syncs{0};
  std::atomic<bool> m_fail_commits{false};
  std::atomic<bool> m_fail_next_commit{false};
  std::atomic<bool> m_fail_pool_writes{false};
  std::atomic<bool> m_fail_pool_reads{false};
  std::atomic<bool> m_damage_output_reads{false};
  std::atomic<bool> m_fail_block_reads{false};
  std::atomic<bool> m_damage_block_reads{false};
  std::atomic<bool> m_fail_tx_reads{false};
  std::atomic<bool> m_read_as_empty{false};
  std::atomic<bool> m_fail_pruning_updates{false};
  std::atomic<std::uint64_t> m_pruning_updates{0};
  mutable std::mutex m_step_lock;  // guards m_difficulty_step
  mutable std::function<void()> m_difficulty_step;
  std::optional<std::uint64_t> m_difficulty_step_height;  // guarded by m_step_lock
  std::function<void()> m_pool_write_raise;    // guarded by m_step_lock
  std::function<void()> m_pool_removal_raise;  // guarded by m_step_lock
};

}  // namespace test_support
