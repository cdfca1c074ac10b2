/*
 * Puts switchable failures in front of a real LMDB store: an override checks its switch, throws
 * the store's own kind of exception when it is set, and otherwise forwards to BlockchainLMDB. Some
 * switches clear themselves as they fire, so that a retry goes through, while others last until
 * they are turned off. Callbacks can also be run at difficulty reads and at pool writes and
 * removals; m_step_lock guards them.
 */
#include "support/failing_store.h"

#include <string>
#include <utility>

#include "blockchain_db/db_exceptions.h"

namespace test_support {

void failing_store::add_block(const nodara::block& blk, std::size_t block_weight,
                              std::uint64_t long_term_block_weight, const nodara::difficulty_type& cumulative_difficulty,
                              const std::uint64_t& coins_generated, std::uint64_t num_rct_outs,
                              const crypto::hash& blk_hash) {
  // The height here is that of the block about to be added: with m_fail_height 5, the add fails
  // when the store holds blocks 0 to 4. The switch is reset before the throw, so a second try at
  // the same height is written.
  if (height() == m_fail_height) {
    m_fail_height = NEVER;
    throw nodara::DB_ERROR("the block write failed (test)");
  }
  BlockchainLMDB::add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated,
                            num_rct_outs, blk_hash);
}

// Counts down to the pop that is to fail: from 2, two pops pass and the third finds 0. That pop
// does not throw here but arms m_fail_removal, which the next remove_transaction_data consumes, so
// the failure comes during the removal of a transaction and not before the pop has begun.
void failing_store::pop_block(nodara::block& blk, std::vector<nodara::transaction>& txs) {
  if (m_pops_before_failure == 0) {
    m_pops_before_failure = NEVER;
    m_fail_removal = true;
  } else if (m_pops_before_failure != NEVER) {
    --m_pops_before_failure;
  }
  BlockchainLMDB::pop_block(blk, txs);
}

// Replaces a step that has not run yet. Without a height, a read at any height triggers it.
void failing_store::before_next_difficulty_read(std::function<void()> step, std::optional<std::uint64_t> height) {
  std::lock_guard<std::mutex> lock(m_step_lock);
  m_difficulty_step = std::move(step);
  m_difficulty_step_height = height;
}

nodara::difficulty_type failing_store::get_block_cumulative_difficulty(const std::uint64_t& height) const {
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> lock(m_step_lock);
    // Reads at another height, or made while is_writer() holds, leave the step waiting. The swap
    // empties the member under the lock, so concurrent readers cannot run the same step twice.
    if ((!m_difficulty_step_height || *m_difficulty_step_height == height) && !is_writer())
      step.swap(m_difficulty_step);
  }
  // Run after the lock is released, so the step may itself read difficulties or set a further step
  // without deadlocking on m_step_lock.
  if (step) step();
  return BlockchainLMDB::get_block_cumulative_difficulty(height);
}

void failing_store::remove_transaction_data(const crypto::hash& tx_hash, const nodara::transaction& tx) {
  if (m_fail_removal) {
    m_fail_removal = false;
    throw nodara::DB_ERROR("the transaction removal failed (test)");
  }
  BlockchainLMDB::remove_transaction_data(tx_hash, tx);
}

nodara::output_data_t failing_store::get_output_key(const std::uint64_t& amount, const std::uint64_t& index,
                                                   bool include_commitment) const {
  // Shared with the overload for many outputs below, and not cleared by the throw: both keep
  // failing while it is set.
  if (m_damage_output_reads)
    throw nodara::DB_DAMAGED("The database is damaged: the record of output " + std::to_string(index) + " (test)");
  return BlockchainLMDB::get_output_key(amount, index, include_commitment);
}

void failing_store::get_output_key(const lattis::span<const std::uint64_t>& amounts,
                                   const std::vector<std::uint64_t>& offsets,
                                   std::vector<nodara::output_data_t>& outputs, bool allow_partial) const {
  if (m_damage_output_reads) throw nodara::DB_DAMAGED("The database is damaged: the records of outputs (test)");
  BlockchainLMDB::get_output_key(amounts, offsets, outputs, allow_partial);
}

nodara::blobdata failing_store::get_block_blob_from_height(const std::uint64_t& height) const {
  // Tested before the damage switch, so a plain read error wins when both are set.
  if (m_fail_block_reads) throw nodara::DB_ERROR("the block read failed (test)");
  if (m_damage_block_reads)
    throw nodara::DB_DAMAGED("The database is damaged: the record of block " + std::to_string(height) + " (test)");
  return BlockchainLMDB::get_block_blob_from_height(height);
}

