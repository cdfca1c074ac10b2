// The four-lane radix-2^51 field arithmetic of the IFMA backend (crypto_ops_ifma4.h)
// against the portable field code, lane by lane: products and squares of factors at the
// largest limbs they admit (every limb 2^52 - 1), of reduced values and of random ones,
// and the carry pass at its input bound; each result must be reduced. Runs only on a
// processor with AVX-512 IFMA.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/crypto_ops_ifma4.h"
#include "crypto/curve_backend.h"
#include "curve_test_util.h"
#include "support/seeded_random.h"

#if KAVREL_HAVE_IFMA4

using namespace curve_test;

namespace {

constexpr uint64_t FACTOR_LIMIT = uint64_t(1) << 52;                           // factor limbs below this
constexpr uint64_t REDUCED_LIMIT = (uint64_t(1) << 51) + (uint64_t(1) << 15);  // reduced limbs below this
constexpr uint64_t CARRY_LIMIT = uint64_t(1) << 61;                            // carry() inputs below this

// Four elements, limb-major as the registers hold them: limbs[k][lane].
struct lanes4 {
  uint64_t limbs[5][4];
};

enum class four_lane_op { mul, sq, carry };

IFMA4_TARGET crypto_ifma4::fe4 load_lanes(const lanes4 &a)
{
  crypto_ifma4::fe4 r;
  for (int k = 0; k < 5; ++k) r.l[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a.limbs[k]));
  return r;
}

IFMA4_TARGET lanes4 run(four_lane_op which, const lanes4 &a, const lanes4 &b)
{
  crypto_ifma4::fe4 r;
  switch (which) {
    case four_lane_op::mul: r = crypto_ifma4::mul(load_lanes(a), load_lanes(b)); break;
    case four_lane_op::sq: r = crypto_ifma4::sq(load_lanes(a)); break;
    case four_lane_op::carry: r = crypto_ifma4::carry(load_lanes(a)); break;
  }
  lanes4 out;
  for (int k = 0; k < 5; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out.limbs[k]), r.l[k]);
  return out;
}

void lane_to_fe(fe out, const lanes4 &a, int lane)
{
  uint64_t words[5] = {};
  for (int k = 0; k < 5; ++k) add_shifted(words, a.limbs[k][lane], 51 * k);
  fe_from_words(out, words);
}

// Random limbs below `limit`, a third of them drawn at or just under it, and whole
// lanes set to the limit less one (the largest value) or zero.
lanes4 draw_lanes(std::mt19937_64 &rng, uint64_t limit)
{
  lanes4 a;
  for (int j = 0; j < 4; ++j) {
    const unsigned shape = rng() % 6;
    for (int k = 0; k < 5; ++k) {
      switch (shape) {
        case 0: a.limbs[k][j] = limit - 1; break;
        case 1: a.limbs[k][j] = k % 2 ? limit - 1 : 0; break;
        case 2: a.limbs[k][j] = limit - 1 - rng() % 64; break;
        default: a.limbs[k][j] = rng() % limit; break;
      }
    }
  }
  return a;
}

struct four_lane_case {
  four_lane_op which;
  const char *name;
  uint64_t input_limit;
};

}  // namespace

TEST(Ifma4Field, OperationsMatchPortableCodeAndReturnReducedLimbs)
{
  if (!crypto::curve_backend_available(crypto::curve_backend::ifma))
    GTEST_SKIP() << "this processor has no AVX-512 IFMA: the four-lane tests do not apply";
  std::mt19937_64 rng = test_support::seeded_rng("Ifma4Field.OperationsMatchPortableCodeAndReturnReducedLimbs");
  const four_lane_case cases[] = {
      {four_lane_op::mul, "mul of any factors", FACTOR_LIMIT},
      {four_lane_op::mul, "mul of reduced values", REDUCED_LIMIT},
      {four_lane_op::sq, "sq of any factor", FACTOR_LIMIT},
      {four_lane_op::sq, "sq of a reduced value", REDUCED_LIMIT},
      {four_lane_op::carry, "carry", CARRY_LIMIT},
  };
  for (const four_lane_case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 20000; ++round) {
      const lanes4 a = draw_lanes(rng, c.input_limit), b = draw_lanes(rng, c.input_limit);
      const lanes4 r = run(c.which, a, b);
      for (int j = 0; j < 4; ++j) {
        fe x, y, expected, got;
        lane_to_fe(x, a, j);
        lane_to_fe(y, b, j);
        switch (c.which) {
          case four_lane_op::mul: fe_mul(expected, x, y); break;
          case four_lane_op::sq: fe_sq(expected, x); break;
          case four_lane_op::carry: fe_copy(expected, x); break;
        }
        lane_to_fe(got, r, j);
        ASSERT_EQ(hex(fe_bytes(got)), hex(fe_bytes(expected))) << "round " << round << " lane " << j;
        for (int k = 0; k < 5; ++k) ASSERT_LT(r.limbs[k][j], REDUCED_LIMIT) << "round " << round << " limb " << k;
      }
    }
  }
}

#endif  // KAVREL_HAVE_IFMA4
