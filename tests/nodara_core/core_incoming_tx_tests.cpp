#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/core_test_support.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/log_capture.h"

namespace {

using core_test::core_harness;
using core_test::recording_protocol;
using nodara::relay_method;

// A core on a fake chain that holds the fixture's blocks: spendable money for
// account 0 and one block carrying a transfer.
struct tx_node {
  tx_node() {
    fixture.add_blocks_until_spendable(0, 6);
    in_chain = fixture.transfer(0, 1, 1000000000000);
    fixture.add_block(0, {in_chain});
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
  }
  nodara::core& core() { return *h.core; }
  nodara::transaction transfer() { return fixture.transfer(0, 2, 100000000000); }

  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  nodara::transaction in_chain;
  core_harness h;
};

nodara::blobdata blob_of(const nodara::transaction& tx) { return nodara::tx_to_blob(tx); }
crypto::hash txid_of(const nodara::transaction& tx) { return nodara::get_transaction_hash(tx); }

std::string flags_text(const nodara::tx_verification_context& tvc) {
  std::string s;
  if (tvc.m_verification_failed) s += "failed ";
  if (tvc.m_too_big) s += "too-big ";
  if (tvc.m_added_to_pool) s += "added ";
  if (tvc.m_double_spend) s += "double-spend ";
  if (tvc.m_verification_impossible) s += "impossible ";
  return s;
}

TEST(CoreIncomingTx, BlobsFromOutsideAreCheckedThenAdmittedOnce) {
  tx_node node;
  const nodara::transaction fresh = node.transfer();
  const nodara::transaction spent_again =
      node.fixture.transfer_spending(0, 1, 1000000000000, node.fixture.inputs_of(node.in_chain));

  struct step {
    const char* name;
    nodara::blobdata blob;
    bool result;
    std::string flags;
    std::string log;
  } steps[] = {
      {"one byte over the limit", std::string(1000001, '\x02'), false, "failed too-big ",
       "WRONG TRANSACTION BLOB, too big size 1000001, rejected"},
      {"exactly the limit is parsed", std::string(1000000, '\x02'), false, "failed ",
       "Incoming transactions failed to parse, rejected"},
      {"garbage", std::string("\x01\x02\x03", 3), false, "failed ", "Incoming transactions failed to parse, rejected"},
      {"a new transfer", blob_of(fresh), true, "added ", "tx added to pool: <"},
      {"the same transfer again", blob_of(fresh), true, "", "already have transaction in tx_pool"},
      {"a transfer the chain holds", blob_of(node.in_chain), true, "", " already have transaction in blockchain"},
      {"outputs the chain saw spent", blob_of(spent_again), false, "failed double-spend ",
       "tx used wrong inputs, rejected"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    test_support::log_capture log;
    nodara::tx_verification_context tvc;
    tvc.m_overspend = true;  // cleared on entry
    EXPECT_EQ(node.core().handle_incoming_tx(s.blob, tvc, relay_method::fluff, true), s.result);
    EXPECT_EQ(flags_text(tvc), s.flags);
    EXPECT_FALSE(tvc.m_overspend);
    EXPECT_TRUE(log.contains(s.log)) << log.text();
  }
  EXPECT_EQ(node.core().get_pool_transactions_count(true), 1u);
  EXPECT_TRUE(node.core().pool_has_tx(txid_of(fresh)));
}

// A version-1 transaction two of whose input amounts are raised by 2^63:
// its input sum wraps back to the true one, so it seems to pay its fee and
// passes the fee check. The overflow rule refuses it as an overspend, an
// offence of the peer that sent it, not as a fee too low.
TEST(CoreIncomingTx, AVersion1TransactionWhoseInputsWrapIsAnOverspend) {
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture(test_support::hard_forks_v1());
  fixture.add_blocks_until_spendable(0, 2);
  core_harness h;
  ASSERT_TRUE(h.start({}, &fixture.options()));
  core_test::sync_core(*h.core, fixture, 1, fixture.height());

  const std::uint64_t fee = test_support::chain_fixture::DEFAULT_FEE;
  nodara::transaction tx = fixture.transfer(0, 2, fixture.spendable_balance(0) - fee, fee);
  ASSERT_GE(tx.vin.size(), 2u);
  const std::uint64_t half = std::uint64_t(1) << 63;
  std::get<nodara::txin_to_key>(tx.vin[0]).amount += half;
  std::get<nodara::txin_to_key>(tx.vin[1]).amount += half;
  tx.invalidate_caches();
  ASSERT_EQ(nodara::get_tx_fee(tx), fee);

  test_support::log_capture log;
  nodara::tx_verification_context tvc;
  EXPECT_FALSE(h.core->handle_incoming_tx(blob_of(tx), tvc, relay_method::fluff, true));
  EXPECT_EQ(test_support::describe(tvc), "failed overspend");
  EXPECT_TRUE(log.contains("tx has money overflow, rejected for tx id= <")) << log.text();
  EXPECT_FALSE(h.core->pool_has_tx(txid_of(tx)));
}

// A key image that is no point makes the semantic checks throw: the core
// refuses the transaction with no flag set, so a peer that relayed it is
// dropped as for any refusal that is its fault.
TEST(CoreIncomingTx, AKeyImageThatIsNoPointIsRefusedWithoutAFlag) {
  tx_node node;
  nodara::transaction tx = node.transfer();
  crypto::key_image& image = std::get<nodara::txin_to_key>(tx.vin.at(0)).k_image;
  for (unsigned char y = 2;; ++y) {
    image.data[0] = y;
    crypto::public_key as_key;
    std::memcpy(as_key.data, image.data, sizeof(as_key.data));
    if (!crypto::check_key(as_key)) break;
  }
  tx.invalidate_caches();

  test_support::log_capture log;
  nodara::tx_verification_context tvc;
  EXPECT_FALSE(node.core().handle_incoming_tx(blob_of(tx), tvc, relay_method::fluff, true));
  EXPECT_EQ(test_support::describe(tvc), "none");
  EXPECT_TRUE(log.contains("Exception at [core::handle_incoming_tx()], what=")) << log.text();
  EXPECT_FALSE(node.core().pool_has_tx(txid_of(tx)));

  // In a block it is refused through the exception as well: no flag, so the
  // peer that sent the block keeps its connection, and the chain is as it was.
  const nodara::block b = node.fixture.make_block(0, {tx});
  nodara::pool_supplement extra;
  extra.txs_by_txid.emplace(txid_of(tx), std::make_pair(tx, blob_of(tx)));
  nodara::block_verification_context bvc;
  EXPECT_FALSE(node.core().handle_single_incoming_block(nodara::block_to_blob(b), nullptr, bvc, extra, false));
  EXPECT_EQ(test_support::describe(bvc), "none");
  EXPECT_TRUE(log.contains("Exception at [core::handle_incoming_block()], what=")) << log.text();
  EXPECT_EQ(node.core().get_current_blockchain_height(), node.fixture.height());
}

TEST(CoreIncomingTx, PrivatelyHeldTransactionsGoToThePoolAgain) {
  tx_node node;
  const nodara::transaction tx = node.transfer();
  nodara::tx_verification_context tvc;

  ASSERT_TRUE(node.core().handle_incoming_tx(blob_of(tx), tvc, relay_method::stem, true)) << flags_text(tvc);
  EXPECT_TRUE(tvc.m_added_to_pool);
  EXPECT_FALSE(node.core().pool_has_tx(txid_of(tx)));  // held privately
  EXPECT_EQ(node.core().get_pool_transactions_count(true), 1u);

  // The fluff phase reaches us: the pool raises the entry to public.
  ASSERT_TRUE(node.core().handle_incoming_tx(blob_of(tx), tvc, relay_method::fluff, true)) << flags_text(tvc);
  EXPECT_TRUE(node.core().pool_has_tx(txid_of(tx)));
  EXPECT_EQ(tvc.m_relay, relay_method::fluff);

  // Now public: answered without the pool, nothing changes.
  ASSERT_TRUE(node.core().handle_incoming_tx(blob_of(tx), tvc, relay_method::local, false));
  EXPECT_EQ(flags_text(tvc), "");
  EXPECT_EQ(tvc.m_relay, relay_method::none);
  EXPECT_EQ(node.core().get_pool_transactions_count(true), 1u);
}

TEST(CoreIncomingTx, PoolEventsFollowPublicVisibility) {
  tx_node node;
  std::vector<nodara::txpool_event> events;
  node.core().get_blockchain_storage().set_txpool_notify(
      [&](std::vector<nodara::txpool_event>&& e) { events.insert(events.end(), e.begin(), e.end()); });

  const nodara::transaction a = node.transfer();
  const nodara::transaction b = node.transfer();
  nodara::tx_verification_context tvc;
  ASSERT_TRUE(node.core().handle_incoming_tx(blob_of(a), tvc, relay_method::local, false));
  EXPECT_TRUE(events.empty()) << "a local submission is private";

  ASSERT_TRUE(node.core().handle_incoming_tx(blob_of(b), tvc, relay_method::fluff, true));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].hash, txid_of(b));
  EXPECT_EQ(events[0].blob_size, blob_of(b).size());
  EXPECT_EQ(events[0].weight, nodara::get_transaction_weight(b, blob_of(b).size()));
  EXPECT_TRUE(events[0].res);
  events.clear();

