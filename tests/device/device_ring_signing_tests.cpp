// The RingCT signers run over the registry's software device: the signatures it helps
// make must pass the verifiers, which compute everything without a device. A wrong
// response, nonce or key image from the device makes verification fail.
#include <gtest/gtest.h>

#include <tuple>

#include "device/device.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_mlsag.h"
#include "ringct/rctSigs_signing.h"

namespace {

// A ring of `size` members whose member `real` is ours, and a pseudo output of the
// same amount under a fresh mask.
struct ring_fixture {
  rct::ctkeyV pubs;
  rct::ctkey in_secret;
  rct::key pseudo_mask, pseudo_out;
  rct::key message = rct::skGen();

  ring_fixture(std::size_t size, std::size_t real) {
    const kvl_amount amount = 1234567;
    for (std::size_t i = 0; i < size; ++i) {
      rct::ctkey secret, pub;
      std::tie(secret, pub) = rct::genCtKeyPair(amount);
      pubs.push_back(pub);
      if (i == real) in_secret = secret;
    }
    pseudo_mask = rct::skGen();
    pseudo_out = rct::commitAmount(pseudo_mask, amount);
  }
};

TEST(DeviceRingSigning, ClsagMadeThroughTheDeviceVerifies) {
  hw::device& dev = hw::get_device("default");
  for (const std::size_t size : {1u, 2u, 11u}) {
    for (const std::size_t real : {std::size_t{0}, size - 1}) {
      ring_fixture f(size, real);
      const rct::clsag sig = rct::proveRctCLSAGSimple(f.message, f.pubs, f.in_secret, f.pseudo_mask, f.pseudo_out,
                                                      static_cast<std::uint32_t>(real), dev);
      EXPECT_TRUE(rct::verRctCLSAGSimple(f.message, sig, f.pubs, f.pseudo_out)) << size << " " << real;
      EXPECT_FALSE(rct::verRctCLSAGSimple(rct::skGen(), sig, f.pubs, f.pseudo_out)) << "another message";
    }
  }
}

TEST(DeviceRingSigning, MlsagMadeThroughTheDeviceVerifies) {
  hw::device& dev = hw::get_device("default");
  for (const std::size_t size : {2u, 3u}) {  // an MLSAG ring has at least two members
    ring_fixture f(size, size / 2);
    const rct::mgSig sig = rct::proveRctMGSimple(f.message, f.pubs, f.in_secret, f.pseudo_mask, f.pseudo_out,
                                                 static_cast<std::uint32_t>(size / 2), dev);
    EXPECT_TRUE(rct::verRctMGSimple(f.message, sig, f.pubs, f.pseudo_out)) << size;
    EXPECT_FALSE(rct::verRctMGSimple(rct::skGen(), sig, f.pubs, f.pseudo_out)) << size;
  }
}

}  // namespace
