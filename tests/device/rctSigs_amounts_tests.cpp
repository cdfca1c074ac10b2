// Amount decoding through the software key device, and the signed message it finishes:
// both encodings round trip, a result that does not open the commitment is refused, and
// the device's message equals the one the verifiers compute.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/device.h"
#include "ringct/rctSigs_amounts.h"
#include "ringct/rctSigs_message_device.h"
#include "ringct/rct_verify_test_util.h"

using namespace rct_test;

namespace {

hw::device& software() { return hw::get_device("default"); }

}  // namespace

// Every type, old and compact encodings: the amount comes back, and so does the mask
// (for the compact form, the mask derived from the secret).
TEST(RctAmounts, EveryTypeRoundTrips) {
  for (std::uint8_t type = rct::RctFull; type <= rct::RctBulletproofPlus; ++type) {
    const std::vector<kvl_amount> amounts = {0, 1, 123456789, ~kvl_amount(0) - 5000};
    const built_signature s = build({type, {~kvl_amount(0) - 1000}, amounts, 3996, 2});
    for (unsigned i = 0; i < amounts.size(); ++i) {
      rct::key mask;
      const kvl_amount got = type == rct::RctFull
                                 ? rct::decodeRct(s.rv, s.output_secrets[i], i, mask, software())
                                 : rct::decodeRctSimple(s.rv, s.output_secrets[i], i, mask, software());
      EXPECT_EQ(got, amounts[i]) << "type " << int(type) << " output " << i;
      EXPECT_TRUE(rct::equalKeys(rct::commitAmount(mask, amounts[i]), s.rv.outPk[i].mask));
      if (compact_amounts(type)) {
        EXPECT_TRUE(rct::equalKeys(mask, rct::genCommitmentMask(s.output_secrets[i])));
      }
    }
  }
}

TEST(RctAmounts, RefusalsAndWrongFamily) {
  const built_signature full = build({rct::RctFull, {900}, {500, 300}, 100, 2});
  const built_signature simple = build({rct::RctClsag, {900}, {500, 300}, 100, 2});
  rct::rctSig short_pk = simple.rv;
  short_pk.outPk.pop_back();
  const rct::key& sk0 = simple.output_secrets[0];
  expect_errors({
      {[&] { rct::decodeRctSimple(simple.rv, sk0, 2, software()); }, "Bad index"},
      {[&] { rct::decodeRct(full.rv, full.output_secrets[0], 2, software()); }, "Bad index"},
      {[&] { rct::decodeRctSimple(short_pk, sk0, 0, software()); }, "Mismatched sizes of rv.outPk and rv.ecdhInfo"},
      {[&] { rct::decodeRctSimple(simple.rv, rct::skGen(), 0, software()); },
       "warning, amount decoded incorrectly, will be unable to spend"},
      {[&] { rct::decodeRctSimple(simple.rv, simple.output_secrets[1], 0, software()); },
       "warning, amount decoded incorrectly, will be unable to spend"},
      {[&] { rct::decodeRct(full.rv, rct::skGen(), 1, software()); },
       "warning, amount decoded incorrectly, will be unable to spend"},
  });

  test_support::log_capture log;
  EXPECT_EQ(rct::decodeRct(simple.rv, sk0, 0, software()), 0u);
  EXPECT_TRUE(log.contains("decodeRct called on non-full rctSig")) << log.text();
  EXPECT_EQ(rct::decodeRctSimple(full.rv, full.output_secrets[0], 0, software()), 0u);
  EXPECT_TRUE(log.contains("decodeRct called on non simple rctSig")) << log.text();
}

// The software device finishes the message as the verifiers do, for every type.
TEST(RctAmounts, DeviceMessageEqualsTheVerifiersMessage) {
  for (std::uint8_t type = rct::RctFull; type <= rct::RctBulletproofPlus; ++type) {
    const rct::rctSig rv = build({type, {900, 100}, {500, 300}, 200, 3}).rv;
    EXPECT_EQ(hex(rct::get_pre_mlsag_hash(rv, software())), hex(rct::get_pre_mlsag_hash(rv))) << int(type);
  }
  rct::rctSig empty = build({rct::RctClsag, {900}, {800}, 100, 2}).rv;
  empty.mixRing.clear();
  expect_errors({{[&] { rct::get_pre_mlsag_hash(empty, software()); }, "Empty mixRing"}});
}
