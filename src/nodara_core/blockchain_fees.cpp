// The fee rules: the base fee derived from the block reward and a median block
// weight (per kB before version 8, per byte from it, with formulas that change
// at versions 5, 8 and 15), the check of one transaction's fee, the estimates
// wallets use, and the long-term weight recorded for a new block.
//
// Amounts are 64-bit atomic units and divisions truncate, in the order given;
// the 128-bit products are exact.
#include <algorithm>

#include <boost/multiprecision/cpp_int.hpp>

#include "common/perf_timer.h"
#include "log/misc_log_ex.h"
#include "misc_utils.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/chain_windows.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// The MDEBUG and MERROR lines below go out under this category, while MCERROR names its own, as
// check_fee does with verify.
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

using uint128 = boost::multiprecision::uint128_t;

// Fee per kB below version 4, and the per-kB base below version 5.
constexpr std::uint64_t FEE_PER_KB_OLD = 2000000000;
// The per-kB base from version 5 to 7.
constexpr std::uint64_t FEE_PER_KB_V5 = 400000000;
// The reference block reward of the per-kB formula, and the stand-in reward
// when none can be computed.
constexpr std::uint64_t DYNAMIC_FEE_REFERENCE_REWARD = 10000000000000;
// Fees below version 8, and needed fees from it, are multiples of this.
constexpr std::uint64_t FEE_QUANTIZATION = 10000;
// The factor of the lowest tier, shared by the per-byte base fee and the first 2021 estimate. The
// two medium factors are 4 and 16 times this one.
constexpr std::uint64_t FEE_FACTOR = 3000;
constexpr std::uint64_t FEE_FACTOR_MEDIUM_LOW = 12000;
constexpr std::uint64_t FEE_FACTOR_MEDIUM_HIGH = 48000;
// Unlike the other factors this one never multiplies the reward: it only appears in the divisor
// that shapes the highest tier.
constexpr std::uint64_t FEE_FACTOR_HIGH = 96000;
// A fee up to this fraction below the needed fee still passes.
constexpr std::uint64_t FEE_TOLERANCE_DIVISOR = 50;
// The plain estimate silently clamps to this bound, while the 2021 estimate throws above its own.
constexpr std::uint64_t MAX_GRACE_BLOCKS = 99;
constexpr std::uint64_t MAX_GRACE_BLOCKS_2021 = 100;

// Drops everything above bit 63 without a sign of it: a value of 2^64 + 5 comes back as 5.
std::uint64_t low64(const uint128& value) { return static_cast<std::uint64_t>(value & std::numeric_limits<std::uint64_t>::max()); }

}  // namespace

// False means no reward could be computed. check_fee then refuses the transaction, while the
// estimates go on with the reference reward.
bool Blockchain::fee_block_reward(std::uint8_t version, std::uint64_t& reward) const {
  // The reward of a one-byte block at the current median, over the coins
  // generated up to the top: what every fee rule scales by.
  const std::uint64_t db_height = m_db->height();
  // An empty chain has no top block, and height 0 minus 1 would wrap around, so the coins count as
  // 0 there.
  const std::uint64_t already_generated_coins = db_height ? m_db->get_block_already_generated_coins(db_height - 1) : 0;
  return get_block_reward(m_current_weight_limit / 2, 1, already_generated_coins, reward, version);
}

