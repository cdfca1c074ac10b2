// The core operations that only pass a request on to the chain, the
// database, the hard-fork schedule, the pool, the miner or the protocol
// handler; each relies on the locking of what it calls. The look-ups of where
// blocks are known also run the test seam's hook around them.
#include "nodara_core/core.h"

namespace nodara {

// ---- Chain queries -------------------------------------------------------------------

std::uint64_t core::get_current_blockchain_height() const { return m_blockchain.get_current_blockchain_height(); }

bool core::is_synchronized() const { return m_protocol.load()->is_synchronized(); }

bool core::get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block_blob_pair>& blocks,
                      std::vector<blobdata>& txs) const {
  return m_blockchain.get_blocks(start_offset, count, blocks, txs);
}

bool core::get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block_blob_pair>& blocks) const {
  return m_blockchain.get_blocks(start_offset, count, blocks);
}

bool core::get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block>& blocks) const {
  std::vector<block_blob_pair> bs;
  if (!m_blockchain.get_blocks(start_offset, count, bs)) return false;
  for (auto& b : bs) blocks.push_back(std::move(b.second));
  return true;
}

bool core::get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                                  std::vector<crypto::hash>& missed_txs, bool pruned) const {
  return m_blockchain.get_transactions_blobs(txs_ids, txs, missed_txs, pruned);
}

bool core::get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                            std::vector<crypto::hash>& missed_txs, bool pruned) const {
  return m_blockchain.get_transactions(txs_ids, txs, missed_txs, pruned);
}

bool core::get_alternative_blocks(std::vector<block>& blocks) const {
  return m_blockchain.get_alternative_blocks(blocks);
}

std::size_t core::get_alternative_blocks_count() const { return m_blockchain.get_alternative_blocks_count(); }

bool core::reset_and_set_genesis_block(const block& b) { return m_blockchain.reset_and_set_genesis_block(b); }

bool core::have_tx_keyimg_as_spent(const crypto::key_image& key_im) const {
  return m_blockchain.have_tx_keyimg_as_spent(key_im);
}

std::size_t core::get_blockchain_total_transactions() const { return m_blockchain.get_total_transactions(); }

bool core::get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                          crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                          std::uint64_t& already_generated_coins,
                          std::vector<tx_block_template_backlog_entry>& tx_backlog) {
  return m_blockchain.get_miner_data(major_version, height, prev_id, seed_hash, difficulty, median_weight,
                                     already_generated_coins, tx_backlog);
}

chain_supplement core::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                                  NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& resp) const {
  return m_blockchain.find_blockchain_supplement(qblock_ids, clip_pruned, resp);
}

bool core::find_blockchain_supplement(std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                      std::vector<block_blob_entry>& blocks, std::uint64_t& total_height,
                                      std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                      std::size_t max_block_count, std::size_t max_tx_count) const {
  return m_blockchain.find_blockchain_supplement(req_start_block, qblock_ids, blocks, total_height, start_height,
                                                 pruned, get_miner_tx_hash, max_block_count, max_tx_count);
}

bool core::get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req,
                    COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res) const {
  return m_blockchain.get_outs(req, res);
}

bool core::get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                   std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                   std::uint64_t& base) const {
  return m_blockchain.get_output_distribution(amount, from_height, to_height, start_height, distribution, base);
}

bool core::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const {
  return m_blockchain.get_tx_outputs_gindexs(tx_id, indexs);
}

bool core::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                  std::vector<std::vector<std::uint64_t>>& indexs) const {
  return m_blockchain.get_tx_outputs_gindexs(tx_id, n_txes, indexs);
}

void core::announce_block_look_up(look_up_moment moment, lattis::span<const crypto::hash> ids) const {
  if (const block_look_up_hook* hook = m_block_look_up_hook.load()) (*hook)(moment, ids);
}

bool core::have_block(const crypto::hash& id, int* where) const {
  announce_block_look_up(look_up_moment::before, {&id, 1});
  const bool known = m_blockchain.have_block(id, where);
  announce_block_look_up(look_up_moment::after, {&id, 1});
  return known;
}

std::vector<Blockchain::run_block_place> core::locate_block_run(std::uint64_t start_height,
                                                                lattis::span<const crypto::hash> ids) const {
  announce_block_look_up(look_up_moment::before, ids);
  std::vector<Blockchain::run_block_place> places = m_blockchain.locate_block_run(start_height, ids);
  announce_block_look_up(look_up_moment::after, ids);
  return places;
}

bool core::get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& current_height) const {
  return m_blockchain.get_short_chain_history(ids, current_height);
}

objects_served core::handle_get_objects(const NOTIFY_REQUEST_GET_OBJECTS::request_t& arg,
                                        NOTIFY_RESPONSE_GET_OBJECTS::request_t& rsp) {
  return m_blockchain.handle_get_objects(arg, rsp);
}

