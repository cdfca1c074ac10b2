// The genesis blocks: each network's block from its compiled-in transaction
// and nonce, the same block every time, refusals of a bad compiled-in text,
// an independent model's block hash, and the frozen chain constants checked
// against the program that makes them.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hex.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/network_config.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/genesis.h"
#include "nodara_core/pow_hash.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/test_paths.h"

namespace {

using nodara::network_type;

TEST(GenesisBlock, EachNetworkGetsItsTransactionAndNonce) {
  for (network_type net : {nodara::MAINNET, nodara::TESTNET, nodara::STAGENET, nodara::FAKECHAIN}) {
    const nodara::config_t& config = nodara::get_config(net);
    nodara::block b;
    // The unary plus turns the enumerator into an integer, so a failure message prints a number.
    ASSERT_TRUE(nodara::generate_genesis_block(b, config.genesis_tx, config.genesis_nonce)) << +net;
    EXPECT_EQ(b.major_version, 1);
    EXPECT_EQ(b.minor_version, 0);
    EXPECT_EQ(b.timestamp, 0u);
    EXPECT_EQ(b.nonce, config.genesis_nonce);
    EXPECT_EQ(b.prev_id, crypto::hash{});
    EXPECT_TRUE(b.tx_hashes.empty());
    // Generation leaves the hash marked as not computed, so the later get_block_hash call has to
    // work from the fields checked here.
    EXPECT_FALSE(b.is_hash_valid());
    // Serialising the parsed transaction must give back the very bytes of the compiled-in text, so
    // nothing was lost or normalised in parsing. The lambda decodes the text in place and reports
    // a decoding failure by itself.
    EXPECT_EQ(nodara::tx_to_blob(b.miner_tx), [&] {
      std::string bytes;
      EXPECT_TRUE(lattis::hex::decode_to_string(bytes, config.genesis_tx));
      return bytes;
    }());

    // A version-1 miner transaction of height 0 paying the first block's
    // whole reward in one output, unlocked after 60 blocks.
    const nodara::transaction& tx = b.miner_tx;
    EXPECT_EQ(tx.version, 1u);
    EXPECT_EQ(tx.unlock_time, 60u);
    EXPECT_EQ(nodara::get_block_height(b), 0u);
    // Fatal, because the amount of element 0 is read below and an empty list would be read out of
    // bounds.
    ASSERT_EQ(tx.vout.size(), 1u);
    std::uint64_t reward = 0;
    // Median, weight and coins generated so far are all zero, as they are before the first block;
    // the last argument is the block version.
    ASSERT_TRUE(nodara::get_block_reward(0, 0, 0, reward, 1));
    EXPECT_EQ(tx.vout[0].amount, reward);
    // One tag byte and a 32-byte public key, with no extra nonce after it.
    EXPECT_EQ(tx.extra.size(), 33u);

    // Built in a fresh object, so equal hashes show that the result depends on the text and nonce
    // alone and not on anything random, unlike an ordinary miner transaction, which draws a new
    // key.
    nodara::block again;
    ASSERT_TRUE(nodara::generate_genesis_block(again, config.genesis_tx, config.genesis_nonce));
    EXPECT_EQ(nodara::get_block_hash(again), nodara::get_block_hash(b));
  }
  // Main and test networks share the transaction, not the nonce; the fake
  // chain is the main network's block.
  EXPECT_STREQ(nodara::get_config(nodara::MAINNET).genesis_tx, nodara::get_config(nodara::TESTNET).genesis_tx);
  // The STR forms compare characters. On these C strings the plain forms would compare pointers,
  // and two equal texts may have different addresses.
  EXPECT_STRNE(nodara::get_config(nodara::MAINNET).genesis_tx, nodara::get_config(nodara::STAGENET).genesis_tx);
  EXPECT_NE(nodara::get_config(nodara::MAINNET).genesis_nonce, nodara::get_config(nodara::TESTNET).genesis_nonce);
  EXPECT_EQ(nodara::get_config(nodara::FAKECHAIN).genesis_nonce, nodara::get_config(nodara::MAINNET).genesis_nonce);
}

TEST(GenesisBlock, ABadCompiledInTransactionIsRefused) {
  const std::string good = nodara::get_config(nodara::MAINNET).genesis_tx;
  // The rows fail at different stages. The first two are not valid hexadecimal, while the
  // shortened and lengthened ones decode well and must be stopped by the parser: one ends too
  // early, the other leaves a byte unread. The same message is expected for each.
  const std::string cases[] = {
      "0",                          // odd length
      "zz" + good.substr(2),        // not hexadecimal
      good.substr(0, good.size() - 2),  // one byte short
      good + "00",                  // a byte too many
      "",
  };
  for (const std::string& text : cases) {
    test_support::log_capture log;
    nodara::block b;
    b.nonce = 5;
    EXPECT_FALSE(nodara::generate_genesis_block(b, text, 1)) << text;
    EXPECT_TRUE(log.contains("failed to parse coinbase tx from hard coded blob")) << text;
  }
}

// The special proof-of-work value belongs to height 0, the genesis height.
TEST(GenesisBlock, ProofOfWorkAtHeightZeroIsTheCompiledInValue) {
  const nodara::config_t& config = nodara::get_config(nodara::STAGENET);
  nodara::block b;
  ASSERT_TRUE(nodara::generate_genesis_block(b, config.genesis_tx, config.genesis_nonce));
  crypto::hash expected{};
  // 64 hexadecimal digits fill the 32 bytes exactly.
  ASSERT_TRUE(lattis::hex::decode_to_buffer(expected.data, 32, nodara::chain_constants::SPECIAL_POW_HASH, 64));
  // The real hash function is passed in, yet the constant must come back: at height 0 the result
  // is looked up, not computed from the block.
  EXPECT_EQ(nodara::block_pow_hash(nodara::real_pow_hash, nullptr, b, 0, nullptr), expected);
}

TEST(GenesisBlock, AnIndependentModelAgreesOnTheBlockHash) {
  // The fake chain is left out because its block is the main network's.
  for (network_type net : {nodara::MAINNET, nodara::TESTNET, nodara::STAGENET}) {
    const nodara::config_t& config = nodara::get_config(net);
    nodara::block b;
    ASSERT_TRUE(nodara::generate_genesis_block(b, config.genesis_tx, config.genesis_nonce));
    const std::string blob = nodara::block_to_blob(b);
    // Sent as hexadecimal because the blob is binary: a zero byte would end a command-line
    // argument early.
    const auto lines = test_support::run_python_script(
        "chain_format_model.py", {"--block-hash", lattis::hex::encode_string(blob.data(), blob.size())});
    // Fatal, since the first line is read next; a script that printed nothing would otherwise
    // cause an out-of-range access.
    ASSERT_EQ(lines.size(), 1u);
    const crypto::hash h = nodara::get_block_hash(b);
    EXPECT_EQ(lines[0], lattis::hex::encode_string(h.data, sizeof h.data)) << +net;
  }
}

// The frozen constants are what the generating program prints.
TEST(ChainConstants, AreWhatTheGeneratingProgramMakes) {
  const test_support::child_result ran = test_support::run_child({test_support::make_chain_constants_path()});
  const std::string& output = ran.output;
  // The program's output is added to the failure message, so an error it printed is visible in the
  // test log.
  ASSERT_EQ(ran.status, 0) << output;

  // Filled from pairs of words, a name and then its value. Extraction splits at any white space,
  // so a value containing a space would shift the pairs after it.
  std::map<std::string, std::string> made;
  std::istringstream lines(output);
  std::string name, value;
  while (lines >> name >> value) made[name] = value;

  namespace cc = nodara::chain_constants;
  // Values are brought to the text form the program prints: nonces and the height in decimal, each
  // 16-byte network id as 32 hexadecimal digits.
  const std::map<std::string, std::string> frozen = {
      {"MAINNET_TESTNET_GENESIS_TX", cc::MAINNET_TESTNET_GENESIS_TX},
      {"STAGENET_GENESIS_TX", cc::STAGENET_GENESIS_TX},
      {"MAINNET_GENESIS_NONCE", std::to_string(cc::MAINNET_GENESIS_NONCE)},
      {"TESTNET_GENESIS_NONCE", std::to_string(cc::TESTNET_GENESIS_NONCE)},
      {"STAGENET_GENESIS_NONCE", std::to_string(cc::STAGENET_GENESIS_NONCE)},
      {"MAINNET_NETWORK_ID", lattis::hex::encode_string(cc::MAINNET_NETWORK_ID, 16)},
      {"TESTNET_NETWORK_ID", lattis::hex::encode_string(cc::TESTNET_NETWORK_ID, 16)},
      {"STAGENET_NETWORK_ID", lattis::hex::encode_string(cc::STAGENET_NETWORK_ID, 16)},
      {"SPECIAL_POW_HEIGHT", std::to_string(cc::SPECIAL_POW_HEIGHT)},
      {"SPECIAL_POW_HASH", cc::SPECIAL_POW_HASH},
  };
  // Whole maps are compared, so a constant missing on either side fails just as a changed value
  // does. A constant added to the program must therefore be added to the table above too.
  EXPECT_EQ(made, frozen);
}

}  // namespace
