// Construction of signed transactions: version 1 with ring signatures and
// version 2 with RingCT, to standard addresses and subaddresses, with change,
// several destinations and view tags. Every transaction built must parse,
// pass the semantic checks, verify with its rings, and pay each receiving
// wallet what was sent, as the wallet's own scan finds and decodes it. Then
// the transaction key and additional keys, the payment id handling, the
// order of inputs and outputs, and the refusals with their messages.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/hash8.h"
#include "device/device.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/payment_id_nonce.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/tx_construction.h"
#include "nodara_core/tx_verification_utils.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_verify.h"
#include "support/log_capture.h"
#include "support/test_wallet.h"

namespace {

using nodara::tx_destination_entry;
using nodara::tx_source_entry;
using test_support::test_wallet;

// The default for construct and kind_case. With it one input gives a RctFull signature and several
// give RctSimple, as the kind cases expect; a case that needs bulletproofs passes its own config.
constexpr rct::RCTConfig BORROMEAN{rct::RangeBorromean, 0};

// The static local is built at the first call and then shared, so owned_source and construct see
// the same keys wherever a test names the sender. alice and bob work the same way, and the tests
// rely on the three wallets having different addresses.
const test_wallet& sender() {
  static const test_wallet wallet;
  return wallet;
}
const test_wallet& alice() {
  static const test_wallet wallet;
  return wallet;
}
const test_wallet& bob() {
  static const test_wallet wallet;
  return wallet;
}

// An output of `amount` paying `owner` at the subaddress (major, minor), as
// output 0 of a transaction of its own, in a ring of `ring_size` members
// whose other members are random points; the real one sits at `real`.
tx_source_entry owned_source(const test_wallet& owner, std::uint64_t amount, bool rct, std::size_t ring_size = 4,
                             std::size_t real = 1, std::uint32_t major = 0, std::uint32_t minor = 0) {
  // The indices (0, 0) name the main address; a non-zero major or minor index makes it a
  // subaddress, which changes how the transaction public key is formed below.
  const nodara::account_public_address to = owner.address(major, minor);
  const bool subaddress = major != 0 || minor != 0;
  crypto::public_key r_pub{};
  crypto::secret_key r;
  crypto::generate_keys(r_pub, r);
  // A subaddress has view key C = a*D, with a the owner's view secret and D the subaddress spend
  // key. Publishing r*D instead of r*G lets the owner compute a*(r*D) = r*C, the same point the
  // next derivation takes from C and r. With r*G the owner's scan would not find the output.
  if (subaddress) r_pub = rct::rct2pk(rct::scalarmultKey(rct::pk2rct(to.spend_public_key), rct::sk2rct(r)));
  crypto::key_derivation derivation{};
  EXPECT_TRUE(crypto::generate_key_derivation(to.view_public_key, r, derivation));
  crypto::public_key out_key{};
  // The output index 0 goes into the one-time key, so it has to agree with real_output_in_tx_index
  // below; otherwise the key image derived from this source would belong to another key.
  EXPECT_TRUE(crypto::derive_public_key(derivation, 0, to.spend_public_key, out_key));

  tx_source_entry src;
  src.amount = amount;
  src.rct = rct;
  src.real_tx_pub_key = r_pub;
  src.real_output_in_tx_index = 0;
  src.real_output = real;
  // A visible amount gets the mask one, so its commitment is G + amount*H, which can be worked out
  // from the amount alone. A hidden amount gets a random mask.
  src.mask = rct ? rct::skGen() : rct::identityKey;
  // `real` must be below `ring_size`, or no member would be the owner's output. The defaults give
  // a ring of four with the real output second.
  for (std::size_t n = 0; n < ring_size; ++n) {
    rct::ctkey member;
    if (n == real) {
      member.dest = rct::pk2rct(out_key);
      member.mask = rct::commitAmount(src.mask, amount);
    } else {
      member.dest = rct::pkGen();
      member.mask = rct::pkGen();
    }
    // The global indices rise strictly, as the relative offsets of an input need: a ring of four
    // has 1000, 1037, 1074 and 1111. expect_valid compares these with the offsets read back from
    // the transaction.
    src.outputs.emplace_back(1000 + 37 * n, member);
  }
  return src;
}

// Change is nothing special here: a test pays change by adding a destination to the sender's own
// address, and construct names that address as the change address.
tx_destination_entry pay(const test_wallet& to, std::uint64_t amount, std::uint32_t major = 0,
                         std::uint32_t minor = 0) {
  tx_destination_entry d;
  d.amount = amount;
  d.addr = to.address(major, minor);
  d.is_subaddress = major != 0 || minor != 0;
  return d;
}

// The result of one call of construct. The other fields are worth reading when `ok` is true, so
// the tests assert it first.
struct built {
  bool ok = false;
  nodara::transaction tx;
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional_keys;
};

// Sources and destinations are taken by non-const reference because construction works on the
// caller's lists. The sources come back in the order of the inputs, so a check made after this
// call can pair sources[i] with vin[i].
built construct(std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations, bool rct,
                const rct::RCTConfig& config = BORROMEAN, bool view_tags = false,
                const std::vector<std::uint8_t>& extra = {}, bool with_change = true,
                const test_wallet& from = sender()) {
  built b;
  // This only tells construction which address counts as change and adds no destination. A list
  // without the sender's address therefore has no change output, even with `with_change` true.
  const std::optional<nodara::account_public_address> change =
      with_change ? std::optional<nodara::account_public_address>(from.address()) : std::nullopt;
  b.ok = nodara::construct_tx_generating_keys(from.keys(), from.subaddresses(), sources, destinations, change, extra,
                                              b.tx, b.tx_key, b.additional_keys, rct, config, view_tags);
  return b;
}

// The rings of the sources in the orientation expansion takes: one per input.
rct::ctkeyM rings_of(const std::vector<tx_source_entry>& sources) {
  // Take the rings after construct, not before: construction reorders the sources, and expansion
  // pairs ring i with input i.
  rct::ctkeyM rings;
  for (const tx_source_entry& src : sources) {
    rings.emplace_back();
    for (const auto& member : src.outputs) rings.back().push_back(member.second);
  }
  return rings;
}

// Parses the transaction's blob afresh, as a node receives it, and checks
// the semantics (unless hf_version is 0) and every ring signature.
void expect_valid(const nodara::transaction& built_tx, const std::vector<tx_source_entry>& sources,
                  std::uint8_t hf_version) {
  const nodara::blobdata blob = nodara::tx_to_blob(built_tx);
  nodara::transaction tx;
  // ASSERT in a void helper leaves only this helper. The calling test is marked as failed but runs
  // on.
  ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), tx, true));
  // Writing the parsed transaction again must give the same bytes, so nothing is lost or
  // normalised between the builder's object and the wire form.
  EXPECT_EQ(nodara::tx_to_blob(tx), blob);
  EXPECT_EQ(nodara::get_transaction_hash(tx), nodara::get_transaction_hash(built_tx));
  EXPECT_EQ(tx.unlock_time, 0u);
  // Fatal, because the loops below index both lists with the same i.
  ASSERT_EQ(tx.vin.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& in = std::get<nodara::txin_to_key>(tx.vin[i]);
    std::vector<std::uint64_t> indices;
    for (const auto& member : sources[i].outputs) indices.push_back(member.first);
    // The wire holds each ring index as a difference from the one before. Turned back to absolute,
    // the values must be the ones the source named, for example 1000, 1037, 1074 and 1111.
    EXPECT_EQ(nodara::relative_offsets_to_absolute(in.key_offsets), indices);
  }

  nodara::tx_verification_context tvc{};
  // Zero stands for a transaction that no set of chain rules should be asked about; the signatures
  // are still checked below.
  if (hf_version != 0) {
    EXPECT_TRUE(nodara::ver_non_input_consensus(tx, tvc, hf_version));
  }

  const crypto::hash prefix_hash = nodara::get_transaction_prefix_hash(tx);
  if (tx.version == 1) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      std::vector<crypto::public_key> keys;
      for (const auto& member : sources[i].outputs) keys.push_back(rct::rct2pk(member.second.dest));
      std::vector<const crypto::public_key*> ptrs;
      // The pointers are gathered in a second loop, after `keys` has its final size. Taken during
      // the first loop, they could dangle when push_back moves the vector's storage.
      for (const auto& key : keys) ptrs.push_back(&key);
      EXPECT_TRUE(crypto::check_ring_signature(prefix_hash, std::get<nodara::txin_to_key>(tx.vin[i]).k_image,
                                               ptrs.data(), ptrs.size(), tx.signatures[i].data()))
          << "input " << i;
    }
    return;
  }
  // The parsed signature lacks the message, the rings and the key images, as the wire does not
  // carry them. Expansion fills them in from the prefix hash, the rings and the inputs;
  // verification before this step would have nothing to check against.
  ASSERT_TRUE(nodara::Blockchain::expand_transaction_2(tx, prefix_hash, rings_of(sources)));
  // The full type has one signature over all inputs and its own verifier, whose flag selects the
  // semantic half (true) or the ring-signature half (false). The simple types have a separate
  // function for each half, so both branches check both halves.
  if (tx.rct_signatures.type == rct::RctFull) {
    EXPECT_TRUE(rct::verRct(tx.rct_signatures, true));
    EXPECT_TRUE(rct::verRct(tx.rct_signatures, false));
  } else {
    EXPECT_TRUE(rct::verRctSemanticsSimple(tx.rct_signatures));
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(tx.rct_signatures));
  }
}

