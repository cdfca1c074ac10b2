// The account key records: their secrets are locked while they live and wiped when
// they go, the device is referred to and never owned, and the main address index and
// view-only accounts are recognised.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "mlocker.h"
#include "nodara_basic/account.h"
#include "nodara_basic/tx_destination_entry.h"

namespace {

using lattis::mlocker;

// The object is built by placement new in a local buffer, so its destructor can be run by hand and
// the bytes it leaves behind can still be read. All counts are taken relative to the number of
// locked objects at the start.
TEST(AccountKeys, SecretsAreLockedForTheirLifeAndWipedWhenDestroyed) {
  const std::size_t before = mlocker::locked_object_count();
  alignas(nodara::account_keys) unsigned char storage[sizeof(nodara::account_keys)];
  auto* keys = new (storage) nodara::account_keys();
  const auto* spend = reinterpret_cast<const unsigned char*>(keys->spend_secret_key.data);
  const auto* view = reinterpret_cast<const unsigned char*>(keys->view_secret_key.data);
  EXPECT_EQ(mlocker::locked_object_count(), before + 2) << "spend and view secret keys";
  // Growing the vector from empty to three makes three more locked secrets: 2 + 3 = 5 above the
  // start.
  keys->multisig_keys.resize(3);
  EXPECT_EQ(mlocker::locked_object_count(), before + 5) << "each multisig key too";
  // Non-zero patterns, so that the zeros found after destruction must come from the wipe and not
  // from the initial state.
  std::memset(keys->spend_secret_key.data, 0xa5, 32);
  std::memset(keys->view_secret_key.data, 0x5a, 32);
  {
    // The copy adds two secret keys and three multisig keys of its own, 5 + 5 = 10; leaving the
    // block must release exactly those five.
    nodara::account_keys copy = *keys;  // a copy locks its own secrets
    EXPECT_EQ(mlocker::locked_object_count(), before + 10);
  }
  EXPECT_EQ(mlocker::locked_object_count(), before + 5);
  // Explicit destructor call, since the buffer was not allocated with new and must not be deleted.
  keys->~account_keys();
  EXPECT_EQ(mlocker::locked_object_count(), before);
  const unsigned char zero[32] = {};
  EXPECT_EQ(0, std::memcmp(spend, zero, 32));  // the storage outlives the object
  EXPECT_EQ(0, std::memcmp(view, zero, 32));
}

// The same buffer technique as above, for a pair with one secret: the count rises by one and falls
// back.
TEST(AccountKeys, KeyPairSecretIsLockedAndWiped) {
  const std::size_t before = mlocker::locked_object_count();
  alignas(nodara::keypair) unsigned char storage[sizeof(nodara::keypair)];
  auto* pair = new (storage) nodara::keypair();
  const auto* secret = reinterpret_cast<const unsigned char*>(pair->secret_key.data);
  EXPECT_EQ(mlocker::locked_object_count(), before + 1);
  std::memset(pair->secret_key.data, 0xff, 32);
  pair->~keypair();
  EXPECT_EQ(mlocker::locked_object_count(), before);
  const unsigned char zero[32] = {};
  EXPECT_EQ(0, std::memcmp(secret, zero, 32));
}

TEST(AccountKeys, WithoutADeviceNothingCanBeComputed) {
  const nodara::account_keys keys;
  EXPECT_THROW(keys.get_device(), std::logic_error);
}

TEST(AccountKeys, ViewOnlyMeansAZeroSpendSecret) {
  nodara::account_keys keys;
  EXPECT_TRUE(keys.is_view_only());
  // Setting only the last of the 32 bytes shows that the whole key counts; a test of the leading
  // bytes would still say view-only.
  keys.spend_secret_key.data[31] = 1;
  EXPECT_FALSE(keys.is_view_only());
}

TEST(AccountRecords, AddressesAndIndexesCompareByEveryField) {
  nodara::account_public_address a, b;
  EXPECT_EQ(a, b);
  // The view key is changed in its first byte and the spend key in its last, so a comparison that
  // skips a key or stops short is noticed.
  b.view_public_key.data[0] = 1;
  EXPECT_NE(a, b);
  b = a;
  b.spend_public_key.data[31] = 1;
  EXPECT_NE(a, b);

  EXPECT_TRUE((nodara::subaddress_index{0, 0}.is_zero()));
  EXPECT_FALSE((nodara::subaddress_index{0, 1}.is_zero()));
  EXPECT_FALSE((nodara::subaddress_index{1, 0}.is_zero()));
  std::unordered_set<nodara::subaddress_index> seen;
  // Nine pairs from the edges of the 32-bit range, including mirrored ones such as {0, 1} and {1,
  // 0}; each must count as new, and the repeated {1, 0} below must not.
  for (std::uint32_t major : {0u, 1u, 0xffffffffu})
    for (std::uint32_t minor : {0u, 1u, 0xffffffffu}) EXPECT_TRUE(seen.insert({major, minor}).second);
  EXPECT_FALSE(seen.insert({1, 0}).second);

  nodara::tx_destination_entry entry;
  EXPECT_FALSE(entry.is_subaddress);
  EXPECT_EQ(entry.addr, nodara::account_public_address{});
}

}  // namespace
