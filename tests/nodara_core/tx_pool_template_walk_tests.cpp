// The choice of pool transactions for a block template, against the
// independent model of the walk (tests/models/template_walk_model.py) on
// random pools, and the cases the model leaves to the pool: missing records,
// a readiness check that throws, the float threshold at its extremes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_core/tx_pool_template_walk.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using nodara::relay_method;

struct pool_entry {
  crypto::hash id{};
  nodara::txpool_tx_meta_t meta{};
  std::time_t receive_time = 0;
  bool ready = true;
  std::vector<std::uint8_t> key_images;  // small numbers naming key images
};

// The last byte is fixed and nonzero, so number 0, which the random test can draw, does not give
// an all-zero key image.
crypto::key_image key_image_of(std::uint8_t n) {
  crypto::key_image image{};
  image.data[0] = n;
  image.data[31] = 0x5a;
  return image;
}

// The pool as the walk reads it: records by id, readiness as each entry says.
class recorded_pool : public nodara::template_walk_source {
 public:
  void add(const pool_entry& e) {
    m_entries[e.id] = e;
    m_sorted.insert({nodara::fee_per_byte(e.meta.fee, e.meta.weight), e.receive_time, e.id});
  }
  // The id stays in the sorted index and only its record goes missing, so the walk still comes
  // upon it and get_meta answers false.
  void forget_meta(const crypto::hash& id) { m_missing.push_back(id); }
  void throw_at(const crypto::hash& id) { m_throwing = id; }
  const nodara::sorted_tx_container& sorted() const { return m_sorted; }
  std::vector<crypto::hash> readiness_asked;

  bool get_meta(const crypto::hash& id, nodara::txpool_tx_meta_t& meta) override {
    for (const crypto::hash& gone : m_missing)
      if (gone == id) return false;
    meta = m_entries.at(id).meta;
    return true;
  }
  // Key images are appended to tx without clearing it, so inputs left from an earlier entry would
  // count as this one's; the walk has to hand in an empty transaction each time.
  bool ready(const crypto::hash& id, nodara::txpool_tx_meta_t&, nodara::transaction& tx) override {
    // Noted before the throw and the early return, so the list also holds entries that were asked
    // and failed.
    readiness_asked.push_back(id);
    if (m_throwing && id == *m_throwing) throw std::runtime_error("blob missing");
    const pool_entry& e = m_entries.at(id);
    if (!e.ready) return false;
    for (std::uint8_t k : e.key_images) {
      nodara::txin_to_key in;
      in.k_image = key_image_of(k);
      tx.vin.push_back(in);
    }
    return true;
  }

 private:
  std::map<crypto::hash, pool_entry> m_entries;
  nodara::sorted_tx_container m_sorted;
  std::vector<crypto::hash> m_missing;
  std::optional<crypto::hash> m_throwing;  // whose readiness check throws
};

// Without key_images an entry spends the key image of its own number, so entries with different
// numbers do not conflict. Receive times rise with n, which orders entries of equal rate by n.
// Tests also call this with zero fee and weight just to get the id.
pool_entry make_entry(std::uint8_t n, std::uint64_t fee, std::uint64_t weight, relay_method method = relay_method::fluff,
                      std::vector<std::uint8_t> key_images = {}) {
  pool_entry e;
  e.id.data[0] = n;
  e.meta.fee = fee;
  e.meta.weight = weight;
  e.meta.set_relay_method(method);
  e.receive_time = 1000 + n;
  e.key_images = key_images.empty() ? std::vector<std::uint8_t>{n} : key_images;
  return e;
}

// Colons separate id, fee, weight, receive time, relay method as a number, pruned, ready and the
// key images, which are joined by commas. The script takes this same text, so a change of order or
// format has to be made on both sides.
std::string model_entry_arg(const pool_entry& e) {
  std::string images;
  for (std::uint8_t k : e.key_images) images += (images.empty() ? "" : ",") + std::to_string(k);
  return lattis::hex::encode_string(e.id.data, 32) + ":" + std::to_string(e.meta.fee) + ":" +
         std::to_string(e.meta.weight) + ":" + std::to_string(e.receive_time) + ":" +
         std::to_string(static_cast<unsigned>(e.meta.get_relay_method())) + ":" + (e.meta.pruned ? "1" : "0") + ":" +
         (e.ready ? "1" : "0") + ":" + images;
}

// The lines are compared with the script's output text for text: one for each id in the order
// taken, then weight, fee and reward, or a lone "fail".
std::vector<std::string> walk_lines(recorded_pool& pool, const nodara::template_walk_params& params) {
  nodara::block bl;
  nodara::template_walk_result result;
  if (!nodara::walk_block_template(pool.sorted(), params, pool, bl, result)) return {"fail"};
  std::vector<std::string> lines;
  for (const crypto::hash& id : bl.tx_hashes) lines.push_back("take " + lattis::hex::encode_string(id.data, 32));
  lines.push_back("weight " + std::to_string(result.total_weight));
  lines.push_back("fee " + std::to_string(result.fee));
  lines.push_back("reward " + std::to_string(result.expected_reward));
  return lines;
}

