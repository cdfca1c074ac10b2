// The transaction pool on a real chain: admission and its refusals, taking
// transactions for blocks and getting them back when blocks are popped,
// restart from the store, revalidation, relay scheduling under the pool's
// clock, pruning to the weight limit, the parsed copies kept for the next
// block, and memory that follows the store when a batch is thrown away.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockchain_db/db_exceptions.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/tx_pool_chain_test.h"
#include "nodara_core/tx_pool_test_access.h"
#include "support/chain_fixture.h"
#include "support/failing_store.h"
#include "support/log_capture.h"

namespace {

using nodara::relay_category;
using nodara::relay_method;
using nodara::transaction;
using nodara::transaction_pool_test_access;
using nodara::tx_verification_context;
using pool_test::id_of;
using pool_test::key_images_of;
using pool_test::pool_clock_scope;
using test_support::chain_fixture;

class TxPool : public pool_test::pool_chain_test {};

TEST_F(TxPool, AdmittedTransactionsAreMinedAndComeBackWhenTheirBlockIsPopped) {
  const transaction tx = transfer();
  const crypto::hash id = id_of(tx);
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(tx, tvc));
  EXPECT_TRUE(tvc.m_added_to_pool);
  EXPECT_FALSE(tvc.m_verification_failed);
  EXPECT_EQ(tvc.m_relay, relay_method::fluff);
  EXPECT_TRUE(pool().have_tx(id, relay_category::broadcasted));
  nodara::tx_details details;
  ASSERT_TRUE(pool().get_transaction_info(id, details, true, true));
  EXPECT_EQ(details.tx_blob, nodara::tx_to_blob(tx));
  EXPECT_EQ(pool().get_pool_weight(), details.weight);
  EXPECT_GT(details.max_used_block_height, 0u);

  // The template of the next block holds it.
  nodara::block bl;
  std::size_t weight = 0;
  std::uint64_t fee = 0, reward = 0;
  ASSERT_TRUE(pool().fill_block_template(bl, 300000, fx().generated_coins(), weight, fee, reward, version(),
                                         true));
  EXPECT_EQ(bl.tx_hashes, std::vector<crypto::hash>{id});
  EXPECT_EQ(fee, details.fee);

  // Mined: it leaves the pool. Popped: it is back, kept by block.
  mine({tx});
  EXPECT_FALSE(pool().have_tx(id, relay_category::all));
  EXPECT_EQ(pool().get_pool_weight(), 0u);
  EXPECT_EQ(transaction_pool_test_access::key_images(pool()), 0u);
  node().chain().pop_blocks(1);
  fx().pop_blocks(1);
  ASSERT_TRUE(pool().have_tx(id, relay_category::all));
  ASSERT_TRUE(pool().get_transaction_info(id, details, true, false));
  EXPECT_TRUE(details.kept_by_block);
  EXPECT_EQ(pool().get_pool_weight(), details.weight);
}

TEST_F(TxPool, AdmittedTransactionsKeepAParsedCopyForTheNextBlockWithinItsWeightLimit) {
  const transaction first = transfer();
  const std::size_t first_size = nodara::tx_to_blob(first).size();
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(first, tvc));
  ASSERT_TRUE(transaction_pool_test_access::has_parsed(pool(), id_of(first)));
  EXPECT_EQ(transaction_pool_test_access::parsed_bytes(pool()), first_size);

  // What the pool answers from the copy is what its stored blob says.
  nodara::tx_details details;
  ASSERT_TRUE(pool().get_transaction_info(id_of(first), details, true, true));
  transaction fresh;
  ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(details.tx_blob), fresh, false));
  EXPECT_EQ(nodara::tx_to_blob(details.tx), details.tx_blob);
  EXPECT_EQ(nodara::obj_to_json_str(details.tx), nodara::obj_to_json_str(fresh));
  EXPECT_EQ(id_of(details.tx), id_of(first));

  // One byte short of room for another copy: admitted, without one.
  const transaction second = transfer();
  const std::size_t room = node().chain().get_current_cumulative_block_weight_limit();
  const std::size_t held = room - nodara::tx_to_blob(second).size() + 1;
  transaction_pool_test_access::set_parsed_bytes(pool(), held);
  tvc = {};
  ASSERT_TRUE(node().admit(second, tvc));
  EXPECT_TRUE(pool().have_tx(id_of(second), relay_category::all));
  EXPECT_FALSE(transaction_pool_test_access::has_parsed(pool(), id_of(second)));
  EXPECT_EQ(transaction_pool_test_access::parsed_bytes(pool()), held);

  // The block takes both, the copy and the parsed blob alike; the copies go
  // and the room is free again for the next block's transactions.
  mine({first, second});
  EXPECT_EQ(node().chain().get_current_blockchain_height(), fx().height());
  std::vector<nodara::blobdata> stored;
  std::vector<crypto::hash> missed;
  ASSERT_TRUE(node().chain().get_transactions_blobs({id_of(first), id_of(second)}, stored, missed));
  EXPECT_EQ(stored, (std::vector<nodara::blobdata>{nodara::tx_to_blob(first), nodara::tx_to_blob(second)}));
  EXPECT_FALSE(pool().have_tx(id_of(first), relay_category::all));
  EXPECT_FALSE(pool().have_tx(id_of(second), relay_category::all));
  EXPECT_FALSE(transaction_pool_test_access::has_parsed(pool(), id_of(first)));
  EXPECT_EQ(transaction_pool_test_access::parsed_bytes(pool()), 0u);
  const transaction third = transfer();
  tvc = {};
  ASSERT_TRUE(node().admit(third, tvc));
  EXPECT_TRUE(transaction_pool_test_access::has_parsed(pool(), id_of(third)));
}

