// The RandomX glue's settings: the environment's epoch length and lag, the
// library's flags for this machine and the mask that takes bits out of every
// request, each read once per process; and the seed heights they give.
#include "crypto/rx_slow_hash_internal.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "crypto/decided_once.h"

namespace {

// Defaults of the epoch length and lag, and the largest accepted values.
constexpr int SEEDHASH_EPOCH_BLOCKS = 2048;
constexpr int SEEDHASH_EPOCH_LAG = 64;
// Largest accepted KAVREL_RANDOMX_UMASK (INT_MAX - 1).
constexpr long RX_UMASK_MAX = 2147483646;

// Values computed on first use; -1 means not yet. Every thread computes the same
// value, so a second computation by a racing thread changes nothing.
struct rx_settings_values {
  std::atomic<int> seedhash_epoch_blocks{-1};
  std::atomic<int> seedhash_epoch_lag{-1};
  std::atomic<int> rx_flags{-1};
  std::atomic<int> rx_umask{-1};
};

rx_settings_values g_rx_settings;

bool is_power_of_two(int v) { return v > 0 && (v & (v - 1)) == 0; }

int power_of_two_from_environment(const char* name, int low, int high, int fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  const int v = std::atoi(text);
  return v >= low && v <= high && is_power_of_two(v) ? v : fallback;
}

uint64_t seedhash_epoch_blocks() {
  return crypto::decided_once(g_rx_settings.seedhash_epoch_blocks, [] {
    return power_of_two_from_environment("SEEDHASH_EPOCH_BLOCKS", 2, SEEDHASH_EPOCH_BLOCKS,
                                         SEEDHASH_EPOCH_BLOCKS);
  });
}

uint64_t seedhash_epoch_lag() {
  return crypto::decided_once(g_rx_settings.seedhash_epoch_lag, [] {
    return power_of_two_from_environment("SEEDHASH_EPOCH_LAG", 1, SEEDHASH_EPOCH_LAG,
                                         SEEDHASH_EPOCH_LAG);
  });
}

int rx_flags() {
  return crypto::decided_once(g_rx_settings.rx_flags, [] { return static_cast<int>(randomx_get_flags()); });
}

}  // namespace

int rx_umask() {
  return crypto::decided_once(g_rx_settings.rx_umask, [] {
    const char* text = std::getenv("KAVREL_RANDOMX_UMASK");
    if (!text) return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (end == text || v < 0 || v > RX_UMASK_MAX) return 0;
    return static_cast<int>(v);
  });
}

void rx_forget_settings_for_tests() {
  for (std::atomic<int>* value : {&g_rx_settings.seedhash_epoch_blocks, &g_rx_settings.seedhash_epoch_lag,
                                  &g_rx_settings.rx_flags, &g_rx_settings.rx_umask})
    value->store(-1);
}

int rx_effective_flags() { return rx_flags() & ~rx_umask(); }

randomx_flags rx_masked(int flags) { return static_cast<randomx_flags>(flags & ~rx_umask()); }

uint64_t rx_seedheight(uint64_t height) {
  const uint64_t blocks = seedhash_epoch_blocks();
  const uint64_t lag = seedhash_epoch_lag();
  if (height <= blocks + lag) return 0;
  return (height - lag - 1) & ~(blocks - 1);
}

void rx_seedheights(uint64_t height, uint64_t* seed_height, uint64_t* next_height) {
  *seed_height = rx_seedheight(height);
  *next_height = rx_seedheight(height + seedhash_epoch_lag());
}
