// Blocks onto the chain: found by the miner or submitted by RPC, downloaded
// in batches while synchronising, or announced alone by a peer. All of them
// pass under the incoming lock, so no block meets a transaction admission.
#include <stdexcept>
#include <unordered_set>

#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_core/core.h"
#include "nodara_core/failure_of.h"
#include "nodara_core/incoming_batch.h"
#include "nodara_core/refusal.h"
#include "nodara_core/what_follows.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// Bytes a block blob may exceed the block weight limit by.
constexpr std::uint64_t BLOCK_SIZE_SANITY_LEEWAY = 100;

// Resumes the miner on every way out of a found block's handling.
class miner_pause {
 public:
  explicit miner_pause(miner& m) : m_miner(m) { m_miner.pause(); }
  ~miner_pause() { m_miner.resume(); }
  miner_pause(const miner_pause&) = delete;
  miner_pause& operator=(const miner_pause&) = delete;

 private:
  miner& m_miner;
};

}  // namespace

block_complete_entry get_block_complete_entry(const block& b, const transaction_pool& pool) {
  const std::unordered_set<crypto::hash> unique(b.tx_hashes.begin(), b.tx_hashes.end());
  if (unique.size() != b.tx_hashes.size()) {
    MERROR("Duplicate transaction hashes in block");
    throw std::runtime_error("Duplicate transaction hashes in block");
  }
  block_complete_entry entry;
  entry.pruned = false;
  entry.block = block_to_blob(b);
  entry.block_weight = 0;
  for (const crypto::hash& id : b.tx_hashes) {
    blobdata txblob;
    if (!pool.get_transaction_blob(id, txblob, relay_category::all)) {
      MERROR("Transaction not found in pool");
      throw std::runtime_error("Transaction not found in pool");
    }
    entry.txs.emplace_back(std::move(txblob), crypto::null_hash);
  }
  return entry;
}

bool core::handle_block_found(block& b, block_verification_context& bvc) {
  bvc = block_verification_context{};
  what_follows next{};
  {
    miner_pause paused(m_miner);

    std::vector<block_complete_entry> entries;
    try {
      entries.push_back(get_block_complete_entry(b, m_pool));
    } catch (const std::exception&) {
      return false;
    }

    incoming_batch batch(*this, entries, /*force_sync=*/true);
    if (!batch.prepared()) {
      batch.end(bvc);
      MERROR("Block found, but failed to prepare to add");
      return false;
    }
    // The block goes in as a peer's would, so that whatever the chain throws
    // is classed where it is caught: an exception would otherwise end the
    // miner thread that found the block, and the process with it.
    pool_supplement extra;
    const bool added = batch.add(entries.front().block, &b, bvc, extra);
    next = what_follows_from(batch.end(bvc));
    // A block the node's own failure kept off the chain is not relayed: the
    // chain or the cleanup said why. It is not tried again here: whoever
    // found it hands in the next.
    switch (next.wait) {
      case wait_cause::none:
      case wait_cause::clock:  // refused below, as a block failing its checks is
        break;
      case wait_cause::store:
      case wait_cause::damage:
        MERROR("Block found, but the store did not keep it: " << get_block_hash(b));
        return false;
      case wait_cause::machine:
        MERROR("Block found, but not checked for want of this machine's memory: " << get_block_hash(b));
        return false;
    }
    if (!added) return false;
    follow_new_top_in_miner();
  }

  if (!next.relayed) {
    MERROR("mined block failed verification");
    return false;
  }
  if (bvc.m_added_to_main_chain) {
    NOTIFY_NEW_WISPEN_BLOCK::request_t arg{};
    arg.current_blockchain_height = get_block_height(b) + 1;
    arg.b.pruned = false;
    arg.b.block = block_to_blob(b);
    arg.b.block_weight = 0;
    nodara_connection_context exclude_context{};
    m_protocol.load()->relay_block(arg, exclude_context);
  }
  return true;
}

bool core::check_incoming_block_size(const blobdata& block_blob) const {
  const std::uint64_t limit = m_blockchain.get_current_cumulative_block_weight_limit() + BLOCK_SIZE_SANITY_LEEWAY;
  if (block_blob.size() > limit) {
    MINFO("WRONG BLOCK BLOB, sanity check failed on size " << block_blob.size() << ", rejected");
    return false;
  }
  return true;
}

void core::follow_new_top_in_miner() {
  try {
    m_miner.on_chain_changed();
  } catch (const std::exception& e) {
    MERROR("The miner's block template could not follow the new top: " << e.what());
  }
}

bool core::handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                 pool_supplement& extra) {
  bvc = block_verification_context{};
  try {
    if (!check_incoming_block_size(block_blob)) return refused(bvc);  // the size check logged why
    block parsed;
    if (b == nullptr) {
      crypto::hash id;
      if (!parse_and_validate_block_from_blob(to_blobdata_ref(block_blob), parsed, id))
        return REFUSE(bvc, Info, "nd", "Failed to parse and validate new block");
      b = &parsed;
    }
    m_blockchain.add_new_block(*b, bvc, extra);
    // Damage met without an exception leaving the chain (the pool's store
    // refusing an alternative block's transaction, say) was logged where it
    // was met.
    if (class_block_failure(bvc, m_blockchain.get_db(), nullptr) == failure_kind::store_damaged)
      stop_adding_for_damage("The database is damaged where the log above says");
    return true;
  } catch (const std::exception& e) {
    MERROR("Exception at [" << "core::handle_incoming_block()" << "], what=" << e.what());
    if (class_block_failure(bvc, m_blockchain.get_db(), &e) == failure_kind::store_damaged)
      stop_adding_for_damage(e.what());
  } catch (...) {
    MERROR("Exception at [" << "core::handle_incoming_block()" << "], generic exception \"...\"");
  }
  return false;
}

bool core::handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc) {
  pool_supplement extra;
  return handle_incoming_block(block_blob, b, bvc, extra);
}

bool core::handle_single_incoming_block(const blobdata& block_blob, const block* b,
                                        block_verification_context& bvc, pool_supplement& extra,
                                        bool update_miner_blocktemplate) {
  std::uint64_t bytes = block_blob.size();
  for (const auto& tx : extra.txs_by_txid) bytes += tx.second.second.size();

  incoming_batch batch(*this, incoming_batch::one_block{bytes});
  if (!batch.prepared()) {
    // The preparation does not look at the block: its failure is the store's.
    batch.end(bvc);
    return false;
  }
  const bool handled = batch.add(block_blob, b, bvc, extra);
  const bool stored = !is_own_failure(batch.end(bvc));
  if (handled && stored && update_miner_blocktemplate && bvc.m_added_to_main_chain) follow_new_top_in_miner();
  return handled && stored;
}

void core::stop_adding_for_damage(const std::string& damage) {
  if (m_store_damaged.exchange(true)) return;
  MCERROR("global", damage << ": no more blocks are added to the damaged store, and the node goes on serving what it "
                              "holds. To sync again, stop the node, then delete the existing database and resync.");
}

}  // namespace nodara
