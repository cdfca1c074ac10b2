// The blobs of the transactions and blocks the node builds, read by the
// independent models of the format and of transaction weights: they agree
// on every transaction hash, block hash, weight and fee. The blobs come from
// the chain fixture (miner transactions, transfers of every version the
// fixture builds today) and from the transaction builder directly.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "support/chain_fixture.h"
#include "support/python_oracle.h"

namespace {

using test_support::chain_fixture;

std::string hex(const std::string& bytes) { return lattis::hex::encode_string(bytes.data(), bytes.size()); }
std::string hex(const crypto::hash& h) { return lattis::hex::encode_string(h.data, 32); }

// One model line per object; objects go as arguments in batches of about
// 100 KB, well inside what one program start may carry (2 MiB on Linux).
std::vector<std::string> run_models(const std::vector<std::string>& objects) {
  std::vector<std::string> lines;
  test_support::python_args batch;
  std::size_t batch_bytes = 0;
  const auto flush = [&] {
    if (batch.empty()) return;
    for (std::string& line : test_support::run_python_script("chain_blob_oracle.py", batch)) lines.push_back(line);
    batch.clear();
    batch_bytes = 0;
  };
  for (const std::string& object : objects) {
    if (batch_bytes + object.size() > 100000) flush();
    batch.push_back(object);
    batch_bytes += object.size() + 1;
  }
  flush();
  return lines;
}

std::string expected_tx_line(const nodara::transaction& tx) {
  std::ostringstream line;
  line << "tx " << hex(nodara::get_transaction_hash(tx)) << " " << nodara::get_transaction_weight(tx) << " "
       << nodara::get_tx_fee(tx);
  return line.str();
}

std::string expected_block_line(const nodara::block& b) {
  std::ostringstream line;
  line << "block " << hex(nodara::get_block_hash(b)) << " " << hex(nodara::get_transaction_hash(b.miner_tx)) << " "
       << nodara::get_transaction_weight(b.miner_tx);
  return line.str();
}

// A chain with blocks of transfers between the fixture's accounts; every
// block and transaction goes to the models.
void check_chain(chain_fixture& chain) {
  chain.add_blocks_until_spendable(0, 4);
  for (int round = 0; round < 2; ++round) {
    std::vector<nodara::transaction> txs;
    txs.push_back(chain.transfer(0, 1, 123456789));
    txs.push_back(chain.transfer(0, 2, 5000000, 77777, nodara::subaddress_index{0, 2}));
    chain.add_block(3, txs);
  }

  std::vector<std::string> objects, expected;
  for (std::uint64_t h = 0; h < chain.height(); ++h) {
    objects.push_back("block:" + hex(chain.block_blob(h)));
    expected.push_back(expected_block_line(chain.block_at(h)));
    const auto& txs = chain.block_txs(h);
    const auto blobs = chain.block_tx_blobs(h);
    for (std::size_t i = 0; i < txs.size(); ++i) {
      objects.push_back("tx:" + hex(blobs[i]));
      // Weights and fees of the transaction as parsed from its blob.
      nodara::transaction parsed;
      ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blobs[i]), parsed, false));
      expected.push_back(expected_tx_line(parsed));
    }
    objects.push_back("tx:" + hex(nodara::tx_to_blob(chain.block_at(h).miner_tx)));
    expected.push_back(expected_tx_line(chain.block_at(h).miner_tx));
  }
  EXPECT_EQ(run_models(objects), expected);
}

TEST(BlobOracle, VersionOneChainAgreesWithTheModels) {
  chain_fixture chain(test_support::hard_forks_v1());
  check_chain(chain);
}

TEST(BlobOracle, BorromeanChainAgreesWithTheModels) {
  chain_fixture chain(test_support::hard_forks_borromean());
  check_chain(chain);
}

TEST(BlobOracle, CurrentChainAgreesWithTheModels) {
  chain_fixture chain(test_support::hard_forks_current());
  check_chain(chain);
}

// Versions between: miner transactions at every version, with the chain's
// blocks.
TEST(BlobOracle, MinerTransactionsOfEveryVersionAgreeWithTheModels) {
  test_support::hard_fork_list forks = {{1, 0}};
  for (std::uint8_t v = 2; v <= 16; ++v) forks.emplace_back(v, v - 1);
  chain_fixture chain(forks);
  chain.add_blocks(17, 1);
  std::vector<std::string> objects, expected;
  for (std::uint64_t h = 0; h < chain.height(); ++h) {
    objects.push_back("block:" + hex(chain.block_blob(h)));
    expected.push_back(expected_block_line(chain.block_at(h)));
    objects.push_back("tx:" + hex(nodara::tx_to_blob(chain.block_at(h).miner_tx)));
    expected.push_back(expected_tx_line(chain.block_at(h).miner_tx));
  }
  EXPECT_EQ(run_models(objects), expected);
}

}  // namespace
