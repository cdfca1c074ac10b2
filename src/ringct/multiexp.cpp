// Straus and Pippenger, with their shared tables.
//
// Straus splits every scalar into 64 plain base-16 digits and walks the digit positions
// from the most significant one down, adding the precomputed multiple d*P of each
// nonzero digit d: fifteen cached multiples per point, so a digit costs one addition and
// a position four doublings per band of terms.
//
// Pippenger cuts every scalar into windows of c bits. For each window position, from the
// top, each term's point goes into the bucket of its window value, and the running sum
// over the buckets from the highest value down yields sum(v * bucket_v) with two
// additions per bucket; the positions are joined by c doublings. The cost per term
// shrinks as c grows with the number of terms.
//
// Nearly all the time goes into adding table entries, so the tables that serve many
// additions hold their points with Z = 1 and those additions take the mixed formula.
//
// On the IFMA curve backend Pippenger's buckets fill and sum eight at a time
// (multiexp_lanes.h), and each of Straus's bands runs on one point's four lanes
// (multiexp_straus_ifma.h). On the AVX2 backend, and on the IFMA one for everything its
// lanes do not do (Pippenger's running sums), the running sums and their table entries
// take the AVX2 lane form (multiexp_sums.h). Each gives the same point.
#include "ringct/multiexp.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "common/aligned.h"
#include "crypto/crypto_ops_normalize.h"
#include "crypto/curve_backend.h"
#include "ringct/multiexp_internal.h"
#include "ringct/multiexp_lanes.h"
#include "ringct/multiexp_straus_ifma.h"
#include "ringct/multiexp_sums.h"

namespace rct {

using namespace multiexp_detail;

namespace {

// Tables live in 4096-byte aligned blocks, like the generator tables they mostly hold.
constexpr std::size_t TABLE_ALIGNMENT = 4096;
constexpr std::size_t STRAUS_MULTIPLES = 15;
constexpr std::size_t STRAUS_DEFAULT_BAND = 192;
constexpr std::size_t STRAUS_DIGITS = 64;
constexpr std::size_t PIPPENGER_MAX_WINDOW = 9;

ge_cached* allocate_cached(std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(ge_cached)) fail("Out of memory");
  void* block = aligned_realloc(nullptr, count * sizeof(ge_cached), TABLE_ALIGNMENT);
  if (!block) fail("Out of memory");
  return static_cast<ge_cached*>(block);
}

}  // namespace

MultiexpData::MultiexpData(const key& s, const key& p) : scalar(s) {
  if (ge_frombytes_vartime(&point, p.bytes) != 0) {
    MCERROR("default", "ge_frombytes_vartime failed");
    throw std::runtime_error("ge_frombytes_vartime failed");
  }
}

straus_cached_data::~straus_cached_data() { aligned_free(multiple_table); }

pippenger_cached_data::~pippenger_cached_data() { aligned_free(cached_points); }

namespace {

std::shared_ptr<straus_cached_data> build_straus_table(const std::vector<MultiexpData>& data, std::size_t count,
                                                       bool normalize) {
  if (count == 0) count = data.size();
  if (count > data.size()) fail("Bad cache base data");
  if (count > std::numeric_limits<std::size_t>::max() / STRAUS_MULTIPLES) fail("Out of memory");
  auto cache = std::make_shared<straus_cached_data>();
  cache->multiple_table = allocate_cached(STRAUS_MULTIPLES * count);
  ge_cached* table = cache->multiple_table;
  for (std::size_t i = 0; i < count; ++i) {
    ge_p3 multiple = data[i].point;
    ge_p3_to_cached(&table[i], &multiple);
    for (std::size_t d = 2; d <= STRAUS_MULTIPLES; ++d) {
      add_to(multiple, table[i]);
      ge_p3_to_cached(&table[(d - 1) * count + i], &multiple);
    }
  }
  if (normalize) ge_cached_normalize(table, STRAUS_MULTIPLES * count);
  cache->normalized = normalize;
  cache->point_count = count;
  return cache;
}

}  // namespace

std::shared_ptr<straus_cached_data> straus_init_cache(const std::vector<MultiexpData>& data, std::size_t count) {
  return build_straus_table(data, count, true);
}

std::size_t straus_cache_bytes(const std::shared_ptr<straus_cached_data>& cache) {
  return cache ? cache->point_count * STRAUS_MULTIPLES * sizeof(ge_cached) : 0;
}

