// Switching to a heavier alternative chain: the main chain is popped down to
// the fork point, the alternative blocks are added through the ordinary
// main-chain path, and the popped blocks are filed as alternative blocks
// (unless a checkpoint forced the switch). When an alternative block fails
// the main-chain checks, the switch is undone.
//
// Undoing must give back the old main chain whole. Its blocks are re-added
// with their own transactions handed in beside them, so they never depend on
// the pool still holding those transactions (the pool may have refused one
// when it came back, or an alternative block may have used it).
#include <functional>
#include <string>
#include <vector>

#include "common/notify.h"
#include "crypto/rx_slow_hash.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/failure_of.h"
#include "nodara_core/main_seed.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

// The transactions of a popped block, as a supplement for adding it again.
pool_supplement supplement_of(const std::vector<transaction>& txs) {
  pool_supplement supplement;
  for (const transaction& tx : txs) {
    if (tx.pruned) continue;  // a pruned transaction cannot be handed in whole
    if (tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin[0])) continue;
    blobdata blob;
    if (!tx_to_blob(tx, blob)) continue;
    supplement.txs_by_txid.emplace(get_transaction_hash(tx), std::make_pair(tx, std::move(blob)));
  }
  return supplement;
}

// The main-chain block the alternative chain grows from; none when the chain
// is empty or does not connect.
std::optional<crypto::hash> fork_point_on_main_chain(const BlockchainDB& db,
                                                     const std::list<block_extended_info>& alt_chain) {
  if (alt_chain.empty()) {
    MERROR("switch_to_alternative_blockchain: empty chain passed");
    return std::nullopt;
  }
  const crypto::hash fork_point = alt_chain.front().bl.prev_id;
  if (!db.block_exists(fork_point)) {
    MERROR("Attempting to move to an alternate chain, but it doesn't appear to connect to the main chain!");
    return std::nullopt;
  }
  return fork_point;
}

}  // namespace

// The steps of a switch that change the chain, in their order.
class Blockchain::chain_switch {
 public:
  explicit chain_switch(Blockchain& chain) : m_chain(chain) {}
  // The main chain popped down to the fork point: the blocks taken off,
  // lowest first.
  std::list<popped_block> pop_main_chain_to(const crypto::hash& fork_point);
  // The alternative blocks go through the ordinary main-chain path; the
  // first that fails it undoes the switch.
  bool add_alt_chain_to_main_chain(const std::list<block_extended_info>& alt_chain,
                                   std::list<popped_block>& disconnected_chain, std::uint64_t split_height);
  void file_popped_blocks_as_alternative(const std::list<popped_block>& disconnected_chain);
  // Told once for the whole switch: the reorganisation program, the miners,
  // the block listeners (every block added, in order) and the seed's users.
  void announce_chain_switch(const std::list<block_extended_info>& alt_chain, std::uint64_t split_height,
                             std::size_t discarded_blocks);

 private:
  Blockchain& m_chain;
};

bool Blockchain::switch_to_alternative_blockchain(std::list<block_extended_info>& alt_chain, bool discard) {
  MTRACE("Blockchain::switch_to_alternative_blockchain");
  lattis::scoped_lock lock(m_chain_lock);
  m_difficulty_window_height = 0;
  m_difficulty_window_reset = true;

  m_switch_failed_in_store = failure_kind::none;
  const std::optional<crypto::hash> fork_point = fork_point_on_main_chain(*m_db, alt_chain);
  if (!fork_point) return false;

  // Blocks added and popped while the chains are switched are not announced
  // one by one (see the end of this operation).
  struct switching_flag {
    bool& flag;
    bool before;
    explicit switching_flag(bool& f) : flag(f), before(f) { flag = true; }
    ~switching_flag() { flag = before; }
  } switching(m_switching_chains);
  chain_switch steps(*this);
  std::list<popped_block> disconnected_chain = steps.pop_main_chain_to(*fork_point);

  update_next_cumulative_weight_limit();
  const std::uint64_t split_height = m_db->height();
  if (!steps.add_alt_chain_to_main_chain(alt_chain, disconnected_chain, split_height)) return false;

  const std::size_t discarded_blocks = disconnected_chain.size();
  if (!discard) steps.file_popped_blocks_as_alternative(disconnected_chain);
  for (const block_extended_info& bei : alt_chain) m_db->remove_alt_block(get_block_hash(bei.bl));
  m_switching_chains = switching.before;

  m_hard_fork->reorganize_from_chain_height(split_height);
  steps.announce_chain_switch(alt_chain, split_height, discarded_blocks);
  return true;
}

