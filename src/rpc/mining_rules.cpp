#include "rpc/mining_rules.h"

namespace nodara {
namespace {

// Threads allowed when the platform reports no hardware thread count.
constexpr std::uint32_t UNKNOWN_HARDWARE_THREAD_LIMIT = 257;
constexpr std::uint32_t THREADS_PER_HARDWARE_THREAD = 4;

}  // namespace

std::uint32_t mining_thread_limit(unsigned hardware_threads) {
  const std::uint32_t limit = THREADS_PER_HARDWARE_THREAD * static_cast<std::uint32_t>(hardware_threads);
  return limit == 0 ? UNKNOWN_HARDWARE_THREAD_LIMIT : limit;
}

const char* pow_algorithm_name(std::uint8_t version) {
  if (version <= 6) return "Cryptonight";
  if (version == 7) return "CNv1 (Cryptonight variant 1)";
  if (version <= 9) return "CNv2 (Cryptonight variant 2)";
  if (version <= 11) return "CNv4 (Cryptonight variant 4)";
  return "RandomX";
}

std::uint32_t block_target_seconds(std::uint8_t version) { return version < 2 ? 60 : 120; }

}  // namespace nodara