bool failing_store::get_tx_blob(const crypto::hash& h, nodara::blobdata& tx) const {
  if (m_fail_tx_reads) throw nodara::DB_ERROR("the transaction read failed (test)");
  return BlockchainLMDB::get_tx_blob(h, tx);
}

// Only the reported height changes; the blocks stay in the store. The comparison in add_block sees
// this value too.
std::uint64_t failing_store::height() const { return m_read_as_empty ? 0 : BlockchainLMDB::height(); }

void failing_store::sync() {
  if (m_fail_syncs) {
    ++m_failed_syncs;
    throw nodara::DB_ERROR("the sync failed (test)");
  }
  BlockchainLMDB::sync();
}

void failing_store::batch_stop() {
  // While m_fail_commits is set the exchange is not evaluated, so a single failure requested
  // through m_fail_next_commit stays pending. The exchange reads and clears that flag in one
  // atomic step.
  if (m_fail_commits || m_fail_next_commit.exchange(false)) {
    // Ends the batch and drops its writes before the throw, so the caller finds the store as after
    // a commit that failed.
    BlockchainLMDB::batch_abort();
    throw nodara::DB_WRITE_FAILURE("Failed to commit a transaction to the db: No space left on device (test)");
  }
  BlockchainLMDB::batch_stop();
}

void failing_store::add_txpool_tx(const crypto::hash& txid, const nodara::blobdata_ref& blob,
                                  const nodara::txpool_tx_meta_t& meta) {
  if (m_fail_pool_writes)
    throw nodara::DB_WRITE_FAILURE("Error adding txpool tx blob to db transaction: no space left (test)");
  {
    // The callback runs with the lock held, so it must not set callbacks or steps on this store:
    // the mutex is not recursive. It stays installed and runs at each write that gets this far; if
    // it throws, the entry is not written.
    std::lock_guard<std::mutex> guard(m_step_lock);
    if (m_pool_write_raise) m_pool_write_raise();
  }
  BlockchainLMDB::add_txpool_tx(txid, blob, meta);
}

void failing_store::remove_txpool_tx(const crypto::hash& txid) {
  {
    std::lock_guard<std::mutex> guard(m_step_lock);
    if (m_pool_removal_raise) m_pool_removal_raise();
  }
  BlockchainLMDB::remove_txpool_tx(txid);
}

// An empty function turns the callback off. Since the callback runs under the same lock, this
// waits for a running one to finish.
void failing_store::raise_at_pool_writes(std::function<void()> raise) {
  std::lock_guard<std::mutex> guard(m_step_lock);
  m_pool_write_raise = std::move(raise);
}

void failing_store::raise_at_pool_removals(std::function<void()> raise) {
  std::lock_guard<std::mutex> guard(m_step_lock);
  m_pool_removal_raise = std::move(raise);
}

nodara::blobdata failing_store::get_txpool_tx_blob(const crypto::hash& txid, nodara::relay_category tx_category) const {
  if (m_fail_pool_reads) throw nodara::DB_ERROR("the pool blob read failed (test)");
  return BlockchainLMDB::get_txpool_tx_blob(txid, tx_category);
}

bool failing_store::for_all_txpool_txes(
    std::function<bool(const crypto::hash&, const nodara::txpool_tx_meta_t&, const nodara::blobdata_ref*)> f,
    bool include_blob, nodara::relay_category category) const {
  // Thrown before the walk starts, so f sees no entry at all.
  if (m_fail_pool_reads) throw nodara::DB_ERROR("the pool walk failed (test)");
  return BlockchainLMDB::for_all_txpool_txes(std::move(f), include_blob, category);
}

bool failing_store::update_pruning() {
  // Counted before the failure check, so failed attempts are included.
  ++m_pruning_updates;
  if (m_fail_pruning_updates) throw nodara::DB_ERROR("the pruning update failed (test)");
  return BlockchainLMDB::update_pruning();
}

void failing_store::correct_block_cumulative_difficulties(
    const std::uint64_t& start_height, const std::vector<nodara::difficulty_type>& new_cumulative_difficulties) {
  if (m_fail_difficulty_correction) {
    // Cleared before the throw: one correction fails with nothing written, and the next goes
    // through.
    m_fail_difficulty_correction = false;
    throw nodara::DB_ERROR("the difficulty correction failed (test)");
  }
  BlockchainLMDB::correct_block_cumulative_difficulties(start_height, new_cumulative_difficulties);
}

}  // namespace test_support