TEST_F(TxPool, RefusalsLeaveNothingBehind) {
  // A transaction already in the pool and one in the chain, for the double
  // spends.
  const transaction in_pool = transfer();
  const transaction in_chain = transfer();
  mine({in_chain});
  tx_verification_context first{};
  ASSERT_TRUE(node().admit(in_pool, first));

  struct refusal {
    std::string name;
    std::function<transaction()> make;
    std::function<bool(const tx_verification_context&)> flags;
    std::uint8_t version = 0;  // 0: the chain's
    const char* log_line = nullptr;  // a line the refusal writes, when it tells this refusal from others
  };
  auto tampered = [this](std::function<void(transaction&)> change) {
    return [this, change] {
      transaction tx = transfer();
      change(tx);
      tx.invalidate_caches();
      return tx;
    };
  };
  // The newest output still locked: a recent block's coinbase (locked for 60 blocks).
  std::uint64_t newest = 0;
  for (const test_support::chain_output& o : fx().outputs())
    if (o.amount_class == 0 && o.unlock_time > node().chain().get_current_blockchain_height())
      newest = std::max(newest, o.global_index);
  ASSERT_GT(newest, 0u);
  const std::vector<refusal> refusals = {
      {"double spend of a pool transaction",
       [&] { return fx().transfer_spending(0, 2, 1000000000, fx().inputs_of(in_pool)); },
       [](const tx_verification_context& t) { return t.m_double_spend && t.m_not_peer_offense; }},
      {"double spend of a chain transaction",
       [&] { return fx().transfer_spending(0, 2, 1000000000, fx().inputs_of(in_chain)); },
       [](const tx_verification_context& t) { return t.m_invalid_input && t.m_double_spend; }},
      {"fee too low", [&] { return transfer(1); },
       [](const tx_verification_context& t) { return t.m_fee_too_low && t.m_not_peer_offense; }},
      {"extra of 1061 bytes", tampered([](transaction& tx) { tx.extra.resize(1061, 0); }),
       [](const tx_verification_context& t) { return t.m_tx_extra_too_big && t.m_not_peer_offense; }},
      {"unlock time not zero", tampered([](transaction& tx) { tx.unlock_time = 1; }),
       [](const tx_verification_context& t) { return t.m_nonzero_unlock_time && t.m_not_peer_offense; }},
      {"bad signature", tampered([](transaction& tx) { tx.rct_signatures.p.CLSAGs[0].s[0].bytes[0] ^= 1; }),
       [](const tx_verification_context& t) { return t.m_invalid_input; }},
      {"bad range proof", tampered([](transaction& tx) { tx.rct_signatures.p.bulletproofs_plus[0].r1.bytes[0] ^= 1; }),
       [](const tx_verification_context&) { return true; }},
      {"unknown ring member",
       tampered([](transaction& tx) { std::get<nodara::txin_to_key>(tx.vin[0]).key_offsets.back() += 1000000; }),
       [](const tx_verification_context& t) { return t.m_invalid_input; }},
      {"locked ring member",
       tampered([newest](transaction& tx) {
         auto& offsets = std::get<nodara::txin_to_key>(tx.vin[0]).key_offsets;
         std::uint64_t last = 0;
         for (const std::uint64_t o : offsets) last += o;
         offsets.back() += newest - last;
       }),
       [](const tx_verification_context& t) { return t.m_invalid_input; }, 0, "has wrong tx.unlock_time"},
      {"version not allowed by the fork", [&] { return transfer(); },
       [](const tx_verification_context&) { return true; }, 1},
  };

  const std::size_t weight_before = pool().get_pool_weight();
  const std::size_t images_before = transaction_pool_test_access::key_images(pool());
  const std::uint64_t count_before = node().chain().get_txpool_tx_count(true);
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const transaction tx = r.make();
    const nodara::blobdata blob = nodara::tx_to_blob(tx);
    transaction parsed;
    crypto::hash id;
    ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), parsed, id, false));
    tx_verification_context tvc{};
    test_support::log_capture log;
    const std::uint8_t fork_version = r.version ? r.version : version();
    EXPECT_FALSE(pool().add_tx(parsed, id, blob, nodara::get_transaction_weight(parsed, blob.size()), tvc,
                               relay_method::fluff, false, fork_version, 0));
    EXPECT_TRUE(tvc.m_verification_failed);
    EXPECT_FALSE(tvc.m_added_to_pool);
    EXPECT_TRUE(r.flags(tvc));
    if (r.log_line) {
      EXPECT_TRUE(log.contains(r.log_line));
    }
    EXPECT_FALSE(pool().have_tx(id, relay_category::all));
    EXPECT_EQ(pool().get_pool_weight(), weight_before);
    EXPECT_EQ(transaction_pool_test_access::key_images(pool()), images_before);
    EXPECT_EQ(node().chain().get_txpool_tx_count(true), count_before);
    EXPECT_FALSE(transaction_pool_test_access::has_parsed(pool(), id));
  }
  // The conflicting pool entry carries the mark, once.
  nodara::tx_details details;
  ASSERT_TRUE(pool().get_transaction_info(id_of(in_pool), details, true, false));
  EXPECT_TRUE(details.double_spend_seen);
}