// What each wallet receives, by subaddress.
std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> received(const test_wallet& w,
                                                                                 const nodara::transaction& tx) {
  std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> result;
  // A multimap keeps two outputs paid to the same subaddress as two entries, so a duplicated
  // payment shows up in a comparison. A wallet that was paid nothing gives an empty map.
  for (const auto& out : w.scan(tx)) result.emplace(std::make_pair(out.subaddress.major, out.subaddress.minor), out.amount);
  return result;
}

using receipts = std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t>;

// --- kinds of transactions ------------------------------------------------------

struct kind_case {
  // Also used as the suffix of the test's name, so it must be unique and made of letters, digits
  // and underscores.
  const char* name;
  bool rct;
  std::size_t inputs;
  bool view_tags;
  std::uint8_t expected_type;
  // The hard-fork version whose rules expect_valid applies to the finished transaction; 0 skips
  // those rules.
  std::uint8_t hf_version;
  rct::RCTConfig config = BORROMEAN;
};

// GoogleTest finds this overload through the namespace of kind_case and prints the case's name in
// a failure, not the raw bytes of the struct.
void PrintTo(const kind_case& c, std::ostream* out) { *out << c.name; }

class TxConstructionKinds : public ::testing::TestWithParam<kind_case> {};

TEST_P(TxConstructionKinds, PaysEveryDestinationAndVerifies) {
  const kind_case& c = GetParam();
  std::vector<tx_source_entry> sources;
  // Each input has its own amount, and the real output moves to another ring position with i, so a
  // mix-up of inputs or of ring positions would break the signatures or the sums.
  for (std::size_t i = 0; i < c.inputs; ++i) sources.push_back(owned_source(sender(), 5000 + i, c.rct, 4, i % 4));
  // The sum of 5000 + i over the inputs. For three inputs it is 15000 + 3*2/2 = 15003, which is
  // 5000 + 5001 + 5002.
  const std::uint64_t in_total = 5000 * c.inputs + c.inputs * (c.inputs - 1) / 2;
  // The change is what is left after 1200 + 700 and the fee. With one input of 5000 it is 5000 -
  // 1900 - 55 = 3045.
  std::vector<tx_destination_entry> destinations = {pay(alice(), 1200), pay(bob(), 700, 0, 2),
                                                    pay(sender(), in_total - 1900 - 55)};  // change; fee 55
  built b;
  b = construct(sources, destinations, c.rct, c.config, c.view_tags);
  ASSERT_TRUE(b.ok) << c.name;
  EXPECT_EQ(b.tx.version, c.rct ? 2u : 1u);
  EXPECT_EQ(b.tx.rct_signatures.type, c.expected_type);
  expect_valid(b.tx, sources, c.hf_version);

  // Each scan must find exactly the one payment meant for that wallet, with its amount decoded and
  // under the right subaddress. An additional output found would fail the comparison just as a
  // lost one would.
  EXPECT_EQ(received(alice(), b.tx), (receipts{{{0, 0}, 1200}}));
  EXPECT_EQ(received(bob(), b.tx), (receipts{{{0, 2}, 700}}));
  EXPECT_EQ(received(sender(), b.tx), (receipts{{{0, 0}, in_total - 1955}}));
  EXPECT_EQ(nodara::get_tx_fee(b.tx), 55u);
  for (const nodara::tx_out& out : b.tx.vout) {
    // The target type has to follow the view_tags flag on every output, the change included.
    EXPECT_EQ(std::holds_alternative<nodara::txout_to_tagged_key>(out.target), c.view_tags);
    if (c.rct) {
      // In version 2 the clear amount field is zero. The real amount travels encrypted in the
      // signature, where the wallet scans above decoded it.
      EXPECT_EQ(out.amount, 0u);
    }
  }
}

