// The software key device against the independent models (tests/models/keys_model.py
// for the forwarded key operations, tests/models/device_model.py for the composite
// ones), its failure texts, its lock and mode, and where its secrets live.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/hex_text.h"
#include "crypto/keys_test_util.h"
#include "crypto/slow_hash.h"
#include "device/device_default.h"
#include "mlocker.h"
#include "nodara_basic/nodara_format_utils.h"
#include "ringct/rctOps.h"
#include "support/log_capture.h"

namespace {

using keys_test::from_hex;
using keys_test::hex;
using keys_test::secret_from_hex;

// The device is built on first use and lives until the program ends. Accounts made here keep a
// reference to it, so it must outlive them. Tests that change the name, the mode or the lock build
// a device of their own, which leaves this one in mode 0 for everybody else.
hw::core::device_default& software_device() {
  static hw::core::device_default dev;
  return dev;
}

rct::key key_from_hex(const std::string& text) { return test_support::from_hex<rct::key>(text); }

// The cases of device_model.py for one seed, by operation name; the model runs once.
const std::multimap<std::string, keys_test::model_case>& device_cases() {
  // The lambda runs once, when the static is first initialised, so every test after the first
  // reads the stored cases. A multimap keeps entries with equal keys in insertion order, so the
  // cases of one operation stay in the order the model printed them.
  static const std::multimap<std::string, keys_test::model_case> cases = [] {
    std::multimap<std::string, keys_test::model_case> out;
    const std::uint64_t seed = test_support::test_seed();
    for (const std::string& line :
         test_support::lines_of(test_support::run_python("device_model.py", std::to_string(seed) + " 40"))) {
      std::istringstream in(line);
      std::string op;
      in >> op;
      // The whole line is kept for failure messages, while the fields leave out the operation
      // name. A line "subaddress a b" is stored under "subaddress" with fields[0] = a and
      // fields[1] = b.
      keys_test::model_case c{line, {}};
      for (std::string field; in >> field;) c.fields.push_back(field);
      out.emplace(op, std::move(c));
    }
    return out;
  }();
  return cases;
}

std::vector<keys_test::model_case> device_cases_of(const std::string& op) {
  std::vector<keys_test::model_case> out;
  const auto range = device_cases().equal_range(op);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  // A loop over no cases would pass without checking a thing, so an operation name unknown to the
  // model has to fail here. EXPECT is used because the ASSERT macros need a function that returns
  // void.
  EXPECT_FALSE(out.empty()) << "the model gave no " << op << " cases";
  return out;
}

// An account whose view and spend keys are the given secrets.
nodara::account_keys account_of(const crypto::secret_key& view, const crypto::secret_key& spend) {
  // Only the secrets are taken from the caller. Both public keys are computed from them, so the
  // two halves of the account always belong together.
  nodara::account_keys keys;
  keys.view_secret_key = view;
  keys.spend_secret_key = spend;
  EXPECT_TRUE(crypto::secret_key_to_public_key(view, keys.account_address.view_public_key));
  EXPECT_TRUE(crypto::secret_key_to_public_key(spend, keys.account_address.spend_public_key));
  keys.set_device(software_device());
  return keys;
}

// The public keys from generate_keys are thrown away, since account_of computes them again from
// the secrets. That is why one variable can serve both calls.
nodara::account_keys random_account() {
  crypto::secret_key view, spend;
  crypto::public_key pub;
  crypto::generate_keys(pub, view);
  crypto::generate_keys(pub, spend);
  return account_of(view, spend);
}

// --- forwarded key operations -------------------------------------------------------------

TEST(SoftwareDevice, ForwardedKeyOperationsMatchTheKeyModel) {
  // The calls go through the hw::device interface, as callers of a device make them, and not
  // through the concrete class. Each loop sends the model's inputs to one operation and compares
  // the output as hex.
  hw::device& dev = software_device();
  for (const auto& c : keys_test::cases_of("public_key")) {
    crypto::public_key pub{};
    // ASSERT ends the test if the conversion fails, because the comparison and verify_keys below
    // both need the key written here.
    ASSERT_TRUE(dev.secret_key_to_public_key(secret_from_hex(c.fields[0]), pub)) << c.line;
    EXPECT_EQ(hex(pub), c.fields[1]) << c.line;
    EXPECT_TRUE(dev.verify_keys(secret_from_hex(c.fields[0]), pub));
  }
  for (const auto& c : keys_test::cases_of("derivation")) {
    crypto::key_derivation d{};
    ASSERT_TRUE(dev.generate_key_derivation(from_hex<crypto::public_key>(c.fields[0]), secret_from_hex(c.fields[1]), d))
        << c.line;
    EXPECT_EQ(hex(d), c.fields[2]) << c.line;
  }
  for (const auto& c : keys_test::cases_of("derivation_to_scalar")) {
    crypto::ec_scalar s{};
    ASSERT_TRUE(dev.derivation_to_scalar(from_hex<crypto::key_derivation>(c.fields[0]), std::stoull(c.fields[1]), s));
    EXPECT_EQ(hex(s), c.fields[2]) << c.line;
  }
  for (const auto& c : keys_test::cases_of("derive_public_key")) {
    crypto::public_key out{};
    ASSERT_TRUE(dev.derive_public_key(from_hex<crypto::key_derivation>(c.fields[0]), std::stoull(c.fields[1]),
                                      from_hex<crypto::public_key>(c.fields[2]), out));
    EXPECT_EQ(hex(out), c.fields[3]) << c.line;
  }
  for (const auto& c : keys_test::cases_of("derive_secret_key")) {
    crypto::secret_key out;
    ASSERT_TRUE(dev.derive_secret_key(from_hex<crypto::key_derivation>(c.fields[0]), std::stoull(c.fields[1]),
                                      secret_from_hex(c.fields[2]), out));
    EXPECT_EQ(hex(out.data, 32), c.fields[3]) << c.line;
  }
  for (const auto& c : keys_test::cases_of("derive_subaddress_public_key")) {
    crypto::public_key out{};
    ASSERT_TRUE(dev.derive_subaddress_public_key(from_hex<crypto::public_key>(c.fields[0]),
                                                 from_hex<crypto::key_derivation>(c.fields[1]),
                                                 std::stoull(c.fields[2]), out));
    EXPECT_EQ(hex(out), c.fields[3]) << c.line;
  }
  for (const auto& c : keys_test::cases_of("view_tag")) {
    crypto::view_tag tag{};
    ASSERT_TRUE(dev.derive_view_tag(from_hex<crypto::key_derivation>(c.fields[0]), std::stoull(c.fields[1]), tag));
    EXPECT_EQ(hex(tag), c.fields[2]) << c.line;
  }
  for (const auto& c : keys_test::cases_of("key_image")) {
    crypto::key_image image{};
    ASSERT_TRUE(dev.generate_key_image(from_hex<crypto::public_key>(c.fields[0]), secret_from_hex(c.fields[1]), image));
    EXPECT_EQ(hex(image), c.fields[2]) << c.line;
  }
}

// Every operation that decodes a point or checks a scalar is given one bad input and must return
// false, not throw. The valid pair made here keeps the other arguments good.
TEST(SoftwareDevice, ForwardedResultsPassFailuresOn) {
  hw::device& dev = software_device();
  crypto::public_key not_a_point;
  std::memset(not_a_point.data, 0, 32);
  not_a_point.data[0] = 2;  // y = 2 has no x on the curve
  crypto::secret_key sec;
  crypto::public_key pub{};
  crypto::generate_keys(pub, sec);
  crypto::key_derivation d{};
  crypto::public_key out{};
  EXPECT_FALSE(dev.generate_key_derivation(not_a_point, sec, d));
  EXPECT_FALSE(dev.derive_public_key(d, 0, not_a_point, out));
  EXPECT_FALSE(dev.derive_subaddress_public_key(not_a_point, d, 0, out));
  crypto::secret_key unreduced;
  // 32 bytes of 0xff are 2^256 - 1, far above the group order of about 2^252, so the scalar is not
  // reduced and must be refused.
  std::memset(unreduced.data, 0xff, 32);
  EXPECT_FALSE(dev.secret_key_to_public_key(unreduced, out));
  EXPECT_FALSE(dev.verify_keys(unreduced, pub));
  EXPECT_TRUE(dev.verify_keys(sec, pub));
  // One flipped bit gives bytes that either decode to no point or to a different one. Both must
  // make verify_keys return false for the same secret that passed just before.
  pub.data[0] ^= 1;
  EXPECT_FALSE(dev.verify_keys(sec, pub));
}

// --- subaddresses ---------------------------------------------------------------------------

TEST(SoftwareDevice, SubaddressKeysMatchTheModel) {
  hw::device& dev = software_device();
  for (const auto& c : device_cases_of("subaddress")) {
    nodara::account_keys keys;
    // The view secret and the public spend key are all that the model supplies, so these lookups
    // have to work without the spend secret.
    keys.view_secret_key = secret_from_hex(c.fields[0]);
    keys.account_address.spend_public_key = from_hex<crypto::public_key>(c.fields[1]);
    const nodara::subaddress_index index{static_cast<std::uint32_t>(std::stoul(c.fields[2])),
                                         static_cast<std::uint32_t>(std::stoul(c.fields[3]))};
    EXPECT_EQ(hex(dev.get_subaddress_secret_key(keys.view_secret_key, index).data, 32), c.fields[4]) << c.line;
    EXPECT_EQ(hex(dev.get_subaddress_spend_public_key(keys, index)), c.fields[5]) << c.line;
    const nodara::account_public_address address = dev.get_subaddress(keys, index);
    EXPECT_EQ(hex(address.spend_public_key), c.fields[5]) << c.line;
    EXPECT_EQ(hex(address.view_public_key), c.fields[6]) << c.line;
    if (index.minor != UINT32_MAX) {  // the range's end is exclusive: the last minor index has none
      // A range of one index must give the same key as the single lookup. For minor index
      // 4294967295 the addition would wrap to 0, and a begin above the end throws, hence the
      // condition above.
      const auto range = dev.get_subaddress_spend_public_keys(keys, index.major, index.minor, index.minor + 1u);
      ASSERT_EQ(range.size(), 1u);
      EXPECT_EQ(hex(range[0]), c.fields[5]) << c.line;
    }
  }
}

// Account 0, index 0 is the special case: it stands for the main address, so its stored keys come
// back unchanged. All other indexes give derived keys, and a range must agree with single lookups
// on both kinds.
TEST(SoftwareDevice, SubaddressRangesAgreeWithSingleKeysAndKeepTheMainAddress) {
  hw::device& dev = software_device();
  const nodara::account_keys keys = random_account();
  // The end is exclusive, so 0 to 3 gives the minor indexes 0, 1 and 2.
  const auto first = dev.get_subaddress_spend_public_keys(keys, 0, 0, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], keys.account_address.spend_public_key);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(first[i], dev.get_subaddress_spend_public_key(keys, {0, i}));
  // Index 0 of any other account is a subaddress, not the main address.
  const auto other = dev.get_subaddress_spend_public_keys(keys, 5, 0, 2);
  ASSERT_EQ(other.size(), 2u);
  EXPECT_NE(other[0], keys.account_address.spend_public_key);
  EXPECT_EQ(other[1], dev.get_subaddress_spend_public_key(keys, {5, 1}));
  // Equal bounds are a valid empty range and give no keys. Only a begin above the end, such as 4
  // and 3, is an error.
  EXPECT_TRUE(dev.get_subaddress_spend_public_keys(keys, 7, 9, 9).empty());
  EXPECT_EQ(dev.get_subaddress(keys, {0, 0}), keys.account_address);
  EXPECT_EQ(dev.get_subaddress_spend_public_key(keys, {0, 0}), keys.account_address.spend_public_key);
}