TEST_F(TxPool, OfferedAgainAnswersAsTheEntrysRelayStateSays) {
  const transaction tx = transfer();
  const crypto::hash id = id_of(tx);
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(tx, tvc, relay_method::local));
  EXPECT_EQ(tvc.m_relay, relay_method::local);
  const std::uint64_t cookie = pool().cookie();

  // A private entry offered again with the same method: accepted, not added.
  tvc = {};
  EXPECT_TRUE(node().admit(tx, tvc, relay_method::local));
  EXPECT_FALSE(tvc.m_added_to_pool);
  EXPECT_GT(pool().cookie(), cookie);
  // With a higher method it is rewritten, the weight counted once.
  tvc = {};
  EXPECT_TRUE(node().admit(tx, tvc, relay_method::fluff));
  EXPECT_FALSE(tvc.m_added_to_pool);
  EXPECT_EQ(tvc.m_relay, relay_method::fluff);
  EXPECT_TRUE(pool().have_tx(id, relay_category::broadcasted));
  nodara::tx_details details;
  ASSERT_TRUE(pool().get_transaction_info(id, details, true, false));
  EXPECT_EQ(pool().get_pool_weight(), details.weight);
  // Public now: offered again it is a double spend of itself.
  tvc = {};
  EXPECT_FALSE(node().admit(tx, tvc, relay_method::fluff));
  EXPECT_TRUE(tvc.m_double_spend);
  ASSERT_TRUE(pool().get_transaction_info(id, details, true, false));
  EXPECT_TRUE(details.double_spend_seen);
}

TEST_F(TxPool, RestartRebuildsThePoolFromTheStore) {
  const std::vector<transaction> txs = {transfer(), transfer(2 * chain_fixture::DEFAULT_FEE)};
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(txs[0], tvc, relay_method::local));
  tvc = {};
  ASSERT_TRUE(node().admit(txs[1], tvc, relay_method::fluff));
  const std::size_t weight = pool().get_pool_weight();
  const auto order = transaction_pool_test_access::sorted_ids(pool());
  const std::size_t images = transaction_pool_test_access::key_images(pool());

  node().reopen();
  EXPECT_EQ(pool().get_pool_weight(), weight);
  EXPECT_EQ(transaction_pool_test_access::sorted_ids(pool()), order);
  EXPECT_EQ(transaction_pool_test_access::key_images(pool()), images);
  EXPECT_TRUE(pool().have_tx(id_of(txs[0]), relay_category::all));
  EXPECT_FALSE(pool().have_tx(id_of(txs[0]), relay_category::broadcasted)) << "still private";
  EXPECT_EQ(pool().cookie(), 0u);
  EXPECT_EQ(transaction_pool_test_access::added(pool()), 2u);
}

