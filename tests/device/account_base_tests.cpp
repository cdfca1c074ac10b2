// Accounts: restoring from a recovery key against the independent model
// (tests/models/account_model.py), generation, creation dates, creation from keys
// and from a device with its failure paths, dropping and restoring the spend key,
// and where the secrets live while an account is made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/hex_text.h"
#include "crypto/keys_test_util.h"
#include "device/account_base.h"
#include "device/device_default.h"
#include "mlocker.h"
#include "support/page_book.h"
#include "support/log_capture.h"
#include "support/test_clock.h"

namespace {

using keys_test::from_hex;
using keys_test::hex;
using keys_test::secret_from_hex;
using lattis::mlocker;


// Runs the body with the local time zone set to tz, then restores the previous one.
template <typename Body>
void in_time_zone(const char* tz, Body body) {
  const char* previous = std::getenv("TZ");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("TZ", tz, 1);
  ::tzset();
  body();
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

class fixed_clock : public lattis::scoped_test_clock {
 public:
  explicit fixed_clock(std::time_t t) : lattis::scoped_test_clock(test_support::wall_at(t)) {}
};

// 2014-06-08 and 2014-04-15 at midnight UTC.
constexpr std::uint64_t RECOVERED_DATE_UTC = 1402185600;
constexpr std::uint64_t KEYS_DATE_UTC = 1397520000;

TEST(AccountBase, RestoringFromARecoveryKeyMatchesTheModel) {
  const std::uint64_t seed = test_support::test_seed();
  const auto lines = test_support::lines_of(test_support::run_python("account_model.py", "restore " + std::to_string(seed) + " 16"));
  ASSERT_EQ(lines.size(), 16u);
  in_time_zone("UTC0", [&] {
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      std::istringstream in(line);
      std::string recovery, spend, spend_pub, view, view_pub;
      in >> recovery >> spend >> spend_pub >> view >> view_pub;
      for (int round = 0; round < 2; ++round) {  // the same key always gives the same account
        nodara::account_base account;
        const crypto::secret_key returned = account.generate(secret_from_hex(recovery), true, false);
        EXPECT_EQ(hex(returned), recovery) << "the recovery key as given, not reduced";
        const nodara::account_keys& keys = account.get_keys();
        EXPECT_EQ(hex(keys.spend_secret_key), spend);
        EXPECT_EQ(hex(keys.account_address.spend_public_key), spend_pub);
        EXPECT_EQ(hex(keys.view_secret_key), view);
        EXPECT_EQ(hex(keys.account_address.view_public_key), view_pub);
        EXPECT_EQ(account.get_creation_timestamp(), RECOVERED_DATE_UTC);
      }
    }
  });
}

TEST(AccountBase, CreationDatesAreLocalMidnights) {
  const crypto::secret_key zero;
  for (const auto& c : {std::pair<const char*, std::int64_t>{"UTC0", 0}, {"EST5", 5 * 3600}, {"JST-9", -9 * 3600}}) {
    SCOPED_TRACE(c.first);
    in_time_zone(c.first, [&] {
      nodara::account_base recovered;
      recovered.generate(zero, true);
      EXPECT_EQ(recovered.get_creation_timestamp(), RECOVERED_DATE_UTC + c.second);
      nodara::account_base from_keys;
      from_keys.create_from_keys({}, zero, zero);
      EXPECT_EQ(from_keys.get_creation_timestamp(), KEYS_DATE_UTC + c.second);
      from_keys.create_from_view_key({}, zero);
      EXPECT_EQ(from_keys.get_creation_timestamp(), KEYS_DATE_UTC + c.second);
    });
  }
}

TEST(AccountBase, GeneratedAccountsAreNewDatedNowAndRestoreFromWhatGenerateReturns) {
  const fixed_clock clock(1700000000);
  nodara::account_base first, second;
  const crypto::secret_key first_key = first.generate();
  const crypto::secret_key second_key = second.generate();
  EXPECT_EQ(first.get_creation_timestamp(), 1700000000u);
  EXPECT_NE(first_key, second_key);
  EXPECT_NE(first.get_keys().account_address, second.get_keys().account_address);
  EXPECT_EQ(hex(first_key), hex(first.get_keys().spend_secret_key)) << "a random scalar is already reduced";

  nodara::account_base restored;
  restored.generate(first_key, true);
  EXPECT_EQ(restored.get_keys().account_address, first.get_keys().account_address);
  EXPECT_EQ(restored.get_keys().view_secret_key, first.get_keys().view_secret_key);
}

TEST(AccountBase, TwoRandomKeepsTheSpendKeyButNotTheViewKey) {
  crypto::secret_key recovery;
  recovery.data[0] = 42;
  nodara::account_base a, b;
  a.generate(recovery, true, true);
  b.generate(recovery, true, true);
  EXPECT_EQ(a.get_keys().spend_secret_key, b.get_keys().spend_secret_key);
  EXPECT_EQ(a.get_keys().account_address.spend_public_key, b.get_keys().account_address.spend_public_key);
  EXPECT_NE(a.get_keys().view_secret_key, b.get_keys().view_secret_key);
  crypto::public_key view_pub;
  ASSERT_TRUE(crypto::secret_key_to_public_key(a.get_keys().view_secret_key, view_pub));
  EXPECT_EQ(view_pub, a.get_keys().account_address.view_public_key);
}

TEST(AccountBase, NewAndResetAccountsAreZeroOnTheSoftwareDevice) {
  test_support::log_capture log;
  nodara::account_base account;
  EXPECT_EQ(&account.get_keys().get_device(), &hw::get_device("default"));
  EXPECT_TRUE(log.contains("account_keys::set_device device type: ")) << log.text();
  account.generate();
  account.get_keys().multisig_keys.resize(2);
  account.get_keys().encryption_iv[3] = 7;
  account.reset();
  const nodara::account_keys& keys = account.get_keys();
  EXPECT_EQ(keys.spend_secret_key, crypto::zero_secret_key);
  EXPECT_EQ(keys.view_secret_key, crypto::zero_secret_key);
  EXPECT_EQ(keys.account_address, nodara::account_public_address{});
  EXPECT_TRUE(keys.multisig_keys.empty());
  const std::uint8_t zero_iv[8] = {};
  EXPECT_EQ(0, std::memcmp(keys.encryption_iv, zero_iv, 8));
  EXPECT_EQ(account.get_creation_timestamp(), 0u);
  EXPECT_EQ(&keys.get_device(), &hw::get_device("default"));
}

TEST(AccountBase, CreatedFromKeysOrAViewKey) {
  nodara::account_base source;
  source.generate();
  const nodara::account_keys& k = source.get_keys();
  nodara::account_base account;
  account.create_from_keys(k.account_address, k.spend_secret_key, k.view_secret_key);
  EXPECT_EQ(account.get_keys().account_address, k.account_address);
  EXPECT_EQ(account.get_keys().spend_secret_key, k.spend_secret_key);
  EXPECT_EQ(account.get_keys().view_secret_key, k.view_secret_key);
  EXPECT_FALSE(account.get_keys().is_view_only());
  account.create_from_view_key(k.account_address, k.view_secret_key);
  EXPECT_TRUE(account.get_keys().is_view_only());
  EXPECT_EQ(account.get_keys().view_secret_key, k.view_secret_key);
}

// The software device, with each step of account creation made to succeed, fail or
// throw, and its disconnections counted.
class scripted_device : public hw::core::device_default {
 public:
  bool init_ok = true, connect_ok = true, address_ok = true, secrets_ok = true;
  bool address_throws = false, disconnect_throws = false;
  int disconnects = 0;
  nodara::account_public_address address{};
  crypto::secret_key view, spend;

