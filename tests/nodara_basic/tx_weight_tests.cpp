/*
 * Checks the weight, blob size and fee of transactions. The weight is the blob size plus a
 * clawback, an extra charge for range proofs that cover more than two amounts, and the pruned
 * estimate arrives at that weight without the prunable part. Most tests take a sample transaction,
 * some with proofs of a chosen length put in, and compare with numbers worked out by hand; the
 * last one compares random shapes with a Python model. The full weight refuses pruned
 * transactions, so a test that needs both figures takes the full one before it sets the pruned
 * flag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nodara_basic/tx_weight.h"
#include "sample_transactions.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"
#include "support/thrown_text.h"

namespace {

using nodara::transaction;
using nodara::WEIGHT_FAILURE;


// The types whose range proofs are Bulletproofs or Bulletproofs+.
const std::uint8_t PROOF_TYPES[] = {rct::RctBulletproof, rct::RctBulletproofCompact, rct::RctClsag,
                                    rct::RctBulletproofPlus};

// A proof whose L and R have the rounds of `padded` amounts (a power of two).
template <typename Proof>
Proof proof_over(std::size_t padded) {
  // Only the lengths of L and R are set, which is what the padded count is read from. The two must
  // be equal, because a proof with unequal lengths counts as 0 amounts. Four amounts take 6 + 2 =
  // 8 rounds.
  Proof proof;
  proof.L.resize(sample::proof_rounds(padded));
  proof.R.resize(proof.L.size());
  return proof;
}

// The sample's own proof is replaced by one over `padded` amounts, so the proof length can be
// chosen apart from the number of outputs. The seed depends only on type and n_out, so equal
// arguments start from the same sample.
transaction shaped(std::uint8_t type, std::size_t n_out, std::size_t padded) {
  sample::rng_t rng(type * 1000 + n_out);
  transaction tx = sample::rct_transaction(rng, type, 1, n_out, 3);
  if (type == rct::RctBulletproofPlus)
    tx.rct_signatures.p.bulletproofs_plus = {proof_over<rct::BulletproofPlus>(padded)};
  else
    tx.rct_signatures.p.bulletproofs = {proof_over<rct::Bulletproof>(padded)};
  return tx;
}

using test_support::thrown_text;

TEST(TxWeight, ClawbackByTypeAndPaddedCount) {
  struct Case {
    std::size_t n;
    std::uint64_t plus, other;
  };
  // The clawback is 4/5, rounded down, of n * B less the one proof's size 32 * (F + 2 * rounds). B
  // and F are 320 and 6 for the plus type, 368 and 9 for the others. Plus with n = 3 needs a proof
  // over 4, so 8 rounds: 960 - 704 = 256, and 256 * 4 / 5 = 204. With n = 5 the proof covers 8:
  // 1600 - 768 = 832 gives 665. Below 3 nothing is charged.
  const Case cases[] = {{0, 0, 0},      {1, 0, 0},       {2, 0, 0},        {3, 204, 243},
                        {4, 460, 537},  {8, 1433, 1664}, {16, 3430, 3968}, {5, 665, 780}};
  for (std::uint8_t type : PROOF_TYPES) {
    // The count is passed in separately, so one transaction with two outputs serves every case and
    // stays clear of the output limit.
    const transaction tx = shaped(type, 2, 2);
    for (const Case& c : cases) {
      const std::uint64_t expected = type == rct::RctBulletproofPlus ? c.plus : c.other;
      EXPECT_EQ(nodara::get_transaction_weight_clawback(tx, c.n), expected) << int(type) << " n=" << c.n;
    }
  }
}

TEST(TxWeight, ClawbackRefusesMoreOutputsThanOneProofCovers) {
  test_support::log_capture log;
  // 17 outputs are one over the limit, while the proof covers only 16 amounts: it is the outputs
  // that are counted, not the amounts.
  transaction tx = shaped(rct::RctBulletproofPlus, 17, 16);
  const std::string limit = "maximum number of outputs is 16 per transaction";
  EXPECT_EQ(thrown_text([&] { nodara::get_transaction_weight_clawback(tx, 32); }), limit);
  EXPECT_TRUE(log.contains(limit));
  // The weight takes its count from the proof, here 16, which is enough to reach the clawback and
  // with it the limit.
  EXPECT_EQ(thrown_text([&] { nodara::get_transaction_weight(tx, 1000); }), limit);
  // Below a padded count of 3 nothing is charged and the limit does not apply.
  EXPECT_EQ(nodara::get_transaction_weight_clawback(tx, 2), 0u);
  // With 16 outputs a count of 32 is charged normally: 10240 - 896 = 9344, and 4/5 of that is
  // 7475.
  tx.vout.resize(16);
  EXPECT_EQ(nodara::get_transaction_weight_clawback(tx, 32), (320u * 32 - 32 * (6 + 2 * 11)) * 4 / 5);
}

TEST(TxWeight, WeightIsBlobSizeUnlessProofsAreAggregated) {
  sample::rng_t rng(7);
  struct Case {
    const char* name;
    transaction tx;
    std::uint64_t clawback;
  };
  std::vector<Case> cases;
  cases.push_back({"v1", sample::v1_transaction(rng, 2, 5, 3), 0});
  cases.push_back({"RctNone miner", sample::miner_transaction(rng, 10, 5), 0});
  cases.push_back({"RctFull", sample::rct_transaction(rng, rct::RctFull, 1, 5, 2), 0});
  cases.push_back({"RctSimple", sample::rct_transaction(rng, rct::RctSimple, 2, 5, 2), 0});
  // Sample proofs are padded to a power of two, so 3 outputs are charged as 4, which is 460 and
  // not the 204 for a count of 3. In the same way the 5 outputs below are charged as 8, which is
  // 1664.
  cases.push_back({"plus, 3 outputs", sample::rct_transaction(rng, rct::RctBulletproofPlus, 1, 3, 2), 460});
  cases.push_back({"plus, 2 outputs", sample::rct_transaction(rng, rct::RctBulletproofPlus, 1, 2, 2), 0});
  cases.push_back({"clsag, 5 outputs", sample::rct_transaction(rng, rct::RctClsag, 1, 5, 2), 1664});
  cases.push_back({"bulletproof, 16 outputs", sample::rct_transaction(rng, rct::RctBulletproof, 1, 16, 2), 3968});
  for (const Case& c : cases) {
    const std::uint64_t blob = sample::to_blob(c.tx).size();
    ASSERT_GT(blob, 0u) << c.name;
    EXPECT_EQ(nodara::get_transaction_weight(c.tx, blob), blob + c.clawback) << c.name;
    // Without a size argument the function has to find the blob size itself and must reach the
    // same weight.
    EXPECT_EQ(nodara::get_transaction_weight(c.tx), blob + c.clawback) << c.name;
  }
}

TEST(TxWeight, PaddedCountSumsOverSeveralProofs) {
  // Proofs for 4 + 2 + 1 padded amounts are charged as 7 (proof over 8).
  transaction tx = shaped(rct::RctClsag, 7, 4);
  tx.rct_signatures.p.bulletproofs.push_back(proof_over<rct::Bulletproof>(2));
  tx.rct_signatures.p.bulletproofs.push_back(proof_over<rct::Bulletproof>(1));
  // 2576 - 864 = 1712, and 4/5 of that is 1369, so the weight is 1469.
  EXPECT_EQ(nodara::get_transaction_weight(tx, 100), 100 + (368 * 7 - 32 * (9 + 2 * 9)) * 4 / 5);
  // A malformed proof counts 0 amounts, so nothing is charged.
  tx.rct_signatures.p.bulletproofs[1].R.pop_back();
  // One malformed proof brings the whole count to 0, not just its own share: the remaining 4 + 1
  // amounts would still have cost 780.
  EXPECT_EQ(nodara::get_transaction_weight(tx, 100), 100u);
}

TEST(TxWeight, CachedBlobSizeIsUsedAndNotFilled) {
  transaction tx = shaped(rct::RctBulletproofPlus, 3, 4);
  const std::uint64_t blob = sample::to_blob(tx).size();
  // With the cached size marked invalid the weight has to serialize the transaction, and it must
  // leave the flag as it was.
  tx.set_blob_size_valid(false);
  EXPECT_EQ(nodara::get_transaction_weight(tx), blob + 460);
  EXPECT_FALSE(tx.blob_size_valid);
  // A size far from the real one shows that the cached value is used: 40 + 460 = 500.
  tx.set_blob_size(40);
  EXPECT_EQ(nodara::get_transaction_weight(tx), 40u + 460);
}

TEST(TxWeight, PrunedTransactionHasNoFullWeight) {
  test_support::log_capture log;
  transaction tx = shaped(rct::RctBulletproofPlus, 3, 4);
  // The clawback depends on the proofs, which belong to the prunable part, so both overloads
  // refuse even when the blob size is given.
  tx.pruned = true;
  EXPECT_EQ(nodara::get_transaction_weight(tx, 1000), WEIGHT_FAILURE);
  EXPECT_EQ(nodara::get_transaction_weight(tx), WEIGHT_FAILURE);
  EXPECT_TRUE(log.contains("get_transaction_weight does not support pruned txes"));
}

TEST(TxWeight, WeightOverflowThrows) {
  test_support::log_capture log;
  const transaction tx = shaped(rct::RctBulletproofPlus, 3, 4);
  // Three outputs under a proof over 4 cost 460, so this sum lands exactly on the largest 64-bit
  // value. One byte more in the blob would wrap, and that throws.
  EXPECT_EQ(nodara::get_transaction_weight(tx, UINT64_MAX - 460), UINT64_MAX);
  EXPECT_EQ(thrown_text([&] { nodara::get_transaction_weight(tx, UINT64_MAX - 459); }), "Weight overflow");
  EXPECT_TRUE(log.contains("Weight overflow"));
  // Without a clawback the largest blob size is its own weight.
  const transaction two = shaped(rct::RctBulletproofPlus, 2, 2);
  EXPECT_EQ(nodara::get_transaction_weight(two, UINT64_MAX), UINT64_MAX);
}

// The estimate counts one proof over all outputs and one signature per input
// with the first input's ring: for such a transaction it is the exact weight
// of the complete form.
TEST(TxWeight, PrunedEstimateMatchesCompleteFormOfOneProofTransactions) {
  sample::rng_t rng(11);
  for (std::uint8_t type : {rct::RctBulletproofCompact, rct::RctClsag, rct::RctBulletproofPlus}) {
    for (std::size_t n_out = 1; n_out <= 16; ++n_out) {
      // Inputs run from 1 to 3. Since 5 and 16 have no common factor, the 16 output counts give
      // each ring size from 1 to 16 once: 1 output goes with ring 6, 3 outputs with ring 16.
      const std::size_t n_in = 1 + n_out % 3, ring = 1 + (n_out * 5) % 16;
      transaction tx = sample::rct_transaction(rng, type, n_in, n_out, ring);
      // Has to come before the pruned flag is set, after which this call returns WEIGHT_FAILURE.
      const std::uint64_t full = nodara::get_transaction_weight(tx);
      tx.pruned = true;
      EXPECT_EQ(nodara::get_pruned_transaction_weight(tx), full) << int(type) << " outputs " << n_out;
    }
  }
}

TEST(TxWeight, PrunedEstimateOfTheWorkedExample) {
  // Plus type, 2 inputs of ring 16, 2 outputs: proof part 643, inputs 1216.
  sample::rng_t rng(3);
  // One proof over 2 amounts has 7 rounds, so 32 * (6 + 2 * 7) = 640 bytes, and 3 more make the
  // 643. Each input accounts for 608 of the 1216. Two outputs add no clawback.
  transaction tx = sample::rct_transaction(rng, rct::RctBulletproofPlus, 2, 2, 16);
  tx.pruned = true;
  // Serialized with the pruned flag set, so the size covers only the part that stays after
  // pruning.
  const std::uint64_t unprunable = sample::to_blob(tx).size();
  EXPECT_EQ(nodara::get_pruned_transaction_weight(tx), unprunable + 643 + 1216);
}

TEST(TxWeight, PrunedEstimateRefusals) {
  sample::rng_t rng(5);
  struct Case {
    const char* name;
    transaction tx;
    const char* line;
  };
  std::vector<Case> cases;
  // Must stay the first entry: the loop below sets the pruned flag for every case but this one.
  cases.push_back({"not pruned", sample::rct_transaction(rng, rct::RctClsag, 1, 2, 2),
                   "get_pruned_transaction_weight does not support non pruned txes"});
  cases.push_back({"v1", sample::v1_transaction(rng, 1, 2, 2), "get_pruned_transaction_weight does not support v1 txes"});
  // RctBulletproof is refused here although its full weight can be computed; the estimate accepts
  // only the later types with range proofs.
  for (std::uint8_t type : {rct::RctNone, rct::RctFull, rct::RctSimple, rct::RctBulletproof})
    cases.push_back({"type", sample::rct_transaction(rng, type, 1, 2, 2),
                     "Unsupported rct_signatures type in get_pruned_transaction_weight"});
  transaction no_inputs = sample::rct_transaction(rng, rct::RctClsag, 1, 2, 2);
  no_inputs.vin.clear();
  cases.push_back({"no inputs", no_inputs, "empty vin"});
  transaction miner_input = sample::rct_transaction(rng, rct::RctClsag, 1, 2, 2);
  // The estimate reads the ring size from the first input, and a miner input has no ring.
  miner_input.vin[0] = nodara::txin_gen{5};
  cases.push_back({"miner input", miner_input, "first input of a pruned transaction is not a key input"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    c.tx.pruned = i != 0;
    test_support::log_capture log;
    EXPECT_EQ(nodara::get_pruned_transaction_weight(c.tx), WEIGHT_FAILURE) << c.name;
    EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
  }
}

TEST(TxWeight, PrunedEstimateRefusesMoreThan16Outputs) {
  sample::rng_t rng(9);
  transaction tx = sample::rct_transaction(rng, rct::RctBulletproofPlus, 1, 17, 2);
  tx.pruned = true;
  // Too many outputs end in an exception, as they do for the full weight, while the refusals above
  // return WEIGHT_FAILURE.
  EXPECT_EQ(thrown_text([&] { nodara::get_pruned_transaction_weight(tx); }),
            "maximum number of outputs is 16 per transaction");
}

TEST(TxWeight, BlobSizeIsSerializedOnceThenCached) {
  sample::rng_t rng(13);
  transaction tx = sample::rct_transaction(rng, rct::RctClsag, 2, 2, 4);
  // Drops any size that is already cached, so the first call below has to serialize.
  tx.invalidate_caches();
  const std::uint64_t blob = sample::to_blob(tx).size();
  EXPECT_EQ(nodara::get_transaction_blob_size(tx), blob);
  EXPECT_TRUE(tx.blob_size_valid);
  EXPECT_EQ(tx.blob_size, blob);
  // The cache answers from now on, even for a changed transaction.
  tx.extra.resize(tx.extra.size() + 100);
  // Whoever changes a transaction has to invalidate its caches, or this call keeps giving the old
  // size.
  EXPECT_EQ(nodara::get_transaction_blob_size(tx), blob);
}

TEST(TxFee, FeeByVersionAndFailures) {
  auto v1 = [](std::vector<std::uint64_t> ins, std::vector<std::uint64_t> outs) {
    transaction tx;
    tx.version = 1;
    for (std::uint64_t a : ins) tx.vin.push_back(nodara::txin_to_key{a, {1}, {}});
    for (std::uint64_t a : outs) tx.vout.push_back(nodara::tx_out{a, nodara::txout_to_key{}});
    return tx;
  };
  // By its amounts this would be an overspend, 1000 out of 150. The fee of 77 shows that version 2
  // takes the stated RingCT fee and does not add up amounts.
  transaction v2 = v1({150}, {1000});
  v2.version = 2;
  v2.rct_signatures.txnFee = 77;
  transaction miner = v1({}, {10});
  miner.vin.push_back(nodara::txin_gen{1});
  struct Case {
    const char* name;
    transaction tx;
    bool ok;
    std::uint64_t fee;
    std::string line;
  };
  // Two halves add up to 2^64, which wraps to 0. Inputs of half, half and 5 therefore count as 5,
  // and an output of 1 leaves a fee of 4.
  const std::uint64_t half = std::uint64_t(1) << 63;
  const Case cases[] = {
      {"v2 uses the RingCT fee", v2, true, 77, ""},
      {"inputs above outputs", v1({100, 50}, {60, 40}), true, 50, ""},
      {"no inputs, no outputs", v1({}, {}), true, 0, ""},
      {"exact", v1({UINT64_MAX}, {UINT64_MAX}), true, 0, ""},
      {"outputs above inputs", v1({100}, {150}), false, 0, "transaction spend (150) more than it has (100)"},
      {"miner input", miner, false, 0, "unexpected type id in transaction"},
      // Sums wrap past 2^64 unchecked; the semantic checks refuse such
      // transactions as overspends.
      {"wrapping inputs", v1({half, half, 5}, {1}), true, 4, ""},
      {"wrapping outputs", v1({10}, {half, half, 5}), true, 5, ""},
      {"wrapping inputs below the outputs", v1({half, half, 1}, {5}), false, 0,
       "transaction spend (5) more than it has (1)"},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    // A marker value: on failure the output argument must be left untouched.
    std::uint64_t fee = 12345;
    EXPECT_EQ(nodara::get_tx_fee(c.tx, fee), c.ok) << c.name;
    EXPECT_EQ(fee, c.ok ? c.fee : 12345u) << c.name;
    // The overload that returns the fee gives 0 on failure, so its result alone does not tell a
    // failure from a fee of zero.
    EXPECT_EQ(nodara::get_tx_fee(c.tx), c.fee) << c.name;
    if (!c.line.empty()) {
      EXPECT_TRUE(log.contains(c.line)) << c.name << ": " << log.text();
    }
  }
}

// Random shapes: range proofs split into groups, every type, version 1;
// the weights and pruned estimates against an independent model.
TEST(TxWeight, MatchesIndependentModelOnRandomShapes) {
  const std::uint64_t seed = test_support::test_seed("TxWeight.MatchesIndependentModelOnRandomShapes");
  sample::rng_t rng(seed);
  std::ostringstream shapes;
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (int i = 0; i < 400; ++i) {
    const std::size_t n_in = 1 + rng() % 4, n_out = 1 + rng() % 16, ring = 1 + rng() % 16;
    const std::uint8_t type = static_cast<std::uint8_t>(rng() % 7);
    transaction tx = type == 0 && rng() % 2 ? sample::v1_transaction(rng, n_in, n_out, ring)
                                            : sample::rct_transaction(rng, type, n_in, n_out, ring);
    // The dash keeps the number of fields the same on every line when a type has no such proofs.
    std::string groups = "-";
    if (rct::is_rct_bulletproof(type) || rct::is_rct_bulletproof_plus(type)) {
      groups.clear();
      tx.rct_signatures.p.bulletproofs.clear();
      tx.rct_signatures.p.bulletproofs_plus.clear();
      for (std::size_t left = n_out; left > 0;) {
        // Each group takes at least one output and at most all that are left, so the loop ends and
        // the groups add up to n_out.
        const std::size_t group = 1 + rng() % left;
        left -= group;
        groups += (groups.empty() ? "" : ",") + std::to_string(group);
        // Each group is padded on its own, and the padded sizes are summed for the weight. Groups
        // of 9 and 7 become 16 and 8, a count of 24 for 16 outputs, which is allowed because the
        // limit counts outputs.
        std::size_t padded = 1;
        while (padded < group) padded *= 2;
        if (type == rct::RctBulletproofPlus)
          tx.rct_signatures.p.bulletproofs_plus.push_back(proof_over<rct::BulletproofPlus>(padded));
        else
          tx.rct_signatures.p.bulletproofs.push_back(proof_over<rct::Bulletproof>(padded));
      }
    }
    const std::uint64_t blob = sample::to_blob(tx).size();
    // Blob size and weight belong to the complete form, so both are taken before the pruned flag
    // is set.
    const std::uint64_t weight = nodara::get_transaction_weight(tx, blob);
    tx.pruned = true;
    const std::uint64_t pruned_size = sample::to_blob(tx).size();
    std::string estimate;
    // A failure value and an exception both become words, so the model can predict refusals as
    // well as numbers.
    try {
      const std::uint64_t e = nodara::get_pruned_transaction_weight(tx);
      estimate = e == WEIGHT_FAILURE ? "FAIL" : std::to_string(e);
    } catch (const std::runtime_error&) {
      estimate = "THROW";
    }
    got.emplace_back(weight, estimate);
    shapes << tx.version << ' ' << int(type) << ' ' << n_in << ' ' << n_out << ' ' << ring << ' ' << blob << ' '
           << pruned_size << ' ' << groups << '\n';
  }
  const std::string path = testing::TempDir() + "tx_weight_shapes_" + std::to_string(seed) + ".txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the script opens it.
  std::ofstream(path) << shapes.str();
  const std::vector<std::string> lines = test_support::run_python_script("tx_weight_model.py", {path});
  std::remove(path.c_str());
  // The script must print one line per shape in the order written. Without this check the loop
  // could index past the end of the lines.
  ASSERT_EQ(lines.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    std::istringstream expected(lines[i]);
    std::uint64_t weight = 0;
    std::string estimate;
    // A line that does not start with a number leaves the estimate empty, so it cannot match any
    // recorded result.
    expected >> weight >> estimate;
    EXPECT_EQ(got[i].first, weight) << "shape " << i;
    EXPECT_EQ(got[i].second, estimate) << "shape " << i;
  }
}

}  // namespace
