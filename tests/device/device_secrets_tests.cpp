// Where the software device keeps secret temporaries. The device hands the derivations
// and scalars it makes to its own key operations; a probing device overrides those to
// see, at that moment, that the buffers lie in locked pages and how many locked values
// the device itself holds (its additional secret, derivation, amount-key scalar).
// Pages alone cannot tell stack neighbours apart, the count of locked values can.
// After each operation, on success and failure alike, every locked temporary has been
// released (wiped, then unlocked). The page-lock seam of the locked memory shows which
// pages are locked.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "device/device_default.h"
#include "mlocker.h"
#include "support/page_book.h"
#include "ringct/rctOps.h"

namespace {

using lattis::mlocker;

using test_support::page_book;

// The software device, noting whether the buffers it hands to its own key
// operations are locked.
class probing_device : public hw::core::device_default {
 public:
  int derivations = 0, unlocked_derivations = 0, scalars = 0, unlocked_scalars = 0;
  std::size_t baseline = 0;  // locked values before the operation began
  std::size_t held_at_derivation = 0, held_at_scalar = 0;

  void start() {
    derivations = unlocked_derivations = scalars = unlocked_scalars = 0;
    held_at_derivation = held_at_scalar = 0;
    baseline = mlocker::locked_object_count();
  }

  bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                               crypto::key_derivation& derivation) override {
    ++derivations;
    held_at_derivation = mlocker::locked_object_count() - baseline;
    if (!page_book::holds(&derivation, sizeof derivation)) ++unlocked_derivations;
    if (!page_book::holds(&sec, 32)) ++unlocked_derivations;
    return device_default::generate_key_derivation(pub, sec, derivation);
  }
  bool derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t index,
                            crypto::ec_scalar& res) override {
    ++scalars;
    held_at_scalar = mlocker::locked_object_count() - baseline;
    if (!page_book::holds(&derivation, sizeof derivation) || !page_book::holds(&res, sizeof res)) ++unlocked_scalars;
    return device_default::derivation_to_scalar(derivation, index, res);
  }
};

class DeviceSecrets : public testing::Test {
 protected:
  void SetUp() override {
    page_book::locked.clear();
    mlocker::set_page_lock_functions_for_test(&page_book::lock, &page_book::unlock);
    // The RingCT arithmetic keeps one locked scratch block per thread, made on first
    // use; make it before counting.
    rct::scalarmultBase(rct::identityKey);
  }
  void TearDown() override { mlocker::set_page_lock_functions_for_test(nullptr, nullptr); }
};

TEST_F(DeviceSecrets, OutputKeyTemporariesAreLockedAndReleased) {
  probing_device dev;
  nodara::account_keys sender;
  crypto::public_key ignored;
  crypto::generate_keys(ignored, sender.view_secret_key);
  crypto::secret_key tx_secret;
  crypto::public_key tx_public;
  crypto::generate_keys(tx_public, tx_secret);
  nodara::account_keys receiver;
  crypto::generate_keys(receiver.account_address.view_public_key, receiver.view_secret_key);
  crypto::generate_keys(receiver.account_address.spend_public_key, receiver.spend_secret_key);
  std::vector<crypto::secret_key> additional(2);
  crypto::generate_keys(ignored, additional[1]);

  const struct {
    bool subaddress, need_additional, to_change, bad_spend;
  } cases[] = {
      {false, false, false, false}, {true, true, false, false}, {false, true, true, false}, {false, true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "subaddress " << c.subaddress << ", additional " << c.need_additional
                                    << ", change " << c.to_change << ", bad spend key " << c.bad_spend);
    nodara::tx_destination_entry dest;
    dest.addr = receiver.account_address;
    dest.is_subaddress = c.subaddress;
    if (c.bad_spend) {  // y = 2 is not on the curve: the one-time key fails after the derivation
      dest.addr.spend_public_key = crypto::public_key{};
      dest.addr.spend_public_key.data[0] = 2;
    }
    std::optional<nodara::account_public_address> change;
    if (c.to_change) change = dest.addr;
    std::vector<crypto::public_key> pubs;
    std::vector<rct::key> amount_keys;
    crypto::public_key one_time{};
    crypto::view_tag tag{};
    dev.start();
    dev.generate_output_ephemeral_keys(2, sender, tx_public, tx_secret, dest, change, 1, c.need_additional,
                                       additional, pubs, amount_keys, one_time, true, tag);
    EXPECT_EQ(dev.derivations, 1);
    EXPECT_EQ(dev.unlocked_derivations, 0) << "derivation or its secret outside locked memory";
    EXPECT_EQ(dev.scalars, 1);
    EXPECT_EQ(dev.unlocked_scalars, 0) << "amount-key scalar outside locked memory";
    EXPECT_EQ(dev.held_at_derivation, 2u) << "the additional secret and the derivation";
    EXPECT_EQ(dev.held_at_scalar, 3u) << "the additional secret, the derivation and the scalar";
    EXPECT_EQ(mlocker::locked_object_count(), dev.baseline) << "a locked temporary outlived the call";
  }
}

TEST_F(DeviceSecrets, PaymentIdAndSubaddressTemporariesAreLockedAndReleased) {
  probing_device dev;
  nodara::account_keys keys;
  crypto::generate_keys(keys.account_address.view_public_key, keys.view_secret_key);
  crypto::generate_keys(keys.account_address.spend_public_key, keys.spend_secret_key);
  crypto::hash8 pid{};
  crypto::public_key bad{};
  bad.data[0] = 2;  // not a point: the failure path
  for (const crypto::public_key* pub : {&keys.account_address.view_public_key, &bad}) {
    dev.start();
    dev.encrypt_payment_id(pid, *pub, keys.spend_secret_key);
    EXPECT_EQ(dev.derivations, 1);
    EXPECT_EQ(dev.unlocked_derivations, 0);
    EXPECT_EQ(dev.held_at_derivation, 1u) << "the derivation";
    EXPECT_EQ(mlocker::locked_object_count(), dev.baseline);
  }
  const std::size_t objects_before = mlocker::locked_object_count();
  {
    const crypto::secret_key m = dev.get_subaddress_secret_key(keys.view_secret_key, {3, 4});
    EXPECT_TRUE(page_book::holds(m.data, 32));
    dev.get_subaddress(keys, {1, 2});
    dev.get_subaddress_spend_public_keys(keys, 0, 0, 4);
    crypto::chacha_key key;
    EXPECT_TRUE(page_book::holds(key.data, 32));
    dev.generate_chacha_key(keys, key, 1);
    crypto::secret_key tx_key;
    dev.begin_tx(tx_key);
  }
  EXPECT_EQ(mlocker::locked_object_count(), objects_before);
}

}  // namespace
