// Pippenger and Straus on the vector curve backends (the eight-lane IFMA bucket step,
// the AVX2 running sums) against the portable ones, byte for byte: random terms, the
// identity and small-order points, points with Z != 1, scalars 0, 1, l - 1 and
// 2^256 - 1, runs of equal scalars (every term in one bucket, so batches cannot fill and
// the queue overflows), with and without tables, for every window and several bands.
// Each backend's cases run only on a processor that has it.
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/curve_backend.h"
#include "crypto/curve_backend_test_seam.h"
#include "ringct/multiexp.h"
#include "ringct/rctOps.h"
#include "ringct/rct_sigs_test_util.h"
#include "support/seeded_random.h"

using namespace rct_test;
using crypto::curve_backend;
using crypto::curve_backend_test_seam::forced_backend;

namespace {

// make_terms draws from this list with rng() % 5, so the number of entries and that modulus must
// change together: with fewer entries the draw would read past the end, with more the new ones
// would not be used.
const char* const SMALL_ORDER[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
    "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
};

// The order matters. Zero has to stay first, because the few_values kind draws from index 1 upward
// to leave it out, and the edges kind draws with rng() % 4 over the whole list. The strings are
// little-endian, so "01" followed by zeros is the scalar 1.
const char* const EDGE_SCALARS[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",  // l - 1
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

// Multiplies all four extended coordinates by one nonzero field element. The affine point X/Z, Y/Z
// stays the same and T * Z = X * Y still holds: (x, y, 1, xy) becomes (kx, ky, k, kxy). The
// encoded sum therefore must not change, while code that takes Z to be one would give another
// result.
ge_p3 with_z_not_one(ge_p3 p, std::mt19937_64& rng) {
  fe k;
  // Limbs below 2^24 fit the ten-limb form without overlapping, so k stays below 2^254 and cannot
  // be a multiple of the field prime.
  for (int i = 0; i < 10; ++i) k[i] = static_cast<std::int32_t>(rng() % (1u << 24));
  // An odd lowest limb makes k nonzero; a zero k would wipe out every coordinate.
  k[0] |= 1;
  fe_mul(p.X, p.X, k);
  fe_mul(p.Y, p.Y, k);
  fe_mul(p.Z, p.Z, k);
  fe_mul(p.T, p.T, k);
  return p;
}

// Failure traces print the kind as a number in this order: 0 random, 1 edges, 2 all_equal, 3
// few_values.
enum class scalars_kind { random, edges, all_equal, few_values };

struct terms_case {
  std::size_t n;
  scalars_kind kind;
};

// Index patterns with different periods make the special forms meet. In the edges kind, term 9 has
// an edge scalar and a small-order point (9 % 3 == 0, 9 % 4 == 1), and term 5 has a small-order
// point with Z != 1 (5 % 4 == 1, 5 % 3 == 2). Z is changed in every kind, from the third term on.
std::vector<rct::MultiexpData> make_terms(std::size_t n, scalars_kind kind, std::mt19937_64& rng) {
  std::vector<rct::MultiexpData> data;
  const rct::key shared_scalar = rct::skGen();
  for (std::size_t i = 0; i < n; ++i) {
    rct::key s = rct::skGen();
    if (kind == scalars_kind::edges && i % 3 == 0) s = k(EDGE_SCALARS[rng() % 4]);
    if (kind == scalars_kind::all_equal) s = shared_scalar;
    // Indices 1 to 3 leave zero out, so each term has a nonzero scalar and the terms share at most
    // three values.
    if (kind == scalars_kind::few_values) s = k(EDGE_SCALARS[1 + rng() % 3]);
    const bool small = kind == scalars_kind::edges && i % 4 == 1;
    data.emplace_back(s, small ? k(SMALL_ORDER[rng() % 5]) : rct::pkGen());
    // The term is built from an encoded point, and decoding gives Z = 1, so the coordinates can
    // only be rescaled afterwards, in the stored term.
    if (i % 3 == 2) data.back().point = with_z_not_one(data.back().point, rng);
  }
  return data;
}

std::string pippenger_hex(const std::vector<rct::MultiexpData>& data,
                          const std::shared_ptr<rct::pippenger_cached_data>& table, std::size_t cached,
                          std::size_t window, curve_backend backend) {
  // The guard must be a named object: a temporary would be gone before the sum is computed. The
  // return value is evaluated while the guard still lives.
  const forced_backend forced(backend);
  return hex(rct::pippenger(data, table, cached, window));
}

std::string straus_hex(const std::vector<rct::MultiexpData>& data,
                       const std::shared_ptr<rct::straus_cached_data>& table, std::size_t band,
                       curve_backend backend) {
  const forced_backend forced(backend);
  return hex(rct::straus(data, table, band));
}

// The vector backends this processor has; the others are named as skipped.
std::vector<curve_backend> vector_backends() {
  // On a processor with neither backend the list is empty, and the two comparison tests then pass
  // without comparing anything.
  std::vector<curve_backend> available;
  for (const curve_backend backend : {curve_backend::ifma, curve_backend::avx2}) {
    if (crypto::curve_backend_available(backend))
      available.push_back(backend);
    else
      std::cout << "skipped on the " << crypto::curve_backend_name(backend)
                << " curve backend: this processor lacks it" << std::endl;
  }
  return available;
}

}  // namespace

TEST(MultiexpLanes, StrausMatchesPortable) {
  std::mt19937_64 rng = test_support::seeded_rng("MultiexpLanes.StrausMatchesPortable");
  const terms_case cases[] = {
      {1, scalars_kind::random},     {1, scalars_kind::edges},       {9, scalars_kind::edges},
      {64, scalars_kind::edges},     {64, scalars_kind::few_values}, {64, scalars_kind::all_equal},
      {100, scalars_kind::few_values}, {300, scalars_kind::random},  {300, scalars_kind::edges},
  };
  for (const curve_backend backend : vector_backends()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << crypto::curve_backend_name(backend) << ", " << c.n << " terms, kind "
                                      << static_cast<int>(c.kind));
      const auto data = make_terms(c.n, c.kind, rng);
      // Tables are built with no backend forced and then shared by every band, so only the
      // summation itself runs on the forced backend.
      const auto table = rct::straus_init_cache(data);
      // A table of other points: the sum is over the table's points, as the range
      // proofs' generator tables are read whatever points the terms carry.
      const auto other_table = rct::straus_init_cache(make_terms(c.n, c.kind, rng));
      for (std::size_t band : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
        // One portable sum without a table is the reference for both checks that follow, so the
        // table check also shows that using a table does not change the result.
        const std::string expected = straus_hex(data, nullptr, band, curve_backend::portable);
        EXPECT_EQ(straus_hex(data, nullptr, band, backend), expected) << "band " << band;
        EXPECT_EQ(straus_hex(data, table, band, backend), expected) << "table, band " << band;
        EXPECT_EQ(straus_hex(data, other_table, band, backend),
                  straus_hex(data, other_table, band, curve_backend::portable))
            << "other points' table, band " << band;
      }
    }
  }
}

