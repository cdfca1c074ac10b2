// Finding an account's outputs and computing their key images through the
// software device, against the independent model
// tests/models/output_scanning_model.py on random accounts: main address and
// subaddresses, transaction keys and additional keys, view tags, multisig and
// view-only accounts, and outputs that are not the account's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/crypto_ops.h"
#include "crypto/keys_test_util.h"
#include "device/device_default.h"
#include "nodara_basic/device/output_keys.h"
#include "nodara_basic/device/output_scanning.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/device/tx_prefix_hash_device.h"
#include "nodara_basic/nodara_format_utils.h"
#include "support/log_capture.h"

namespace {

using keys_test::from_hex;
using keys_test::hex;
using keys_test::secret_from_hex;

// The software device, counting the subaddress secrets it is asked for.
class counting_device : public hw::core::device_default {
 public:
  // Counts the request, then forwards it, so results stay those of the software device.
  crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& secret,
                                               const nodara::subaddress_index& index) override {
    ++subaddress_secret_requests;
    return device_default::get_subaddress_secret_key(secret, index);
  }
  // Grows over the whole process because the device is shared. A test that checks it must set it
  // to zero first.
  int subaddress_secret_requests = 0;
};

// One static device serves all tests, so it outlives the accounts that are bound to it and its
// counter carries over from test to test.
counting_device& counting_software_device() {
  static counting_device dev;
  return dev;
}

// One line of the model's output, parsed. The secret and image stay as hex text because they are
// only compared with hex() of the computed values. The mode is "main" when the transaction key's
// derivation matches and "foreign" when the output is not the account's; for other modes the
// additional key at output_index is the one that matches.
struct scan_case {
  std::string line;
  crypto::secret_key view, spend;
  nodara::subaddress_index index;
  std::string mode;
  std::size_t output_index = 0;
  crypto::public_key tx_key{};
  std::vector<crypto::public_key> additional;
  crypto::public_key out_key{};
  crypto::view_tag tag{};
  std::string secret, image;

  bool ours() const { return mode != "foreign"; }
};

// Runs the model with "seed count" as its arguments and parses one case from each line it prints.
// The same seed is passed on each run of a given test seed, so a failure can be repeated.
std::vector<scan_case> model_cases(std::uint64_t seed, int count) {
  std::vector<scan_case> out;
  for (const std::string& line : test_support::lines_of(
           test_support::run_python("output_scanning_model.py", std::to_string(seed) + " " + std::to_string(count)))) {
    std::istringstream in(line);
    // op takes up the leading word of the line and is not used further.
    std::string op, view, spend, mode, tx_key, additional, out_key, tag, secret, image;
    scan_case c;
    in >> op >> view >> spend >> c.index.major >> c.index.minor >> mode >> c.output_index >> tx_key >> additional >>
        out_key >> tag >> secret >> image;
    c.line = line;
    c.view = secret_from_hex(view);
    c.spend = secret_from_hex(spend);
    c.mode = mode;
    c.tx_key = from_hex<crypto::public_key>(tx_key);
    // The model writes "-" for an empty list. A blank field would be skipped by >> and shift the
    // fields after it. Otherwise the keys are separated by commas, and their order matters because
    // they are looked up by output index.
    if (additional != "-") {
      std::istringstream keys(additional);
      for (std::string key; std::getline(keys, key, ',');) c.additional.push_back(from_hex<crypto::public_key>(key));
    }
    c.out_key = from_hex<crypto::public_key>(out_key);
    // at(0) throws if the tag decodes to no bytes, where [0] would read past the end.
    c.tag.data = test_support::from_hex(tag).at(0);
    c.secret = secret;
    c.image = image;
    out.push_back(std::move(c));
  }
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void. A short list is reported, and the test goes on with the cases it has.
  EXPECT_EQ(out.size(), static_cast<std::size_t>(count));
  return out;
}

