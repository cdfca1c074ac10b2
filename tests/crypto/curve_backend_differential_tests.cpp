// The curve operations that run on a vector backend (the variable-time double and
// triple products and their pair, the constant-time variable- and fixed-base products,
// the decoder and the hash to point), on every backend this processor has, against the
// portable code: the same encodings, the same refusals, and extended results that give
// the same point when used further.
//
// Products: random points and scalars, and the edges: the identity and the other
// small-order points, points with a small-order part, coordinates spelled with limbs at
// or above p, below zero or scaled; scalars 0, 1, 15, 16, 127, 128, l - 1, l,
// 2^255 - 1 and the patterns that make the recoding carry, plus scalars from 2^255 up
// (outside the contract, but a verifier may see them, and every backend must agree on
// them too: a recoding that loses a carry off the top must lose the portable one's).
// Decoders: random strings, every y from p up, y = 0, 1, p - 1 with both signs, the
// small-order points with the sign flipped. KAVREL_CURVE_DIFFERENTIAL_ROUNDS sets the
// number of random rounds: three product cases a round and fifteen decoder inputs.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "crypto/curve_backend.h"
#include "crypto/curve_backend_test_seam.h"
#include "curve_test_util.h"

using namespace curve_test;
using crypto::curve_backend;

namespace {

// Every backend but the portable reference.
const curve_backend OTHER_BACKENDS[] = {curve_backend::avx2, curve_backend::ifma};

std::vector<curve_backend> available_backends()
{
  std::vector<curve_backend> found;
  for (const curve_backend b : OTHER_BACKENDS)
    if (crypto::curve_backend_available(b)) found.push_back(b);
  return found;
}

#define SKIP_WITHOUT_OTHER_BACKEND()                                                   \
  if (available_backends().empty())                                                    \
  GTEST_SKIP() << "this processor has no curve backend besides the portable one"

struct product_operands {
  ge_p3 A, B, C;
  ge_dsmp Ai, Bi, Ci;
  bytes32 a, b, c;
};

constexpr int VARIANTS = 16;
using variant_results = std::array<bytes32, VARIANTS>;

// An extended result as its encoding and, to show that T agrees with X, Y and Z, the
// encoding of its sum with a fixed point by the portable addition.
void record_p3(variant_results &out, int at, const ge_p3 &r, const ge_cached &probe)
{
  out[at] = enc(r);
  ge_p1p1 sum;
  ge_add(&sum, &r, &probe);
  out[at + 1] = enc(sum);
}

variant_results all_variants(const product_operands &in, const ge_cached &probe)
{
  variant_results out;
  ge_p2 r2;
  ge_p3 r3;
  ge_double_scalarmult_base_vartime(&r2, in.a.data(), &in.A, in.b.data());
  out[0] = enc(r2);
  ge_double_scalarmult_precomp_vartime(&r2, in.a.data(), &in.A, in.b.data(), in.Bi);
  out[1] = enc(r2);
  ge_double_scalarmult_precomp_vartime2(&r2, in.a.data(), in.Ai, in.b.data(), in.Bi);
  out[2] = enc(r2);
  ge_triple_scalarmult_base_vartime(&r2, in.a.data(), in.b.data(), in.Bi, in.c.data(), in.Ci);
  out[3] = enc(r2);
  ge_triple_scalarmult_precomp_vartime(&r2, in.a.data(), in.Ai, in.b.data(), in.Bi, in.c.data(), in.Ci);
  out[4] = enc(r2);
  ge_double_scalarmult_base_vartime_p3(&r3, in.a.data(), &in.A, in.b.data());
  record_p3(out, 5, r3, probe);
  ge_double_scalarmult_precomp_vartime2_p3(&r3, in.a.data(), in.Ai, in.b.data(), in.Bi);
  record_p3(out, 7, r3, probe);
  ge_triple_scalarmult_pair_tobytes_vartime(out[9].data(), out[10].data(), in.a.data(), in.b.data(), in.c.data(),
                                            &in.B, &in.C, &in.A, in.Ci, in.Ai);
  // The constant-time variable-base product, with the same scalar and point.
  ge_scalarmult(&r2, in.a.data(), &in.A);
  out[11] = enc(r2);
  ge_scalarmult_p3(&r3, in.a.data(), &in.A);
  record_p3(out, 12, r3, probe);
  // The constant-time fixed-base product, with the same scalar.
  ge_scalarmult_base(&r3, in.a.data());
  record_p3(out, 14, r3, probe);
  return out;
}

const char *const VARIANT_NAMES[VARIANTS] = {
    "double_base", "double_precomp", "double_precomp2", "triple_base", "triple_precomp",
    "double_base_p3", "double_base_p3 + Q", "double_precomp2_p3", "double_precomp2_p3 + Q",
    "triple_pair first", "triple_pair second", "scalarmult", "scalarmult_p3", "scalarmult_p3 + Q",
    "scalarmult_base", "scalarmult_base + Q"};

class backend_comparison {
public:
  backend_comparison()
  {
    ge_p3 q;
    ge_scalarmult_base(&q, b32("0b00000000000000000000000000000000000000000000000000000000000000").data());
    ge_p3_to_cached(&m_probe, &q);
  }

