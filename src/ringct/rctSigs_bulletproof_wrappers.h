// The Bulletproof(+) range proofs as RingCT construction makes them: the proof of a
// group of outputs under masks the receiver can rebuild from its amount keys, the
// placeholder proofs of the fake-construction mode, and one-proof checks.
//
// The provers in force are the range-proof code's (bulletproofs.h, bulletproofs_plus.h);
// placeholders need no prover.
#pragma once

#include <cstdint>
#include <vector>

#include "ringct/rctTypes.h"
#include "span.h"

namespace hw {
class device;
}

namespace rct {

// masks[i] = hwdev.genCommitmentMask(sk[i]); the proof of amounts under those masks;
// C = the proof's V (the commitments divided by 8). Throws std::runtime_error (after an
// error line in "ringct") on "Invalid amounts/sk sizes", "V does not have the expected
// size", and whatever the prover refuses. masks is the caller's to wipe.
Bulletproof proveRangeBulletproof(keyV& C, keyV& masks, const std::vector<std::uint64_t>& amounts,
                                  lattis::span<const key> sk, hw::device& hwdev);
BulletproofPlus proveRangeBulletproofPlus(keyV& C, keyV& masks, const std::vector<std::uint64_t>& amounts,
                                          lattis::span<const key> sk, hw::device& hwdev);

// Proofs of the right shape for n amounts (V: n entries, L and R: 6 + ceil(log2 n)
// entries, everything the identity key) whose C[i] = (G + amounts[i]*H)/8 open under
// masks[i] = 1. They verify nowhere; the fake-construction mode sizes transactions
// with them.
Bulletproof placeholderBulletproof(const std::vector<std::uint64_t>& amounts, keyV& C, keyV& masks);
BulletproofPlus placeholderBulletproofPlus(const std::vector<std::uint64_t>& amounts, keyV& C, keyV& masks);

// The batch verifiers (bulletproofs.h, bulletproofs_plus.h) on one proof or a list; false, never
// a throw, for anything malformed.
bool checkBulletproof(const Bulletproof& proof);
bool checkBulletproof(const std::vector<const Bulletproof*>& proofs);
bool checkBulletproofPlus(const BulletproofPlus& proof);
bool checkBulletproofPlus(const std::vector<const BulletproofPlus*>& proofs);

// The provers construction calls: amounts and masks in, proof out.
struct range_proof_provers {
  Bulletproof (*bulletproof)(const std::vector<std::uint64_t>& amounts, const keyV& masks);
  BulletproofPlus (*bulletproof_plus)(const std::vector<std::uint64_t>& amounts, const keyV& masks);
};

range_proof_provers get_range_proof_provers();

// Test-only seam: installs other provers and returns the previous ones. Not for use
// while constructions run.
range_proof_provers set_range_proof_provers_for_test(const range_proof_provers& provers);

}  // namespace rct
