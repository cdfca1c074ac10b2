// The chain's numeric rules replayed over long generated chains and compared,
// height by height, with the independent model of tests/models/
// chain_rules_model.py: difficulty (with the window cache growing block by
// block), long-term weights and the weight medians and limits (with the
// rolling long-term median), the miner's reward at its exact limit,
// timestamps and adjusted time, fees and fee estimates, and the repair of
// drifted cumulative difficulties.
//
// The chain runs over a store that holds only the described figures, so a
// chain of thousands of blocks of varying weights and timestamps needs no
// real blocks.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/main_seed.h"
#include "support/described_chain_store.h"
#include "support/chain_rules_table.h"
#include "support/python_oracle.h"
#include "support/scratch_files.h"
#include "support/standin_tx_pool.h"
#include "support/test_clock.h"

using nodara::difficulty_type;
using test_support::described_block;
using test_support::described_chain_store;
using test_support::parse_rules;
using test_support::rules_table;
using test_support::split;

namespace {

const char* const MODEL_SCRIPT = "chain_rules_model.py";

// The live test clock of model_seams, which a described chain sets to its
// description's time.
lattis::scoped_test_clock* model_clock = nullptr;

// While a test runs, the chain's clock is the description's and the main
// seed goes nowhere.
struct model_seams {
  model_seams() {
    model_clock = &clock;
    nodara::set_main_seed_hook_for_tests([](const crypto::hash&) {});
  }
  ~model_seams() {
    model_clock = nullptr;
    nodara::set_main_seed_hook_for_tests(nullptr);
  }
  lattis::scoped_test_clock clock;
};

difficulty_type to_difficulty(const std::string& text) { return difficulty_type(text); }

// A chain description: its parameters and its block lines.
struct description {
  std::string text;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> forks;  // ended by version 0
  std::uint64_t long_term_window = 100000;
  std::uint64_t now = 0;
  std::vector<described_block> blocks;  // version, timestamp, weight as described
};

description parse_description(const std::vector<std::string>& lines) {
  description d;
  for (const std::string& line : lines) {
    d.text += line + "\n";
    if (line.rfind("#! forks ", 0) == 0) {
      for (const std::string& pair : split(line.substr(9), ',')) {
        const std::vector<std::string> vh = split(pair, ':');
        d.forks.emplace_back(static_cast<std::uint8_t>(std::stoul(vh[0])), std::stoull(vh[1]));
      }
    } else if (line.rfind("#! long-term-window ", 0) == 0) {
      d.long_term_window = std::stoull(line.substr(20));
    } else if (line.rfind("#! now ", 0) == 0) {
      d.now = std::stoull(line.substr(7));
    } else if (!line.empty() && line[0] != '#') {
      const std::vector<std::string> f = split(line);
      described_block b;
      b.major_version = static_cast<std::uint8_t>(std::stoul(f[1]));
      b.timestamp = std::stoull(f[2]);
      b.weight = std::stoull(f[3]);
      d.blocks.push_back(b);
    }
  }
  d.forks.emplace_back(0, 0);
  return d;
}

// A described chain under a real Blockchain object.
class described_chain {
 public:
  described_chain(const description& d, const rules_table& rules)
      : m_description(d), m_rules(rules), m_store(new described_chain_store), m_chain(m_pool) {
    model_clock->set_wall(test_support::wall_at(static_cast<std::int64_t>(d.now)));
    described_block genesis = stored(0);
    m_store->append(genesis);
    m_options.hard_forks = d.forks.data();
    m_options.long_term_block_weight_window = d.long_term_window;
  }

  bool init() { return m_chain.init(m_store, nodara::FAKECHAIN, true, &m_options, 0, nullptr); }

  // The figures the node stores for block h, as the model computes them.
  described_block stored(std::uint64_t h) const {
    described_block b = m_description.blocks.at(h);
    b.long_term_weight = m_rules.u64(h, "long_term_weight");
    b.cumulative_difficulty = to_difficulty(m_rules.at(h, "cumulative_difficulty"));
    b.already_generated_coins = m_rules.u64(h, "already_generated_coins");
    return b;
  }

  nodara::Blockchain& chain() { return m_chain; }
  described_chain_store& store() { return *m_store; }

