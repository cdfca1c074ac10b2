/*
 * Checks a base58 coding that works on blocks, turning 8 bytes into 11 characters and a shorter
 * last block into a fixed smaller number, and the address form built on it. An address is a varint
 * tag, the data and a 4-byte checksum, all encoded together. Decoding undoes these layers in turn,
 * so the refusal tests build texts that pass the outer layers and fail at an inner one. The varint
 * form of the tag is also checked by itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/base58.h"
#include "crypto/hash.h"
#include "support/seeded_random.h"

namespace {

namespace base58 = tools::base58;

TEST(Base58, BlockSizesAndKnownTexts) {
  // Zero bytes still take the full width, padded with '1', the digit for 0. That keeps the byte
  // count recoverable from the text length.
  EXPECT_EQ(base58::encode(std::string(8, '\0')), std::string(11, '1'));
  EXPECT_EQ(base58::encode(std::string(1, '\0')), "11");
  // 255 = 4 * 58 + 23, and the digits for 4 and 23 are '5' and 'Q'.
  EXPECT_EQ(base58::encode("\xff"), "5Q");
  EXPECT_EQ(base58::encode(""), "");
  // Characters for a last block of 1 to 8 bytes. The lengths 1, 4 and 8 are missing, so a text
  // that leaves such a last block cannot be decoded.
  const std::size_t sizes[] = {2, 3, 5, 6, 7, 9, 10, 11};
  for (std::size_t n = 1; n <= 8; ++n) EXPECT_EQ(base58::encode(std::string(n, 'x')).size(), sizes[n - 1]) << n;
  EXPECT_EQ(base58::encode(std::string(64, '\x7f')).size(), 88u);
  // The largest full block.
  EXPECT_EQ(base58::encode(std::string(8, '\xff')), "jpXCZedGfVQ");
}

TEST(Base58, DecodesAndRefuses) {
  std::string out;
  EXPECT_TRUE(base58::decode("5Q", out));
  EXPECT_EQ(out, "\xff");
  EXPECT_TRUE(base58::decode("", out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(base58::decode("jpXCZedGfVQ", out));
  EXPECT_EQ(out, std::string(8, '\xff'));
  const char* refused[] = {
      "111111111111",            // 12 characters: a last block of 1
      "111111111111111",         // 15: a last block of 4
      "1111111111111111111",     // 19: a last block of 8
      "zzzzzzzzzzz",             // above 2^64
      "jpXCZedGfVR",             // 2^64 exactly
      "zz",                      // 256 or more does not fit one byte
      "0a", "Oa", "Ia", "la",    // outside the alphabet
      "1\x80", "1 ", "1{",
  };
  for (const char* text : refused) EXPECT_FALSE(base58::decode(text, out)) << text;
}

TEST(Base58, RandomRoundTrips) {
  auto rng = test_support::seeded_rng("Base58.RandomRoundTrips");
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 99, taking in empty data and last blocks of different sizes.
    std::string data(rng() % 100, '\0');
    // Mode 0 is random bytes, 1 is all zeros and 2 is all 0xff, the two extremes of a block's
    // value.
    const int mode = static_cast<int>(rng() % 3);
    for (char& c : data) c = static_cast<char>(mode == 0 ? rng() : mode == 1 ? 0 : 0xff);
    const std::string text = base58::encode(data);
    std::string back;
    ASSERT_TRUE(base58::decode(text, back));
    ASSERT_EQ(back, data);
  }
}

TEST(Base58Address, RoundTripsAndChecksum) {
  const std::string keys(64, '\x42');
  // The tags give varints from one byte up to the ten bytes of ~0.
  for (std::uint64_t tag : {0ULL, 18ULL, 19ULL, 42ULL, 0x3ceb0ULL, ~0ULL}) {
    const std::string text = base58::encode_addr(tag, keys);
    std::uint64_t back_tag = 0;
    std::string back;
    ASSERT_TRUE(base58::decode_addr(text, back_tag, back)) << tag;
    EXPECT_EQ(back_tag, tag);
    EXPECT_EQ(back, keys);
  }
  // The payload is varint(tag), data and the first 4 bytes of the fast hash.
  const std::string text = base58::encode_addr(18, keys);
  std::string raw;
  ASSERT_TRUE(base58::decode(text, raw));
  const std::string body = std::string("\x12") + keys;
  const crypto::hash checksum = crypto::fast_hash(body.data(), body.size());
  EXPECT_EQ(raw, body + std::string(reinterpret_cast<const char*>(checksum.data), 4));
  EXPECT_EQ(text.size(), 95u);  // 69 bytes: 8 full blocks and 5 bytes
}

TEST(Base58Address, EveryOneCharacterChangeFails) {
  const std::string text = base58::encode_addr(18, std::string(64, '\x07'));
  std::uint64_t tag;
  std::string data;
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (char replacement : {'1', 'z', 'A'}) {
      // Putting the same character back would leave the text valid, so that case is skipped.
      if (text[i] == replacement) continue;
      std::string changed = text;
      changed[i] = replacement;
      EXPECT_FALSE(base58::decode_addr(changed, tag, data)) << i;
    }
  }
}

TEST(Base58Address, Refusals) {
  std::uint64_t tag;
  std::string data;
  EXPECT_FALSE(base58::decode_addr("", tag, data));
  EXPECT_FALSE(base58::decode_addr("0", tag, data));
  EXPECT_FALSE(base58::decode_addr(base58::encode("abcd"), tag, data));  // 4 bytes or fewer
  // Valid checksum but a bad tag: 0x80 0x00 is not minimal, ten bytes ending 0x02 overflow.
  auto with_checksum = [](const std::string& body) {
    const crypto::hash h = crypto::fast_hash(body.data(), body.size());
    return base58::encode(body + std::string(reinterpret_cast<const char*>(h.data), 4));
  };
  // The length 6 is given because the body contains a zero byte, where a plain C string would end.
  EXPECT_FALSE(base58::decode_addr(with_checksum(std::string("\x80\x00rest", 6)), tag, data));
  // Nine bytes carry 63 bits, so the tenth has room for one more; 0x02 would set bit 64.
  EXPECT_FALSE(base58::decode_addr(with_checksum(std::string(9, '\xff') + "\x02"), tag, data));
  // A tag still open at the end of the bytes takes them all.
  ASSERT_TRUE(base58::decode_addr(with_checksum("\x92"), tag, data));
  // 0x92 without its continuation bit 0x80 is 0x12.
  EXPECT_EQ(tag, 0x12u);
  EXPECT_TRUE(data.empty());
}

// Each byte holds 7 bits, lowest first, with 0x80 set while more follow. 300 is 2 * 128 + 44, so
// it becomes 0x2c | 0x80 = 0xac and then 0x02.
TEST(VarintText, TableValues) {
  EXPECT_EQ(tools::varint_to_string(0), std::string(1, '\0'));
  EXPECT_EQ(tools::varint_to_string(127), "\x7f");
  EXPECT_EQ(tools::varint_to_string(128), "\x80\x01");
  EXPECT_EQ(tools::varint_to_string(300), "\xac\x02");
  EXPECT_EQ(tools::varint_to_string(~0ULL), std::string(9, '\xff') + "\x01");
}

}  // namespace
