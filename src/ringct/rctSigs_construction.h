// Construction of the RingCT signature of a new transaction: output commitments with
// their range proofs, encrypted amounts, pseudo outputs whose masks add up to the
// output masks (so that inputs minus outputs minus fee commit to zero under mask 0),
// and one ring signature per input (or one MLSAG for the full type) over the signed
// message. Every operation a key device may take over (commitment masks, amount
// encryption, the signers' secret steps, the message's last step) goes through the
// device given; only its virtual operations are used.
//
// Errors: each argument check logs its text at error level in "ringct" and throws
// std::runtime_error with the same text; failures of the steps (undecodable ring
// members, a prover's refusal) propagate as thrown. Amounts that do not balance are
// not refused here: their signature fails the balance check at verification.
//
// Secrets: the pseudo-output masks, their sums and the unencrypted amount records live
// in locked memory and are wiped on every exit. outSk hands the output masks back to
// the caller, who wipes them; when construction fails they are wiped before the error
// leaves.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ringct/rctTypes.h"

namespace hw {
class device;
}

namespace rct {

// Full type (1). amounts: one per destination, optionally one more (the fee). mixRing:
// mixRing[member][input]; index: the real member's column for every input.
rctSig genRct(const key& message, const ctkeyV& inSk, const keyV& destinations,
              const std::vector<kvl_amount>& amounts, const ctkeyM& mixRing, const keyV& amount_keys,
              unsigned int index, ctkeyV& outSk, const RCTConfig& rct_config, hw::device& hwdev);

// Simple types (2 to 6, chosen by rct_config). mixRing[input] is that input's ring with
// its real member at index[input].
rctSig genRctSimple(const key& message, const ctkeyV& inSk, const keyV& destinations,
                    const std::vector<kvl_amount>& inamounts, const std::vector<kvl_amount>& outamounts,
                    kvl_amount txnFee, const ctkeyM& mixRing, const keyV& amount_keys,
                    const std::vector<unsigned int>& index, ctkeyV& outSk, const RCTConfig& rct_config,
                    hw::device& hwdev);

// The same with random rings of mixin + 1 members around the inputs' public pairs inPk
// (mixin 0 is refused: "Bad mixin"). The output masks are discarded.
rctSig genRct(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
              const std::vector<kvl_amount>& amounts, const keyV& amount_keys, std::uint32_t mixin,
              const RCTConfig& rct_config, hw::device& hwdev);
rctSig genRctSimple(const key& message, const ctkeyV& inSk, const ctkeyV& inPk, const keyV& destinations,
                    const std::vector<kvl_amount>& inamounts, const std::vector<kvl_amount>& outamounts,
                    const keyV& amount_keys, kvl_amount txnFee, std::uint32_t mixin, const RCTConfig& rct_config,
                    hw::device& hwdev);

// A decoy ring member: two fresh random points, mask first, then dest.
void randomRingMember(ctkey& member);
// A full-type ring of mixin + 1 members, each a copy of inPk with every key of every
// member but the real one replaced by a decoy; the real member's index is below mixin.
std::pair<ctkeyM, unsigned int> randomMixRing(const ctkeyV& inPk, std::uint32_t mixin);
// Fills ring (already of mixin + 1 members) with decoys and inPk at the returned index,
// which is below mixin.
unsigned int randomMixRingSimple(ctkeyV& ring, const ctkey& inPk, std::uint32_t mixin);

}  // namespace rct