  // The first difference from the portable results, or "" when every backend agrees.
  std::string compare(const product_operands &in) const
  {
    variant_results reference;
    {
      const crypto::curve_backend_test_seam::forced_backend portable(curve_backend::portable);
      reference = all_variants(in, m_probe);
    }
    for (const curve_backend backend : available_backends()) {
      const crypto::curve_backend_test_seam::forced_backend forced(backend);
      const variant_results got = all_variants(in, m_probe);
      for (int v = 0; v < VARIANTS; ++v)
        if (got[v] != reference[v])
          return std::string(crypto::curve_backend_name(backend)) + " " + VARIANT_NAMES[v] + ": " + hex(got[v]) +
                 " instead of " + hex(reference[v]) + "\n  scalars " + hex(in.a) + " " + hex(in.b) + " " + hex(in.c) +
                 "\n  points " + hex(enc(in.A)) + " " + hex(enc(in.B)) + " " + hex(enc(in.C));
    }
    return "";
  }

  const ge_cached &probe() const { return m_probe; }

private:
  ge_cached m_probe;
};

// Ten limbs of p = 2^255 - 19 (26, 25, 26, ... bits): adding or subtracting them spells
// the same value with limbs at or above p, or below zero, within the bounds the
// multiplications accept.
void add_p(fe f, int sign)
{
  for (int i = 0; i < 10; ++i) {
    const int32_t limb = (i % 2 == 0 ? (1 << 26) : (1 << 25)) - 1 - (i == 0 ? 18 : 0);
    f[i] += sign * limb;
  }
}

// The point as given, scaled, or with a coordinate shifted by p either way.
ge_p3 randomly_respelled(const ge_p3 &p, random_source &rng)
{
  ge_p3 r = p;
  switch (rng.next() % 4) {
    case 0:
      return r;
    case 1:
      return rescaled(p, rng);
    default: {
      fe *coordinates[4] = {&r.X, &r.Y, &r.Z, &r.T};
      add_p(*coordinates[rng.next() % 4], rng.next() % 2 ? 1 : -1);
      return r;
    }
  }
}

// Limbs of a table entry shifted by p, as randomly_respelled() does for points.
void respell_table(ge_dsmp t, random_source &rng)
{
  for (int k = 0; k < 8; ++k) {
    if (rng.next() % 4 != 0) continue;
    fe *coordinates[4] = {&t[k].YplusX, &t[k].YminusX, &t[k].Z, &t[k].T2d};
    add_p(*coordinates[rng.next() % 4], rng.next() % 2 ? 1 : -1);
  }
}

bytes32 scalar_from_words(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3)
{
  const uint64_t words[4] = {w0, w1, w2, w3};
  bytes32 s;
  for (int i = 0; i < 32; ++i) s[i] = (unsigned char)(words[i / 8] >> (8 * (i % 8)));
  return s;
}

const std::vector<bytes32> &edge_scalars()
{
  static const std::vector<bytes32> scalars = {
      bytes32{},                                                                            // 0
      scalar_from_words(1, 0, 0, 0),                                                        // 1
      scalar_from_words(2, 0, 0, 0),
      scalar_from_words(8, 0, 0, 0),
      scalar_from_words(15, 0, 0, 0),   // the largest digit of a point's table, and one more
      scalar_from_words(16, 0, 0, 0),
      scalar_from_words(127, 0, 0, 0),  // the same for the wider base table
      scalar_from_words(128, 0, 0, 0),
      scalar_from_words(255, 0, 0, 0),
      b32("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"),              // l - 1
      b32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"),              // l
      b32("eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"),              // l + 1
      scalar_from_words(0, 0, 0, uint64_t(1) << 60),                                         // 2^252
      scalar_from_words(~uint64_t(0) - 18, ~uint64_t(0), ~uint64_t(0), ~uint64_t(0) >> 1),   // 2^255 - 19
      scalar_from_words(~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0) >> 1),        // 2^255 - 1
      scalar_from_words(~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0) >> 2),        // 2^254 - 1
      scalar_from_words(0x5555555555555555, 0x5555555555555555, 0x5555555555555555, 0x5555555555555555),
      scalar_from_words(0xf0f0f0f0f0f0f0f0, 0x0ff00ff00ff00ff0, 0x7f7f7f7f7f7f7f7f, 0x3fffffffffffffff),
      // From 2^255 up: outside the contract.
      scalar_from_words(0, 0, 0, uint64_t(1) << 63),                                        // 2^255
      scalar_from_words(~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)),             // 2^256 - 1
      scalar_from_words(0xaaaaaaaaaaaaaaaa, 0xaaaaaaaaaaaaaaaa, 0xaaaaaaaaaaaaaaaa, 0xaaaaaaaaaaaaaaaa),
  };
  return scalars;
}