// The type follows from the config and the number of inputs: Borromean proofs give RctFull for one
// input and RctSimple for more, while padded bulletproofs give RctBulletproofPlus or RctClsag by
// the second number of the config, whatever the number of inputs.
INSTANTIATE_TEST_SUITE_P(
    , TxConstructionKinds,
    ::testing::Values(kind_case{"v1_one_input", false, 1, false, rct::RctNone, 1},
                      kind_case{"v1_three_inputs", false, 3, false, rct::RctNone, 1},
                      kind_case{"full_one_input", true, 1, false, rct::RctFull, 5},
                      kind_case{"simple_two_inputs", true, 2, false, rct::RctSimple, 5},
                      // Borromean proofs with view tags: no hard-fork version
                      // takes the pair, so only the signatures are checked.
                      kind_case{"simple_three_inputs_view_tags", true, 3, true, rct::RctSimple, 0},
                      kind_case{"bulletproof_plus_one_input", true, 1, true, rct::RctBulletproofPlus, 16,
                                {rct::RangeBulletproofPadded, 4}},
                      kind_case{"bulletproof_plus_two_inputs", true, 2, true, rct::RctBulletproofPlus, 16,
                                {rct::RangeBulletproofPadded, 4}},
                      kind_case{"clsag_bulletproof_three_inputs", true, 3, false, rct::RctClsag, 13,
                                {rct::RangeBulletproofPadded, 3}}),
    [](const ::testing::TestParamInfo<kind_case>& info) { return std::string(info.param.name); });

// --- address classification ----------------------------------------------------------

TEST(TxConstruction, ClassifyAddressesCountsDistinctNonChangeAddresses) {
  // A destination counts as change when its address equals this one, so the pay(sender(), ...)
  // entries in the cases add to neither count.
  const auto change = std::optional<nodara::account_public_address>(sender().address());
  // The counts are of addresses, not outputs. Two payments to alice's (0, 1) give one subaddress,
  // while alice's (0, 1) and bob's (1, 0) give two.
  struct {
    std::vector<tx_destination_entry> destinations;
    std::size_t standard, sub;
  } cases[] = {
      {{pay(alice(), 1), pay(sender(), 2)}, 1, 0},
      {{pay(alice(), 1), pay(alice(), 2), pay(sender(), 3)}, 1, 0},  // duplicates count once
      {{pay(alice(), 1, 0, 1), pay(alice(), 2, 0, 1)}, 0, 1},
      {{pay(alice(), 1, 0, 1), pay(bob(), 2)}, 1, 1},
      {{pay(alice(), 1, 0, 1), pay(bob(), 2, 1, 0), pay(sender(), 3)}, 0, 2},
      {{pay(sender(), 3)}, 0, 0},
  };
  for (const auto& c : cases) {
    // Both start at a value that no case expects, so a count the function failed to write would be
    // noticed.
    std::size_t standard = 9, sub = 9;
    nodara::account_public_address single{};
    nodara::classify_addresses(c.destinations, change, standard, sub, single);
    EXPECT_EQ(standard, c.standard);
    EXPECT_EQ(sub, c.sub);
    // The single subaddress is checked where exactly one was counted. In the cases above that one
    // is always alice's (0, 1).
    if (c.sub == 1) {
      EXPECT_EQ(single, alice().address(0, 1));
    }
  }
}

