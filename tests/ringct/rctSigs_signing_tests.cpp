// The signers over a key device: each secret step goes through the device, as often as
// the ring needs it, and what the device computes ends up in a valid signature.
#include <stdexcept>

#include <gtest/gtest.h>

#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_mlsag.h"
#include "ringct/rctSigs_signing.h"
#include "ringct/rct_sigs_test_util.h"

using namespace rct_test;

namespace {

// The software steps, counted; optionally failing in the final step as a device would
// that refuses to sign.
struct counting_device : rct::sig_detail::software_ring_steps {
  int prepares = 0, hashes = 0, signs = 0;
  bool refuse_to_sign = false;

  bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aH, rct::key& I) {
    ++prepares;
    return software_ring_steps::mlsag_prepare(H, xx, a, aG, aH, I);
  }
  bool mlsag_hash(const rct::keyV& keys, rct::key& c) {
    ++hashes;
    return software_ring_steps::mlsag_hash(keys, c);
  }
  bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows,
                  std::size_t dsRows, rct::keyV& ss) {
    ++signs;
    if (refuse_to_sign) throw std::runtime_error("device refused");
    return software_ring_steps::mlsag_sign(c, xx, alpha, rows, dsRows, ss);
  }
  bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H, rct::key& a,
                     rct::key& aG, rct::key& aH) {
    ++prepares;
    return software_ring_steps::clsag_prepare(p, z, I, D, H, a, aG, aH);
  }
  bool clsag_hash(const rct::keyV& keys, rct::key& c) {
    ++hashes;
    return software_ring_steps::clsag_hash(keys, c);
  }
  bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z, const rct::key& mu_P,
                  const rct::key& mu_C, rct::key& s) {
    ++signs;
    if (refuse_to_sign) throw std::runtime_error("device refused");
    return software_ring_steps::clsag_sign(c, a, p, z, mu_P, mu_C, s);
  }
};

}  // namespace

TEST(RingSigning, MlsagStepsGoThroughTheDevice) {
  ring_case ring(11, 4);
  const rct::key msg = rct::skGen();
  counting_device device;
  const rct::mgSig sig = rct::proveRctMGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index, device);
  EXPECT_TRUE(rct::verRctMGSimple(msg, sig, ring.pubs, ring.pseudo));
  EXPECT_EQ(device.prepares, 1);  // one key-image row
  EXPECT_EQ(device.hashes, 11);   // one round hash per member
  EXPECT_EQ(device.signs, 1);
}

TEST(RingSigning, ClsagStepsGoThroughTheDevice) {
  for (std::size_t n : {1u, 16u}) {
    ring_case ring(n, static_cast<std::uint32_t>(n - 1));
    const rct::key msg = rct::skGen();
    counting_device device;
    const rct::clsag sig = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index, device);
    EXPECT_TRUE(rct::verRctCLSAGSimple(msg, sig, ring.pubs, ring.pseudo));
    EXPECT_EQ(device.prepares, 1);
    EXPECT_EQ(device.hashes, static_cast<int>(n));
    EXPECT_EQ(device.signs, 1);
  }
}

// A device that throws in its last step leaves the signer by the same exception.
TEST(RingSigning, DeviceFailurePassesOut) {
  ring_case ring(3, 0);
  counting_device device;
  device.refuse_to_sign = true;
  EXPECT_THROW(rct::proveRctMGSimple(rct::skGen(), ring.pubs, ring.in_sk, ring.a, ring.pseudo, 0, device),
               std::runtime_error);
  EXPECT_THROW(rct::proveRctCLSAGSimple(rct::skGen(), ring.pubs, ring.in_sk, ring.a, ring.pseudo, 0, device),
               std::runtime_error);
}

// The software steps check the response step's sizes as a device does.
TEST(RingSigning, SoftwareSignStepChecksSizes) {
  rct::sig_detail::software_ring_steps steps;
  rct::keyV two(2), one(1);
  expect_errors({
      {[&] { steps.mlsag_sign(rct::zeroKey, two, two, 2, 3, two); }, "dsRows greater than rows"},
      {[&] { steps.mlsag_sign(rct::zeroKey, one, two, 2, 1, two); }, "xx size does not match rows"},
      {[&] { steps.mlsag_sign(rct::zeroKey, two, one, 2, 1, two); }, "alpha size does not match rows"},
      {[&] { steps.mlsag_sign(rct::zeroKey, two, two, 2, 1, one); }, "ss size does not match rows"},
  });
}