// Coins that put the base reward where a 32-bit float spaces its values
// 65536 apart (about 6e11), and the start of the chain (about 3.5e13).
const std::uint64_t COINS_AT_TAIL = ~std::uint64_t{0} - (std::uint64_t{600000000000} << 19) + 1;

TEST(TxPoolTemplateWalk, AgreesWithTheModelOnRandomPools) {
  std::mt19937_64 rng = test_support::seeded_rng("TxPoolTemplateWalk.AgreesWithTheModelOnRandomPools");
  const std::uint8_t versions[] = {1, 2, 4, 5, 7, 16};
  const std::uint64_t coins[] = {0, COINS_AT_TAIL, ~std::uint64_t{0} - (std::uint64_t{1} << 60)};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    nodara::template_walk_params params;
    params.version = versions[rng() % 6];
    params.median_weight = (rng() % 2) ? 300000 : 60000 + rng() % 400000;
    params.already_generated_coins = coins[rng() % 3];
    params.include_do_not_relay = rng() % 2;
    params.allow_stem = rng() % 2;
    recorded_pool pool;
    std::vector<std::string> args = {std::to_string(params.median_weight),
                                     std::to_string(params.already_generated_coins),
                                     std::to_string(params.version), params.include_do_not_relay ? "1" : "0",
                                     params.allow_stem ? "1" : "0"};
    // At most 39 entries, so i fits the first id byte without repeating. Two equal ids would leave
    // one entry in the pool but two in the script's arguments.
    const int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      pool_entry e;
      e.id.data[0] = static_cast<std::uint8_t>(i);
      e.id.data[1] = static_cast<std::uint8_t>(rng());
      // Fees from 10^4 to 10^11 and weights up to a third of the median, so
      // that the weight limit, the reward penalty and equal rates all occur.
      e.meta.fee = (rng() % 8 == 0) ? 1000000 : static_cast<std::uint64_t>(std::pow(10.0, 4 + (rng() % 700) / 100.0));
      e.meta.weight = (rng() % 8 == 0) ? 1000 : 500 + rng() % (params.median_weight / 3);
      e.meta.set_relay_method(static_cast<relay_method>(rng() % 8 < 4 ? 4 + rng() % 2 : rng() % 6));
      e.meta.pruned = rng() % 12 == 0;
      // With only four receive times, entries of equal rate often tie here as well, and then the
      // id decides. Fee 1000000 meets weight 1000 in about one entry of 64, giving 1000 per byte.
      e.receive_time = static_cast<std::time_t>(1000 + rng() % 4);
      e.ready = rng() % 6 != 0;
      const int images = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < images; ++k) e.key_images.push_back(static_cast<std::uint8_t>(rng() % 50));
      // std::unique drops only neighbouring duplicates, hence the sort. A key image named twice by
      // one entry would be a clash within a transaction, not the conflict between entries that the
      // walk has to settle.
      std::sort(e.key_images.begin(), e.key_images.end());
      e.key_images.erase(std::unique(e.key_images.begin(), e.key_images.end()), e.key_images.end());
      pool.add(e);
      args.push_back(model_entry_arg(e));
    }
    EXPECT_EQ(walk_lines(pool, params), test_support::run_python_script("template_walk_model.py", args));
  }
}

// A float keeps 24 significant bits, so around 6e11 its values are 65536 apart. 600000000000 lies
// 28672 above 599999971328, less than half a step, and rounds down; 600000004096 lies exactly
// 32768 above it and goes up to the even multiple, 600000036864. The threshold can therefore be
// above or below the best coinbase.
TEST(TxPoolTemplateWalk, ThresholdRoundsTheBestCoinbaseToAFloat) {
  struct {
    std::uint64_t best, threshold;
  } cases[] = {
      {0, 0},
      {(1u << 24) + 1, 1u << 24},                            // below the float's precision: down
      {(std::uint64_t{1} << 25) + 2, std::uint64_t{1} << 25},  // a tie goes to the even value
      {(std::uint64_t{1} << 25) + 6, (std::uint64_t{1} << 25) + 8},
      {600000000000, 599999971328},                           // below the best one
      {600000032769, 600000036864},                           // above the best one
      {600000004096, 600000036864},                           // a tie at 6e11: to the even multiple, up
      {~std::uint64_t{0}, ~std::uint64_t{0}},                 // rounds to 2^64: held at the largest value
  };
  // The largest 64-bit value becomes 2^64 as a float, which does not fit back into 64 bits. That
  // conversion is undefined in C++, so the function has to cap the result before it.
  for (const auto& c : cases) EXPECT_EQ(nodara::coinbase_acceptance_threshold(c.best), c.threshold) << c.best;
}

