// The RingCT ring signers driven by the registered software device: the signatures it
// helps make pass the verifiers, which compute everything without a device, and fail
// under another message; their key images are the ones the device-less signer makes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/device.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_mlsag.h"
#include "ringct/rctSigs_signing.h"
#include "ringct/rct_sigs_test_util.h"

namespace {

using namespace rct_test;

TEST(DeviceRingSigning, SignaturesMadeThroughTheSoftwareDeviceVerify) {
  hw::device& device = hw::get_device("default");
  enum class kind { clsag, mlsag };
  const struct {
    kind signer;
    std::size_t size;
    std::uint32_t real;
  } cases[] = {
      {kind::clsag, 1, 0},  {kind::clsag, 2, 0}, {kind::clsag, 2, 1}, {kind::clsag, 11, 0},
      {kind::clsag, 11, 5}, {kind::clsag, 11, 10},
      // An MLSAG ring has at least two members.
      {kind::mlsag, 2, 0},  {kind::mlsag, 2, 1}, {kind::mlsag, 3, 1}, {kind::mlsag, 11, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signer == kind::clsag ? "CLSAG" : "MLSAG") + ", ring of " +
                 std::to_string(c.size) + ", signer at " + std::to_string(c.real));
    const ring_case ring(c.size, c.real);
    const rct::key msg = rct::skGen();
    const rct::clsag in_process = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index);
    if (c.signer == kind::clsag) {
      const rct::clsag sig = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index, device);
      EXPECT_TRUE(rct::verRctCLSAGSimple(msg, sig, ring.pubs, ring.pseudo));
      EXPECT_FALSE(rct::verRctCLSAGSimple(rct::skGen(), sig, ring.pubs, ring.pseudo));
      EXPECT_TRUE(rct::equalKeys(sig.I, in_process.I));
      EXPECT_TRUE(rct::equalKeys(sig.D, in_process.D));
    } else {
      const rct::mgSig sig = rct::proveRctMGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index, device);
      EXPECT_TRUE(rct::verRctMGSimple(msg, sig, ring.pubs, ring.pseudo));
      EXPECT_FALSE(rct::verRctMGSimple(rct::skGen(), sig, ring.pubs, ring.pseudo));
      ASSERT_FALSE(sig.II.empty());
      EXPECT_TRUE(rct::equalKeys(sig.II[0], in_process.I));
    }
  }
}

}  // namespace
