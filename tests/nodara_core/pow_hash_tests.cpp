// The proof-of-work choice: the compiled-in value at its height for any blob
// and version, the CryptoNight variant of each major version below 12, RandomX
// from 12 with the seed taken from the chain (or zero without one), the
// variant-1 length limit, the alternative-block hash and the test seam.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "hex.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/pow_hash.h"

namespace {

crypto::hash filled(std::uint8_t value) {
  crypto::hash h;
  std::memset(h.data, value, sizeof h.data);
  return h;
}

crypto::hash direct_slow_hash(const std::string& blob, int variant, std::uint64_t height) {
  crypto::hash h{};
  slow_hash(blob.data(), blob.size(), reinterpret_cast<char*>(h.data), variant, 0, height);
  return h;
}

crypto::hash direct_rx(const crypto::hash& seed, const std::string& blob) {
  crypto::hash h{};
  EXPECT_TRUE(rx_slow_hash(reinterpret_cast<const char*>(seed.data), blob.data(), blob.size(),
                           reinterpret_cast<char*>(h.data)));
  return h;
}

crypto::hash pow(const nodara::pow_seed_source* chain, const std::string& blob, std::uint64_t height, int version,
                 const crypto::hash* seed = nullptr, nodara::pow_hash_fn hash = nodara::real_pow_hash) {
  crypto::hash h{};
  EXPECT_TRUE(nodara::get_blob_pow_hash(hash, chain, blob, h, height, version, seed));
  return h;
}

// A chain that knows one block id per height and records what it was asked.
class recording_chain : public nodara::pow_seed_source {
 public:
  crypto::hash get_pending_block_id_by_height(std::uint64_t height) const override {
    asked.push_back(height);
    return filled(static_cast<std::uint8_t>(height % 251 + 1));
  }
  mutable std::vector<std::uint64_t> asked;
};

const std::string BLOB_64(64, '\x5a');
constexpr std::uint64_t HEIGHT = 123457;  // not the special height, far past the first seed epoch

TEST(PowHash, TheSpecialHeightGivesTheCompiledInValueForAnyBlobAndVersion) {
  crypto::hash expected{};
  ASSERT_TRUE(lattis::hex::decode_to_buffer(expected.data, 32, nodara::chain_constants::SPECIAL_POW_HASH, 64));
  recording_chain chain;
  for (int version : {1, 6, 7, 11, 12, 16})
    for (const std::string& blob : {std::string(), std::string(10, 'x'), BLOB_64}) {
      EXPECT_EQ(pow(nullptr, blob, nodara::chain_constants::SPECIAL_POW_HEIGHT, version), expected) << version;
      EXPECT_EQ(pow(&chain, blob, nodara::chain_constants::SPECIAL_POW_HEIGHT, version), expected) << version;
    }
  EXPECT_TRUE(chain.asked.empty());
}

TEST(PowHash, VersionsBelow12UseTheirCryptoNightVariant) {
  struct {
    int version;
    int variant;
  } cases[] = {{1, 0}, {6, 0}, {7, 1}, {8, 2}, {9, 3}, {10, 4}, {11, 5}};
  for (const auto& c : cases)
    EXPECT_EQ(pow(nullptr, BLOB_64, HEIGHT, c.version), direct_slow_hash(BLOB_64, c.variant, HEIGHT)) << c.version;
  // The variants really differ, so a wrong choice would show.
  EXPECT_NE(direct_slow_hash(BLOB_64, 0, HEIGHT), direct_slow_hash(BLOB_64, 1, HEIGHT));
  EXPECT_NE(direct_slow_hash(BLOB_64, 1, HEIGHT), direct_slow_hash(BLOB_64, 2, HEIGHT));
  EXPECT_NE(direct_slow_hash(BLOB_64, 2, HEIGHT), direct_slow_hash(BLOB_64, 4, HEIGHT));
  // Variant 4 and up take the height into their random program.
  EXPECT_NE(pow(nullptr, BLOB_64, HEIGHT, 11), pow(nullptr, BLOB_64, HEIGHT + 1, 11));
}

TEST(PowHash, Variant1NeedsAtLeast43Bytes) {
  const std::string short_blob(42, 'a');
  try {
    pow(nullptr, short_blob, HEIGHT, 7);
    ADD_FAILURE() << "a 42-byte blob was hashed with variant 1";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Cryptonight variant 1 is undefined for inputs of less than 43 bytes");
  }
  const std::string blob_43(43, 'a');
  EXPECT_EQ(pow(nullptr, blob_43, HEIGHT, 7), direct_slow_hash(blob_43, 1, HEIGHT));
  // Other versions hash short blobs.
  EXPECT_EQ(pow(nullptr, short_blob, HEIGHT, 8), direct_slow_hash(short_blob, 2, HEIGHT));
}

TEST(PowHash, RandomXTakesItsSeedFromTheChainOrZeroWithoutOne) {
  const crypto::hash given_seed = filled(0x77);
  recording_chain chain;
  const crypto::hash from_chain = chain.get_pending_block_id_by_height(rx_seedheight(HEIGHT));
  chain.asked.clear();

  // With a chain and no seed: the seed block's id, asked by its height.
  EXPECT_EQ(pow(&chain, BLOB_64, HEIGHT, 12), direct_rx(from_chain, BLOB_64));
  EXPECT_EQ(chain.asked, std::vector<std::uint64_t>{rx_seedheight(HEIGHT)});
  // With a chain and a seed: the seed, and the chain is not asked.
  chain.asked.clear();
  EXPECT_EQ(pow(&chain, BLOB_64, HEIGHT, 16, &given_seed), direct_rx(given_seed, BLOB_64));
  EXPECT_TRUE(chain.asked.empty());
  // Without a chain: 32 zero bytes, even when a seed is given.
  const crypto::hash zero{};
  EXPECT_EQ(pow(nullptr, BLOB_64, HEIGHT, 12, &given_seed), direct_rx(zero, BLOB_64));
  EXPECT_EQ(pow(nullptr, BLOB_64, HEIGHT, 12), direct_rx(zero, BLOB_64));
}

TEST(PowHash, BlockFormsHashTheHashingBlobUnderTheBlocksVersion) {
  nodara::block b;
  b.major_version = 8;
  b.timestamp = 1234;
  b.nonce = 99;
  b.miner_tx.vin.push_back(nodara::txin_gen{HEIGHT});
  const std::string blob = nodara::get_block_hashing_blob(b);
  crypto::hash h{};
  EXPECT_TRUE(nodara::get_block_pow_hash(nodara::real_pow_hash, nullptr, b, h, HEIGHT, nullptr));
  EXPECT_EQ(h, direct_slow_hash(blob, 2, HEIGHT));
  EXPECT_EQ(nodara::block_pow_hash(nodara::real_pow_hash, nullptr, b, HEIGHT, nullptr), h);
}

TEST(PowHash, AlternativeBlocksAreAlwaysRandomXUnderTheirSeed) {
  nodara::block b;
  b.major_version = 1;  // no version test
  b.miner_tx.vin.push_back(nodara::txin_gen{nodara::chain_constants::SPECIAL_POW_HEIGHT});  // no special height
  const crypto::hash seed = filled(0x77);
  crypto::hash h{};
  nodara::get_altblock_longhash(nodara::real_pow_hash, b, h, seed);
  EXPECT_EQ(h, direct_rx(seed, nodara::get_block_hashing_blob(b)));
}

// A stand-in slow hash: the special height, the seed look-up and the
// variant-1 length rule apply to it as to the real one.
TEST(PowHash, AChosenHashReplacesTheSlowHashesButNotTheSpecialHeight) {
  const nodara::pow_hash_fn stand_in = [](const nodara::blobdata& blob, std::uint64_t height, int version,
                                          const crypto::hash& seed, crypto::hash& res) {
    res = filled(static_cast<std::uint8_t>(blob.size() + height + version + seed.data[0]));
  };
  const std::string blob(3, 'a');
  EXPECT_EQ(pow(nullptr, blob, 10, 12, nullptr, stand_in), filled(25));
  EXPECT_EQ(pow(nullptr, blob, 10, 6, nullptr, stand_in), filled(19));
  EXPECT_THROW(pow(nullptr, blob, 10, 7, nullptr, stand_in), std::logic_error);  // the length rule still holds
  recording_chain chain;
  const crypto::hash from_chain = chain.get_pending_block_id_by_height(rx_seedheight(10));
  EXPECT_EQ(pow(&chain, blob, 10, 12, nullptr, stand_in),
            filled(static_cast<std::uint8_t>(25 + from_chain.data[0])));
  crypto::hash special{};
  ASSERT_TRUE(lattis::hex::decode_to_buffer(special.data, 32, nodara::chain_constants::SPECIAL_POW_HASH, 64));
  EXPECT_EQ(pow(nullptr, blob, nodara::chain_constants::SPECIAL_POW_HEIGHT, 7, nullptr, stand_in), special);
}

}  // namespace