TEST_F(TxPool, RestartDropsUnreadableEntriesAndKeepsABlocksTransactionBesideItsPoolTwin) {
  // A pool entry and a block's transaction that spends the same key images
  // (stored as the pool stores it), and an entry whose blob is no
  // transaction: at start-up the first two come back whatever the store's
  // order, the third leaves the store.
  const transaction tx = transfer();
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(tx, tvc));
  const transaction block_copy = fx().transfer_spending(0, 2, 1000000000, fx().inputs_of(tx));
  tvc = {};
  ASSERT_TRUE(node().admit(block_copy, tvc, relay_method::block));
  crypto::hash unreadable{};
  unreadable.data[0] = 1;
  nodara::txpool_tx_meta_t meta{};
  meta.set_relay_method(relay_method::fluff);
  meta.weight = 10;
  meta.fee = 1;
  node().store_pool_entry(unreadable, "\x02 not a transaction", meta);
  const std::size_t weight = pool().get_pool_weight();
  const std::size_t images = transaction_pool_test_access::key_images(pool());

  test_support::log_capture log;
  node().reopen();
  EXPECT_TRUE(log.contains("Failed to parse tx from txpool, removing"));
  EXPECT_FALSE(pool().have_tx(unreadable, relay_category::all));
  EXPECT_EQ(node().chain().get_txpool_tx_count(true), 2u);
  EXPECT_TRUE(pool().have_tx(id_of(tx), relay_category::all));
  EXPECT_TRUE(pool().have_tx(id_of(block_copy), relay_category::all));
  EXPECT_EQ(pool().get_pool_weight(), weight);
  EXPECT_EQ(transaction_pool_test_access::key_images(pool()), images);
}

TEST_F(TxPool, ValidateKeepsWhatTheVersionAllowsAndDropsTheRest) {
  const transaction tx = transfer();
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(tx, tvc, relay_method::local));
  nodara::tx_details before;
  ASSERT_TRUE(pool().get_transaction_info(id_of(tx), before, true, false));
  const std::uint64_t cookie = pool().cookie();
  EXPECT_EQ(pool().validate(version()), 0u);
  EXPECT_EQ(pool().cookie(), cookie);
  nodara::tx_details after;
  ASSERT_TRUE(pool().get_transaction_info(id_of(tx), after, true, false));
  EXPECT_EQ(after.receive_time, before.receive_time) << "the entry's record survives";
  EXPECT_EQ(after.last_relayed_time, before.last_relayed_time);
  EXPECT_FALSE(pool().have_tx(id_of(tx), relay_category::broadcasted)) << "still private";

  EXPECT_EQ(pool().validate(1), 1u) << "RingCT is not allowed at version 1";
  EXPECT_FALSE(pool().have_tx(id_of(tx), relay_category::all));
  EXPECT_EQ(pool().get_pool_weight(), 0u);
  EXPECT_EQ(transaction_pool_test_access::key_images(pool()), 0u);
}

TEST_F(TxPool, StemEntriesWaitForTheirEmbargoThenRelayAndBroadcast) {
  pool_clock_scope clock(1800000000);
  const transaction tx = transfer();
  const crypto::hash id = id_of(tx);
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(tx, tvc, relay_method::stem));
  EXPECT_EQ(tvc.m_relay, relay_method::stem);
  nodara::tx_details details;
  ASSERT_TRUE(pool().get_transaction_info(id, details, true, false));
  EXPECT_EQ(details.last_relayed_time, 0u) << "a stem entry's embargo is not shown";
  EXPECT_FALSE(pool().get_transaction_info(id, details, false, false)) << "not broadcast yet";

  std::vector<nodara::transaction_pool::relayable_tx> due;
  ASSERT_TRUE(pool().get_relayable_transactions(due));
  // An embargo of mean 39 s rarely lies past 200 s; the next scan is due
  // no later than it.
  const std::time_t embargo = pool().next_relay_check();
  EXPECT_LE(embargo, 1800000000 + 120);
  if (embargo > 1800000000) {
    EXPECT_TRUE(due.empty());
    clock.set(embargo - 1);
    EXPECT_FALSE(pool().get_relayable_transactions(due)) << "no scan before it is due";
  }
  clock.set(1800000000 + 200);
  due.clear();
  ASSERT_TRUE(pool().get_relayable_transactions(due));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(std::get<0>(due[0]), id);
  EXPECT_EQ(std::get<2>(due[0]), relay_method::stem);

  std::vector<bool> broadcast;
  pool().set_relayed({id, crypto::hash{}}, relay_method::fluff, broadcast);
  EXPECT_EQ(broadcast, (std::vector<bool>{true, false}));
  pool().set_relayed({id}, relay_method::fluff, broadcast);
  EXPECT_EQ(broadcast, std::vector<bool>{false});
  EXPECT_TRUE(pool().have_tx(id, relay_category::broadcasted));
}

TEST_F(TxPool, StaleEntriesAreSweptAndRefusedLaterUnlessABlockBringsThem) {
  pool_clock_scope clock(1800000000);
  const transaction tx = transfer();
  const crypto::hash id = id_of(tx);
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(tx, tvc));
  clock.set(1800000000 + 259200);
  pool().on_idle();
  EXPECT_TRUE(pool().have_tx(id, relay_category::all)) << "three days exactly";
  clock.set(1800000000 + 259201 + 31);
  pool().on_idle();
  EXPECT_FALSE(pool().have_tx(id, relay_category::all));
  EXPECT_EQ(pool().get_pool_weight(), 0u);
  tvc = {};
  EXPECT_FALSE(node().admit(tx, tvc));
  EXPECT_TRUE(tvc.m_verification_failed);
  EXPECT_FALSE(tvc.m_double_spend);
  tvc = {};
  EXPECT_TRUE(node().admit(tx, tvc, relay_method::block));
}

