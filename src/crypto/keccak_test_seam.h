// Test-only seam: both implementations of Keccak-f[1600], so that tests check
// the one this processor does not select as well. Production calls
// keccak_f1600 (keccak.h), which picks one of them once.
#pragma once

#include <cstdint>

namespace keccak_test_seam {
// Any x86-64 processor; lanes kept partly complemented inside.
void keccak_f1600_portable(std::uint64_t st[25], int rounds);
// Needs BMI1 and BMI2 (ANDN, RORX); callers check the processor first.
void keccak_f1600_bmi(std::uint64_t st[25], int rounds);
}  // namespace keccak_test_seam