namespace {

// Straus's walk over the bands of terms: sum_band(band, start, end) sets the band's sum
// of terms start to end-1, and the bands' sums are added up.
template <class Sums, class SumBand>
key straus_walk(std::size_t n, std::size_t band_size, SumBand sum_band) {
  typename Sums::point result;
  Sums::identity(&result);
  for (std::size_t start = 0; start < n; start += band_size) {
    typename Sums::point band;
    sum_band(&band, start, std::min(n, start + band_size));
    Sums::add_point(&result, band);
  }
  return Sums::encode(result);
}

// One band's walk down the digit positions below top; add_multiple(band, d, j) adds
// d * P_j to the band's sum.
template <class Sums, class AddMultiple>
void straus_band(typename Sums::point* band, const std::vector<unsigned char>& digits, std::size_t start,
                 std::size_t end, std::size_t top, AddMultiple add_multiple) {
  Sums::identity(band);
  for (std::size_t p = top; p >= 4; p -= 4) {
    if (p != top) Sums::dbl(band, 4);
    const std::size_t position = (p - 4) / 4;
    for (std::size_t j = start; j < end; ++j) {
      const unsigned d = digits[j * STRAUS_DIGITS + position];
      if (d != 0) add_multiple(band, d, j);
    }
  }
}

// The multiples d * P_j (d from 1 to 15) of every term as AVX2 addends, at (d-1)*n + j:
// converted from the table, or made here (each the previous one plus P_j, as the
// portable table is built) for a call without one.
std::vector<avx2_sums::addend> straus_lane_multiples(const std::vector<MultiexpData>& data,
                                                     const straus_cached_data* table) {
  const std::size_t n = data.size();
  std::vector<avx2_sums::addend> multiples(STRAUS_MULTIPLES * n);
  for (std::size_t j = 0; j < n; ++j) {
    if (table) {
      for (std::size_t d = 1; d <= STRAUS_MULTIPLES; ++d)
        crypto_avx2::lane_addend_from_cached(&multiples[(d - 1) * n + j],
                                             &table->multiple_table[(d - 1) * table->point_count + j]);
      continue;
    }
    avx2_sums::point multiple;
    avx2_sums::from_p3(&multiple, data[j].point);
    crypto_avx2::lane_addend_from_point(&multiples[j], &multiple);
    for (std::size_t d = 2; d <= STRAUS_MULTIPLES; ++d) {
      avx2_sums::add(&multiple, multiples[j]);
      crypto_avx2::lane_addend_from_point(&multiples[(d - 1) * n + j], &multiple);
    }
  }
  return multiples;
}

}  // namespace

key straus(const std::vector<MultiexpData>& data, const std::shared_ptr<straus_cached_data>& cache,
           std::size_t band_size) {
  const std::size_t n = data.size();
  if (cache && cache->point_count < n) fail("Cache is too small");
  if (band_size == 0) band_size = STRAUS_DEFAULT_BAND;

  std::vector<unsigned char> digits(STRAUS_DIGITS * n);
  for (std::size_t j = 0; j < n; ++j) {
    const unsigned char* bytes = data[j].scalar.bytes;
    for (std::size_t k = 0; k < STRAUS_DIGITS; ++k)
      digits[j * STRAUS_DIGITS + k] = (bytes[k / 2] >> (4 * (k & 1))) & 0x0f;
  }
  // Digit positions above the largest scalar are zero in every term: skip them.
  const std::size_t top = (largest_bit_length(data) + 3) / 4 * 4;

  if (crypto::active_curve_backend() == crypto::curve_backend::ifma) {
    const ge_cached* table = cache ? cache->multiple_table : nullptr;
    const std::size_t stride = cache ? cache->point_count : 0;
    return straus_walk<portable_sums>(n, band_size, [&](ge_sum* band, std::size_t start, std::size_t end) {
      straus_band_ifma(band, data, table, stride, digits.data(), start, end, top);
    });
  }
  if (avx2_sums_apply()) {
    const std::vector<avx2_sums::addend> multiples = straus_lane_multiples(data, cache.get());
    return straus_walk<avx2_sums>(n, band_size, [&](avx2_sums::point* band, std::size_t start, std::size_t end) {
      straus_band<avx2_sums>(band, digits, start, end, top, [&](avx2_sums::point* sum, unsigned d, std::size_t j) {
        avx2_sums::add(sum, multiples[(d - 1) * n + j]);
      });
    });
  }
  // Our own reference keeps the table alive for the whole call.
  const std::shared_ptr<straus_cached_data> table = cache ? cache : build_straus_table(data, 0, false);
  const std::size_t stride = table->point_count;
  const auto add_entry = table->normalized ? ge_sum_madd : ge_sum_add;
  return straus_walk<portable_sums>(n, band_size, [&](ge_sum* band, std::size_t start, std::size_t end) {
    straus_band<portable_sums>(band, digits, start, end, top, [&](ge_sum* sum, unsigned d, std::size_t j) {
      add_entry(sum, &table->multiple_table[(d - 1) * stride + j]);
    });
  });
}