// Both public keys are computed from the given secrets, so the account is consistent and the model
// needs to supply only the secrets.
nodara::account_keys scanning_account_of(const crypto::secret_key& view, const crypto::secret_key& spend) {
  nodara::account_keys acc;
  acc.view_secret_key = view;
  acc.spend_secret_key = spend;
  acc.set_device(counting_software_device());
  EXPECT_TRUE(counting_software_device().secret_key_to_public_key(view, acc.account_address.view_public_key));
  EXPECT_TRUE(counting_software_device().secret_key_to_public_key(spend, acc.account_address.spend_public_key));
  return acc;
}

// Maps spend public keys to their indices, which is how a scan recognises an address. The main
// address is always present under {0, 0}; for a zero index it is the only entry, otherwise the
// case's subaddress joins it.
nodara::subaddress_map subaddresses_of(const nodara::account_keys& acc, const nodara::subaddress_index& index) {
  nodara::subaddress_map map{{acc.account_address.spend_public_key, {0, 0}}};
  if (!index.is_zero()) map.emplace(counting_software_device().get_subaddress_spend_public_key(acc, index), index);
  return map;
}

crypto::key_derivation derivation_of(const crypto::public_key& key, const crypto::secret_key& view) {
  crypto::key_derivation d;
  EXPECT_TRUE(counting_software_device().generate_key_derivation(key, view, d));
  return d;
}

// Makes distinct valid points from small numbers. The low 16 bits of n fill bytes 0 and 1, and
// byte 2 is 1, so with the other bytes zero the scalar is 65536 + n: n = 77 gives 65613. The set
// byte keeps the scalar nonzero even for n = 0.
crypto::public_key point_of(std::uint64_t n) {
  crypto::secret_key s;
  s.data[0] = static_cast<unsigned char>(n), s.data[1] = static_cast<unsigned char>(n >> 8), s.data[2] = 1;
  crypto::public_key p;
  EXPECT_TRUE(counting_software_device().secret_key_to_public_key(s, p));
  return p;
}