TEST(TxConstruction, SingleDestinationViewKey) {
  const auto change = std::optional<nodara::account_public_address>(sender().address());
  // The expected result where no one address can be named: two different paid addresses, or no
  // destination and no change address.
  const crypto::public_key none{};
  // Several outputs to one address still give that address's key. Change is ignored as long as
  // someone else is paid, and becomes the answer when it is the sole destination.
  struct {
    std::vector<tx_destination_entry> destinations;
    std::optional<nodara::account_public_address> change;
    crypto::public_key expected;
  } cases[] = {
      {{pay(alice(), 1), pay(sender(), 2)}, change, alice().address().view_public_key},
      {{pay(alice(), 1), pay(alice(), 2)}, change, alice().address().view_public_key},
      {{pay(alice(), 1), pay(bob(), 2)}, change, none},
      {{pay(alice(), 1), pay(bob(), 0)}, change, alice().address().view_public_key},  // zero amounts do not count
      {{pay(sender(), 2)}, change, sender().address().view_public_key},               // only change is paid
      {{}, std::nullopt, none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nodara::single_destination_view_key(c.destinations, c.change), c.expected);
}

TEST(TxConstruction, OwnedSubaddressIndex) {
  const auto& keys = sender().keys();
  // The function returns an optional. An empty one compares unequal to an index, so this also
  // fails if the address is not recognised at all.
  EXPECT_EQ(nodara::owned_subaddress_index(sender().address(), sender().subaddresses(), keys),
            (nodara::subaddress_index{0, 0}));
  EXPECT_EQ(nodara::owned_subaddress_index(sender().address(1, 0), sender().subaddresses(), keys),
            (nodara::subaddress_index{1, 0}));
  // Another account's address must give no index, not a default of (0, 0), which would pass for
  // the sender's main address.
  EXPECT_FALSE(nodara::owned_subaddress_index(alice().address(), sender().subaddresses(), keys));
  // A subaddress missing from the map is not recognised.
  EXPECT_FALSE(nodara::owned_subaddress_index(sender().address(5, 5), sender().subaddresses(), keys));
}

// --- transaction keys ------------------------------------------------------------

TEST(TxConstruction, OneStandardDestinationWithChangeUsesRGAndADummyPaymentId) {
  std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
  // The two payments add up to 900 of the 1000 put in. The second goes to the change address, so
  // alice is the one paid address and her view key can encrypt the dummy id.
  std::vector<tx_destination_entry> destinations = {pay(alice(), 600), pay(sender(), 300)};
  const built b = construct(sources, destinations, true);
  ASSERT_TRUE(b.ok);
  EXPECT_TRUE(b.additional_keys.empty());
  crypto::public_key rG{};
  // With no subaddress among the destinations the public key in the extra field is plain r*G, so
  // it can be recomputed from the returned secret key alone.
  ASSERT_TRUE(crypto::secret_key_to_public_key(b.tx_key, rG));
  EXPECT_EQ(nodara::get_tx_pub_key_from_extra(b.tx), rG);
  EXPECT_TRUE(nodara::get_additional_tx_pub_keys_from_extra(b.tx).empty());

  std::vector<nodara::tx_extra_field> fields;
  ASSERT_TRUE(nodara::parse_tx_extra(b.tx.extra, fields));
  nodara::tx_extra_nonce nonce;
  ASSERT_TRUE(nodara::find_tx_extra_field_by_type(fields, nonce));
  // Holds the encrypted id at first; the device call below changes it in place. Encryption is an
  // XOR with a pad made from a shared secret, so the same call decrypts: alice's view secret with
  // r*G gives the secret the sender had from r and her view public key.
  crypto::hash8 pid{};
  ASSERT_TRUE(nodara::get_encrypted_payment_id_from_nonce(nonce.nonce, pid));
  // Alice, the one paid address, decrypts it to eight zero bytes.
  ASSERT_TRUE(alice().keys().get_device().encrypt_payment_id(pid, rG, alice().keys().view_secret_key));
  EXPECT_EQ(pid, crypto::hash8{});
}

TEST(TxConstruction, OneSubaddressDestinationUsesRTimesItsSpendKey) {
  // Both forms are tried because change is the sender's main address: its presence must not turn
  // this into a mixed payment that needs additional keys.
  for (bool with_change : {true, false}) {
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
    std::vector<tx_destination_entry> destinations = {pay(alice(), 600, 1, 0)};
    if (with_change) destinations.push_back(pay(sender(), 300));
    const built b = construct(sources, destinations, true, BORROMEAN, false, {}, with_change);
    ASSERT_TRUE(b.ok);
    // The public key is r times the subaddress spend key, not r*G, as in owned_source. Alice's
    // scan finds her output through it without any additional key.
    const rct::key expected = rct::scalarmultKey(rct::pk2rct(alice().address(1, 0).spend_public_key), rct::sk2rct(b.tx_key));
    EXPECT_EQ(nodara::get_tx_pub_key_from_extra(b.tx), rct::rct2pk(expected));
    EXPECT_TRUE(nodara::get_additional_tx_pub_keys_from_extra(b.tx).empty());
    EXPECT_EQ(received(alice(), b.tx), (receipts{{{1, 0}, 600}}));
    if (with_change) {
      // The change output shares that one public key, though it goes to a main address, and the
      // sender's scan must still find it.
      EXPECT_EQ(received(sender(), b.tx), (receipts{{{0, 0}, 300}}));
    }
  }
}

TEST(TxConstruction, MixedOrSeveralSubaddressesGetOneAdditionalKeyPerOutput) {
  // The first case mixes a subaddress with a main address; the second has two different
  // subaddresses and change. Neither can be served by one public key built on a single spend key.
  const std::vector<std::vector<tx_destination_entry>> cases = {
      {pay(alice(), 100, 0, 1), pay(bob(), 200)},
      {pay(alice(), 100, 0, 1), pay(bob(), 200, 1, 0), pay(sender(), 50)},
  };
  // Copied for each round, since construct takes its destinations by non-const reference and the
  // table is const.
  for (std::vector<tx_destination_entry> destinations : cases) {
    // Two inputs select the simple signature type. They bring 1010 against payments of 300 or 350,
    // and the rest is the fee.
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true), owned_source(sender(), 10, true)};
    const built b = construct(sources, destinations, true, BORROMEAN, true);
    ASSERT_TRUE(b.ok);
    // The count is per output, not per subaddress: the second case has three outputs and three
    // keys, one of them for the change.
    EXPECT_EQ(b.additional_keys.size(), destinations.size());
    const auto additional = nodara::get_additional_tx_pub_keys_from_extra(b.tx);
    ASSERT_EQ(additional.size(), destinations.size());
    // Borromean proofs with view tags: no hard-fork version takes the pair,
    // so only the signatures are checked.
    expect_valid(b.tx, sources, 0);
    std::uint64_t to_alice = 0, to_bob = 0;
    for (const auto& out : alice().scan(b.tx)) to_alice += out.amount;
    for (const auto& out : bob().scan(b.tx)) to_bob += out.amount;
    EXPECT_EQ(to_alice, 100u);
    EXPECT_EQ(to_bob, 200u);
  }
}

