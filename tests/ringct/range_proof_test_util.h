// Helpers of the range-proof tests: points between their encoded and extended forms,
// libsodium's a*P + b*Q, and the check of a family's generator tables against the
// independent derivation (bulletproof_generators.py).
#pragma once

#include <sodium.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto_ops.h"
#include "ringct/rct_test_util.h"
#include "support/python_oracle.h"

namespace rct_test {

inline rct::key encoded(const ge_p3& p) {
  rct::key out;
  ge_p3_tobytes(out.bytes, &p);
  return out;
}

inline ge_p3 decoded(const rct::key& k) {
  ge_p3 p;
  EXPECT_EQ(ge_frombytes_vartime(&p, k.bytes), 0) << hex(k);
  return p;
}

// libsodium's a*P + b*Q for prime-order points.
inline rct::key sodium_pair(const rct::key& a, const rct::key& P, const rct::key& b, const rct::key& Q) {
  rct::key aP, bQ, sum;
  EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(aP.bytes, a.bytes, P.bytes), 0);
  EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(bQ.bytes, b.bytes, Q.bytes), 0);
  EXPECT_EQ(crypto_core_ed25519_add(sum.bytes, aP.bytes, bQ.bytes), 0);
  return sum;
}

// Compares the first `count` pairs (Gi, Hi) of a family ("bp" or "bpp") with the
// derivation's; returns the lines it printed after them.
inline std::vector<std::string> expect_generators_match(const std::string& family, const ge_p3* Gi, const ge_p3* Hi,
                                                        std::size_t count) {
  const std::vector<std::string> lines =
      test_support::run_python_script("bulletproof_generators.py", {family, std::to_string(count)});
  EXPECT_GE(lines.size(), count);
  for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::size_t index;
    std::string gi, hi;
    in >> index >> gi >> hi;
    EXPECT_EQ(index, i);
    EXPECT_EQ(hex(encoded(Gi[i])), gi) << family << " G" << i;
    EXPECT_EQ(hex(encoded(Hi[i])), hi) << family << " H" << i;
  }
  return lines.size() > count ? std::vector<std::string>(lines.begin() + count, lines.end())
                              : std::vector<std::string>{};
}

}  // namespace rct_test