TEST(MultiexpLanes, PippengerMatchesPortable) {
  std::mt19937_64 rng = test_support::seeded_rng("MultiexpLanes.PippengerMatchesPortable");
  // Counts 7, 8 and 9 lie just below, at and just above one full batch of eight lanes.
  const terms_case cases[] = {
      {1, scalars_kind::random},     {7, scalars_kind::random},    {8, scalars_kind::random},
      {9, scalars_kind::edges},      {64, scalars_kind::edges},    {64, scalars_kind::all_equal},
      {300, scalars_kind::random},   {300, scalars_kind::edges},   {300, scalars_kind::few_values},
      {300, scalars_kind::all_equal}, {1300, scalars_kind::random}, {1300, scalars_kind::edges},
  };
  for (const curve_backend backend : vector_backends()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << crypto::curve_backend_name(backend) << ", " << c.n << " terms, kind "
                                      << static_cast<int>(c.kind));
      const auto data = make_terms(c.n, c.kind, rng);
      const auto table = rct::pippenger_init_cache(data);
      // Nine is the widest window that pippenger accepts; ten is refused with "c is too large".
      for (std::size_t window : {std::size_t(0), std::size_t(1), std::size_t(4), std::size_t(9)}) {
        const std::string expected = pippenger_hex(data, nullptr, 0, window, curve_backend::portable);
        EXPECT_EQ(pippenger_hex(data, nullptr, 0, window, backend), expected) << "window " << window;
        EXPECT_EQ(pippenger_hex(data, table, 0, window, backend), expected) << "table, window " << window;
        // Only the first c.n / 2 terms are counted as cached, for example 4 of 9, so one sum mixes
        // table points with points taken from the terms.
        EXPECT_EQ(pippenger_hex(data, table, c.n / 2, window, backend), expected) << "half table, window " << window;
      }
    }
  }
}

// Without IFMA the forced choice resolves to the portable backend, even where AVX2 is present.
TEST(MultiexpLanes, ForcedBackendFallsBackWithoutIfma) {
  const forced_backend forced(curve_backend::ifma);
  const curve_backend expected = crypto::curve_backend_available(curve_backend::ifma) ? curve_backend::ifma
                                                                                       : curve_backend::portable;
  EXPECT_EQ(crypto::active_curve_backend(), expected);
  {
    const forced_backend inner(curve_backend::portable);
    EXPECT_EQ(crypto::active_curve_backend(), curve_backend::portable);
  }
  // When the inner guard ends, the outer guard's choice has to be back, not the default. Only a
  // processor with IFMA can show the difference, since elsewhere all three checks expect portable.
  EXPECT_EQ(crypto::active_curve_backend(), expected);
}