TEST(SoftwareDevice, SubaddressRangeFailures) {
  hw::device& dev = software_device();
  nodara::account_keys keys = random_account();
  // The capture has to exist before the failing call, because the text is logged during that call,
  // before the exception reaches the handler.
  test_support::log_capture log;
  try {
    dev.get_subaddress_spend_public_keys(keys, 0, 4, 3);
    ADD_FAILURE() << "begin > end accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "begin > end");
  }
  EXPECT_TRUE(log.contains("begin > end"));
  std::memset(keys.account_address.spend_public_key.data, 0, 32);
  keys.account_address.spend_public_key.data[0] = 2;  // not a point
  try {
    // This range holds just index {0, 0}, whose answer would be the stored spend key itself. The
    // call must still fail, so the spend key is decoded even when no key has to be derived from
    // it.
    dev.get_subaddress_spend_public_keys(keys, 0, 0, 1);
    ADD_FAILURE() << "bad spend key accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ge_frombytes_vartime failed to convert spend public key");
  }
  EXPECT_TRUE(log.contains("ge_frombytes_vartime failed to convert spend public key"));
}

// --- payment ids and the key-encryption key ------------------------------------------------

TEST(SoftwareDevice, PaymentIdEncryptionMatchesTheModelAndIsItsOwnInverse) {
  hw::device& dev = software_device();
  for (const auto& c : device_cases_of("payment_id")) {
    crypto::hash8 pid = from_hex<crypto::hash8>(c.fields[0]);
    const auto pub = from_hex<crypto::public_key>(c.fields[1]);
    const auto sec = secret_from_hex(c.fields[2]);
    ASSERT_TRUE(dev.encrypt_payment_id(pid, pub, sec)) << c.line;
    EXPECT_EQ(hex(pid), c.fields[3]) << c.line;
    // The id is changed in place, so the second call receives the encrypted bytes. With the same
    // two keys it must bring back the plain id, which is why there is no separate decrypt call.
    ASSERT_TRUE(dev.encrypt_payment_id(pid, pub, sec));
    EXPECT_EQ(hex(pid), c.fields[0]) << c.line;
  }
  crypto::public_key not_a_point{};
  not_a_point.data[0] = 2;
  crypto::hash8 pid{{1, 2, 3, 4, 5, 6, 7, 8}};
  // The copy shows that a failed call leaves the caller's id as it was, with no half-encrypted
  // bytes in it.
  const crypto::hash8 before = pid;
  EXPECT_FALSE(dev.encrypt_payment_id(pid, not_a_point, crypto::secret_key()));
  EXPECT_EQ(pid, before);
}

