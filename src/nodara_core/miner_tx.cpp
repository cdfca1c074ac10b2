#include "nodara_core/miner_tx.h"

#include <vector>

#include "device/device.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_core/chain_windows.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "serialization"

namespace nodara {

namespace {

// Below version 2, chunks that add up to no more than this are paid as one
// dust output; from version 2 there is no dust.
constexpr std::uint64_t V1_DUST_THRESHOLD = 2000000000;
// At versions 2 and 3 the reward is paid in whole multiples of this.
constexpr std::uint64_t V2_V3_REWARD_UNIT = 100000000;
// Version 4 brought RingCT: transaction version 2 and folding of extra outputs.
constexpr std::uint8_t RINGCT_HARD_FORK = 4;
// From version 15 outputs carry view tags.
constexpr std::uint8_t VIEW_TAG_HARD_FORK = 15;
// Version 8 halved the share of a block one ordinary transaction may take.
constexpr std::uint8_t HALF_BLOCK_TX_HARD_FORK = 8;
// Room left in a block for its miner transaction.
constexpr std::uint64_t MINER_TX_RESERVED_WEIGHT = 600;

}  // namespace

std::vector<std::uint64_t> decompose_miner_reward(std::uint64_t reward, std::uint8_t hard_fork_version) {
  const std::uint64_t threshold = hard_fork_version < 2 ? V1_DUST_THRESHOLD : 0;
  std::vector<std::uint64_t> amounts;
  std::uint64_t dust = 0;
  bool dust_emitted = false;
  std::uint64_t order = 1;
  for (std::uint64_t rest = reward; rest != 0; rest /= 10, order *= 10) {
    const std::uint64_t chunk = (rest % 10) * order;
    if (dust + chunk <= threshold) {
      dust += chunk;
      continue;
    }
    if (dust != 0 && !dust_emitted) {
      amounts.push_back(dust);
      dust_emitted = true;
    }
    if (chunk != 0) amounts.push_back(chunk);
  }
  if (dust != 0 && !dust_emitted) amounts.push_back(dust);
  return amounts;
}

bool construct_miner_tx(std::size_t height, std::size_t median_weight, std::uint64_t already_generated_coins,
                        std::size_t current_block_weight, std::uint64_t fee,
                        const account_public_address& miner_address, transaction& tx, const blobdata& extra_nonce,
                        std::size_t max_outs, std::uint8_t hard_fork_version) {
  keypair tx_key;
  hw::get_device("default").generate_keys(tx_key.public_key, tx_key.secret_key);
  return construct_miner_tx_with_key(height, median_weight, already_generated_coins, current_block_weight, fee,
                                     miner_address, tx, extra_nonce, max_outs, hard_fork_version, tx_key);
}

bool construct_miner_tx_with_key(std::size_t height, std::size_t median_weight,
                                 std::uint64_t already_generated_coins, std::size_t current_block_weight,
                                 std::uint64_t fee, const account_public_address& miner_address, transaction& tx,
                                 const blobdata& extra_nonce, std::size_t max_outs, std::uint8_t hard_fork_version,
                                 const keypair& tx_key) {
  tx.vin.clear();
  tx.vout.clear();
  tx.extra.clear();

  add_tx_pub_key_to_extra(tx, tx_key.public_key);
  if (!extra_nonce.empty() && !add_extra_nonce_to_tx_extra(tx.extra, extra_nonce)) return false;
  if (!sort_tx_extra(tx.extra, tx.extra)) return false;

  std::uint64_t block_reward = 0;
  if (!get_block_reward(median_weight, current_block_weight, already_generated_coins, block_reward,
                        hard_fork_version)) {
    MWARNING("Block is too big");
    return false;
  }
  block_reward += fee;
  if (hard_fork_version == 2 || hard_fork_version == 3) block_reward -= block_reward % V2_V3_REWARD_UNIT;

  std::vector<std::uint64_t> out_amounts = decompose_miner_reward(block_reward, hard_fork_version);
  if (max_outs == 0) {
    MERROR("max_out must be non-zero");
    return false;
  }
  if (height == 0 || hard_fork_version >= RINGCT_HARD_FORK) {
    while (out_amounts.size() > max_outs) {
      out_amounts[1] += out_amounts[0];
      out_amounts.erase(out_amounts.begin());
    }
  } else if (out_amounts.size() > max_outs) {
    MERROR("max_out exceeded");
    return false;
  }

  std::uint64_t summary_amounts = 0;
  for (std::size_t n = 0; n < out_amounts.size(); ++n) {
    crypto::key_derivation derivation{};
    if (!crypto::generate_key_derivation(miner_address.view_public_key, tx_key.secret_key, derivation)) {
      MERROR("while creating outs: failed to generate_key_derivation(" << miner_address.view_public_key << ")");
      return false;
    }
    crypto::public_key out_eph_public_key{};
    if (!crypto::derive_public_key(derivation, n, miner_address.spend_public_key, out_eph_public_key)) {
      MERROR("while creating outs: failed to derive_public_key(" << n << ", " << miner_address.spend_public_key
                                                                 << ")");
      return false;
    }
    const bool use_view_tags = hard_fork_version >= VIEW_TAG_HARD_FORK;
    crypto::view_tag view_tag{};
    if (use_view_tags) crypto::derive_view_tag(derivation, n, view_tag);

    tx_out out;
    set_tx_out(out_amounts[n], out_eph_public_key, use_view_tags, view_tag, out);
    summary_amounts += out_amounts[n];
    tx.vout.push_back(out);
  }

  if (summary_amounts != block_reward) {
    MERROR("Failed to construct miner tx, summary_amounts = " << summary_amounts
                                                              << " not equal block_reward = " << block_reward);
    return false;
  }

  tx.version = hard_fork_version >= RINGCT_HARD_FORK ? 2 : 1;
  tx.unlock_time = height + MINED_MONEY_UNLOCK_WINDOW;
  tx.vin.push_back(txin_gen{height});
  tx.invalidate_caches();
  return true;
}

std::uint64_t max_transaction_weight(std::uint8_t version) {
  std::uint64_t weight = get_min_block_weight(version);
  if (version >= HALF_BLOCK_TX_HARD_FORK) weight >>= 1;
  return weight - MINER_TX_RESERVED_WEIGHT;
}

}  // namespace nodara
