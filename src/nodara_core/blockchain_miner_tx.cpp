// The two checks of a block's miner transaction: its form, which needs only
// the block, its height and the fork version; and its amounts, once the
// block's weight and fees are known.
#include <variant>

#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "misc_utils.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/chain_windows.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {
// Blocks whose weights give the reward median below version 12.
constexpr std::size_t REWARD_WINDOW = 100;
// From this version the miner transaction is of version 2 or later, without
// RingCT signatures, and the reward follows the chain's current median.
constexpr std::uint8_t MINER_TX_V2_VERSION = 12;
// At this version alone every output of the miner transaction is a
// decomposed amount.
constexpr std::uint8_t DECOMPOSED_MINER_OUTPUTS_VERSION = 3;
// From the first to the last of these versions a miner may claim less than
// the reward allows.
constexpr std::uint8_t PARTIAL_REWARD_FIRST_VERSION = 2;
constexpr std::uint8_t PARTIAL_REWARD_LAST_VERSION = 12;
}  // namespace

bool Blockchain::prevalidate_miner_transaction(const block& b, std::uint64_t height, std::uint8_t hf_version) {
  MTRACE("Blockchain::prevalidate_miner_transaction");
  const transaction& tx = b.miner_tx;
  if (tx.vin.size() != 1) {
    MERROR("coinbase transaction in the block has no inputs");
    return false;
  }
  const txin_gen* gen = std::get_if<txin_gen>(&tx.vin[0]);
  if (!gen) {
    MERROR("coinbase transaction in the block has the wrong type");
    return false;
  }
  if (tx.version <= 1 && hf_version >= MINER_TX_V2_VERSION) {
    MERROR("Invalid coinbase transaction version");
    return false;
  }
  if (hf_version >= MINER_TX_V2_VERSION && tx.version >= 2 && tx.rct_signatures.type != rct::RctNone) {
    MERROR("RingCT signatures not allowed in coinbase transactions");
    return false;
  }
  if (gen->height != height) {
    MWARNING("The miner transaction in block has invalid height: " << gen->height << ", expected: " << height);
    return false;
  }
  MDEBUG("Miner tx hash: " << lattis::string_tools::pod_to_hex(get_transaction_hash(tx)));
  if (tx.unlock_time != height + MINED_MONEY_UNLOCK_WINDOW) {
    MERROR("coinbase transaction transaction has the wrong unlock time=" << tx.unlock_time << ", expected "
                                                                         << height + MINED_MONEY_UNLOCK_WINDOW);
    return false;
  }
  if (!check_outs_overflow(tx)) {
    MERROR("miner transaction has money overflow in block " << lattis::string_tools::pod_to_hex(get_block_hash(b)));
    return false;
  }
  if (!check_output_types(tx, hf_version)) {
    MERROR("miner transaction has invalid output type(s) in block "
           << lattis::string_tools::pod_to_hex(get_block_hash(b)));
    return false;
  }
  return true;
}

bool Blockchain::validate_miner_transaction(const block& b, std::size_t cumulative_block_weight, std::uint64_t fee,
                                            std::uint64_t& base_reward, std::uint64_t already_generated_coins,
                                            bool& partial_block_reward, std::uint8_t version) {
  MTRACE("Blockchain::validate_miner_transaction");
  std::uint64_t money_in_use = 0;
  for (const tx_out& o : b.miner_tx.vout) money_in_use += o.amount;
  partial_block_reward = false;

  if (version == DECOMPOSED_MINER_OUTPUTS_VERSION) {
    for (const tx_out& o : b.miner_tx.vout) {
      if (!is_valid_decomposed_amount(o.amount)) {
        MCERROR("verify", "miner tx output " << print_money(o.amount) << " is not a valid decomposed amount");
        return false;
      }
    }
  }

  std::uint64_t median_weight;
  if (version >= MINER_TX_V2_VERSION) {
    median_weight = m_current_weight_median;
  } else {
    std::vector<std::uint64_t> last_blocks_weights;
    get_last_n_blocks_weights(last_blocks_weights, REWARD_WINDOW);
    median_weight = lattis::misc_utils::median(last_blocks_weights);
  }
  if (!get_block_reward(median_weight, cumulative_block_weight, already_generated_coins, base_reward, version)) {
    MCERROR("verify", "block weight " << cumulative_block_weight << " is bigger than allowed for this blockchain");
    return false;
  }
  if (base_reward + fee < money_in_use) {
    MCERROR("verify", "coinbase transaction spend too much money (" << print_money(money_in_use) << "). Block reward is "
                                                                     << print_money(base_reward + fee) << "("
                                                                     << print_money(base_reward) << "+"
                                                                     << print_money(fee) << "), cumulative_block_weight "
                                                                     << cumulative_block_weight);
    return false;
  }
  // From version 2 to 12 a miner may claim less than allowed; the block then
  // generates only what it claims. The subtraction wraps for a miner paying
  // out less than the fees, which the check below refuses.
  if (version >= PARTIAL_REWARD_FIRST_VERSION && version <= PARTIAL_REWARD_LAST_VERSION) {
    if (money_in_use - fee > base_reward) {
      MERROR("base reward calculation bug");
      return false;
    }
    if (base_reward + fee != money_in_use) partial_block_reward = true;
    base_reward = money_in_use - fee;
    return true;
  }
  if (base_reward + fee == money_in_use) return true;
  MDEBUG("coinbase transaction doesn't use full amount of block reward:  spent: " << money_in_use
                                                                                 << ",  block reward " << base_reward + fee
                                                                                 << "(" << base_reward << "+" << fee
                                                                                 << ")");
  return false;
}

}  // namespace nodara