  // Relay reports: one malformed blob drops the whole report.
  const std::vector<nodara::blobdata> with_garbage{blob_of(a), std::string("\x05", 1), blob_of(b)};
  {
    test_support::log_capture log;
    node.core().on_transactions_relayed({with_garbage.data(), with_garbage.size()}, relay_method::fluff);
    EXPECT_TRUE(log.contains("Failed to parse relayed transaction"));
  }
  EXPECT_FALSE(node.core().pool_has_tx(txid_of(a)));
  EXPECT_TRUE(events.empty());

  // The stem phase never makes a transaction public.
  const std::vector<nodara::blobdata> only_a{blob_of(a)};
  node.core().on_transactions_relayed({only_a.data(), only_a.size()}, relay_method::stem);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(node.core().pool_has_tx(txid_of(a)));

  // Broadcast: every reported transaction gets an event, each with its own
  // flag, as soon as one of them just became public.
  const std::vector<nodara::blobdata> both{blob_of(a), blob_of(b)};
  node.core().on_transactions_relayed({both.data(), both.size()}, relay_method::fluff);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].hash, txid_of(a));
  EXPECT_TRUE(events[0].res);
  EXPECT_EQ(events[1].hash, txid_of(b));
  EXPECT_FALSE(events[1].res);  // was public already
  EXPECT_TRUE(node.core().pool_has_tx(txid_of(a)));
  events.clear();

  node.core().on_transactions_relayed({both.data(), both.size()}, relay_method::fluff);
  EXPECT_TRUE(events.empty()) << "nothing became public";

  // The four lists of one report must be as long as each other.
  const std::vector<crypto::hash> one_hash{txid_of(a)};
  const std::vector<nodara::transaction> txs{a, b};
  EXPECT_FALSE(node.core().notify_txpool_events({both.data(), both.size()}, {one_hash.data(), one_hash.size()},
                                               {true, true}, {txs.data(), txs.size()}));
}