TEST(SoftwareDevice, ChachaKeyStretchesViewThenSpendThenTheDomainByte) {
  hw::device& dev = software_device();
  const nodara::account_keys keys = random_account();
  // The 65 bytes are the view secret at 0 to 31, the spend secret at 32 to 63 and the domain byte
  // at 64. Swapping the two secrets would give another key, so the order is part of the result.
  unsigned char input[65];
  std::memcpy(input, keys.view_secret_key.data, 32);
  std::memcpy(input + 32, keys.spend_secret_key.data, 32);
  input[64] = 0x8c;
  char once[32], twice[32], thrice[32];
  // The first round hashes all 65 bytes, and each later round hashes only the 32 bytes of the
  // round before.
  slow_hash(input, sizeof input, once, 0, 0, 0);
  slow_hash(once, 32, twice, 0, 0, 0);
  slow_hash(twice, 32, thrice, 0, 0, 0);
  const struct {
    std::uint64_t iterations;
    const char* expected;
  } cases[] = {{0, once}, {1, once}, {2, twice}, {3, thrice}};
  for (const auto& c : cases) {
    crypto::chacha_key key;
    ASSERT_TRUE(dev.generate_chacha_key(keys, key, c.iterations));
    EXPECT_EQ(0, std::memcmp(key.data, c.expected, 32)) << c.iterations << " iterations";
  }
}

