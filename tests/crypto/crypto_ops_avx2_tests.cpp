// The AVX2 curve backend against the portable code. The four-way field product and
// square on the edges of the bounds they admit, lane by lane against the portable
// product of the same values; every multi-product under each backend on random and
// edge inputs (small-order points, the identity, points with Z other than one or spelled
// in non-canonical limbs; scalars 0, 1, 15, 16, l - 1, l, 2^255 - 1, ...), where every
// coordinate of every result must be the portable one modulo p; and chains of the
// running sums' steps against ge_sum. Runs only on a processor with AVX2.
// KAVREL_CURVE_DIFFERENTIAL_ROUNDS sets the number of random rounds (seven products
// each, twenty four-lane draws per field bound, and a tenth as many chains of forty
// steps).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/crypto_ops_avx2.h"
#include "crypto/crypto_ops_normalize.h"
#include "crypto/curve_backend.h"
#include "crypto/curve_backend_test_seam.h"
#include "curve_test_util.h"

using namespace curve_test;
using crypto::curve_backend;
using crypto::curve_backend_test_seam::forced_backend;
using crypto_avx2::fe10x4_limbs;

namespace {

#define SKIP_WITHOUT_AVX2()                                          \
  if (!crypto::curve_backend_available(curve_backend::avx2))         \
  GTEST_SKIP() << "this processor has no AVX2: the AVX2 backend's tests do not apply"

constexpr int LIMBS = 10, AVX2_LANES = 4;

constexpr int limb_bits(int k)
{
  return k % 2 ? 25 : 26;
}

// Limb k weighs 2^ceil(25.5 k).
constexpr int limb_offset(int k)
{
  return (51 * k + 1) / 2;
}

// The largest limb k of an element within `units` limb widths; a reduced element's
// limbs reach 2^18 above one unit (units = 0 asks for that bound).
uint64_t largest_limb(int k, double units)
{
  const uint64_t unit = uint64_t(1) << limb_bits(k);
  return units == 0 ? unit - 1 + (uint64_t(1) << 18) : uint64_t(units * double(unit));
}

constexpr double REDUCED = 0;

// The value of one lane as a portable element.
void lane_value(fe out, const fe10x4_limbs &f, int lane)
{
  uint64_t words[5] = {};
  for (int k = 0; k < LIMBS; ++k) add_shifted(words, f.limb[k][lane], limb_offset(k));
  fe_from_words(out, words);
}

// Canonical limbs of p - 1, p, p + 1 and 2^255 - 1 (within one unit, so within every
// bound).
const std::vector<std::vector<uint64_t>> &canonical_edges()
{
  static const std::vector<std::vector<uint64_t>> edges = [] {
    std::vector<std::vector<uint64_t>> e;
    for (const uint64_t low : {(uint64_t(1) << 26) - 20, (uint64_t(1) << 26) - 19, (uint64_t(1) << 26) - 18,
                               (uint64_t(1) << 26) - 1}) {
      std::vector<uint64_t> limbs(LIMBS);
      for (int k = 0; k < LIMBS; ++k) limbs[k] = (uint64_t(1) << limb_bits(k)) - 1;
      limbs[0] = low;
      e.push_back(limbs);
    }
    return e;
  }();
  return edges;
}

// One lane's limbs within `units`: every limb at the bound, zero, random, each limb
// either, one limb at the bound, or a canonical edge value.
void draw_lane(fe10x4_limbs &f, int lane, double units, std::mt19937_64 &rng)
{
  const int shape = int(rng() % 6);
  const int lone = int(rng() % LIMBS);
  const auto &edge = canonical_edges()[rng() % canonical_edges().size()];
  for (int k = 0; k < LIMBS; ++k) {
    const uint64_t top = largest_limb(k, units);
    uint64_t v = 0;
    switch (shape) {
      case 0: v = top; break;
      case 1: v = 0; break;
      case 2: v = rng() % (top + 1); break;
      case 3: v = rng() % 2 ? top : 0; break;
      case 4: v = k == lone ? top : rng() % 1024; break;
      default: v = edge[k]; break;
    }
    f.limb[k][lane] = v;
  }
}

fe10x4_limbs draw_limbs(double units, std::mt19937_64 &rng)
{
  fe10x4_limbs f;
  for (int lane = 0; lane < AVX2_LANES; ++lane) draw_lane(f, lane, units, rng);
  return f;
}

// Every limb of a product within the reduced bound, and its value the portable product.
void expect_lane_products(const fe10x4_limbs &r, const fe10x4_limbs &f, const fe10x4_limbs &g,
                          const std::function<void(fe, const fe, const fe, int)> &portable, const std::string &what)
{
  for (int lane = 0; lane < AVX2_LANES; ++lane) {
    fe x, y, expected;
    lane_value(x, f, lane);
    lane_value(y, g, lane);
    portable(expected, x, y, lane);
    fe got;
    lane_value(got, r, lane);
    EXPECT_EQ(hex(fe_bytes(got)), hex(fe_bytes(expected))) << what << ", lane " << lane;
    for (int k = 0; k < LIMBS; ++k)
      EXPECT_LE(r.limb[k][lane], largest_limb(k, REDUCED)) << what << ", lane " << lane << ", limb " << k;
  }
}

// Each field bound takes twenty draws of four lanes a round.
int field_draws()
{
  return 20 * differential_rounds();
}

}  // namespace

