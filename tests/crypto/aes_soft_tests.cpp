/*
 * Holds the table-driven AES code to independent answers: field arithmetic for the tables,
 * published examples, a Python model and the processor's own instructions. In most tests a raw key
 * goes through expansion_of, the round keys then feed a single round, the ten-round function or
 * the full AES-256 assembled from single rounds, and the results are compared as hex text. The
 * ten-round function takes its keys from the start of the expansion and has no separate key
 * addition before them, unlike AES-256. Tests that need AES instructions are skipped on processors
 * without them.
 */
#include <gtest/gtest.h>

#include <cpuid.h>
#include <wmmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "crypto/aes_soft.h"
#include "crypto/aes_tables.h"
#include "crypto/slow_hash_internal.h"
#include "crypto/test_support.h"

using test_support::from_hex;
using test_support::hex;

namespace {

using bytes = std::vector<std::uint8_t>;

// Owns one context for the length of a scope, so a test that leaves early still frees it. It must
// not be copied, as both copies would free the same context.
struct aes_context {
  aes_ctx* ctx = aes_ctx_alloc();
  ~aes_context() { aes_ctx_free(&ctx); }
};

// The bytes are copied into a vector because the context, and the expanded key with it, is freed
// on return. A 32-byte key gives 240 bytes, fifteen round keys of 16.
bytes expansion_of(const bytes& key) {
  aes_context c;
  EXPECT_EQ(aes_key_import_raw(c.ctx, key.data(), key.size()), AES_RET_SUCCESS);
  const std::uint8_t* expanded = aes_ctx_expanded_key(c.ctx);
  return bytes(expanded, expanded + c.ctx->key->expanded_length);
}

// Full AES-256 assembled from the round function under test: the initial key
// addition, thirteen full rounds, and a last round without MixColumns.
bytes aes256_from_rounds(const bytes& key, const bytes& block) {
  const bytes rk = expansion_of(key);
  std::uint8_t state[16];
  for (int i = 0; i < 16; ++i) state[i] = block[i] ^ rk[i];
  // The state is both input and output, so this relies on the round function working in place.
  // Round r takes bytes 16r to 16r+15 of the expansion, and the bytes from 224 are left for the
  // last round.
  for (int r = 1; r < 14; ++r) aes_round_ttable(state, state, &rk[16 * r]);
  // The last round writes to a separate buffer, since the row shift reads bytes that writing in
  // place would already have replaced. For column 3, row 2 the source column is (3+2)%4 = 1, so
  // state byte 6 goes through the S-box into output byte 14, with key byte 238.
  bytes out(16);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      out[4 * c + r] = aes_tables::sbox.value[state[4 * ((c + r) % 4) + r]] ^ rk[16 * 14 + 4 * c + r];
  return out;
}

// The processor's single AES encryption round, when it has one.
bool processor_has_aes() {
  unsigned eax, ebx, ecx, edx;
  // __get_cpuid returns 0 when the leaf isn't supported, and the registers are then not filled in,
  // so ecx is read only after it succeeds.
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_AES);
}

// The target attribute allows the AES instruction in this function alone, without building the
// file for such processors. Call it only after processor_has_aes has returned true. Loads and
// stores are the unaligned kind, as the byte arrays carry no alignment, and in and out may be the
// same.
__attribute__((target("aes,sse2"))) void aesenc(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* key) {
  const __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i round_key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenc_si128(state, round_key));
}

