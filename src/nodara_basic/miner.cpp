#include "nodara_basic/miner.h"

#include <limits>

#include "common/max_concurrency.h"

namespace nodara {

namespace {
// Up to this difficulty a hash or two finds a nonce, so hashers are not asked
// to spread the work over threads.
constexpr std::uint64_t SINGLE_THREAD_DIFFICULTY = 100;
constexpr std::uint32_t NONCE_LIMIT = std::numeric_limits<std::uint32_t>::max();
}  // namespace

bool miner::search_nonce(const get_block_hash_t& gbh, block& bl, const difficulty_type& diffic,
                         std::uint64_t height, const crypto::hash* seed_hash) {
  if (bl.nonce == NONCE_LIMIT) {
    bl.set_hash_valid(false);
    return false;
  }
  for (;;) {
    const unsigned int threads = diffic <= SINGLE_THREAD_DIFFICULTY ? 0 : tools::get_max_concurrency();
    crypto::hash h{};
    if (!gbh(bl, height, seed_hash, threads, h)) {
      bl.set_hash_valid(false);
      return false;
    }
    if (check_hash(h, diffic)) {
      bl.set_hash_valid(false);
      return true;
    }
    ++bl.nonce;
    if (bl.nonce == NONCE_LIMIT) {
      bl.set_hash_valid(false);
      return false;
    }
  }
}

}  // namespace nodara
