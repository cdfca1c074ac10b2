/*
 * Checks the signature and transaction-proof functions from both sides: recorded cases read
 * through cases_of must verify, and so must results produced from newly generated keys. The
 * round-trip tests first establish a valid result, then alter one byte, key or version at a time
 * and expect the checker to return false. proof_keys builds the related points the proof tests
 * need, while signed_message and bit_flipped supply messages and altered copies. Separate tests
 * cover unreduced scalars, the identity point and points that do not decode.
 */
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "keys_test_util.h"

namespace {

using namespace crypto;
using keys_test::cases_of;
using keys_test::from_hex;
using keys_test::hex;
using test_support::GROUP_ORDER_HEX;

// Stands in for a public key that is not a valid point: checkers must return false for it, and
// proof generators must throw.
const char SIGNATURE_UNDECODABLE_HEX[] = "0200000000000000000000000000000000000000000000000000000000000000";

// The message is not hashed from anything; every byte equals fill, so different fills give
// different messages.
hash signed_message(unsigned char fill) {
  hash h;
  std::memset(h.data, fill, sizeof h.data);
  return h;
}

// Flips one bit of byte `i` of a value.
template <typename T>
T bit_flipped(T value, std::size_t i, unsigned char bit = 1) {
  // The parameter is a copy, so the caller's value stays intact for the next iteration. The index
  // must be below sizeof(T): 32 for a key or hash, 64 for a signature.
  reinterpret_cast<unsigned char*>(&value)[i] ^= bit;
  return value;
}

// --- signatures -------------------------------------------------------------------

TEST(SignatureModel, SignaturesOfTheModelVerify) {
  // Fields are message hash, public key and signature, in that order.
  for (const auto& c : cases_of("signature")) {
    EXPECT_TRUE(check_signature(from_hex<hash>(c.fields[0]), from_hex<public_key>(c.fields[1]),
                                from_hex<signature>(c.fields[2])))
        << c.line;
  }
}

TEST(Signature, RoundTripAndEveryFlippedByteFails) {
  public_key pub;
  secret_key sec;
  generate_keys(pub, sec);
  const hash h = signed_message(0x42);
  signature sig;
  generate_signature(h, pub, sec, sig);
  // This has to stop the test on failure: if the unmodified signature were refused, every
  // rejection below would pass without showing anything.
  ASSERT_TRUE(check_signature(h, pub, sig));
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_FALSE(check_signature(bit_flipped(h, i), pub, sig)) << "message byte " << i;
    // A changed key byte may give a different point or no point at all; both must be refused.
    EXPECT_FALSE(check_signature(h, bit_flipped(pub, i), sig)) << "key byte " << i;
  }
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_FALSE(check_signature(h, pub, bit_flipped(sig, i))) << "signature byte " << i;
    // The top bit matters in the last byte of each little-endian scalar: it adds 2^255, which lies
    // above the group order, so the reduction check is reached. Flipping bit 0 there only changes
    // the value by 2^248, which can leave it reduced.
    EXPECT_FALSE(check_signature(h, pub, bit_flipped(sig, i, 0x80))) << "signature byte " << i;
  }
  // Two signatures of the same message differ (fresh nonces) and both verify.
  signature again;
  generate_signature(h, pub, sec, again);
  EXPECT_NE(sig, again);
  EXPECT_TRUE(check_signature(h, pub, again));
}

TEST(Signature, RejectsZeroChallengeUnreducedScalarsBadKeysAndWrongSecrets) {
  public_key pub, other_pub;
  secret_key sec, other_sec;
  generate_keys(pub, sec);
  generate_keys(other_pub, other_sec);
  const hash h = signed_message(7);
  signature sig;
  generate_signature(h, pub, sec, sig);

  signature zero_c = sig;
  sc_0(zero_c.c.data);
  EXPECT_FALSE(check_signature(h, pub, zero_c));

  // c + l or r + l would satisfy the equations modulo l; they are refused as unreduced.
  const ec_scalar l = from_hex<ec_scalar>(GROUP_ORDER_HEX);
  signature c_plus_l = sig, r_plus_l = sig, c_is_l = sig, r_is_l = sig;
  // The group order itself is the smallest unreduced value, so this catches a range check that is
  // off by one.
  std::memcpy(c_is_l.c.data, l.data, 32);
  EXPECT_FALSE(check_signature(h, pub, c_is_l));
  std::memcpy(r_is_l.r.data, l.data, 32);
  EXPECT_FALSE(check_signature(h, pub, r_is_l));
  // Adds l to c byte by byte, least significant first. For example 0xf0 + 0x20 gives 0x110: 0x10
  // is stored and 1 is carried into the next byte.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned v = unsigned(sig.c.data[i]) + l.data[i] + carry;
    c_plus_l.c.data[i] = uint8_t(v);
    carry = v >> 8;
  }
  // A carry out of byte 31 would mean the sum was cut to 256 bits and is no longer congruent to c,
  // so the case would not isolate the reduction check.
  if (carry == 0) {
    EXPECT_FALSE(check_signature(h, pub, c_plus_l));
  }
  carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned v = unsigned(sig.r.data[i]) + l.data[i] + carry;
    r_plus_l.r.data[i] = uint8_t(v);
    carry = v >> 8;
  }
  if (carry == 0) {
    EXPECT_FALSE(check_signature(h, pub, r_plus_l));
  }

  // An undecodable key must yield false; the checker may not throw here, unlike the proof
  // generators.
  EXPECT_FALSE(check_signature(h, from_hex<public_key>(SIGNATURE_UNDECODABLE_HEX), sig));
  EXPECT_FALSE(check_signature(h, other_pub, sig));

  // A pair that does not belong together signs, but the signature does not verify.
  signature mismatched;
  generate_signature(h, pub, other_sec, mismatched);
  EXPECT_FALSE(check_signature(h, pub, mismatched));
}

