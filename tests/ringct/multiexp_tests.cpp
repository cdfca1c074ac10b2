// Multi-exponentiation: the four methods, with and without their tables, for every band
// and window, against libsodium's own sums of single multiplications (reduced scalars,
// prime-order points) and against exact integer sums (multiexp_oracle.py) where
// libsodium refuses (zero scalars, the identity, small-order points, bit 255); the
// refusals; and the termination of Bos-Coster.
#include <sodium.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ringct/multiexp.h"
#include "ringct/rctOps.h"
#include "ringct/scalar_ops.h"
#include "ringct/rct_sigs_test_util.h"
#include "support/seeded_random.h"

using namespace rct_test;

namespace {

std::vector<rct::MultiexpData> terms_of(const rct::keyV& scalars, const rct::keyV& points) {
  std::vector<rct::MultiexpData> data;
  for (std::size_t i = 0; i < scalars.size(); ++i) data.emplace_back(scalars[i], points[i]);
  return data;
}

// The point with every coordinate multiplied by one field element: Z is no longer one,
// as for the points the verifiers multiply by 8 before they join a sum (a decoded point
// has Z = 1, which would leave the normalised tables untried).
ge_p3 rescaled(ge_p3 p, std::mt19937_64& rng) {
  fe k;
  for (int i = 0; i < 10; ++i) k[i] = static_cast<std::int32_t>(rng() % (1u << 24));
  k[0] |= 1;  // never zero
  fe_mul(p.X, p.X, k);
  fe_mul(p.Y, p.Y, k);
  fe_mul(p.Z, p.Z, k);
  fe_mul(p.T, p.T, k);
  return p;
}

// libsodium's sum of s_i * P_i, for nonzero reduced s_i and prime-order P_i.
rct::key sodium_sum(const rct::keyV& scalars, const rct::keyV& points) {
  rct::key sum = rct::identityKey;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    rct::key product;
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(product.bytes, scalars[i].bytes, points[i].bytes), 0);
    EXPECT_EQ(crypto_core_ed25519_add(sum.bytes, sum.bytes, product.bytes), 0);
  }
  return sum;
}

// Every method and variant on one list of terms; each must give `expected`.
enum class bos_coster { both, robust_only, neither };

void expect_every_method(const std::vector<rct::MultiexpData>& data, const rct::key& expected,
                         bos_coster kind = bos_coster::both) {
  const std::size_t n = data.size();
  const auto straus_table = rct::straus_init_cache(data);
  const auto pippenger_table = rct::pippenger_init_cache(data);
  for (std::size_t band : {std::size_t(0), std::size_t(1), std::size_t(3), n + 1}) {
    EXPECT_EQ(hex(rct::straus(data, nullptr, band)), hex(expected)) << "straus band " << band;
    EXPECT_EQ(hex(rct::straus(data, straus_table, band)), hex(expected)) << "straus table band " << band;
  }
  for (std::size_t window = 1; window <= 9; ++window) {
    EXPECT_EQ(hex(rct::pippenger(data, nullptr, 0, window)), hex(expected)) << "window " << window;
    EXPECT_EQ(hex(rct::pippenger(data, pippenger_table, 0, window)), hex(expected)) << "table window " << window;
    EXPECT_EQ(hex(rct::pippenger(data, pippenger_table, n / 2, window)), hex(expected)) << "half table " << window;
  }
  EXPECT_EQ(hex(rct::pippenger(data)), hex(expected)) << "chosen window";
  if (kind == bos_coster::both) {
    EXPECT_EQ(hex(rct::bos_coster_heap_conv(data)), hex(expected)) << "bos-coster";
  }
  if (kind != bos_coster::neither) {
    EXPECT_EQ(hex(rct::bos_coster_heap_conv_robust(data)), hex(expected)) << "robust bos-coster";
  }
}

}  // namespace

// Term counts on both sides of the Straus/Pippenger threshold and of every window
// width change, with repeated points among them and a third of the points in a form
// with Z != 1.
TEST(Multiexp, EveryMethodAgreesWithSodium) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937_64 rng = test_support::seeded_rng("Multiexp.EveryMethodAgreesWithSodium");
  for (std::size_t n : {2u, 3u, 13u, 14u, 29u, 30u, 83u, 84u, 95u, 96u, 97u, 185u, 186u, 233u}) {
    SCOPED_TRACE(testing::Message() << n << " terms");
    rct::keyV scalars(n), points(n);
    for (std::size_t i = 0; i < n; ++i) {
      scalars[i] = rct::skGen();
      // Every fifth point repeats an earlier one.
      points[i] = (i % 5 == 4) ? points[rng() % i] : rct::pkGen();
    }
    auto data = terms_of(scalars, points);
    for (std::size_t i = 1; i < n; i += 3) data[i].point = rescaled(data[i].point, rng);
    expect_every_method(data, sodium_sum(scalars, points));
  }
}