namespace {

// Z = 1 as decoding leaves it: the limbs of fe_1, nothing else (an entry that equals
// one in another form is simply normalised).
bool has_unit_z(const ge_cached& entry) {
  if (entry.Z[0] != 1) return false;
  for (int i = 1; i < 10; ++i)
    if (entry.Z[i] != 0) return false;
  return true;
}

// Every entry with Z = 1. The points of a range-proof batch come from decoding and have
// it already, points made by additions do not: only those go through the
// inversion, gathered so that they share it.
void normalize_entries(ge_cached* entries, std::size_t count) {
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < count; ++i)
    if (!has_unit_z(entries[i])) others.push_back(i);
  if (others.size() == count) return ge_cached_normalize(entries, count);
  std::vector<ge_cached> gathered(others.size());
  for (std::size_t k = 0; k < others.size(); ++k) gathered[k] = entries[others[k]];
  ge_cached_normalize(gathered.data(), gathered.size());
  for (std::size_t k = 0; k < others.size(); ++k) entries[others[k]] = gathered[k];
}

}  // namespace

std::shared_ptr<pippenger_cached_data> pippenger_init_cache(const std::vector<MultiexpData>& data, std::size_t first,
                                                            std::size_t count) {
  if (first > data.size()) fail("Bad cache base data");
  if (count == 0) count = data.size() - first;
  if (count > data.size() - first) fail("Bad cache base data");
  auto cache = std::make_shared<pippenger_cached_data>();
  cache->cached_points = allocate_cached(count);
  for (std::size_t i = 0; i < count; ++i) ge_p3_to_cached(&cache->cached_points[i], &data[first + i].point);
  normalize_entries(cache->cached_points, count);
  cache->normalized = true;
  cache->point_count = count;
  return cache;
}

std::size_t pippenger_cache_bytes(const std::shared_ptr<pippenger_cached_data>& cache) {
  return cache ? cache->point_count * sizeof(ge_cached) : 0;
}

std::size_t pippenger_window_for_count(std::size_t n) {
  if (n < 14) return 2;
  if (n < 30) return 3;
  if (n < 84) return 4;
  if (n < 186) return 5;
  if (n < 466) return 6;
  if (n < 1181) return 7;
  if (n < 2296) return 8;
  return 9;
}

namespace {

// A sum that is set by its first term and added to by the others.
template <class Sums>
struct first_or_sum {
  typename Sums::point value;
  bool set = false;

  void take(const typename Sums::point& term) {
    if (set)
      Sums::add_point(&value, term);
    else
      value = term, set = true;
  }
};

// The share of window bits pos .. pos+width-1 of the terms, sum over v of v * bucket_v,
// added into the result as a running sum from the top bucket down. A bucket starts as
// its first term's point; add_entry(bucket, i) adds term i's table entry to it.
template <class Sums, class AddEntry>
void add_bucket_share(const std::vector<MultiexpData>& data, std::size_t pos, std::size_t width,
                      std::vector<typename Sums::point>& buckets, std::vector<unsigned char>& in_use,
                      AddEntry add_entry, first_or_sum<Sums>* result) {
  std::fill(in_use.begin(), in_use.end(), 0);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned v = window_value(data[i].scalar, pos, width);
    if (v == 0) continue;
    if (in_use[v]) {
      add_entry(&buckets[v], i);
    } else {
      Sums::from_p3(&buckets[v], data[i].point);
      in_use[v] = 1;
    }
  }
  first_or_sum<Sums> running;
  for (std::size_t v = buckets.size() - 1; v >= 1; --v) {
    if (in_use[v]) running.take(buckets[v]);
    if (running.set) result->take(running.value);
  }
}

