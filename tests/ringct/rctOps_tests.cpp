// The RingCT key arithmetic against an independent Python model (libsodium's group
// operations, pycryptodome's Keccak), then the edge cases and refusals.
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "mlocker.h"
#include "rct_test_util.h"
#include "ringct/rctOps.h"
#include "ringct/rctZeroCommitments.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

namespace {

using namespace rct;
using rct_test::hex;
using rct_test::k;

// Unlike the encodings below, this one decodes, so it gets as far as the subgroup check itself.
// The group order l is odd, so l times a point of order 8 cannot be the identity.
const char* const TORSION_8 = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";  // order 8
// Encodings that do not decode: y = 2 (no x), y = p, and x = 0 with the sign bit.
const char* const NOT_A_POINT = "0200000000000000000000000000000000000000000000000000000000000000";
const char* const NOT_A_POINT_2 = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
const char* const NOT_A_POINT_3 = "0100000000000000000000000000000000000000000000000000000000000080";

// A field element can have several limb forms for one value. fe_tobytes reduces to the single
// canonical form, so comparing these strings compares values modulo p, which comparing the limbs
// directly would not do.
std::string fe_hex(const fe f) {
  unsigned char b[32];
  fe_tobytes(b, f);
  return lattis::hex::encode_string(b, 32);
}

TEST(rct_ops, constants_match_their_definitions) {
  std::map<std::string, std::string> model;
  for (const auto& f : rct_test::model_lines("constants")) model[f[0]] = f[1];
  // at() throws for a name the model did not print, so a missing constant fails the test instead
  // of being compared with an empty string.
  EXPECT_EQ(hex(G), model.at("G"));
  EXPECT_EQ(hex(H), model.at("H"));
  EXPECT_EQ(hex(groupOrderKey), model.at("groupOrder"));
  EXPECT_EQ(hex(invEightKey), model.at("invEight"));
  EXPECT_EQ(hex(zeroKey), std::string(64, '0'));
  EXPECT_EQ(hex(identityKey), "01" + std::string(62, '0'));

  // 8 * 8^-1 = 1, and G is the base point of the base-point multiplication.
  key eight = amountToKey(8), one;
  // identityKey serves in two roles: as a point it is the encoding of y = 1, and read as a
  // little-endian scalar it is the number 1. Hence it can stand for the product here and for the
  // multiplier that yields G below.
  sc_mul(one.bytes, eight.bytes, invEightKey.bytes);
  EXPECT_TRUE(equalKeys(one, identityKey));
  EXPECT_TRUE(equalKeys(scalarmultBase(identityKey), G));
}

TEST(rct_ops, precomputed_H_equals_the_decoding_of_H) {
  ge_p3 decoded;
  ASSERT_EQ(ge_frombytes_vartime(&decoded, H.bytes), 0);
  key encoded;
  // The encoding depends on X, Y and Z only, so a wrong T would pass this comparison. The cross
  // products and the X*Y check below cover T.
  ge_p3_tobytes(encoded.bytes, &H_p3);
  EXPECT_EQ(hex(encoded), hex(H));
  // Same projective point in every coordinate: X1*Z2 = X2*Z1 and so on, and T = XY/Z.
  const fe* const mine[] = {&H_p3.X, &H_p3.Y, &H_p3.T};
  const fe* const theirs[] = {&decoded.X, &decoded.Y, &decoded.T};
  for (int i = 0; i < 3; ++i) {
    fe a, b;
    // Cross-multiplying compares the ratios without an inversion and holds for any pair of nonzero
    // Z values: 6/2 equals 3/1 because 6*1 = 3*2.
    fe_mul(a, *mine[i], decoded.Z);
    fe_mul(b, *theirs[i], H_p3.Z);
    EXPECT_EQ(fe_hex(a), fe_hex(b)) << "coordinate " << i;
  }
  fe xy, tz;
  // T = XY/Z is checked in the form X*Y = T*Z. This tests H_p3 on its own, without the decoded
  // point.
  fe_mul(xy, H_p3.X, H_p3.Y);
  fe_mul(tz, H_p3.T, H_p3.Z);
  EXPECT_EQ(fe_hex(xy), fe_hex(tz));
}

TEST(rct_ops, zero_commitment_table_matches_model_and_computation) {
  const auto lines = rct_test::model_lines("zero_commitments");
  // This must be an ASSERT: the loop indexes lines by table position and would read past the end
  // if the model printed fewer lines.
  ASSERT_EQ(lines.size(), ZERO_COMMITMENT_COUNT);
  for (std::size_t i = 0; i < ZERO_COMMITMENT_COUNT; ++i) {
    const zero_commitment& entry = zero_commitments[i];
    SCOPED_TRACE(entry.amount);
    EXPECT_EQ(std::to_string(entry.amount), lines[i][0]);
    EXPECT_EQ(hex(entry.commitment), lines[i][1]);
    if (i > 0) {
      // Strictly less, so the amounts are ascending and no amount appears twice.
      EXPECT_LT(zero_commitments[i - 1].amount, entry.amount);
    }
    // The cached value equals the computation (amount 0 gives G itself).
    EXPECT_EQ(hex(entry.commitment), hex(commitAmount(identityKey, entry.amount)));
    if (entry.amount != 0) {
      // Builds the commitment a second way, as G plus amount times H. The mask is the scalar 1,
      // which is why its part of the sum is plain G.
      EXPECT_EQ(hex(entry.commitment), hex(addKeys(G, scalarmultH(amountToKey(entry.amount)))));
    }
    EXPECT_EQ(hex(zeroCommit(entry.amount)), hex(entry.commitment));
  }
}

TEST(rct_ops, zero_commit_edge_amounts) {
  EXPECT_EQ(hex(zeroCommit(0)), hex(G));
  EXPECT_EQ(hex(zeroCommit(1)), hex(addKeys(G, H)));
  EXPECT_EQ(hex(zeroCommit(11)), hex(addKeys(G, scalarmultH(amountToKey(11)))));
  EXPECT_EQ(hex(zeroCommit(10000000000000000000ULL)), hex(zero_commitments[ZERO_COMMITMENT_COUNT - 1].commitment));
  // 11 and 999 lie within the range of the table, 10000000000000000001 is one above its last
  // amount, and the final value is the largest 64-bit amount. The result must not depend on
  // whether an amount has a cached entry.
  const kvl_amount unlisted[] = {11, 999, 10000000000000000001ULL, 18446744073709551615ULL};
  for (kvl_amount amount : unlisted) EXPECT_EQ(hex(zeroCommit(amount)), hex(commitAmount(identityKey, amount))) << amount;
}

// Every random case of the model, checked against the operation it names.
TEST(rct_ops, random_cases_match_the_model) {
  // The seed goes into the model's command line, so the same seed asks the model for the same
  // cases again.
  const std::uint64_t seed = test_support::test_seed("rct_ops.random_cases_match_the_model");
  const auto lines = rct_test::model_lines("cases " + std::to_string(seed) + " 150");
  std::map<std::string, int> seen;
  // precomp fills eight entries for one point. The multi-scalar functions take the table as a bare
  // pointer, so each branch keeps the returned vector in a local that outlives the calls.
  auto table = [](const key& P) {
    std::vector<ge_cached> t(8);
    precomp(t.data(), P);
    return t;
  };
  // Each line holds the operation name, its inputs and then the expected results as the last
  // fields. Where an operation has several overloads, each is held to the same expected value.
  for (const auto& f : lines) {
    const std::string& op = f[0];
    SCOPED_TRACE(testing::Message() << op << " " << (f.size() > 1 ? f[1] : ""));
    ++seen[op];
    if (op == "scalarmult_base") {
      EXPECT_EQ(hex(scalarmultBase(k(f[1]))), f[2]);
      key out;
      scalarmultBase(out, k(f[1]));
      EXPECT_EQ(hex(out), f[2]);
    } else if (op == "scalarmult_h") {
      EXPECT_EQ(hex(scalarmultH(k(f[1]))), f[2]);
    } else if (op == "scalarmult_key") {
      EXPECT_EQ(hex(scalarmultKey(k(f[1]), k(f[2]))), f[3]);
      key out;
      scalarmultKey(out, k(f[1]), k(f[2]));
      EXPECT_EQ(hex(out), f[3]);
    } else if (op == "scalarmult8") {
      EXPECT_EQ(hex(scalarmult8(k(f[1]))), f[2]);
      ge_p3 p3;
      scalarmult8(p3, k(f[1]));
      key out;
      ge_p3_tobytes(out.bytes, &p3);
      EXPECT_EQ(hex(out), f[2]);
    } else if (op == "subgroup") {
      EXPECT_EQ(isInMainSubgroup(k(f[1])), f[2] == "1");
    } else if (op == "add") {
      EXPECT_EQ(hex(addKeys(k(f[1]), k(f[2]))), f[3]);
      key out;
      addKeys(out, k(f[1]), k(f[2]));
      EXPECT_EQ(hex(out), f[3]);
    } else if (op == "sub") {
      key out;
      subKeys(out, k(f[1]), k(f[2]));
      EXPECT_EQ(hex(out), f[3]);
    } else if (op == "add_vector") {
      // The count comes first, then the points, then their sum. With n = 3 the points are f[2] to
      // f[4] and the sum is f[5]; with n = 0 the sum is f[2].
      const std::size_t n = std::stoul(f[1]);
      keyV points;
      for (std::size_t i = 0; i < n; ++i) points.push_back(k(f[2 + i]));
      EXPECT_EQ(hex(addKeys(points)), f[2 + n]);
      key sum;
      sumPoints(sum, points);
      EXPECT_EQ(hex(sum), f[2 + n]);
    } else if (op == "add_scaled_base") {
      EXPECT_EQ(hex(addScaledBase(k(f[1]), k(f[2]))), f[3]);
    } else if (op == "add2") {
      key out;
      addKeys2(out, k(f[1]), k(f[2]), k(f[3]));
      EXPECT_EQ(hex(out), f[4]);
    } else if (op == "add3") {
      // Scalars and points alternate: f[1] goes with A in f[2], f[3] with B in f[4]. The first
      // overload takes A as an encoded point and the second as a table, and both must give f[5].
      const auto A = table(k(f[2])), B = table(k(f[4]));
      key out;
      addKeys3(out, k(f[1]), k(f[2]), k(f[3]), B.data());
      EXPECT_EQ(hex(out), f[5]);
      addKeys3(out, k(f[1]), A.data(), k(f[3]), B.data());
      EXPECT_EQ(hex(out), f[5]);
    } else if (op == "triple_base") {
      // The first scalar, f[1], multiplies the fixed base G, so it has no point field. From there
      // on scalars and points alternate.
      const auto B = table(k(f[3])), C = table(k(f[5]));
      key out;
      addKeysTripleBase(out, k(f[1]), k(f[2]), B.data(), k(f[4]), C.data());
      EXPECT_EQ(hex(out), f[6]);
    } else if (op == "triple") {
      const auto A = table(k(f[2])), B = table(k(f[4])), C = table(k(f[6]));
      key out;
      addKeysTriple(out, k(f[1]), A.data(), k(f[3]), B.data(), k(f[5]), C.data());
      EXPECT_EQ(hex(out), f[7]);
      // The pair: its second sum is this one (A as a point), its first the sum with G in
      // place of A.
      ge_p3 A3, B3, C3;
      keyToPoint(A3, k(f[2]));
      keyToPoint(B3, k(f[4]));
      keyToPoint(C3, k(f[6]));
      key first, second, with_base;
      // The argument order differs from the triple above: the three scalars come first, then the
      // points B, C and A, then the tables of B and C. A comes last although its scalar is the
      // first one, and it has no table.
      addKeysTriplePair(first, second, k(f[1]), k(f[3]), k(f[5]), B3, C3, A3, B.data(), C.data());
      EXPECT_EQ(hex(second), f[7]);
      addKeysTripleBase(with_base, k(f[1]), k(f[3]), B.data(), k(f[5]), C.data());
      EXPECT_EQ(hex(first), hex(with_base));
    } else if (op == "commit") {
      const kvl_amount amount = std::stoull(f[2]);
      EXPECT_EQ(hex(commitAmount(k(f[1]), amount)), f[3]);
      key out;
      commitAmount(out, k(f[1]), amount);
      EXPECT_EQ(hex(out), f[3]);
    } else if (op == "zero_commit") {
      EXPECT_EQ(hex(zeroCommit(std::stoull(f[1]))), f[2]);
    } else if (op == "commitment_mask") {
      EXPECT_EQ(hex(genCommitmentMask(k(f[1]))), f[2]);
    } else if (op == "hash_to_p3") {
      ge_p3 p3;
      hash_to_p3(p3, k(f[1]));
      key out;
      ge_p3_tobytes(out.bytes, &p3);
      EXPECT_EQ(hex(out), f[2]);
    } else if (op == "hash") {
      // A dash marks the empty input, which must not reach the hex decoder.
      const std::vector<std::uint8_t> data = f[1] == "-" ? std::vector<std::uint8_t>{} : lattis::hex::decode_to_vector(f[1]);
      const std::string& fast = f[2];
      const std::string& scalar = f[3];
      key out;
      fast_hash(out, data.data(), data.size());
      EXPECT_EQ(hex(out), fast);
      hash_to_scalar(out, data.data(), data.size());
      EXPECT_EQ(hex(out), scalar);
      // The same bytes as keys, commitment pairs, a 64-key array, four keys or one key.
      if (data.size() % 32 == 0) {
        keyV keys(data.size() / 32);
        // Zero is a multiple of 32 and of 64, so the empty input also runs through the key and
        // pair overloads. An empty vector may return a null data pointer, which memcpy must not be
        // given.
        if (!keys.empty()) std::memcpy(keys.data(), data.data(), data.size());
        EXPECT_EQ(hex(fast_hash(keys)), fast);
        EXPECT_EQ(hex(hash_to_scalar(keys)), scalar);
      }
      if (data.size() % 64 == 0) {
        ctkeyV pairs(data.size() / 64);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          // A pair is hashed as dest followed by mask, 64 bytes in all. Swapping the two would
          // change the hash.
          std::memcpy(pairs[i].dest.bytes, data.data() + 64 * i, 32);
          std::memcpy(pairs[i].mask.bytes, data.data() + 64 * i + 32, 32);
        }
        EXPECT_EQ(hex(fast_hash(pairs)), fast);
        EXPECT_EQ(hex(hash_to_scalar(pairs)), scalar);
      }
      // 2048 bytes are 64 keys of 32 bytes. Such an input has also passed through the key vector
      // and pair branches above, so all the forms are held to one digest.
      if (data.size() == 2048) {
        key64 keys;
        std::memcpy(keys.data(), data.data(), 2048);
        EXPECT_EQ(hex(fast_hash(keys)), fast);
        EXPECT_EQ(hex(hash_to_scalar(keys)), scalar);
      }
      if (data.size() == 128) {
        EXPECT_EQ(hex(fast_hash128(data.data())), fast);
        EXPECT_EQ(hex(hash_to_scalar128(data.data())), scalar);
      }
      if (data.size() == 32) {
        key one;
        std::memcpy(one.bytes, data.data(), 32);
        EXPECT_EQ(hex(fast_hash(one)), fast);
        EXPECT_EQ(hex(hash_to_scalar(one)), scalar);
        fast_hash(out, one);
        EXPECT_EQ(hex(out), fast);
        hash_to_scalar(out, one);
        EXPECT_EQ(hex(out), scalar);
      }
    } else if (op == "ecdh") {
      const bool compact = f[1] == "1";
      const key shared = k(f[4]);
      // The tuple is initialised as mask, then amount. Encoding and decoding both work in place,
      // so the decode below starts from the encoded values: f[5] and f[6] are the encoded pair,
      // f[7] and f[8] the decoded one.
      ecdhTuple tuple{k(f[2]), k(f[3])};
      ecdhEncode(tuple, shared, compact);
      EXPECT_EQ(hex(tuple.mask), f[5]);
      EXPECT_EQ(hex(tuple.amount), f[6]);
      ecdhDecode(tuple, shared, compact);
      EXPECT_EQ(hex(tuple.mask), f[7]);
      EXPECT_EQ(hex(tuple.amount), f[8]);
    } else {
      // Without this branch, an operation added to the model but not handled here would pass
      // unnoticed.
      ADD_FAILURE() << "unknown model operation " << op;
    }
  }
  // Every kind of case was checked.
  for (const char* op : {"scalarmult_base", "scalarmult_h", "scalarmult_key", "scalarmult8", "subgroup", "add", "sub",
                         "add_vector", "add_scaled_base", "add2", "add3", "triple_base", "triple", "commit",
                         "zero_commit", "commitment_mask", "hash_to_p3", "hash", "ecdh"})
    EXPECT_GT(seen[op], 0) << op;
}

