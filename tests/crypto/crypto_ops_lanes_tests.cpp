// The eight-lane IFMA field arithmetic against the portable field code, lane by lane, on
// random values and on the edges of the radix-2^52 form: 0, 1, p - 1, p, p + 1,
// 2^255 - 1, and every limb at the largest value each operation admits. Runs only on a
// processor with AVX-512 IFMA.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/crypto_ops_internal.h"
#include "crypto/crypto_ops_lanes.h"
#include "crypto/curve_backend.h"
#include "curve_test_util.h"
#include "support/seeded_random.h"

using namespace curve_test;
using crypto_lanes::fe52;
using crypto_lanes::fe52x8;
using crypto_lanes::LANES;

namespace {

constexpr uint64_t MASK52 = (uint64_t(1) << 52) - 1;
constexpr uint64_t TIGHT_TOP = uint64_t(1) << 47;  // largest top limb of a tight element

#define SKIP_WITHOUT_IFMA()                                                          \
  if (!crypto::curve_backend_available(crypto::curve_backend::ifma))                 \
  GTEST_SKIP() << "this processor has no AVX-512 IFMA: the lane tests do not apply"

void to_portable(fe out, const fe52 &a)
{
  portable_from_limbs(out, a.v, 52);
}

bytes32 encoding(const fe52 &a)
{
  fe f;
  to_portable(f, a);
  return fe_bytes(f);
}

fe52 limbs(uint64_t l0, uint64_t l1, uint64_t l2, uint64_t l3, uint64_t l4)
{
  return fe52{{l0, l1, l2, l3, l4}};
}

// Edge values of a tight element, and of a factor (any limbs below 2^52).
const std::vector<fe52> &tight_edges()
{
  static const std::vector<fe52> edges = {
      limbs(0, 0, 0, 0, 0),
      limbs(1, 0, 0, 0, 0),
      limbs(MASK52 - 19, MASK52, MASK52, MASK52, TIGHT_TOP - 1),  // p - 1
      limbs(MASK52 - 18, MASK52, MASK52, MASK52, TIGHT_TOP - 1),  // p
      limbs(MASK52 - 17, MASK52, MASK52, MASK52, TIGHT_TOP - 1),  // p + 1
      limbs(MASK52, MASK52, MASK52, MASK52, TIGHT_TOP - 1),       // 2^255 - 1
      limbs(MASK52, MASK52, MASK52, MASK52, TIGHT_TOP),           // the largest tight value
      limbs(0, 0, 0, 0, TIGHT_TOP),                               // 2^255
      limbs(MASK52, 0, MASK52, 0, TIGHT_TOP),
  };
  return edges;
}

const std::vector<fe52> &factor_edges()
{
  static const std::vector<fe52> edges = [] {
    std::vector<fe52> e = tight_edges();
    e.push_back(limbs(MASK52, MASK52, MASK52, MASK52, MASK52));  // 2^260 - 1
    e.push_back(limbs(0, 0, 0, 0, MASK52));
    e.push_back(limbs(MASK52, 1, MASK52, 1, uint64_t(1) << 50));
    return e;
  }();
  return edges;
}

// Random limbs below 2^52 with the top limb at most `top`, or an edge value (one time
// in four) whose top limb is within it.
fe52 draw(std::mt19937_64 &rng, uint64_t top, const std::vector<fe52> &edges)
{
  if (rng() % 4 == 0) {
    for (int tries = 0; tries < 8; ++tries) {
      const fe52 &e = edges[rng() % edges.size()];
      if (e.v[4] <= top) return e;
    }
  }
  fe52 r;
  for (int k = 0; k < 4; ++k) r.v[k] = rng() & MASK52;
  // Random top limbs, half of them drawn near the bound.
  r.v[4] = rng() % 2 ? rng() % (top + 1) : top - rng() % 16 % (top + 1);
  return r;
}

void set_lane(fe52x8 &x, std::size_t lane, const fe52 &a)
{
  for (int k = 0; k < 5; ++k) x.limb[k][lane] = a.v[k];
}

fe52 lane(const fe52x8 &x, std::size_t i)
{
  fe52 r;
  for (int k = 0; k < 5; ++k) r.v[k] = x.limb[k][i];
  return r;
}

enum class op { add, sub, mul, sq };

struct op_case {
  op which;
  const char *name;
  uint64_t top_a, top_b;  // largest top limbs of the operands within the bounds
  bool b_tight;
  uint64_t top_out;       // largest top limb of the result
};

}  // namespace