TEST(Signature, IdentityCommitmentIsRejected) {
  // With P = identity and r = 0 the commitment c*P + r*G is the identity point; the
  // checker refuses it before hashing, whatever c is.
  const public_key identity = from_hex<public_key>("0100000000000000000000000000000000000000000000000000000000000000");
  signature sig;
  sc_0(sig.r.data);
  sc_0(sig.c.data);
  // A small nonzero challenge passes the zero and range checks, leaving the identity commitment as
  // the reason for refusal: 5*P + 0*G is still the identity.
  sig.c.data[0] = 5;
  EXPECT_FALSE(check_signature(signed_message(1), identity, sig));
}

// --- transaction proofs -------------------------------------------------------------

TEST(TxProofModel, ProofsOfTheModelVerifyOnlyAsTheirVersion) {
  for (const auto& c : cases_of("tx_proof")) {
    const int version = std::stoi(c.fields[0]);
    const hash h = from_hex<hash>(c.fields[1]);
    const public_key R = from_hex<public_key>(c.fields[2]), A = from_hex<public_key>(c.fields[3]);
    std::optional<public_key> B;
    // A dash marks a proof made without a spend key, and B then stays empty.
    if (c.fields[4] != "-") B = from_hex<public_key>(c.fields[4]);
    const public_key D = from_hex<public_key>(c.fields[5]);
    const signature sig = from_hex<signature>(c.fields[6]);
    EXPECT_TRUE(check_tx_proof(h, R, A, B, D, sig, version)) << c.line;
    // 3 - version swaps 1 and 2, so each proof is also tried as the other version.
    EXPECT_FALSE(check_tx_proof(h, R, A, B, D, sig, 3 - version)) << c.line;
  }
}

// The keys of one proof: R = r*G (or r*B for a subaddress), D = r*A.
struct proof_keys {
  secret_key r, a, b;
  public_key R, A, B, D;
  // This is what the tests pass as the proof's B. The key B is generated in both modes, so a test
  // can also offer it to a proof made without one.
  std::optional<public_key> spend;

  explicit proof_keys(bool subaddress) {
    generate_keys(A, a);
    generate_keys(B, b);
    // Supplies r for both modes; for a subaddress the R written here is replaced below by r*B.
    generate_keys(R, r);
    if (subaddress) {
      spend = B;
      ge_p3 B_point;
      // Zero means the point decoded. ASSERT macros cannot be used in a constructor because they
      // return from the function.
      EXPECT_EQ(ge_frombytes_vartime(&B_point, B.data), 0);
      ge_p2 product;
      ge_scalarmult(&product, r.data, &B_point);
      ge_tobytes(R.data, &product);
    }
    ge_p3 A_point;
    EXPECT_EQ(ge_frombytes_vartime(&A_point, A.data), 0);
    ge_p2 product;
    // D is the plain product r*A in both modes, with no cofactor multiplication afterwards.
    ge_scalarmult(&product, r.data, &A_point);
    ge_tobytes(D.data, &product);
  }
};

TEST(TxProof, BothVersionsWithAndWithoutSpendKeyRoundTrip) {
  const hash h = signed_message(0x11);
  for (bool subaddress : {false, true}) {
    const proof_keys k(subaddress);
    for (int version : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "subaddress " << subaddress << " version " << version);
      signature sig;
      if (version == 2)
        generate_tx_proof(h, k.R, k.A, k.spend, k.D, k.r, sig);
      else
        generate_tx_proof_v1(h, k.R, k.A, k.spend, k.D, k.r, sig);
      EXPECT_TRUE(check_tx_proof(h, k.R, k.A, k.spend, k.D, sig, version));
      EXPECT_FALSE(check_tx_proof(h, k.R, k.A, k.spend, k.D, sig, 3 - version));
      for (int bad_version : {0, 3, -1, 256}) EXPECT_FALSE(check_tx_proof(h, k.R, k.A, k.spend, k.D, sig, bad_version));

      // Proofs with B verify only given the same B, proofs without only given none.
      const std::optional<public_key> other_spend = subaddress ? std::nullopt : std::optional<public_key>(k.B);
      EXPECT_FALSE(check_tx_proof(h, k.R, k.A, other_spend, k.D, sig, version));
      if (subaddress) {
        // A is a well-formed point but the wrong spend key, so decoding alone cannot cause this
        // refusal.
        EXPECT_FALSE(check_tx_proof(h, k.R, k.A, k.A, k.D, sig, version));
      }

      for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_FALSE(check_tx_proof(bit_flipped(h, i), k.R, k.A, k.spend, k.D, sig, version)) << i;
        EXPECT_FALSE(check_tx_proof(h, bit_flipped(k.R, i), k.A, k.spend, k.D, sig, version)) << i;
        EXPECT_FALSE(check_tx_proof(h, k.R, bit_flipped(k.A, i), k.spend, k.D, sig, version)) << i;
        EXPECT_FALSE(check_tx_proof(h, k.R, k.A, k.spend, bit_flipped(k.D, i), sig, version)) << i;
        if (subaddress) {
          EXPECT_FALSE(check_tx_proof(h, k.R, k.A, bit_flipped(k.B, i), k.D, sig, version)) << i;
        }
      }
      for (std::size_t i = 0; i < 64; ++i)
        EXPECT_FALSE(check_tx_proof(h, k.R, k.A, k.spend, k.D, bit_flipped(sig, i), version)) << i;
    }
  }
}