TEST(Avx2Field, ProductsAtTheEdgesOfTheirBoundsMatchPortable)
{
  SKIP_WITHOUT_AVX2();
  struct bound_case {
    const char *name;
    double f_units, g_units;
  };
  // The bounds of crypto_ops_avx2_field.h: G at most 3.36 and F G at most 32.
  const bound_case cases[] = {
      {"reduced factors", REDUCED, REDUCED},
      {"three units each (the extended form's factors)", 3, 3},
      {"the largest second factor", 9.52, 3.36},
      {"the largest first factor", 32, 1},
  };
  std::mt19937_64 rng(test_support::test_seed());
  const auto portable_mul = [](fe out, const fe x, const fe y, int) { fe_mul(out, x, y); };
  const int draws = field_draws();
  for (const auto &c : cases) {
    for (int n = 0; n < draws; ++n) {
      const fe10x4_limbs f = draw_limbs(c.f_units, rng), g = draw_limbs(c.g_units, rng);
      fe10x4_limbs r;
      crypto_avx2::fe10x4_mul(&r, f, g);
      expect_lane_products(r, f, g, portable_mul, c.name);
      if (HasFailure()) return;
    }
  }
}

TEST(Avx2Field, SquaresAtTheEdgesOfTheirBoundsMatchPortable)
{
  SKIP_WITHOUT_AVX2();
  std::mt19937_64 rng(test_support::test_seed());
  const int draws = field_draws();
  for (const bool doubled : {false, true}) {
    // Lane 2 is doubled when asked.
    const auto portable_sq = [doubled](fe out, const fe x, const fe, int lane) {
      if (doubled && lane == 2)
        fe_sq2(out, x);
      else
        fe_sq(out, x);
    };
    for (const double units : {REDUCED, 2.0, 3.36}) {
      const std::string what = std::string(doubled ? "doubled lane 2" : "plain") + ", within " +
                               std::to_string(units) + " units";
      for (int n = 0; n < draws; ++n) {
        const fe10x4_limbs f = draw_limbs(units, rng);
        fe10x4_limbs r;
        crypto_avx2::fe10x4_sq(&r, f, doubled);
        expect_lane_products(r, f, f, portable_sq, what);
        if (HasFailure()) return;
      }
    }
  }
}