  bool init() override { return init_ok; }
  bool connect() override { return connect_ok; }
  bool disconnect() override {
    ++disconnects;
    if (disconnect_throws) throw std::runtime_error("cable pulled");
    return true;
  }
  bool get_public_address(nodara::account_public_address& out) override {
    if (address_throws) return device_default::get_public_address(out);
    if (address_ok) out = address;
    return address_ok;
  }
  bool get_secret_keys(crypto::secret_key& view_out, crypto::secret_key& spend_out) override {
    if (secrets_ok) view_out = view, spend_out = spend;
    return secrets_ok;
  }
};

TEST(AccountBase, CreatedFromADevice) {
  struct step_case {
    const char* name;
    void (*set_up)(scripted_device&);
    const char* error;  // null: success
    int disconnects;
    bool keeps_address;
  };
  const step_case cases[] = {
      {"success", [](scripted_device&) {}, nullptr, 0, true},
      {"init fails", [](scripted_device& d) { d.init_ok = false; }, "Device init failed", 0, false},
      {"connect fails", [](scripted_device& d) { d.connect_ok = false; }, "Device connect failed", 0, false},
      {"no address", [](scripted_device& d) { d.address_ok = false; }, "Cannot get a device address", 1, false},
      {"address not supported", [](scripted_device& d) { d.address_throws = true; },
       "device function not supported: get_public_address", 1, false},
      {"no secrets", [](scripted_device& d) { d.secrets_ok = false; }, "Cannot get device secret", 1, true},
      {"no secrets, disconnect throws",
       [](scripted_device& d) {
         d.secrets_ok = false;
         d.disconnect_throws = true;
       },
       "Cannot get device secret", 1, true},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_device dev;
    crypto::generate_keys(dev.address.spend_public_key, dev.spend);
    crypto::generate_keys(dev.address.view_public_key, dev.view);
    c.set_up(dev);
    nodara::account_base account;
    test_support::log_capture log;
    in_time_zone("UTC0", [&] {
      if (c.error) {
        try {
          account.create_from_device(dev);
          ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
        EXPECT_EQ(account.get_creation_timestamp(), 0u);
      } else {
        account.create_from_device(dev);
        EXPECT_EQ(account.get_keys().spend_secret_key, dev.spend);
        EXPECT_EQ(account.get_keys().view_secret_key, dev.view);
        EXPECT_EQ(account.get_creation_timestamp(), KEYS_DATE_UTC);
      }
    });
    EXPECT_EQ(dev.disconnects, c.disconnects);
    EXPECT_EQ(&account.get_keys().get_device(), &dev);
    EXPECT_EQ(account.get_keys().account_address == dev.address, c.keeps_address);
    EXPECT_EQ(log.contains("Device disconnect exception: cable pulled"), dev.disconnect_throws);
    if (c.error && !dev.address_throws) {  // the device's own errors are its to log
      EXPECT_TRUE(log.contains(c.error)) << log.text();
    }
  }
}

TEST(AccountBase, CreatedFromADeviceName) {
  hw::device& software = hw::get_device("default");
  const std::string old_name = software.get_name();
  nodara::account_base account;
  try {
    account.create_from_device_name("default");
    ADD_FAILURE() << "the software device hands out no address";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("device function not supported: get_public_address", 0), 0u) << e.what();
  }
  EXPECT_EQ(software.get_name(), "default");
  software.set_name(old_name);
  EXPECT_THROW(account.create_from_device_name("no such device"), std::runtime_error);
}

TEST(AccountBase, SpendKeyDiscardedAndPutBack) {
  nodara::account_base account;
  account.generate();
  const crypto::secret_key spend = account.get_keys().spend_secret_key;
  std::vector<crypto::secret_key> multisig(3);
  for (auto& key : multisig) key.data[0] = 0x55;
  ASSERT_TRUE(account.set_multisig_keys(account.get_keys().view_secret_key, spend,
                                        account.get_keys().account_address.spend_public_key, multisig));
  const crypto::secret_key* multisig_storage = account.get_keys().multisig_keys.data();

  account.discard_spend_key();
  EXPECT_TRUE(account.get_keys().is_view_only());
  EXPECT_TRUE(account.get_keys().multisig_keys.empty());
  ASSERT_GE(account.get_keys().multisig_keys.capacity(), 3u) << "the storage is still the vector's";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(multisig_storage[i], crypto::zero_secret_key) << "multisig key " << i;

  crypto::secret_key other;
  crypto::public_key ignored;
  crypto::generate_keys(ignored, other);
  crypto::secret_key not_a_scalar;
  std::memset(not_a_scalar.data, 0xff, 32);
  for (const crypto::secret_key* wrong : {&other, &not_a_scalar}) {
    test_support::log_capture log;
    try {
      account.set_spend_key(*wrong);
      ADD_FAILURE() << "accepted a foreign spend key";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unexpected derived public spend key");
    }
    EXPECT_TRUE(log.contains("Unexpected derived public spend key"));
    EXPECT_TRUE(account.get_keys().is_view_only()) << "the account is unchanged";
  }
  account.set_spend_key(spend);
  EXPECT_EQ(account.get_keys().spend_secret_key, spend);
}

TEST(AccountBase, MultisigKeysStoredWithTheViewPublicKey) {
  crypto::secret_key view, spend;
  crypto::public_key view_pub, spend_pub;
  crypto::generate_keys(view_pub, view);
  crypto::generate_keys(spend_pub, spend);
  std::vector<crypto::secret_key> multisig(2);
  multisig[1].data[5] = 9;
  nodara::account_base account;
  EXPECT_TRUE(account.set_multisig_keys(view, spend, spend_pub, multisig));
  EXPECT_EQ(account.get_keys().account_address.view_public_key, view_pub);
  EXPECT_EQ(account.get_keys().account_address.spend_public_key, spend_pub);
  ASSERT_EQ(account.get_keys().multisig_keys.size(), 2u);
  EXPECT_EQ(account.get_keys().multisig_keys[1], multisig[1]);
  crypto::secret_key not_a_scalar;
  std::memset(not_a_scalar.data, 0xff, 32);
  EXPECT_FALSE(account.set_multisig_keys(not_a_scalar, spend, spend_pub, multisig));
}

TEST(AccountBase, DeinitDisconnectsAndSwallowsADisconnectError) {
  for (bool throws : {false, true}) {
    scripted_device dev;
    dev.disconnect_throws = throws;
    nodara::account_base account;
    account.get_keys().set_device(dev);
    test_support::log_capture log;
    EXPECT_NO_THROW(account.deinit());
    EXPECT_EQ(dev.disconnects, 1);
    EXPECT_EQ(log.contains("Device disconnect exception: cable pulled"), throws);
  }
}

using test_support::page_book;

// The software device, noting where the view key's seed lies when it is handed over.
class seed_probe : public hw::core::device_default {
 public:
  int calls = 0;
  bool seed_locked = false;
  std::size_t held_at_seed = 0;
  std::size_t baseline = 0;
  crypto::secret_key generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                   const crypto::secret_key& recovery_key, bool recover) override {
    if (++calls == 2) {
      seed_locked = page_book::holds(recovery_key.data, 32);
      held_at_seed = mlocker::locked_object_count() - baseline;
    }
    return device_default::generate_keys(pub, sec, recovery_key, recover);
  }
};

