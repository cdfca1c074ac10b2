// The RandomX glue's keyed objects of the library: the main and secondary
// caches and the dataset, allocated on first use and released together, once
// every seed thread has ended, at the core's deinit and at exit.
#include "crypto/rx_slow_hash_internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

rx_keyed_objects g_rx;

bool rx_main_seed_is(const char* seedhash) LATTIS_EXCLUDES(g_rx.main_seedhash_lock) {
  lattis::scoped_lock<lattis::checked_mutex> guard(g_rx.main_seedhash_lock);
  return g_rx.main_seedhash_set && std::memcmp(g_rx.main_seedhash, seedhash, RX_HASH_SIZE) == 0;
}

void rx_release_state_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(rx_release_state); });
}

randomx_cache* rx_alloc_cache(int flags) {
  rx_release_state_at_exit();
  randomx_cache* cache = randomx_alloc_cache(rx_masked(flags | RX_FLAG_LARGE_PAGES));
  if (!cache) {
    RX_DEBUG("Couldn't allocate RandomX cache using large pages");
    cache = randomx_alloc_cache(rx_masked(flags));
    if (!cache) rx_allocation_failed(RX_CACHE_ALLOCATION_FAILED);
  }
  return cache;
}

void rx_release_state(void) {
  // Every fill under way stops at its next chunk, and none starts, until the end.
  g_rx.releases_under_way.fetch_add(1);
  // A seed thread started before must not allocate again after the release.
  rx_wait_for_seed_threads_to_end();
  rx_slow_hash_free_state();
  rx_write_lock dataset_guard(g_rx.dataset_lock);
  rx_write_lock cache_guard(g_rx.main_cache_lock);
  rx_write_lock secondary_guard(g_rx.secondary_cache_lock);
  if (randomx_dataset* dataset = g_rx.dataset.exchange(nullptr)) randomx_release_dataset(dataset);
  g_rx.dataset_filled = false;
  if (g_rx.main_cache) randomx_release_cache(g_rx.main_cache);
  g_rx.main_cache = nullptr;
  {
    lattis::scoped_lock<lattis::checked_mutex> guard(g_rx.main_seedhash_lock);
    g_rx.main_seedhash_set = false;
  }
  if (randomx_cache* cache = g_rx.secondary_cache.exchange(nullptr)) randomx_release_cache(cache);
  g_rx.secondary_seedhash_set = false;
  g_rx.state_generation.fetch_add(1, std::memory_order_relaxed);
  rx_note_thread_machines_current();
  g_rx.releases_under_way.fetch_sub(1);
}

// ---- test-only seams ----------------------------------------------------------

void rx_reset_state_for_tests() {
  rx_forget_miner_mark_for_tests();
  rx_fail_thread_starts_for_tests(0, 0);
  rx_set_failure_stop(nullptr);
  rx_release_state();
  rx_forget_settings_for_tests();
  rx_forget_once_marks_for_tests();
}

bool rx_release_under_way_for_tests() { return g_rx.releases_under_way.load() != 0; }
