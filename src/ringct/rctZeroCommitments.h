// The table behind rct::zeroCommit: {amount, G + amount*H} for the amounts 0, d*10^k
// (d 1..9, k 0..18) and 10^19, sorted by amount.
#pragma once

#include <cstddef>

#include "ringct/rctTypes.h"

namespace rct {

struct zero_commitment {
  kvl_amount amount;
  key commitment;
};

constexpr std::size_t ZERO_COMMITMENT_COUNT = 173;
extern const zero_commitment zero_commitments[ZERO_COMMITMENT_COUNT];

}  // namespace rct