// Exact sums with points that carry a small-order part, the identity, repeated points,
// zero and small scalars, scalars near the group order and scalars with bit 255 set;
// each method within its stated preconditions (Bos-Coster works modulo l and needs
// reduced scalars, the plain one nonzero scalars of similar size).
TEST(Multiexp, ExactSumsWhereLibsodiumRefuses) {
  const std::uint64_t seed = test_support::test_seed("Multiexp.ExactSumsWhereLibsodiumRefuses");
  const std::vector<std::string> cases = test_support::run_python_script("multiexp_oracle.py", {std::to_string(seed), "30"});
  ASSERT_EQ(cases.size(), 30u);
  for (const std::string& line : cases) {
    std::istringstream in(line);
    std::string kind, scalar, point, sum;
    std::size_t n = 0;
    in >> kind >> n;
    std::vector<rct::MultiexpData> data;
    for (std::size_t i = 0; i < n; ++i) {
      in >> scalar >> point;
      data.emplace_back(k(scalar), k(point));
    }
    in >> sum;
    SCOPED_TRACE(line);
    expect_every_method(data, k(sum),
                        kind == "random_reduced" ? bos_coster::both
                        : kind == "reduced"      ? bos_coster::robust_only
                                                 : bos_coster::neither);
  }
}

// Small scalars and scalars near the group order, side by side: the robust Bos-Coster
// halves the large ones (appending unit terms) and still agrees. (The plain one would
// subtract 2 from l - 3 for about 2^251 rounds: that is what the robust one is for.)
TEST(Multiexp, LopsidedScalars) {
  ASSERT_GE(sodium_init(), 0);
  rct::keyV scalars, points;
  const rct::key minus_one = rct::sc::neg(rct::identityKey);
  for (int i = 0; i < 6; ++i) {
    rct::key small = rct::zeroKey;
    small.bytes[0] = static_cast<unsigned char>(1 + i);
    scalars.push_back(i % 2 ? small : rct::sc::sub(minus_one, small));
    points.push_back(rct::pkGen());
  }
  expect_every_method(terms_of(scalars, points), sodium_sum(scalars, points), bos_coster::robust_only);
}

TEST(Multiexp, NoTermsOrZeroScalarsGiveTheIdentity) {
  const std::vector<rct::MultiexpData> none;
  EXPECT_EQ(hex(rct::straus(none)), hex(rct::identityKey));
  EXPECT_EQ(hex(rct::pippenger(none)), hex(rct::identityKey));
  const std::vector<rct::MultiexpData> zeros = terms_of({rct::zeroKey, rct::zeroKey, rct::zeroKey},
                                                        {rct::pkGen(), rct::pkGen(), rct::H});
  expect_every_method(zeros, rct::identityKey);
}

// The plain loop cannot shrink a zero scalar; such a term must neither stall it nor
// change the sum.
TEST(Multiexp, BosCosterEndsWithZeroScalarTerms) {
  ASSERT_GE(sodium_init(), 0);
  const rct::key s = rct::skGen();
  const rct::key P = rct::pkGen();
  const rct::key expected = sodium_sum({s}, {P});
  for (const auto& data : {terms_of({s, rct::zeroKey}, {P, rct::pkGen()}),
                           terms_of({rct::zeroKey, s, rct::zeroKey}, {rct::pkGen(), P, rct::H})}) {
    EXPECT_EQ(hex(rct::bos_coster_heap_conv(data)), hex(expected));
    EXPECT_EQ(hex(rct::bos_coster_heap_conv_robust(data)), hex(expected));
  }
}

TEST(Multiexp, WindowForCount) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 2},   {13, 2},  {14, 3},  {29, 3},   {30, 4},   {83, 4},   {84, 5},    {185, 5},
      {186, 6}, {465, 6}, {466, 7}, {1180, 7}, {1181, 8}, {2295, 8}, {2296, 9}, {100000, 9}};
  for (const auto& c : cases) EXPECT_EQ(rct::pippenger_window_for_count(c.first), c.second) << c.first;
}

TEST(Multiexp, Refusals) {
  const std::vector<rct::MultiexpData> one = terms_of({rct::skGen()}, {rct::pkGen()});
  const std::vector<rct::MultiexpData> three = terms_of({rct::skGen(), rct::skGen(), rct::skGen()},
                                                        {rct::pkGen(), rct::pkGen(), rct::pkGen()});
  const auto small_straus = rct::straus_init_cache(three, 2);
  const auto small_pippenger = rct::pippenger_init_cache(three, 0, 2);
  expect_errors({
      {[&] { rct::bos_coster_heap_conv(one); }, "Not enough points"},
      {[&] { rct::bos_coster_heap_conv_robust({}); }, "Not enough points"},
      {[&] { rct::straus_init_cache(three, 4); }, "Bad cache base data"},
      {[&] { rct::pippenger_init_cache(three, 4, 0); }, "Bad cache base data"},
      {[&] { rct::pippenger_init_cache(three, 1, 3); }, "Bad cache base data"},
      {[&] { rct::straus(three, small_straus); }, "Cache is too small"},
      {[&] { rct::pippenger(three, small_pippenger, 3); }, "Cache is too small"},
      {[&] { rct::pippenger(three, nullptr, 0, 10); }, "c is too large"},
      {[&] { rct::MultiexpData(rct::skGen(), not_a_point()); }, "ge_frombytes_vartime failed"},
  });
  // A table may cover more than the terms, and one may be empty.
  EXPECT_EQ(rct::pippenger_init_cache(three, 3, 0)->point_count, 0u);
  const std::vector<rct::MultiexpData> two(three.begin(), three.begin() + 2);
  EXPECT_EQ(hex(rct::straus(two, rct::straus_init_cache(three))), hex(rct::straus(two)));
  EXPECT_EQ(rct::straus_cache_bytes(small_straus), 2 * 15 * sizeof(ge_cached));
  EXPECT_EQ(rct::pippenger_cache_bytes(small_pippenger), 2 * sizeof(ge_cached));
}