// Each operation that decodes a point names its site when the point does not decode,
// at warning level in "ringct", writes nothing and throws the same text.
TEST(rct_ops, undecodable_points_are_refused_with_their_site) {
  const key bad = k(NOT_A_POINT), bad2 = k(NOT_A_POINT_2), bad3 = k(NOT_A_POINT_3), P = G;
  const key a = amountToKey(5);
  std::vector<ge_cached> table(8);
  precomp(table.data(), H);
  // The site number is part of the expected message, so it must change here whenever the number in
  // the message does. sumPoints and addScaledBase expect 434, the same site as a bad second
  // operand of addKeys.
  struct row {
    const char* what;
    int site;
    // Each call receives the output key so that a write to it can be detected. Rows whose
    // operation yields no key leave the parameter unnamed, and the check for writes says nothing
    // about them.
    std::function<void(key& out)> run;
  };
  // Rows with two bad points fix the order of decoding: with both operands of addKeys bad, the
  // expected site is 434, the one for B, and not 435.
  const row rows[] = {
      {"scalarmultKey into", 371, [&](key& out) { scalarmultKey(out, bad, a); }},
      {"scalarmultKey returning", 380, [&](key& out) { out = scalarmultKey(bad2, a); }},
      {"scalarmult8 key", 400, [&](key& out) { out = scalarmult8(bad3); }},
      {"scalarmult8 p3", 415, [&](key&) { ge_p3 p; scalarmult8(p, bad); }},
      {"scalarmult8 vector", 415, [&](key&) { scalarmult8(keyV{P, P, bad, P, bad2}); }},
      {"decodePoints", 416, [&](key&) { decodePoints(keyV{P, bad3, P}); }},
      {"addKeys bad B", 434, [&](key& out) { addKeys(out, P, bad); }},
      {"addKeys bad A", 435, [&](key& out) { addKeys(out, bad, P); }},
      {"addKeys both bad: B first", 434, [&](key& out) { out = addKeys(bad, bad2); }},
      {"addKeys vector first", 454, [&](key& out) { out = addKeys(keyV{bad, P}); }},
      {"addKeys vector later", 457, [&](key& out) { out = addKeys(keyV{P, P, bad}); }},
      {"sumPoints", 434, [&](key& out) { sumPoints(out, keyV{P, bad}); }},
      {"addScaledBase", 434, [&](key& out) { out = addScaledBase(a, bad); }},
      {"addKeys2", 481, [&](key& out) { addKeys2(out, a, a, bad); }},
      {"precomp", 490, [&](key&) { std::vector<ge_cached> t(8); precomp(t.data(), bad); }},
      {"keyToPoint", 491, [&](key&) { ge_p3 p; keyToPoint(p, bad); }},
      {"addKeys3", 500, [&](key& out) { addKeys3(out, a, bad, a, table.data()); }},
      {"subKeys bad B", 536, [&](key& out) { subKeys(out, P, bad); }},
      {"subKeys bad A", 537, [&](key& out) { subKeys(out, bad, P); }},
      {"subKeys both bad: B first", 536, [&](key& out) { subKeys(out, bad, bad3); }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh capture for each row, so a message left by an earlier row cannot satisfy the
    // searches below.
    test_support::log_capture log;
    mlog_set_log("*:FATAL,ringct:WARNING");
    // A nonzero marker, so an output that was merely cleared before the failure is noticed too.
    // For the forms that return a key, the exception already prevents the assignment; the check
    // matters for those that write through a reference.
    key out = k("ab" + std::string(62, '0'));
    const std::string expected = "ge_frombytes_vartime failed at " + std::to_string(r.site);
    try {
      r.run(out);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_EQ(hex(out), "ab" + std::string(62, '0')) << "nothing written";
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("\tW "), std::string::npos) << log.text();
  }
}

TEST(rct_ops, subgroup_test) {
  struct row {
    const char* what;
    key point;
    bool in_subgroup;
  };
  const row rows[] = {
      {"G", G, true},
      {"H", H, true},
      {"identity", identityKey, true},
      {"G plus a point of order 8", addKeys(G, k(TORSION_8)), false},
      {"a point of order 8", k(TORSION_8), false},
      {"not a point", k(NOT_A_POINT), false},
      {"y = p", k(NOT_A_POINT_2), false},
  };
  // In contrast to the operations above, a point that does not decode is an ordinary negative
  // answer here: the result is false, nothing is thrown and nothing is logged.
  for (const row& r : rows) {
    test_support::log_capture log;
    EXPECT_EQ(isInMainSubgroup(r.point), r.in_subgroup) << r.what;
    EXPECT_EQ(log.text(), "") << r.what << ": no log";
  }
}

TEST(rct_ops, point_sums_of_few_points) {
  // An empty sum is the identity, not an error, in both the returning and the writing form.
  EXPECT_EQ(hex(addKeys(keyV{})), hex(identityKey));
  key sum;
  sumPoints(sum, keyV{});
  EXPECT_EQ(hex(sum), hex(identityKey));
  EXPECT_EQ(hex(addKeys(keyV{H})), hex(H));
  EXPECT_EQ(hex(addKeys(keyV{G, H})), hex(addKeys(G, H)));
  key diff;
  subKeys(diff, addKeys(G, H), H);
  EXPECT_EQ(hex(diff), hex(G));
  // The difference of equal points is the encoding of the identity, which starts with 01, and not
  // the all-zero key.
  subKeys(diff, G, G);
  EXPECT_EQ(hex(diff), hex(identityKey));
}

TEST(rct_ops, equal_keys_is_a_plain_byte_comparison) {
  const key s = amountToKey(7);
  key s_plus_l;
  // 7 + l, as a 256-bit number: l's bytes plus 7 in byte 0 (no carry).
  s_plus_l = groupOrderKey;
  // The lowest byte of l is 0xed, and 0xed + 7 = 0xf4 still fits in a byte, so no other byte
  // changes.
  s_plus_l.bytes[0] = static_cast<unsigned char>(s_plus_l.bytes[0] + 7);
  EXPECT_TRUE(equalKeys(s, s));
  // The two keys are the same scalar modulo l but differ as bytes. Code that means to compare
  // scalars has to reduce them first, as the next step does.
  EXPECT_FALSE(equalKeys(s, s_plus_l));
  key reduced;
  sc_reduce32copy(reduced.bytes, s_plus_l.bytes);
  EXPECT_TRUE(equalKeys(reduced, s));
  // Both multiplications by G reduce first, so the two scalars give the same point.
  EXPECT_TRUE(equalKeys(scalarmultBase(s), scalarmultBase(s_plus_l)));
}

TEST(rct_ops, amount_encoding_edge_cases) {
  const key shared = k("11" + std::string(62, '2'));
  const key mask = skGen();
  const kvl_amount amount = 123456789012345ULL;

  ecdhTuple compact{mask, amountToKey(amount)};
  ecdhEncode(compact, shared, true);
  // The compact form clears the mask when encoding, so the original cannot be recovered from the
  // tuple.
  EXPECT_EQ(hex(compact.mask), hex(zeroKey));
  ecdhDecode(compact, shared, true);
  EXPECT_EQ(keyToAmount(compact.amount), amount);
  // Whatever mask was encoded, the compact form decodes to the mask derived from k.
  EXPECT_EQ(hex(compact.mask), hex(genCommitmentMask(shared)));

  ecdhTuple old{mask, amountToKey(amount)};
  ecdhEncode(old, shared, false);
  EXPECT_NE(hex(old.mask), hex(mask));
  ecdhDecode(old, shared, false);
  // The older form carries the mask in encrypted form, so here the round trip returns the very
  // mask that went in.
  EXPECT_EQ(hex(old.mask), hex(mask));
  EXPECT_EQ(keyToAmount(old.amount), amount);

  // High bytes of the amount key travel unencrypted in the compact form.
  ecdhTuple high{mask, amountToKey(amount)};
  // Distinct nonzero values in bytes 8 to 31 make any change to them visible. The two comparisons
  // below show that compact encoding alters the low eight bytes and leaves the other 24 as they
  // were.
  for (int i = 8; i < 32; ++i) high.amount.bytes[i] = static_cast<unsigned char>(i);
  const key before = high.amount;
  ecdhEncode(high, shared, true);
  EXPECT_EQ(std::memcmp(high.amount.bytes + 8, before.bytes + 8, 24), 0);
  EXPECT_NE(std::memcmp(high.amount.bytes, before.bytes, 8), 0);

  // Secret temporaries are locked and released again.
  const std::size_t locked = lattis::mlocker::get_num_locked_objects();
  ecdhEncode(high, shared, false);
  ecdhDecode(high, shared, true);
  (void)genCommitmentMask(shared);
  EXPECT_EQ(lattis::mlocker::get_num_locked_objects(), locked);
}

// sc_check returns 0 for a scalar in canonical form, that is, one below the group order.
bool less_than_l(const key& s) { return sc_check(s.bytes) == 0; }

TEST(rct_ops, random_values_satisfy_their_relations) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const key s = skGen();
    EXPECT_TRUE(less_than_l(s));
    EXPECT_TRUE(sc_isnonzero(s.bytes));
    seen.insert(hex(s));
  }
  // The set drops duplicates, so its size shows that all 50 draws were different.
  EXPECT_EQ(seen.size(), 50u);

  const keyV v = skvGen(5);
  // An ASSERT, because v[0] and v[1] are read below.
  ASSERT_EQ(v.size(), 5u);
  for (const key& s : v) EXPECT_TRUE(less_than_l(s));
  EXPECT_FALSE(equalKeys(v[0], v[1]));

  EXPECT_TRUE(isInMainSubgroup(pkGen()));

  key sk, pk;
  skpkGen(sk, pk);
  EXPECT_EQ(hex(pk), hex(scalarmultBase(sk)));
  const auto [sk2, pk2] = skpkGen();
  EXPECT_EQ(hex(pk2), hex(scalarmultBase(sk2)));

  const kvl_amount amount = 987654321;
  const auto [secret, pub] = genCtKeyPair(amount);
  EXPECT_EQ(hex(pub.dest), hex(scalarmultBase(secret.dest)));
  EXPECT_EQ(hex(pub.mask), hex(commitAmount(secret.mask, amount)));
  // This overload takes the amount already multiplied by H in place of the number. The resulting
  // commitment must equal the one made from the number 42.
  const key bH = scalarmultH(amountToKey(42));
  const auto [secret2, pub2] = genCtKeyPair(bH);
  EXPECT_EQ(hex(pub2.dest), hex(scalarmultBase(secret2.dest)));
  EXPECT_EQ(hex(pub2.mask), hex(commitAmount(secret2.mask, 42)));

  // The bound is exclusive, so a bound of 1 leaves 0 as the only possible result. The last bound
  // is the largest 64-bit value.
  for (kvl_amount bound : {kvl_amount(1), kvl_amount(2), kvl_amount(15), ~kvl_amount(0)})
    for (int i = 0; i < 20; ++i) EXPECT_LT(random_amount(bound), bound);
}