// --- output keys ---------------------------------------------------------------------------

TEST(SoftwareDevice, OutputEphemeralKeysMatchTheModel) {
  hw::device& dev = software_device();
  for (const auto& c : device_cases_of("output")) {
    const auto& f = c.fields;
    const std::size_t version = std::stoul(f[0]);
    nodara::account_keys sender;
    sender.view_secret_key = secret_from_hex(f[1]);
    const auto tx_pub = from_hex<crypto::public_key>(f[2]);
    const auto tx_sec = secret_from_hex(f[3]);
    nodara::tx_destination_entry dest;
    dest.addr.spend_public_key = from_hex<crypto::public_key>(f[4]);
    dest.addr.view_public_key = from_hex<crypto::public_key>(f[5]);
    dest.is_subaddress = f[6] == "1";
    const bool need_additional = f[7] == "1";
    std::optional<nodara::account_public_address> change = dest.addr;
    // The change address is present either way, and only equality with the destination selects the
    // change path. One flipped bit in the view key is enough to make the two addresses differ and
    // send the output down the ordinary path.
    if (f[8] != "1") change->view_public_key.data[0] ^= 1;  // a change address other than the destination
    const std::size_t index = std::stoul(f[9]);
    std::vector<crypto::secret_key> additional_secrets(index + 1);
    // Only the slot of this output holds the model's secret. For index 3 the list has four entries
    // and entry 3 is set, so a lookup at another position would not give the expected key.
    additional_secrets[index] = secret_from_hex(f[10]);
    const bool tags = f[11] == "1";

    std::vector<crypto::public_key> additional_pubs(1);  // appended to, not replaced
    std::vector<rct::key> amount_keys(1);
    crypto::public_key one_time{};
    // The tag starts with a marker value. When tags are off, the marker must still be there after
    // the call, which shows that the tag was not written.
    crypto::view_tag tag{0x5a};
    ASSERT_TRUE(dev.generate_output_ephemeral_keys(version, sender, tx_pub, tx_sec, dest, change, index,
                                                   need_additional, additional_secrets, additional_pubs,
                                                   amount_keys, one_time, tags, tag))
        << c.line;
    // One entry was there before the call, so 2 means that one key was appended and 1 means that
    // none was. The new key is therefore at position 1.
    ASSERT_EQ(additional_pubs.size(), need_additional ? 2u : 1u) << c.line;
    if (need_additional) {
      EXPECT_EQ(hex(additional_pubs[1]), f[12]) << c.line;
    }
    // An amount key is appended only for versions above 1. Version 1 leaves the list with its
    // single starting entry.
    ASSERT_EQ(amount_keys.size(), version > 1 ? 2u : 1u) << c.line;
    if (version > 1) {
      EXPECT_EQ(hex(amount_keys[1]), f[13]) << c.line;
    }
    EXPECT_EQ(hex(tag), tags ? f[14] : "5a") << c.line;
    EXPECT_EQ(hex(one_time), f[15]) << c.line;
  }
}