std::list<Blockchain::popped_block> Blockchain::chain_switch::pop_main_chain_to(const crypto::hash& fork_point) {
  std::list<popped_block> disconnected_chain;
  try {
    while (m_chain.m_db->top_block_hash() != fork_point) {
      popped_block popped;
      popped.bl = m_chain.pop_block_from_blockchain(&popped.txs);
      disconnected_chain.push_front(std::move(popped));
    }
  } catch (...) {
    // Whatever was popped goes back before the error leaves: a half-popped
    // main chain must not outlive a failed switch.
    m_chain.undo_failed_pops(disconnected_chain);
    throw;
  }
  return disconnected_chain;
}

bool Blockchain::chain_switch::add_alt_chain_to_main_chain(const std::list<block_extended_info>& alt_chain,
                                                          std::list<popped_block>& disconnected_chain,
                                                          std::uint64_t split_height) {
  m_chain.m_chain_lock.assert_held();
  for (auto it = alt_chain.begin(); it != alt_chain.end(); ++it) {
    block_verification_context bvc{};
    const bool added = m_chain.handle_block_to_main_chain(it->bl, bvc);
    if (!added || !bvc.m_added_to_main_chain) {
      MERROR("Failed to switch to alternative blockchain");
      // A block of the alternative chain ahead of the clock fails the switch
      // as any refusal of it does: only the node's own failure is not the chain's.
      if (is_own_failure(bvc.m_failure)) m_chain.m_switch_failed_in_store = bvc.m_failure;
      m_chain.rollback_blockchain_switching(disconnected_chain, split_height);
      // The failing block and every later one leave the table; the ones
      // before it, added and popped again, stay.
      for (auto failed = it; failed != alt_chain.end(); ++failed)
        m_chain.m_db->remove_alt_block(get_block_hash(failed->bl));
      return false;
    }
  }
  return true;
}

void Blockchain::chain_switch::file_popped_blocks_as_alternative(const std::list<popped_block>& disconnected_chain) {
  // The switch runs for an alternative block, under the pool's lock and the
  // chain lock.
  m_chain.m_pool.assert_held();
  m_chain.m_chain_lock.assert_held();
  for (const popped_block& old : disconnected_chain) {
    block_verification_context bvc{};
    pool_supplement empty;
    if (!m_chain.handle_alternative_block(old.bl, get_block_hash(old.bl), bvc, empty))
      MERROR("Failed to push ex-main chain blocks to alternative chain ");
  }
}