TEST_F(TxPool, TheWeightLimitDropsTheLowestFeePerByteFirst) {
  const transaction cheap = transfer(chain_fixture::DEFAULT_FEE);
  const transaction dear = transfer(3 * chain_fixture::DEFAULT_FEE);
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(cheap, tvc));
  pool().set_max_pool_weight(pool().get_pool_weight());
  EXPECT_TRUE(pool().have_tx(id_of(cheap), relay_category::all)) << "no pruning until the next admission";
  tvc = {};
  ASSERT_TRUE(node().admit(dear, tvc));
  EXPECT_FALSE(pool().have_tx(id_of(cheap), relay_category::all));
  EXPECT_TRUE(pool().have_tx(id_of(dear), relay_category::all));
  nodara::tx_details details;
  ASSERT_TRUE(pool().get_transaction_info(id_of(dear), details, true, false));
  EXPECT_EQ(pool().get_pool_weight(), details.weight);
  EXPECT_EQ(transaction_pool_test_access::sorted_ids(pool()), std::vector<crypto::hash>{id_of(dear)});
}

TEST_F(TxPool, AnAbortedBatchLeavesThePoolsMemoryAsItWas) {
  // A private entry whose inputs a block then spends: offered again with its
  // block, its input check fails and the pool tries to store it as a block's
  // transaction over the entry that is still there. The store refuses, the
  // batch is thrown away, and so must be the memory changes made inside it
  // (the parsed copy, the key images, the weight, the order).
  const transaction tx = transfer();
  const crypto::hash id = id_of(tx);
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(tx, tvc, relay_method::local));
  mine({fx().transfer_spending(0, 2, 1000000000, fx().inputs_of(tx))});
  const std::size_t weight = pool().get_pool_weight();
  const std::size_t images = transaction_pool_test_access::key_images(pool());
  const auto order = transaction_pool_test_access::sorted_ids(pool());
  const std::size_t parsed_bytes = transaction_pool_test_access::parsed_bytes(pool());

  test_support::log_capture log;
  tvc = {};
  EXPECT_FALSE(node().admit(tx, tvc, relay_method::block));
  EXPECT_TRUE(log.contains("Error adding transaction to txpool: "));
  EXPECT_FALSE(transaction_pool_test_access::has_parsed(pool(), id));
  EXPECT_EQ(transaction_pool_test_access::parsed_bytes(pool()), parsed_bytes);
  EXPECT_EQ(pool().get_pool_weight(), weight);
  EXPECT_EQ(transaction_pool_test_access::key_images(pool()), images);
  EXPECT_EQ(transaction_pool_test_access::sorted_ids(pool()), order);
}

// A node whose store fails its commits on demand, as on a full disk.
class TxPoolOnAFailingStore : public pool_test::pool_chain_test {
 protected:
  void SetUp() override {
    pool_chain_test::SetUp();
    auto owned = std::make_unique<test_support::failing_store>();
    m_store = owned.get();
    m_node = std::make_unique<test_support::chain_node>(fx(), test_support::transaction_pool_options{},
                                                        std::move(owned));
    sync();
  }
  test_support::failing_store& store() { return *m_store; }

 private:
  test_support::failing_store* m_store = nullptr;  // the node's
};