// The unit of the result depends on the version, so a caller must multiply by bytes from
// PER_BYTE_FEE_VERSION on and by started kB before it. A small median is raised to the version's
// minimum first, which caps the fee that near-empty blocks can cause.
std::uint64_t Blockchain::get_dynamic_base_fee(std::uint64_t block_reward, std::size_t median_block_weight,
                                               std::uint8_t version) {
  const std::uint64_t min_block_weight = get_min_block_weight(version);
  std::uint64_t median = median_block_weight;
  if (median < min_block_weight) median = min_block_weight;

  if (version >= PER_BYTE_FEE_VERSION) {
    // Example with reward 600000000000 and both median and minimum weight at 300000: the product
    // over the median is 6000000000. Dividing by 300000 again gives 20000, from which the 2021
    // rule returns 19000 and the earlier per-byte rule 4000.
    uint128 q = uint128(block_reward) * FEE_FACTOR / median;
    if (version >= SCALING_2021_VERSION) {
      q /= median;
      const std::uint64_t x = low64(q);
      // Takes off a twentieth, truncated, so values below 20 stay whole. The lower bound of 1
      // keeps a large median from making transactions free.
      return x == 0 ? 1 : x - x / 20;
    }
    // The second divisor is the fixed minimum here, so the fee falls in proportion to the median;
    // under the 2021 rule it falls with the median's square.
    q /= min_block_weight;
    return low64(q) / 5;
  }

  const std::uint64_t base = version >= LOWER_KB_FEE_BASE_VERSION ? FEE_PER_KB_V5 : FEE_PER_KB_OLD;
  // At the minimum weight the base comes through unchanged, and a median of twice the minimum
  // halves it, 400000000 becoming 200000000. The reward then scales this figure against the
  // reference reward.
  const std::uint64_t unscaled = base * min_block_weight / median;
  const std::uint64_t lo = low64(uint128(block_reward) * unscaled / DYNAMIC_FEE_REFERENCE_REWARD);
  // Rounds up to the next multiple: 100000001 becomes 100010000, while 0 stays 0.
  const std::uint64_t qlo = (lo + FEE_QUANTIZATION - 1) / FEE_QUANTIZATION * FEE_QUANTIZATION;
  MDEBUG("lo " << print_money(lo) << ", qlo " << print_money(qlo) << ", mask " << FEE_QUANTIZATION);
  return qlo;
}

// Works out the needed fee by the rule of the current version, then compares with a small
// tolerance. A false result covers both a fee too low, which is logged, and a reward that could
// not be computed.
bool Blockchain::check_fee(std::size_t tx_weight, std::uint64_t fee) const {
  const std::uint8_t version = m_hard_fork->get_current_version();
  std::uint64_t needed_fee;
  if (version < DYNAMIC_FEE_VERSION) {
    MDEBUG("Using " << print_money(FEE_PER_KB_OLD) << "/kB fee");
    // A started kB counts as a full one: a weight of 1025 pays for 2.
    needed_fee = FEE_PER_KB_OLD * (tx_weight / 1024 + (tx_weight % 1024 ? 1 : 0));
  } else {
    std::uint64_t base_reward;
    if (!fee_block_reward(version, base_reward)) return false;
    if (version >= PER_BYTE_FEE_VERSION) {
      std::uint64_t fee_weight = m_current_weight_limit / 2;
      // A smaller median means a higher fee, so taking the lower of the two keeps a short burst of
      // large blocks from making fees cheap. The plain estimate repeats this choice and must
      // change together with it.
      if (version >= LONG_TERM_WEIGHT_VERSION) fee_weight = std::min<std::uint64_t>(fee_weight, m_long_term_effective_median);
      const std::uint64_t fee_per_byte = get_dynamic_base_fee(base_reward, fee_weight, version);
      MDEBUG("Using " << print_money(fee_per_byte) << "/byte fee");
      needed_fee = tx_weight * fee_per_byte;
      // The rounding applies to the whole fee, not to the rate: 1500 bytes at 19001 cost 28501500,
      // which becomes 28510000.
      needed_fee = (needed_fee + FEE_QUANTIZATION - 1) / FEE_QUANTIZATION * FEE_QUANTIZATION;
    } else {
      const std::uint64_t fee_per_kb = get_dynamic_base_fee(base_reward, m_current_weight_limit / 2, version);
      MDEBUG("Using " << print_money(fee_per_kb) << "/kB fee");
      needed_fee = fee_per_kb * (tx_weight / 1024 + (tx_weight % 1024 ? 1 : 0));
    }
  }
  // A needed fee of 1000000 lets 980000 through and refuses 979999.
  if (fee < needed_fee - needed_fee / FEE_TOLERANCE_DIVISOR) {
    MCERROR("verify", "transaction fee is not enough: " << print_money(fee)
                                                        << ", minimum fee: " << print_money(needed_fee));
    return false;
  }
  return true;
}