void Blockchain::chain_switch::announce_chain_switch(const std::list<block_extended_info>& alt_chain,
                                                    std::uint64_t split_height, std::size_t discarded_blocks) {
  m_chain.m_chain_lock.assert_held();
  const std::uint64_t new_height = m_chain.m_db->height();
  const crypto::hash seed = m_chain.get_block_id_by_height(rx_seedheight(new_height));
  std::function<void()> miner_news;
  crypto::hash tip_id;
  if (get_block_hash(alt_chain.back().bl, tip_id))
    miner_news = m_chain.miner_data_news(new_height, seed, tip_id, alt_chain.back().already_generated_coins);
  else
    MERROR("Failed to get block hash of an alternative chain's tip");
  std::vector<block> added;
  if (!m_chain.m_block_listeners.empty())
    for (const block_extended_info& bei : alt_chain) added.push_back(bei.bl);
  const bool seeded = m_chain.m_hard_fork->get_current_version() >= RANDOMX_MAJOR_VERSION;

  Blockchain& chain = m_chain;
  m_chain.tell_when_stored([&chain, split_height, new_height, discarded_blocks, seed, seeded,
                            miner_news = std::move(miner_news), added = std::move(added)] {
    chain.m_chain_lock.assert_held();  // told under the chain lock (tell_when_stored)
    if (chain.m_reorg_program) {
      const std::string s = std::to_string(split_height), h = std::to_string(new_height),
                        n = std::to_string(new_height - split_height), d = std::to_string(discarded_blocks);
      chain.m_reorg_program->notify("%s", s.c_str(), "%h", h.c_str(), "%n", n.c_str(), "%d", d.c_str(), nullptr);
    }
    if (miner_news) miner_news();
    for (const block_notify_t& notifier : chain.m_block_listeners) {
      std::uint64_t height = split_height;
      for (const block& b : added) notifier(height++, {&b, 1});
    }
    if (seeded) announce_main_seed(seed);
    MCLOG_GREEN(el::Level::Info, "global",
                "REORGANIZE SUCCESS! on height: " << split_height << ", new blockchain size: " << new_height);
  });
}

void Blockchain::undo_failed_pops(std::list<popped_block>& popped) {
  if (m_batch.open) {
    // Inside the incoming batch the store cannot take back the half-done
    // writes of the failed pop: only the abort of the whole batch restores
    // the chain, and it must not be committed. The pops before it are
    // recorded for that abort already.
    m_batch.failure = failure_of_handled_exception(*m_db);
    m_batch.switch_failed = true;
    return;
  }
  // The store took back the failed pop: the chain stands where the pops
  // before it left it, and the blocks they took off go back on top of that.
  if (!popped.empty()) rollback_blockchain_switching(popped, m_db->height());
}

bool Blockchain::rollback_blockchain_switching(std::list<block>& original_chain, std::uint64_t rollback_height) {
  std::list<popped_block> blocks;
  for (block& b : original_chain) {
    popped_block entry;
    entry.bl = b;
    blocks.push_back(std::move(entry));
  }
  return rollback_blockchain_switching(blocks, rollback_height);
}

bool Blockchain::rollback_blockchain_switching(std::list<popped_block>& original_chain,
                                               std::uint64_t rollback_height) {
  MTRACE("Blockchain::rollback_blockchain_switching");
  lattis::scoped_lock lock(m_chain_lock);
  // The listeners knew the blocks put back before they were popped.
  const bool was_switching = m_switching_chains;
  m_switching_chains = true;
  struct restore_flag {
    bool& flag;
    bool value;
    ~restore_flag() { flag = value; }
  } restore{m_switching_chains, was_switching};
  if (m_db->height() < rollback_height) return true;
  m_difficulty_window_height = 0;
  m_difficulty_window_reset = true;

  while (m_db->height() != rollback_height) pop_block_from_blockchain();

  update_next_cumulative_weight_limit();
  m_hard_fork->reorganize_from_chain_height(rollback_height);

  for (popped_block& original : original_chain) {
    block_verification_context bvc{};
    pool_supplement own_txs = supplement_of(original.txs);
    const bool added = handle_block_to_main_chain(original.bl, get_block_hash(original.bl), bvc, own_txs);
    if (!added || !bvc.m_added_to_main_chain) {
      MERROR("PANIC! failed to add (again) block while chain switching during the rollback!");
      return false;
    }
  }
  m_hard_fork->reorganize_from_chain_height(rollback_height);

  MINFO("Rollback to height " << rollback_height << " was successful.");
  if (!original_chain.empty()) MINFO("Restoration to previous blockchain successful as well.");
  return true;
}

}  // namespace nodara