TEST(TxConstruction, WrongNumberOfAdditionalKeysIsRefused) {
  test_support::log_capture log;
  std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
  // A subaddress beside a main address needs one additional key per output, so two here, while the
  // call below hands over one.
  std::vector<tx_destination_entry> destinations = {pay(alice(), 100, 0, 1), pay(bob(), 200)};
  crypto::secret_key tx_key;
  crypto::public_key unused{};
  crypto::generate_keys(unused, tx_key);
  std::vector<crypto::secret_key> one_key(1);
  nodara::transaction tx;
  // This entry point takes the transaction keys from the caller where construct_tx_generating_keys
  // makes its own, which is why a wrong number of keys can be passed in at all.
  EXPECT_FALSE(nodara::construct_tx_with_tx_key(sender().keys(), sender().subaddresses(), sources, destinations,
                                                std::nullopt, {}, tx, tx_key, one_key, true, BORROMEAN, false, false));
  EXPECT_TRUE(log.contains("Wrong amount of additional tx keys"));
  // Keys given where none are needed end at the count check of the public keys.
  log.clear();
  destinations = {pay(alice(), 100), pay(bob(), 200)};
  // Two keys match the two outputs, so the number alone is not the trouble: both destinations are
  // main addresses and no additional public keys are made to go with them.
  std::vector<crypto::secret_key> two_keys(2);
  EXPECT_FALSE(nodara::construct_tx_with_tx_key(sender().keys(), sender().subaddresses(), sources, destinations,
                                                std::nullopt, {}, tx, tx_key, two_keys, true, BORROMEAN, false, false));
  EXPECT_TRUE(log.contains("Internal error creating additional public keys"));
}

// --- payment ids -----------------------------------------------------------------

std::vector<std::uint8_t> extra_with_nonce(const std::string& nonce) {
  std::vector<std::uint8_t> extra;
  EXPECT_TRUE(nodara::add_extra_nonce_to_tx_extra(extra, nonce));
  return extra;
}

// Returns the nonces in the order of the extra field. An empty result means that neither a payment
// id nor a dummy was written.
std::vector<std::string> nonces_of(const nodara::transaction& tx) {
  std::vector<nodara::tx_extra_field> fields;
  EXPECT_TRUE(nodara::parse_tx_extra(tx.extra, fields));
  std::vector<std::string> nonces;
  for (const auto& field : fields)
    if (const auto* nonce = std::get_if<nodara::tx_extra_nonce>(&field)) nonces.push_back(nonce->nonce);
  return nonces;
}

TEST(TxConstruction, PaymentIds) {
  crypto::hash plain_id{};
  // One non-zero byte sets this id apart from an all-zero dummy; the short id below is marked in
  // the same way, so finding a dummy in its place would fail the test.
  plain_id.data[0] = 0x42;
  std::string plain_nonce;
  nodara::set_payment_id_nonce(plain_nonce, plain_id);
  crypto::hash8 short_id{};
  short_id.data[3] = 0x17;
  std::string short_nonce;
  nodara::set_encrypted_payment_id_nonce(short_nonce, short_id);

  {  // A plain 32-byte id is left as it is, and no dummy is added.
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
    std::vector<tx_destination_entry> destinations = {pay(alice(), 600), pay(sender(), 300)};
    const built b = construct(sources, destinations, true, BORROMEAN, false, extra_with_nonce(plain_nonce));
    ASSERT_TRUE(b.ok);
    // One comparison covers both claims: the nonce is unchanged byte for byte, and no second nonce
    // stands beside it.
    EXPECT_EQ(nonces_of(b.tx), std::vector<std::string>{plain_nonce});
  }
  {  // An 8-byte id is encrypted for the one paid address, which decrypts it.
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
    std::vector<tx_destination_entry> destinations = {pay(alice(), 600), pay(sender(), 300)};
    const built b = construct(sources, destinations, true, BORROMEAN, false, extra_with_nonce(short_nonce));
    ASSERT_TRUE(b.ok);
    const auto nonces = nonces_of(b.tx);
    // Exactly one nonce: the encrypted id takes the place of the plain one from the caller's
    // extra, which must not stay readable next to it.
    ASSERT_EQ(nonces.size(), 1u);
    crypto::hash8 encrypted{};
    ASSERT_TRUE(nodara::get_encrypted_payment_id_from_nonce(nonces[0], encrypted));
    EXPECT_NE(encrypted, short_id);
    // Applying the encryption again with alice's view secret and the published key removes the
    // pad, as in the dummy id test above.
    ASSERT_TRUE(alice().keys().get_device().encrypt_payment_id(encrypted, nodara::get_tx_pub_key_from_extra(b.tx),
                                                               alice().keys().view_secret_key));
    EXPECT_EQ(encrypted, short_id);
  }
  {  // With two distinct paid addresses an 8-byte id cannot be encrypted.
    test_support::log_capture log;
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
    // The sender's address is still named as change, but no destination uses it, so alice and bob
    // both count as paid and there is no single view key to encrypt with.
    std::vector<tx_destination_entry> destinations = {pay(alice(), 600), pay(bob(), 300)};
    EXPECT_FALSE(construct(sources, destinations, true, BORROMEAN, false, extra_with_nonce(short_nonce)).ok);
    EXPECT_TRUE(log.contains("Destinations have to have exactly one output to support encrypted payment ids"));
  }
  {  // Three destinations and no id: no dummy.
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
    std::vector<tx_destination_entry> destinations = {pay(alice(), 600), pay(bob(), 100), pay(sender(), 200)};
    const built b = construct(sources, destinations, true);
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(nonces_of(b.tx).empty());
  }
  {  // Two distinct paid addresses and no id: the dummy has no key and is left out.
    test_support::log_capture log;
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
    // The same destinations as in the refused case above, but the caller asked for no id. A dummy
    // is optional, so the failure to find a key is logged and construction goes on.
    std::vector<tx_destination_entry> destinations = {pay(alice(), 600), pay(bob(), 300)};
    const built b = construct(sources, destinations, true);
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(nonces_of(b.tx).empty());
    EXPECT_TRUE(log.contains("Failed to get key to encrypt dummy payment id with"));
  }
}

