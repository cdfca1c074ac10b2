/*
 * Checks ChaCha at 8 and 20 rounds against published keystreams and a Python reference, then its
 * behaviour on empty, in-place and odd-length data. The cipher XORs a keystream of 64-byte blocks
 * onto the data, so zeros give the keystream itself and a second pass restores the input. The
 * tests rest on these two facts where they have no outside answer. Calls start at block 0 unless
 * chacha_from_block is given another one.
 */
#include "crypto/chacha.h"

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using test_support::from_hex;

// The output is filled with 0xaa beforehand, so bytes the cipher failed to write would show up in
// the comparison. first_block counts 64-byte blocks, not bytes.
std::vector<uint8_t> encipher(unsigned rounds, const std::vector<uint8_t>& data,
                              const uint8_t* key, const uint8_t* iv, uint64_t first_block = 0) {
  std::vector<uint8_t> out(data.size(), 0xaa);
  chacha_from_block(rounds, data.data(), data.size(), key, iv, first_block,
                    reinterpret_cast<char*>(out.data()));
  return out;
}

TEST(ChaCha, PublishedKeystreamsOfTheZeroKeyAndIv) {
  // 64-bit nonce form (not the 96-bit one): first block of the keystream for an
  // all-zero key and IV.
  struct Case {
    unsigned rounds;
    void (*cipher)(const void*, std::size_t, const uint8_t*, const uint8_t*, char*);
    const char* keystream;
  };
  const Case cases[] = {
      {8, chacha8,
       "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
       "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42"},
      {20, chacha20,
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
  };
  const uint8_t key[CHACHA_KEY_SIZE] = {};
  const uint8_t iv[CHACHA_IV_SIZE] = {};
  for (const Case& c : cases) {
    // Encrypting zeros leaves the bare keystream in the output, which is what the published values
    // list. The same case runs through the named function and through chacha with a round count,
    // so the two entry points have to agree.
    const std::vector<uint8_t> zeros(64, 0);
    std::vector<uint8_t> out(64);
    c.cipher(zeros.data(), zeros.size(), key, iv, reinterpret_cast<char*>(out.data()));
    EXPECT_EQ(out, from_hex(c.keystream)) << c.rounds << " rounds";
    chacha(c.rounds, zeros.data(), zeros.size(), key, iv, reinterpret_cast<char*>(out.data()));
    EXPECT_EQ(out, from_hex(c.keystream)) << c.rounds << " rounds";
  }
}

// Random keys, IVs, lengths and starting blocks (including the carry of the counter
// from its low word into its high word) against pycryptodome at 20 rounds and a
// reference model at 8 rounds.
TEST(ChaCha, MatchesTheReferenceOnRandomInputs) {
  const uint64_t seed = test_support::test_seed();
  const auto lines = test_support::lines_of(
      test_support::run_python("chacha_oracle.py", std::to_string(seed) + " 80"));
  // The count is asserted first, because a script that printed nothing would leave the loop with
  // nothing to compare.
  ASSERT_EQ(lines.size(), 80u);
  for (const std::string& line : lines) {
    std::istringstream in(line);
    unsigned rounds;
    std::string key, iv, data, expected;
    uint64_t first_block;
    in >> rounds >> key >> iv >> first_block >> data >> expected;
    const auto key_bytes = from_hex(key);
    const auto iv_bytes = from_hex(iv);
    EXPECT_EQ(encipher(rounds, from_hex(data), key_bytes.data(), iv_bytes.data(), first_block),
              from_hex(expected))
        << line;
  }
}

// The source holds text and the output has known letters, so any byte written at length 0 would
// change "abcd".
TEST(ChaCha, LengthZeroWritesNothing) {
  const uint8_t key[CHACHA_KEY_SIZE] = {1};
  const uint8_t iv[CHACHA_IV_SIZE] = {2};
  char out[4] = {'a', 'b', 'c', 'd'};
  chacha20("xyz", 0, key, iv, out);
  chacha8("xyz", 0, key, iv, out);
  EXPECT_EQ(std::string(out, 4), "abcd");
}

TEST(ChaCha, EncipheringTwiceRestoresTheDataInPlace) {
  uint8_t key[CHACHA_KEY_SIZE];
  uint8_t iv[CHACHA_IV_SIZE];
  for (std::size_t i = 0; i < sizeof key; ++i) key[i] = uint8_t(7 * i + 1);
  for (std::size_t i = 0; i < sizeof iv; ++i) iv[i] = uint8_t(3 * i + 5);
  for (unsigned rounds : {8u, 20u}) {
    // 1000 bytes are 15 whole blocks and 40 bytes of another, so the in-place calls also cover a
    // partial last block.
    std::vector<char> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31);
    const std::vector<char> original = data;
    chacha(rounds, data.data(), data.size(), key, iv, data.data());
    // Without this check a cipher that left the data alone would pass the restoring test.
    EXPECT_NE(data, original);
    chacha(rounds, data.data(), data.size(), key, iv, data.data());
    EXPECT_EQ(data, original) << rounds << " rounds";
  }
}

TEST(ChaCha, ShortFinalBlockUsesOnlyThePrefixOfItsKeystream) {
  const uint8_t key[CHACHA_KEY_SIZE] = {9, 8, 7};
  const uint8_t iv[CHACHA_IV_SIZE] = {1, 2, 3};
  const std::vector<uint8_t> zeros(65, 0);
  for (unsigned rounds : {8u, 20u}) {
    // The lengths lie just below, at and just above one block, and each shorter output must be the
    // beginning of the longer one.
    std::vector<uint8_t> s63(63), s64(64), s65(65);
    chacha(rounds, zeros.data(), 63, key, iv, reinterpret_cast<char*>(s63.data()));
    chacha(rounds, zeros.data(), 64, key, iv, reinterpret_cast<char*>(s64.data()));
    chacha(rounds, zeros.data(), 65, key, iv, reinterpret_cast<char*>(s65.data()));
    EXPECT_TRUE(std::equal(s63.begin(), s63.end(), s64.begin()));
    EXPECT_TRUE(std::equal(s64.begin(), s64.end(), s65.begin()));
    // The 65th byte is the first byte of block 1.
    uint8_t next;
    // Starting at block 1 skips the first 64 bytes of keystream, so a single byte from there must
    // equal index 64 of the longer run.
    chacha_from_block(rounds, zeros.data(), 1, key, iv, 1, reinterpret_cast<char*>(&next));
    EXPECT_EQ(s65[64], next);
    // Nothing is written past the requested length.
    std::vector<uint8_t> guarded(70, 0xcc);
    // The 65 bytes asked for end one byte into the second block, and the last five of the 70 must
    // keep their 0xcc, so the rest of that block's keystream must not spill over.
    chacha(rounds, zeros.data(), 65, key, iv, reinterpret_cast<char*>(guarded.data()));
    for (std::size_t i = 65; i < guarded.size(); ++i) EXPECT_EQ(guarded[i], 0xcc);
  }
}

}  // namespace