 private:
  const description& m_description;
  const rules_table& m_rules;
  described_chain_store* m_store;  // owned by the chain from init on
  test_support::standin_tx_pool m_pool;
  nodara::test_options m_options;
  nodara::Blockchain m_chain;
};

// A block whose miner transaction pays `amount` at height h, one output per
// decimal digit (the form every version accepts).
nodara::block block_paying(std::uint64_t height, std::uint64_t amount) {
  nodara::block b;
  b.miner_tx.version = 2;
  b.miner_tx.unlock_time = height + 60;
  b.miner_tx.vin.push_back(nodara::txin_gen{height});
  for (std::uint64_t unit = 1; amount; unit *= 10, amount /= 10) {
    if (amount % 10 == 0) continue;
    nodara::tx_out out;
    out.amount = amount % 10 * unit;
    out.target = nodara::txout_to_key{};
    b.miner_tx.vout.push_back(out);
    if (unit > std::numeric_limits<std::uint64_t>::max() / 10) break;
  }
  return b;
}

const std::vector<std::uint64_t> MODEL_GRACE = {0, 10, 100};
const std::vector<std::uint64_t> MODEL_FEE_WEIGHTS = {1500, 3000, 150000};

// Compares the facts of the next block with row h of the model, block h on top.
void expect_next_block_facts(nodara::Blockchain& chain, const rules_table& rules, std::uint64_t h) {
  std::ostringstream where;
  where << "after block " << h;
  SCOPED_TRACE(where.str());
  EXPECT_EQ(chain.get_current_hard_fork_version(), rules.u64(h, "hf_version"));
  EXPECT_EQ(chain.get_difficulty_target(), rules.u64(h, "difficulty_target"));
  EXPECT_EQ(chain.get_difficulty_for_next_block(), to_difficulty(rules.at(h, "next_difficulty")));
  EXPECT_EQ(chain.get_current_cumulative_block_weight_median(), rules.u64(h, "current_weight_median"));
  EXPECT_EQ(chain.get_current_cumulative_block_weight_limit(), rules.u64(h, "current_weight_limit"));
  std::uint64_t long_term_effective = 0;
  // A second update over the same top changes nothing: it comes from the
  // cached long-term median.
  chain.update_next_cumulative_weight_limit(&long_term_effective);
  EXPECT_EQ(long_term_effective, rules.u64(h, "long_term_effective_median"));
  EXPECT_EQ(chain.get_adjusted_time(h + 1), rules.u64(h, "adjusted_time"));

  nodara::block next;
  next.timestamp = rules.u64(h, "future_time_limit");
  std::uint64_t median_ts = 1;
  EXPECT_TRUE(chain.check_block_timestamp_main_chain(next, &median_ts));
  EXPECT_EQ(median_ts, rules.u64(h, "median_ts"));
  next.timestamp += 1;
  EXPECT_FALSE(chain.check_block_timestamp_main_chain(next));
  if (rules.u64(h, "median_ts") > 0) {
    next.timestamp = rules.u64(h, "median_ts") - 1;
    EXPECT_FALSE(chain.check_block_timestamp_main_chain(next)) << "one second below the median";
  }

  for (std::uint64_t weight : MODEL_FEE_WEIGHTS) {
    const std::uint64_t min_fee = rules.u64(h, "min_fee:" + std::to_string(weight));
    EXPECT_TRUE(chain.check_fee(weight, min_fee)) << "weight " << weight;
    if (min_fee > 0) {
      EXPECT_FALSE(chain.check_fee(weight, min_fee - 1)) << "weight " << weight;
    }
  }
  for (std::uint64_t grace : MODEL_GRACE) {
    EXPECT_EQ(chain.get_dynamic_base_fee_estimate(grace),
              rules.u64(h, "dynamic_base_fee_estimate:" + std::to_string(grace)))
        << "grace " << grace;
    std::vector<std::uint64_t> fees;
    chain.get_dynamic_base_fee_estimate_2021_scaling(grace, fees);
    std::ostringstream levels;
    for (std::size_t i = 0; i < fees.size(); ++i) levels << (i ? "," : "") << fees[i];
    EXPECT_EQ(levels.str(), rules.at(h, "dynamic_base_fee_estimate_2021_scaling:" + std::to_string(grace)))
        << "grace " << grace;
  }
}

void replay_against_model(const std::string& gen_args) {
  model_seams seams;
  test_support::temp_dir dir;
  const std::string path = dir / "chain.txt";
  const std::vector<std::string> gen = test_support::run_python_script(MODEL_SCRIPT, test_support::words("gen " + gen_args));
  const description d = parse_description(gen);
  test_support::write_file(path, d.text);
  const rules_table rules = parse_rules(test_support::run_python_script(MODEL_SCRIPT, {"rules", path}));
  ASSERT_EQ(rules.rows.size(), d.blocks.size());

  described_chain fixture(d, rules);
  ASSERT_TRUE(fixture.init());
  nodara::Blockchain& chain = fixture.chain();
  expect_next_block_facts(chain, rules, 0);

  for (std::uint64_t h = 1; h < d.blocks.size(); ++h) {
    SCOPED_TRACE("block " + std::to_string(h));
    const described_block b = fixture.stored(h);
    ASSERT_EQ(chain.get_difficulty_for_next_block(), to_difficulty(rules.at(h, "difficulty")));
    ASSERT_EQ(chain.get_next_long_term_block_weight(b.weight), b.long_term_weight);

    // The miner may claim the model's reward and not one unit more.
    const std::uint8_t version = static_cast<std::uint8_t>(rules.u64(h - 1, "hf_version"));
    const std::uint64_t reward = rules.u64(h, "block_reward");
    const std::uint64_t coins_before = rules.u64(h - 1, "already_generated_coins");
    std::uint64_t base_reward = 0;
    bool partial = true;
    EXPECT_TRUE(chain.validate_miner_transaction(block_paying(h, reward), b.weight, 0, base_reward, coins_before,
                                                 partial, version));
    EXPECT_EQ(base_reward, reward);
    EXPECT_FALSE(partial);
    EXPECT_FALSE(chain.validate_miner_transaction(block_paying(h, reward + 1), b.weight, 0, base_reward, coins_before,
                                                  partial, version));

    fixture.store().append(b);
    chain.update_next_cumulative_weight_limit();
    expect_next_block_facts(chain, rules, h);
    if (::testing::Test::HasFailure()) return;  // the first divergence tells all
  }
  EXPECT_GT(fixture.store().max_block_size(), 0u);
}

}  // namespace

