/*
 * Exercises the ring signature generator, its checker and the input validation, on stored cases
 * and on fresh rings. A typical test builds a ring, signs for one member, asserts that the
 * untouched signature passes, then changes one input and expects a refusal; without that assertion
 * the refusals would prove nothing. The library takes the ring as a list of key pointers, so a
 * test that alters a key in a copied ring must rebuild the copy's list before checking.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "keys_test_util.h"

namespace {

using namespace crypto;
using keys_test::cases_of;
using keys_test::from_hex;
using test_support::GROUP_ORDER_HEX;

// Serves both as a public key and as a key image; the tests rely on it decoding to no curve point.
const char UNDECODABLE_HEX[] = "0200000000000000000000000000000000000000000000000000000000000000";

// A ring of fresh keys with the signer's secret and key image.
struct ring {
  std::vector<public_key> keys;
  std::vector<secret_key> secrets;
  // Addresses of elements of keys. Copying a ring copies these addresses, so the copy still refers
  // to the original's keys until the list is rebuilt, and the original must outlive it.
  std::vector<const public_key*> pointers;

  // keys gets its full size first and does not grow afterwards, which keeps the stored addresses
  // valid.
  explicit ring(std::size_t n) : keys(n), secrets(n) {
    for (std::size_t i = 0; i < n; ++i) generate_keys(keys[i], secrets[i]);
    for (const public_key& k : keys) pointers.push_back(&k);
  }
  // Computed anew on each call. Signing and checking agree because the same member yields the same
  // image each time.
  key_image image_of(std::size_t s) const {
    key_image image;
    generate_key_image(keys[s], secrets[s], image);
    return image;
  }
  // The result has one element per ring member, not just one for the signer. s selects the secret,
  // the image and the position together, so the three match.
  std::vector<signature> sign(const hash& h, std::size_t s) const {
    std::vector<signature> sig(keys.size());
    generate_ring_signature(h, image_of(s), pointers.data(), keys.size(), secrets[s], s, sig.data());
    return sig;
  }
  bool check(const hash& h, const key_image& image, const std::vector<signature>& sig) const {
    return check_ring_signature(h, image, pointers.data(), keys.size(), sig.data());
  }
};

hash filled_hash(unsigned char fill) {
  hash h;
  std::memset(h.data, fill, sizeof h.data);
  return h;
}

// Works on a by-value copy, so the caller's object stays intact. i must be below sizeof(T), and T
// must be plain bytes.
template <typename T>
T flipped(T value, std::size_t i) {
  reinterpret_cast<unsigned char*>(&value)[i] ^= 1;
  return value;
}

TEST(RingSignatureModel, RingsSignedByTheModelVerify) {
  for (const auto& c : cases_of("ring")) {
    const hash h = from_hex<hash>(c.fields[0]);
    const key_image image = from_hex<key_image>(c.fields[1]);
    const std::size_t n = std::stoul(c.fields[2]);
    // The fields are hash, image, n, then n keys and n signatures: n = 2 needs 7 fields, with keys
    // at 3 and 4 and signatures at 5 and 6. Asserting the count first keeps the indexing below in
    // range.
    ASSERT_EQ(c.fields.size(), 3 + 2 * n) << c.line;
    std::vector<public_key> keys;
    std::vector<signature> sig;
    for (std::size_t i = 0; i < n; ++i) keys.push_back(from_hex<public_key>(c.fields[3 + i]));
    for (std::size_t i = 0; i < n; ++i) sig.push_back(from_hex<signature>(c.fields[3 + n + i]));
    std::vector<const public_key*> pointers;
    // Taken only after the last push_back, because a growing vector moves its elements.
    for (const public_key& k : keys) pointers.push_back(&k);
    EXPECT_TRUE(check_ring_signature(h, image, pointers.data(), n, sig.data())) << c.line;
    sig[0].r.data[0] ^= 1;
    EXPECT_FALSE(check_ring_signature(h, image, pointers.data(), n, sig.data())) << c.line;
  }
}

TEST(RingSignature, EverySignerOfRingsOf1_2_11And16Verifies) {
  const hash h = filled_hash(0x5c);
  for (std::size_t n : {1u, 2u, 11u, 16u}) {
    const ring r(n);
    for (std::size_t s = 0; s < n; ++s) {
      const std::vector<signature> sig = r.sign(h, s);
      EXPECT_TRUE(r.check(h, r.image_of(s), sig)) << "ring " << n << " signer " << s;
      // The signature does not verify under another member's image.
      if (n > 1) {
        // In a ring of one, (s + 1) % n is the signer again and its image would rightly verify,
        // hence the guard.
        EXPECT_FALSE(r.check(h, r.image_of((s + 1) % n), sig)) << "ring " << n << " signer " << s;
      }
    }
  }
}

TEST(RingSignature, TamperedMessagesImagesRingsAndSignaturesFail) {
  const std::size_t n = 4, s = 2;
  const ring r(n);
  const hash h = filled_hash(0x77);
  const key_image image = r.image_of(s);
  const std::vector<signature> sig = r.sign(h, s);
  ASSERT_TRUE(r.check(h, image, sig));

  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_FALSE(r.check(flipped(h, i), image, sig)) << "message byte " << i;
    EXPECT_FALSE(r.check(h, flipped(image, i), sig)) << "image byte " << i;
  }
  for (std::size_t m = 0; m < n; ++m) {
    for (std::size_t i = 0; i < sizeof(signature); ++i) {
      // A fresh copy for each byte, so that every refusal is due to a single flipped bit.
      std::vector<signature> bad = sig;
      reinterpret_cast<unsigned char*>(&bad[m])[i] ^= 1;
      EXPECT_FALSE(r.check(h, image, bad)) << "member " << m << " byte " << i;
    }
    // Samples bytes 0, 7, 14, 21 and 28 of each key, while the signature loop above covers every
    // byte.
    for (std::size_t i = 0; i < 32; i += 7) {
      ring tampered = r;
      // Without the rebuild the list would still address r's unaltered keys and the signature
      // would pass.
      tampered.pointers.clear();
      tampered.keys[m] = flipped(tampered.keys[m], i);
      for (const public_key& k : tampered.keys) tampered.pointers.push_back(&k);
      EXPECT_FALSE(tampered.check(h, image, sig)) << "key " << m << " byte " << i;
    }
  }
  // Members swapped, a member dropped.
  ring swapped = r;
  // Only the order of the pointers changes; they still address r's keys. The signer at position 2
  // keeps its place, so the refusal comes from the other two members alone.
  std::swap(swapped.pointers[0], swapped.pointers[3]);
  EXPECT_FALSE(swapped.check(h, image, sig));
  // n - 1 drops the last member, not the signer. The call after it passes an empty ring.
  EXPECT_FALSE(check_ring_signature(h, image, r.pointers.data(), n - 1, sig.data()));
  EXPECT_FALSE(check_ring_signature(h, image, r.pointers.data(), 0, sig.data()));
}

TEST(RingSignature, UnreducedScalarsUndecodableKeysAndImagesFail) {
  const std::size_t n = 3, s = 0;
  const ring r(n);
  const hash h = filled_hash(0x12);
  const key_image image = r.image_of(s);
  const std::vector<signature> sig = r.sign(h, s);
  ASSERT_TRUE(r.check(h, image, sig));
  const ec_scalar l = from_hex<ec_scalar>(GROUP_ORDER_HEX);

  // c_i + l and r_i + l satisfy every equation modulo l; the checker refuses them as
  // unreduced. (c_i + l fits 256 bits since c_i < l.)
  auto plus_l = [&](const ec_scalar& v) {
    ec_scalar out;
    unsigned carry = 0;
    // Adds from the lowest byte up: a sum of 300 stores 44 and carries 1.
    for (int i = 0; i < 32; ++i) {
      const unsigned sum = unsigned(v.data[i]) + l.data[i] + carry;
      out.data[i] = uint8_t(sum);
      carry = sum >> 8;
    }
    // A carry out of the top byte would be lost, and out would no longer equal v modulo l.
    EXPECT_EQ(carry, 0u);
    return out;
  };
  for (std::size_t m = 0; m < n; ++m) {
    std::vector<signature> bad = sig;
    bad[m].c = plus_l(sig[m].c);
    EXPECT_FALSE(r.check(h, image, bad)) << m;
    // Starts again from the good signature so that only r is unreduced.
    bad = sig;
    bad[m].r = plus_l(sig[m].r);
    EXPECT_FALSE(r.check(h, image, bad)) << m;
  }
  EXPECT_FALSE(r.check(h, from_hex<key_image>(UNDECODABLE_HEX), sig));
  ring bad_key = r;
  bad_key.pointers.clear();
  bad_key.keys[1] = from_hex<public_key>(UNDECODABLE_HEX);
  for (const public_key& k : bad_key.keys) bad_key.pointers.push_back(&k);
  EXPECT_FALSE(bad_key.check(h, image, sig));
}

TEST(RingSignature, MismatchedSecretGivesASignatureThatDoesNotVerify) {
  const ring r(3);
  const hash h = filled_hash(1);
  std::vector<signature> sig(3);
  // Position and image belong to member 1, but the secret is member 0's. The generator does not
  // notice this mismatch: it returns normally, and only the check fails.
  generate_ring_signature(h, r.image_of(1), r.pointers.data(), 3, r.secrets[0], 1, sig.data());
  EXPECT_FALSE(r.check(h, r.image_of(1), sig));
}

// The generator ends the process on misuse. Every input that ring_signature_inputs_valid
// accepts is signed without ending it; the fatal paths are reachable only by inputs it
// refuses, so a caller that checks first never ends the process.
TEST(RingSignature, ValidatedInputsNeverReachTheFatalPaths) {
  const ring r(5);
  const hash h = filled_hash(9);
  for (std::size_t s = 0; s < 5; ++s) {
    ASSERT_TRUE(ring_signature_inputs_valid(r.image_of(s), r.pointers.data(), 5, s));
    EXPECT_TRUE(r.check(h, r.image_of(s), r.sign(h, s)));
  }
  const key_image bad_image = from_hex<key_image>(UNDECODABLE_HEX);
  EXPECT_FALSE(ring_signature_inputs_valid(bad_image, r.pointers.data(), 5, 0));
  // Position 5 is one past the last member of a ring of 5; in the empty ring below, even position
  // 0 is out of range.
  EXPECT_FALSE(ring_signature_inputs_valid(r.image_of(0), r.pointers.data(), 5, 5));
  EXPECT_FALSE(ring_signature_inputs_valid(r.image_of(0), r.pointers.data(), 0, 0));
  // Signer 0 stays fixed while the bad key moves through the ring, so both the signer's own key
  // and the others' are covered.
  for (std::size_t m = 0; m < 5; ++m) {
    ring bad = r;
    bad.pointers.clear();
    bad.keys[m] = from_hex<public_key>(UNDECODABLE_HEX);
    for (const public_key& k : bad.keys) bad.pointers.push_back(&k);
    EXPECT_FALSE(ring_signature_inputs_valid(r.image_of(0), bad.pointers.data(), 5, 0)) << m;
  }
}

TEST(RingSignatureDeathTest, MisuseEndsTheProcessBeforeWritingOutput) {
  // In this style the child process starts the test binary afresh and builds its own ring with
  // other keys, so the expectations rest only on the exit code and the message.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ring r(3);
  const hash h = filled_hash(4);
  std::vector<signature> sig(3);
  const key_image image = r.image_of(0);
  EXPECT_EXIT(generate_ring_signature(h, from_hex<key_image>(UNDECODABLE_HEX), r.pointers.data(), 3, r.secrets[0],
                                      0, sig.data()),
              testing::ExitedWithCode(1), "invalid key image");
  // The image is valid here, so the position equal to the ring size is the only cause left.
  EXPECT_EXIT(generate_ring_signature(h, image, r.pointers.data(), 3, r.secrets[0], 3, sig.data()),
              testing::ExitedWithCode(1), "invalid ring");
  EXPECT_EXIT(generate_ring_signature(h, image, r.pointers.data(), 0, r.secrets[0], 0, sig.data()),
              testing::ExitedWithCode(1), "invalid ring");
  // r is not a copy, so its pointers see the changed key without a rebuild. This case comes last
  // because it spoils the ring for the calls above.
  r.keys[2] = from_hex<public_key>(UNDECODABLE_HEX);
  EXPECT_EXIT(generate_ring_signature(h, image, r.pointers.data(), 3, r.secrets[0], 0, sig.data()),
              testing::ExitedWithCode(1), "invalid pubkey");
}

}  // namespace