namespace {

// The points and tables one round of products reads.
struct product_inputs {
  ge_p3 A, B, C;
  ge_dsmp Ai, Bi, Ci;
};

product_inputs make_inputs(const ge_p3 &A, const ge_p3 &B, const ge_p3 &C)
{
  product_inputs in{A, B, C, {}, {}, {}};
  ge_dsm_precomp(in.Ai, &in.A);
  ge_dsm_precomp(in.Bi, &in.B);
  ge_dsm_precomp(in.Ci, &in.C);
  return in;
}

void append(std::vector<std::string> &out, const ge_p2 &r)
{
  for (const fe *c : {&r.X, &r.Y, &r.Z}) out.push_back(hex(fe_bytes(*c)));
}

void append(std::vector<std::string> &out, const ge_p3 &r)
{
  for (const fe *c : {&r.X, &r.Y, &r.Z, &r.T}) out.push_back(hex(fe_bytes(*c)));
}

// Every coordinate of every multi-product, canonical, on the active backend.
std::vector<std::string> all_products(const product_inputs &in, const bytes32 &a, const bytes32 &b,
                                      const bytes32 &c)
{
  std::vector<std::string> out;
  ge_p2 r2;
  ge_p3 r3;
  ge_double_scalarmult_base_vartime(&r2, a.data(), &in.A, b.data());
  append(out, r2);
  ge_double_scalarmult_base_vartime_p3(&r3, a.data(), &in.A, b.data());
  append(out, r3);
  ge_double_scalarmult_precomp_vartime(&r2, a.data(), &in.A, b.data(), in.Bi);
  append(out, r2);
  ge_double_scalarmult_precomp_vartime2(&r2, a.data(), in.Ai, b.data(), in.Bi);
  append(out, r2);
  ge_double_scalarmult_precomp_vartime2_p3(&r3, a.data(), in.Ai, b.data(), in.Bi);
  append(out, r3);
  ge_triple_scalarmult_base_vartime(&r2, a.data(), b.data(), in.Bi, c.data(), in.Ci);
  append(out, r2);
  ge_triple_scalarmult_precomp_vartime(&r2, a.data(), in.Ai, b.data(), in.Bi, c.data(), in.Ci);
  append(out, r2);
  return out;
}

std::vector<std::string> products_on(curve_backend backend, const product_inputs &in, const bytes32 &a,
                                     const bytes32 &b, const bytes32 &c)
{
  const forced_backend forced(backend);
  EXPECT_EQ(crypto::active_curve_backend(), backend);
  return all_products(in, a, b, c);
}

void expect_backends_agree(const product_inputs &in, const bytes32 &a, const bytes32 &b, const bytes32 &c,
                           const std::string &what)
{
  EXPECT_EQ(products_on(curve_backend::avx2, in, a, b, c), products_on(curve_backend::portable, in, a, b, c))
      << what << ", scalars " << hex(a) << " " << hex(b) << " " << hex(c);
}

ge_p3 base_multiple(random_source &rng)
{
  ge_p3 p;
  ge_scalarmult_base(&p, rng.scalar().data());
  return p;
}

ge_p3 plus(const ge_p3 &p, const ge_p3 &q)
{
  ge_cached cq;
  ge_p3_to_cached(&cq, &q);
  ge_p1p1 r;
  ge_add(&r, &p, &cq);
  return to_p3(r);
}

// p with every coordinate spelled in other limbs, none of them canonical: p's limbs
// added to X and Z and taken from Y and T, limb by limb (values at or above p, and
// negative limbs).
ge_p3 respelled(const ge_p3 &p)
{
  fe p_limbs;
  for (int k = 0; k < LIMBS; ++k) p_limbs[k] = (int32_t(1) << limb_bits(k)) - 1;
  p_limbs[0] -= 18;
  ge_p3 r = p;
  fe_add(r.X, p.X, p_limbs);
  fe_sub(r.Y, p.Y, p_limbs);
  fe_add(r.Z, p.Z, p_limbs);
  fe_sub(r.T, p.T, p_limbs);
  return r;
}

}  // namespace

TEST(Avx2Products, RandomInputsMatchPortable)
{
  SKIP_WITHOUT_AVX2();
  random_source rng(test_support::test_seed());
  const int rounds = differential_rounds();
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    const ge_p3 A = base_multiple(rng);
    const product_inputs in = make_inputs(round % 2 ? rescaled(A, rng) : A, base_multiple(rng), base_multiple(rng));
    expect_backends_agree(in, rng.below_2_255(), rng.scalar(), rng.below_2_255(), "round " + std::to_string(round));
  }
}

