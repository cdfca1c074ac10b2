// Bulletproof range proofs (RingCT types 3 to 5): an aggregated proof that each of up
// to 16 committed amounts lies in [0, 2^64), made by the inner-product argument over
// fixed generators and checked in batches with one multi-exponentiation. Bulletproof+
// (type 6) has its own header, bulletproofs_plus.h.
//
// Every point of a proof is stored multiplied by 8^-1; the verifier multiplies each by 8,
// which puts it into the prime-order subgroup. V[i] = (gamma[i]*G + sv[i]*H) / 8.
#pragma once

#include <cstdint>
#include <vector>

#include "ringct/rctTypes.h"

namespace rct {

// The proof for the amounts sv (keys below l; only bits 0 to 63 enter the argument)
// under the masks gamma. Throws std::runtime_error after an error line in
// "bulletproofs": "Incompatible sizes of sv and gamma", "sv is empty", "Invalid sv
// input", "Invalid gamma input" (a key at or above l), "sv/gamma are too large" (more
// than 16 amounts).
Bulletproof bulletproof_PROVE(const keyV& sv, const keyV& gamma);
// 64-bit amounts; "Incompatible sizes of v and gamma" when the sizes differ.
Bulletproof bulletproof_PROVE(const std::vector<std::uint64_t>& v, const keyV& gamma);
Bulletproof bulletproof_PROVE(std::uint64_t v, const key& gamma);
Bulletproof bulletproof_PROVE(const key& v, const key& gamma);

// True when every proof of the batch is valid (an empty batch is). False, after an error
// line in "bulletproofs" with the reason, for a malformed or failing proof; a point that
// does not decode leaves as std::runtime_error, which every caller counts as a failure.
// A proof with more than 16 commitments is refused before any table is read.
bool bulletproof_VERIFY(const std::vector<const Bulletproof*>& proofs);
bool bulletproof_VERIFY(const std::vector<Bulletproof>& proofs);
bool bulletproof_VERIFY(const Bulletproof& proof);

}  // namespace rct
