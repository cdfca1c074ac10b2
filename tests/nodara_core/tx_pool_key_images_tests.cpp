// The pool's record of which transactions spend each key image: conflicts,
// re-offers of private and public entries, refusals that leave nothing
// behind, removal, and the key-image set of one block template.
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "nodara_core/tx_pool_key_images.h"
#include "support/log_capture.h"

namespace {

using nodara::key_image_spenders;
using nodara::relay_method;

crypto::key_image image(std::uint8_t n) {
  crypto::key_image k{};
  k.data[0] = n;
  return k;
}

crypto::hash id(std::uint8_t n) {
  crypto::hash h{};
  h.data[0] = n;
  return h;
}

// Key inputs keep the order of the list and the coinbase input comes last, so an operation that
// stops at it has already met the key inputs before it.
nodara::transaction_prefix spending(std::vector<std::uint8_t> images, bool then_a_coinbase_input = false) {
  nodara::transaction_prefix tx;
  for (std::uint8_t n : images) {
    nodara::txin_to_key in;
    in.k_image = image(n);
    tx.vin.push_back(in);
  }
  if (then_a_coinbase_input) tx.vin.push_back(nodara::txin_gen{5});
  return tx;
}

// Entries listed here are publicly visible; the others are private.
struct visibility {
  std::set<crypto::hash> public_ids;
  // The returned function reads public_ids when it is called, not when it is made. The object must
  // outlive it, and an id made public between two calls changes the answer.
  key_image_spenders::visibility fn() const {
    return [this](const crypto::hash& h) { return public_ids.count(h) != 0; };
  }
};

// No record and an empty set both come back as an empty set here; a test that must tell them apart
// asks spenders() for null itself.
std::set<crypto::hash> spenders_of(const key_image_spenders& s, std::uint8_t n) {
  const key_image_spenders::id_set* ids = s.spenders(image(n));
  return ids ? std::set<crypto::hash>(ids->begin(), ids->end()) : std::set<crypto::hash>{};
}

TEST(TxPoolKeyImages, ConflictsAreRefusedExceptForBlockTransactions) {
  visibility vis;
  key_image_spenders s;
  ASSERT_TRUE(s.insert(spending({1, 2}), id(1), relay_method::fluff, vis.fn()));
  vis.public_ids.insert(id(1));
  test_support::log_capture log;
  // Key image 3 is new and stands before the conflicting 2, so an insert that records inputs as it
  // goes must take 3 back when it refuses.
  EXPECT_FALSE(s.insert(spending({3, 2}), id(2), relay_method::fluff, vis.fn()));
  EXPECT_TRUE(log.contains("internal error: tx_relay=4, kei_image_set.size()=1"));
  EXPECT_EQ(spenders_of(s, 3), std::set<crypto::hash>{}) << "the refused offer left key image 3 behind";
  EXPECT_EQ(s.size(), 2u);

  // A block's transaction is recorded beside the pool's.
  ASSERT_TRUE(s.insert(spending({3, 2}), id(2), relay_method::block, vis.fn()));
  EXPECT_EQ(spenders_of(s, 2), (std::set<crypto::hash>{id(1), id(2)}));
  EXPECT_TRUE(s.spent_for(image(2), id(2), vis.fn()));
  EXPECT_FALSE(s.spent_for(image(9), id(2), vis.fn()));
}

TEST(TxPoolKeyImages, APrivateEntryMayBeOfferedAgainAPublicOneNot) {
  visibility vis;
  key_image_spenders s;
  ASSERT_TRUE(s.insert(spending({1}), id(1), relay_method::stem, vis.fn()));
  EXPECT_FALSE(s.spent_for(image(1), id(1), vis.fn())) << "its own private entry";
  // The list receives just the key images this call newly recorded, so undoing the call with it
  // does not take away a record that was there before.
  std::vector<crypto::key_image> recorded;
  EXPECT_TRUE(s.insert(spending({1}), id(1), relay_method::fluff, vis.fn(), &recorded));
  EXPECT_TRUE(recorded.empty()) << "nothing was newly recorded";
  vis.public_ids.insert(id(1));
  EXPECT_TRUE(s.spent_for(image(1), id(1), vis.fn())) << "its own public entry";
  test_support::log_capture log;
  // relay_method::block waives conflicts with other transactions, but the same id, public by now,
  // is still refused.
  EXPECT_FALSE(s.insert(spending({1}), id(1), relay_method::block, vis.fn()));
  EXPECT_TRUE(log.contains("internal error: try to insert duplicate iterator in key_image set"));
  EXPECT_EQ(spenders_of(s, 1), std::set<crypto::hash>{id(1)}) << "the existing record stays";
}

TEST(TxPoolKeyImages, ARefusalHalfWayLeavesNoneOfTheTransactionsKeyImages) {
  visibility vis;
  key_image_spenders s;
  ASSERT_TRUE(s.insert(spending({5}), id(1), relay_method::fluff, vis.fn()));
  struct {
    const char* name;
    nodara::transaction_prefix tx;
  } cases[] = {
      {"a conflict at the third input", spending({6, 7, 5})},
      {"an input that is not a key input", spending({6, 7}, true)},
  };
  // In both cases key images 6 and 7 come before the failing input, so a size of 1 shows that both
  // are gone and only key image 5 of id(1) is left.
  for (const auto& c : cases) {
    test_support::log_capture log;
    EXPECT_FALSE(s.insert(c.tx, id(2), relay_method::fluff, vis.fn())) << c.name;
    EXPECT_EQ(s.size(), 1u) << c.name;
    EXPECT_EQ(spenders_of(s, 5), std::set<crypto::hash>{id(1)}) << c.name;
  }
}

TEST(TxPoolKeyImages, RemovalAndItsFailures) {
  visibility vis;
  key_image_spenders s;
  ASSERT_TRUE(s.insert(spending({1, 2}), id(1), relay_method::block, vis.fn()));
  // Key image 2 already belongs to id(1), so an offer as fluff would be refused here; block lets
  // the two share it.
  ASSERT_TRUE(s.insert(spending({2}), id(2), relay_method::block, vis.fn()));
  std::vector<crypto::key_image> removed;
  EXPECT_TRUE(s.remove(spending({1, 2}), id(1), &removed));
  // Key image 2 is listed although id(2) still spends it: the list names the key images id(1) was
  // taken from, not those left without a spender.
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(s.spenders(image(1)), nullptr) << "an emptied set leaves the map";
  EXPECT_EQ(spenders_of(s, 2), std::set<crypto::hash>{id(2)});

  test_support::log_capture log;
  EXPECT_FALSE(s.remove(spending({9}), id(2)));
  EXPECT_TRUE(log.contains("failed to find transaction input in key images. img="));
  EXPECT_FALSE(s.remove(spending({2}), id(3)));
  EXPECT_TRUE(log.contains("transaction id not found in key_image set, img="));
  EXPECT_FALSE(s.remove(spending({}, true), id(2)));
  EXPECT_TRUE(log.contains("wrong variant type: "));

  // The undo helpers put back exactly what was removed.
  s.restore(removed, id(1));
  EXPECT_EQ(spenders_of(s, 1), std::set<crypto::hash>{id(1)});
  EXPECT_EQ(spenders_of(s, 2), (std::set<crypto::hash>{id(1), id(2)}));
  s.forget(removed, id(1));
  EXPECT_EQ(s.size(), 1u);
}

TEST(TxPoolKeyImages, TemplateKeyImageSet) {
  nodara::key_image_set seen;
  EXPECT_TRUE(nodara::append_key_images(seen, spending({1, 2})));
  EXPECT_TRUE(nodara::have_key_images(seen, spending({3, 2})));
  EXPECT_FALSE(nodara::have_key_images(seen, spending({3, 4})));
  test_support::log_capture log;
  // Key image 3 goes in, 1 is a duplicate and ends the call, and 4 is not reached, so the set
  // holds 1, 2 and 3.
  EXPECT_FALSE(nodara::append_key_images(seen, spending({3, 1, 4})));
  EXPECT_TRUE(log.contains("internal error: key images pool cache - inserted duplicate image in set: <01"));
  EXPECT_EQ(seen.size(), 3u) << "the key image before the duplicate stays";
  // False from have_key_images does not prove that the inputs are new: an input without a key
  // image gives false too, and append_key_images then refuses it.
  EXPECT_FALSE(nodara::have_key_images(seen, spending({}, true)));
  EXPECT_FALSE(nodara::append_key_images(seen, spending({}, true)));
}

}  // namespace
