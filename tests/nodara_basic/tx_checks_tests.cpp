// Amount sums and their overflow checks at the 2^64 boundary, the input and
// output kinds allowed (by hard-fork version for outputs), output validity,
// the block height of a miner transaction, and the small helpers beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "ringct/rctOps.h"
#include "support/log_capture.h"

namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
// HALF + HALF is exactly 2^64 and wraps to 0, while HALF + (HALF - 1) is the largest sum that
// still fits.
constexpr std::uint64_t HALF = std::uint64_t(1) << 63;

// A random secret scalar times the base point, so the result is a valid curve point that passes
// check_key. Each call gives another key.
crypto::public_key point() { return rct::rct2pk(rct::scalarmultBase(rct::skGen())); }

// Either list may be empty, which lets a test look at the inputs or the outputs alone.
nodara::transaction with_amounts(const std::vector<std::uint64_t>& in, const std::vector<std::uint64_t>& out) {
  nodara::transaction tx;
  tx.version = 2;
  for (std::uint64_t a : in) tx.vin.push_back(nodara::txin_to_key{a, {1}, {}});
  for (std::uint64_t a : out) tx.vout.push_back(nodara::tx_out{a, nodara::txout_to_key{point()}});
  return tx;
}

TEST(TxChecks, AmountSumsWrapAndOverflowChecksRefuseWrapping) {
  // plain_sum is the sum modulo 2^64, which the sum functions return even where fits is false. In
  // {HALF - 1, HALF - 1, 2} the first two terms reach 2^64 - 2 and the third brings the sum to
  // 2^64, which is 0. In {MAX, MAX, 2} the running sum is MAX, MAX - 1, 0, so it already wraps at
  // the second term.
  const struct {
    std::vector<std::uint64_t> amounts;
    std::uint64_t plain_sum;
    bool fits;
  } cases[] = {
      {{}, 0, true},
      {{0, 0}, 0, true},
      {{MAX}, MAX, true},
      {{MAX, 0}, MAX, true},
      {{MAX - 1, 1}, MAX, true},
      {{MAX, 1}, 0, false},
      {{HALF, HALF}, 0, false},
      {{HALF, HALF - 1}, MAX, true},
      {{HALF - 1, HALF - 1, 1}, MAX, true},
      {{HALF - 1, HALF - 1, 2}, 0, false},
      {{MAX, MAX, 2}, 0, false},  // wraps back below the first term
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.amounts));
    const nodara::transaction as_outputs = with_amounts({}, c.amounts);
    EXPECT_EQ(nodara::get_outs_money_amount(as_outputs), c.plain_sum);
    EXPECT_EQ(nodara::check_outs_overflow(as_outputs), c.fits);
    EXPECT_EQ(nodara::check_amounts_overflow(as_outputs), c.fits);

    const nodara::transaction as_inputs = with_amounts(c.amounts, {});
    // Starts at a nonzero value to show that the sum is set, not added to: the empty list must
    // give 0.
    std::uint64_t sum = 12345;
    EXPECT_TRUE(nodara::get_inputs_money_amount(as_inputs, sum));
    EXPECT_EQ(sum, c.plain_sum);
    EXPECT_EQ(nodara::check_inputs_overflow(as_inputs), c.fits);
    EXPECT_EQ(nodara::check_amounts_overflow(as_inputs), c.fits);
    EXPECT_TRUE(nodara::check_inputs_types_supported(as_inputs));
  }
}

TEST(TxChecks, InputsOtherThanKeyInputsAreRefused) {
  // The refused input sits third, between good ones: 7 + 8 = 15 is added before it, and the 100
  // after it is not reached.
  nodara::transaction tx = with_amounts({7, 8}, {});
  tx.vin.push_back(nodara::txin_gen{3});
  tx.vin.push_back(nodara::txin_to_key{100, {1}, {}});
  test_support::log_capture log;

  std::uint64_t sum = 0;
  EXPECT_FALSE(nodara::get_inputs_money_amount(tx, sum));
  EXPECT_EQ(sum, 15u);  // the partial sum
  EXPECT_TRUE(log.contains("wrong variant type: "));
  EXPECT_TRUE(log.contains("txin_gen"));
  EXPECT_TRUE(log.contains(", expected "));

  log.clear();
  EXPECT_FALSE(nodara::check_inputs_overflow(tx));
  // This has to come before the next call: the log is not cleared in between, and
  // check_inputs_types_supported does write the transaction id.
  EXPECT_FALSE(log.contains("in transaction id="));

  EXPECT_FALSE(nodara::check_inputs_types_supported(tx));
  EXPECT_TRUE(log.contains(", in transaction id=<"));
  EXPECT_FALSE(nodara::check_amounts_overflow(tx));
}