TEST(AesTables, SboxIsInverseThenAffineMapAndTablesAreItsColumns) {
  const auto& s = aes_tables::sbox.value;
  for (int x = 0; x < 256; ++x) {
    SCOPED_TRACE(x);
    // Zero has no inverse and keeps 0; the other values are found by trying each y until the
    // product is 1.
    std::uint8_t inverse = 0;
    for (int y = 1; y < 256 && x != 0; ++y)
      if (aes_tables::gf_multiply(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) inverse = y;
    // The constant of the affine map is the starting value, and the bits are added onto it. For x
    // = 0 nothing is added and the entry is 0x63; for x = 1 the inverse is 1, the bits give 0x1f,
    // and 0x63 ^ 0x1f = 0x7c.
    std::uint8_t affine = 0x63;
    for (int bit = 0; bit < 8; ++bit) {
      // bit i of the output is b_i ^ b_(i+4) ^ b_(i+5) ^ b_(i+6) ^ b_(i+7) ^ c_i
      const int b = ((inverse >> bit) ^ (inverse >> ((bit + 4) % 8)) ^ (inverse >> ((bit + 5) % 8)) ^
                     (inverse >> ((bit + 6) % 8)) ^ (inverse >> ((bit + 7) % 8))) & 1;
      affine ^= static_cast<std::uint8_t>(b << bit);
    }
    EXPECT_EQ(s[x], affine);
    const std::uint8_t sx = s[x];
    // Doubling in the field is a shift, with 0x1b added when the top bit falls out. The column
    // holds 2, 1, 1 and 3 times the S-box value: for x = 0 that is c6, 63, 63, a5.
    const std::uint8_t twice = static_cast<std::uint8_t>((sx << 1) ^ (sx & 0x80 ? 0x1b : 0));
    const std::uint8_t column[4] = {twice, sx, sx, static_cast<std::uint8_t>(twice ^ sx)};
    // Table k is the same column moved down by k rows, so in table 1 row 0 holds the 3-times byte
    // and row 1 the doubled one. memcpy compares the bytes as they lie in memory, whatever number
    // the word reads as.
    for (int k = 0; k < 4; ++k) {
      std::uint8_t entry[4];
      std::memcpy(entry, &aes_tables::encryption.te[k][x], 4);
      for (int row = 0; row < 4; ++row) EXPECT_EQ(entry[row], column[(row - k + 4) % 4]) << "table " << k;
    }
  }
  std::array<bool, 256> seen{};
  for (int x = 0; x < 256; ++x) seen[s[x]] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << "the S-box is a permutation";
}

// The S-box sends 0 to 0x63, the row shift changes nothing in a uniform block, and mixing four
// equal bytes a gives 2a ^ 3a ^ a ^ a = a.
TEST(AesSoft, RoundOfZeroBlockWithZeroKeyIsAll63) {
  std::uint8_t block[16] = {}, key[16] = {}, out[16];
  aes_round_ttable(block, out, key);
  EXPECT_EQ(hex(out, 16), "63636363636363636363636363636363");
}

TEST(AesSoft, ExpansionOfTheStandardsAes256ExampleKey) {
  // The 60 words of the AES-256 example key of the standard's key expansion
  // appendix, checked through its first, its derived and its last words.
  const bytes key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const bytes rk = expansion_of(key);
  ASSERT_EQ(rk.size(), 240u);
  EXPECT_EQ(hex(rk.data(), 32), hex(key.data(), 32)) << "round keys 0 and 1 are the key";
  // Word 8 is the first derived one, made with rotation, substitution and a round constant; word
  // 12 takes the substitution alone, a step that only 256-bit keys have. Word n starts at byte 4n,
  // so word 59 ends the 240 bytes.
  EXPECT_EQ(hex(&rk[4 * 8], 4), "9ba35411");
  EXPECT_EQ(hex(&rk[4 * 12], 4), "a8b09c1a");
  EXPECT_EQ(hex(&rk[4 * 59], 4), "706c631e");
  // The cipher example of the standard's appendix with a 256-bit key.
  EXPECT_EQ(hex(aes256_from_rounds(from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                                   from_hex("00112233445566778899aabbccddeeff"))
                    .data(),
                16),
            "8ea2b7ca516745bfeafc49904b496089");
}

TEST(AesSoft, MatchesByteWiseModelAndAes256OnRandomInputs) {
  const std::uint64_t seed = test_support::test_seed();
  const auto lines = test_support::run_python_script("aes_model.py", {std::to_string(seed), "200"});
  // The script answers 200 asked-for cases with 800 lines. An "E" line has two fields, the key and
  // its expansion, so the fourth field is read only for the others. In "R" lines the block comes
  // before the round key; in the remaining ones the key comes before the block.
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    std::string kind, a, b, c;
    in >> kind >> a >> b;
    if (kind == "E") {
      EXPECT_EQ(hex(expansion_of(from_hex(a))), b);
      continue;
    }
    in >> c;
    const bytes x = from_hex(a), y = from_hex(b);
    std::uint8_t out[16];
    if (kind == "R") {
      aes_round_ttable(x.data(), out, y.data());
      EXPECT_EQ(hex(out, 16), c);
    } else if (kind == "T") {
      aes_ten_rounds_ttable(y.data(), out, expansion_of(x).data());
      EXPECT_EQ(hex(out, 16), c);
      const bytes aes = aes256_from_rounds(x, y);
      EXPECT_NE(hex(aes.data(), 16), c) << "ten rounds are not AES-256";
    } else {
      EXPECT_EQ(hex(aes256_from_rounds(x, y)), c);
    }
  }
}