TEST(Lanes, FieldOperationsMatchPortableCode)
{
  SKIP_WITHOUT_IFMA();
  std::mt19937_64 rng = test_support::seeded_rng("Lanes.FieldOperationsMatchPortableCode");
  const op_case cases[] = {
      {op::mul, "mul", MASK52, MASK52, false, TIGHT_TOP},
      {op::sq, "sq", MASK52, 0, false, TIGHT_TOP},
      {op::add, "add", (uint64_t(1) << 51) - 1, (uint64_t(1) << 51) - 1, false, MASK52},
      {op::sub, "sub", (uint64_t(1) << 52) - (uint64_t(1) << 48) - 1, TIGHT_TOP, true, MASK52},
  };
  for (const op_case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 25000; ++round) {
      fe52x8 a, b, r;
      fe52 in_a[LANES], in_b[LANES];
      for (std::size_t i = 0; i < LANES; ++i) {
        in_a[i] = draw(rng, c.top_a, factor_edges());
        in_b[i] = draw(rng, c.top_b, c.b_tight ? tight_edges() : factor_edges());
        set_lane(a, i, in_a[i]);
        set_lane(b, i, in_b[i]);
      }
      switch (c.which) {
        case op::add: crypto_lanes::fe52x8_add(&r, a, b); break;
        case op::sub: crypto_lanes::fe52x8_sub(&r, a, b); break;
        case op::mul: crypto_lanes::fe52x8_mul(&r, a, b); break;
        case op::sq: crypto_lanes::fe52x8_sq(&r, a); break;
      }
      for (std::size_t i = 0; i < LANES; ++i) {
        fe x, y, expected;
        to_portable(x, in_a[i]);
        to_portable(y, in_b[i]);
        switch (c.which) {
          case op::add: fe_add(expected, x, y); break;
          case op::sub: fe_sub(expected, x, y); break;
          case op::mul: fe_mul(expected, x, y); break;
          case op::sq: fe_sq(expected, x); break;
        }
        const fe52 out = lane(r, i);
        ASSERT_EQ(hex(encoding(out)), hex(fe_bytes(expected))) << "round " << round << " lane " << i;
        for (int k = 0; k < 4; ++k) ASSERT_LE(out.v[k], MASK52) << "limb " << k;
        ASSERT_LE(out.v[4], c.top_out);
      }
    }
  }
}

// Results feed the next operation in place, as the point formulas chain them: a long
// chain of products, sums and differences of lane values tracks the portable chain.
TEST(Lanes, ChainedOperationsStayInBounds)
{
  SKIP_WITHOUT_IFMA();
  std::mt19937_64 rng = test_support::seeded_rng("Lanes.ChainedOperationsStayInBounds");
  fe52x8 x, y;
  fe px[LANES], py[LANES];
  for (std::size_t i = 0; i < LANES; ++i) {
    const fe52 a = draw(rng, TIGHT_TOP, tight_edges()), b = draw(rng, TIGHT_TOP, tight_edges());
    set_lane(x, i, a);
    set_lane(y, i, b);
    to_portable(px[i], a);
    to_portable(py[i], b);
  }
  for (int step = 0; step < 2000; ++step) {
    // x = (x + y) * (x - y); y = y^2 * x, all within the bounds of crypto_ops_lanes.h.
    fe52x8 s, d;
    crypto_lanes::fe52x8_add(&s, x, y);
    crypto_lanes::fe52x8_sub(&d, x, y);
    crypto_lanes::fe52x8_mul(&x, s, d);
    crypto_lanes::fe52x8_sq(&y, y);
    crypto_lanes::fe52x8_mul(&y, y, x);
    for (std::size_t i = 0; i < LANES; ++i) {
      fe ps, pd;
      fe_add(ps, px[i], py[i]);
      fe_sub(pd, px[i], py[i]);
      fe_mul(px[i], ps, pd);
      fe_sq(py[i], py[i]);
      fe_mul(py[i], py[i], px[i]);
      ASSERT_EQ(hex(encoding(lane(x, i))), hex(fe_bytes(px[i]))) << "step " << step << " lane " << i;
      ASSERT_EQ(hex(encoding(lane(y, i))), hex(fe_bytes(py[i]))) << "step " << step << " lane " << i;
    }
  }
}

// The conversions from and to the portable forms keep the value and give tight limbs,
// for ten-limb elements at their limb bounds and for random ones.
TEST(Lanes, ConversionsKeepTheValue)
{
  std::mt19937_64 rng = test_support::seeded_rng("Lanes.ConversionsKeepTheValue");
  for (int round = 0; round < 20000; ++round) {
    fe f;
    for (int i = 0; i < 10; ++i) {
      const int32_t bound = (i & 1) ? (1 << 24) : (1 << 25);  // the limbs of products
      switch (round % 4) {
        case 0: f[i] = int32_t(rng() % (2 * uint64_t(bound) + 1)) - bound; break;
        case 1: f[i] = bound; break;
        case 2: f[i] = -bound; break;
        default: f[i] = 2 * bound - 1; break;  // 2^255 - 1 with every limb at full width
      }
    }
    const fe52 a = crypto_lanes::fe52_from_fe(f);
    ASSERT_EQ(hex(encoding(a)), hex(fe_bytes(f))) << round;
    for (int k = 0; k < 4; ++k) ASSERT_LE(a.v[k], MASK52);
    ASSERT_LE(a.v[4], TIGHT_TOP);
    fe back;
    crypto_lanes::fe52_to_fe(back, a);
    ASSERT_EQ(hex(fe_bytes(back)), hex(fe_bytes(f))) << round;
  }
  for (const fe52 &edge : factor_edges()) {
    fe back;
    crypto_lanes::fe52_to_fe(back, edge);
    EXPECT_EQ(hex(fe_bytes(back)), hex(encoding(edge)));
  }
}