TEST(TxChecks, OutputKindsByHardForkVersion) {
  const nodara::txout_target_variant plain = nodara::txout_to_key{point()};
  const nodara::txout_target_variant tagged = nodara::txout_to_tagged_key{point(), crypto::view_tag{3}};
  const nodara::txout_target_variant script = nodara::txout_to_scripthash{};
  // A first_version of 1 with a last_version of 0 is an empty range: no version accepts the case.
  // Plain keys end at 15 and tagged keys begin there, so 15 takes either kind, but not both in one
  // transaction.
  const struct {
    const char* name;
    std::vector<nodara::txout_target_variant> targets;
    std::uint8_t first_version, last_version;  // the versions that accept it
    const char* message;                         // logged at version 15 when refused there
  } cases[] = {
      {"none", {}, 0, 255, nullptr},
      {"plain", {plain, plain}, 0, 15, nullptr},
      {"tagged", {tagged, tagged}, 15, 255, nullptr},
      {"plain then tagged", {plain, tagged}, 1, 0, "non-matching variant types: "},
      {"tagged then plain", {tagged, plain}, 1, 0, "non-matching variant types: "},
      {"script", {script}, 1, 0, ", expected txout_to_key or txout_to_tagged_key in transaction id=<"},
      {"tagged then script", {tagged, script}, 1, 0, ", expected txout_to_key or txout_to_tagged_key"},
  };
  for (const auto& c : cases) {
    nodara::transaction tx;
    for (const auto& target : c.targets) tx.vout.push_back(nodara::tx_out{1, target});
    // The counter is wider than the version type: a std::uint8_t would wrap from 255 to 0 and the
    // loop would never end.
    for (unsigned v = 0; v <= 255; ++v) {
      SCOPED_TRACE(std::string(c.name) + " at version " + std::to_string(v));
      test_support::log_capture log;
      const bool accepted = v >= c.first_version && v <= c.last_version;
      EXPECT_EQ(nodara::check_output_types(tx, static_cast<std::uint8_t>(v)), accepted);
      if (accepted) continue;
      if (v == 15 && c.message) {
        EXPECT_TRUE(log.contains(c.message)) << log.text();
      }
      // On either side of version 15 a single kind is expected, tagged at 16 and plain at 14, so
      // the message names that kind even for mixed outputs.
      if (v == 16) {
        EXPECT_TRUE(log.contains(", expected txout_to_tagged_key in transaction id=<")) << log.text();
      }
      if (v == 14) {
        EXPECT_TRUE(log.contains(", expected txout_to_key in transaction id=<")) << log.text();
      }
    }
  }
}

