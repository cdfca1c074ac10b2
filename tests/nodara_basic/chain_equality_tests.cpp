// Transactions and blocks compare by their hashes: a copy is equal, any change to
// what is hashed makes them differ, and an object without a hash cannot be compared.
#include <gtest/gtest.h>

#include <stdexcept>

#include "nodara_basic/nodara_basic_impl.h"
#include "sample_transactions.h"
#include "support/seeded_random.h"

namespace {

TEST(ChainEquality, TransactionsCompareByHash) {
  sample::rng_t rng = test_support::seeded_rng("ChainEquality.TransactionsCompareByHash");
  for (const nodara::transaction& tx : sample::one_of_each(rng)) {
    nodara::transaction same = tx;
    nodara::transaction later = tx;
    later.unlock_time += 1;
    EXPECT_TRUE(nodara::transactions_equal(tx, same));
    EXPECT_FALSE(nodara::transactions_equal(tx, later));
    EXPECT_FALSE(nodara::transactions_equal(later, tx));
  }
}

TEST(ChainEquality, TransactionWithoutHashThrows) {
  sample::rng_t rng = test_support::seeded_rng("ChainEquality.TransactionWithoutHashThrows");
  const nodara::transaction tx = sample::miner_transaction(rng, 5, 1);
  nodara::transaction unknown_type = tx;
  unknown_type.rct_signatures.type = 99;  // cannot be written, so has no hash
  EXPECT_THROW(nodara::transactions_equal(tx, unknown_type), std::runtime_error);
  EXPECT_THROW(nodara::transactions_equal(unknown_type, unknown_type), std::runtime_error);
}

TEST(ChainEquality, BlocksCompareByHash) {
  sample::rng_t rng = test_support::seeded_rng("ChainEquality.BlocksCompareByHash");
  const nodara::block b = sample::random_block(rng, 3);
  nodara::block same = b;
  nodara::block other_nonce = b;
  other_nonce.nonce += 1;
  nodara::block other_tx = b;
  other_tx.tx_hashes[2].data[0] ^= 1;
  EXPECT_TRUE(nodara::blocks_equal(b, same));
  EXPECT_FALSE(nodara::blocks_equal(b, other_nonce));
  EXPECT_FALSE(nodara::blocks_equal(b, other_tx));
}

}  // namespace
