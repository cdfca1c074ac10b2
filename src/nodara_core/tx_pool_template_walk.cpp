#include "nodara_core/tx_pool_template_walk.h"

#include <atomic>

#include "log/misc_log_ex.h"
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

// The running state of one walk: the weight limit it keeps to, the total
// reward of the best template so far, and the key images the transactions
// taken spend.
struct template_walk_state {
  std::uint64_t max_total_weight = 0;
  std::uint64_t best_coinbase = 0;
  key_image_set key_images;
};

// What taking the next transaction would make of the template.
struct template_walk_candidate {
  std::uint64_t grown_weight = 0;
  std::uint64_t coinbase = 0;
};

enum class template_walk_fit { take, skip, stop };

// The stored record of a sorted entry; a missing one is logged once.
bool read_template_walk_meta(template_walk_source& source, const crypto::hash& id, txpool_tx_meta_t& meta) {
  if (!source.get_meta(id, meta)) {
    if (!g_missing_meta_logged.exchange(true)) {
      MERROR("  failed to find tx meta: " << id << " (will only print once)");
    }
    return false;
  }
  return true;
}

// Whether the record alone lets the caller mine the transaction: its relay
// method, and a stored form that is not pruned.
bool template_walk_minable(const crypto::hash& id, const txpool_tx_meta_t& meta, const template_walk_params& params,
                           const template_walk_state& state, std::uint64_t total_weight) {
  const relay_method method = meta.get_relay_method();
  MDEBUG("Considering " << id << ", weight " << meta.weight << ", current block weight " << total_weight << "/"
                        << state.max_total_weight << ", current coinbase " << print_money(state.best_coinbase)
                        << ", relay method " << static_cast<unsigned>(method));
  if (!may_mine(method, params.include_do_not_relay, params.allow_stem)) {
    MDEBUG("  tx relay method is " << static_cast<unsigned>(method));
    return false;
  }
  if (meta.pruned) {
    MDEBUG("  tx is pruned");
    return false;
  }
  return true;
}

// Whether the template grown by the transaction stays under the weight limit
// and, from version 5 on, earns no less than the best template so far; below
// version 5 the walk stops once the template passed the median weight.
template_walk_fit fit_template_walk_candidate(const txpool_tx_meta_t& meta, const template_walk_params& params,
                                              std::uint8_t version, const template_walk_state& state,
                                              const template_walk_result& result,
                                              template_walk_candidate& candidate) {
  candidate.grown_weight = result.total_weight + meta.weight;
  if (candidate.grown_weight > state.max_total_weight) {
    MDEBUG("  would exceed maximum block weight");
    return template_walk_fit::skip;
  }
  candidate.coinbase = 0;
  if (version >= REWARD_RULE_VERSION) {
    std::uint64_t block_reward = 0;
    if (!get_block_reward(params.median_weight, candidate.grown_weight, params.already_generated_coins, block_reward,
                          version)) {
      MDEBUG("  would exceed maximum block weight");
      return template_walk_fit::skip;
    }
    candidate.coinbase = block_reward + result.fee + meta.fee;
    if (candidate.coinbase < coinbase_acceptance_threshold(state.best_coinbase)) {
      MDEBUG("  would decrease coinbase to " << print_money(candidate.coinbase));
      return template_walk_fit::skip;
    }
  } else if (result.total_weight > params.median_weight) {
    MDEBUG("  would exceed median block weight");
    return template_walk_fit::stop;
  }
  return template_walk_fit::take;
}

// Below version 5 the walk never priced the grown block: the block of the
// final weight earns its reward plus the fees (the empty block's reward when
// that weight earns none, which the limit of 130 % rules out).
std::uint64_t template_walk_final_coinbase(const template_walk_params& params, std::uint8_t version,
                                           const template_walk_result& result, std::uint64_t empty_block_reward) {
  std::uint64_t block_reward = 0;
  if (!get_block_reward(params.median_weight, result.total_weight, params.already_generated_coins, block_reward,
                        version)) {
    block_reward = empty_block_reward;
  }
  return block_reward + result.fee;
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
  template_walk_state state;
  if (!get_block_reward(params.median_weight, 0, params.already_generated_coins, state.best_coinbase, version)) {
    MERROR("Failed to get block reward for empty block");
    return false;
  }
  const std::uint64_t empty_block_reward = state.best_coinbase;
  state.max_total_weight = template_weight_limit(params.median_weight, version);
  MDEBUG("Filling block template, median weight " << params.median_weight << ", " << sorted.size()
                                                  << " txes in the pool");

  for (const sorted_tx_entry& entry : sorted) {
    txpool_tx_meta_t meta;
    if (!read_template_walk_meta(source, entry.id, meta)) continue;
    if (!template_walk_minable(entry.id, meta, params, state, result.total_weight)) continue;
    template_walk_candidate candidate;
    const template_walk_fit fit = fit_template_walk_candidate(meta, params, version, state, result, candidate);
    if (fit == template_walk_fit::stop) break;
    if (fit == template_walk_fit::skip) continue;

    transaction tx;
    if (!source.ready(entry.id, meta, tx)) {
      MDEBUG("  not ready to go");
      continue;
    }
    if (have_key_images(state.key_images, tx)) {
      MDEBUG("  key images already seen");
      continue;
    }
    bl.tx_hashes.push_back(entry.id);
    result.total_weight = candidate.grown_weight;
    result.fee += meta.fee;
    if (version >= REWARD_RULE_VERSION) state.best_coinbase = candidate.coinbase;
    append_key_images(state.key_images, tx);
    MDEBUG("  added, new block weight " << result.total_weight << "/" << state.max_total_weight << ", coinbase "
                                        << print_money(state.best_coinbase));
  }

  if (version < REWARD_RULE_VERSION)
    state.best_coinbase = template_walk_final_coinbase(params, version, result, empty_block_reward);
  result.expected_reward = state.best_coinbase;
  MDEBUG("Block template filled with " << bl.tx_hashes.size() << " txes, weight " << result.total_weight << "/"
                                       << state.max_total_weight << ", coinbase " << print_money(state.best_coinbase)
                                       << " (including " << print_money(result.fee) << " in fees)");
  return true;
}

}  // namespace nodara
