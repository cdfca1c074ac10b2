// Rings of random decoys around the real inputs, and the construction forms that use
// them. They serve tests and tools that need a valid signature without a chain to
// draw ring members from; the node itself never calls them.
#include <cstddef>

#include "memwipe.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_construction.h"
#include "ringct/rctSigs_failures.h"

namespace rct {

namespace {

// random_amount has no answer for an empty range, and a ring needs a decoy to hide in.
void check_mixin(std::uint32_t mixin) {
  if (mixin == 0) sig_detail::fail("Bad mixin");
}

void wipe(ctkeyV& outSk) {
  if (!outSk.empty()) memwipe(outSk.data(), outSk.size() * sizeof(ctkey));
}

}  // namespace

void randomRingMember(ctkey& member) {
  member.mask = pkGen();
  member.dest = pkGen();
}

std::pair<ctkeyM, unsigned int> randomMixRing(const ctkeyV& inPk, std::uint32_t mixin) {
  check_mixin(mixin);
  const unsigned int index = static_cast<unsigned int>(random_amount(mixin));
  ctkeyM ring(std::size_t(mixin) + 1, inPk);
  for (std::size_t member = 0; member < ring.size(); ++member)
    if (member != index)
      for (ctkey& k : ring[member]) randomRingMember(k);
  return {ring, index};
}

unsigned int randomMixRingSimple(ctkeyV& ring, const ctkey& inPk, std::uint32_t mixin) {
  check_mixin(mixin);
  const unsigned int index = static_cast<unsigned int>(random_amount(mixin));
  for (std::size_t member = 0; member < ring.size(); ++member) {
    if (member == index)
      ring[member] = inPk;
    else
      randomRingMember(ring[member]);
  }
  return index;
}

rctSig genRct(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
              const std::vector<kvl_amount>& amounts, const keyV& amount_keys, std::uint32_t mixin,
              const RCTConfig& rct_config, hw::device& hwdev) {
  const auto [mixRing, index] = randomMixRing(inPk, mixin);
  ctkeyV outSk;
  const rctSig rv = genRct(message, inSk, destinations, amounts, mixRing, amount_keys, index, outSk, rct_config, hwdev);
  wipe(outSk);
  return rv;
}

rctSig genRctSimple(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
                    const std::vector<kvl_amount>& inamounts, const std::vector<kvl_amount>& outamounts,
                    const keyV& amount_keys, kvl_amount txnFee, std::uint32_t mixin, const RCTConfig& rct_config,
                    hw::device& hwdev) {
  check_mixin(mixin);
  ctkeyM mixRing(inPk.size(), ctkeyV(std::size_t(mixin) + 1));
  std::vector<unsigned int> index(inPk.size());
  for (std::size_t i = 0; i < inPk.size(); ++i) index[i] = randomMixRingSimple(mixRing[i], inPk[i], mixin);
  ctkeyV outSk;
  const rctSig rv = genRctSimple(message, inSk, destinations, inamounts, outamounts, txnFee, mixRing, amount_keys,
                                 index, outSk, rct_config, hwdev);
  wipe(outSk);
  return rv;
}

}  // namespace rct