// Edge points: the small-order points (the identity among them), the base point, and
// a subgroup point with each small-order part added.
std::vector<ge_p3> edge_points(random_source &rng)
{
  std::vector<ge_p3> points;
  for (const char *text : SMALL_ORDER) points.push_back(decode(b32(text)));
  points.push_back(decode(base_encoding()));
  ge_p3 subgroup;
  ge_scalarmult_base(&subgroup, rng.scalar().data());
  for (const char *text : SMALL_ORDER) points.push_back(decode(sum(enc(subgroup), b32(text))));
  return points;
}

bytes32 draw_scalar(random_source &rng)
{
  switch (rng.next() % 8) {
    case 0:
      return edge_scalars()[rng.next() % edge_scalars().size()];
    case 1:
      return rng.bytes();  // any 256 bits
    case 2: {
      bytes32 sparse{};  // a few set bits
      for (int n = 0; n < 3; ++n) sparse[rng.next() % 32] |= (unsigned char)(1u << (rng.next() % 8));
      sparse[31] &= 0x7f;
      return sparse;
    }
    case 3:
      return rng.below_2_255();
    default:
      return rng.scalar();
  }
}

ge_p3 draw_point(random_source &rng, const std::vector<ge_p3> &edges)
{
  if (rng.next() % 4 == 0) return randomly_respelled(edges[rng.next() % edges.size()], rng);
  ge_p3 p;
  ge_scalarmult_base(&p, rng.scalar().data());
  return randomly_respelled(p, rng);
}

product_operands make_operands(random_source &rng, const ge_p3 &A, const ge_p3 &B, const ge_p3 &C, const bytes32 &a,
                               const bytes32 &b, const bytes32 &c)
{
  product_operands in;
  in.A = A;
  in.B = B;
  in.C = C;
  ge_dsm_precomp(in.Ai, &A);
  ge_dsm_precomp(in.Bi, &B);
  ge_dsm_precomp(in.Ci, &C);
  respell_table(in.Ai, rng);
  respell_table(in.Bi, rng);
  respell_table(in.Ci, rng);
  in.a = a;
  in.b = b;
  in.c = c;
  return in;
}

// A decoder's result under one backend: its return code, and for an accepted point its
// encoding and that of its sum with a fixed point (T must agree with X, Y and Z).
struct decoded {
  int result;
  bytes32 encoding, plus_probe;
  bool operator==(const decoded &o) const
  {
    return result == o.result && encoding == o.encoding && plus_probe == o.plus_probe;
  }
};

decoded decoded_as(int result, const ge_p3 &p, const ge_cached &probe)
{
  decoded d{result, {}, {}};
  if (d.result == 0) {
    variant_results r;
    record_p3(r, 0, p, probe);
    d.encoding = r[0];
    d.plus_probe = r[1];
  }
  return d;
}

decoded decode_on(curve_backend backend, const bytes32 &s, const ge_cached &probe)
{
  const crypto::curve_backend_test_seam::forced_backend forced(backend);
  ge_p3 p;
  const int result = ge_frombytes_vartime(&p, s.data());
  return decoded_as(result, p, probe);
}

bytes32 hash_to_point_on(curve_backend backend, const bytes32 &s)
{
  const crypto::curve_backend_test_seam::forced_backend forced(backend);
  ge_p2 p;
  ge_fromfe_frombytes_vartime(&p, s.data());
  return enc(p);
}

// Encodings at the decoder's edges: y from p to 2^255 - 1 (refused), y = 0, 1, p - 1,
// each with the sign bit clear and set, and the small-order points with their sign bit
// flipped.
std::vector<bytes32> edge_encodings()
{
  std::vector<bytes32> out;
  for (int low = 0xed; low <= 0xff; ++low) {
    bytes32 s;
    s.fill(0xff);
    s[0] = (unsigned char)low;
    s[31] = 0x7f;
    out.push_back(s);
  }
  const bytes32 p_minus_1 = scalar_from_words(~uint64_t(0) - 19, ~uint64_t(0), ~uint64_t(0), ~uint64_t(0) >> 1);
  for (const bytes32 &y : {bytes32{}, scalar_from_words(1, 0, 0, 0), p_minus_1}) {
    out.push_back(y);
    bytes32 negative = y;
    negative[31] |= 0x80;
    out.push_back(negative);
  }
  for (const char *text : SMALL_ORDER) {
    bytes32 s = b32(text);
    s[31] ^= 0x80;
    out.push_back(s);
  }
  return out;
}

