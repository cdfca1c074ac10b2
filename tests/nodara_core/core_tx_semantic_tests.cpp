// The core's semantic rules of a transaction: each rule refuses with its
// message and reason flag, the rules run in their order, the ring-member rule
// starts at hard-fork version 6, and the three input checks refuse inputs of
// another kind. A key image that is no point makes the check throw without
// setting a flag.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "hex.h"
#include "nodara_core/core.h"
#include "nodara_core/signed_transactions.h"
#include "support/log_capture.h"

using namespace nodara_core_test;

namespace {

// The single reason flag a case expects in the verification context. With none the transaction
// passes and no flag is set; with the others m_verification_failed is set as well.
enum class reason { none, invalid_input, invalid_output, overspend };

// Throws when there is no input i or when it is not a key input. The reference points into tx.vin,
// so it must not be used after inputs are added or removed.
nodara::txin_to_key& key_input(nodara::transaction& tx, std::size_t i) {
  return std::get<nodara::txin_to_key>(tx.vin.at(i));
}

crypto::key_image key_image_from_hex(const std::string& hex) {
  crypto::key_image image;
  EXPECT_TRUE(lattis::hex::decode_to_buffer(image.data, sizeof(image.data), hex.data(), hex.size()));
  return image;
}

// 32 bytes that decode to no curve point.
crypto::key_image no_point() {
  // Tries y = 2, 3, 4 and so on in the lowest byte until one fails to decode. It begins at 2
  // because 0 and 1 do encode points, 1 being the identity. About half of all y values lie on no
  // point, so the search ends after a few steps.
  crypto::key_image image{};
  for (unsigned char y = 2;; ++y) {
    image.data[0] = y;
    crypto::public_key as_key;
    std::memcpy(as_key.data, image.data, 32);
    if (!crypto::check_key(as_key)) return image;
  }
}

// A second key input, so that two inputs can share or differ in a key image.
nodara::transaction two_input_v1_tx() {
  // The second input comes from a v1_tx of its own, and a case that needs a repeated key image
  // copies it over. The output is still that of one v1_tx, while the inputs now add up to 20 + 20
  // = 40.
  nodara::transaction tx = v1_tx();
  nodara::transaction other = v1_tx();
  tx.vin.push_back(other.vin[0]);
  return tx;
}

// Each case changes one thing in a valid transaction, so that the rule under test is the one to
// refuse it. Several rules share a flag, such as overflow and wrong amounts, which both set
// overspend; the message tells which of them spoke.
TEST(CoreTxSemantic, EachRuleRefusesWithItsMessageAndReason) {
  struct rule_case {
    std::string name;
    // A function, so that the transaction is built when its case runs, from a fresh valid one that
    // no other case has changed.
    std::function<nodara::transaction()> make;
    // The hard-fork version decides some cases alone: the same bulletproof+ transaction passes at
    // 15 and is refused at 16 for its output type, and the same repeated ring member passes at 5
    // and is refused at 6.
    std::uint8_t hf;
    reason expected;
    std::string message;  // part of the logged line
  };
  const std::vector<rule_case> cases = {
      {"valid version 1", [] { return v1_tx(); }, 1, reason::none, ""},
      {"valid bulletproof+ at 15",
       [] { return make_signed_tx(rct::RctBulletproofPlus).tx; }, 15, reason::none, ""},
      {"no inputs",
       [] {
         nodara::transaction tx = v1_tx();
         tx.vin.clear();
         return tx;
       },
       1, reason::invalid_input, "tx with empty inputs, rejected for tx id= <"},
      {"a generation input",
       [] {
         nodara::transaction tx = v1_tx();
         // Added after a valid key input, so a rule that looked at the first input only would miss
         // it.
         tx.vin.push_back(nodara::txin_gen{5});
         return tx;
       },
       1, reason::invalid_input, "unsupported input types for tx id= <"},
      {"an output key that is no point",
       [] {
         nodara::transaction tx = v1_tx();
         crypto::public_key bad;
         // The bytes are copied because a key image and a public key are different types, though
         // both hold 32 bytes.
         std::memcpy(bad.data, no_point().data, 32);
         tx.vout[0].target = nodara::txout_to_key{bad};
         return tx;
       },
       1, reason::invalid_output, "tx with invalid outputs, rejected for tx id= <"},
      {"a version-1 output of amount zero",
       [] {
         nodara::transaction tx = v1_tx();
         tx.vout[0].amount = 0;
         return tx;
       },
       1, reason::invalid_output, "tx with invalid outputs"},
      {"three outputs, two commitments",
       [] {
         nodara::transaction tx = make_signed_tx(rct::RctBulletproofPlus).tx;
         // Copies an output but adds no commitment for it, so the counts differ, 3 against 2.
         tx.vout.push_back(tx.vout[0]);
         return tx;
       },
       15, reason::invalid_output, "tx with mismatched vout/outPk count, rejected for tx id= <"},
      {"input amounts past 2^64",
       [] {
         nodara::transaction tx = two_input_v1_tx();
         // With the other input of 20 the sum wraps to 19 in 64 bits. The overflow has to be
         // caught before the amounts are compared, or inputs worth over 2^64 would count as 19.
         key_input(tx, 0).amount = std::numeric_limits<std::uint64_t>::max();
         return tx;
       },
       1, reason::overspend, "tx has money overflow, rejected for tx id= <"},
      {"output amounts past 2^64",
       [] {
         nodara::transaction tx = v1_tx();
         tx.vout.push_back(tx.vout[0]);
         // Added to the first output, this wraps to one less than that output's amount, so without
         // the overflow rule the outputs would look smaller than the inputs.
         tx.vout[1].amount = std::numeric_limits<std::uint64_t>::max();
         return tx;
       },
       1, reason::overspend, "tx has money overflow"},
      {"version 1 paying no fee",
       [] {
         nodara::transaction tx = v1_tx();
         // In version 1 the fee is what the inputs leave over, so 20 in and 20 out is refused: the
         // outputs must be strictly less.
         tx.vout[0].amount = key_input(tx, 0).amount;
         return tx;
       },
       1, reason::overspend, "tx with wrong amounts: ins 20, outs 20, rejected for tx id= <"},
      {"version 1 paying more than it spends",
       [] {
         nodara::transaction tx = v1_tx();
         tx.vout[0].amount = key_input(tx, 0).amount + 1;
         return tx;
       },
       1, reason::overspend, "tx with wrong amounts: ins 20, outs 21"},
      {"one key image twice",
       [] {
         nodara::transaction tx = two_input_v1_tx();
         // Both inputs would spend the same output, and the amounts still balance, so only the key
         // image rule can notice it.
         key_input(tx, 1).k_image = key_input(tx, 0).k_image;
         return tx;
       },
       1, reason::invalid_input, "tx uses a single key image more than once"},
      {"a ring naming a member twice at 6",
       [] {
         nodara::transaction tx = v1_tx();
         // Offsets are relative, each counted from the member before it: 5, 0, 3 names members 5,
         // 5 and 8. A zero after the first offset is what marks a repeat.
         key_input(tx, 0).key_offsets = {5, 0, 3};
         return tx;
       },
       6, reason::invalid_input, "tx uses duplicate ring members"},
      {"a ring naming a member twice at 5", [] {
         nodara::transaction tx = v1_tx();
         key_input(tx, 0).key_offsets = {5, 0, 3};
         return tx;
       },
       5, reason::none, ""},
      {"the identity as key image",
       [] {
         nodara::transaction tx = v1_tx();
         // 01 followed by zeros encodes y = 1, the identity. The group order times the identity is
         // again the identity, so a test by that product alone would let it through.
         key_input(tx, 0).k_image = key_image_from_hex(std::string("01") + std::string(62, '0'));
         return tx;
       },
       1, reason::invalid_input, "tx uses key image not in the valid domain"},
      {"a key image of order 8",
       [] {
         nodara::transaction tx = v1_tx();
         // This decodes to a real point, but one outside the prime-order subgroup, so the check
         // refuses it with a flag; bytes that are no point make it throw instead.
         key_input(tx, 0).k_image =
             key_image_from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
         return tx;
       },
       1, reason::invalid_input, "tx uses key image not in the valid domain"},
      {"plain outputs at 16", [] { return make_signed_tx(rct::RctBulletproofPlus).tx; }, 16, reason::invalid_output,
       "tx does not use valid output type(s)"},
      // Two faults: the earlier rule speaks.
      {"no fee and a key image twice",
       [] {
         nodara::transaction tx = two_input_v1_tx();
         key_input(tx, 1).k_image = key_input(tx, 0).k_image;
         // The inputs are 20 + 20 = 40, so an output of 40 leaves no fee. The amounts rule runs
         // before the key image rule, and overspend is the one flag set.
         tx.vout[0].amount = 40;
         return tx;
       },
       1, reason::overspend, "tx with wrong amounts"},
  };
  for (const rule_case& c : cases) {
    test_support::log_capture log;
    nodara::tx_verification_context tvc;
    const nodara::transaction tx = c.make();
    bool passed = false;
    // No refusal in this table may come as an exception; one would end the test at this case,
    // before its flags are read.
    ASSERT_NO_THROW(passed = nodara::core::check_tx_semantic(tx, tvc, c.hf)) << c.name;
    EXPECT_EQ(passed, c.expected == reason::none) << c.name;
    // The flags are compared in both directions, so a rule that sets a second reason beside its
    // own fails too.
    EXPECT_EQ(tvc.m_verification_failed, c.expected != reason::none) << c.name;
    EXPECT_EQ(tvc.m_invalid_input, c.expected == reason::invalid_input) << c.name;
    EXPECT_EQ(tvc.m_invalid_output, c.expected == reason::invalid_output) << c.name;
    EXPECT_EQ(tvc.m_overspend, c.expected == reason::overspend) << c.name;
    if (!c.message.empty()) {
      EXPECT_TRUE(log.contains(c.message)) << c.name << ":\n" << log.text();
    }
  }
}

// 32 bytes that name no point: the subgroup test throws, after the rules
// before it passed, and no flag is set.
TEST(CoreTxSemantic, AKeyImageThatIsNoPointThrowsWithoutAFlag) {
  nodara::transaction tx = v1_tx();
  key_input(tx, 0).k_image = no_point();
  nodara::tx_verification_context tvc;
  // Called alone first, to show that the exception comes from the domain check. check_tx_semantic
  // lets it through, so a caller has to catch it and cannot rely on the context's flags to learn
  // that the transaction is bad.
  EXPECT_THROW(nodara::core::check_tx_inputs_keyimages_domain(tx), std::runtime_error);
  EXPECT_THROW(nodara::core::check_tx_semantic(tx, tvc, 1), std::runtime_error);
  EXPECT_FALSE(tvc.m_verification_failed);
  EXPECT_FALSE(tvc.m_invalid_input);
}

// check_tx_semantic refuses a generation input as an unsupported type, so the three checks are
// called directly here to reach their own handling of it.
TEST(CoreTxSemantic, InputChecksRefuseInputsOfAnotherKind) {
  nodara::transaction tx = v1_tx();
  // Put in front, so a check that walks the inputs in order meets it before the valid key input.
  tx.vin.insert(tx.vin.begin(), nodara::txin_gen{1});
  const std::vector<std::pair<std::string, std::function<bool()>>> checks = {
      {"key images once", [&] { return nodara::core::check_tx_inputs_keyimages_diff(tx); }},
      {"ring members once", [&] { return nodara::core::check_tx_inputs_ring_members_diff(tx, 16); }},
      {"key image domain", [&] { return nodara::core::check_tx_inputs_keyimages_domain(tx); }},
  };
  for (const auto& [name, check] : checks) {
    // One capture for each check, so that a message logged by an earlier one cannot satisfy a
    // later one.
    test_support::log_capture log;
    EXPECT_FALSE(check()) << name;
    EXPECT_TRUE(log.contains("wrong variant type: ")) << name;
  }
  // Below version 6 the ring-member rule does not look at the inputs at all.
  EXPECT_TRUE(nodara::core::check_tx_inputs_ring_members_diff(tx, 5));
}

}  // namespace
