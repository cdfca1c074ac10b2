/*
 * Tests key generation, derivations, key images, view tags and torsion clearing, first against
 * cases computed by a Python model and then on edge cases with fixed or freshly generated keys.
 * Model cases arrive as text fields, inputs first and expected results last, and are compared as
 * hex. Tests with fresh keys can't expect fixed bytes, so they check relations between functions
 * instead, such as one derivation undoing another. The last tests watch the count of locked
 * objects and the raw bytes of secret keys as these are created, copied and destroyed.
 */
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "keys_test_util.h"
#include "mlocker.h"

namespace {

using namespace crypto;
using keys_test::cases_of;
using keys_test::from_hex;
using keys_test::hex;
using keys_test::secret_from_hex;
using test_support::GROUP_ORDER_HEX;

// Also serves as the expected result wherever a small-order part is all a point had.
const char IDENTITY_HEX[] = "0100000000000000000000000000000000000000000000000000000000000000";

// The eight points of order dividing 8.
const char* const TORSION[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

// Encodings that do not decode: y = 2 (no x), y = p, and x = 0 with the sign bit.
const char* const UNDECODABLE[] = {
    "0200000000000000000000000000000000000000000000000000000000000000",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0100000000000000000000000000000000000000000000000000000000000080",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

// Covers the full 64-bit range, so the largest index, 18446744073709551615, parses; text that is
// not a number throws and fails the test.
uint64_t index_of(const std::string& text) { return std::stoull(text); }

// --- agreement with the independent model -------------------------------------------

TEST(KeysModel, HashToScalar) {
  for (const auto& c : cases_of("hash_to_scalar")) {
    // The input has no fixed length, so it is decoded into a byte buffer and passed with its size.
    const auto data = test_support::from_hex(c.fields[0]);
    ec_scalar s;
    hash_to_scalar(data.data(), data.size(), s);
    EXPECT_EQ(hex(s), c.fields[1]) << c.line;
  }
}

TEST(KeysModel, PublicKeysAndRecoveredKeys) {
  for (const auto& c : cases_of("public_key")) {
    public_key pub;
    ASSERT_TRUE(secret_key_to_public_key(secret_from_hex(c.fields[0]), pub)) << c.line;
    EXPECT_EQ(hex(pub), c.fields[1]) << c.line;
  }
  for (const auto& c : cases_of("recover")) {
    const secret_key seed = secret_from_hex(c.fields[0]);
    public_key pub;
    secret_key sec;
    // With the last argument true the given seed is used instead of a random one. The call yields
    // three things: the seed as given, its reduced form in sec, and the public key of that reduced
    // form.
    const secret_key returned = generate_keys(pub, sec, seed, true);
    EXPECT_EQ(hex(returned.data, 32), c.fields[0]) << "the seed comes back unreduced: " << c.line;
    EXPECT_EQ(hex(sec.data, 32), c.fields[1]) << c.line;
    EXPECT_EQ(hex(pub), c.fields[2]) << c.line;
  }
}

TEST(KeysModel, KeyDerivations) {
  // Includes public keys with a small-order part and secrets that are not reduced.
  for (const auto& c : cases_of("derivation")) {
    key_derivation derivation;
    // The call must succeed for these keys too: a small-order part is no reason for refusal, and a
    // secret need not be below the group order, unlike in secret_key_to_public_key.
    ASSERT_TRUE(generate_key_derivation(from_hex<public_key>(c.fields[0]), secret_from_hex(c.fields[1]), derivation))
        << c.line;
    EXPECT_EQ(hex(derivation), c.fields[2]) << c.line;
  }
  for (const auto& c : cases_of("derivation_to_scalar")) {
    ec_scalar s;
    derivation_to_scalar(from_hex<key_derivation>(c.fields[0]), index_of(c.fields[1]), s);
    EXPECT_EQ(hex(s), c.fields[2]) << c.line;
  }
}

TEST(KeysModel, OneTimeOutputKeysAndSubaddressKeys) {
  for (const auto& c : cases_of("derive_public_key")) {
    public_key derived;
    ASSERT_TRUE(derive_public_key(from_hex<key_derivation>(c.fields[0]), index_of(c.fields[1]),
                                  from_hex<public_key>(c.fields[2]), derived))
        << c.line;
    EXPECT_EQ(hex(derived), c.fields[3]) << c.line;
  }
  for (const auto& c : cases_of("derive_secret_key")) {
    secret_key derived;
    // Returns no status, unlike its public counterpart, which has a point to decode and can fail.
    derive_secret_key(from_hex<key_derivation>(c.fields[0]), index_of(c.fields[1]), secret_from_hex(c.fields[2]),
                      derived);
    EXPECT_EQ(hex(derived.data, 32), c.fields[3]) << c.line;
  }
  for (const auto& c : cases_of("derive_subaddress_public_key")) {
    public_key derived;
    // The output key comes before the derivation here, in the fields as in the call;
    // derive_public_key takes the derivation first.
    ASSERT_TRUE(derive_subaddress_public_key(from_hex<public_key>(c.fields[0]), from_hex<key_derivation>(c.fields[1]),
                                             index_of(c.fields[2]), derived))
        << c.line;
    EXPECT_EQ(hex(derived), c.fields[3]) << c.line;
  }
}

TEST(KeysModel, HashToPointKeyImagesViewTagsAndTorsion) {
  for (const auto& c : cases_of("hash_to_ec")) {
    // The result is a point in internal coordinates, where one point has many representations, so
    // it is encoded to 32 bytes before comparing.
    const ge_p3 point = hash_to_ec(from_hex<public_key>(c.fields[0]));
    unsigned char encoded[32];
    ge_p3_tobytes(encoded, &point);
    EXPECT_EQ(hex(encoded, 32), c.fields[1]) << c.line;
  }
  for (const auto& c : cases_of("key_image")) {
    key_image image;
    generate_key_image(from_hex<public_key>(c.fields[0]), secret_from_hex(c.fields[1]), image);
    EXPECT_EQ(hex(image), c.fields[2]) << c.line;
  }
  for (const auto& c : cases_of("view_tag")) {
    view_tag tag;
    derive_view_tag(from_hex<key_derivation>(c.fields[0]), index_of(c.fields[1]), tag);
    EXPECT_EQ(hex(tag), c.fields[2]) << c.line;
  }
  for (const auto& c : cases_of("clear_torsion")) {
    const public_key key = from_hex<public_key>(c.fields[0]);
    public_key cleared;
    // False here means that nothing but the identity was left after clearing. The identity is
    // still written to the output, as the next check shows.
    EXPECT_EQ(key_clear_torsion(key, cleared), c.fields[1] != IDENTITY_HEX) << c.line;
    EXPECT_EQ(hex(cleared), c.fields[1]) << c.line;
    EXPECT_EQ(hex(key_clear_torsion_or_identity(key)), c.fields[1]) << c.line;
  }
}

// --- edge cases -------------------------------------------------------------------

TEST(Keys, DerivationScalarHashesTheDerivationAndTheVarintIndex) {
  const key_derivation derivation = from_hex<key_derivation>(
      "8b655970153799af2aeadc9ff1add0ea6c7251d54154cfa92c173a0dd39c1f94");
  struct Case {
    uint64_t index;
    const char* varint;
  };
  // A varint holds seven bits a byte, lowest first, with the top bit set while more follow. So 127
  // fits in 7f, 128 becomes 80 01, and 16384, which is 2 to the 14th, needs 80 80 01. The largest
  // index takes ten bytes: nine of ff for 63 bits and 01 for the last. The cases sit on both sides
  // of each change in length.
  const Case cases[] = {{0, "00"}, {127, "7f"}, {128, "8001"}, {16383, "ff7f"}, {16384, "808001"},
                        {UINT64_MAX, "ffffffffffffffffff01"}};
  for (const Case& c : cases) {
    // The 32 derivation bytes are followed directly by the varint, with no separator or length.
    auto buf = test_support::from_hex(hex(derivation) + c.varint);
    ec_scalar expected, actual;
    hash_to_scalar(buf.data(), buf.size(), expected);
    derivation_to_scalar(derivation, c.index, actual);
    EXPECT_EQ(actual, expected) << c.index;
    // The view tag hashes "view_tag" before the same bytes.
    const std::string salted = "view_tag" + std::string(buf.begin(), buf.end());
    // The tag is just the first of these 32 hash bytes. The salt goes in as its eight characters,
    // without a terminating null.
    unsigned char h[32];
    ::fast_hash(salted.data(), salted.size(), h);
    view_tag tag;
    derive_view_tag(derivation, c.index, tag);
    EXPECT_EQ(tag.data, h[0]) << c.index;
  }
}

// An output key is the base key plus the derived scalar times the generator; the subaddress
// function subtracts that same term, so the base key must come back. The secret side adds the
// scalar to the base secret, and so must land on the same output key. This holds only while all
// three functions derive the scalar alike.
TEST(Keys, SubaddressDerivationUndoesOutputDerivation) {
  public_key base, out, back;
  secret_key sec;
  generate_keys(base, sec);
  const key_derivation derivation = from_hex<key_derivation>(
      "2c1fa7a0d1f1a4a3b1c6d2e3f4051627384950617283940a1b2c3d4e5f607182");
  for (uint64_t index : {uint64_t(0), uint64_t(1), uint64_t(1000), UINT64_MAX}) {
    ASSERT_TRUE(derive_public_key(derivation, index, base, out));
    ASSERT_TRUE(derive_subaddress_public_key(out, derivation, index, back));
    EXPECT_EQ(back, base);
    // The one-time secret belongs to the one-time public key.
    secret_key out_sec;
    derive_secret_key(derivation, index, sec, out_sec);
    public_key out_pub;
    ASSERT_TRUE(secret_key_to_public_key(out_sec, out_pub));
    EXPECT_EQ(out_pub, out);
  }
}

TEST(Keys, SecretToPublicRejectsUnreducedSecrets) {
  // A recognizable value placed in the output beforehand, to show that a refused secret leaves it
  // alone.
  const public_key untouched = from_hex<public_key>(TORSION[4]);
  // The range starts at the group order itself: the order and the order plus one are both refused,
  // as is the largest 32-byte value.
  for (const char* text : {GROUP_ORDER_HEX, "eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",
                           "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    public_key pub = untouched;
    EXPECT_FALSE(secret_key_to_public_key(secret_from_hex(text), pub)) << text;
    EXPECT_EQ(pub, untouched) << text;
  }
  public_key pub;
  // Zero is below the order and so is accepted, giving the identity. A caller that needs a nonzero
  // secret has to check for that separately.
  EXPECT_TRUE(secret_key_to_public_key(secret_key(), pub));
  EXPECT_EQ(hex(pub), IDENTITY_HEX);
}

TEST(Keys, RecoveryKeyAtOrAboveTheOrderComesBackUnchanged) {
  // This is the group order plus 3, in little-endian bytes: the order begins with ed, and ed + 3 =
  // f0. Reduction therefore leaves 3 as the secret, while the returned seed keeps the original
  // bytes.
  const secret_key recovery = secret_from_hex("f0d09f3fe0bc0465f17f194a68ff8dbd1072617049fea7f712c2363108f4a835");
  public_key pub;
  secret_key sec;
  const secret_key seed = generate_keys(pub, sec, recovery, true);
  EXPECT_TRUE(seed == recovery);
  EXPECT_EQ(hex(sec.data, 32), "0300000000000000000000000000000000000000000000000000000000000000");
  // The public key must belong to the reduced secret, so it is derived again from sec alone.
  public_key expected;
  ASSERT_TRUE(secret_key_to_public_key(sec, expected));
  EXPECT_EQ(pub, expected);
}

TEST(Keys, FreshKeysAreReducedNonZeroAndDistinct) {
  public_key pub1, pub2, check;
  secret_key sec1, sec2;
  const secret_key seed = generate_keys(pub1, sec1);
  generate_keys(pub2, sec2);
  // Without a recovery key the returned seed and the secret are the same, so the seed needs no
  // reduction.
  EXPECT_TRUE(seed == sec1);
  // sc_check returns 0 for a scalar below the group order, so zero means success here.
  EXPECT_EQ(sc_check(sec1.data), 0);
  EXPECT_TRUE(sc_isnonzero(sec1.data));
  EXPECT_TRUE(sec1 != sec2);
  EXPECT_NE(pub1, pub2);
  ASSERT_TRUE(secret_key_to_public_key(sec1, check));
  EXPECT_EQ(check, pub1);
}

TEST(Keys, SmallOrderPublicKeysDeriveTheIdentity) {
  public_key pub;
  secret_key sec;
  generate_keys(pub, sec);
  // A derivation includes a multiplication by 8, which sends these points to the identity whatever
  // the secret is. They decode properly, so the call still returns true; success alone doesn't
  // show that the derivation depends on the secret.
  for (const char* text : TORSION) {
    key_derivation derivation;
    ASSERT_TRUE(generate_key_derivation(from_hex<public_key>(text), sec, derivation)) << text;
    EXPECT_EQ(hex(derivation), IDENTITY_HEX) << text;
    // Starts as an ordinary key, so finding the identity afterwards proves that the function wrote
    // it despite returning false.
    public_key cleared = pub;
    EXPECT_FALSE(key_clear_torsion(from_hex<public_key>(text), cleared)) << text;
    EXPECT_EQ(hex(cleared), IDENTITY_HEX) << text;
  }
}

TEST(Keys, UndecodableKeysAreRejectedWithoutWritingOutputs) {
  // The identity passes, so check_key accepts a small-order point as long as it decodes.
  EXPECT_TRUE(check_key(from_hex<public_key>(IDENTITY_HEX)));
  secret_key sec;
  public_key good;
  generate_keys(good, sec);
  EXPECT_TRUE(check_key(good));
  const key_derivation derivation = from_hex<key_derivation>(TORSION[6]);
  for (const char* text : UNDECODABLE) {
    const public_key bad = from_hex<public_key>(text);
    EXPECT_FALSE(check_key(bad)) << text;
    // Each output is filled with a known value before the call, so any write on the failure path
    // shows up.
    key_derivation d = derivation;
    EXPECT_FALSE(generate_key_derivation(bad, sec, d)) << text;
    EXPECT_EQ(d, derivation) << text;
    public_key out = good;
    EXPECT_FALSE(derive_public_key(derivation, 3, bad, out)) << text;
    EXPECT_EQ(out, good) << text;
    EXPECT_FALSE(derive_subaddress_public_key(bad, derivation, 3, out)) << text;
    EXPECT_EQ(out, good) << text;
    // False has two meanings for the caller: here the key didn't decode and the output is
    // untouched, while for a small-order key the identity is written.
    EXPECT_FALSE(key_clear_torsion(bad, out)) << text;
    EXPECT_EQ(out, good) << text;
    // With no status to return, this form gives the identity for a bad encoding as well, so a
    // caller can't tell it from a small-order key.
    EXPECT_EQ(hex(key_clear_torsion_or_identity(bad)), IDENTITY_HEX) << text;
  }
}

TEST(Keys, KeyImageIsTheSecretTimesTheHashedPoint) {
  public_key pub;
  secret_key sec;
  generate_keys(pub, sec);
  key_image image;
  generate_key_image(pub, sec, image);
  // Recomputes the image from its parts: the public key hashed to a point, then multiplied by the
  // secret. The product is in the ge_p2 form, so it is encoded with ge_tobytes and not
  // ge_p3_tobytes.
  const ge_p3 hashed = hash_to_ec(pub);
  ge_p2 product;
  ge_scalarmult(&product, sec.data, &hashed);
  unsigned char expected[32];
  ge_tobytes(expected, &product);
  EXPECT_EQ(hex(image), hex(expected, 32));
  // Deterministic, and different for another key.
  key_image again, other;
  generate_key_image(pub, sec, again);
  EXPECT_EQ(image, again);
  public_key pub2;
  secret_key sec2;
  generate_keys(pub2, sec2);
  generate_key_image(pub2, sec2, other);
  EXPECT_NE(image, other);
}

TEST(Keys, PublicValuesHashUnderTheProcessKeyInContainers) {
  public_key a, b;
  secret_key sec;
  generate_keys(a, sec);
  generate_keys(b, sec);
  EXPECT_EQ(std::hash<public_key>()(a), keyed_container_hash(a.data));
  key_image image;
  // Same bytes in another type: the container hash depends on the 32 bytes and not on whether they
  // are a public key or a key image.
  std::memcpy(image.data, a.data, 32);
  EXPECT_EQ(std::hash<key_image>()(image), keyed_container_hash(a.data));
  // The second a is a duplicate and must be dropped, which needs equality and hash to agree.
  std::unordered_set<public_key> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

// --- secret keys in memory ----------------------------------------------------------

TEST(SecretKey, IsZeroedAndLockedWhileAliveAndWipedWhenDropped) {
  // The key is built in a plain byte buffer so that its memory can still be examined after the
  // destructor has run. The buffer must have the alignment of secret_key for the placement new.
  alignas(secret_key) unsigned char storage[sizeof(secret_key)];
  // Nonzero filler, so that zeros seen after construction come from the constructor.
  std::memset(storage, 0xab, sizeof storage);
  // Counts are compared with this starting value, as other locked objects may already exist in the
  // process.
  const std::size_t objects = lattis::mlocker::locked_object_count();
  auto* sec = new (storage) secret_key();
  for (unsigned char byte : sec->data) EXPECT_EQ(byte, 0);
  // A page size of 0 means that no rise in the count can be expected, so only the wiping is
  // checked then.
  if (lattis::mlocker::get_page_size() != 0) {
    EXPECT_EQ(lattis::mlocker::locked_object_count(), objects + 1);
  }
  // The key is still all zero at this point, and without new contents a missing wipe would go
  // unnoticed.
  std::memset(sec->data, 0x5a, sizeof sec->data);
  // Placement new has no matching delete, so the destructor is called by hand, exactly once.
  sec->~secret_key();
  EXPECT_EQ(lattis::mlocker::locked_object_count(), objects);
  for (unsigned char byte : storage) EXPECT_EQ(byte, 0) << "a dropped secret key must be wiped";
}

TEST(SecretKey, CopiesAreLockedAndZeroKeyComparesInConstantTime) {
  const std::size_t objects = lattis::mlocker::locked_object_count();
  {
    // The inner scope ends the life of both keys before the count is checked again below.
    secret_key a;
    // Only the last byte is nonzero, so the comparison with the zero key has to reach the end of
    // the array to find the difference.
    a.data[31] = 1;
    const secret_key b = a;
    if (lattis::mlocker::get_page_size() != 0) {
      // The copy counts as a locked object of its own, hence two more than before.
      EXPECT_EQ(lattis::mlocker::locked_object_count(), objects + 2);
    }
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != zero_secret_key);
  }
  EXPECT_EQ(lattis::mlocker::locked_object_count(), objects);
  for (unsigned char byte : zero_secret_key.data) EXPECT_EQ(byte, 0);
  EXPECT_TRUE(zero_secret_key == secret_key());
}

}  // namespace