// --- order of inputs and outputs ----------------------------------------------------

TEST(TxConstruction, InputsAreSortedByKeyImageAndTheSourcesFollow) {
  std::vector<tx_source_entry> sources;
  // Five inputs of 100 to 500, 1500 in all, against a payment of 1400. Their key images come from
  // fresh random keys, so the order in which they are pushed says nothing about the sorted order.
  for (std::uint64_t amount = 100; amount < 600; amount += 100) sources.push_back(owned_source(sender(), amount, true));
  std::vector<tx_destination_entry> destinations = {pay(alice(), 1400)};
  const built b = construct(sources, destinations, true);
  ASSERT_TRUE(b.ok);
  for (std::size_t i = 0; i + 1 < b.tx.vin.size(); ++i) {
    const auto& k0 = std::get<nodara::txin_to_key>(b.tx.vin[i]).k_image;
    const auto& k1 = std::get<nodara::txin_to_key>(b.tx.vin[i + 1]).k_image;
    // The order is descending by the raw bytes. The strict comparison also rules out two inputs
    // with the same key image.
    EXPECT_GT(std::memcmp(k0.data, k1.data, 32), 0);
  }
  // Source i is the output of input i: its key image is the one derived from it.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    nodara::keypair pair;
    crypto::key_image image{};
    // Derives the image anew from the one-time key and transaction key stored in source i; the
    // empty list and the 0 say that there are no additional keys and that it was output 0, as
    // owned_source made it. Equality with input i shows that the sources were moved together with
    // the inputs.
    ASSERT_TRUE(nodara::generate_key_image_helper(
        sender().keys(), sender().subaddresses(), rct::rct2pk(sources[i].outputs[sources[i].real_output].second.dest),
        sources[i].real_tx_pub_key, {}, 0, pair, image, sender().keys().get_device()));
    EXPECT_EQ(image, std::get<nodara::txin_to_key>(b.tx.vin[i]).k_image);
  }
  expect_valid(b.tx, sources, 5);
}

TEST(TxConstruction, V1ShufflesItsOwnCopyOfTheDestinations) {
  std::vector<tx_destination_entry> destinations;
  // The amounts are all different, so any change of order is visible in the list of output
  // amounts. They add up to 78, well under the 1000 put in.
  for (std::uint64_t amount = 1; amount <= 12; ++amount) destinations.push_back(pay(alice(), amount));
  const std::vector<tx_destination_entry> original = destinations;
  bool reordered = false;
  // A random shuffle may by chance keep the order, so up to four tries are made and the loop ends
  // at the first reordering. With a uniform shuffle the chance for one try is 1 in 12!, so four in
  // a row point to no shuffle at all.
  for (int attempt = 0; attempt < 4 && !reordered; ++attempt) {
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, false)};
    nodara::transaction tx;
    ASSERT_TRUE(nodara::construct_tx_v1(sender().keys(), sources, destinations, sender().address(), {}, tx));
    EXPECT_EQ(tx.version, 1u);
    for (std::size_t i = 0; i < destinations.size(); ++i)
      EXPECT_EQ(destinations[i].amount, original[i].amount);  // the caller's list is untouched
    std::vector<std::uint64_t> amounts;
    for (const auto& out : tx.vout) {
      EXPECT_TRUE(std::holds_alternative<nodara::txout_to_key>(out.target));
      amounts.push_back(out.amount);
    }
    std::vector<std::uint64_t> sorted = amounts;
    std::sort(sorted.begin(), sorted.end());
    // The sorted amounts must be 1 to 12 again, so the shuffle neither lost nor doubled an output.
    EXPECT_EQ(sorted, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    reordered = amounts != sorted;
  }
  EXPECT_TRUE(reordered) << "12 outputs kept their order four times";
}

// --- amounts -----------------------------------------------------------------------

TEST(TxConstruction, InputsOfVisibleAmountKeepThemInRingCt) {
  // One input of each sort. The ring of the visible one commits to 1000 with the mask one, so it
  // can be balanced in the same signature as the hidden 500.
  std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, false), owned_source(sender(), 500, true)};
  std::vector<tx_destination_entry> destinations = {pay(alice(), 1400)};
  const built b = construct(sources, destinations, true);
  ASSERT_TRUE(b.ok);
  // The sources are read after construction, when they are in input order, so the flag of source i
  // tells which amount input i must show: 1000 if visible, 0 if hidden.
  for (std::size_t i = 0; i < sources.size(); ++i)
    EXPECT_EQ(std::get<nodara::txin_to_key>(b.tx.vin[i]).amount, sources[i].rct ? 0u : 1000u);
  // 1000 + 500 - 1400 leaves 100, so the visible and the hidden input both count towards the fee.
  EXPECT_EQ(b.tx.rct_signatures.txnFee, 100u);
  // The chain no longer takes amounts in version-2 inputs, but the signature
  // is sound.
  expect_valid(b.tx, sources, 0);
}

TEST(TxConstruction, FullTypeCarriesTheFeeAsItsLastAmount) {
  std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
  // One input with the default config is what selects the full type here; a second source would
  // give RctSimple.
  std::vector<tx_destination_entry> destinations = {pay(alice(), 990)};
  const built b = construct(sources, destinations, true);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.tx.rct_signatures.type, rct::RctFull);
  // The fee is 1000 - 990 = 10. expect_valid then runs both halves of verRct, which fail unless
  // inputs, outputs and fee balance.
  EXPECT_EQ(b.tx.rct_signatures.txnFee, 10u);
  expect_valid(b.tx, sources, 5);
}