// Each model case goes through the key image helper, the precomputed check, a multisig variant
// and, for main addresses, the scan of a whole transaction. These must agree on whether the output
// belongs to the account.
TEST(OutputScanning, KeyImagesAndOwnershipMatchTheModel) {
  for (const scan_case& c : model_cases(test_support::test_seed(), 36)) {
    SCOPED_TRACE(c.line);
    const nodara::account_keys acc = scanning_account_of(c.view, c.spend);
    const nodara::subaddress_map map = subaddresses_of(acc, c.index);

    nodara::keypair pair;
    crypto::key_image image{};
    // The return value itself is the ownership answer: false for a foreign output, whose secret
    // and image are then not compared.
    ASSERT_EQ(nodara::generate_key_image_helper(acc, map, c.out_key, c.tx_key, c.additional, c.output_index, pair,
                                                image, counting_software_device()),
              c.ours());
    if (c.ours()) {
      EXPECT_EQ(hex(pair.secret_key.data, 32), c.secret);
      EXPECT_EQ(hex(pair.public_key), hex(c.out_key));
      EXPECT_EQ(hex(image), c.image);
    }

    // The precomputed form with the output's view tag finds the same index;
    // a wrong tag hides the output whichever derivation would have matched.
    std::vector<crypto::key_derivation> additional;
    // One derivation per additional key, in the same order, because the check picks the one at
    // output_index.
    for (const crypto::public_key& key : c.additional) additional.push_back(derivation_of(key, c.view));
    const crypto::key_derivation main = derivation_of(c.tx_key, c.view);
    const auto found = nodara::is_out_to_acc_precomp(map, c.out_key, main, additional, c.output_index,
                                                     counting_software_device(), c.tag);
    ASSERT_EQ(found.has_value(), c.ours());
    if (found) {
      EXPECT_EQ(found->index, c.index);
      // The derivation returned tells which key matched, and the caller needs that one to derive
      // the output's secret.
      EXPECT_EQ(found->derivation, c.mode == "main" ? main : additional.at(c.output_index));
    }
    // Flipping the lowest bit always gives a different tag, whatever the right one is.
    const crypto::view_tag wrong{static_cast<unsigned char>(c.tag.data ^ 1)};
    EXPECT_FALSE(nodara::is_out_to_acc_precomp(map, c.out_key, main, additional, c.output_index, counting_software_device(),
                                               wrong));

    // A multisig account whose shares add up to the spend secret derives the
    // same key pair through the public-key path.
    if (c.ours()) {
      // sc_sub computes modulo the group order, so with share1 = 7 the second share is spend - 7
      // and the two add up to the spend secret again. The copy leaves acc untouched for the checks
      // below.
      nodara::account_keys multisig = acc;
      crypto::secret_key share1, share2;
      share1.data[0] = 7;
      sc_sub(share2.data, c.spend.data, share1.data);
      multisig.multisig_keys = {share1, share2};
      nodara::keypair multisig_pair;
      crypto::key_image multisig_image{};
      ASSERT_TRUE(nodara::generate_key_image_helper(multisig, map, c.out_key, c.tx_key, c.additional,
                                                    c.output_index, multisig_pair, multisig_image,
                                                    counting_software_device()));
      EXPECT_EQ(hex(multisig_image), c.image);
    }

    // The main-address tests of a wallet scanning a whole transaction.
    if (!c.index.is_zero()) continue;
    // This form takes no subaddress map, so it can only recognise the main address, which is why
    // subaddress cases were skipped above. Dropping the tag on the next line removes the pre-test
    // but must not change the answer.
    EXPECT_EQ(nodara::is_out_to_acc(acc, c.out_key, c.tx_key, c.additional, c.output_index, c.tag), c.ours());
    EXPECT_EQ(nodara::is_out_to_acc(acc, c.out_key, c.tx_key, c.additional, c.output_index, std::nullopt), c.ours());

    nodara::transaction tx;
    tx.version = 2;
    // There must be enough outputs to include output_index and to match the additional keys one to
    // one. With output_index 2 and no additional keys this gives 3.
    const std::size_t n_out = std::max(c.output_index + 1, c.additional.size());
    for (std::size_t i = 0; i < n_out; ++i) {
      nodara::tx_out out;
      // Amounts differ by position, so the total found shows which output was counted: index 2
      // gives 1002.
      out.amount = 1000 + i;
      // Only the output under test carries a view tag. The others are plain keys of unrelated
      // points, so the scan meets both target types in one transaction.
      out.target = i == c.output_index ? nodara::txout_target_variant(nodara::txout_to_tagged_key{c.out_key, c.tag})
                                       : nodara::txout_target_variant(nodara::txout_to_key{point_of(i)});
      tx.vout.push_back(out);
    }
    ASSERT_TRUE(nodara::add_tx_pub_key_to_extra(tx, c.tx_key));
    if (!c.additional.empty()) {
      ASSERT_TRUE(nodara::add_additional_tx_pub_keys_to_extra(tx.extra, c.additional));
    }
    // The starting values show how results are delivered: found indices are appended after the 99,
    // while the 5 in money is overwritten. A foreign output therefore leaves {99} and 0.
    std::vector<std::size_t> outs{99};
    std::uint64_t money = 5;
    ASSERT_TRUE(nodara::lookup_acc_outs(acc, tx, outs, money));
    EXPECT_EQ(outs, c.ours() ? std::vector<std::size_t>({99, c.output_index}) : std::vector<std::size_t>({99}));
    EXPECT_EQ(money, c.ours() ? 1000 + c.output_index : 0u);
  }
}

TEST(OutputScanning, ViewTagPreTestWithAndWithoutDevice) {
  crypto::secret_key view;
  view.data[0] = 9;
  const crypto::key_derivation d = derivation_of(point_of(3), view);
  crypto::view_tag tag;
  crypto::derive_view_tag(d, 5, tag);
  // The device is optional here, so the null pointer and the software device must give the same
  // answers.
  for (hw::device* dev : {static_cast<hw::device*>(nullptr), static_cast<hw::device*>(&counting_software_device())}) {
    // An output without a tag cannot be ruled out, so the pre-test lets it through.
    EXPECT_TRUE(nodara::out_can_be_to_acc(std::nullopt, d, 5, dev));
    EXPECT_TRUE(nodara::out_can_be_to_acc(tag, d, 5, dev));
    // flip runs through 1, 2, 4 up to 128, so each single-bit change of the tag is tried.
    for (unsigned flip = 1; flip < 256; flip <<= 1)
      EXPECT_FALSE(nodara::out_can_be_to_acc(crypto::view_tag{static_cast<unsigned char>(tag.data ^ flip)}, d, 5, dev));
  }
}