TEST(BlockchainRulesModel, GeneratedChainsAgreeHeightByHeight) {
  // Seeds chosen with the model's coverage command: between them they reach
  // every rule branch it knows (long-term windows of 50 to 100000, partial
  // rewards, coins near the cap, weights up to the penalty limit, the 50x cap).
  for (const char* seed : {"1", "4", "6"}) {
    SCOPED_TRACE(std::string("seed ") + seed);
    replay_against_model(std::string("--seed ") + seed + " --blocks 2000");
    if (HasFailure()) return;
  }
}

TEST(BlockchainRulesModel, DriftedCumulativeDifficultiesAreRepaired) {
  model_seams seams;
  struct Case {
    const char* gen;
    const char* recalc;
    bool from_init;  // repaired by initialisation through a difficulty checkpoint
  };
  const Case cases[] = {
      {"--seed 2 --blocks 900 --drift 500:7", "", false},
      {"--seed 3 --blocks 900 --drift 1:1", "", false},
      {"--seed 5 --blocks 900 --drift 800:123456789", "--start 300", false},
      {"--seed 2 --blocks 900 --drift 500:7", "(checkpoints at 100, 400 and 600)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.gen) + " " + c.recalc);
    test_support::temp_dir dir;
    const std::string path = dir / "chain.txt";
    const description d = parse_description(test_support::run_python_script(MODEL_SCRIPT, test_support::words(std::string("gen ") + c.gen)));
    test_support::write_file(path, d.text);
    const rules_table rules = parse_rules(test_support::run_python_script(MODEL_SCRIPT, {"rules", path}));
    described_chain fixture(d, rules);
    for (std::uint64_t h = 1; h < d.blocks.size(); ++h) fixture.store().append(fixture.stored(h));

    // Difficulty checkpoints publish the right values, which the repair
    // without checkpoints restores: the one at 600 lies past the drift, so
    // initialisation repairs from the last one that matches, at 400.
    std::string recalc_args = c.recalc;
    nodara::checkpoints points;
    if (c.from_init) {
      std::map<std::uint64_t, std::string> repaired;
      for (const std::string& line : test_support::run_python_script(MODEL_SCRIPT, {"recalc", path})) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line);
        repaired[std::stoull(f[0])] = f[2];
      }
      recalc_args = "--difficulty-checkpoints ";
      for (std::uint64_t height : {100, 400, 600}) {
        const std::string hash = lattis::string_tools::pod_to_hex(fixture.store().get_block_hash_from_height(height));
        ASSERT_TRUE(points.add_checkpoint(height, hash, repaired.at(height)));
        recalc_args += std::to_string(height) + ":" + repaired.at(height) + (height == 600 ? "" : ",");
      }
    }
    const std::vector<std::string> expected = test_support::run_python_script(MODEL_SCRIPT, test_support::with_words({"recalc", path}, recalc_args));
    const std::vector<std::string> summary = split(expected.back());
    const std::size_t expected_count = std::stoull(summary.back());

    std::size_t corrected = 0;
    if (c.from_init) {
      fixture.chain().set_checkpoints(std::move(points));
      ASSERT_TRUE(fixture.init());
      corrected = fixture.store().corrections().size();
    } else {
      ASSERT_TRUE(fixture.init());
      std::optional<std::uint64_t> start;
      if (std::string(c.recalc).rfind("--start ", 0) == 0) start = std::stoull(std::string(c.recalc).substr(8));
      corrected = fixture.chain().recalculate_difficulties(start);
    }
    EXPECT_EQ(corrected, expected_count);
    for (const std::string& line : expected) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> f = split(line);
      const std::uint64_t height = std::stoull(f[0]);
      EXPECT_EQ(fixture.store().get_block_cumulative_difficulty(height), to_difficulty(f[2])) << "height " << height;
    }
    // A second run finds nothing left to repair.
    EXPECT_EQ(fixture.chain().recalculate_difficulties(std::nullopt), 0u);
  }
}