TEST(TxConstruction, InputsEqualToOutputsAreAcceptedOneUnitLessIsNot) {
  for (bool rct : {false, true}) {
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, rct)};
    std::vector<tx_destination_entry> destinations = {pay(alice(), 1000)};
    const built b = construct(sources, destinations, rct);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(nodara::get_tx_fee(b.tx), 0u);
    // Construction accepts a zero fee, but nodes refuse a version-1
    // transaction that pays none.
    expect_valid(b.tx, sources, rct ? 5 : 0);
    // Two different layers: construction compares the sums and lets equality pass, while the
    // node's check of a version-1 transaction wants inputs strictly greater than outputs and
    // reports the tie as an overspend.
    if (!rct) {
      nodara::tx_verification_context tvc{};
      EXPECT_FALSE(nodara::ver_non_input_consensus(b.tx, tvc, 5));
      EXPECT_TRUE(tvc.m_overspend);
    }

    test_support::log_capture log;
    // One unit less than the payment, the smallest shortfall. The log capture starts after the
    // accepted construction, so the message can only come from this one.
    sources = {owned_source(sender(), 999, rct)};
    destinations = {pay(alice(), 1000)};
    EXPECT_FALSE(construct(sources, destinations, rct).ok);
    EXPECT_TRUE(log.contains("Transaction inputs money (999) less than outputs money (1000)"));
  }
}

TEST(TxConstruction, ZeroAmountDestinationsOnlyInRingCt) {
  std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
  // The non-zero payment uses up the whole input, so the refusal further down is about the zero
  // amount and not about the sums.
  std::vector<tx_destination_entry> destinations = {pay(alice(), 0), pay(bob(), 1000)};
  ASSERT_TRUE(construct(sources, destinations, true).ok);

  test_support::log_capture log;
  sources = {owned_source(sender(), 1000, false)};
  // The same list as above, refused in version 1, where amounts stand in the clear.
  destinations = {pay(alice(), 0), pay(bob(), 1000)};
  EXPECT_FALSE(construct(sources, destinations, false).ok);
  EXPECT_TRUE(log.contains("Destination with wrong amount: 0"));
}

TEST(TxConstruction, ChangeToAnAddressNotTheSendersMustBeZero) {
  const nodara::account_public_address foreign = alice().address();
  // The two rounds differ in the change amount alone, so the refusal can be put down to it. 900 +
  // 10 is still under the 1000 put in, which keeps the money check out of the way.
  for (std::uint64_t change_amount : {0, 10}) {
    test_support::log_capture log;
    std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
    std::vector<tx_destination_entry> destinations = {pay(bob(), 900), pay(alice(), change_amount)};
    nodara::transaction tx;
    crypto::secret_key tx_key;
    std::vector<crypto::secret_key> additional;
    // Called directly because construct would name the sender's own address as change, and this
    // test needs a foreign one.
    const bool ok = nodara::construct_tx_generating_keys(sender().keys(), sender().subaddresses(), sources,
                                                         destinations, foreign, {}, tx, tx_key, additional, true,
                                                         BORROMEAN, false);
    EXPECT_EQ(ok, change_amount == 0);
    // The message must appear in exactly the round that is refused, so a failure for some other
    // reason does not pass.
    EXPECT_EQ(log.contains("Non-zero amount change address is not recognized as belonging to the sender account"),
              change_amount != 0);
  }
}

TEST(TxConstruction, AViewOnlyAccountGetsAVersion1TransactionWithZeroSignatures) {
  nodara::account_base view_only;
  // The account gets the address and the view secret but no spend secret. It can still recognise
  // the output and build the inputs, but it has nothing to sign with.
  view_only.create_from_view_key(sender().keys().account_address, sender().keys().view_secret_key);
  std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, false)};
  std::vector<tx_destination_entry> destinations = {pay(alice(), 900)};
  nodara::transaction tx;
  ASSERT_TRUE(nodara::construct_tx_v1(view_only.get_keys(), sources, destinations, std::nullopt, {}, tx));
  ASSERT_EQ(tx.signatures.size(), 1u);
  // Construction reports success all the same, so a caller must not take the return value as proof
  // that the transaction is signed.
  for (const crypto::signature& s : tx.signatures[0]) EXPECT_EQ(s, crypto::signature{});
}

// --- refusals ----------------------------------------------------------------------

struct refusal_case {
  const char* name;
  // A part of the expected log text. It ties each refusal to its own check, as a bare false could
  // come from any of them.
  const char* message;
  // A plain function pointer, so the lambdas in the table cannot capture anything. It receives the
  // sources, the destinations and the extra of a payment that would otherwise be accepted.
  void (*spoil)(std::vector<tx_source_entry>&, std::vector<tx_destination_entry>&, std::vector<std::uint8_t>&);
  bool rct;
};

std::vector<std::uint8_t> extra_of_size(std::size_t size) {
  // Public key (33) and nonce fields of up to 255 bytes (tag, two-byte varint).
  std::vector<std::uint8_t> extra;
  // `size` counts the finished field, including the 33 bytes of the public key that construction
  // adds. It must be at least 33, or the unsigned subtraction would wrap.
  std::size_t left = size - 33;
  while (left > 0) {
    // 258 is one tag byte, a two-byte length and 255 bytes of nonce. For size 1061, 1028 bytes
    // remain and split into 258 + 258 + 258 + 254.
    const std::size_t field = std::min<std::size_t>(left, 258);
    // A nonce under 128 bytes would have a one-byte length, and the overhead of 3 taken off below
    // would then leave the field one byte short.
    EXPECT_GE(field, 131u) << "sizes must split into nonce fields of 128..255 bytes";
    EXPECT_TRUE(nodara::add_extra_nonce_to_tx_extra(extra, std::string(field - 3, 'n')));
    left -= field;
  }
  return extra;
}

