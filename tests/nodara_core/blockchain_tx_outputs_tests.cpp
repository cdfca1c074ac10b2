// The output rules of each hard-fork version, and the filling of a RingCT
// signature with its message, rings and key images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/blockchain.h"
#include "ringct/rctOps.h"
#include "support/log_capture.h"

using nodara::Blockchain;
using nodara::transaction;
using test_support::log_capture;

namespace {

enum class target { plain, tagged };

// A transaction of the given version and RingCT type with two outputs.
transaction tx_of(std::size_t version, std::uint8_t type, target kind = target::plain, std::uint64_t amount = 0) {
  // Both outputs get the same kind and amount. The amount defaults to 0 because a visible one
  // would be refused from version 3 in version-2 transactions, hiding the rule a case is after.
  transaction tx;
  tx.version = version;
  for (int i = 0; i < 2; ++i) {
    nodara::tx_out& out = tx.vout.emplace_back();
    out.amount = amount;
    if (kind == target::plain)
      out.target = nodara::txout_to_key{};
    else
      out.target = nodara::txout_to_tagged_key{};
  }
  tx.rct_signatures.type = type;
  return tx;
}

// Runs the output check on a context whose flags start cleared, and hands the invalid-output flag
// back when asked. The expectation about the other flag is checked on each call, so the version
// scans below cover it too.
bool outputs_pass(const transaction& tx, std::uint8_t hf, bool* invalid_output = nullptr) {
  nodara::tx_verification_context tvc{};
  const bool ok = Blockchain::check_tx_outputs(tx, tvc, hf);
  if (invalid_output) *invalid_output = tvc.m_invalid_output;
  EXPECT_FALSE(tvc.m_verification_failed) << "only the invalid-output flag is set";
  return ok;
}

// The hard-fork versions from `first` to `last` at which the transaction passes.
std::vector<int> passing_versions(const transaction& tx) {
  std::vector<int> versions;
  // Tries versions 1 to 16 without stopping at the first refusal, so a gap or a second range would
  // show in the list. A rule for a later version needs a higher bound here.
  for (int hf = 1; hf <= 16; ++hf)
    if (outputs_pass(tx, static_cast<std::uint8_t>(hf))) versions.push_back(hf);
  return versions;
}

// Both ends are included: (8, 10) gives 8, 9, 10. A first above last gives an empty list.
std::vector<int> indices_from_to(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

}  // namespace

TEST(BlockchainTxOutputs, RingCtTypesByVersion) {
  // Outputs of version 15 may be of either kind, from 16 tagged only; each
  // case gives the kind its type is expected with.
  const struct {
    const char* name;
    std::uint8_t type;
    target kind;
    std::vector<int> versions;
  } cases[] = {
      {"full (Borromean)", rct::RctFull, target::plain, indices_from_to(1, 8)},
      {"simple (Borromean)", rct::RctSimple, target::plain, indices_from_to(1, 8)},
      {"Bulletproof", rct::RctBulletproof, target::plain, indices_from_to(8, 10)},
      {"Bulletproof2", rct::RctBulletproofCompact, target::plain, indices_from_to(10, 13)},
      {"CLSAG", rct::RctClsag, target::plain, indices_from_to(13, 15)},
      {"CLSAG, tagged outputs", rct::RctClsag, target::tagged, {15}},
      {"Bulletproof+", rct::RctBulletproofPlus, target::plain, {15}},
      {"Bulletproof+, tagged outputs", rct::RctBulletproofPlus, target::tagged, {15, 16}},
  };
  // Successive proof types overlap for one version, at 8, 10, 13 and 15, where the old and the new
  // form both pass. Comparing whole lists pins both ends of each range, so moving a boundary by
  // one version fails here.
  for (const auto& c : cases) EXPECT_EQ(passing_versions(tx_of(2, c.type, c.kind)), c.versions) << c.name;
}

TEST(BlockchainTxOutputs, AmountsRangeProofListsAndTheirMessages) {
  log_capture log;
  bool invalid = false;
  // Version-2 transactions carry no visible amounts from version 3.
  EXPECT_TRUE(outputs_pass(tx_of(2, rct::RctSimple, target::plain, 5), 2));
  log.clear();
  // RctSimple itself is accepted up to version 8, so at version 3 the visible amount of 5 is the
  // sole reason for the refusal.
  EXPECT_FALSE(outputs_pass(tx_of(2, rct::RctSimple, target::plain, 5), 3, &invalid));
  EXPECT_TRUE(invalid);
  EXPECT_TRUE(log.text().empty()) << "refused without a log line:\n" << log.text();

  // Version-1 outputs must be decomposed amounts from version 2.
  EXPECT_TRUE(outputs_pass(tx_of(1, 0, target::plain, 1234), 1));
  // A decomposed amount is one digit followed by zeros: 1234 is not, while 2000 is 2 times 1000.
  EXPECT_FALSE(outputs_pass(tx_of(1, 0, target::plain, 1234), 2));
  EXPECT_TRUE(outputs_pass(tx_of(1, 0, target::plain, 2000), 2));

  // A proof list of a kind the version does not allow fails whatever the type says.
  transaction early_bulletproof = tx_of(2, rct::RctSimple);
  // The type stays RctSimple, which version 7 accepts, so the refusal comes from the proof list
  // and not from the type.
  early_bulletproof.rct_signatures.p.bulletproofs.resize(1);
  log.clear();
  EXPECT_FALSE(outputs_pass(early_bulletproof, 7));
  EXPECT_TRUE(log.contains("Bulletproofs are not allowed before v8"));
  // Likewise CLSAG is a valid type at 14, and the one-entry list is what breaks the rule.
  transaction early_plus = tx_of(2, rct::RctClsag);
  early_plus.rct_signatures.p.bulletproofs_plus.resize(1);
  log.clear();
  EXPECT_FALSE(outputs_pass(early_plus, 14));
  EXPECT_TRUE(log.contains("Bulletproofs plus are not allowed before v15"));

  const struct {
    std::uint8_t type;
    std::uint8_t hf;
    const char* message;
  } messages[] = {
      {rct::RctSimple, 9, "Borromean range proofs are not allowed after v8"},
      {rct::RctBulletproofCompact, 9, "Ringct type 4 is not allowed before v10"},
      {rct::RctBulletproof, 11, "Ringct type 3 is not allowed from v11"},
      {rct::RctClsag, 12, "Ringct type 5 is not allowed before v13"},
      {rct::RctBulletproofCompact, 14, "Ringct type 4 is not allowed from v14"},
      {rct::RctBulletproofPlus, 14, "Bulletproofs plus are not allowed before v15"},
  };
  // Each version in the table lies one step outside its type's accepted range, for example 9 for a
  // type that ends at 8, or 12 for one that starts at 13. The log is cleared each time so that a
  // message from an earlier case can't satisfy a later one.
  for (const auto& m : messages) {
    log.clear();
    EXPECT_FALSE(outputs_pass(tx_of(2, m.type), m.hf));
    EXPECT_TRUE(log.contains(m.message)) << m.message << "\n" << log.text();
  }
  // At 16 a Bulletproof type is named for what it is, before the output kinds.
  log.clear();
  // Tagged outputs are what version 16 wants, so the type alone causes this refusal.
  EXPECT_FALSE(outputs_pass(tx_of(2, rct::RctClsag, target::tagged), 16));
  EXPECT_TRUE(log.contains("Bulletproof range proofs are not allowed after v15")) << log.text();
}

namespace {

// Random filler keys with a known first byte. No signature is verified in these tests, so the keys
// need only be distinguishable, to show where each one was placed.
rct::ctkey member(unsigned char tag) {
  rct::ctkey k;
  k.dest = rct::skGen();
  k.mask = rct::skGen();
  k.dest.bytes[0] = tag;
  return k;
}

transaction with_inputs(std::uint8_t type, std::size_t inputs) {
  transaction tx;
  tx.version = 2;
  tx.rct_signatures.type = type;
  for (std::size_t i = 0; i < inputs; ++i) {
    nodara::txin_to_key in;
    // Key images are numbered from 1 in their first byte, so the checks below can tell which input
    // an image was copied from.
    in.k_image.data[0] = static_cast<unsigned char>(i + 1);
    tx.vin.push_back(in);
  }
  return tx;
}

// Builds one ring per size; a size of 0 gives an empty ring. The tag runs on across rings, so {3,
// 3, 3} holds tags 0 to 2, 3 to 5 and 6 to 8, and a member put in the wrong ring or position is
// noticed.
std::vector<std::vector<rct::ctkey>> rings(std::vector<std::size_t> sizes) {
  std::vector<std::vector<rct::ctkey>> r;
  unsigned char tag = 0;
  for (std::size_t n : sizes) {
    r.emplace_back();
    for (std::size_t m = 0; m < n; ++m) r.back().push_back(member(tag++));
  }
  return r;
}

}  // namespace

TEST(BlockchainExpandTransaction, FullTypeRingsAreMemberMajor) {
  const crypto::hash prefix = crypto::fast_hash("prefix", 6);
  transaction tx = with_inputs(rct::RctFull, 3);
  const auto members = rings({3, 3, 3});
  ASSERT_TRUE(Blockchain::expand_transaction_2(tx, prefix, members));
  EXPECT_EQ(tx.rct_signatures.message, rct::hash2rct(prefix));
  ASSERT_EQ(tx.rct_signatures.mixRing.size(), 3u);
  for (std::size_t m = 0; m < 3; ++m) {
    ASSERT_EQ(tx.rct_signatures.mixRing[m].size(), 3u);
    // Rows are ring positions and columns are inputs, so row 0 holds tags 0, 3 and 6. Three rings
    // of three give the same sizes either way round; the swapped indices are what prove the
    // layout.
    for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(tx.rct_signatures.mixRing[m][n], members[n][m]);
  }
  ASSERT_EQ(tx.rct_signatures.p.MGs.size(), 1u) << "the one MLSAG is made when missing";
  ASSERT_EQ(tx.rct_signatures.p.MGs[0].II.size(), 3u);
  // The full type has a single MLSAG for the whole transaction, carrying one key image per input;
  // the third input's is numbered 3.
  EXPECT_EQ(tx.rct_signatures.p.MGs[0].II[2].bytes[0], 3);

  log_capture log;
  transaction longer = with_inputs(rct::RctFull, 3);
  // The first ring fixes the number of rows at 3, so the second ring's fourth member has no row to
  // go to.
  EXPECT_FALSE(Blockchain::expand_transaction_2(longer, prefix, rings({3, 4, 3})));
  EXPECT_TRUE(log.contains("More inputs that first ring"));

  // A shorter ring leaves the last row short, for the input checks to refuse.
  transaction shorter = with_inputs(rct::RctFull, 3);
  ASSERT_TRUE(Blockchain::expand_transaction_2(shorter, prefix, rings({3, 2, 3})));
  // The second ring has no third member, so row 2 gets entries from the first and third inputs
  // alone.
  EXPECT_EQ(shorter.rct_signatures.mixRing[2].size(), 2u);
}

TEST(BlockchainExpandTransaction, SimpleTypesAndRefusals) {
  const crypto::hash prefix = crypto::fast_hash("prefix", 6);
  // Rows: exactly one per input, whatever the mix ring held before.
  transaction simple = with_inputs(rct::RctClsag, 2);
  simple.rct_signatures.mixRing.resize(5);
  // Unlike the full type, this one needs its signature list sized to the inputs beforehand; a list
  // of another size is refused, as the last case below shows.
  simple.rct_signatures.p.CLSAGs.resize(2);
  const auto members = rings({4, 4});
  ASSERT_TRUE(Blockchain::expand_transaction_2(simple, prefix, members));
  // For the simple types the mix ring has one row per input, the same layout as the rings passed
  // in, so they compare directly without swapping indices.
  EXPECT_EQ(simple.rct_signatures.mixRing, members);
  EXPECT_EQ(simple.rct_signatures.p.CLSAGs[1].I.bytes[0], 2);

  // A pruned transaction has no signatures to take key images.
  transaction pruned = with_inputs(rct::RctClsag, 2);
  // The CLSAG list is left empty here, which an unpruned transaction would be refused for. The
  // rings and the message must still be filled in.
  pruned.pruned = true;
  ASSERT_TRUE(Blockchain::expand_transaction_2(pruned, prefix, members));
  EXPECT_EQ(pruned.rct_signatures.mixRing.size(), 2u);
  EXPECT_EQ(pruned.rct_signatures.message, rct::hash2rct(prefix));

  transaction mlsag = with_inputs(rct::RctBulletproofCompact, 2);
  mlsag.rct_signatures.p.MGs.resize(2);
  // Starts with three key images to show that the list is cut to one, not merely extended.
  mlsag.rct_signatures.p.MGs[0].II.resize(3);
  ASSERT_TRUE(Blockchain::expand_transaction_2(mlsag, prefix, members));
  EXPECT_EQ(mlsag.rct_signatures.p.MGs[0].II.size(), 1u) << "one key image per MLSAG";

  struct refusal {
    const char* message;
    transaction tx;
    std::vector<std::vector<rct::ctkey>> rings;
  };
  // This transaction has no CLSAGs either, so getting the version message shows that the version
  // is looked at before the signature list.
  transaction v1 = with_inputs(rct::RctClsag, 2);
  v1.version = 1;
  transaction unknown = with_inputs(7, 2);
  transaction few_mgs = with_inputs(rct::RctSimple, 2);
  // One MLSAG for two inputs: the simple types need one signature per input.
  few_mgs.rct_signatures.p.MGs.resize(1);
  transaction few_clsags = with_inputs(rct::RctBulletproofPlus, 2);
  const refusal refusals[] = {
      {"Transaction version is not 2", v1, members},
      {"empty pubkeys", with_inputs(rct::RctSimple, 2), {}},
      {"empty pubkeys", with_inputs(rct::RctFull, 2), rings({0, 3})},
      {"Unsupported rct tx type: 7", unknown, members},
      {"Bad MGs size", few_mgs, members},
      {"Bad CLSAGs size", few_clsags, members},
  };
  for (const refusal& r : refusals) {
    // A fresh capture per case matters because two cases expect the same message, and an old line
    // would let the second pass unproved.
    log_capture log;
    // Expansion writes into the transaction it is given, while the table is const, so it works on
    // a copy.
    transaction tx = r.tx;
    EXPECT_FALSE(Blockchain::expand_transaction_2(tx, prefix, r.rings)) << r.message;
    EXPECT_TRUE(log.contains(r.message)) << r.message << "\n" << log.text();
  }
}