TEST(rct_ops, no_keys_requested_is_refused) {
  test_support::log_capture log;
  mlog_set_log("*:FATAL,ringct:ERROR");
  try {
    skvGen(0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "0 keys requested");
  }
  EXPECT_NE(log.text().find("0 keys requested"), std::string::npos);
  // A bound of zero has no value below it and would mean a remainder by zero, so it is refused
  // with an exception.
  EXPECT_THROW(random_amount(0), std::runtime_error);
}

// random_amount reads bytes 0-7 of the drawn scalar little-endian, modulo the bound.
const unsigned char* g_draw = nullptr;
// The hook is a plain function with no context argument, so the bytes reach it through g_draw.
// That pointer must refer to 32 readable bytes before the first draw.
void scripted_draw(unsigned char* out32) { std::memcpy(out32, g_draw, 32); }

TEST(rct_ops, random_amount_takes_the_low_eight_bytes_of_a_scalar) {
  // The initialiser leaves bytes 10 to 31 zero. With a zero top byte the value is below l, so
  // skGen can return it unchanged. The two 0xff bytes sit just past the eight that count and would
  // show up if more were read.
  unsigned char draw[32] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xff, 0xff};
  g_draw = draw;
  crypto::set_random_draw_for_test(scripted_draw);
  const kvl_amount low = 0x0102030405060708ULL;
  EXPECT_EQ(random_amount(~kvl_amount(0)), low);
  // low is 72623859790382856 in decimal, so the result here is 856. The bound in the line above is
  // larger than low and leaves it whole.
  EXPECT_EQ(random_amount(1000), low % 1000);
  EXPECT_EQ(random_amount(1), 0u);
  const key s = skGen();
  EXPECT_EQ(std::memcmp(s.bytes, draw, 32), 0);
  // The hook is global to the process. Left in place, it would give every later test the same
  // scalar.
  crypto::set_random_draw_for_test(nullptr);
}

}  // namespace
