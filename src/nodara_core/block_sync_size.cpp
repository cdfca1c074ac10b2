#include "nodara_core/block_sync_size.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

constexpr std::uint64_t DEFAULT_MAXIMUM = 2048;
// Where the blocks of the main and test networks grew large enough that
// smaller steps pay.
constexpr std::uint64_t MAINNET_QUICK_SYNC_HEIGHT = 1220516;
constexpr std::uint64_t TESTNET_QUICK_SYNC_HEIGHT = 801219;
constexpr std::uint64_t STEP_BELOW_QUICK_SYNC = 100;
constexpr std::uint64_t STEP_ABOVE_QUICK_SYNC = 20;

}  // namespace

std::uint64_t block_sync_size_maximum(const char* seedhash_epoch_blocks) {
  if (!seedhash_epoch_blocks) return DEFAULT_MAXIMUM;
  // strtoll saturates: the largest value, 2^63 - 1, still rounds to 2^63.
  const long long value = std::strtoll(seedhash_epoch_blocks, nullptr, 10);
  if (value < 1) return DEFAULT_MAXIMUM;
  std::uint64_t power = 1;
  while (power < static_cast<std::uint64_t>(value)) power <<= 1;
  return power;
}

std::uint64_t quick_sync_height(network_type nettype) {
  switch (nettype) {
    case MAINNET:
      return MAINNET_QUICK_SYNC_HEIGHT;
    case TESTNET:
      return TESTNET_QUICK_SYNC_HEIGHT;
    default:
      return 0;
  }
}

std::size_t get_block_sync_size(network_type nettype, std::uint64_t configured, std::uint64_t height) {
  static std::once_flag quick_sync_once;
  static std::uint64_t quick_sync = 0;
  std::call_once(quick_sync_once, [nettype] { quick_sync = quick_sync_height(nettype); });
  // Concurrent first calls compute the same value; at worst the warning shows twice.
  static std::atomic<std::uint64_t> maximum{0};
  static std::atomic<bool> warned{false};
  if (maximum == 0) maximum = block_sync_size_maximum(std::getenv("SEEDHASH_EPOCH_BLOCKS"));

  std::uint64_t wanted = configured;
  if (wanted == 0) wanted = height < quick_sync ? STEP_BELOW_QUICK_SYNC : STEP_ABOVE_QUICK_SYNC;
  if (wanted <= maximum) return static_cast<std::size_t>(wanted);
  if (!warned.exchange(true)) MWARNING("Clamping block sync size to " << maximum.load());
  return static_cast<std::size_t>(maximum.load());
}

}  // namespace nodara
