#include "ringct/multiexp_lanes.h"

#include <algorithm>

#include "crypto/crypto_ops_normalize.h"
#include "ringct/multiexp_internal.h"

namespace rct {
namespace multiexp_detail {

using crypto_lanes::LANES;

pippenger_lanes::pippenger_lanes(const std::vector<MultiexpData>& data, const pippenger_cached_data* shared,
                                 std::size_t cached_count, const pippenger_cached_data* local, std::size_t window)
    : data_(data),
      shared_(shared),
      cached_count_(cached_count),
      local_(local),
      width_(window),
      buckets_(std::size_t(1) << window),
      in_batch_(std::size_t(1) << window) {
  entries_.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) entries_.push_back(crypto_lanes::affine52_from_normalized(cached_entry(i)));
}

const ge_cached& pippenger_lanes::cached_entry(std::size_t term) const {
  return term < cached_count_ ? shared_->cached_points[term] : local_->cached_points[term - cached_count_];
}

void pippenger_lanes::window_sum(std::size_t pos, ge_sum* out) {
  std::fill(buckets_.begin(), buckets_.end(), crypto_lanes::point52_identity());
  for (std::size_t i = 0; i < data_.size(); ++i) {
    const unsigned v = window_value(data_[i].scalar, pos, width_);
    if (v != 0) take({v, i});
  }
  // The last batches run with idle lanes. Each round runs a batch or moves a queued
  // term into the empty one.
  while (batch_size_ > 0 || queue_size_ > 0) {
    refill_from_queue();
    run_batch();
  }
  sum_buckets(out);
}

// With m = buckets / 8, bucket j*m + u of segment j weighs j*m + u, so
//   sum of v * bucket_v = sum_j weighted_j + m * sum_j j * runs_j,
// the last sum by a running sum over the eight segments from the top.
void pippenger_lanes::sum_buckets(ge_sum* out) const {
  const std::size_t m = buckets_.size() / LANES;
  crypto_lanes::point52 runs[LANES], weighted[LANES];
  crypto_lanes::point52_segment_sums8(buckets_.data(), m, runs, weighted);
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
  if (in_batch_[item.bucket]) {
    if (queue_size_ < QUEUE)
      queue_[queue_size_++] = item;
    else
      add_portable(item);
    return;
  }
  in_batch_[item.bucket] = 1;
  batch_[batch_size_++] = item;
  if (batch_size_ == LANES) {
    run_batch();
    refill_from_queue();
  }
}

void pippenger_lanes::run_batch() {
  if (batch_size_ == 0) return;
  crypto_lanes::point52* bucket[LANES];
  const crypto_lanes::affine52* entry[LANES];
  for (std::size_t k = 0; k < LANES; ++k) {
    // Idle lanes read the first lane's operands and write nothing.
    const pending& item = batch_[k < batch_size_ ? k : 0];
    bucket[k] = &buckets_[item.bucket];
    entry[k] = &entries_[item.term];
  }
  for (std::size_t k = 0; k < batch_size_; ++k) in_batch_[batch_[k].bucket] = 0;
  crypto_lanes::point52_madd8(bucket, entry, batch_size_);
  batch_size_ = 0;
}

// Queued terms whose bucket is free join the next batch; a batch they fill runs at once.
void pippenger_lanes::refill_from_queue() {
  std::size_t kept = 0;
  for (std::size_t k = 0; k < queue_size_; ++k) {
    const pending item = queue_[k];
    if (in_batch_[item.bucket]) {
      queue_[kept++] = item;
      continue;
    }
    in_batch_[item.bucket] = 1;
    batch_[batch_size_++] = item;
    if (batch_size_ == LANES) run_batch();
  }
  queue_size_ = kept;
}

void pippenger_lanes::add_portable(const pending& item) {
  ge_sum sum;
  crypto_lanes::point52_to_sum(&sum, buckets_[item.bucket]);
  ge_sum_madd(&sum, &cached_entry(item.term));
  buckets_[item.bucket] = crypto_lanes::point52_from_sum(sum);
}

}  // namespace multiexp_detail
}  // namespace rct
