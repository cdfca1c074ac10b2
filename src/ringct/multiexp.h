// Multi-exponentiation: the encoding of s1*P1 + s2*P2 + ... + sn*Pn on the curve, for a
// list of terms that each pair a scalar with a point. It carries most of the cost of
// range-proof verification, which puts every term of a batch into one list and tests
// the sum against the identity.
//
// Four methods: Bos-Coster over a heap, its robust variant, Straus with a 4-bit window,
// and Pippenger's buckets. Straus and Pippenger take an optional table precomputed once
// for a fixed leading run of points (the range-proof generators) and shared read-only
// by every later call; without one they build what they need for the call.
//
// Contract:
// - Scalars are 32-byte little-endian integers, compared as unsigned 256-bit numbers.
//   Straus and Pippenger multiply by the full integer (bit 255 included); Bos-Coster
//   works modulo l and so agrees with them for scalars below l.
// - The functions check counts, never points: a table must have been built from the
//   same points, in the same positions, as the leading terms it serves.
// - Everything here is variable time: only public values may pass through it.
// - Failures are logged at error level in "multiexp" and thrown as std::runtime_error
//   with the same text; nothing partial is returned.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/rctTypes.h"

namespace rct {

// One term: a scalar and a point in extended coordinates.
struct MultiexpData {
  key scalar;
  ge_p3 point;

  MultiexpData() : scalar(), point() {}
  MultiexpData(const key& s, const ge_p3& p) : scalar(s), point(p) {}
  // Decodes the encoded point p; one that does not decode is logged in "default" and
  // thrown as std::runtime_error "ge_frombytes_vartime failed".
  MultiexpData(const key& s, const key& p);
};

// Straus table: 15*point_count cached points; entry (d-1)*point_count + i holds d*P_i
// for d in 1..15. Built only by straus_init_cache (or by straus for the length of one
// call), never changed afterwards.
struct straus_cached_data {
  std::size_t point_count = 0;
  ge_cached* multiple_table = nullptr;
  // Every entry has Z = 1 (ge_cached_normalize), so additions take the cheaper mixed
  // formula. straus_init_cache sets it; the table Straus builds for a single call is
  // left as it is, since each entry serves too few additions there to repay it.
  bool normalized = false;

  straus_cached_data() = default;
  ~straus_cached_data();
  straus_cached_data(const straus_cached_data&) = delete;
  straus_cached_data& operator=(const straus_cached_data&) = delete;
};

// Pippenger table: entry i holds the cached form of the point of term first + i.
struct pippenger_cached_data {
  std::size_t point_count = 0;
  ge_cached* cached_points = nullptr;
  // Every entry has Z = 1, as pippenger_init_cache leaves them: each entry serves one
  // addition per window group, far more than normalising costs.
  bool normalized = false;

  pippenger_cached_data() = default;
  ~pippenger_cached_data();
  pippenger_cached_data(const pippenger_cached_data&) = delete;
  pippenger_cached_data& operator=(const pippenger_cached_data&) = delete;
};

// Bos-Coster. The working copy needs two or more terms ("Not enough points"); terms
// whose scalar is zero add nothing and are left out of the heap, so the loop always
// ends.
key bos_coster_heap_conv(std::vector<MultiexpData> data);
// The robust variant: one term or more, any scalars and points; it halves a scalar
// that dwarfs the next one, appending unit terms to its working copy as it goes.
key bos_coster_heap_conv_robust(std::vector<MultiexpData> data);

// The table over terms 0 to count-1 (count 0: every term); "Bad cache base data" for a
// count above the number of terms.
std::shared_ptr<straus_cached_data> straus_init_cache(const std::vector<MultiexpData>& data, std::size_t count = 0);
std::size_t straus_cache_bytes(const std::shared_ptr<straus_cached_data>& cache);
// Straus over bands of band_size terms (0: 192). A given table must cover every term
// ("Cache is too small"); without one, a table for this call is built.
key straus(const std::vector<MultiexpData>& data, const std::shared_ptr<straus_cached_data>& cache = nullptr,
           std::size_t band_size = 0);

// The table over terms first to first+count-1 (count 0: every term from first on);
// "Bad cache base data" when first or count reaches past the terms.
std::shared_ptr<pippenger_cached_data> pippenger_init_cache(const std::vector<MultiexpData>& data,
                                                            std::size_t first = 0, std::size_t count = 0);
std::size_t pippenger_cache_bytes(const std::shared_ptr<pippenger_cached_data>& cache);
// The bucket width for n terms, 2 to 9.
std::size_t pippenger_window_for_count(std::size_t n);
// Pippenger with buckets of `window` bits (0: chosen from the number of terms and, for
// the IFMA curve backend, one bit wider from 186 terms; above 9: "c is too large"). A
// given table, built with first = 0, serves the first cached_count terms (0: as many as
// it holds; more than it holds: "Cache is too small"); the other terms get a table for
// this call. The result does not depend on the window or the backend.
key pippenger(const std::vector<MultiexpData>& data, const std::shared_ptr<pippenger_cached_data>& cache = nullptr,
              std::size_t cached_count = 0, std::size_t window = 0);

}  // namespace rct