TEST(CoreServices, PoolTransactionsAreRelayedByTheirMethod) {
  tx_node node;
  const nodara::transaction local = node.transfer();
  const nodara::transaction fluff = node.transfer();
  nodara::tx_verification_context tvc;
  ASSERT_TRUE(node.core().handle_incoming_tx(blob_of(local), tvc, relay_method::local, false));
  ASSERT_TRUE(node.core().handle_incoming_tx(blob_of(fluff), tvc, relay_method::fluff, false));

  ASSERT_TRUE(node.core().relay_pool_transactions());
  const auto relays = node.h.protocol.txs();
  ASSERT_EQ(relays.size(), 2u);
  EXPECT_EQ(relays[0].blobs, std::vector<nodara::blobdata>{blob_of(fluff)});
  EXPECT_EQ(relays[0].zone, lattis::net_utils::zone::public_);
  EXPECT_EQ(relays[0].method, relay_method::fluff);
  EXPECT_EQ(relays[1].blobs, std::vector<nodara::blobdata>{blob_of(local)});
  EXPECT_EQ(relays[1].zone, lattis::net_utils::zone::invalid);
  EXPECT_EQ(relays[1].method, relay_method::local);

  // Key images: spent in the chain, and spent by a broadcast pool entry only.
  const auto key_image = [](const nodara::transaction& tx) {
    return std::get<nodara::txin_to_key>(tx.vin.at(0)).k_image;
  };
  std::vector<bool> spent;
  ASSERT_TRUE(node.core().are_key_images_spent({key_image(node.in_chain), key_image(fluff)}, spent));
  EXPECT_EQ(spent, (std::vector<bool>{true, false}));
  ASSERT_TRUE(node.core().are_key_images_spent_in_pool({key_image(local), key_image(fluff)}, spent));
  EXPECT_EQ(spent, (std::vector<bool>{false, true}));
}

TEST(CoreServices, CoinbaseSumSplitsEmissionAndFees) {
  tx_node node;
  nodara::core& core = node.core();
  EXPECT_EQ(core.get_coinbase_tx_sum(0, 0), std::make_pair(boost::multiprecision::uint128_t(0),
                                                           boost::multiprecision::uint128_t(0)));
  const auto outs = [&](std::uint64_t h) { return nodara::get_outs_money_amount(node.fixture.block_at(h).miner_tx); };
  EXPECT_EQ(core.get_coinbase_tx_sum(0, 1).first, outs(0));
  EXPECT_EQ(core.get_coinbase_tx_sum(0, 1).second, 0u);

  const std::uint64_t top = node.fixture.height() - 1;  // holds the one transfer
  const std::uint64_t fee = nodara::get_tx_fee(node.in_chain);
  EXPECT_EQ(core.get_coinbase_tx_sum(top, 1).first, outs(top) - fee);
  EXPECT_EQ(core.get_coinbase_tx_sum(top, 1).second, fee);

  boost::multiprecision::uint128_t all = 0;
  for (std::uint64_t h = 0; h <= top; ++h) all += outs(h);
  const auto whole = core.get_coinbase_tx_sum(0, node.fixture.height());
  EXPECT_EQ(whole.first + whole.second, all);
  // A count past the largest height walks to the chain's end.
  EXPECT_EQ(core.get_coinbase_tx_sum(top, std::numeric_limits<std::size_t>::max()).second, fee);
}

}  // namespace
