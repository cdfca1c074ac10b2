/*
 * Pins down the plain data layer of RingCT: which type numbers belong to which family, how many
 * amounts a proof's list sizes stand for, and how amounts, bits and keys convert, compare and
 * print. The counting tests fill only the sizes of the proof lists, because the counts are read
 * from sizes and never need a valid proof. Two counts run side by side: the exact one needs L, R
 * and V to agree, the padded one ignores V and gives the power of two that the rounds cover.
 * Refused sizes yield zero, and where a log is captured the reason is checked too.
 */
#include <cstring>
#include <functional>
#include <random>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ringct/rctTypes.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

namespace {

using namespace rct;

// The number sits in byte 0 and the rest is zero, so keys made from different numbers differ and a
// misplaced member can be recognised by that one byte.
key key_of_byte(unsigned char b) {
  key k{};
  k.bytes[0] = b;
  return k;
}

TEST(rct_types, type_predicates_cover_every_type_number) {
  // The type is an int, wider than the stored type number, so that negative and oversized values
  // can be passed as they are.
  struct row {
    int type;
    bool simple, bulletproof, bulletproof_plus, borromean, clsag;
  };
  // The families overlap: RctBulletproofPlus counts as CLSAG but not as bulletproof, so code that
  // handles both proof kinds has to ask both predicates. The last row would look like RctClsag if
  // a predicate cut its argument to 8 bits, and must match nothing.
  const row rows[] = {
      {-1, false, false, false, false, false},
      {RctNone, false, false, false, false, false},
      {RctFull, false, false, false, true, false},
      {RctSimple, true, false, false, true, false},
      {RctBulletproof, true, true, false, false, false},
      {RctBulletproofCompact, true, true, false, false, false},
      {RctClsag, true, true, false, false, true},
      {RctBulletproofPlus, true, false, true, false, true},
      {7, false, false, false, false, false},
      {256 + RctClsag, false, false, false, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(is_rct_simple(r.type), r.simple);
    EXPECT_EQ(is_rct_bulletproof(r.type), r.bulletproof);
    EXPECT_EQ(is_rct_bulletproof_plus(r.type), r.bulletproof_plus);
    EXPECT_EQ(is_rct_borromean(r.type), r.borromean);
    EXPECT_EQ(is_rct_clsag(r.type), r.clsag);
  }
}

TEST(rct_types, bulletproof_amount_counts_and_refusals) {
  // The amounts column is the exact count, equal to V when the sizes fit. The padded column
  // depends on L and R only, so it can be nonzero in a row whose exact count is refused.
  struct row {
    std::size_t L, R, V;
    std::size_t amounts;    // 0: refused with `message`
    std::size_t padded;     // 0: refused by the padded count too
    const char* message;
  };
  // L entries cover 2^(L-6) amounts, and V must lie above half of that and not beyond it. L = 10
  // covers 16, so V = 9 and V = 16 pass, while V = 8 is refused because 9 rounds would have been
  // enough. L = 6 covers one amount and accepts only V = 1.
  const row rows[] = {
      {7, 7, 2, 2, 2, nullptr},
      {7, 7, 1, 0, 2, "Invalid bulletproof V/L"},   // padded by more than needed
      {7, 7, 3, 0, 2, "Invalid bulletproof V/L"},   // more amounts than the rounds allow
      {8, 8, 3, 3, 4, nullptr},
      {6, 6, 1, 1, 1, nullptr},
      {6, 6, 0, 0, 1, "Invalid bulletproof V/L"},   // no amounts at all
      {10, 10, 9, 9, 16, nullptr},
      {10, 10, 16, 16, 16, nullptr},
      {10, 10, 8, 0, 16, "Invalid bulletproof V/L"},
      {11, 11, 16, 0, 0, "Invalid bulletproof L size"},
      {5, 6, 1, 0, 0, "Invalid bulletproof L size"},  // checked before the L/R comparison
      {0, 0, 0, 0, 0, "Invalid bulletproof L size"},
      {7, 8, 2, 0, 0, "Mismatched bulletproof L/R size"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "L=" << r.L << " R=" << r.R << " V=" << r.V);
    test_support::log_capture log;
    // The final 16 is the most amounts one proof may cover. L = 10 reaches it exactly; L = 11
    // would cover 32 and is refused whatever V is.
    EXPECT_EQ(n_bulletproof_amounts_base(r.L, r.R, r.V, 16), r.amounts);
    // Accepted sizes must also be silent, so an error line logged for a good proof fails the row.
    if (r.message) EXPECT_TRUE(log.contains(r.message)) << log.text();
    else EXPECT_EQ(log.text(), "");
    EXPECT_EQ(n_bulletproof_max_amounts_base(r.L, r.R, 16), r.padded);

    // The single-proof forms of both proof kinds read the same sizes.
    Bulletproof bp;
    // The entries stay unset in meaning, only their number counts. These forms take no limit
    // argument, yet must agree with the calls above, so they have to apply the same limit of 16.
    bp.L.resize(r.L);
    bp.R.resize(r.R);
    bp.V.resize(r.V);
    BulletproofPlus bpp;
    bpp.L = bp.L;
    bpp.R = bp.R;
    bpp.V = bp.V;
    EXPECT_EQ(n_bulletproof_amounts(bp), r.amounts);
    EXPECT_EQ(n_bulletproof_plus_amounts(bpp), r.amounts);
    EXPECT_EQ(n_bulletproof_max_amounts(bp), r.padded);
    EXPECT_EQ(n_bulletproof_plus_max_amounts(bpp), r.padded);
  }
}

// The padding and round counts every proof user derives from them, written
// out from the definition: amounts padded to 2^e, 6 + e rounds.
TEST(rct_types, proof_rounds_and_padding_of_an_amount_count) {
  constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();
  // 2^63 is the largest power of two a 64-bit size can hold, which makes it the last amount count
  // that can be padded exactly.
  constexpr std::size_t HALF = std::size_t(1) << 63;
  struct row {
    std::size_t amounts, e, padded, rounds;
  };
  // Five amounts need e = 3: padded to 8, proved in 9 rounds. Zero is treated like one. One past
  // HALF would pad to 2^64, which does not fit, so the padded count stops at MAX while e and the
  // rounds still go up to 64 and 70.
  const row rows[] = {
      {0, 0, 1, 6},     {1, 0, 1, 6},     {2, 1, 2, 7},       {3, 2, 4, 8},         {4, 2, 4, 8},
      {5, 3, 8, 9},     {8, 3, 8, 9},     {9, 4, 16, 10},     {16, 4, 16, 10},      {17, 5, 32, 11},
      {HALF, 63, HALF, 69}, {HALF + 1, 64, MAX, 70}, {MAX, 64, MAX, 70},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "amounts=" << r.amounts);
    EXPECT_EQ(bulletproof_padding_log(r.amounts), r.e);
    EXPECT_EQ(bulletproof_padded_amounts(r.amounts), r.padded);
    EXPECT_EQ(bulletproof_rounds(r.amounts), r.rounds);
  }

  // Back from the rounds of a proof (its L count) to the amounts it pads to.
  const std::pair<std::size_t, std::size_t> back[] = {
      {0, 0}, {5, 0}, {6, 1}, {7, 2}, {10, 16}, {11, 32}, {69, HALF}, {70, MAX}, {MAX, MAX},
  };
  // Fewer than 6 rounds cover nothing and give 0; from 70 rounds on the result stays at MAX
  // instead of wrapping or shifting too far.
  for (const auto& [rounds, padded] : back) EXPECT_EQ(bulletproof_amounts_of_rounds(rounds), padded) << rounds;
  // Going to rounds and back returns the padded count, not the original: 5 becomes 9 rounds and
  // comes back as 8.
  for (std::size_t n = 1; n <= 1024; ++n)
    EXPECT_EQ(bulletproof_amounts_of_rounds(bulletproof_rounds(n)), bulletproof_padded_amounts(n)) << n;
}

TEST(rct_types, invalid_bulletproof_refusals_are_logged_in_the_ringct_category) {
  test_support::log_capture log;
  // With this filter a refusal logged under another category, or below error level, would vanish
  // and the text check would fail.
  mlog_set_log("*:FATAL,ringct:ERROR");  // only the category and level promised pass
  EXPECT_EQ(n_bulletproof_amounts_base(7, 8, 2, 16), 0u);
  EXPECT_THAT(log.text(), testing::HasSubstr("Mismatched bulletproof L/R size"));
}

// Gives L and R the same length, so a proof from here can only be refused for its round count or
// for V, not for an L/R mismatch.
Bulletproof bp_of(std::size_t rounds, std::size_t amounts) {
  Bulletproof bp;
  bp.L.resize(rounds);
  bp.R.resize(rounds);
  bp.V.resize(amounts);
  return bp;
}

TEST(rct_types, vector_counts_sum_and_one_invalid_proof_spoils_all) {
  EXPECT_EQ(n_bulletproof_amounts(std::vector<Bulletproof>{}), 0u);
  EXPECT_EQ(n_bulletproof_max_amounts(std::vector<Bulletproof>{}), 0u);
  EXPECT_EQ(n_bulletproof_plus_amounts(std::vector<BulletproofPlus>{}), 0u);
  EXPECT_EQ(n_bulletproof_plus_max_amounts(std::vector<BulletproofPlus>{}), 0u);

  // Exact counts add up to 2 + 3 + 1 = 6. Padded ones add up to 2 + 4 + 1 = 7, since three amounts
  // are padded to four.
  const std::vector<Bulletproof> good{bp_of(7, 2), bp_of(8, 3), bp_of(6, 1)};
  EXPECT_EQ(n_bulletproof_amounts(good), 6u);
  EXPECT_EQ(n_bulletproof_max_amounts(good), 7u);

  std::vector<Bulletproof> one_bad = good;
  // Seven rounds for one amount are refused by the exact count but still cover two, so the padded
  // total becomes 7 + 2 = 9. The exact total drops to 0 and not to the 6 of the good proofs, so no
  // caller can take a partial sum for a full one.
  one_bad.insert(one_bad.begin() + 1, bp_of(7, 1));  // valid padded count, invalid amounts
  EXPECT_EQ(n_bulletproof_amounts(one_bad), 0u);
  EXPECT_EQ(n_bulletproof_max_amounts(one_bad), 9u);
  one_bad.push_back(bp_of(7, 8 - 1));  // L 7 covers at most 2
  EXPECT_EQ(n_bulletproof_amounts(one_bad), 0u);
  // Five rounds are too few for the padded count as well, which brings that total down to 0 too.
  one_bad.back() = bp_of(5, 1);
  EXPECT_EQ(n_bulletproof_max_amounts(one_bad), 0u);

  std::vector<BulletproofPlus> plus(3);
  for (BulletproofPlus& p : plus) {
    p.L.resize(10);
    p.R.resize(10);
    p.V.resize(16);
  }
  // Three proofs of 16 give 48, so the limit of 16 applies to each proof and not to the sum.
  EXPECT_EQ(n_bulletproof_plus_amounts(plus), 48u);
  EXPECT_EQ(n_bulletproof_plus_max_amounts(plus), 48u);
  // The fault is in the last proof, after two good ones have been added, and must still reset both
  // totals.
  plus[2].R.pop_back();
  EXPECT_EQ(n_bulletproof_plus_amounts(plus), 0u);
  EXPECT_EQ(n_bulletproof_plus_max_amounts(plus), 0u);
}

TEST(rct_types, amount_key_and_bit_conversions_round_trip) {
  std::mt19937_64 rng = test_support::seeded_rng("amount_key_and_bit_conversions_round_trip");
  // The edges lie on both sides of a byte boundary and at the top of the range. 0x0123456789abcdef
  // has eight different bytes, so a wrong byte order cannot go unnoticed.
  std::vector<kvl_amount> amounts{0, 1, 0xff, 0x100, 0x0123456789abcdefULL,
                                  std::numeric_limits<kvl_amount>::max()};
  for (int i = 0; i < 1000; ++i) amounts.push_back(rng());
  for (kvl_amount amount : amounts) {
    SCOPED_TRACE(amount);
    const key k = amountToKey(amount);
    // The amount is stored lowest byte first: 0x100 gives byte 0 = 0 and byte 1 = 1. The 24 bytes
    // above it must be zero.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(k.bytes[i], static_cast<unsigned char>(amount >> (8 * i)));
    for (int i = 8; i < 32; ++i) EXPECT_EQ(k.bytes[i], 0);
    EXPECT_EQ(keyToAmount(k), amount);

    const amountBits bits = amountToBits(amount);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bits[i], (amount >> i) & 1);
    EXPECT_EQ(bitsToAmount(bits), amount);

    amountBits from_key;
    keyToBits(from_key, k);
    EXPECT_EQ(from_key, bits);
    key back;
    // Filled with a nonzero pattern first, so bitsToKey has to write all 32 bytes; if it left the
    // upper 24 alone, the comparison with k would fail.
    std::memset(back.bytes, 0xaa, 32);
    bitsToKey(back, bits);
    EXPECT_TRUE(back == k);
  }
}