// Predicts a fee that should still do after grace_blocks more blocks, by acting as if those blocks
// had already come in at the smallest weight, which pulls the median down and the fee up. The
// result is per kB or per byte, as in get_dynamic_base_fee.
std::uint64_t Blockchain::get_dynamic_base_fee_estimate(std::uint64_t grace_blocks) const {
  const std::uint8_t version = m_hard_fork->get_current_version();
  if (version < DYNAMIC_FEE_VERSION) return FEE_PER_KB_OLD;
  // Clamped before the 2021 branch, so the exception of that function cannot be raised from here.
  grace_blocks = std::min(grace_blocks, MAX_GRACE_BLOCKS);

  if (version >= SCALING_2021_VERSION) {
    std::vector<std::uint64_t> fees;
    get_dynamic_base_fee_estimate_2021_scaling(grace_blocks, fees);
    return fees[0];
  }

  const std::uint64_t min_block_weight = get_min_block_weight(version);
  std::vector<std::uint64_t> weights;
  // Fewer real weights are asked for, so that with the padding the total does not exceed the
  // window.
  get_last_n_blocks_weights(weights, SHORT_TERM_WINDOW - grace_blocks);
  weights.reserve(weights.size() + grace_blocks);
  for (std::uint64_t i = 0; i < grace_blocks; ++i) weights.push_back(min_block_weight);
  std::uint64_t median = lattis::misc_utils::median(weights);
  if (median <= min_block_weight) median = min_block_weight;

  std::uint64_t base_reward;
  if (!fee_block_reward(version, base_reward)) {
    MERROR("Failed to determine block reward, using placeholder " << print_money(DYNAMIC_FEE_REFERENCE_REWARD)
                                                                  << " as a high bound");
    // In the per-kB formula this value cancels against its own divisor, leaving the fee scaled by
    // the median alone.
    base_reward = DYNAMIC_FEE_REFERENCE_REWARD;
  }
  std::uint64_t fee_weight = median;
  if (version >= LONG_TERM_WEIGHT_VERSION) fee_weight = std::min<std::uint64_t>(fee_weight, m_long_term_effective_median);
  const std::uint64_t fee = get_dynamic_base_fee(base_reward, fee_weight, version);
  MDEBUG("Estimating " << grace_blocks << "-block fee at " << print_money(fee) << "/"
                       << (version >= PER_BYTE_FEE_VERSION ? "byte" : "kB"));
  return fee;
}

