// RandomX hashing: every thread's own machines on the main cache, the dataset
// (fast mode) and the secondary cache, and the path a hash takes among them.
#include "crypto/rx_slow_hash_internal.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

thread_local randomx_vm* thread_main_vm_full = nullptr;
thread_local randomx_vm* thread_main_vm_light = nullptr;
thread_local randomx_vm* thread_secondary_vm_light = nullptr;
thread_local uint64_t thread_vm_generation = 0;
thread_local int thread_miner_value = 0;

// Machines destroyed while still usable, for tests only: a machine dropped
// for a released state was no longer of use, whoever released it.
std::atomic<uint64_t> g_rx_machines_destroyed{0};

void rx_destroy_thread_vms(bool usable) {
  for (randomx_vm** slot : {&thread_main_vm_full, &thread_main_vm_light, &thread_secondary_vm_light}) {
    if (*slot) {
      randomx_destroy_vm(*slot);
      *slot = nullptr;
      if (usable) g_rx_machines_destroyed.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// Destroys a thread's machines when the thread ends, for every thread that made
// one: a thread that hashes need not know to call rx_slow_hash_free_state.
struct thread_vm_reaper {
  bool armed = false;
  ~thread_vm_reaper() {
    if (armed) rx_slow_hash_free_state();
  }
};
thread_local thread_vm_reaper thread_reaper;

bool rx_secondary_seed_is(const char* seedhash) LATTIS_REQUIRES_SHARED(g_rx.secondary_cache_lock) {
  return g_rx.secondary_seedhash_set &&
         std::memcmp(g_rx.secondary_seedhash, seedhash, RX_HASH_SIZE) == 0;
}

// Drops the calling thread's machines when the state they point into was released
// since they were made. The caller holds `held` (either mode), one of the keyed
// objects' three read-write locks, so no release runs meanwhile; it is named for
// the lock analysis, which checks every caller.
void rx_drop_stale_vms([[maybe_unused]] const lattis::writer_preferring_rwlock& held) LATTIS_REQUIRES_SHARED(held) {
  const uint64_t generation = g_rx.state_generation.load(std::memory_order_relaxed);
  if (thread_vm_generation == generation) return;
  rx_destroy_thread_vms(false);
  thread_vm_generation = generation;
}

// Points the thread's light machine in `slot` at `cache`, creating it on first use;
// false when it cannot be had (reported by rx_allocation_failed). Caller holds
// `cache_lock`, the cache's lock.
bool rx_init_light_vm(int flags, randomx_vm** slot, randomx_cache* cache,
                      const lattis::writer_preferring_rwlock& cache_lock) LATTIS_REQUIRES_SHARED(cache_lock) {
  rx_drop_stale_vms(cache_lock);
  if (*slot) {
    // The library re-keys the machine only when the cache's key differs from its own.
    randomx_vm_set_cache(*slot, cache);
    return true;
  }
  int vm_flags = flags;
  if ((flags & RX_FLAG_JIT) && thread_miner_value == 0) vm_flags |= RX_FLAG_SECURE;
  vm_flags &= ~RX_FLAG_FULL_MEM;
  randomx_vm* vm = randomx_create_vm(rx_masked(vm_flags | RX_FLAG_LARGE_PAGES), cache, nullptr);
  if (!vm) {
    if (rx_first_time(rx_once::light_vm_large_pages))
      RX_DEBUG("Couldn't allocate RandomX light VM using large pages (will print only once)");
    vm = randomx_create_vm(rx_masked(vm_flags), cache, nullptr);
    if (!vm) {
      rx_allocation_failed(RX_LIGHT_VM_ALLOCATION_FAILED);
      return false;
    }
  }
  *slot = vm;
  thread_reaper.armed = true;
  return true;
}

// Creates the thread's fast-mode machine on the dataset; on failure the slot stays
// empty and the caller hashes in light mode. Caller holds g_rx.dataset_lock.
void rx_create_full_vm(int flags) LATTIS_REQUIRES_SHARED(g_rx.dataset_lock) {
  int vm_flags = flags;
  if ((flags & RX_FLAG_JIT) && thread_miner_value == 0) vm_flags |= RX_FLAG_SECURE;
  randomx_dataset* dataset = g_rx.dataset.load(std::memory_order_relaxed);
  randomx_vm* vm =
      randomx_create_vm(rx_masked(vm_flags | RX_FLAG_LARGE_PAGES | RX_FLAG_FULL_MEM), nullptr, dataset);
  if (!vm) {
    if (rx_first_time(rx_once::full_vm_large_pages))
      RX_DEBUG("Couldn't allocate RandomX full VM using large pages (will print only once)");
    vm = randomx_create_vm(rx_masked(vm_flags | RX_FLAG_FULL_MEM), nullptr, dataset);
    if (!vm) RX_ERROR("Couldn't allocate RandomX full VM");
  }
  thread_main_vm_full = vm;
  thread_reaper.armed = true;
}

// Re-keys the secondary cache to `seedhash`, creating it on first use; false when
// it cannot be had. Caller holds g_rx.secondary_cache_lock for writing.
bool rx_rekey_secondary_cache(const char* seedhash) LATTIS_REQUIRES(g_rx.secondary_cache_lock) {
  randomx_cache* cache = g_rx.secondary_cache.load(std::memory_order_relaxed);
  if (!cache) cache = rx_alloc_cache(rx_effective_flags());
  if (!cache) return false;
  RX_INFO("RandomX new secondary seed hash is %s", rx_seed_hex(seedhash).text);
  randomx_init_cache(cache, seedhash, RX_HASH_SIZE);
  g_rx.secondary_cache.store(cache, std::memory_order_release);
  RX_INFO("RandomX secondary cache updated");
  std::memcpy(g_rx.secondary_seedhash, seedhash, RX_HASH_SIZE);
  g_rx.secondary_seedhash_set = true;
  return true;
}

enum class main_hash {
  hashed,
  not_main,  // the seed is not (or no longer) the main one: the secondary path serves
  failed     // the thread's machine cannot be had: no hash
};

// Hashes in fast mode when the dataset is whole and the thread has (or gets) a full
// machine on it. Caller holds g_rx.dataset_lock for reading.
main_hash rx_fast_hash(const char* seedhash, const void* data, std::size_t length, char* out)
    LATTIS_REQUIRES_SHARED(g_rx.dataset_lock) {
  if (!rx_main_seed_is(seedhash)) return main_hash::not_main;
  rx_drop_stale_vms(g_rx.dataset_lock);
  if (!thread_main_vm_full && !(rx_umask() & RX_FLAG_FULL_MEM)) rx_create_full_vm(rx_effective_flags());
  if (!thread_main_vm_full) return main_hash::not_main;
  randomx_calculate_hash(thread_main_vm_full, data, length, out);
  return main_hash::hashed;
}

// Hashes under the main seed when it still is `seedhash`.
main_hash rx_main_hash(const char* seedhash, const void* data, std::size_t length, char* out) {
  if (g_rx.dataset.load(std::memory_order_acquire) && g_rx.dataset_lock.try_lock_shared()) {
    // Fast mode. While a seed thread or a dataset fill holds the lock for writing,
    // or the dataset is not whole, the light path below serves instead.
    const bool whole = g_rx.dataset_filled;
    const main_hash fast = whole ? rx_fast_hash(seedhash, data, length, out) : main_hash::not_main;
    g_rx.dataset_lock.unlock_shared();
    if (whole) return fast;
  }
  rx_read_lock cache_guard(g_rx.main_cache_lock);
  if (!rx_main_seed_is(seedhash)) return main_hash::not_main;
  if (!rx_init_light_vm(rx_effective_flags(), &thread_main_vm_light, g_rx.main_cache, g_rx.main_cache_lock))
    return main_hash::failed;
  randomx_calculate_hash(thread_main_vm_light, data, length, out);
  return main_hash::hashed;
}

// Hashes on the secondary cache, keyed by the seed asked for.
bool rx_hash_on_secondary(const void* data, std::size_t length, char* out)
    LATTIS_REQUIRES_SHARED(g_rx.secondary_cache_lock) {
  if (!rx_init_light_vm(rx_effective_flags(), &thread_secondary_vm_light,
                        g_rx.secondary_cache.load(std::memory_order_relaxed), g_rx.secondary_cache_lock))
    return false;
  randomx_calculate_hash(thread_secondary_vm_light, data, length, out);
  return true;
}

// False when the secondary cache or the thread's machine on it cannot be had.
bool rx_secondary_hash(const char* seedhash, const void* data, std::size_t length, char* out) {
  if (!g_rx.secondary_cache.load(std::memory_order_acquire)) {
    rx_write_lock guard(g_rx.secondary_cache_lock);
    if (!g_rx.secondary_cache.load(std::memory_order_relaxed) && !rx_rekey_secondary_cache(seedhash)) return false;
  }
  {
    rx_read_lock guard(g_rx.secondary_cache_lock);
    if (rx_secondary_seed_is(seedhash)) return rx_hash_on_secondary(data, length, out);
  }
  rx_write_lock guard(g_rx.secondary_cache_lock);
  if (!rx_secondary_seed_is(seedhash) && !rx_rekey_secondary_cache(seedhash)) return false;
  return rx_hash_on_secondary(data, length, out);
}

}  // namespace

void rx_note_thread_machines_current() {
  thread_vm_generation = g_rx.state_generation.load(std::memory_order_relaxed);
}

void rx_forget_miner_mark_for_tests() { thread_miner_value = 0; }

bool rx_slow_hash(const char* seedhash, const void* data, std::size_t length, char* result_hash) {
  if (rx_main_seed_is(seedhash)) {
    const main_hash outcome = rx_main_hash(seedhash, data, length, result_hash);
    if (outcome != main_hash::not_main) return outcome == main_hash::hashed;
  }
  return rx_secondary_hash(seedhash, data, length, result_hash);
}

void rx_set_miner_thread(int value, std::size_t max_dataset_init_threads) {
  rx_set_miner_thread_unless(value, max_dataset_init_threads, {});
}

void rx_set_miner_thread_unless(int value, std::size_t max_dataset_init_threads,
                                const std::function<bool()>& stopped) {
  thread_miner_value = value;
  rx_fill_dataset_for_miner(max_dataset_init_threads, stopped);
}

int rx_get_miner_thread(void) { return thread_miner_value; }

void rx_slow_hash_allocate_state(void) {}

void rx_slow_hash_free_state(void) { rx_destroy_thread_vms(true); }

uint64_t rx_machines_destroyed_for_tests() { return g_rx_machines_destroyed.load(); }