TEST(OutputScanning, RefusesAdditionalKeyListsOfTheWrongLength) {
  crypto::secret_key view, spend;
  view.data[0] = 11, spend.data[0] = 12;
  const nodara::account_keys acc = scanning_account_of(view, spend);
  const nodara::subaddress_map map = subaddresses_of(acc, {0, 0});
  const crypto::key_derivation d = derivation_of(point_of(1), view);
  test_support::log_capture log;

  // The output index equals the number of additional derivations.
  EXPECT_FALSE(nodara::is_out_to_acc_precomp(map, point_of(2), d, {d, d}, 2, counting_software_device(), std::nullopt));
  EXPECT_TRUE(log.contains("wrong number of additional derivations"));

  // The same limit with keys instead of derivations: one key, index 1.
  EXPECT_FALSE(nodara::is_out_to_acc(acc, point_of(2), point_of(1), {point_of(4)}, 1, std::nullopt));
  EXPECT_TRUE(log.contains("wrong number of additional tx pubkeys"));

  // Two outputs but one additional key. This overload is given the keys directly, so nothing has
  // to be put into the extra field.
  nodara::transaction tx;
  tx.vout.resize(2);
  for (auto& out : tx.vout) out.target = nodara::txout_to_key{point_of(5)};
  std::vector<std::size_t> outs;
  std::uint64_t money = 0;
  EXPECT_FALSE(nodara::lookup_acc_outs(acc, tx, point_of(1), {point_of(4)}, outs, money));
  EXPECT_TRUE(log.contains("wrong number of additional pubkeys"));

  // A script hash target holds no output key. The additional list is empty this time, so its
  // length cannot be what causes the refusal.
  tx.vout[1].target = nodara::txout_to_scripthash{};
  EXPECT_FALSE(nodara::lookup_acc_outs(acc, tx, point_of(1), {}, outs, money));
  EXPECT_TRUE(log.contains("unable to get output public key from transaction out"));

  // No transaction key in the extra: nothing to scan with.
  EXPECT_FALSE(nodara::lookup_acc_outs(acc, tx, outs, money));
}

TEST(OutputScanning, ViewOnlyAccountGetsTheOutputKeyWithAZeroSecret) {
  crypto::secret_key view, spend;
  view.data[0] = 21, spend.data[0] = 22;
  const nodara::account_keys full = scanning_account_of(view, spend);
  nodara::account_keys view_only = full;
  // A zero spend secret is what marks the account as view-only.
  view_only.spend_secret_key = crypto::zero_secret_key;

  const crypto::public_key out_key = point_of(77);  // not checked for a view-only account
  nodara::keypair pair;
  crypto::key_image image{};
  ASSERT_TRUE(nodara::generate_key_image_helper_precomp(view_only, out_key, derivation_of(point_of(1), view), 0,
                                                        {0, 0}, pair, image, counting_software_device()));
  EXPECT_EQ(pair.public_key, out_key);
  EXPECT_TRUE(pair.secret_key == crypto::zero_secret_key);
  // The call succeeds although no spend secret is known, and the image is just what the device
  // computes from the zero secret. Callers recognise this case by the zero secret in the pair.
  crypto::key_image expected{};
  counting_software_device().generate_key_image(out_key, crypto::zero_secret_key, expected);
  EXPECT_EQ(image, expected);
}

