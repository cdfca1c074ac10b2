// The chain's numeric rules on chains of real blocks, compared height by
// height with the independent model of tests/models/chain_rules_model.py.
//
// The fixture mines every block through a real Blockchain over LMDB, with
// varying timestamps (out of order, equal to the median, far apart) and
// weights (tiny, at the median, in the penalty zone, exactly twice the median,
// bursts that lift the long-term median), each miner claiming the reward the
// weight allows. After each block the chain's answers are written down; the
// chain's own description (versions, timestamps, weights and generated coins
// as the fixture made them) then goes through the model once, and every
// column the chain can answer is compared. The repair of drifted cumulative
// difficulties is compared the same way on a chain whose store was made to
// drift.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "misc_utils.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "support/test_clock.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/chain_rules_table.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/scratch_files.h"
#include "support/temp_dir.h"

using nodara::difficulty_type;
using test_support::block_shape;
using test_support::chain_fixture;
using test_support::chain_node;
using test_support::parse_rules;
using test_support::rules_table;
using test_support::split;

namespace {

const char* const MODEL = "chain_rules_model.py";
const std::vector<std::uint64_t> GRACE = {0, 10, 99, 100, 101};
const std::vector<std::uint64_t> FEE_WEIGHTS = {1500, 3000, 150000};
constexpr std::uint64_t FIRST_TIMESTAMP = 1600000000;
constexpr std::uint64_t FUTURE_TIME_LIMIT = 7200;
constexpr std::size_t REWARD_WINDOW = 100;
constexpr std::size_t TIMESTAMP_WINDOW = 60;
constexpr std::uint64_t NO_BLOCK_WEIGHT_FIT = 0;

template <typename T>
std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The fork table of the model's generated chains: every version, the first
// ones short.
const test_support::hard_fork_list FORKS = {{1, 0},     {2, 200},   {3, 260},   {4, 320},   {5, 380},  {6, 440},
                                            {7, 500},   {8, 560},   {9, 620},   {10, 680},  {11, 740}, {12, 800},
                                            {13, 1000}, {14, 1200}, {15, 1400}, {16, 1600}};

struct chain_plan {
  const char* name;
  std::uint64_t seed;
  std::uint64_t blocks;
  std::uint64_t long_term_window;
  // Stretches of heavy blocks, [first, end): enough of them in a long-term
  // window lift its median above the floor.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bursts;
};

// A chain of real blocks, built through the Blockchain, with the chain's
// answers after each block.
class crosscheck_chain {
 public:
  explicit crosscheck_chain(const chain_plan& plan)
      : m_plan(plan), m_rng(plan.seed), m_fixture(FORKS, 1),
        m_now(FIRST_TIMESTAMP + plan.blocks * 600), m_clock(test_support::wall_at(static_cast<std::int64_t>(m_now))) {
    m_fixture.set_long_term_block_weight_window(plan.long_term_window);
    m_node.emplace(m_fixture, 0);
    m_coins.push_back(m_fixture.generated_coins());
    m_answers.push_back(answers_after(0));
    m_claimed_full.push_back(false);
    for (std::uint64_t h = 1; h < plan.blocks; ++h) {
      add_next_block();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  nodara::Blockchain& chain() { return m_node->chain(); }
  const chain_fixture& fixture() const { return m_fixture; }
  std::uint64_t now() const { return m_now; }

  // The chain as the model reads it: the fixture's own figures, with the
  // cumulative difficulties stated where they were made to drift.
  std::string description(const std::map<std::uint64_t, difficulty_type>& stated = {}) const {
    std::ostringstream out;
    out << "#! forks ";
    for (std::size_t i = 0; i < FORKS.size(); ++i)
      out << (i ? "," : "") << unsigned(FORKS[i].first) << ":" << FORKS[i].second;
    out << "\n#! long-term-window " << m_plan.long_term_window << "\n#! now " << m_now << "\n";
    for (std::uint64_t h = 0; h < m_fixture.height(); ++h) {
      const nodara::block& b = m_fixture.block_at(h);
      out << h << " " << unsigned(b.major_version) << " " << b.timestamp << " "
          << nodara::get_transaction_weight(b.miner_tx) << " " << m_coins[h];
      const auto drifted = stated.find(h);
      if (drifted != stated.end()) out << " " << drifted->second;
      out << "\n";
    }
    return out.str();
  }

  // Every answer the chain gave against the model's rules of the same chain.
  void expect_model_agrees() const {
    test_support::temp_dir dir;
    const std::string path = dir / "chain.txt";
    test_support::write_file(path, description());
    std::string graces;
    for (std::uint64_t g : GRACE) graces += (graces.empty() ? "" : ",") + std::to_string(g);
    const rules_table rules = parse_rules(test_support::run_python_script(MODEL, {"rules", path, "--grace", graces}));
    ASSERT_EQ(rules.rows.size(), m_answers.size());
    int mismatches = 0;
    for (std::uint64_t h = 0; h < m_answers.size() && mismatches < 20; ++h) {
      for (const auto& [column, ours] : m_answers[h]) {
        const std::string& model = rules.at(h, column);
        if (model == ours) continue;
        ADD_FAILURE() << "height " << h << ", " << column << ": model " << model << ", chain " << ours;
        ++mismatches;
      }
      if (m_claimed_full[h] && rules.at(h, "block_reward") != std::to_string(m_coins[h] - m_coins[h - 1])) {
        ADD_FAILURE() << "height " << h << ": the miner claimed " << m_coins[h] - m_coins[h - 1]
                      << ", the model allows " << rules.at(h, "block_reward");
        ++mismatches;
      }
      // The fee rate from the model's reward and the chain's fee median.
      const std::uint8_t version = static_cast<std::uint8_t>(std::stoul(rules.at(h, "hf_version")));
      if (version >= 4) {
        const std::uint64_t rate = nodara::Blockchain::get_dynamic_base_fee(
            std::stoull(rules.at(h, "fee_block_reward")), m_fee_medians[h], version);
        if (std::to_string(rate) != rules.at(h, "dynamic_base_fee")) {
          ADD_FAILURE() << "height " << h << ": dynamic base fee model " << rules.at(h, "dynamic_base_fee")
                        << ", chain " << rate;
          ++mismatches;
        }
      }
    }
  }

  // The rule branches of the model this chain reaches.
  std::vector<std::string> coverage() const {
    test_support::temp_dir dir;
    const std::string path = dir / "chain.txt";
    test_support::write_file(path, description());
    return test_support::run_python_script(MODEL, {"coverage", path});
  }

 private:
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(m_rng);
  }

  std::uint64_t timestamp_median() const {
    const std::uint64_t height = m_fixture.height();
    std::vector<std::uint64_t> last;
    for (std::uint64_t h = height - TIMESTAMP_WINDOW; h < height; ++h) last.push_back(m_fixture.block_at(h).timestamp);
    return lattis::misc_utils::median(last);
  }

  std::uint64_t next_timestamp(std::uint8_t version) {
    const std::uint64_t height = m_fixture.height();
    const std::uint64_t target = version < 2 ? 60 : 120;
    const std::uint64_t previous = m_fixture.top().timestamp;
    if (height <= 2) return FIRST_TIMESTAMP;  // equal timestamps: a span of 0
    const std::uint64_t r = between(0, 99);
    if (r < 8) {  // older than its parent, within the median rule
      if (height <= TIMESTAMP_WINDOW) return between(previous - 300, previous);
      const std::uint64_t least = timestamp_median();
      return between(least, std::max(least, previous));
    }
    if (r < 12 && height > TIMESTAMP_WINDOW) return timestamp_median();
    const std::uint64_t least = height > TIMESTAMP_WINDOW ? timestamp_median() : 0;
    if (r < 14) return std::max(least, previous + 40 * target);
    // A parent older than the median leaves the median the least choice.
    return std::max(least, previous + between(target / 2, 2 * target));
  }

  // The median the chain checks the miner's reward with: its effective
  // median from version 12, the plain median of the last weights before.
  std::uint64_t reward_median(std::uint8_t version) {
    if (version >= 12) return chain().get_current_cumulative_block_weight_median();
    std::vector<std::uint64_t> weights;
    chain().get_last_n_blocks_weights(weights, REWARD_WINDOW);
    return lattis::misc_utils::median(weights);
  }

  block_shape next_shape(std::uint8_t version) {
    block_shape shape;
    shape.timestamp = next_timestamp(version);
    shape.reward_median = reward_median(version);
    const std::uint64_t zone = nodara::get_min_block_weight(version);
    const std::uint64_t m = std::max(shape.reward_median, zone);
    const std::uint64_t height = m_fixture.height();
    bool burst = false;
    for (const auto& [first, end] : m_plan.bursts) burst = burst || (height >= first && height < end);
    // Heavy blocks are cheap below the 300000 zone and dear above it.
    const bool cheap = zone < 300000;
    const std::uint64_t r = between(0, 99);
    if (burst) {
      shape.weight = between(m, 2 * m);
    } else if (r < (cheap ? 10 : 2)) {
      shape.weight = m;
    } else if (r < (cheap ? 25 : 5)) {
      shape.weight = between(m + 1, 2 * m - 1);
    } else if (r < (cheap ? 28 : 6)) {
      shape.weight = 2 * m;
    } else if (r < 40) {
      shape.weight = between(3000, std::min<std::uint64_t>(zone, 60000));
    } else {
      shape.weight = between(1000, 3000);
      if (version >= 4 && version <= 12 && r >= 95) shape.unclaimed = 1000000;
    }
    return shape;
  }

  void add_next_block() {
    const std::uint64_t height = m_fixture.height();
    const std::uint8_t version = m_fixture.version_at(height);
    block_shape shape = next_shape(version);
    m_fixture.set_mining_difficulty(chain().get_difficulty_for_next_block());
    nodara::block b;
    for (int attempt = 0;; ++attempt) {
      try {
        b = m_fixture.make_shaped_block(0, {}, shape);
        break;
      } catch (const std::logic_error&) {
        // A weight the extra's growing length prefix skips: one byte more.
        if (attempt == 2) throw;
        ++*shape.weight;
      }
    }
    // The log of the block's acceptance, shown if it was refused; the
    // answers below are asked at the usual log levels.
    nodara::block_verification_context bvc{};
    std::string log_text;
    {
      test_support::log_capture log;
      bvc = m_node->add_block(b);
      if (!bvc.m_added_to_main_chain) log_text = log.text().substr(0, 2000);
    }
    ASSERT_TRUE(bvc.m_added_to_main_chain) << "block " << height << " of weight " << *shape.weight << ": "
                                           << test_support::describe(bvc) << "\n"
                                           << log_text;
    m_fixture.add_given_block(b, {});
    m_coins.push_back(m_fixture.generated_coins());
    m_claimed_full.push_back(shape.unclaimed == 0 && version != 2 && version != 3);
    m_answers.push_back(answers_after(height));
  }

  // The chain's answers with block h on top, under the model's column names.
  std::map<std::string, std::string> answers_after(std::uint64_t h) {
    nodara::Blockchain& c = chain();
    const nodara::BlockchainDB& db = c.get_db();
    std::map<std::string, std::string> a;
    a["difficulty"] = text(c.block_difficulty(h));
    a["cumulative_difficulty"] = text(db.get_block_cumulative_difficulty(h));
    a["long_term_weight"] = text(db.get_block_long_term_weight(h));
    a["already_generated_coins"] = text(db.get_block_already_generated_coins(h));

    const std::uint8_t version = c.get_current_hard_fork_version();
    a["hf_version"] = text(unsigned(version));
    a["difficulty_target"] = text(c.get_difficulty_target());
    a["next_difficulty"] = text(c.get_difficulty_for_next_block());
    std::vector<std::uint64_t> weights;
    c.get_last_n_blocks_weights(weights, REWARD_WINDOW);
    a["short_term_median"] = text(lattis::misc_utils::median(weights));
    const std::uint64_t stored = h + 1;
    const std::uint64_t window = std::min(m_plan.long_term_window, stored);
    a["long_term_median"] =
        version >= 10 ? text(c.get_long_term_block_weight_median(stored - window, window)) : std::string("-");
    // The median and limit as acceptance left them; the long-term effective
    // median is only handed out by an update (which records the limit in
    // the store, so it needs a write transaction).
    a["current_weight_median"] = text(c.get_current_cumulative_block_weight_median());
    a["current_weight_limit"] = text(c.get_current_cumulative_block_weight_limit());
    std::uint64_t long_term_effective = 0;
    c.get_db().block_wtxn_start();
    c.update_next_cumulative_weight_limit(&long_term_effective);
    c.get_db().block_wtxn_stop();
    a["long_term_effective_median"] = text(long_term_effective);
    const std::uint64_t half_limit = c.get_current_cumulative_block_weight_limit() / 2;
    m_fee_medians.push_back(version >= 10 ? std::min(long_term_effective, half_limit) : half_limit);

    // The heaviest next block: at twice the reward median the reward is 0, so
    // a miner transaction paying nothing passes there and one byte above fails.
    nodara::block empty_miner;
    empty_miner.miner_tx.vin.push_back(nodara::txin_gen{stored});
    const std::uint64_t heaviest = 2 * std::max(reward_median(version), nodara::get_min_block_weight(version));
    std::uint64_t base_reward = 0;
    bool partial = false;
    const std::uint64_t coins = db.get_block_already_generated_coins(h);
    const bool fits = c.validate_miner_transaction(empty_miner, heaviest, 0, base_reward, coins, partial, version);
    const bool above = c.validate_miner_transaction(empty_miner, heaviest + 1, 0, base_reward, coins, partial, version);
    a["max_block_weight"] = text(fits && !above ? heaviest : NO_BLOCK_WEIGHT_FIT);

    nodara::block next;
    std::uint64_t median_ts = 1;
    next.timestamp = m_now + FUTURE_TIME_LIMIT;
    const bool latest_ok = c.check_block_timestamp_main_chain(next, &median_ts);
    a["median_ts"] = text(median_ts);
    next.timestamp += 1;
    const bool later_refused = !c.check_block_timestamp_main_chain(next);
    a["future_time_limit"] = text(latest_ok && later_refused ? m_now + FUTURE_TIME_LIMIT : 0);
    a["adjusted_time"] = text(c.get_adjusted_time(stored));

    for (std::uint64_t weight : FEE_WEIGHTS) a["min_fee:" + std::to_string(weight)] = text(least_fee(weight));
    for (std::uint64_t grace : GRACE) {
      if (grace <= 100)
        a["dynamic_base_fee_estimate:" + std::to_string(grace)] = text(c.get_dynamic_base_fee_estimate(grace));
      std::string levels;
      try {
        std::vector<std::uint64_t> fees;
        c.get_dynamic_base_fee_estimate_2021_scaling(grace, fees);
        for (std::size_t i = 0; i < fees.size(); ++i) levels += (i ? "," : "") + std::to_string(fees[i]);
      } catch (const std::exception&) {
        levels = "throw";
      }
      a["dynamic_base_fee_estimate_2021_scaling:" + std::to_string(grace)] = levels;
    }
    return a;
  }

  // The least fee check_fee accepts for a weight: its answer only grows
  // with the fee. The search starts at the answer one block lower, which
  // the next block mostly keeps or moves a little: a bracket around it,
  // widened by doubling steps, then halved down to the one fee.
  std::uint64_t least_fee(std::uint64_t weight) {
    const auto accepts = [&](std::uint64_t fee) { return chain().check_fee(weight, fee); };
    std::uint64_t& last = m_least_fees[weight];
    if (accepts(0)) return last = 0;
    // check_fee refuses `low` and accepts `high` (the top is taken as accepted).
    std::uint64_t low = 0, high = std::numeric_limits<std::uint64_t>::max();
    if (last > 0 && accepts(last)) {
      high = last;
      for (std::uint64_t step = 1; step < high - low; step *= 2) {
        if (!accepts(high - step)) {
          low = high - step;
          break;
        }
        high -= step;
      }
    } else if (last > 0) {
      low = last;
      for (std::uint64_t step = 1; step < high - low; step *= 2) {
        if (accepts(low + step)) {
          high = low + step;
          break;
        }
        low += step;
      }
    }
    while (high - low > 1) {
      const std::uint64_t mid = low + (high - low) / 2;
      (accepts(mid) ? high : low) = mid;
    }
    return last = high;
  }

  const chain_plan& m_plan;
  std::mt19937_64 m_rng;
  test_support::cheap_pow_hash_scope m_cheap_pow;
  chain_fixture m_fixture;
  std::uint64_t m_now;
  lattis::scoped_test_clock m_clock;
  std::optional<chain_node> m_node;
  std::vector<std::uint64_t> m_coins;        // generated coins after each block, as the fixture counts them
  std::vector<bool> m_claimed_full;          // the miner took all the reward allowed
  std::vector<std::uint64_t> m_fee_medians;  // the weight the fee rate is computed for
  std::vector<std::map<std::string, std::string>> m_answers;
  std::map<std::uint64_t, std::uint64_t> m_least_fees;  // by weight, at the last height asked
};

const chain_plan PLANS[] = {
    // Long-term window 50: bursts of 30 heavy blocks lift its median at
    // versions 10, 13 and 16.
    {"window 50", 1, 2000, 50, {{690, 720}, {1050, 1080}, {1650, 1680}}},
    // Window 200: the long-term median never leaves the floor; 55 heavy
    // blocks in a row lift the short-term median above it at version 15.
    {"window 200", 2, 2000, 200, {{1450, 1505}}},
    // Window 1500: from version 10 the window still grows with the chain
    // until height 1500, then slides.
    {"window 1500", 3, 2000, 1500, {{1450, 1505}}},
};

}  // namespace

TEST(BlockchainRulesCrosscheck, RealChainsAgreeWithTheModelHeightByHeight) {
  // Rule branches real blocks on the fake chain cannot reach cheaply: its
  // genesis leaves the coins far from the tail emission and the cap, and the
  // 50-fold caps and the raised 2021 high level need short-term medians of
  // megabytes.
  const std::set<std::string> unreached = {
      "block reward at the tail emission",
      "generated coins held at 2^64 - 1",
      "effective median capped at 50 long-term medians",
      "2021 short-term median capped at 50 long-term medians",
      "2021 high level raised to 4 medium-high levels",
  };
  std::map<std::string, std::uint64_t> reached;
  for (const chain_plan& plan : PLANS) {
    SCOPED_TRACE(plan.name);
    crosscheck_chain chain(plan);
    ASSERT_FALSE(HasFatalFailure());
    chain.expect_model_agrees();
    if (HasFailure()) return;
    for (const std::string& line : chain.coverage()) {
      // "  count  branch name"
      std::istringstream in(line);
      std::uint64_t count = 0;
      std::string branch;
      if (!(in >> count) || !std::getline(in >> std::ws, branch)) continue;
      reached[branch] += count;
    }
  }
  std::set<std::string> missed;
  for (const auto& [branch, count] : reached)
    if (count == 0) missed.insert(branch);
  EXPECT_EQ(missed, unreached);
}

// The store's cumulative difficulties made to drift from one block on (each
// later block stored on top of its drifted parent): the repair finds the
// drift from its start height on and rewrites what the model rewrites.
TEST(BlockchainRulesCrosscheck, DriftedCumulativeDifficultyRepairedAsTheModelRepairsIt) {
  const chain_plan plan{"drift", 3, 900, 200, {}};
  crosscheck_chain built(plan);
  ASSERT_FALSE(HasFatalFailure());
  nodara::Blockchain& chain = built.chain();
  nodara::BlockchainDB& db = chain.get_db();
  const std::uint64_t top = db.height();
  std::vector<difficulty_type> original;
  for (std::uint64_t h = 0; h < top; ++h) original.push_back(db.get_block_cumulative_difficulty(h));
  const difficulty_type next_before = chain.get_difficulty_for_next_block();

  struct drift_case {
    std::uint64_t height;
    std::uint64_t delta;
    std::optional<std::uint64_t> start;
  };
  const drift_case cases[] = {
      {500, 7, std::nullopt},  // found by comparing from the start
      {1, 1, std::nullopt},    // the first block after the genesis
      {800, 123456789, 300},   // a start below the drift
      {800, 5, 850},           // a start above it: the drift sits inside the window
      {top - 1, 2, top - 1},   // the top alone
  };
  for (const drift_case& c : cases) {
    SCOPED_TRACE("drift " + std::to_string(c.delta) + " at " + std::to_string(c.height));
    std::vector<difficulty_type> drifted(original.begin() + c.height, original.end());
    for (difficulty_type& value : drifted) value += c.delta;
    db.correct_block_cumulative_difficulties(c.height, drifted);
    std::map<std::uint64_t, difficulty_type> stated;
    for (std::uint64_t h = c.height; h < top; ++h) stated[h] = drifted[h - c.height];

    test_support::temp_dir dir;
    const std::string path = dir / "chain.txt";
    test_support::write_file(path, built.description(stated));
    const std::string args = c.start ? " --start " + std::to_string(*c.start) : std::string();
    const std::vector<std::string> expected = test_support::run_python_script(MODEL, test_support::with_words({"recalc", path}, args));
    ASSERT_FALSE(expected.empty());
    const std::vector<std::string> summary = split(expected.back());
    ASSERT_EQ(summary.front(), "#");

    EXPECT_EQ(chain.recalculate_difficulties(c.start), std::stoull(summary.back())) << expected.back();
    std::size_t checked = 0;
    for (const std::string& line : expected) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> f = split(line);
      const std::uint64_t height = std::stoull(f[0]);
      EXPECT_EQ(text(db.get_block_cumulative_difficulty(height)), f[2]) << "height " << height;
      ++checked;
    }
    EXPECT_EQ(checked, top);
    // Once repaired the chain's next difficulty is the one before the drift,
    // and a second repair finds nothing.
    if (text(db.get_block_cumulative_difficulty(c.height)) == text(original[c.height])) {
      EXPECT_EQ(chain.get_difficulty_for_next_block(), next_before);
      EXPECT_EQ(chain.recalculate_difficulties(std::nullopt), 0u);
    }
    // The next case starts from the undrifted store whatever this one did.
    db.correct_block_cumulative_difficulties(c.height, {original.begin() + c.height, original.end()});
    if (HasFailure()) return;
  }
}