crypto::hash core::get_block_id_by_height(std::uint64_t height) const {
  return m_blockchain.get_block_id_by_height(height);
}

bool core::get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan) const {
  return m_blockchain.get_block_by_hash(h, blk, orphan);
}

void core::flush_invalid_blocks() { m_blockchain.flush_invalid_blocks(); }

std::uint64_t core::prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                             const std::vector<std::uint64_t>& weights) {
  return m_blockchain.prevalidate_block_hashes(height, hashes, weights);
}

bool core::is_within_precomputed_hash_area(std::uint64_t height) const {
  return m_blockchain.is_within_compiled_block_hash_area(height);
}

bool core::has_block_weights(std::uint64_t height, std::uint64_t nblocks) const {
  return m_blockchain.has_block_weights(height, nblocks);
}

void core::safesyncmode(bool onoff) { m_blockchain.safesyncmode(onoff); }

// ---- Hard forks, pruning, maintenance ---------------------------------------------------

std::uint8_t core::get_ideal_hard_fork_version() const { return m_blockchain.get_ideal_hard_fork_version(); }

std::uint8_t core::get_hard_fork_version(std::uint64_t height) const {
  return m_blockchain.get_ideal_hard_fork_version(height);
}

std::uint8_t core::get_recorded_hard_fork_version(std::uint64_t height) const {
  return m_blockchain.get_hard_fork_version(height);
}

std::uint64_t core::get_earliest_ideal_height_for_version(std::uint8_t version) const {
  return m_blockchain.get_earliest_ideal_height_for_version(version);
}

std::uint32_t core::get_blockchain_pruning_seed() const {
  return m_blockchain.get_db().get_blockchain_pruning_seed();
}

bool core::prune_blockchain(std::uint32_t pruning_seed) { return m_blockchain.prune_blockchain(pruning_seed); }

bool core::step_blockchain_pruning() { return m_blockchain.update_blockchain_pruning(); }

bool core::check_pruning_state() { return m_blockchain.check_blockchain_pruning(); }

bool core::recalculate_chain_difficulties() {
  m_blockchain.recalculate_difficulties();
  return true;
}

// ---- The pool ---------------------------------------------------------------------------

std::size_t core::get_pool_transactions_count(bool include_sensitive_txes) const {
  return m_pool.get_transactions_count(include_sensitive_txes);
}

bool core::get_pool_tx_details(const std::vector<crypto::hash>& tx_hashes,
                               std::vector<std::pair<crypto::hash, tx_details>>& txs,
                               bool include_sensitive_txes) const {
  return m_pool.get_transactions_info(tx_hashes, txs, include_sensitive_txes);
}

bool core::get_pool_transactions(std::vector<transaction>& txs, bool include_sensitive_txes) const {
  m_pool.get_transactions(txs, include_sensitive_txes);
  return true;
}

bool core::get_pool_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive_txes) const {
  m_pool.get_transaction_hashes(txs, include_sensitive_txes);
  return true;
}

bool core::get_pool_info(std::time_t start_time, bool include_sensitive, std::size_t max_tx_count,
                         std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                         std::vector<crypto::hash>& remaining_added_txids, std::vector<crypto::hash>& removed_txs,
                         bool& incremental) const {
  return m_pool.get_pool_info(start_time, include_sensitive, max_tx_count, added_txs, remaining_added_txids,
                              removed_txs, incremental);
}

bool core::get_pool_transaction_stats(txpool_stats& stats, bool include_sensitive_txes) const {
  m_pool.get_transaction_stats(stats, include_sensitive_txes);
  return true;
}

bool core::get_pool_tx_blob(const crypto::hash& id, blobdata& tx, relay_category tx_category) const {
  return m_pool.get_transaction_blob(id, tx, tx_category);
}

bool core::pool_has_tx(const crypto::hash& txid) const { return m_pool.have_tx(txid, relay_category::legacy); }

bool core::get_pool_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                     std::vector<spent_key_image_info>& key_image_infos,
                                                     bool include_sensitive_txes) const {
  return m_pool.get_transactions_and_spent_keys_info(tx_infos, key_image_infos, include_sensitive_txes);
}

bool core::get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos, rpc::key_images_with_tx_hashes& key_image_infos,
                            bool include_sensitive_txes) const {
  return m_pool.get_pool_for_rpc(tx_infos, key_image_infos, include_sensitive_txes);
}

bool core::get_pool_complement(std::vector<crypto::hash> hashes, std::vector<blobdata>& txes) const {
  return m_pool.get_complement(std::move(hashes), txes);
}

bool core::get_txpool_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive_txes) const {
  m_pool.get_transaction_backlog(backlog, include_sensitive_txes);
  return true;
}

std::string core::print_pool_text(bool short_format) const { return m_pool.print_pool(short_format); }

}  // namespace nodara
