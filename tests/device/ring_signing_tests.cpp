// The RingCT signers driven by the registered software device: the device's ring
// steps produce MLSAG and CLSAG signatures that the verifiers accept, and the key
// images are the ones the device-less signers make.
#include <gtest/gtest.h>

#include "device/device.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_mlsag.h"
#include "ringct/rctSigs_signing.h"
#include "ringct/rct_sigs_test_util.h"

using namespace rct_test;

TEST(DeviceRingSigning, SoftwareDeviceSignsMlsagAndClsag) {
  hw::device& device = hw::get_device("default");
  for (std::size_t n : {2u, 11u}) {
    ring_case ring(n, static_cast<std::uint32_t>(n / 2));
    const rct::key msg = rct::skGen();
    const rct::mgSig mg = rct::proveRctMGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index, device);
    EXPECT_TRUE(rct::verRctMGSimple(msg, mg, ring.pubs, ring.pseudo)) << n;
    const rct::clsag cl = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index, device);
    EXPECT_TRUE(rct::verRctCLSAGSimple(msg, cl, ring.pubs, ring.pseudo)) << n;

    const rct::clsag in_process = rct::proveRctCLSAGSimple(msg, ring.pubs, ring.in_sk, ring.a, ring.pseudo, ring.index);
    EXPECT_TRUE(rct::equalKeys(cl.I, in_process.I));
    EXPECT_TRUE(rct::equalKeys(cl.I, mg.II[0]));
    EXPECT_TRUE(rct::equalKeys(cl.D, in_process.D));
  }
}