// A key that is no amount is cut to its low 64 bits without any sign of it, so a caller who needs
// to know must look at the high bytes itself.
TEST(rct_types, key_to_amount_ignores_the_high_bytes) {
  key k = amountToKey(0x1122334455667788ULL);
  for (int i = 8; i < 32; ++i) k.bytes[i] = 0xff;
  EXPECT_EQ(keyToAmount(k), 0x1122334455667788ULL);
}

// One byte is changed at a time from an equal pair, so a comparison that stopped short would fail
// at the first position it skips.
TEST(rct_types, keys_compare_by_all_32_bytes) {
  key a{}, b{};
  EXPECT_TRUE(a == b);
  for (int i = 0; i < 32; ++i) {
    b = a;
    b.bytes[i] = 1;
    EXPECT_TRUE(a != b) << "byte " << i;
  }
}

TEST(rct_types, default_signature_is_all_zero_and_composites_compare_member_wise) {
  // Declared without braces, so the zeros have to come from the type's own initialisation and not
  // from the way this test creates it.
  const rctSig sig;
  EXPECT_EQ(sig.type, RctNone);
  EXPECT_TRUE(sig.message == key{});
  EXPECT_EQ(sig.txnFee, 0u);
  EXPECT_TRUE(sig.mixRing.empty() && sig.pseudoOuts.empty() && sig.ecdhInfo.empty() && sig.outPk.empty());
  EXPECT_TRUE(sig.p.rangeSigs.empty() && sig.p.bulletproofs.empty() && sig.p.bulletproofs_plus.empty() &&
              sig.p.MGs.empty() && sig.p.CLSAGs.empty() && sig.p.pseudoOuts.empty());

  rctSig other = sig;
  EXPECT_TRUE(other == sig);
  other.p.CLSAGs.push_back(clsag{{key_of_byte(1)}, key_of_byte(2), key_of_byte(3), key_of_byte(4)});
  EXPECT_TRUE(other != sig);
  rctSig same = other;
  EXPECT_TRUE(same == other);
  // Flips one bit in the last byte of a key nested three levels down, which shows that comparison
  // goes through rv.p and its lists into each signature.
  same.p.CLSAGs[0].D.bytes[31] ^= 1;
  EXPECT_TRUE(same != other);
  same = other;
  same.txnFee = 1;
  EXPECT_TRUE(same != other);

  // The braces zero both objects, which the first comparison relies on. The change then goes into
  // entry 63, so the comparison has to run deep into the array.
  rangeSig r1{}, r2{};
  EXPECT_TRUE(r1 == r2);
  r2.asig.s1[63].bytes[0] = 1;
  EXPECT_TRUE(r1 != r2);
}