// A transaction the store cannot keep: the pool keeps nothing of it and
// blames neither it nor whoever sent it. Once the store commits again, the
// same transactions are admitted.
TEST_F(TxPoolOnAFailingStore, AdmissionsTheStoreCannotKeepBlameNoTransaction) {
  // A transfer whose inputs a block then spends: offered with a block, its
  // input check fails and the pool stores it as a block's transaction.
  const transaction outspent = transfer();
  mine({fx().transfer_spending(0, 2, 1000000000, fx().inputs_of(outspent))});
  const transaction fresh = transfer();
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(transfer(), tvc));
  const std::size_t weight = pool().get_pool_weight();
  const std::size_t images = transaction_pool_test_access::key_images(pool());
  const auto order = transaction_pool_test_access::sorted_ids(pool());

  store().fail_commits(true);
  const struct {
    const char* name;
    const transaction& tx;
    relay_method relay;
  } admissions[] = {
      {"a transaction whose inputs passed", fresh, relay_method::fluff},
      {"a block's transaction that cannot be verified", outspent, relay_method::block},
  };
  for (const auto& a : admissions) {
    SCOPED_TRACE(a.name);
    test_support::log_capture log;
    tvc = {};
    EXPECT_FALSE(node().admit(a.tx, tvc, a.relay));
    EXPECT_EQ(tvc.m_failure, nodara::failure_kind::store_failed) << test_support::describe(tvc);
    EXPECT_TRUE(tvc.m_not_peer_offense);
    EXPECT_FALSE(tvc.m_verification_failed);
    EXPECT_FALSE(tvc.m_added_to_pool);
    EXPECT_TRUE(log.contains("No space left on device (test)")) << log.text();
    EXPECT_FALSE(pool().have_tx(id_of(a.tx), relay_category::all));
    EXPECT_EQ(pool().get_pool_weight(), weight);
    EXPECT_EQ(transaction_pool_test_access::key_images(pool()), images);
    EXPECT_EQ(transaction_pool_test_access::sorted_ids(pool()), order);
  }

  store().fail_commits(false);
  for (const auto& a : admissions) {
    SCOPED_TRACE(a.name);
    tvc = {};
    EXPECT_TRUE(node().admit(a.tx, tvc, a.relay)) << test_support::describe(tvc);
    EXPECT_TRUE(pool().have_tx(id_of(a.tx), relay_category::all));
  }
}

// The store fails an admission's write as the row says: the transaction is
// refused either way, and the failure's kind says whose it is. A write the
// machine refused, or damage, blames neither the transaction nor whoever sent
// it; a record the store already holds (LMDB's MDB_KEYEXIST) is the
// transaction's, as it is a block's. The pool keeps nothing of it.
TEST_F(TxPoolOnAFailingStore, AnAdmissionTheStoreFailsIsJudgedByTheFailuresKind) {
  const struct {
    const char* name;
    std::function<void()> raise;
    nodara::failure_kind failure;  // the store's, or none when the transaction is at fault
  } rows[] = {
      {"the machine refuses the write", [] { throw nodara::DB_WRITE_FAILURE("no space left (test)"); },
       nodara::failure_kind::store_failed},
      {"the store is damaged", [] { throw nodara::DB_DAMAGED("The database is damaged (test)"); },
       nodara::failure_kind::store_damaged},
      {"the store holds the key image already", [] { throw nodara::KEY_IMAGE_EXISTS("MDB_KEYEXIST (test)"); },
       nodara::failure_kind::none},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const transaction tx = transfer();
    const std::size_t weight = pool().get_pool_weight();
    const std::size_t images = transaction_pool_test_access::key_images(pool());
    store().raise_at_pool_writes(r.raise);
    tx_verification_context tvc{};
    EXPECT_FALSE(node().admit(tx, tvc));
    store().raise_at_pool_writes(nullptr);
    const bool stores = r.failure != nodara::failure_kind::none;
    EXPECT_EQ(tvc.m_failure, r.failure) << test_support::describe(tvc);
    EXPECT_EQ(tvc.m_not_peer_offense, stores) << test_support::describe(tvc);
    EXPECT_EQ(tvc.m_verification_failed, !stores) << test_support::describe(tvc);
    EXPECT_FALSE(tvc.m_added_to_pool);
    EXPECT_FALSE(pool().have_tx(id_of(tx), relay_category::all));
    EXPECT_EQ(pool().get_pool_weight(), weight);
    EXPECT_EQ(transaction_pool_test_access::key_images(pool()), images);
  }
}

// An alternative block whose supplied transaction the pool's store cannot
// keep: the failure is the store's, so neither the block nor whoever sent it
// is blamed (the block is not marked invalid); once the store writes again,
// the same block is kept as an alternative with its transaction in the pool.
TEST_F(TxPoolOnAFailingStore, AnAlternativeBlockWhoseTransactionThePoolCannotStoreBlamesNobody) {
  chain_fixture fork = fx().fork_at(fx().height() - 1);
  const transaction supplied = fork.transfer(0, 1, 1000000000, chain_fixture::DEFAULT_FEE);
  const nodara::block alternative = fork.add_block(0, {supplied});

  store().fail_pool_writes(true);
  test_support::log_capture log;
  nodara::block_verification_context bvc = node().add_block_with_supplement(alternative, {supplied});
  EXPECT_EQ(test_support::describe(bvc), "store-failed");
  EXPECT_TRUE(log.contains("no space left (test)")) << log.text();
  EXPECT_FALSE(pool().have_tx(id_of(supplied), relay_category::all));
  EXPECT_EQ(node().height(), fx().height());

  store().fail_pool_writes(false);
  bvc = node().add_block_with_supplement(alternative, {supplied});
  EXPECT_EQ(test_support::describe(bvc), "none");
  EXPECT_TRUE(pool().have_tx(id_of(supplied), relay_category::all));
  EXPECT_EQ(node().chain().get_alternative_blocks_count(), 1u);
}