TEST(SoftwareDevice, OutputEphemeralKeyFailuresAreLoggedWithoutSecrets) {
  hw::device& dev = software_device();
  nodara::account_keys sender = random_account();
  crypto::public_key tx_pub{};
  crypto::secret_key tx_sec;
  crypto::generate_keys(tx_pub, tx_sec);
  const nodara::account_keys receiver = random_account();
  crypto::public_key not_a_point{};
  not_a_point.data[0] = 2;
  // The hex forms of both secrets are made up front so that each captured log can be searched for
  // them.
  const std::string sender_view = hex(sender.view_secret_key.data, 32);
  const std::string tx_secret = hex(tx_sec.data, 32);

  // The flags choose which input is spoiled, whether the output goes to the change address and
  // whether additional keys are wanted. The expected text names the step that must fail.
  struct failure {
    const char* name;
    bool bad_tx_pub, bad_view, bad_spend, to_change, need_additional;
    std::string expected;
  };
  // For change, the derivation uses the transaction public key and the sender's view secret, so
  // the log has the word <viewkey> in place of the secret. Otherwise it uses the destination's
  // view key. A bad spend key is noticed only later, when the one-time key is derived, after the
  // derivation has succeeded.
  const failure cases[] = {
      {"change derivation", true, false, false, true, false,
       "at creation outs: failed to generate_key_derivation(<" + hex(not_a_point) + ">, <viewkey>)"},
      {"destination derivation", false, true, false, false, false,
       "at creation outs: failed to generate_key_derivation(<" + hex(not_a_point) + ">)"},
      {"one-time key", false, false, true, false, true,
       "at creation outs: failed to derive_public_key(3, <" + hex(not_a_point) + ">)"},
      {"missing additional key", false, false, false, false, true, "no additional secret key for output 3"},
  };
  for (const auto& c : cases) {
    nodara::tx_destination_entry dest;
    dest.addr = receiver.account_address;
    if (c.bad_view) dest.addr.view_public_key = not_a_point;
    if (c.bad_spend) dest.addr.spend_public_key = not_a_point;
    std::optional<nodara::account_public_address> change;
    // The copy is made after the keys above may have been spoiled, so the change address equals
    // the destination exactly. Without the flag there is no change address at all.
    if (c.to_change) change = dest.addr;
    // Index 3 needs four additional secrets; the last case supplies one too few.
    std::vector<crypto::secret_key> additional(std::string(c.name) == "missing additional key" ? 3 : 4);
    std::vector<crypto::public_key> pubs;
    std::vector<rct::key> amount_keys;
    crypto::public_key one_time{};
    crypto::view_tag tag{};
    // A new capture for each case means that a message logged by an earlier case cannot satisfy
    // this one.
    test_support::log_capture log;
    EXPECT_FALSE(dev.generate_output_ephemeral_keys(2, sender, c.bad_tx_pub ? not_a_point : tx_pub, tx_sec, dest,
                                                    change, 3, c.need_additional, additional, pubs, amount_keys,
                                                    one_time, true, tag))
        << c.name;
    EXPECT_TRUE(log.contains(c.expected)) << c.name << "\n" << log.text();
    EXPECT_EQ(log.text().find(sender_view), std::string::npos) << c.name;
    EXPECT_EQ(log.text().find(tx_secret), std::string::npos) << c.name;
  }
}

