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
// (multiexp_lanes.h), and Straus's bands run on one point's four lanes
// (multiexp_straus_ifma.h); the result is the same point.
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

// One band of Straus's loop: the terms start to end-1, their table entries (d-1)*stride + j
// and digits 64*j + k, the positions below top.
void straus_band(ge_sum* out, const ge_cached* table, std::size_t stride, bool normalized, const unsigned char* digits,
                 std::size_t start, std::size_t end, std::size_t top) {
  const auto add_entry = normalized ? ge_sum_madd : ge_sum_add;
  ge_sum_identity(out);
  for (std::size_t p = top; p >= 4; p -= 4) {
    if (p != top) ge_sum_dbl(out, 4);
    const std::size_t position = (p - 4) / 4;
    for (std::size_t j = start; j < end; ++j) {
      const unsigned d = digits[j * STRAUS_DIGITS + position];
      if (d != 0) add_entry(out, &table[(d - 1) * stride + j]);
    }
  }
}

}  // namespace

std::shared_ptr<straus_cached_data> straus_init_cache(const std::vector<MultiexpData>& data, std::size_t count) {
  return build_straus_table(data, count, true);
}

std::size_t straus_cache_bytes(const std::shared_ptr<straus_cached_data>& cache) {
  return cache ? cache->point_count * STRAUS_MULTIPLES * sizeof(ge_cached) : 0;
}

key straus(const std::vector<MultiexpData>& data, const std::shared_ptr<straus_cached_data>& cache,
           std::size_t band_size) {
  const std::size_t n = data.size();
  if (cache && cache->point_count < n) fail("Cache is too small");
  if (band_size == 0) band_size = STRAUS_DEFAULT_BAND;
  // Our own reference keeps the table alive for the whole call.
  const std::shared_ptr<straus_cached_data> table = cache ? cache : build_straus_table(data, 0, false);
  const std::size_t stride = table->point_count;

  std::vector<unsigned char> digits(STRAUS_DIGITS * n);
  for (std::size_t j = 0; j < n; ++j) {
    const unsigned char* bytes = data[j].scalar.bytes;
    for (std::size_t k = 0; k < STRAUS_DIGITS; ++k)
      digits[j * STRAUS_DIGITS + k] = (bytes[k / 2] >> (4 * (k & 1))) & 0x0f;
  }
  // Digit positions above the largest scalar are zero in every term: skip them.
  const std::size_t top = (largest_bit_length(data) + 3) / 4 * 4;

  const bool on_ifma = crypto::active_curve_backend() == crypto::curve_backend::ifma;
  ge_sum result;
  ge_sum_identity(&result);
  for (std::size_t start = 0; start < n; start += band_size) {
    const std::size_t end = std::min(n, start + band_size);
    ge_sum band;
    if (on_ifma)
      straus_band_ifma(&band, table->multiple_table, stride, digits.data(), start, end, top);
    else
      straus_band(&band, table->multiple_table, stride, table->normalized, digits.data(), start, end, top);
    ge_sum_add_sum(&result, &band);
  }
  return encoded(result);
}

std::shared_ptr<pippenger_cached_data> pippenger_init_cache(const std::vector<MultiexpData>& data, std::size_t first,
                                                            std::size_t count) {
  if (first > data.size()) fail("Bad cache base data");
  if (count == 0) count = data.size() - first;
  if (count > data.size() - first) fail("Bad cache base data");
  auto cache = std::make_shared<pippenger_cached_data>();
  cache->cached_points = allocate_cached(count);
  for (std::size_t i = 0; i < count; ++i) ge_p3_to_cached(&cache->cached_points[i], &data[first + i].point);
  ge_cached_normalize(cache->cached_points, count);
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

  std::shared_ptr<pippenger_cached_data> local;
  if (n > cached_count) local = pippenger_init_cache(data, cached_count, 0);
  const auto add_cached_of = [&](ge_sum* bucket, std::size_t i) {
    const pippenger_cached_data& table = i < cached_count ? *shared : *local;
    const ge_cached* entry = &table.cached_points[i < cached_count ? i : i - cached_count];
    if (table.normalized)
      ge_sum_madd(bucket, entry);
    else
      ge_sum_add(bucket, entry);
  };

  std::unique_ptr<pippenger_lanes> lanes;
  if (lanes_apply && window >= 3 && (!local || local->normalized))
    lanes = std::make_unique<pippenger_lanes>(data, shared.get(), cached_count, local.get(), window);
  // The portable bucket step's own buckets, when the lanes do not take the step.
  const std::size_t bucket_count = lanes ? 0 : std::size_t(1) << window;
  std::vector<ge_sum> buckets(bucket_count);
  std::vector<unsigned char> in_use(bucket_count);

  const std::size_t groups = (largest_bit_length(data) + window - 1) / window;
  ge_sum result;
  ge_sum_identity(&result);
  bool result_set = false;
  for (std::size_t k = groups; k-- > 0;) {
    if (result_set) ge_sum_dbl(&result, static_cast<unsigned>(window));
    if (lanes) {
      ge_sum window_sum;
      lanes->window_sum(k * window, &window_sum);
      if (result_set)
        ge_sum_add_sum(&result, &window_sum);
      else
        result = window_sum, result_set = true;
      continue;
    }
    std::fill(in_use.begin(), in_use.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned v = window_value(data[i].scalar, k * window, window);
      if (v == 0) continue;
      if (in_use[v]) {
        add_cached_of(&buckets[v], i);
      } else {
        ge_sum_from_p3(&buckets[v], &data[i].point);
        in_use[v] = 1;
      }
    }
    // sum over v of v * bucket_v, as a running sum from the top bucket down.
    ge_sum running;
    bool running_set = false;
    for (std::size_t v = bucket_count - 1; v >= 1; --v) {
      if (in_use[v]) {
        if (running_set)
          ge_sum_add_sum(&running, &buckets[v]);
        else
          running = buckets[v], running_set = true;
      }
      if (!running_set) continue;
      if (result_set)
        ge_sum_add_sum(&result, &running);
      else
        result = running, result_set = true;
    }
  }
  return encoded(result);
}

}  // namespace rct
