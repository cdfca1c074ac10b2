// Taking blocks off the top of the main chain: the block and its
// transactions leave the database, the transactions go back to the pool, and
// every cache that depends on the top is brought back in line. And the reset
// of the chain to a new genesis block.
#include "crypto/rx_slow_hash.h"
#include "blockchain_db/db_txn_scope.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/main_seed.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

bool is_miner_tx(const transaction& tx) {
  return tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin[0]);
}

}  // namespace

void Blockchain::pop_top_from_db(block& popped_block, std::vector<transaction>& popped_txs) {
  try {
    m_db->pop_block(popped_block, popped_txs);
  } catch (const DB_DAMAGED&) {
    throw;  // said where it was found, once per place
  } catch (const std::exception& e) {
    MERROR("Error popping block from blockchain: " << e.what());
    throw;
  } catch (...) {
    MERROR("Error popping block from blockchain, throwing!");
    throw;
  }
}

block Blockchain::pop_block_from_blockchain() { return pop_block_from_blockchain(nullptr); }

block Blockchain::pop_block_from_blockchain(std::vector<transaction>* popped_txs_out) {
  MTRACE("Blockchain::pop_block_from_blockchain");
  lattis::scoped_lock lock(m_chain_lock);
  m_difficulty_window_height = 0;
  m_difficulty_window_reset = true;

  if (m_db->height() <= 1) {
    MERROR("Cannot pop the genesis block");
    throw std::runtime_error("Cannot pop the genesis block");
  }
  const std::uint8_t previous_version = m_hard_fork->get_current_version();

  block popped_block;
  std::vector<transaction> popped_txs;
  pop_top_from_db(popped_block, popped_txs);
  m_hard_fork->on_block_popped(1);

  // The transactions go back with the version of the chain's new height, so
  // the pool does not repeat the checks that need no chain data.
  const std::uint8_t version = m_hard_fork->get_ideal_version_for_height(m_db->height());
  std::size_t pruned = 0;
  for (transaction& tx : popped_txs) {
    if (tx.pruned) {
      ++pruned;
      continue;
    }
    if (is_miner_tx(tx)) continue;
    tx_verification_context tvc{};
    if (!m_pool.add_tx(tx, tvc, relay_method::block, /*relayed=*/true, version, version))
      MERROR("Error returning transaction to tx_pool");
  }
  if (pruned) MWARNING(pruned << " pruned txes could not be added back to the txpool");
  // Should the store batch of incoming blocks not be committed, the block is
  // back in the store, and its transactions must leave the pool again.
  if (m_batch.open) m_batch.popped_txs.push_back(popped_txs);

  m_batch.pow_hashes.clear();
  m_batch.output_scan.clear();

  std::uint64_t top_height = 0;
  const crypto::hash top_id = get_tail_id(top_height);
  m_pool.on_blockchain_dec(top_height, top_id);
  invalidate_block_template_cache();

  const std::uint8_t new_version = m_hard_fork->get_current_version();
  if (new_version != previous_version) {
    MINFO("Validating txpool for v" << unsigned(new_version));
    m_pool.validate(new_version);
  }
  if (popped_txs_out) *popped_txs_out = std::move(popped_txs);
  return popped_block;
}

bool Blockchain::pop_blocks(std::uint64_t nblocks) {
  pool_lock_guard pool_lock(m_pool);
  lattis::scoped_lock lock(m_chain_lock);

  const bool stop_batch = m_db->batch_start();
  std::uint64_t i = 0;
  // What was popped, so that a failure can take back out of the pool what
  // the aborted batch puts back into the chain.
  std::vector<std::vector<transaction>> popped;
  try {
    const std::uint64_t blockchain_height = m_db->height();
    if (blockchain_height > 0) nblocks = std::min(nblocks, blockchain_height - 1);
    for (; i < nblocks; ++i) {
      popped.emplace_back();
      pop_block_from_blockchain(&popped.back());
    }
  } catch (const std::exception& e) {
    // Damage was said where it was found, once per place: not again at
    // every attempt.
    MERROR("Error when popping blocks after processing "
           << i << " blocks: " << (dynamic_cast<const DB_DAMAGED*>(&e) ? "the store is damaged" : e.what()));
    if (stop_batch) {
      m_db->batch_abort();
      restore_after_aborted_pops(popped);
    }
    return false;
  }
  update_next_cumulative_weight_limit();
  if (stop_batch) m_db->batch_stop();

  if (m_hard_fork->get_current_version() >= RANDOMX_MAJOR_VERSION)
    announce_main_seed(get_block_id_by_height(rx_seedheight(m_db->height())));
  return true;
}