TEST(AesSoft, EqualsTheProcessorRoundInstruction) {
  if (!processor_has_aes()) GTEST_SKIP() << "no AES instructions on this processor";
  std::mt19937_64 rng = test_support::seeded_rng("AesSoft.EqualsTheProcessorRoundInstruction");
  auto fill = [&](std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(rng());
  };
  for (int i = 0; i < 2000; ++i) {
    std::uint8_t block[16], key[16], soft[16], hard[16];
    fill(block, 16);
    fill(key, 16);
    aes_round_ttable(block, soft, key);
    aesenc(block, hard, key);
    ASSERT_EQ(hex(soft, 16), hex(hard, 16)) << "case " << i;
  }
  for (int i = 0; i < 200; ++i) {
    bytes key(32);
    fill(key.data(), 32);
    const bytes rk = expansion_of(key);
    std::uint8_t block[16], soft[16], hard[16];
    fill(block, 16);
    aes_ten_rounds_ttable(block, soft, rk.data());
    std::memcpy(hard, block, 16);
    // The first round already uses round key 0, with no key addition ahead of it, so the ten
    // rounds use bytes 0 to 159.
    for (int r = 0; r < 10; ++r) aesenc(hard, hard, &rk[16 * r]);
    ASSERT_EQ(hex(soft, 16), hex(hard, 16)) << "case " << i;
  }
}

// The slow hash's hardware path expands its keys with the processor's
// key-generation assist instruction; the table-driven path with the FIPS-197
// expansion here. Both must give the same ten round keys.
TEST(AesSoft, ExpansionEqualsTheProcessorKeyGenerationAssist) {
  if (!processor_has_aes()) GTEST_SKIP() << "no AES instructions on this processor";
  std::mt19937_64 rng = test_support::seeded_rng("AesSoft.ExpansionEqualsTheProcessorKeyGenerationAssist");
  std::vector<bytes> keys{bytes(32, 0x00), bytes(32, 0xFF), from_hex("000102030405060708090a0b0c0d0e0f"
                                                                     "101112131415161718191a1b1c1d1e1f")};
  for (int i = 0; i < 2000; ++i) {
    bytes key(32);
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    keys.push_back(key);
  }
  for (const bytes& key : keys) {
    const bytes soft = expansion_of(key);
    // The hardware expansion yields only the ten round keys the slow hash uses, so 160 of the 240
    // bytes are compared.
    std::uint8_t hard[160];
    slow_hash_expand_key_hardware(key.data(), hard);
    ASSERT_EQ(hex(hard, sizeof(hard)), hex(soft.data(), 160)) << "key " << hex(key);
  }
}