// Fills fees with exactly four tiers, lowest first, replacing what the vector held. Both medians
// are padded with weightless blocks, then bounded, and the tiers follow from them and the reward.
// The lock keeps the long-term median and the recent weights on the same chain state.
void Blockchain::get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks,
                                                            std::vector<std::uint64_t>& fees) const {
  lattis::scoped_lock lock(m_chain_lock);
  const std::uint8_t version = m_hard_fork->get_current_version();
  if (grace_blocks > MAX_GRACE_BLOCKS_2021) {
    MERROR("Grace blocks invalid In 2021 fee scaling estimate.");
    throw std::runtime_error("Grace blocks invalid In 2021 fee scaling estimate.");
  }

  // A copy: the estimate must not move the chain's own long-term median.
  lattis::misc_utils::rolling_median<std::uint64_t> long_term(m_long_term_rolling_median);
  for (std::uint64_t i = 0; i < grace_blocks; ++i) long_term.insert(0);
  // The zeros can drag the median down to nothing; the floor keeps the divisors below from
  // following it.
  const std::uint64_t Mlw = std::max(long_term.median(), LONG_TERM_MEDIAN_FLOOR);

  std::vector<std::uint64_t> weights;
  get_last_n_blocks_weights(weights, SHORT_TERM_WINDOW - grace_blocks);
  weights.reserve(weights.size() + grace_blocks);
  for (std::uint64_t i = 0; i < grace_blocks; ++i) weights.push_back(0);
  const std::uint64_t Msw = lattis::misc_utils::median(weights);
  // The short-term median counts only between the long-term one and a fixed multiple of it.
  const std::uint64_t Mnw = std::min(std::max(Msw, Mlw), MAX_MEDIAN_FACTOR * Mlw);

  std::uint64_t base_reward;
  if (!fee_block_reward(version, base_reward)) {
    MERROR("Failed to determine block reward, using placeholder " << print_money(DYNAMIC_FEE_REFERENCE_REWARD)
                                                                  << " as a high bound");
    base_reward = DYNAMIC_FEE_REFERENCE_REWARD;
  }

  // Mnw is at least Mlw when the factor above is 1 or more, so this comes out as Mlw.
  const std::uint64_t Mfw = std::min(Mnw, Mlw);
  // With reward 600000000000 and Mfw 300000 this gives 20000, and medium_low 80000. It leaves out
  // the twentieth that get_dynamic_base_fee takes off, so it lies above the 19000 found there.
  const std::uint64_t low = base_reward * FEE_FACTOR / (Mfw * Mfw);
  const std::uint64_t medium_low = base_reward * FEE_FACTOR_MEDIUM_LOW / (Mfw * Mfw);
  // One of the two median divisors is the fixed floor here, so this tier falls more slowly as
  // blocks grow.
  const std::uint64_t medium_high = base_reward * FEE_FACTOR_MEDIUM_HIGH / (Mfw * LONG_TERM_MEDIAN_FLOOR);
  // Continuing with a floor of 300000, medium_high is 320000. For Mnw 300000 the second term is
  // 4000000 and wins; for Mnw 1500000 it is 800000, and four times medium_high, 1280000, takes
  // over.
  const std::uint64_t high = std::max(4 * medium_high, Mfw * 4 * medium_high / (FEE_FACTOR_HIGH * Mnw / LONG_TERM_MEDIAN_FLOOR));

  fees.resize(4);
  fees[0] = round_money_up(low, 2);
  fees[1] = round_money_up(medium_low, 2);
  fees[2] = round_money_up(medium_high, 2);
  fees[3] = round_money_up(high, 2);
}

// Limits how far one block can move the long-term median by recording a clamped weight in place of
// the real one. Before LONG_TERM_WEIGHT_VERSION the weight is recorded as it is.
std::uint64_t Blockchain::get_next_long_term_block_weight(std::uint64_t block_weight) const {
  PERF_TIMER_UNIT(get_next_long_term_block_weight, 1000000);
  const std::uint64_t db_height = m_db->height();
  // On a chain shorter than the window all its blocks are used, which also keeps the start height
  // below from wrapping.
  const std::uint64_t nblocks = std::min<std::uint64_t>(m_long_term_weight_window, db_height);
  const std::uint8_t version = m_hard_fork->get_current_version();
  if (version < LONG_TERM_WEIGHT_VERSION) return block_weight;

  const std::uint64_t long_term_median =
      std::max(get_long_term_block_weight_median(db_height - nblocks, nblocks), LONG_TERM_MEDIAN_FLOOR);
  // Only growth is limited here: with a median of 300000 the recorded weight stops at 420000, and
  // small blocks keep their own.
  if (version < SCALING_2021_VERSION) return std::min(block_weight, long_term_median + long_term_median * 2 / 5);
  const std::uint64_t short_term_constraint = long_term_median + long_term_median * 7 / 10;
  // From the 2021 rule small blocks are raised too. With a median of 300000 the range is 176470 to
  // 510000, so a block of 100000 is recorded as 176470 and one of 600000 as 510000.
  const std::uint64_t floor = long_term_median * 10 / 17;
  return std::min(std::max(block_weight, floor), short_term_constraint);
}

}  // namespace nodara
