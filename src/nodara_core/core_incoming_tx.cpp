// Transactions from peers, RPC and ZeroMQ clients, and the relay side's
// reports of what it sent.
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/core.h"
#include "nodara_core/refusal.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// Methods whose transactions are, or are about to be, publicly visible.
bool is_legacy(relay_method method) { return relay_category_matches(method, relay_category::legacy); }

}  // namespace

bool core::handle_incoming_tx(const blobdata& tx_blob, tx_verification_context& tvc, relay_method tx_relay,
                              bool relayed) {
  tvc = tx_verification_context{};
  lattis::scoped_lock lock(m_incoming_lock);
  try {
    if (tx_blob.size() > get_max_tx_size()) {
      tvc.m_too_big = true;
      return REFUSE(tvc, Info, "nd", "WRONG TRANSACTION BLOB, too big size " << tx_blob.size() << ", rejected");
    }

    transaction tx;
    crypto::hash tx_hash;
    if (!parse_and_validate_tx_from_blob(to_blobdata_ref(tx_blob), tx, tx_hash, true))
      return REFUSE(tvc, Info, "nd", "Incoming transactions failed to parse, rejected");

    const std::uint64_t weight = get_transaction_weight(tx, tx_blob.size());
    if (!add_new_tx(tx, tx_hash, tx_blob, weight, tvc, tx_relay, relayed)) return false;

    if (tvc.m_verification_failed) {
      MCERROR("verify", "Transaction verification failed: " << tx_hash);
      return false;
    }
    if (tvc.m_verification_impossible) {
      MCERROR("verify", "Transaction verification impossible: " << tx_hash);
      return false;
    }
    if (tvc.m_added_to_pool)
      MDEBUG("tx added to pool: " << tx_hash);
    else
      MDEBUG("Transaction " << tx_hash << " not added to pool");
    return true;
  } catch (const std::exception& e) {
    MERROR("Exception at [" << "core::handle_incoming_tx()" << "], what=" << e.what());
  } catch (...) {
    MERROR("Exception at [" << "core::handle_incoming_tx()" << "], generic exception \"...\"");
  }
  return false;
}

bool core::add_new_tx(transaction& tx, const crypto::hash& tx_hash, const blobdata& blob, std::uint64_t tx_weight,
                      tx_verification_context& tvc, relay_method tx_relay, bool relayed) {
  // A transaction the pool holds privately goes on: the pool may raise its
  // relay method.
  if (m_pool.have_tx(tx_hash, relay_category::legacy)) {
    MDEBUG("tx " << tx_hash << "already have transaction in tx_pool");
    return true;
  }
  if (m_blockchain.have_tx(tx_hash)) {
    MDEBUG("tx " << tx_hash << " already have transaction in blockchain");
    return true;
  }

  const bool added = m_pool.add_tx(tx, tx_hash, blob, tx_weight, tvc, tx_relay, relayed,
                                   m_blockchain.get_current_hard_fork_version(), 0);
  if (added && !tvc.m_verification_failed && is_legacy(tvc.m_relay)) {
    std::vector<txpool_event> events;
    events.push_back(txpool_event{tx, tx_hash, blob.size(), tx_weight, true});
    m_blockchain.notify_txpool_event(std::move(events));
  }
  return added;
}

bool core::add_new_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed) {
  const crypto::hash tx_hash = get_transaction_hash(tx);
  const blobdata blob = tx_to_blob(tx);
  const std::uint64_t weight = get_transaction_weight(tx, blob.size());
  return add_new_tx(tx, tx_hash, blob, weight, tvc, tx_relay, relayed);
}

void core::on_transactions_relayed(lattis::span<const blobdata> tx_blobs, relay_method tx_relay) {
  lattis::scoped_lock lock(m_incoming_lock);
  std::vector<crypto::hash> hashes(tx_blobs.size());
  std::vector<transaction> txs(tx_blobs.size());
  for (std::size_t i = 0; i < tx_blobs.size(); ++i) {
    if (!parse_and_validate_tx_from_blob(to_blobdata_ref(tx_blobs[i]), txs[i], hashes[i], true)) {
      MERROR("Failed to parse relayed transaction");
      return;
    }
  }
  std::vector<bool> just_broadcasted;
  m_pool.set_relayed(hashes, tx_relay, just_broadcasted);
  if (is_legacy(tx_relay))
    notify_txpool_events(tx_blobs, lattis::span<const crypto::hash>(hashes.data(), hashes.size()),
                         just_broadcasted, lattis::span<const transaction>(txs.data(), txs.size()));
}

bool core::notify_txpool_events(lattis::span<const blobdata> tx_blobs, lattis::span<const crypto::hash> tx_hashes,
                                const std::vector<bool>& just_broadcasted, lattis::span<const transaction> txes) {
  if (tx_blobs.size() != tx_hashes.size() || tx_blobs.size() != just_broadcasted.size() ||
      tx_blobs.size() != txes.size())
    return false;
  bool any = false;
  for (const bool flag : just_broadcasted) any = any || flag;
  if (!any) return true;

  std::vector<txpool_event> events;
  events.reserve(txes.size());
  for (std::size_t i = 0; i < txes.size(); ++i) {
    const std::uint64_t weight = txes[i].pruned ? get_pruned_transaction_weight(txes[i])
                                                : get_transaction_weight(txes[i], tx_blobs[i].size());
    events.push_back(txpool_event{txes[i], tx_hashes[i], tx_blobs[i].size(), weight, just_broadcasted[i]});
  }
  m_blockchain.notify_txpool_event(std::move(events));
  return true;
}

}  // namespace nodara