TEST(TxPoolTemplateWalk, EmptyPoolGivesTheEmptyBlockReward) {
  recorded_pool pool;
  nodara::template_walk_params params;
  params.version = 16;
  params.median_weight = 300000;
  nodara::block bl;
  // Filled with 7s, so the zeros and the reward checked below must have been written by the walk.
  nodara::template_walk_result result{7, 7, 7};
  ASSERT_TRUE(nodara::walk_block_template(pool.sorted(), params, pool, bl, result));
  std::uint64_t empty_reward = 0;
  ASSERT_TRUE(nodara::get_block_reward(300000, 0, 0, empty_reward, 16));
  EXPECT_TRUE(bl.tx_hashes.empty());
  EXPECT_EQ(result.total_weight, 0u);
  EXPECT_EQ(result.fee, 0u);
  EXPECT_EQ(result.expected_reward, empty_reward);
}

TEST(TxPoolTemplateWalk, MissingRecordsAreSkippedAndLoggedOncePerProcess) {
  recorded_pool pool;
  // The rates are 3, 2 and 1 per byte, so the walk meets the two entries without a record first,
  // and the one line logged names entry 1.
  pool.add(make_entry(1, 3000, 1000));
  pool.add(make_entry(2, 2000, 1000));
  pool.add(make_entry(3, 1000, 1000));
  pool.forget_meta(make_entry(1, 0, 0).id);
  pool.forget_meta(make_entry(2, 0, 0).id);
  nodara::template_walk_params params;
  params.version = 16;
  params.median_weight = 300000;
  // An earlier test of this process may have logged it already.
  nodara::reset_missing_meta_log_for_tests();
  test_support::log_capture log;
  nodara::block bl;
  nodara::template_walk_result result;
  ASSERT_TRUE(nodara::walk_block_template(pool.sorted(), params, pool, bl, result));
  ASSERT_TRUE(nodara::walk_block_template(pool.sorted(), params, pool, bl, result));
  // The walk appends to the block and does not clear it, so two walks into one block leave the id
  // of entry 3 twice.
  EXPECT_EQ(bl.tx_hashes, (std::vector<crypto::hash>{make_entry(3, 0, 0).id, make_entry(3, 0, 0).id}));
  const std::string text = log.text();
  const std::string line = "failed to find tx meta: <" + lattis::hex::encode_string(make_entry(1, 0, 0).id.data, 32) + ">";
  // The search for a second message matches any id, which covers both entry 2 and the second walk.
  const std::size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("failed to find tx meta: ", first + 1), std::string::npos) << text;
}

TEST(TxPoolTemplateWalk, AThrowingReadinessCheckLeavesTheWalkKeepingTheIdsTaken) {
  recorded_pool pool;
  pool.add(make_entry(1, 3000, 1000));
  pool.add(make_entry(2, 2000, 1000));
  pool.add(make_entry(3, 1000, 1000));
  pool.throw_at(make_entry(2, 0, 0).id);
  nodara::template_walk_params params;
  params.version = 16;
  params.median_weight = 300000;
  nodara::block bl;
  nodara::template_walk_result result;
  // Entry 1 is taken, entry 2 throws and entry 3 is not reached. A caller that catches the
  // exception is left with a partly filled block.
  EXPECT_THROW(nodara::walk_block_template(pool.sorted(), params, pool, bl, result), std::runtime_error);
  EXPECT_EQ(bl.tx_hashes, (std::vector<crypto::hash>{make_entry(1, 0, 0).id}));
}

TEST(TxPoolTemplateWalk, EntriesThatCannotBeTakenAreNeverCheckedForReadiness) {
  // Relay method, pruned flag, weight and reward are tested before the
  // (costly) readiness check.
  recorded_pool pool;
  pool.add(make_entry(1, 9000, 1000, relay_method::local));
  pool_entry pruned = make_entry(2, 8000, 1000);
  pruned.meta.pruned = 1;
  pool.add(pruned);
  pool.add(make_entry(3, 7000000, 700000));  // above twice the median
  // The rates are 9, 8, 10 and 0.1 per byte, so the walk passes the three refused entries before
  // it gets to this one. A readiness check made too early for one of them would put its id into
  // readiness_asked.
  pool.add(make_entry(4, 100, 1000));
  nodara::template_walk_params params;
  params.version = 16;
  params.median_weight = 300000;
  nodara::block bl;
  nodara::template_walk_result result;
  ASSERT_TRUE(nodara::walk_block_template(pool.sorted(), params, pool, bl, result));
  EXPECT_EQ(pool.readiness_asked, (std::vector<crypto::hash>{make_entry(4, 0, 0).id}));
}

}  // namespace