TEST(OutputScanning, MainAddressNeverAsksForASubaddressSecret) {
  crypto::secret_key view, spend, tx_secret;
  view.data[0] = 31, spend.data[0] = 32, tx_secret.data[0] = 33;
  const nodara::account_keys acc = scanning_account_of(view, spend);
  crypto::public_key tx_key;
  ASSERT_TRUE(counting_software_device().secret_key_to_public_key(tx_secret, tx_key));
  const crypto::key_derivation d = derivation_of(tx_key, view);
  crypto::public_key out_key;
  // Builds the one-time key a sender would make for output 3 of the main address. The derivation
  // from the transaction key and view secret equals the sender's, so acc really owns this output.
  ASSERT_TRUE(counting_software_device().derive_public_key(d, 3, acc.account_address.spend_public_key, out_key));

  // The shared device may have counted requests from earlier tests.
  counting_software_device().subaddress_secret_requests = 0;
  nodara::keypair pair;
  crypto::key_image image{};
  ASSERT_TRUE(nodara::generate_key_image_helper_precomp(acc, out_key, d, 3, {0, 0}, pair, image, counting_software_device()));
  EXPECT_EQ(counting_software_device().subaddress_secret_requests, 0);

  // A claimed subaddress the output does not pay is refused after the check.
  test_support::log_capture log;
  // With index {0, 1} the subaddress secret goes into the derived key, which then no longer
  // matches out_key. The mismatch shows only after that secret has been requested, hence the count
  // of 1.
  EXPECT_FALSE(nodara::generate_key_image_helper_precomp(acc, out_key, d, 3, {0, 1}, pair, image, counting_software_device()));
  EXPECT_EQ(counting_software_device().subaddress_secret_requests, 1);
  EXPECT_TRUE(log.contains("key image helper precomp: given output pubkey doesn't match the derived one"));

  // An output of another account.
  EXPECT_FALSE(nodara::generate_key_image_helper(acc, subaddresses_of(acc, {0, 0}), point_of(8), tx_key, {}, 3, pair,
                                                 image, counting_software_device()));
  // This helper looks up ownership itself, so it fails with its own text before it reaches the key
  // comparison of the precomputed form.
  EXPECT_TRUE(log.contains("key image helper: given output pubkey doesn't seem to belong to this address"));
}

// Secrets 1 and 2 give the points G and 2G, so adding g to itself must give g2.
TEST(OutputScanning, AddPublicKeyAddsPointsAndNamesTheUndecodableOne) {
  crypto::secret_key one, two;
  one.data[0] = 1, two.data[0] = 2;
  crypto::public_key g, g2;
  ASSERT_TRUE(counting_software_device().secret_key_to_public_key(one, g));
  ASSERT_TRUE(counting_software_device().secret_key_to_public_key(two, g2));
  crypto::public_key sum;
  nodara::add_public_key(sum, g, g);
  EXPECT_EQ(sum, g2);
  nodara::add_public_key(g, g, g);  // the result may be the first key
  EXPECT_EQ(g, g2);

  // Counts the first byte up from 0 until the bytes no longer decode as a point, so no particular
  // bad encoding has to be written down.
  crypto::public_key bad{};
  while (crypto::check_key(bad)) ++bad.data[0];
  // The number in the text tells which key failed: 96 for the second argument, 97 for the first.
  // When both are bad the text says 96, so the second is decoded first.
  const struct {
    crypto::public_key first, second;
    const char* text;
  } cases[] = {{bad, bad, "ge_frombytes_vartime failed at 96"},
               {g2, bad, "ge_frombytes_vartime failed at 96"},
               {bad, g2, "ge_frombytes_vartime failed at 97"}};
  for (const auto& c : cases) {
    try {
      nodara::add_public_key(sum, c.first, c.second);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(OutputScanning, PrefixHashThroughTheDeviceIsTheOrdinaryOne) {
  nodara::transaction tx;
  tx.version = 2;
  tx.vout.push_back(nodara::tx_out{5, nodara::txout_to_key{point_of(1)}});
  tx.extra = {1, 2, 3};
  crypto::hash h{};
  nodara::get_transaction_prefix_hash(tx, h, counting_software_device());
  EXPECT_EQ(h, nodara::get_transaction_prefix_hash(tx));
  // The form that returns the hash must agree as well as the one that fills a parameter.
  EXPECT_EQ(nodara::get_transaction_prefix_hash(tx, counting_software_device()), nodara::get_transaction_prefix_hash(tx));
}

}  // namespace