TEST(TxChecks, OutputValidity) {
  // Not every 32-byte string encodes a curve point. The search counts the first byte up from 0 and
  // stops at the first key that check_key refuses.
  crypto::public_key not_a_point{};
  while (crypto::check_key(not_a_point)) ++not_a_point.data[0];
  const struct {
    const char* name;
    std::uint64_t version, amount;
    nodara::txout_target_variant target;
    bool valid;
    const char* message;
  } cases[] = {
      {"v2 zero amount", 2, 0, nodara::txout_to_key{point()}, true, nullptr},
      {"v2 tagged", 2, 5, nodara::txout_to_tagged_key{point(), {1}}, true, nullptr},
      {"v1 amount", 1, 5, nodara::txout_to_key{point()}, true, nullptr},
      {"v1 zero amount", 1, 0, nodara::txout_to_key{point()}, false, "zero amount output in transaction id=<"},
      {"not a point", 2, 5, nodara::txout_to_key{not_a_point}, false, nullptr},
      {"script", 2, 5, nodara::txout_to_scripthash{}, false, "Failed to get output public key (output type: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nodara::transaction tx;
    tx.version = c.version;
    // A valid output goes first, so the check has to go on to the second one to find what is
    // wrong.
    tx.vout.push_back(nodara::tx_out{1, nodara::txout_to_key{point()}});
    tx.vout.push_back(nodara::tx_out{c.amount, c.target});
    test_support::log_capture log;
    EXPECT_EQ(nodara::check_outs_valid(tx), c.valid);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
  }
  EXPECT_TRUE(nodara::check_outs_valid(nodara::transaction{}));

  // A pruned transaction has no hash to name: the refusal still only logs.
  nodara::transaction pruned;
  pruned.version = 2;
  pruned.pruned = true;
  pruned.vout.push_back(nodara::tx_out{1, nodara::txout_to_scripthash{}});
  test_support::log_capture log;
  EXPECT_FALSE(nodara::check_outs_valid(pruned));
  EXPECT_FALSE(nodara::check_output_types(pruned, 16));
  EXPECT_TRUE(log.contains("in transaction id=<?>")) << log.text();
}

TEST(TxChecks, BlockHeightFromTheMinerTransaction) {
  // The height is read from the single txin_gen input. Each refusal below returns 0, so the result
  // alone does not tell a malformed miner transaction from height 0; the log does.
  nodara::block b;
  b.miner_tx.vin.push_back(nodara::txin_gen{123456});
  EXPECT_EQ(nodara::get_block_height(b), 123456u);

  test_support::log_capture log;
  b.miner_tx.vin.push_back(nodara::txin_gen{1});
  EXPECT_EQ(nodara::get_block_height(b), 0u);
  // The expected hash is computed from the block as it stands, with both inputs, so the block must
  // not change between the call and this line.
  EXPECT_TRUE(log.contains("wrong miner tx in block: <" + test_support::hex(nodara::get_block_hash(b)) +
                           ">, b.miner_tx.vin.size() != 1"))
      << log.text();

  b.miner_tx.vin = {nodara::txin_to_key{}};
  EXPECT_EQ(nodara::get_block_height(b), 0u);
  EXPECT_TRUE(log.contains("txin_gen"));

  // With no inputs there is no first element to read, so the count has to be checked before it.
  b.miner_tx.vin.clear();
  EXPECT_EQ(nodara::get_block_height(b), 0u);
}

TEST(TxChecks, ViewTagsOfOutputsAndFillingAnOutput) {
  const crypto::public_key key = point();
  nodara::tx_out out;
  nodara::set_tx_out(77, key, true, crypto::view_tag{0xab}, out);
  EXPECT_EQ(out.amount, 77u);
  ASSERT_TRUE(std::holds_alternative<nodara::txout_to_tagged_key>(out.target));
  EXPECT_EQ(std::get<nodara::txout_to_tagged_key>(out.target).key, key);
  ASSERT_TRUE(nodara::get_output_view_tag(out).has_value());
  EXPECT_EQ(nodara::get_output_view_tag(out)->data, 0xab);

  // The same output is filled again, so the tagged target must be replaced. The view tag passed in
  // is ignored when the flag is false.
  nodara::set_tx_out(78, key, false, crypto::view_tag{0xab}, out);
  ASSERT_TRUE(std::holds_alternative<nodara::txout_to_key>(out.target));
  EXPECT_EQ(std::get<nodara::txout_to_key>(out.target).key, key);
  EXPECT_FALSE(nodara::get_output_view_tag(out).has_value());
  EXPECT_FALSE(nodara::get_output_view_tag(nodara::tx_out{1, nodara::txout_to_scripthash{}}).has_value());
}

TEST(TxChecks, ShortHashText) {
  EXPECT_EQ(nodara::short_hash_str(crypto::hash{}), "00000000....00000000");
  crypto::hash h;
  // Each byte holds its own index, so the text shows which bytes are kept: the first four, 0 to 3,
  // and the last four, 28 to 31 (1c to 1f).
  for (int i = 0; i < 32; ++i) h.data[i] = static_cast<char>(i);
  EXPECT_EQ(nodara::short_hash_str(h), "00010203....1c1d1e1f");
}

TEST(TxChecks, RingOffsetsBetweenAbsoluteAndRelative) {
  using list = std::vector<std::uint64_t>;
  // Offsets are sorted before the differences are taken: {5, 3, 10} becomes 3, 5, 10 and then 3,
  // 2, 5. Adding the differences up again gives the sorted list, not the order first given. Equal
  // offsets give a difference of 0.
  const struct {
    list absolute, relative, back;
  } cases[] = {
      {{}, {}, {}},
      {{9}, {9}, {9}},
      {{5, 3, 10}, {3, 2, 5}, {3, 5, 10}},
      {{4, 4}, {4, 0}, {4, 4}},
      {{0, MAX}, {0, MAX}, {0, MAX}},
      {{MAX, 1, 2}, {1, 1, MAX - 2}, {1, 2, MAX}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.absolute));
    EXPECT_EQ(nodara::absolute_offsets_to_relative(c.absolute), c.relative);
    EXPECT_EQ(nodara::relative_offsets_to_absolute(c.relative), c.back);
  }
}

TEST(TxChecks, SecretKeyPassphraseEncryptionRoundTrips) {
  crypto::secret_key key;
  rct::key random = rct::skGen();
  std::memcpy(key.data, random.bytes, 32);
  // The two phrases differ only in the last letter. Decrypting with the wrong one yields a
  // different key, so the caller has to compare the result with something known.
  const lattis::wipeable_string pass(std::string("correct horse")), other(std::string("correct horsf"));
  const crypto::secret_key encrypted = nodara::encrypt_secret_key(key, pass);
  EXPECT_FALSE(encrypted == key);
  EXPECT_TRUE(nodara::decrypt_secret_key(encrypted, pass) == key);
  EXPECT_FALSE(nodara::decrypt_secret_key(encrypted, other) == key);
  // The empty passphrase still changes the key (its slow hash is not zero).
  EXPECT_TRUE(nodara::decrypt_secret_key(nodara::encrypt_secret_key(key, lattis::wipeable_string()),
                                         lattis::wipeable_string()) == key);
}

}  // namespace