// --- ring-signature steps --------------------------------------------------------------------

TEST(SoftwareDevice, SigningResponsesMatchTheModel) {
  hw::device& dev = software_device();
  for (const auto& c : device_cases_of("clsag_sign")) {
    rct::key s;
    ASSERT_TRUE(dev.clsag_sign(key_from_hex(c.fields[0]), key_from_hex(c.fields[1]), key_from_hex(c.fields[2]),
                               key_from_hex(c.fields[3]), key_from_hex(c.fields[4]), key_from_hex(c.fields[5]), s));
    EXPECT_EQ(hex(s), c.fields[6]) << c.line;
  }
  for (const auto& c : device_cases_of("mlsag_sign")) {
    // The line holds the row count, the challenge and then three groups of that many values. With
    // 2 rows, xx is in fields 2 and 3, alpha in 4 and 5, and the expected ss in 6 and 7.
    const std::size_t rows = std::stoul(c.fields[0]);
    const rct::key ch = key_from_hex(c.fields[1]);
    // The result vector must already have one entry for each row, because mlsag_sign throws on a
    // wrong size and does not resize it.
    rct::keyV xx, alpha, ss(rows);
    for (std::size_t j = 0; j < rows; ++j) {
      xx.push_back(key_from_hex(c.fields[2 + j]));
      alpha.push_back(key_from_hex(c.fields[2 + rows + j]));
    }
    ASSERT_TRUE(dev.mlsag_sign(ch, xx, alpha, rows, rows, ss));
    for (std::size_t j = 0; j < rows; ++j) EXPECT_EQ(hex(ss[j]), c.fields[2 + 2 * rows + j]) << c.line;
  }
}

TEST(SoftwareDevice, MlsagSignChecksItsSizesInOrder) {
  hw::device& dev = software_device();
  const rct::key c = rct::identityKey;
  const rct::keyV two(2, rct::identityKey), one(1, rct::identityKey);
  // The first case has too many dsRows and three short vectors, and must report dsRows. The others
  // have a valid dsRows, even 0, and one vector of the wrong size, so the message must name that
  // vector.
  const struct {
    std::size_t rows, dsRows;
    rct::keyV xx, alpha, ss;
    const char* error;
  } cases[] = {
      {2, 3, one, one, one, "dsRows greater than rows"},  // before any size check
      {2, 2, one, two, two, "xx size does not match rows"},
      {2, 1, two, one, two, "alpha size does not match rows"},
      {2, 0, two, two, one, "ss size does not match rows"},
  };
  for (const auto& t : cases) {
    // mlsag_sign writes into ss, and the table is const, so each case works on a copy.
    rct::keyV ss = t.ss;
    test_support::log_capture log;
    try {
      dev.mlsag_sign(c, t.xx, t.alpha, t.rows, t.dsRows, ss);
      ADD_FAILURE() << t.error;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), t.error);
    }
    EXPECT_TRUE(log.contains(t.error));
  }
}

