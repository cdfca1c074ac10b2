/*
 * Keeps transactions in a map sorted by id and stamps each new entry with an arrival number, which
 * the block template sorts by. The methods that read or change this state take m_lock themselves
 * and hold it until they return. The cookie goes up by one whenever a transaction enters or leaves
 * the map, so an equal cookie means the same contents. Calls about chain changes and validation
 * are only recorded and leave the map alone.
 */
#include "support/standin_tx_pool.h"

#include <algorithm>
#include <stdexcept>

#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"

namespace test_support {

bool standin_tx_pool::add_tx(nodara::transaction& tx, const crypto::hash& id, const nodara::blobdata& blob,
                             std::uint64_t tx_weight, nodara::tx_verification_context& tvc,
                             nodara::relay_method tx_relay, bool, std::uint8_t, std::uint8_t) {
  lattis::scoped_lock guard(m_lock);
  // Tested before the refusals, so an id in both sets throws. Nothing has been changed by then:
  // the map, the arrival counter, the cookie and tvc stay as they were.
  if (m_throwing.count(id)) throw std::runtime_error("the pool failed");
  if (m_refused.count(id)) {
    tvc.m_verification_failed = true;
    return false;
  }
  entry e;
  e.tx = tx;
  e.blob = blob;
  e.weight = tx_weight;
  e.fee = nodara::get_tx_fee(tx);
  e.relay = tx_relay;
  e.order = m_next_order++;
  // emplace keeps the entry already held when the id is a duplicate, along with its relay method
  // and arrival number. The call still returns true, but m_added_to_pool is false and the cookie
  // stays. Adding A, A and B gives A order 0 and B order 2, with the cookie up by 2: the second A
  // used up number 1.
  const bool added = m_txs.emplace(id, std::move(e)).second;
  tvc.m_added_to_pool = added;
  if (added) ++m_cookie;
  return true;
}

bool standin_tx_pool::add_tx(nodara::transaction& tx, nodara::tx_verification_context& tvc,
                             nodara::relay_method tx_relay, bool relayed, std::uint8_t version,
                             std::uint8_t verified_version) {
  const nodara::blobdata blob = nodara::tx_to_blob(tx);
  // Ends before the other overload is reached, so tvc stays as the caller passed it.
  if (blob.empty()) return false;
  const crypto::hash id = nodara::get_transaction_hash(tx);
  // The lock is taken inside this call, so serializing and hashing run without it.
  return add_tx(tx, id, blob, nodara::get_transaction_weight(tx, blob.size()), tvc, tx_relay, relayed, version,
                verified_version);
}

bool standin_tx_pool::take_tx(const crypto::hash& id, nodara::transaction& tx, nodara::blobdata& txblob,
                              std::size_t& tx_weight, std::uint64_t& fee, bool& relayed, bool& do_not_relay,
                              bool& double_spend_seen, bool& pruned, bool) {
  lattis::scoped_lock guard(m_lock);
  // Comes before the lookup: a listed id throws even when it is not held, and a held one stays in
  // the pool.
  if (m_throwing_take.count(id)) throw std::runtime_error("the pool failed");
  const auto it = m_txs.find(id);
  if (it == m_txs.end()) return false;
  // Copied out before the erase below, which ends the entry's life. When the id is not held, no
  // output argument is written.
  tx = it->second.tx;
  txblob = it->second.blob;
  tx_weight = it->second.weight;
  fee = it->second.fee;
  relayed = true;
  do_not_relay = it->second.relay == nodara::relay_method::none;
  double_spend_seen = false;
  pruned = false;
  m_txs.erase(it);
  ++m_cookie;
  return true;
}

bool standin_tx_pool::have_tx(const crypto::hash& id, nodara::relay_category tx_category) const {
  lattis::scoped_lock guard(m_lock);
  const auto it = m_txs.find(id);
  // A held transaction whose relay method is outside the category counts as absent here, while
  // holds() ignores the category.
  return it != m_txs.end() && nodara::relay_category_matches(it->second.relay, tx_category);
}

bool standin_tx_pool::get_transaction_info(const crypto::hash& id, nodara::tx_details& td, bool,
                                           bool include_blob) const {
  lattis::scoped_lock guard(m_lock);
  const auto it = m_txs.find(id);
  if (it == m_txs.end()) return false;
  td.tx = it->second.tx;
  // Without include_blob the caller's tx_blob keeps its old value, yet blob_size is still filled
  // in.
  if (include_blob) td.tx_blob = it->second.blob;
  td.blob_size = it->second.blob.size();
  td.weight = it->second.weight;
  td.fee = it->second.fee;
  return true;
}

void standin_tx_pool::get_transactions(std::vector<nodara::transaction>& txs, bool) const {
  lattis::scoped_lock guard(m_lock);
  for (const auto& e : m_txs) txs.push_back(e.second.tx);
}

bool standin_tx_pool::fill_block_template(nodara::block& bl, std::size_t median_weight,
                                          std::uint64_t already_generated_coins, std::size_t& total_weight,
                                          std::uint64_t& fee, std::uint64_t& expected_reward, std::uint8_t version,
                                          bool) {
  lattis::scoped_lock guard(m_lock);
  // Pointers to the map's own elements save copying whole transactions. They stay valid because
  // the lock is held and the map is not changed meanwhile.
  std::vector<const std::pair<const crypto::hash, entry>*> in_order;
  for (const auto& e : m_txs) in_order.push_back(&e);
  std::sort(in_order.begin(), in_order.end(), [](auto a, auto b) { return a->second.order < b->second.order; });
  total_weight = 0;
  fee = 0;
  // Room for the miner transaction below the full reward zone, so that the
  // reward never takes a penalty.
  const std::size_t limit = nodara::get_min_block_weight(version) - 600;
  for (const auto* e : in_order) {
    // Skips what does not fit instead of stopping, so a later, lighter transaction can still get
    // in. With a limit of 1000 and weights 600, 500 and 300 in arrival order, 600 and 300 are
    // taken, 900 in total. A sum equal to the limit fits.
    if (total_weight + e->second.weight > limit) continue;
    bl.tx_hashes.push_back(e->first);
    total_weight += e->second.weight;
    fee += e->second.fee;
  }
  std::uint64_t reward = 0;
  // On failure the hashes, total_weight and fee are already written; only expected_reward is
  // untouched.
  if (!nodara::get_block_reward(median_weight, total_weight, already_generated_coins, reward, version)) return false;
  expected_reward = reward + fee;
  return true;
}

void standin_tx_pool::get_block_template_backlog(std::vector<nodara::tx_block_template_backlog_entry>& backlog,
                                                 bool) const {
  lattis::scoped_lock guard(m_lock);
  for (const auto& e : m_txs) backlog.push_back({e.first, e.second.weight, e.second.fee});
}

std::uint64_t standin_tx_pool::cookie() const {
  lattis::scoped_lock guard(m_lock);
  return m_cookie;
}

bool standin_tx_pool::on_blockchain_inc(std::uint64_t, const crypto::hash&) {
  lattis::scoped_lock guard(m_lock);
  ++m_inc_calls;
  return true;
}

bool standin_tx_pool::on_blockchain_dec(std::uint64_t, const crypto::hash&) {
  lattis::scoped_lock guard(m_lock);
  ++m_dec_calls;
  return true;
}

std::size_t standin_tx_pool::validate(std::uint8_t version) {
  lattis::scoped_lock guard(m_lock);
  m_validated.push_back(version);
  return 0;
}

void standin_tx_pool::take_tx_for_tests(const crypto::hash& id) {
  lattis::scoped_lock guard(m_lock);
  // erase returns 0 for an id not held, so the cookie moves only on a real removal. Ids set to
  // throw on take are not looked at here.
  if (m_txs.erase(id)) ++m_cookie;
}

std::size_t standin_tx_pool::size() const {
  lattis::scoped_lock guard(m_lock);
  return m_txs.size();
}

bool standin_tx_pool::holds(const crypto::hash& id) const {
  lattis::scoped_lock guard(m_lock);
  return m_txs.count(id) != 0;
}

std::vector<crypto::hash> standin_tx_pool::ids() const {
  lattis::scoped_lock guard(m_lock);
  std::vector<crypto::hash> out;
  for (const auto& e : m_txs) out.push_back(e.first);
  return out;
}

}  // namespace test_support