// Each entry spoils one thing in the payment set up by the test: 1000 in, with 300 to alice, 200
// to bob and 400 of change, in that order. The ring has four members with the real one at index 1,
// so real_output 4 is just past the end and real_output 0 points at a random key.
const refusal_case REFUSALS[] = {
    {"empty_sources", "Empty sources",
     [](auto& s, auto&, auto&) { s.clear(); }, true},
    {"identity_address_key", "Invalid destination address keys",
     [](auto&, auto& d, auto&) { d[0].addr.view_public_key = rct::rct2pk(rct::identityKey); }, true},
    {"small_order_address_key", "Invalid destination address keys",
     [](auto&, auto& d, auto&) {
       // A point of order 2: (0, -1).
       rct::key minus_one{};
       // The bytes are y = p - 1 in little-endian form, with p = 2^255 - 19: the low byte is 0xec,
       // then come bytes of 0xff, and 0x7f on top leaves the sign bit clear. This is a valid
       // point, so a check that merely decodes the key would accept it.
       minus_one.bytes[0] = 0xec;
       for (int i = 1; i < 31; ++i) minus_one.bytes[i] = 0xff;
       minus_one.bytes[31] = 0x7f;
       d[0].addr.spend_public_key = rct::rct2pk(minus_one);
     },
     true},
    {"real_output_past_the_ring", "real_output index (4)bigger than output_keys.size()=4",
     [](auto& s, auto&, auto&) { s[0].real_output = 4; }, true},
    {"ring_without_the_real_output", "Key image generation failed!",
     [](auto& s, auto&, auto&) { s[0].real_output = 0; }, true},
    {"output_of_another_account", "Key image generation failed!",
     [](auto& s, auto&, auto&) { s[0] = owned_source(alice(), 1000, true); }, true},
    {"outputs_over_inputs", "less than outputs money",
     [](auto&, auto& d, auto&) { d[0].amount = 2000; }, true},
    {"extra_over_1060_bytes", "TX extra size (1061) is greater than max allowed (1060)",
     [](auto&, auto&, auto& e) { e = extra_of_size(1061); }, true},
    {"v1_zero_amount", "Destination with wrong amount: 0",
     [](auto&, auto& d, auto&) { d[1].amount = 0; }, false},
    // Sums that pass 2^64 - 1 are refused instead of wrapping into a pass of
    // the money check.
    {"inputs_overflow", "Transaction inputs money overflows",
     [](auto& s, auto&, auto&) {
       // 1000 + (2^64 - 1) wraps to 999, which is more than the 900 paid out. Without the overflow
       // check the sums would look fine.
       s.push_back(owned_source(sender(), std::numeric_limits<std::uint64_t>::max(), false));
     },
     false},
    {"outputs_overflow", "Transaction outputs money overflows",
     [](auto&, auto& d, auto&) {
       // 2^63 + 2^63 wraps to 0 and the third amount brings the sum to 100, so a wrapped total
       // would pass against the 1000 put in.
       d[0].amount = std::uint64_t{1} << 63;
       d[1].amount = std::uint64_t{1} << 63;
       d[2].amount = 100;  // wraps to 100, under the inputs
     },
     false},
    {"undecodable_ring_member", "Invalid ring member or key image at input 0",
     [](auto& s, auto&, auto&) {
       rct::key not_a_point{};
       not_a_point.bytes[0] = 2;
       // Member 3 is a decoy; the real output is at index 1 and stays intact. Key image generation
       // therefore succeeds and the refusal comes from the check of the ring itself.
       s[0].outputs[3].second.dest = not_a_point;
     },
     false},
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class TxConstructionRefusals : public ::testing::TestWithParam<refusal_case> {};

// All refusals share this body. Each must return false, log the message of its own check, and
// leave the output transaction as it was before the call.
TEST_P(TxConstructionRefusals, FailWithTheirMessageAndLeaveTheTransactionAsItWas) {
  const refusal_case& c = GetParam();
  std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, c.rct)};
  std::vector<tx_destination_entry> destinations = {pay(alice(), 300), pay(bob(), 200), pay(sender(), 400)};
  std::vector<std::uint8_t> extra;
  // Runs before the log capture below starts, so nothing logged while spoiling can be taken for
  // the refusal's message.
  c.spoil(sources, destinations, extra);

  // The caller's transaction holds an earlier one; a refusal leaves it whole.
  nodara::transaction tx;
  {
    // A separate, valid version-1 payment with its own source, so the earlier content of `tx` does
    // not depend on what the case spoiled.
    std::vector<tx_source_entry> s = {owned_source(sender(), 1000, false)};
    std::vector<tx_destination_entry> d = {pay(alice(), 900)};
    ASSERT_TRUE(nodara::construct_tx_v1(sender().keys(), s, d, std::nullopt, {}, tx));
  }
  // The comparison at the end is on the serialised bytes, which covers inputs, outputs, extra and
  // signatures together.
  const nodara::blobdata before = nodara::tx_to_blob(tx);

  test_support::log_capture log;
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional;
  EXPECT_FALSE(nodara::construct_tx_generating_keys(sender().keys(), sender().subaddresses(), sources, destinations,
                                                    sender().address(), extra, tx, tx_key, additional, c.rct,
                                                    BORROMEAN, false));
  EXPECT_TRUE(log.contains(c.message)) << log.text();
  EXPECT_EQ(nodara::tx_to_blob(tx), before);
}

INSTANTIATE_TEST_SUITE_P(, TxConstructionRefusals, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<refusal_case>& info) {
                           // The name goes into the test's name, so a new entry in REFUSALS needs
                           // a unique one of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(TxConstruction, AnExtraOfExactly1060BytesIsAccepted) {
  std::vector<tx_source_entry> sources = {owned_source(sender(), 1000, true)};
  std::vector<tx_destination_entry> destinations = {pay(alice(), 300), pay(bob(), 200), pay(sender(), 400)};
  // The accepted side of the limit, one byte below the refused case of 1061. The destinations are
  // main addresses, so no additional public keys are written that would add to the size.
  const built b = construct(sources, destinations, true, BORROMEAN, false, extra_of_size(1060));
  ASSERT_TRUE(b.ok);
  // 33 bytes of public key and nonce fields of 258 + 258 + 258 + 253 bytes make 1060. This also
  // confirms the arithmetic of extra_of_size, on which the refused case depends.
  EXPECT_EQ(b.tx.extra.size(), 1060u);
}

}  // namespace