TEST(rct_types, proofs_are_built_member_by_member_in_declaration_order) {
  const keyV V{key_of_byte(1)}, L{key_of_byte(2)}, R{key_of_byte(3)};
  // The constructor takes a long run of arguments of one type, so two swapped ones would still
  // compile. Distinct numbers expose that. L and R stand between the sixth key and the last three,
  // which is why the numbering pauses at 9 and resumes at 10.
  const Bulletproof bp(V, key_of_byte(4), key_of_byte(5), key_of_byte(6), key_of_byte(7), key_of_byte(8),
                       key_of_byte(9), L, R, key_of_byte(10), key_of_byte(11), key_of_byte(12));
  EXPECT_TRUE(bp.V == V && bp.L == L && bp.R == R);
  const key* scalars[] = {&bp.A, &bp.S, &bp.T1, &bp.T2, &bp.taux, &bp.mu, &bp.a, &bp.b, &bp.t};
  const unsigned char expected[] = {4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(scalars[i]->bytes[0], expected[i]);

  const BulletproofPlus bpp(V, key_of_byte(4), key_of_byte(5), key_of_byte(6), key_of_byte(7), key_of_byte(8),
                            key_of_byte(9), L, R);
  // The plus form has six single keys and takes L and R last, so it checks against the first six
  // expected values, 4 to 9.
  const key* plus_keys[] = {&bpp.A, &bpp.A1, &bpp.B, &bpp.r1, &bpp.s1, &bpp.d1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(plus_keys[i]->bytes[0], expected[i]);
  EXPECT_TRUE(bpp.V == V && bpp.L == L && bpp.R == R);

  const Bulletproof empty;
  EXPECT_TRUE(empty.A == key{} && empty.t == key{} && empty.V.empty());
}

TEST(rct_types, conversions_to_other_32_byte_values_copy_the_bytes) {
  key k;
  // The largest value is 31 * 7 + 1 = 218, which fits a byte, and no two are equal, so a shifted
  // or swapped byte shows up.
  for (int i = 0; i < 32; ++i) k.bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  EXPECT_EQ(std::memcmp(rct2pk(k).data, k.bytes, 32), 0);
  EXPECT_EQ(std::memcmp(rct2ki(k).data, k.bytes, 32), 0);
  EXPECT_EQ(std::memcmp(rct2hash(k).data, k.bytes, 32), 0);
  EXPECT_EQ(std::memcmp(rct2sk(k).data, k.bytes, 32), 0);
  EXPECT_TRUE(pk2rct(rct2pk(k)) == k);
  EXPECT_TRUE(ki2rct(rct2ki(k)) == k);
  EXPECT_TRUE(hash2rct(rct2hash(k)) == k);
  EXPECT_TRUE(sk2rct(rct2sk(k)) == k);
}

TEST(rct_types, debug_printers_write_their_formats) {
  // Printing is wrapped in a function so that it can run later, while stdout is captured. The rows
  // refer to the locals below by reference and must be used before those go out of scope.
  struct row {
    std::function<void()> print;
    std::string expected;
  };
  key k{};
  k.bytes[0] = 0xab;
  k.bytes[31] = 0x01;
  // A key prints as a quoted string of 64 hex digits with its own newline: ab, sixty zeros, 01.
  // That newline is part of the format inside lists too, so commas and brackets follow at the
  // start of a new line.
  const std::string khex = "\"ab" + std::string(60, '0') + "01\"\n";
  amountBits bits{};
  bits[0] = 1;
  bits[63] = 1;
  const unsigned char raw[] = {0x00, 0x0f, 0xf0};
  // Numbers end with a blank line. The largest 64-bit amount and -5 are both here because one must
  // print unsigned and the other signed.
  const row rows[] = {
      {[&] { debugPrint(k); }, khex},
      {[] { debugPrint(true); }, " ... true ... \n"},
      {[] { debugPrint(false); }, " ... false ... \n"},
      {[&] { debugPrint(raw, sizeof raw); }, "\"000ff0\"\n"},
      {[&] { debugPrint(keyV{k, k}); }, "[" + khex + "," + khex + "]\n"},
      {[&] { debugPrint(keyM{keyV{k}, keyV{}}); }, "[[" + khex + "]\n,[]\n]\n"},
      {[] { debugPrint(kvl_amount(18446744073709551615ULL)); }, "x: 18446744073709551615\n\n"},
      {[] { debugPrint(-5); }, "x: -5\n\n"},
      {[&] { debugPrint(bits); }, "1" + std::string(62, '0') + "1\n"},
      {[] { debugPrint("text"); }, "text\n"},
  };
  for (const row& r : rows) {
    testing::internal::CaptureStdout();
    r.print();
    // Pushes out text still held in the C stream buffer, so that it is counted for this row and
    // not missed or carried into the next.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.expected);
  }
  EXPECT_STREQ(key64_type_name, "key64 (rct::key[64])");
}

}  // namespace