TEST(AesSoft, RoundFunctionsWorkInPlace) {
  const bytes key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const bytes rk = expansion_of(key);
  std::uint8_t block[16], out[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(i * 17 + 3);
  // The separate output is computed first, while block still holds the input; the in-place call
  // then overwrites it. The ten-round pair below starts from that new block in the same order.
  aes_round_ttable(block, out, &rk[16]);
  aes_round_ttable(block, block, &rk[16]);
  EXPECT_EQ(hex(block, 16), hex(out, 16));
  aes_ten_rounds_ttable(block, out, rk.data());
  aes_ten_rounds_ttable(block, block, rk.data());
  EXPECT_EQ(hex(block, 16), hex(out, 16));
}

TEST(AesSoft, KeyImportChecksLengthBeforeReplacingTheKey) {
  aes_context c;
  ASSERT_NE(c.ctx, nullptr);
  EXPECT_EQ(c.ctx->mode_flags, AES_OPTION_CBC);
  EXPECT_EQ(aes_ctx_expanded_key(c.ctx), nullptr);
  const bytes first = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  ASSERT_EQ(aes_key_import_raw(c.ctx, first.data(), first.size()), AES_RET_SUCCESS);
  const bytes before = expansion_of(first);

  // Twenty bytes is no AES key length. The refusal must come before the old key is touched, so its
  // length and all 240 expanded bytes are checked to be as before.
  const bytes twenty(20, 0x11);
  EXPECT_EQ(aes_key_import_raw(c.ctx, twenty.data(), twenty.size()), AES_RET_ARG3);
  ASSERT_NE(c.ctx->key, nullptr);
  EXPECT_EQ(c.ctx->key->key_length, 32u);
  EXPECT_EQ(lattis::hex::encode_string(aes_ctx_expanded_key(c.ctx), 240), hex(before));
  EXPECT_EQ(aes_key_import_raw(nullptr, first.data(), 32), AES_RET_ARG1);
  EXPECT_EQ(aes_key_import_raw(c.ctx, nullptr, 32), AES_RET_ARG2);

  struct size_case {
    std::size_t key_length, words, round_keys;
  };
  // The round key count is the number of key words plus 7: 4 words give 11 keys and 176 bytes, 6
  // give 13 and 208, 8 give 15 and 240. All three go into the same context, so each import also
  // replaces a key of another size.
  for (const size_case& sc : {size_case{16, 4, 11}, size_case{24, 6, 13}, size_case{32, 8, 15}}) {
    const bytes key(sc.key_length, static_cast<std::uint8_t>(sc.key_length));
    ASSERT_EQ(aes_key_import_raw(c.ctx, key.data(), key.size()), AES_RET_SUCCESS);
    EXPECT_EQ(c.ctx->key->words_per_key, sc.words);
    EXPECT_EQ(c.ctx->key->round_key_count, sc.round_keys);
    EXPECT_EQ(c.ctx->key->expanded_length, 16 * sc.round_keys);
    EXPECT_EQ(lattis::hex::encode_string(c.ctx->key->key, sc.key_length), hex(key));
  }
}

TEST(AesSoft, ContextModesAndFree) {
  aes_ctx* ctx = aes_ctx_alloc();
  ASSERT_NE(ctx, nullptr);
  const std::uint8_t iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(aes_ctx_set_mode(ctx, AES_OPTION_CBC, iv), AES_RET_SUCCESS);
  EXPECT_EQ(hex(ctx->iv, 16), hex(iv, 16));
  // Changing to ECB without an IV also clears the one stored by the CBC call.
  EXPECT_EQ(aes_ctx_set_mode(ctx, AES_OPTION_ECB, nullptr), AES_RET_SUCCESS);
  EXPECT_EQ(ctx->mode_flags, AES_OPTION_ECB);
  EXPECT_EQ(hex(ctx->iv, 16), std::string(32, '0'));
  EXPECT_EQ(aes_ctx_set_mode(ctx, 3, nullptr), AES_RET_ARG2);
  EXPECT_EQ(aes_ctx_set_mode(nullptr, AES_OPTION_ECB, nullptr), AES_RET_ARG1);
  // No key has been imported into this context, so there is nothing to expand.
  EXPECT_EQ(aes_key_expand(ctx), AES_RET_NOKEY);

  EXPECT_EQ(aes_ctx_free(&ctx), AES_RET_SUCCESS);
  EXPECT_EQ(ctx, nullptr);
  // The first free set the pointer to null, which makes the second a success; passing no address
  // of a pointer at all is an argument error.
  EXPECT_EQ(aes_ctx_free(&ctx), AES_RET_SUCCESS) << "a second free does nothing";
  EXPECT_EQ(aes_ctx_free(nullptr), AES_RET_ARG1);
}

}  // namespace
