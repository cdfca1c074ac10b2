// The core's services with logic of their own: re-relay of pool
// transactions, the synchronisation step, key-image and coinbase queries,
// block templates, the test hooks that discard downloads, checkpoints.
#include <boost/uuid/nil_generator.hpp>
#include <limits>

#include "log/misc_log_ex.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/block_sync_size.h"
#include "nodara_core/core.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Redefined below the includes so that this category replaces one set by a header.
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

// Sorts the pool's due transactions into three batches and sends each non-empty one in a single
// call. Two fluff entries and one local entry, for example, make two calls. The result is true
// whether or not anything was sent, and the zones returned by the handler are not looked at.
bool core::relay_pool_transactions() {
  std::vector<transaction_pool::relayable_tx> txs;
  if (!m_pool.get_relayable_transactions(txs)) return true;

  std::vector<blobdata> broadcast, local, forward;
  for (auto& tx : txs) {
    // A reference into the tuple, so the pushes below move the blob out and leave the entry in txs
    // spent.
    blobdata& blob = std::get<1>(tx);
    switch (std::get<2>(tx)) {
      // A stem transaction that turns up here joins the broadcast batch and leaves as fluff, so
      // its stem phase ends with this call.
      case relay_method::stem:
      case relay_method::fluff:
      case relay_method::block:
        broadcast.push_back(std::move(blob));
        break;
      case relay_method::local:
        local.push_back(std::move(blob));
        break;
      case relay_method::forward:
        forward.push_back(std::move(blob));
        break;
      // Listed although it sends nothing, so the switch names its cases without a default and a
      // compiler can warn when a new method is not handled.
      case relay_method::none:
        break;
    }
  }

  const boost::uuids::uuid source = boost::uuids::nil_uuid();
  // Loaded once, so all batches of this call go to the same handler even if another is set
  // meanwhile.
  i_nodara_protocol* protocol = m_protocol.load();
  if (!broadcast.empty())
    protocol->relay_transactions(std::move(broadcast), source, lattis::net_utils::zone::public_, relay_method::fluff);
  if (!local.empty())
    protocol->relay_transactions(std::move(local), source, lattis::net_utils::zone::invalid, relay_method::local);
  // Forwarded transactions go out as stem, in contrast to the stem entries above, which go out as
  // fluff.
  if (!forward.empty())
    protocol->relay_transactions(std::move(forward), source, lattis::net_utils::zone::public_, relay_method::stem);
  return true;
}

std::size_t core::get_block_sync_size(std::uint64_t height) const {
  // The qualified name is needed: inside the class the plain name finds this member and hides the
  // free function.
  return nodara::get_block_sync_size(m_nettype, m_block_sync_size, height);
}

// Looks at the chain only; the pool has its own query below. Entry i of spent answers key image i,
// duplicates get an answer each, and an empty list gives an empty result.
bool core::are_key_images_spent(const std::vector<crypto::key_image>& key_im, std::vector<bool>& spent) const {
  spent.clear();
  for (const crypto::key_image& ki : key_im) spent.push_back(m_blockchain.have_tx_keyimg_as_spent(ki));
  return true;
}

bool core::are_key_images_spent_in_pool(const std::vector<crypto::key_image>& key_im,
                                        std::vector<bool>& spent) const {
  spent.clear();
  return m_pool.are_key_images_spent_in_pool(key_im, spent);
}

// Adds up newly created coins and fees over count blocks from start_offset. The sums are 128 bits
// wide because the 64-bit amounts of many blocks together could overflow.
std::pair<boost::multiprecision::uint128_t, boost::multiprecision::uint128_t> core::get_coinbase_tx_sum(
    std::uint64_t start_offset, std::size_t count) {
  boost::multiprecision::uint128_t emission = 0;
  boost::multiprecision::uint128_t fees = 0;
  // Returns before the range is computed, since count - 1 would wrap for zero. Otherwise the range
  // includes both ends: start 100 and count 10 end at 109.
  if (count == 0) return {emission, fees};

  // A count reaching past the largest height walks to the chain's end
  // instead of wrapping around to a height below the start.
  const std::uint64_t last = count - 1 > std::numeric_limits<std::uint64_t>::max() - start_offset
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : start_offset + count - 1;
  // The walk reads the blocks inside a snapshot of the store, which serves
  // their transactions too: the chain lock is not taken in it.
  m_blockchain.for_blocks_range(start_offset, last, [&](std::uint64_t, const crypto::hash&, const block& b) {
    // The coinbase pays out new coins and the block's fees together, so the fees are taken off
    // below. A coinbase of 1050 with fees of 50 adds 1000 to the emission and 50 to the fees.
    const std::uint64_t coinbase_amount = get_outs_money_amount(b.miner_tx);
    std::vector<transaction> txs;
    std::vector<crypto::hash> missed;
    m_blockchain.get_transactions_in_snapshot(b.tx_hashes, txs, missed, true);
    std::uint64_t tx_fee_amount = 0;
    for (const transaction& tx : txs) tx_fee_amount += get_tx_fee(tx);
    // Wraps as a 64-bit difference, as the emission of one block always fits.
    emission += static_cast<std::uint64_t>(coinbase_amount - tx_fee_amount);
    fees += tx_fee_amount;
    return true;
  });
  return {emission, fees};
}

// The short form passes no previous block and includes transactions marked as not to be relayed;
// callers that need to choose either use the overload below.
bool core::get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                              std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                              std::uint64_t& seed_height, crypto::hash& seed_hash) {
  return m_blockchain.create_block_template(b, nullptr, adr, diffic, height, expected_reward, ex_nonce,
                                            seed_height, seed_hash, true);
}

bool core::get_block_template(block& b, const crypto::hash* prev_block, const account_public_address& adr,
                              difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                              const blobdata& ex_nonce, std::uint64_t& seed_height, crypto::hash& seed_hash,
                              bool include_do_not_relay) {
  return m_blockchain.create_block_template(b, prev_block, adr, diffic, height, expected_reward, ex_nonce,
                                            seed_height, seed_hash, include_do_not_relay);
}

// The limit itself still counts as below: with 1000, heights up to 1000 give true and 1001 gives
// false. Zero switches the limit off and gives true at any height.
bool core::below_drop_download_height() const {
  return m_drop_download_height == 0 || m_blockchain.get_current_blockchain_height() <= m_drop_download_height;
}

void core::set_checkpoints(checkpoints&& chk_pts) { m_blockchain.set_checkpoints(std::move(chk_pts)); }

}  // namespace nodara
