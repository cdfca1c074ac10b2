// Bulletproof+ range proofs: an aggregated proof that each of up to 16 committed amounts
// lies in [0, 2^64), made by a weighted inner-product argument over fixed generators and
// checked in batches with one multi-exponentiation.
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
// "bulletproof_plus": "Incompatible sizes of sv and gamma", "sv is empty", "Invalid sv
// input", "Invalid gamma input" (a key at or above l), "sv/gamma are too large" (more
// than 16 amounts).
BulletproofPlus bulletproof_plus_PROVE(const keyV& sv, const keyV& gamma);
// 64-bit amounts; "Incompatible sizes of v and gamma" when the sizes differ.
BulletproofPlus bulletproof_plus_PROVE(const std::vector<std::uint64_t>& v, const keyV& gamma);
BulletproofPlus bulletproof_plus_PROVE(const key& v, const key& gamma);
BulletproofPlus bulletproof_plus_PROVE(std::uint64_t v, const key& gamma);

// True when every proof of the batch is valid (an empty batch is). False, after an error
// line in "bulletproof_plus" with the reason, for a malformed or failing proof; a point
// that does not decode leaves as std::runtime_error, which every caller counts as a
// failure. A proof with more than 16 commitments is refused before any table is read.
bool bulletproof_plus_VERIFY(const std::vector<const BulletproofPlus*>& proofs);
bool bulletproof_plus_VERIFY(const std::vector<BulletproofPlus>& proofs);
bool bulletproof_plus_VERIFY(const BulletproofPlus& proof);

}  // namespace rct
