#include "ringct/multiexp_lanes.h"

#include <algorithm>

#include "crypto/crypto_ops_normalize.h"
#include "ringct/multiexp_internal.h"

namespace rct {
namespace multiexp_detail {

using crypto_lanes::LANES;

pippenger_lanes::pippenger_lanes(const std::vector<MultiexpData>& data, const pippenger_cached_data* shared,
                                 std::size_t cached_count, const pippenger_cached_data* local, std::size_t window)
    : m_data(data),
      m_shared(shared),
      m_cached_count(cached_count),
      m_local(local),
      m_width(window),
      m_buckets(std::size_t(1) << window),
      m_in_batch(std::size_t(1) << window) {
  m_entries.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) m_entries.push_back(crypto_lanes::affine52_from_normalized(cached_entry(i)));
}

const ge_cached& pippenger_lanes::cached_entry(std::size_t term) const {
  return term < m_cached_count ? m_shared->cached_points[term] : m_local->cached_points[term - m_cached_count];
}

void pippenger_lanes::window_sum(std::size_t pos, ge_sum* out) {
  std::fill(m_buckets.begin(), m_buckets.end(), crypto_lanes::point52_identity());
  for (std::size_t i = 0; i < m_data.size(); ++i) {
    const unsigned v = window_value(m_data[i].scalar, pos, m_width);
    if (v != 0) take({v, i});
  }
  // The last batches run with idle lanes. Each round runs a batch or moves a queued
  // term into the empty one.
  while (m_batch_size > 0 || m_queue_size > 0) {
    refill_from_queue();
    run_batch();
  }
  sum_buckets(out);
}

// With m = buckets / 8, bucket j*m + u of segment j weighs j*m + u, so
//   sum of v * bucket_v = sum_j weighted_j + m * sum_j j * runs_j,
// the last sum by a running sum over the eight segments from the top.
void pippenger_lanes::sum_buckets(ge_sum* out) const {
  const std::size_t m = m_buckets.size() / LANES;
  crypto_lanes::point52 runs[LANES], weighted[LANES];
  crypto_lanes::point52_segment_sums8(m_buckets.data(), m, runs, weighted);
  ge_sum running, segment, total;
  crypto_lanes::point52_to_sum(&running, runs[LANES - 1]);
  total = running;
  for (std::size_t j = LANES - 1; j-- > 1;) {
    crypto_lanes::point52_to_sum(&segment, runs[j]);
    ge_sum_add_sum(&running, &segment);
    ge_sum_add_sum(&total, &running);
  }
  unsigned doublings = 0;
  while ((std::size_t(1) << doublings) < m) ++doublings;
  ge_sum_dbl(&total, doublings);
  for (std::size_t j = 0; j < LANES; ++j) {
    crypto_lanes::point52_to_sum(&segment, weighted[j]);
    ge_sum_add_sum(&total, &segment);
  }
  *out = total;
}

void pippenger_lanes::take(const pending& item) {
  if (m_in_batch[item.bucket]) {
    if (m_queue_size < QUEUE)
      m_queue[m_queue_size++] = item;
    else
      add_portable(item);
    return;
  }
  m_in_batch[item.bucket] = 1;
  m_batch[m_batch_size++] = item;
  if (m_batch_size == LANES) {
    run_batch();
    refill_from_queue();
  }
}

void pippenger_lanes::run_batch() {
  if (m_batch_size == 0) return;
  crypto_lanes::point52* bucket[LANES];
  const crypto_lanes::affine52* entry[LANES];
  for (std::size_t k = 0; k < LANES; ++k) {
    // Idle lanes read the first lane's operands and write nothing.
    const pending& item = m_batch[k < m_batch_size ? k : 0];
    bucket[k] = &m_buckets[item.bucket];
    entry[k] = &m_entries[item.term];
  }
  for (std::size_t k = 0; k < m_batch_size; ++k) m_in_batch[m_batch[k].bucket] = 0;
  crypto_lanes::point52_madd8(bucket, entry, m_batch_size);
  m_batch_size = 0;
}

// Queued terms whose bucket is free join the next batch; a batch they fill runs at once.
void pippenger_lanes::refill_from_queue() {
  std::size_t kept = 0;
  for (std::size_t k = 0; k < m_queue_size; ++k) {
    const pending item = m_queue[k];
    if (m_in_batch[item.bucket]) {
      m_queue[kept++] = item;
      continue;
    }
    m_in_batch[item.bucket] = 1;
    m_batch[m_batch_size++] = item;
    if (m_batch_size == LANES) run_batch();
  }
  m_queue_size = kept;
}

void pippenger_lanes::add_portable(const pending& item) {
  ge_sum sum;
  crypto_lanes::point52_to_sum(&sum, m_buckets[item.bucket]);
  ge_sum_madd(&sum, &cached_entry(item.term));
  m_buckets[item.bucket] = crypto_lanes::point52_from_sum(sum);
}

}  // namespace multiexp_detail
}  // namespace rct
