// The RandomX glue's threads: every start goes through rx_start_thread (which
// tests can make fail), and each new main seed gets a detached seed thread
// that re-keys the main cache and refills the dataset; the release waits for
// every seed thread started before it.
#include "crypto/rx_slow_hash_internal.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace {

// The glue's threads: the seed threads begun and ended, and the starts of every
// thread it makes.
struct rx_thread_counts {
  std::atomic<uint64_t> seed_threads_started{0};
  std::atomic<uint64_t> seed_threads_ended{0};
  lattis::checked_mutex seed_threads_lock;  // only to wait for seed_threads_ended
  std::condition_variable_any seed_threads_changed;

  // Every thread the glue starts goes through rx_start_thread, which a test can
  // make fail (starts counted from its last rx_fail_thread_starts_for_tests call)
  // as pthread_create fails under a thread or memory limit.
  std::atomic<uint64_t> thread_starts{0};
  std::atomic<uint64_t> failing_starts_first{0};
  std::atomic<uint64_t> failing_starts_count{0};
};

rx_thread_counts g_rx_threads;

struct rx_seedinfo {
  char seedhash[RX_HASH_SIZE];
  uint64_t max_dataset_init_threads;
};

// Makes `seedhash` the main seed and re-keys the main cache for it (created on
// first use, with the dataset when configured); false when it is the main seed
// already or the cache cannot be had (the main seed then stays as it was). Caller
// holds g_rx.dataset_lock for writing.
bool rx_rekey_main_cache(const char* seedhash) LATTIS_REQUIRES(g_rx.dataset_lock) {
  rx_write_lock cache_guard(g_rx.main_cache_lock);
  if (rx_main_seed_is(seedhash)) return false;
  const int flags = rx_effective_flags();
  if (!g_rx.main_cache) g_rx.main_cache = rx_alloc_cache(flags);
  if (!g_rx.main_cache) return false;
  // The dataset's items are the old seed's from here on.
  g_rx.dataset_filled = false;
  {
    lattis::scoped_lock<lattis::checked_mutex> guard(g_rx.main_seedhash_lock);
    std::memcpy(g_rx.main_seedhash, seedhash, RX_HASH_SIZE);
    g_rx.main_seedhash_set = true;
  }
  RX_INFO("RandomX new main seed hash is %s", rx_seed_hex(seedhash).text);
  rx_alloc_dataset(flags, false);
  randomx_init_cache(g_rx.main_cache, seedhash, RX_HASH_SIZE);
  RX_INFO("RandomX main cache initialized");
  return true;
}

void* rx_seedthread(void* arg) {
  const std::unique_ptr<rx_seedinfo> info(static_cast<rx_seedinfo*>(arg));
  {
    rx_write_lock dataset_guard(g_rx.dataset_lock);
    // The fill reads the main cache under its read lock, so hashes in light mode
    // under the new seed go on while the dataset is rebuilt.
    if (rx_rekey_main_cache(info->seedhash)) rx_init_dataset(info->max_dataset_init_threads, nullptr);
  }
  {
    // Notified under the lock: a waiter at exit returns only after this thread
    // has let go of the condition, which the process then destroys.
    lattis::scoped_lock<lattis::checked_mutex> guard(g_rx_threads.seed_threads_lock);
    g_rx_threads.seed_threads_ended.fetch_add(1, std::memory_order_release);
    g_rx_threads.seed_threads_changed.notify_all();
  }
  return nullptr;
}

}  // namespace

int rx_start_thread(pthread_t* thread, void* (*run)(void*), void* arg, const char* name) {
  const uint64_t index = g_rx_threads.thread_starts.fetch_add(1);
  const uint64_t first = g_rx_threads.failing_starts_first.load();
  if (index >= first && index - first < g_rx_threads.failing_starts_count.load()) return EAGAIN;
  const int error = pthread_create(thread, nullptr, run, arg);
  if (error == 0) pthread_setname_np(*thread, name);
  return error;
}

void rx_wait_for_seed_threads_to_end() {
  lattis::scoped_lock<lattis::checked_mutex> guard(g_rx_threads.seed_threads_lock);
  g_rx_threads.seed_threads_changed.wait(guard, [] {
    return g_rx_threads.seed_threads_ended.load(std::memory_order_acquire) == g_rx_threads.seed_threads_started.load();
  });
}

void rx_set_main_seedhash(const char* seedhash, std::size_t max_dataset_init_threads) {
  if (rx_main_seed_is(seedhash)) return;
  std::unique_ptr<rx_seedinfo> info(new (std::nothrow) rx_seedinfo);
  if (!info) rx_fatal("Couldn't allocate RandomX mining threadinfo");
  std::memcpy(info->seedhash, seedhash, RX_HASH_SIZE);
  info->max_dataset_init_threads = max_dataset_init_threads;
  g_rx_threads.seed_threads_started.fetch_add(1, std::memory_order_relaxed);
  pthread_t thread;
  // The thread owns `info` once it runs.
  const int error = rx_start_thread(&thread, rx_seedthread, info.get(), "rx-seed");
  if (error == 0) {
    info.release();
    pthread_detach(thread);
    return;
  }
  // Hashing needs no main seed: until a later call for this seed starts its
  // thread, hashes under it are computed on the secondary cache, in light mode.
  RX_ERROR("Couldn't start RandomX seed thread (%s): the main seed stays as it was", std::strerror(error));
  lattis::scoped_lock<lattis::checked_mutex> guard(g_rx_threads.seed_threads_lock);
  g_rx_threads.seed_threads_started.fetch_sub(1, std::memory_order_relaxed);
  g_rx_threads.seed_threads_changed.notify_all();
}

void rx_fail_thread_starts_for_tests(uint64_t first, uint64_t count) {
  g_rx_threads.failing_starts_count.store(0);
  g_rx_threads.thread_starts.store(0);
  g_rx_threads.failing_starts_first.store(first);
  g_rx_threads.failing_starts_count.store(count);
}

uint64_t rx_seed_threads_started_for_tests() { return g_rx_threads.seed_threads_started.load(); }

bool rx_wait_for_seed_threads_for_tests(unsigned timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (g_rx_threads.seed_threads_ended.load(std::memory_order_acquire) != g_rx_threads.seed_threads_started.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
