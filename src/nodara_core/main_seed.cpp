#include "nodara_core/main_seed.h"

#include <atomic>

#include "common/max_concurrency.h"
#include "crypto/rx_slow_hash.h"

namespace nodara {

namespace {
std::atomic<main_seed_hook_for_tests> test_hook{nullptr};
}

void announce_main_seed(const crypto::hash& seed) {
  if (const main_seed_hook_for_tests hook = test_hook.load()) {
    hook(seed);
    return;
  }
  rx_set_main_seedhash(reinterpret_cast<const char*>(seed.data), tools::get_max_concurrency());
}

void set_main_seed_hook_for_tests(main_seed_hook_for_tests hook) { test_hook = hook; }

}  // namespace nodara