class AccountBaseSecrets : public testing::Test {
 protected:
  void SetUp() override {
    page_book::locked.clear();
    mlocker::set_page_lock_functions_for_test(&page_book::lock, &page_book::unlock);
  }
  void TearDown() override { mlocker::set_page_lock_functions_for_test(nullptr, nullptr); }
};

TEST_F(AccountBaseSecrets, GenerationKeepsTheSeedLockedAndReleasesIt) {
  seed_probe dev;
  nodara::account_base account;
  account.get_keys().set_device(dev);
  const crypto::secret_key unused_recovery_key;
  const std::size_t before = mlocker::locked_object_count();
  dev.baseline = before;
  {
    const crypto::secret_key first = account.generate(unused_recovery_key);
    EXPECT_TRUE(page_book::holds(first.data, 32));
  }
  EXPECT_EQ(dev.calls, 2);
  EXPECT_TRUE(dev.seed_locked) << "the view key's seed outside locked memory";
  EXPECT_EQ(dev.held_at_seed, 2u) << "the returned key and the seed";
  EXPECT_EQ(mlocker::locked_object_count(), before) << "a locked temporary outlived the call";
  EXPECT_TRUE(page_book::holds(account.get_keys().spend_secret_key.data, 32));
  EXPECT_TRUE(page_book::holds(account.get_keys().view_secret_key.data, 32));
}