TEST(SoftwareDevice, PreparedNoncesAndImagesUseTheirOwnScalars) {
  hw::device& dev = software_device();
  // The base point is a random multiple of the generator, so results made with it cannot be
  // confused with results made with the generator itself.
  const rct::key H = rct::scalarmultBase(rct::skGen());
  const rct::key p = rct::skGen(), z = rct::skGen(), xx = rct::skGen();
  rct::key I, D, a, aG, aH;
  ASSERT_TRUE(dev.clsag_prepare(p, z, I, D, H, a, aG, aH));
  EXPECT_EQ(aG, rct::scalarmultBase(a));
  EXPECT_EQ(aH, rct::scalarmultKey(H, a));
  EXPECT_EQ(I, rct::scalarmultKey(H, p));
  EXPECT_EQ(D, rct::scalarmultKey(H, z));
  rct::key a2, aG2, aH2, image;
  ASSERT_TRUE(dev.mlsag_prepare(H, xx, a2, aG2, aH2, image));
  // Two signatures that share a nonce would reveal the secret key, so consecutive calls must not
  // return the same one.
  EXPECT_NE(a2, a) << "a fresh nonce each time";
  EXPECT_EQ(aG2, rct::scalarmultBase(a2));
  EXPECT_EQ(aH2, rct::scalarmultKey(H, a2));
  EXPECT_EQ(image, rct::scalarmultKey(H, xx));
  // This form returns only the nonce and its multiple of the generator. It overwrites the earlier
  // pair, so the check below must hold for the new values.
  ASSERT_TRUE(dev.mlsag_prepare_nonce(a2, aG2));
  EXPECT_EQ(aG2, rct::scalarmultBase(a2));

  const rct::keyV message{H, p, z};
  rct::key h1, h2, prehash;
  ASSERT_TRUE(dev.mlsag_hash(message, h1));
  ASSERT_TRUE(dev.clsag_hash(message, h2));
  EXPECT_EQ(h1, rct::hash_to_scalar(message));
  EXPECT_EQ(h2, h1);
  // The blob, its two sizes and the three output keys are arbitrary, and the result must depend on
  // the message list alone. It is compared with the plain hash, not with the hash reduced to a
  // scalar as above.
  ASSERT_TRUE(dev.mlsag_prehash("ignored", 9, 9, message, rct::ctkeyV(3), prehash));
  EXPECT_EQ(prehash, rct::fast_hash(message));
}

TEST(SoftwareDevice, PrefixHashIsTheChainsPrefixHash) {
  nodara::transaction_prefix tx;
  tx.version = 2;
  tx.unlock_time = 7;
  tx.extra = {1, 2, 3};
  crypto::hash first{}, second{};
  software_device().get_transaction_prefix_hash(tx, first);
  EXPECT_EQ(first, nodara::get_transaction_prefix_hash(tx));
  // One changed field must give another hash. This also shows that the second answer is computed
  // again and not repeated from the first call.
  tx.unlock_time = 8;
  software_device().get_transaction_prefix_hash(tx, second);
  EXPECT_NE(first, second);
}

TEST(SoftwareDevice, AmountEncryptionRoundTrips) {
  hw::device& dev = software_device();
  const rct::key shared = rct::skGen();
  for (const bool compact : {false, true}) {
    rct::ecdhTuple tuple{rct::skGen(), rct::amountToKey(123456789)};
    // Encoding and decoding both change the tuple in place, so the plain values are kept here for
    // comparison.
    const rct::ecdhTuple original = tuple;
    ASSERT_TRUE(dev.ecdhEncode(tuple, shared, compact));
    EXPECT_NE(tuple.amount, original.amount);
    ASSERT_TRUE(dev.ecdhDecode(tuple, shared, compact));
    // The amount is a 64-bit number in the first 8 bytes of the key. Only those bytes are
    // compared, since the compact form carries no more than that.
    EXPECT_EQ(0, std::memcmp(tuple.amount.bytes, original.amount.bytes, 8)) << compact;
    // The compact form does not carry the mask. Decoding puts in the one computed from the shared
    // secret, so the random mask chosen above is not restored. The full form gives back the
    // original mask.
    EXPECT_EQ(tuple.mask, compact ? dev.genCommitmentMask(shared) : original.mask) << compact;
  }
  EXPECT_EQ(dev.genCommitmentMask(shared), rct::genCommitmentMask(shared));
}

// --- identity, mode, lock and unsupported operations -------------------------------------------

TEST(SoftwareDevice, IdentityModeAndFixedAnswers) {
  // The name and mode are changed below, so the test uses a device of its own and not the shared
  // one.
  hw::core::device_default dev;
  EXPECT_EQ(dev.get_name(), "");
  EXPECT_EQ(dev.get_mode(), 0u);
  EXPECT_TRUE(dev.set_name("x"));
  EXPECT_EQ(dev.get_name(), "x");
  EXPECT_TRUE(dev.set_mode(hw::device::TRANSACTION_CREATE_FAKE));
  EXPECT_EQ(dev.get_mode(), 2u);
  EXPECT_FALSE(dev.as_bool());
  EXPECT_EQ(dev.get_type(), hw::device_type::software);
  EXPECT_EQ(dev.get_variant(), 0u);
  // The chain stops at the first call that returns false, so it passes only if all six run and
  // succeed.
  EXPECT_TRUE(dev.init() && dev.connect() && dev.disconnect() && dev.release() && dev.derivation_hook() &&
              dev.end_tx());
  EXPECT_FALSE(dev.has_capability_a());
  EXPECT_FALSE(dev.has_capability_b());
  EXPECT_TRUE(dev.has_capability_c());
  nodara::keypair pair;
  crypto::key_image image{};
  // This operation reports that it is unsupported by returning false, unlike the account key
  // getters, which throw.
  EXPECT_FALSE(dev.derive_output_key_image(nodara::account_keys(), crypto::public_key{}, crypto::key_derivation{}, 0,
                                           {}, pair, image));
}

