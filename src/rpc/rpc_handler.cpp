// The output distribution cache. Wallets ask again and again for the
// distribution of amount 0 from one start height up to a top that moves on
// as blocks arrive; one process-wide entry keeps the last such answer in
// cumulative form, keyed on its start height and the id of its top block,
// beside the same values as per-block counts: a hit for either form is one
// copy, with no conversion of the many thousands of values on each call.
//
// A request for the same range while that block is still on the chain is a
// copy; a request further up fetches only the new blocks; a reorganisation
// of at most ROLLBACK_BLOCKS blocks drops that many entries (when the block
// that many below the top is unchanged) and fetches them again. Anything
// else, and every other amount, is computed afresh. The lock is held across
// both providers, so every caller (both HTTP servers and the ZeroMQ server)
// is serialised and the chain's locks nest inside it.
#include "rpc/rpc_handler.h"

#include <algorithm>
#include <utility>

#include "checked_mutex.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net"

namespace nodara {
namespace rpc {

namespace {

// How deep a reorganisation the cache absorbs without a fresh computation.
constexpr std::uint64_t ROLLBACK_BLOCKS = 10;

struct distribution_cache {
  lattis::checked_mutex lock;
  std::vector<std::uint64_t> distribution LATTIS_GUARDED_BY(lock);  // always cumulative
  std::vector<std::uint64_t> per_block LATTIS_GUARDED_BY(lock);     // the same heights as per-block counts
  std::uint64_t from LATTIS_GUARDED_BY(lock) = 0;
  std::uint64_t to LATTIS_GUARDED_BY(lock) = 0;
  std::uint64_t start_height LATTIS_GUARDED_BY(lock) = 0;
  std::uint64_t base LATTIS_GUARDED_BY(lock) = 0;
  // The block ROLLBACK_BLOCKS below `to`; zero when none.
  crypto::hash m10_hash LATTIS_GUARDED_BY(lock){};
  crypto::hash top_hash LATTIS_GUARDED_BY(lock){};  // the block at `to`
  bool cached LATTIS_GUARDED_BY(lock) = false;
};

distribution_cache& the_cache() {
  static distribution_cache cache;
  return cache;
}

// Keeps the entries of the heights from max(from, start) through `to`.
void trim(output_distribution_data& data, std::uint64_t from_height, std::uint64_t to_height) {
  if (to_height == 0 || to_height < from_height) return;
  const std::uint64_t offset = std::max(from_height, data.start_height);
  if (offset > to_height) return;
  const std::uint64_t keep = to_height - offset + 1;
  if (keep < data.distribution.size()) data.distribution.resize(keep);
}

// Running totals into per-block counts, in place.
void to_per_block(output_distribution_data& data) {
  std::vector<std::uint64_t>& d = data.distribution;
  if (d.empty()) return;
  for (std::size_t n = d.size() - 1; n > 0; --n) d[n] -= d[n - 1];
  d[0] -= data.base;
}

// The cached running totals as per-block counts, kept beside them.
void refresh_per_block(distribution_cache& cache) LATTIS_REQUIRES(cache.lock) {
  output_distribution_data counts;
  counts.distribution = cache.distribution;
  counts.base = cache.base;
  to_per_block(counts);
  cache.per_block = std::move(counts.distribution);
}

}  // namespace

void RpcHandler::reset_output_distribution_cache_for_test() {
  distribution_cache& cache = the_cache();
  const lattis::scoped_lock lock(cache.lock);
  cache.distribution.clear();
  cache.per_block.clear();
  cache.from = cache.to = cache.start_height = cache.base = 0;
  cache.m10_hash = crypto::null_hash;
  cache.top_hash = crypto::null_hash;
  cache.cached = false;
}

std::optional<output_distribution_data> RpcHandler::get_output_distribution(
    const distribution_query& query, std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
    const block_hash_at& hash_at, bool cumulative, std::uint64_t chain_height) {
  distribution_cache& cache = the_cache();
  const lattis::scoped_lock lock(cache.lock);
  const crypto::hash top_now = cache.to < chain_height ? hash_at(cache.to) : crypto::null_hash;
  const bool same_request = amount == 0 && cache.cached && from_height == cache.from;

  output_distribution_data data;
  if (same_request && to_height == cache.to && top_now == cache.top_hash) {
    data.distribution = cumulative ? cache.distribution : cache.per_block;
    data.start_height = cache.start_height;
    data.base = cache.base;
    return data;
  }

  bool extend = same_request && to_height > cache.to && top_now == cache.top_hash;
  if (!extend && same_request && cache.to >= from_height && cache.to - from_height >= ROLLBACK_BLOCKS &&
      to_height > cache.to - ROLLBACK_BLOCKS) {
    const crypto::hash below = hash_at(cache.to - ROLLBACK_BLOCKS);
    if (below == cache.m10_hash) {
      if (cache.distribution.size() < ROLLBACK_BLOCKS) {
        MCERROR_LIMITED("net.state", "Cached distribution size does not match cached bounds");
        return std::nullopt;
      }
      cache.to -= ROLLBACK_BLOCKS;
      cache.top_hash = below;
      cache.m10_hash = crypto::null_hash;
      cache.distribution.resize(cache.distribution.size() - ROLLBACK_BLOCKS);
      cache.per_block.resize(cache.distribution.size());
      extend = true;
    }
  }

  if (extend) {
    std::uint64_t ignored_start = 0, ignored_base = 0;
    std::vector<std::uint64_t> added;
    if (!query(0, cache.to + 1, to_height, ignored_start, added, ignored_base)) return std::nullopt;
    data.distribution.reserve(cache.distribution.size() + added.size());
    data.distribution = cache.distribution;
    data.distribution.insert(data.distribution.end(), added.begin(), added.end());
    data.start_height = cache.start_height;
    data.base = cache.base;
  } else if (!query(amount, from_height, to_height, data.start_height, data.distribution, data.base)) {
    return std::nullopt;
  }

  trim(data, from_height, to_height);

  if (amount == 0) {
    // Both hashes are read before anything is stored: a failed look-up
    // leaves the previous entry whole rather than pairing new bounds with
    // old hashes.
    const crypto::hash top = hash_at(to_height);
    const crypto::hash m10 = to_height >= ROLLBACK_BLOCKS ? hash_at(to_height - ROLLBACK_BLOCKS) : crypto::null_hash;
    cache.from = from_height;
    cache.to = to_height;
    cache.top_hash = top;
    cache.m10_hash = m10;
    cache.distribution = data.distribution;
    cache.start_height = data.start_height;
    cache.base = data.base;
    refresh_per_block(cache);
    cache.cached = true;
  }

  if (!cumulative) to_per_block(data);
  return data;
}

}  // namespace rpc
}  // namespace nodara