TEST(Avx2Products, EdgePointsAndScalarsMatchPortable)
{
  SKIP_WITHOUT_AVX2();
  random_source rng(test_support::test_seed());
  struct point_case {
    std::string name;
    ge_p3 point;
  };
  std::vector<point_case> points;
  const ge_p3 random_point = base_multiple(rng);
  points.push_back({"a random point", random_point});
  points.push_back({"the base point", decode(base_encoding())});
  points.push_back({"a point with Z other than one", rescaled(random_point, rng)});
  points.push_back({"a point in non-canonical limbs", respelled(random_point)});
  for (int i = 0; i < 8; ++i) {
    const ge_p3 small = decode(b32(SMALL_ORDER[i]));
    points.push_back({std::string("small-order point ") + SMALL_ORDER[i], small});
    points.push_back({std::string("a random point plus ") + SMALL_ORDER[i], plus(random_point, small)});
  }
  points.push_back({"the identity, rescaled", rescaled(decode(identity_encoding()), rng)});

  bytes32 zero{}, one{}, fifteen{}, sixteen{}, bit_252{}, top{}, alternating{};
  one[0] = 1;
  fifteen[0] = 15;
  sixteen[0] = 16;
  bit_252[31] = 0x10;
  top.fill(0xff);
  top[31] = 0x7f;  // 2^255 - 1, the largest scalar the products accept
  alternating.fill(0x55);
  const bytes32 l_minus_1 = b32("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  const bytes32 l = b32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  const bytes32 scalars[] = {zero, one, fifteen, sixteen, bit_252, top, alternating, l_minus_1, l, rng.scalar()};
  constexpr int SCALARS = sizeof scalars / sizeof scalars[0];

  for (std::size_t n = 0; n < points.size() && !HasFailure(); ++n) {
    // The point under test in each position, with its neighbours in the list beside it.
    const ge_p3 &P = points[n].point, &Q = points[(n + 1) % points.size()].point,
                &R = points[(n + 2) % points.size()].point;
    const product_inputs inputs[] = {make_inputs(P, Q, R), make_inputs(Q, P, R), make_inputs(R, Q, P)};
    for (const auto &in : inputs)
      for (int i = 0; i < SCALARS; ++i)
        for (int j = 0; j < SCALARS; ++j)
          expect_backends_agree(in, scalars[i], scalars[j], scalars[(i + j) % SCALARS], points[n].name);
  }
}

namespace {

// A running sum on both forms side by side.
struct twin_sum {
  ge_sum portable;
  crypto_avx2::lane_point lanes;
};

twin_sum twin_from(const ge_p3 &p)
{
  twin_sum t;
  ge_sum_from_p3(&t.portable, &p);
  crypto_avx2::lane_point_from_p3(&t.lanes, &p);
  return t;
}

void expect_same_point(const twin_sum &t, const std::string &what)
{
  bytes32 portable, lanes;
  ge_sum_tobytes(portable.data(), &t.portable);
  crypto_avx2::lane_point_tobytes(lanes.data(), &t.lanes);
  EXPECT_EQ(hex(lanes), hex(portable)) << what;
}

// A random point of one of the kinds the sums meet: in the subgroup, with a small-order
// component, small-order alone, or with Z other than one.
ge_p3 random_kind_of_point(random_source &rng)
{
  const ge_p3 small = decode(b32(SMALL_ORDER[rng.next() % 8]));
  switch (rng.next() % 4) {
    case 0: return base_multiple(rng);
    case 1: return plus(base_multiple(rng), small);
    case 2: return small;
    default: return rescaled(base_multiple(rng), rng);
  }
}

}  // namespace

// Chains of the running sums' steps in random order, from the identity and from points
// of every kind, against the portable ge_sum after every step.
TEST(Avx2Sums, ChainsOfStepsMatchThePortableSums)
{
  SKIP_WITHOUT_AVX2();
  random_source rng(test_support::test_seed());
  const int rounds = differential_rounds();
  for (int round = 0; round < rounds / 10 + 1 && !HasFailure(); ++round) {
    twin_sum sum = twin_from(random_kind_of_point(rng)), other = twin_from(random_kind_of_point(rng));
    if (round % 2 == 0) {
      ge_sum_identity(&sum.portable);
      crypto_avx2::lane_point_identity(&sum.lanes);
    }
    for (int step = 0; step < 40; ++step) {
      std::string what = "round " + std::to_string(round) + ", step " + std::to_string(step);
      switch (rng.next() % 4) {
        case 0: {
          const ge_p3 q = random_kind_of_point(rng);
          ge_cached cached;
          ge_p3_to_cached(&cached, &q);
          // Half of them with Z = 1, as the multi-exponentiation tables hold them.
          const bool normalized = rng.next() % 2;
          if (normalized) {
            ge_cached_normalize(&cached, 1);
            ge_sum_madd(&sum.portable, &cached);
          } else {
            ge_sum_add(&sum.portable, &cached);
          }
          crypto_avx2::lane_addend addend;
          crypto_avx2::lane_addend_from_cached(&addend, &cached);
          crypto_avx2::lane_point_add(&sum.lanes, &addend);
          what += normalized ? ": add a cached point with Z = 1" : ": add a cached point";
          break;
        }
        case 1:
          ge_sum_add_sum(&sum.portable, &other.portable);
          if (rng.next() % 2) {
            crypto_avx2::lane_point_add_point(&sum.lanes, &other.lanes);
            what += ": add a running sum";
          } else {
            crypto_avx2::lane_addend addend;
            crypto_avx2::lane_addend_from_point(&addend, &other.lanes);
            crypto_avx2::lane_point_add(&sum.lanes, &addend);
            what += ": add a running sum made an addend";
          }
          break;
        case 2: {
          const unsigned steps = unsigned(rng.next() % 6);
          ge_sum_dbl(&sum.portable, steps);
          crypto_avx2::lane_point_dbl(&sum.lanes, steps);
          what += ": double " + std::to_string(steps) + " times";
          break;
        }
        default:
          ge_sum_add_sum(&other.portable, &sum.portable);
          crypto_avx2::lane_point_add_point(&other.lanes, &sum.lanes);
          expect_same_point(other, what + ": the other sum");
          break;
      }
      expect_same_point(sum, what);
    }
  }
}