TEST(TxProof, VersionOneIgnoresTheTailOfTheTranscript) {
  // A version 1 proof hashes only message, D, X and Y: it stays valid whatever R and A
  // look like in the unhashed tail, as long as the equations hold. The version 2 proof
  // of the same keys does not verify as version 1 (its challenge covers 256 bytes).
  const proof_keys k(false);
  const hash h = signed_message(0x33);
  signature v1, v2;
  generate_tx_proof_v1(h, k.R, k.A, std::nullopt, k.D, k.r, v1);
  generate_tx_proof(h, k.R, k.A, std::nullopt, k.D, k.r, v2);
  EXPECT_TRUE(check_tx_proof(h, k.R, k.A, std::nullopt, k.D, v1, 1));
  EXPECT_FALSE(check_tx_proof(h, k.R, k.A, std::nullopt, k.D, v2, 1));
  EXPECT_TRUE(check_tx_proof(h, k.R, k.A, std::nullopt, k.D, v2, 2));
}

TEST(TxProof, GeneratorThrowsOnUndecodablePointsWithoutWritingTheProof) {
  // Subaddress keys are used so that B is present and can be the bad point too.
  const proof_keys k(true);
  const public_key bad = from_hex<public_key>(SIGNATURE_UNDECODABLE_HEX);
  const hash h = signed_message(2);
  struct Case {
    public_key R, A;
    std::optional<public_key> B;
    public_key D;
    const char* what;
  };
  // The first four rows spoil one point each, tying each message to its argument. The last spoils
  // all four and expects the message for R, which fixes that R is reported first.
  const Case cases[] = {
      {bad, k.A, k.spend, k.D, "tx pubkey is invalid"},
      {k.R, bad, k.spend, k.D, "recipient view pubkey is invalid"},
      {k.R, k.A, bad, k.D, "recipient spend pubkey is invalid"},
      {k.R, k.A, k.spend, bad, "key derivation is invalid"},
      {bad, bad, bad, bad, "tx pubkey is invalid"},
  };
  for (const Case& c : cases) {
    for (bool v2 : {true, false}) {
      signature sig;
      // A known fill makes any partial write visible in the comparison after the exception.
      std::memset(&sig, 0xee, sizeof sig);
      const signature before = sig;
      try {
        if (v2)
          generate_tx_proof(h, c.R, c.A, c.B, c.D, k.r, sig);
        else
          generate_tx_proof_v1(h, c.R, c.A, c.B, c.D, k.r, sig);
        // Reached only if the generator returned normally; it records the failure and lets the
        // remaining cases run.
        ADD_FAILURE() << "no exception for " << c.what;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.what);
      }
      EXPECT_EQ(sig, before) << c.what;
      // The signature still holds the fill, so this shows that the checker returns false rather
      // than throwing on such points, not which check refused them.
      EXPECT_FALSE(check_tx_proof(h, c.R, c.A, c.B, c.D, sig, v2 ? 2 : 1)) << c.what;
    }
  }
}

TEST(TxProof, CheckerRejectsUnreducedScalars) {
  const proof_keys k(false);
  const hash h = signed_message(3);
  signature sig;
  generate_tx_proof(h, k.R, k.A, std::nullopt, k.D, k.r, sig);
  signature unreduced = sig;
  std::memcpy(unreduced.r.data, from_hex<ec_scalar>(GROUP_ORDER_HEX).data, 32);
  EXPECT_FALSE(check_tx_proof(h, k.R, k.A, std::nullopt, k.D, unreduced, 2));
  // Starting again from the valid proof restores r, so that c is the only scalar out of range.
  unreduced = sig;
  std::memcpy(unreduced.c.data, from_hex<ec_scalar>(GROUP_ORDER_HEX).data, 32);
  EXPECT_FALSE(check_tx_proof(h, k.R, k.A, std::nullopt, k.D, unreduced, 2));
}

}  // namespace
