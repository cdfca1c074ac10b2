// Bulletproof and Bulletproof+ range proofs as the RingCT signatures use them. The
// provers and verifiers are built with the range-proof code; construction and
// verification of RingCT signatures reach them only through these declarations.
#pragma once

#include <cstdint>
#include <vector>

#include "ringct/rctTypes.h"

namespace rct {

// A proof that every amount lies in [0, 2^64). V holds, per amount, the commitment
// mask*G + amount*H multiplied by 1/8. Throws std::runtime_error on unequal sizes
// ("Incompatible sizes of v and gamma") or other invalid input.
Bulletproof bulletproof_PROVE(const std::vector<std::uint64_t>& amounts, const keyV& masks);

// True when every proof verifies; a list (at least one proof) is verified as one batch
// with one multi-exponentiation. False, with its own log line, for a malformed or
// failing proof; may throw on points that do not decode, which every caller treats as
// a failure.
bool bulletproof_VERIFY(const Bulletproof& proof);
bool bulletproof_VERIFY(const std::vector<const Bulletproof*>& proofs);

}  // namespace rct