// A relay the store cannot record: the entries due are still handed out for
// relay and nothing throws, but no entry counts as broadcast; what the pool
// holds stays (a removal the store cannot commit is refused).
TEST_F(TxPoolOnAFailingStore, RelaysTheStoreCannotRecordStillHappen) {
  const transaction held = transfer();
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(held, tvc, relay_method::local));

  store().fail_commits(true);
  test_support::log_capture log;
  std::vector<nodara::transaction_pool::relayable_tx> due;
  EXPECT_NO_THROW(EXPECT_TRUE(pool().get_relayable_transactions(due)));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(std::get<0>(due[0]), id_of(held));
  EXPECT_TRUE(log.contains("Failed to record the relay times of pool transactions: ")) << log.text();
  std::vector<bool> broadcast;
  EXPECT_NO_THROW(pool().set_relayed({id_of(held)}, relay_method::fluff, broadcast));
  EXPECT_EQ(broadcast, std::vector<bool>{false});
  EXPECT_FALSE(pool().have_tx(id_of(held), relay_category::broadcasted));
  EXPECT_TRUE(log.contains("Failed to record the relay of 1 pool transaction(s): ")) << log.text();
  EXPECT_FALSE(node().chain().flush_txes_from_pool({id_of(held)}));
  EXPECT_TRUE(pool().have_tx(id_of(held), relay_category::all));

  store().fail_commits(false);
  pool().set_relayed({id_of(held)}, relay_method::fluff, broadcast);
  EXPECT_EQ(broadcast, std::vector<bool>{true});
  EXPECT_TRUE(pool().have_tx(id_of(held), relay_category::broadcasted));
}

}  // namespace

namespace {

TEST_F(TxPool, ViewsShowBroadcastEntriesToEveryoneAndPrivateOnesOnlyWhenAsked) {
  pool_clock_scope clock(1800000000);
  const transaction local = transfer();
  const transaction fluff = transfer();
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(local, tvc, relay_method::local));
  clock.set(1800000100);
  tvc = {};
  ASSERT_TRUE(node().admit(fluff, tvc, relay_method::fluff, true));

  EXPECT_EQ(pool().get_transactions_count(true), 2u);
  EXPECT_EQ(pool().get_transactions_count(false), 1u);
  std::vector<crypto::hash> hashes;
  pool().get_transaction_hashes(hashes, false);
  EXPECT_EQ(hashes, std::vector<crypto::hash>{id_of(fluff)});
  std::vector<bool> spent;
  pool().are_key_images_spent_in_pool({key_images_of(local)[0], key_images_of(fluff)[0], crypto::key_image{}}, spent);
  EXPECT_EQ(spent, (std::vector<bool>{false, true, false}));

  std::vector<nodara::blobdata> complement;
  pool().get_complement({}, complement);
  EXPECT_EQ(complement, std::vector<nodara::blobdata>{nodara::tx_to_blob(fluff)});
  complement.clear();
  pool().get_complement({id_of(fluff)}, complement);
  EXPECT_TRUE(complement.empty());

  // The clock set back: a time in pool of 0, not a wrapped one.
  clock.set(1800000050);
  std::vector<nodara::tx_backlog_entry> backlog;
  pool().get_transaction_backlog(backlog, true);
  ASSERT_EQ(backlog.size(), 2u);
  std::vector<std::uint64_t> times = {backlog[0].time_in_pool, backlog[1].time_in_pool};
  std::sort(times.begin(), times.end());
  EXPECT_EQ(times, (std::vector<std::uint64_t>{0, 50}));

  nodara::txpool_stats stats;
  pool().get_transaction_stats(stats, true);
  EXPECT_EQ(stats.txs_total, 2u);
  EXPECT_EQ(stats.num_not_relayed, 1u);
  EXPECT_EQ(stats.oldest, 1800000000u);
  EXPECT_EQ(stats.histo.size(), 2u) << "one bin per entry below 50";
  nodara::txpool_stats one;
  pool().get_transaction_stats(one, false);
  EXPECT_EQ(one.txs_total, 1u);
  EXPECT_EQ(one.bytes_med, one.bytes_total);
  EXPECT_TRUE(one.histo.empty());

  std::vector<nodara::tx_info> infos;
  std::vector<nodara::spent_key_image_info> images;
  pool().get_transactions_and_spent_keys_info(infos, images, false);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].receive_time, 0u) << "not asked for sensitive data";
  EXPECT_EQ(images.size(), key_images_of(fluff).size());

  const std::string listing = pool().print_pool(true);
  EXPECT_NE(listing.find("blob_size: -\n"), std::string::npos);
  EXPECT_NE(listing.find("is_localT\n"), std::string::npos);
  EXPECT_NE(listing.find("is_localF\n"), std::string::npos);
}