void Blockchain::restore_after_aborted_pops(const std::vector<std::vector<transaction>>& popped) {
  // The aborted batch brought the popped blocks back into the database; bring
  // what the pops changed beside it back in line: their transactions leave the
  // pool again, and the fork state, the weight limit and the caches follow the
  // restored top.
  take_back_from_pool(popped);
  follow_store_after_abort();
}

void Blockchain::take_back_from_pool(const std::vector<std::vector<transaction>>& popped) {
  for (const std::vector<transaction>& txs : popped) {
    for (const transaction& tx : txs) {
      if (is_miner_tx(tx)) continue;
      const crypto::hash id = get_transaction_hash(tx);
      if (m_pool.have_tx(id, relay_category::all)) take_from_pool(id, /*suppress_missing_msg=*/true);
    }
  }
}

void Blockchain::restore_after_aborted_incoming_batch() {
  // The aborted batch took its blocks out of the database again, and with
  // them the transactions they had taken from the pool: those go back, with
  // the version of the restored top, as popped ones do. Blocks the batch
  // popped are back in the database: their transactions leave the pool
  // first, so that those of a block both added and popped in the batch end
  // in the pool.
  take_back_from_pool(m_batch.popped_txs);
  const std::uint8_t previous_version = m_hard_fork->get_current_version();
  follow_store_after_abort();
  const std::uint8_t current_version = m_hard_fork->get_current_version();
  if (current_version != previous_version) {
    MINFO("Validating txpool for v" << unsigned(current_version));
    m_pool.validate(current_version);
  }
  const std::uint8_t version = m_hard_fork->get_ideal_version_for_height(m_db->height());
  for (transaction& tx : m_batch.pool_txs) {
    tx_verification_context tvc{};
    if (!m_pool.add_tx(tx, tvc, relay_method::block, /*relayed=*/true, version, version))
      MERROR("Error returning transaction to tx_pool");
  }
}

void Blockchain::follow_store_after_abort() {
  m_hard_fork->init();
  m_difficulty_window_height = 0;
  m_difficulty_window_reset = true;
  {
    lattis::scoped_lock diff_lock(m_next_difficulty_lock);
    m_next_difficulty_tip = crypto::hash{};
  }
  invalidate_block_template_cache();
  try {
    // The aborted batch took the write transaction with it: the recorded
    // weight limit is written in one of its own.
    db_wtxn_scope wtxn(*m_db);
    update_next_cumulative_weight_limit();
  } catch (const std::exception& e) {
    // The limit in memory follows the restored top all the same; the store
    // records it again with the next block. A store that could not commit
    // the batch is likely to refuse this write too.
    MDEBUG("The weight limit of the restored top was not recorded: " << e.what());
  }
  std::uint64_t top_height = 0;
  const crypto::hash top_id = get_tail_id(top_height);
  m_pool.on_blockchain_inc(top_height + 1, top_id);
}

bool Blockchain::reset_and_set_genesis_block(const block& b) {
  MTRACE("Blockchain::reset_and_set_genesis_block");
  // The genesis block is added under the pool's lock, which, as everywhere,
  // is taken before the chain lock.
  pool_lock_guard pool_lock(m_pool);
  lattis::scoped_lock lock(m_chain_lock);
  m_difficulty_window_height = 0;
  m_difficulty_window_reset = true;
  invalidate_block_template_cache();
  m_db->reset();
  m_db->drop_alt_blocks();
  m_hard_fork->init();
  {
    // The next difficulty cached for the old top must not answer for the new one.
    lattis::scoped_lock diff_lock(m_next_difficulty_lock);
    m_next_difficulty_tip = crypto::hash{};
  }

  block_verification_context bvc{};
  {
    db_wtxn_scope wtxn(*m_db);
    add_new_block(b, bvc);
    update_next_cumulative_weight_limit();
  }
  return bvc.m_added_to_main_chain && !bvc.m_verification_failed;
}

}  // namespace nodara