TEST_F(AccountBaseSecrets, ADestroyedAccountLeavesItsSecretsWipedAndUnlocked) {
  const std::size_t before = mlocker::locked_object_count();
  alignas(nodara::account_base) unsigned char storage[sizeof(nodara::account_base)];
  auto* account = new (storage) nodara::account_base();
  account->generate();
  const unsigned char* spend = account->get_keys().spend_secret_key.data;
  const unsigned char* view = account->get_keys().view_secret_key.data;
  EXPECT_EQ(mlocker::locked_object_count(), before + 2);
  account->~account_base();
  EXPECT_EQ(mlocker::locked_object_count(), before);
  const unsigned char zero[32] = {};
  EXPECT_EQ(0, std::memcmp(spend, zero, 32));
  EXPECT_EQ(0, std::memcmp(view, zero, 32));
}

}  // namespace

namespace {

// The account's address texts against the independent address model
// (tests/models/address_oracle.py).
TEST(AccountBase, AddressTextsMatchTheModel) {
  const std::uint64_t seed = test_support::test_seed();
  int checked = 0;
  for (const std::string& line :
       test_support::lines_of(test_support::run_python("address_oracle.py", "addresses " + std::to_string(seed)))) {
    std::istringstream in(line);
    std::string op, net, kind, spend, view, pid, text;
    in >> op >> net >> kind >> spend >> view >> pid >> text;
    if (op != "addr" || kind == "subaddress") continue;
    SCOPED_TRACE(line);
    nodara::account_public_address address;
    address.spend_public_key = from_hex<crypto::public_key>(spend);
    address.view_public_key = from_hex<crypto::public_key>(view);
    nodara::account_base account;
    account.create_from_view_key(address, crypto::zero_secret_key);
    const auto expected = test_support::from_hex(text);
    const auto nettype = static_cast<nodara::network_type>(std::stoi(net));
    const std::string actual = kind == "standard"
                                   ? account.get_address_text(nettype)
                                   : account.get_integrated_address_text(from_hex<crypto::hash8>(pid), nettype);
    EXPECT_EQ(actual, std::string(expected.begin(), expected.end()));
    ++checked;
  }
  EXPECT_GT(checked, 0) << "the model gave no address cases";
}

}  // namespace