TEST_F(TxPool, IncrementalPoolInfoReportsWhatWasAddedAndRemovedSinceATime) {
  pool_clock_scope clock(1800000000);
  const std::vector<transaction> txs = {transfer(), transfer(), transfer(), transfer(), transfer(), transfer()};
  auto admit = [&](std::size_t i, relay_method method) {
    tx_verification_context tvc{};
    ASSERT_TRUE(node().admit(txs[i], tvc, method));
  };
  nodara::transaction tx;
  nodara::blobdata blob;
  std::size_t weight;
  std::uint64_t fee;
  bool relayed, do_not_relay, double_spend_seen, pruned;
  auto take = [&](std::size_t i) {
    ASSERT_TRUE(pool().take_tx(id_of(txs[i]), tx, blob, weight, fee, relayed, do_not_relay, double_spend_seen,
                               pruned, false));
  };
  admit(0, relay_method::local);
  admit(1, relay_method::fluff);
  admit(2, relay_method::fluff);
  admit(4, relay_method::fluff);
  clock.set(1800000005);
  take(4);  // the removed list is complete from here
  clock.set(1800000010);
  admit(3, relay_method::fluff);
  admit(5, relay_method::fluff);
  clock.set(1800000020);
  take(0);
  take(1);

  std::vector<std::pair<crypto::hash, nodara::tx_details>> added;
  std::vector<crypto::hash> remaining, removed;
  bool incremental = true;
  ASSERT_TRUE(pool().get_pool_info(0, true, 100, added, remaining, removed, incremental));
  EXPECT_FALSE(incremental);
  EXPECT_EQ(added.size(), 3u);
  EXPECT_TRUE(removed.empty());
  ASSERT_TRUE(pool().get_pool_info(1800000005, true, 100, added, remaining, removed, incremental));
  EXPECT_FALSE(incremental) << "the removed list is not known to be complete before its start";

  // Since the second two were added: at most one view, the other id left
  // over; two were removed since.
  ASSERT_TRUE(pool().get_pool_info(1800000010, false, 1, added, remaining, removed, incremental));
  EXPECT_TRUE(incremental);
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(remaining.size(), 1u);
  EXPECT_EQ(removed, std::vector<crypto::hash>{id_of(txs[1])}) << "the private one stays hidden";
  const std::vector<crypto::hash> cut = {added[0].first, remaining[0]};
  ASSERT_TRUE(pool().get_pool_info(1800000010, true, 10, added, remaining, removed, incremental));
  EXPECT_EQ(removed.size(), 2u);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_TRUE(remaining.empty());
  EXPECT_EQ(cut, (std::vector<crypto::hash>{added[0].first, added[1].first})) << "the cut keeps the order";

  // Removals at exactly the start time are reported, in the order tracked;
  // a second later nothing is.
  ASSERT_TRUE(pool().get_pool_info(1800000020, true, 10, added, remaining, removed, incremental));
  EXPECT_TRUE(incremental);
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(removed, (std::vector<crypto::hash>{id_of(txs[0]), id_of(txs[1])}));
  ASSERT_TRUE(pool().get_pool_info(1800000021, true, 10, added, remaining, removed, incremental));
  EXPECT_TRUE(incremental);
  EXPECT_TRUE(removed.empty());

  // After a validation the tracking starts anew.
  pool().validate(version());
  ASSERT_TRUE(pool().get_pool_info(1800000010, true, 10, added, remaining, removed, incremental));
  EXPECT_FALSE(incremental);
}

}  // namespace

namespace {

TEST_F(TxPool, ATemplateSkipsATransactionWhoseInputsFailedAtTheTopAndMarksIt) {
  const transaction tx = transfer();
  tx_verification_context tvc{};
  ASSERT_TRUE(node().admit(tx, tvc));
  mine({fx().transfer_spending(0, 2, 1000000000, fx().inputs_of(tx))});
  const std::uint64_t height = node().chain().get_current_blockchain_height();
  nodara::block bl;
  std::size_t weight = 0;
  std::uint64_t fee = 0, reward = 0;
  ASSERT_TRUE(pool().fill_block_template(bl, 300000, fx().generated_coins(), weight, fee, reward, version(),
                                         true));
  EXPECT_TRUE(bl.tx_hashes.empty());
  nodara::tx_details details;
  ASSERT_TRUE(pool().get_transaction_info(id_of(tx), details, true, false));
  EXPECT_EQ(details.last_failed_height, height - 1);
  EXPECT_EQ(details.last_failed_id, node().chain().get_block_id_by_height(height - 1));
  EXPECT_EQ(weight, 0u);
  EXPECT_EQ(fee, 0u);
}

}  // namespace
