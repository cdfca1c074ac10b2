// Pippenger's bucket step on the eight-lane IFMA backend (crypto/crypto_ops_lanes.h):
// for one window position, the terms' points go into their buckets eight at a time,
// eight different buckets per batch. A term whose bucket is already in the batch waits
// in a short queue for a later batch, and what the queue cannot hold takes the portable
// addition; the last batches of a position run with idle lanes. The buckets are then
// summed by weight in eight segments side by side. The buckets hold the same
// points as the portable step leaves, so the sums built from them encode to the same
// bytes. Public data only (see crypto_ops_lanes.h). Private to the multiexp files.
#pragma once

#include <cstddef>
#include <vector>

#include "crypto/crypto_ops_lanes.h"
#include "ringct/multiexp.h"

namespace rct {
namespace multiexp_detail {

// The bucket width for n terms on the lanes: their cheaper bucket additions move the
// balance towards more buckets, one bit wider than the portable choice from 186 terms.
inline std::size_t pippenger_lanes_window_for_count(std::size_t n) {
  const std::size_t portable = pippenger_window_for_count(n);
  return n >= 186 && portable < 9 ? portable + 1 : portable;
}

class pippenger_lanes {
 public:
  // Converts every term's table entry once: terms below cached_count from `shared`,
  // the others from `local`. Both tables must be normalized; the window must be at
  // least 3 bits (eight segments of buckets).
  pippenger_lanes(const std::vector<MultiexpData>& data, const pippenger_cached_data* shared,
                  std::size_t cached_count, const pippenger_cached_data* local, std::size_t window);

  // The window's share of the sum, sum over v of v * bucket_v, where bucket_v sums the
  // points of the terms whose window bits pos .. pos+width-1 read v.
  void window_sum(std::size_t pos, ge_sum* out);

 private:
  struct pending {
    unsigned bucket;
    std::size_t term;
  };

  const ge_cached& cached_entry(std::size_t term) const;
  void take(const pending& item);
  void run_batch();
  void refill_from_queue();
  void add_portable(const pending& item);
  void sum_buckets(ge_sum* out) const;

  const std::vector<MultiexpData>& m_data;
  const pippenger_cached_data* m_shared;
  std::size_t m_cached_count;
  const pippenger_cached_data* m_local;
  std::size_t m_width;
  std::vector<crypto_lanes::affine52> m_entries;
  std::vector<crypto_lanes::point52> m_buckets;
  std::vector<unsigned char> m_in_batch;
  pending m_batch[crypto_lanes::LANES];
  std::size_t m_batch_size = 0;
  // Terms whose bucket was taken when they came; more than this take the portable step.
  static constexpr std::size_t QUEUE = 2 * crypto_lanes::LANES;
  pending m_queue[QUEUE];
  std::size_t m_queue_size = 0;
};

}  // namespace multiexp_detail
}  // namespace rct
