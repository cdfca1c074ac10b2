// Output queries for wallets: outputs by amount and index with their unlock
// state, the count of outputs old enough to be ring members, the cumulative
// distribution of outputs over blocks, and the global output indices of
// transactions.
#include "blockchain_db/db_txn_scope.h"
#include "log/misc_log_ex.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/chain_windows.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

bool Blockchain::get_outs(const COMMAND_RPC_GET_OUTPUTS_BIN::request_t& req,
                          COMMAND_RPC_GET_OUTPUTS_BIN::response_t& res) const {
  MTRACE("Blockchain::get_outs");
  res.outs.clear();
  res.outs.reserve(req.outputs.size());
  try {
    // One snapshot, opened while the chain stands still: the records, the
    // fork version and the transaction look-ups belong to one chain state,
    // and the reads run after the lock is let go. The fork in force, which
    // both the unlock rule's clock and its leeway follow, is read before the
    // snapshot opens: the tracker's holder may read the store, and so wait
    // for a growth of the map that waits for this snapshot to end.
    lattis::scoped_lock lock(m_chain_lock);
    const std::uint8_t hf_version = m_hard_fork->get_current_version();
    db_rtxn_scope rtxn(*m_db);
    lock.unlock();
    std::vector<std::uint64_t> amounts, offsets;
    amounts.reserve(req.outputs.size());
    offsets.reserve(req.outputs.size());
    for (const get_outputs_out& out : req.outputs) {
      amounts.push_back(out.amount);
      offsets.push_back(out.index);
    }
    // With the transactions asked for, each output's record and its
    // transaction's are read in one walk.
    std::vector<output_data_t> data;
    std::vector<tx_out_index> txs;
    const lattis::span<const std::uint64_t> amount_list(amounts.data(), amounts.size());
    if (req.get_txid)
      m_db->get_output_keys_and_txs(amount_list, offsets, data, txs);
    else
      m_db->get_output_key(amount_list, offsets, data, /*allow_partial=*/false);
    if (data.size() != req.outputs.size()) {
      MERROR("Unexpected output data size: expected " << req.outputs.size() << ", got " << data.size());
      return false;
    }
    if (req.get_txid && txs.size() != data.size()) return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const output_data_t& t = data[i];
      res.outs.push_back({t.pubkey, t.commitment, is_tx_spendtime_unlocked(t.unlock_time, hf_version, hf_version),
                          t.height, req.get_txid ? txs[i].first : crypto::hash{}});
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void Blockchain::get_output_key_with_unlock_state(std::uint64_t amount, std::uint64_t index, crypto::public_key& key,
                                                  rct::key& mask, bool& unlocked) const {
  const output_data_t o_data = m_db->get_output_key(amount, index, /*include_commitment=*/true);
  key = o_data.pubkey;
  mask = o_data.commitment;
  const tx_out_index toi = m_db->get_output_tx_and_index(amount, index);
  const std::uint8_t hf_version = m_hard_fork->get_current_version();
  unlocked = is_tx_spendtime_unlocked(m_db->get_tx_unlock_time(toi.first), hf_version, hf_version);
}

crypto::public_key Blockchain::get_output_key(std::uint64_t amount, std::uint64_t global_index) const {
  return m_db->get_output_key(amount, global_index, true).pubkey;
}

std::uint64_t Blockchain::get_num_mature_outputs(std::uint64_t amount) const {
  std::uint64_t num_outs = m_db->get_num_outputs(amount);
  const std::uint64_t blockchain_height = m_db->height();
  while (num_outs > 0) {
    const tx_out_index toi = m_db->get_output_tx_and_index(amount, num_outs - 1);
    const std::uint64_t height = m_db->get_tx_block_height(toi.first);
    if (height + DEFAULT_TX_SPENDABLE_AGE <= blockchain_height) break;
    --num_outs;
  }
  return num_outs;
}

bool Blockchain::get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                         std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                         std::uint64_t& base) const {
  // RingCT outputs exist only from the version-4 fork on.
  start_height = (amount != 0 || m_network_type == FAKECHAIN) ? 0 : m_hard_fork->get_earliest_ideal_height_for_version(4);
  base = 0;
  if (to_height > 0 && to_height < from_height) return false;
  if (from_height > start_height) start_height = from_height;
  distribution.clear();
  const std::uint64_t db_height = m_db->height();
  if (db_height == 0 || start_height >= db_height || to_height >= db_height) return false;

  if (amount != 0) return m_db->get_output_distribution(amount, start_height, to_height, distribution, base);

  std::vector<std::uint64_t> heights;
  const std::uint64_t first = start_height > 0 ? start_height - 1 : 0;
  // A range that ends before the block below the RingCT start holds no
  // block: no distribution, rather than a base read from an empty list.
  if (to_height < first) return false;
  heights.reserve(to_height + 1 - first);
  for (std::uint64_t h = first; h <= to_height; ++h) heights.push_back(h);
  distribution = m_db->get_block_cumulative_rct_outputs(heights);
  if (start_height > 0) {
    base = distribution[0];
    distribution.erase(distribution.begin());
  }
  return true;
}

bool Blockchain::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                        std::vector<std::vector<std::uint64_t>>& indexs,
                                        const char* wrong_size_message) const {
  MTRACE("Blockchain::get_tx_outputs_gindexs");
  // Both reads in one snapshot, opened while the chain stands still.
  lattis::scoped_lock lock(m_chain_lock);
  db_rtxn_scope rtxn(*m_db);
  lock.unlock();
  std::uint64_t tx_index;
  if (!m_db->tx_exists(tx_id, tx_index)) {
    MCERROR("verify", "get_tx_outputs_gindexs failed to find transaction with id = " << tx_id);
    return false;
  }
  indexs = m_db->get_tx_amount_output_indices(tx_index, n_txes);
  if (indexs.size() != n_txes) {
    MERROR(wrong_size_message);
    return false;
  }
  return true;
}

bool Blockchain::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const {
  std::vector<std::vector<std::uint64_t>> indices;
  if (!get_tx_outputs_gindexs(tx_id, 1, indices, "Wrong indices size")) return false;
  indexs = std::move(indices.front());
  return true;
}

bool Blockchain::get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                        std::vector<std::vector<std::uint64_t>>& indexs) const {
  return get_tx_outputs_gindexs(tx_id, n_txes, indexs, "Wrong indexs size");
}

}  // namespace nodara