TEST(SoftwareDevice, AccountsReferToTheirDeviceWithoutOwningIt) {
  const nodara::account_keys keys = random_account();
  EXPECT_EQ(&keys.get_device(), &software_device());
  {
    // Copying an account copies the reference, so both point to the same device. The end of this
    // block destroys the copy, and the device must still answer afterwards.
    const nodara::account_keys copy = keys;
    EXPECT_EQ(&copy.get_device(), &software_device());
  }
  EXPECT_EQ(keys.get_device().get_mode(), 0u) << "the device outlives the accounts that used it";
}

TEST(SoftwareDevice, AccountKeysCannotBeReadFromIt) {
  hw::core::device_default dev;
  nodara::account_public_address address;
  crypto::secret_key a, b;
  // The texts are compared in full, including the number after "device line". If that number
  // changes in the device's message, it has to change here too.
  const struct {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { dev.get_public_address(address); }, "device function not supported: get_public_address (device line 128)."},
      {[&] { dev.get_secret_keys(a, b); }, "device function not supported: get_secret_keys (device line 131)."},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(SoftwareDevice, LockIsReentrantForItsHolderAndExclusiveForOthers) {
  hw::core::device_default dev;
  dev.lock();
  // The lock counts its holds: lock makes one and try_lock a second. set_mode takes a third and
  // gives it back, so two unlock calls are needed before another thread can get in.
  EXPECT_TRUE(dev.try_lock());
  EXPECT_TRUE(dev.set_mode(2));  // takes the lock again on this thread
  // The flag starts as true, so the check below passes only if the other thread really ran and was
  // refused. Joining before the read makes sure that its answer is there.
  std::atomic<bool> other_got_it{true};
  std::thread([&] { other_got_it = dev.try_lock(); }).join();
  EXPECT_FALSE(other_got_it);
  dev.unlock();
  dev.unlock();
  std::thread([&] {
    other_got_it = dev.try_lock();
    // A lock belongs to the thread that took it, so this thread must release it before it ends.
    // Otherwise the device would be destroyed while still locked.
    if (other_got_it) dev.unlock();
  }).join();
  EXPECT_TRUE(other_got_it);
}

TEST(SoftwareDevice, BeginTxGivesAFreshReducedKeyAndKeyOperationsAreSeparate) {
  hw::device& dev = software_device();
  crypto::secret_key k1, k2;
  ASSERT_TRUE(dev.begin_tx(k1));
  ASSERT_TRUE(dev.begin_tx(k2));
  EXPECT_NE(k1, k2);
  crypto::public_key pub{};
  // An unreduced scalar is refused by this call, as the 0xff key showed earlier, so success proves
  // that begin_tx returned a reduced one.
  EXPECT_TRUE(dev.secret_key_to_public_key(k1, pub)) << "a reduced scalar";
  crypto::secret_key sum;
  ASSERT_TRUE(dev.sc_secret_add(sum, k1, k2));
  // The sum is computed again on the raw bytes with sc_add, so the device's result is checked
  // against the scalar arithmetic itself.
  unsigned char expected[32];
  sc_add(expected, k1.data, k2.data);
  EXPECT_EQ(0, std::memcmp(sum.data, expected, 32));
  crypto::secret_key recovered;
  // With the last argument true, the given key is used in place of a random one. It is already
  // reduced, so reducing it again changes nothing, and both the returned seed and the recovered
  // secret equal k1.
  const crypto::secret_key seed = dev.generate_keys(pub, recovered, k1, true);
  EXPECT_EQ(seed, k1);
  EXPECT_EQ(recovered, k1);
}

}  // namespace