// Pippenger's walk down the window positions: the result doubles `width` times between
// positions and takes each position's share from add_share(result, pos).
template <class Sums, class AddShare>
key pippenger_walk(std::size_t groups, std::size_t width, AddShare add_share) {
  first_or_sum<Sums> result;
  Sums::identity(&result.value);
  for (std::size_t k = groups; k-- > 0;) {
    if (result.set) Sums::dbl(&result.value, static_cast<unsigned>(width));
    add_share(&result, k * width);
  }
  return Sums::encode(result.value);
}

// The whole walk on one arithmetic: the eight-lane bucket step where given, else
// buckets of this arithmetic filled by add_entry.
template <class Sums, class AddEntry>
key pippenger_on(const std::vector<MultiexpData>& data, std::size_t width, pippenger_lanes* lanes,
                 AddEntry add_entry) {
  const std::size_t bucket_count = lanes ? 0 : std::size_t(1) << width;
  std::vector<typename Sums::point> buckets(bucket_count);
  std::vector<unsigned char> in_use(bucket_count);
  const std::size_t groups = (largest_bit_length(data) + width - 1) / width;
  return pippenger_walk<Sums>(groups, width, [&](first_or_sum<Sums>* result, std::size_t pos) {
    if (!lanes) return add_bucket_share<Sums>(data, pos, width, buckets, in_use, add_entry, result);
    ge_sum window_sum;
    lanes->window_sum(pos, &window_sum);
    typename Sums::point share;
    Sums::from_sum(&share, window_sum);
    result->take(share);
  });
}

}  // namespace

key pippenger(const std::vector<MultiexpData>& data, const std::shared_ptr<pippenger_cached_data>& cache,
              std::size_t cached_count, std::size_t window) {
  const std::size_t n = data.size();
  // Our own reference keeps the shared table alive for the whole call.
  const std::shared_ptr<pippenger_cached_data> shared = cache;
  if (shared && cached_count == 0) cached_count = shared->point_count;
  if (shared && cached_count > shared->point_count) fail("Cache is too small");
  if (!shared) cached_count = 0;
  // The eight-lane bucket step needs tables with Z = 1, as pippenger_init_cache builds them
  // (the table for this call too), and eight segments of buckets.
  const bool lanes_apply = crypto::active_curve_backend() == crypto::curve_backend::ifma &&
                           (!shared || shared->normalized);
  if (window == 0) window = lanes_apply ? pippenger_lanes_window_for_count(n) : pippenger_window_for_count(n);
  if (window > PIPPENGER_MAX_WINDOW) fail("c is too large");
  // The AVX2 buckets make their entries from the points; the portable ones and the
  // lanes read a table.
  const bool lane_sums = avx2_sums_apply();
  const bool lanes_take_buckets = lanes_apply && window >= 3;

  std::shared_ptr<pippenger_cached_data> local;
  if (n > cached_count && (!lane_sums || lanes_take_buckets)) local = pippenger_init_cache(data, cached_count, 0);
  std::unique_ptr<pippenger_lanes> lanes;
  if (lanes_take_buckets && (!local || local->normalized))
    lanes = std::make_unique<pippenger_lanes>(data, shared.get(), cached_count, local.get(), window);

  if (lane_sums) {
    std::vector<avx2_sums::addend> entries(lanes ? 0 : n);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i < cached_count) {
        crypto_avx2::lane_addend_from_cached(&entries[i], &shared->cached_points[i]);
        continue;
      }
      avx2_sums::point point;
      avx2_sums::from_p3(&point, data[i].point);
      crypto_avx2::lane_addend_from_point(&entries[i], &point);
    }
    return pippenger_on<avx2_sums>(data, window, lanes.get(), [&](avx2_sums::point* bucket, std::size_t i) {
      avx2_sums::add(bucket, entries[i]);
    });
  }
  return pippenger_on<portable_sums>(data, window, lanes.get(), [&](ge_sum* bucket, std::size_t i) {
    const pippenger_cached_data& table = i < cached_count ? *shared : *local;
    const ge_cached* entry = &table.cached_points[i < cached_count ? i : i - cached_count];
    if (table.normalized)
      ge_sum_madd(bucket, entry);
    else
      ge_sum_add(bucket, entry);
  });
}

}  // namespace rct
