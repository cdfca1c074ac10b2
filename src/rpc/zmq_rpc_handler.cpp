/*
 * Answers output distribution queries and keeps the latest result for amount 0, so that repeating
 * the same range skips the query. The entry holds running totals; per-block counts are derived on
 * the caller's copy. One mutex is held for the whole call, query included, so calls run one at a
 * time.
 */
#include "rpc/zmq_rpc_handler.h"

#include <mutex>
#include <utility>

#include "misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net"

namespace nodara {
namespace rpc {

namespace {

// The last distribution of amount 0 as running totals, with the range it was
// asked for and the id of the block at its top.
struct cached_distribution {
  bool valid = false;
  std::uint64_t from_height = 0;
  std::uint64_t to_height = 0;
  crypto::hash top{};
  output_distribution_data data;
};

std::mutex& distribution_mutex() {
  static std::mutex mutex;
  return mutex;
}

cached_distribution& distribution_cache() {  // guarded by distribution_mutex()
  static cached_distribution cache;
  return cache;
}

// Per-block counts from running totals counted from `base`.
std::vector<std::uint64_t> per_block(const std::vector<std::uint64_t>& totals, std::uint64_t base) {
  std::vector<std::uint64_t> counts(totals.size());
  std::uint64_t before = base;
  for (std::size_t i = 0; i < totals.size(); ++i) {
    counts[i] = totals[i] - before;
    before = totals[i];
  }
  return counts;
}

}  // namespace

std::optional<output_distribution_data> RpcHandler::get_output_distribution(
    const distribution_query& query, std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
    const block_hash_at& hash_at, bool cumulative, std::uint64_t chain_height) {
  const std::lock_guard<std::mutex> lock(distribution_mutex());
  cached_distribution& cache = distribution_cache();
  output_distribution_data totals;
  // Short-circuiting on this also keeps `hash_at` from being called for a height at or above
  // `chain_height`.
  const bool cacheable = amount == 0 && to_height < chain_height;
  // Equal heights are not enough: a reorganisation can put another block at `to_height`, and the
  // differing id then forces a new query.
  if (cacheable && cache.valid && cache.from_height == from_height && cache.to_height == to_height &&
      hash_at(to_height) == cache.top) {
    // Tested first because the unsigned subtraction below would wrap; start 10 and top 14 need 5
    // entries.
    if (cache.data.start_height > to_height ||
        cache.data.distribution.size() != to_height - cache.data.start_height + 1) {
      MERROR("Cached distribution size does not match cached bounds");
      return std::nullopt;
    }
    totals = cache.data;
  } else {
    // A failed query leaves the earlier cache entry untouched.
    if (!query(amount, from_height, to_height, totals.start_height, totals.distribution, totals.base))
      return std::nullopt;
    if (cacheable) {
      cache.valid = true;
      cache.from_height = from_height;
      cache.to_height = to_height;
      cache.top = hash_at(to_height);
      cache.data = totals;
    }
  }
  if (!cumulative) totals.distribution = per_block(totals.distribution, totals.base);
  return totals;
}

}  // namespace rpc
}  // namespace nodara
