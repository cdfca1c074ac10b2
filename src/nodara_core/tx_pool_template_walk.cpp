#include "nodara_core/tx_pool_template_walk.h"

#include <atomic>

#include "misc_log_ex.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_core/tx_pool_key_images.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

namespace {

constexpr std::uint8_t REWARD_RULE_VERSION = 5;  // from here a template never lowers its total reward
std::atomic<bool> g_missing_meta_logged{false};

bool may_mine(relay_method method, bool include_do_not_relay, bool allow_stem) {
  const relay_category category = include_do_not_relay ? relay_category::legacy : relay_category::broadcasted;
  return relay_category_matches(method, category) || (allow_stem && method == relay_method::stem);
}

}  // namespace

std::uint64_t template_weight_limit(std::size_t median_weight, std::uint8_t version) {
  const std::uint64_t median = median_weight;
  const std::uint64_t limit = version < REWARD_RULE_VERSION ? (130 * median) / 100 : 2 * median;
  return limit - 600;
}

std::uint64_t coinbase_acceptance_threshold(std::uint64_t best_coinbase) {
  const float as_float = static_cast<float>(best_coinbase);
  // 2^64 itself (every value that rounds up past the largest integer) is held
  // at the largest integer rather than converted out of range.
  if (as_float >= 18446744073709551616.0f) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(as_float);
}

void reset_missing_meta_log_for_tests() { g_missing_meta_logged = false; }

bool walk_block_template(const sorted_tx_container& sorted, const template_walk_params& params,
                         template_walk_source& source, block& bl, template_walk_result& result) {
  result.total_weight = 0;
  result.fee = 0;
  const std::uint8_t version = params.version;
  std::uint64_t best_coinbase = 0;
  if (!get_block_reward(params.median_weight, 0, params.already_generated_coins, best_coinbase, version)) {
    MERROR("Failed to get block reward for empty block");
    return false;
  }
  const std::uint64_t empty_block_reward = best_coinbase;
  const std::uint64_t max_total_weight = template_weight_limit(params.median_weight, version);
  MDEBUG("Filling block template, median weight " << params.median_weight << ", " << sorted.size()
                                                  << " txes in the pool");

  key_image_set key_images;
  std::uint64_t& total_weight = result.total_weight;
  std::uint64_t& fee = result.fee;
  for (const sorted_tx_entry& entry : sorted) {
    txpool_tx_meta_t meta;
    if (!source.get_meta(entry.id, meta)) {
      if (!g_missing_meta_logged.exchange(true)) {
        MERROR("  failed to find tx meta: " << entry.id << " (will only print once)");
      }
      continue;
    }
    const relay_method method = meta.get_relay_method();
    MDEBUG("Considering " << entry.id << ", weight " << meta.weight << ", current block weight " << total_weight
                          << "/" << max_total_weight << ", current coinbase " << print_money(best_coinbase)
                          << ", relay method " << static_cast<unsigned>(method));
    if (!may_mine(method, params.include_do_not_relay, params.allow_stem)) {
      MDEBUG("  tx relay method is " << static_cast<unsigned>(method));
      continue;
    }
    if (meta.pruned) {
      MDEBUG("  tx is pruned");
      continue;
    }
    const std::uint64_t grown_weight = total_weight + meta.weight;
    if (grown_weight > max_total_weight) {
      MDEBUG("  would exceed maximum block weight");
      continue;
    }
    std::uint64_t coinbase = 0;
    if (version >= REWARD_RULE_VERSION) {
      std::uint64_t block_reward = 0;
      if (!get_block_reward(params.median_weight, grown_weight, params.already_generated_coins, block_reward,
                            version)) {
        MDEBUG("  would exceed maximum block weight");
        continue;
      }
      coinbase = block_reward + fee + meta.fee;
      if (coinbase < coinbase_acceptance_threshold(best_coinbase)) {
        MDEBUG("  would decrease coinbase to " << print_money(coinbase));
        continue;
      }
    } else if (total_weight > params.median_weight) {
      MDEBUG("  would exceed median block weight");
      break;
    }

    transaction tx;
    if (!source.ready(entry.id, meta, tx)) {
      MDEBUG("  not ready to go");
      continue;
    }
    if (have_key_images(key_images, tx)) {
      MDEBUG("  key images already seen");
      continue;
    }
    bl.tx_hashes.push_back(entry.id);
    total_weight = grown_weight;
    fee += meta.fee;
    if (version >= REWARD_RULE_VERSION) best_coinbase = coinbase;
    append_key_images(key_images, tx);
    MDEBUG("  added, new block weight " << total_weight << "/" << max_total_weight << ", coinbase "
                                        << print_money(best_coinbase));
  }

  if (version < REWARD_RULE_VERSION) {
    // The walk never priced the grown block here: the block of the final
    // weight earns its reward plus the fees (the empty block's reward when
    // that weight earns none, which the limit of 130 % rules out).
    std::uint64_t block_reward = 0;
    if (!get_block_reward(params.median_weight, total_weight, params.already_generated_coins, block_reward,
                          version)) {
      block_reward = empty_block_reward;
    }
    best_coinbase = block_reward + fee;
  }
  result.expected_reward = best_coinbase;
  MDEBUG("Block template filled with " << bl.tx_hashes.size() << " txes, weight " << total_weight << "/"
                                       << max_total_weight << ", coinbase " << print_money(best_coinbase)
                                       << " (including " << print_money(fee) << " in fees)");
  return true;
}

}  // namespace nodara