int random_case_count()
{
  return 3 * differential_rounds();
}

}  // namespace

TEST(CurveBackends, MultiProductsOnEdgeScalarsAndPoints)
{
  SKIP_WITHOUT_OTHER_BACKEND();
  random_source rng(test_support::test_seed());
  const backend_comparison comparison;
  const std::vector<ge_p3> points = edge_points(rng);
  const std::vector<bytes32> &scalars = edge_scalars();
  // Every pair of edge scalars on every edge point as A; B, C and c drawn from the edges.
  for (const bytes32 &a : scalars)
    for (const bytes32 &b : scalars)
      for (const ge_p3 &A : points) {
        const product_operands in =
            make_operands(rng, randomly_respelled(A, rng), points[rng.next() % points.size()],
                          points[rng.next() % points.size()], a, b, scalars[rng.next() % scalars.size()]);
        const std::string difference = comparison.compare(in);
        ASSERT_TRUE(difference.empty()) << difference;
      }
}

TEST(CurveBackends, MultiProductsOnRandomInputs)
{
  SKIP_WITHOUT_OTHER_BACKEND();
  random_source rng(test_support::test_seed());
  const backend_comparison comparison;
  const std::vector<ge_p3> edges = edge_points(rng);
  const int cases = random_case_count();
  for (int n = 0; n < cases; ++n) {
    const product_operands in = make_operands(rng, draw_point(rng, edges), draw_point(rng, edges),
                                              draw_point(rng, edges), draw_scalar(rng), draw_scalar(rng),
                                              draw_scalar(rng));
    const std::string difference = comparison.compare(in);
    ASSERT_TRUE(difference.empty()) << "case " << n << ": " << difference;
  }
}

TEST(CurveBackends, DecodersOnRandomAndEdgeInputs)
{
  SKIP_WITHOUT_OTHER_BACKEND();
  random_source rng(test_support::test_seed());
  const backend_comparison comparison;
  std::vector<bytes32> inputs = edge_encodings();
  for (const char *text : SMALL_ORDER) inputs.push_back(b32(text));
  for (const bytes32 &s : edge_scalars()) inputs.push_back(s);
  const int cases = 5 * random_case_count();
  for (int n = 0; n < cases; ++n) inputs.push_back(rng.bytes());
  for (const bytes32 &s : inputs) {
    const decoded expected = decode_on(curve_backend::portable, s, comparison.probe());
    const bytes32 expected_map = hash_to_point_on(curve_backend::portable, s);
    for (const curve_backend backend : available_backends()) {
      ASSERT_TRUE(decode_on(backend, s, comparison.probe()) == expected)
          << crypto::curve_backend_name(backend) << " decodes " << hex(s) << " otherwise";
      ASSERT_EQ(hash_to_point_on(backend, s), expected_map) << crypto::curve_backend_name(backend) << " maps " << hex(s);
    }
  }
}

// The decoder of many encodings at once takes them sixteen at a time, eight to a set of
// lanes: every run of one to 33 inputs (past two full groups), from every start in a
// list that mixes refused and accepted encodings, must give what decoding each alone on
// the portable code gives, on every backend.
TEST(CurveBackends, DecodingManyAgreesWithDecodingEachAlone)
{
  random_source rng(test_support::test_seed());
  const backend_comparison comparison;
  std::vector<bytes32> inputs = edge_encodings();
  for (const char *text : SMALL_ORDER) inputs.push_back(b32(text));
  for (int n = 0; n < 16; ++n) inputs.push_back(rng.bytes());
  std::vector<decoded> expected;
  for (const bytes32 &s : inputs) expected.push_back(decode_on(curve_backend::portable, s, comparison.probe()));

  std::vector<curve_backend> backends = available_backends();
  backends.push_back(curve_backend::portable);
  for (const curve_backend backend : backends) {
    const crypto::curve_backend_test_seam::forced_backend forced(backend);
    for (std::size_t n = 1; n <= 33; ++n)
      for (std::size_t start = 0; start + n <= inputs.size(); ++start) {
        std::vector<unsigned char> encodings;
        for (std::size_t i = 0; i < n; ++i)
          encodings.insert(encodings.end(), inputs[start + i].begin(), inputs[start + i].end());
        std::vector<ge_p3> points(n);
        std::vector<int> results(n);
        ge_frombytes_vartime_n(points.data(), results.data(), encodings.data(), n);
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_TRUE(decoded_as(results[i], points[i], comparison.probe()) == expected[start + i])
              << crypto::curve_backend_name(backend) << " decodes " << hex(inputs[start + i]) << " otherwise in a run of "
              << n;
      }
  }
  // No encodings: nothing read, nothing written.
  ge_frombytes_vartime_n(nullptr, nullptr, nullptr, 0);
}
