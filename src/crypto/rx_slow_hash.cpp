// RandomX glue: seed heights, the process-wide caches and dataset keyed by seed
// hash, per-thread virtual machines, and the choice between fast mode (dataset)
// and light mode (cache only).
//
// The keyed objects are one object, rx_keyed_objects, whose members say which
// lock guards them and whose lock order is written beside its locks; the
// functions that need a lock held say so in annotations the clang build checks.
// The glue's settings, log, threads and per-thread machines keep state of their
// own, each beside its code.
//
// The dataset serves a hash only when rx_keyed_objects::dataset_filled says a
// fill went through every item from the main cache under the main seed: a fill
// stops between chunks (a release of the state, a miner that stops), and the
// items it did not reach would give wrong hashes. The seed thread clears the mark
// before it re-keys the main cache, and every fill sets it only when it ran to
// its end.
//
// The main seed hash is written only by the seed thread, which then holds both main
// locks for writing and the seed's own lock. The quick test that decides whether a
// seed is the main one comes before any main lock is taken; every branch tests
// again under its own lock, where the answer holds until that lock is let go.
#include "crypto/rx_slow_hash.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <randomx.h>

#include "checked_mutex.h"
#include "crypto/rx_slow_hash_test_seam.h"
#include "hex.h"
#include "thread_safety.h"
#include "log/misc_log_ex.h"

namespace {

const char* const RX_LOG_CATEGORY = "randomx";

// RandomX flag bits the glue sets or clears itself; the library's other bits pass
// through untouched.
constexpr int RX_FLAG_LARGE_PAGES = RANDOMX_FLAG_LARGE_PAGES;
constexpr int RX_FLAG_FULL_MEM = RANDOMX_FLAG_FULL_MEM;
constexpr int RX_FLAG_JIT = RANDOMX_FLAG_JIT;
constexpr int RX_FLAG_SECURE = RANDOMX_FLAG_SECURE;

// Defaults of the epoch length and lag, and the largest accepted values.
constexpr int SEEDHASH_EPOCH_BLOCKS = 2048;
constexpr int SEEDHASH_EPOCH_LAG = 64;
// Largest accepted KAVREL_RANDOMX_UMASK (INT_MAX - 1).
constexpr long RX_UMASK_MAX = 2147483646;

// How often a miner waiting for another thread's fill looks for its stop.
constexpr std::chrono::milliseconds LOCK_WAIT_SLICE{50};

// The process's keyed objects of the library (the caches and the dataset), the
// locks that guard them, and what their release tells the threads that use them.
// The glue's threads, settings, log and per-thread machines keep state of their
// own, each beside its code.
struct rx_keyed_objects {
  // Lock order: dataset_lock before main_cache_lock before main_seedhash_lock.
  // rx_slow_hash holds at most one of the first two at a time and never waits for
  // dataset_lock, so a hash under the main seed waits at most for a cache re-key,
  // never for a dataset fill.
  lattis::writer_preferring_rwlock dataset_lock;
  lattis::writer_preferring_rwlock main_cache_lock;
  lattis::writer_preferring_rwlock secondary_cache_lock;
  // Innermost; held only to copy or compare 32 bytes.
  lattis::checked_mutex main_seedhash_lock;

  // Created and filled under dataset_lock held for writing; hashing reads it under
  // the lock held for reading. Atomic only so that "is there a dataset at all" can
  // be asked before trying the lock.
  std::atomic<randomx_dataset*> dataset{nullptr};
  // Whether a fill went through every item from the main cache under the main seed.
  bool dataset_filled LATTIS_GUARDED_BY(dataset_lock) = false;
  // Releases of the state under way (rx_release_state): while there is one, every
  // dataset fill stops at its next chunk, since what it fills is about to be freed.
  std::atomic<int> releases_under_way{0};

  randomx_cache* main_cache LATTIS_GUARDED_BY(main_cache_lock) = nullptr;
  // Written only by the seed thread, which then holds both main locks for writing
  // too: a seed read under main_cache_lock is the one the main cache is keyed by.
  char main_seedhash[RX_HASH_SIZE] LATTIS_GUARDED_BY(main_seedhash_lock) = {};
  bool main_seedhash_set LATTIS_GUARDED_BY(main_seedhash_lock) = false;

  // Atomic only so that "is there a secondary cache at all" can be asked without
  // the lock; the cache's key and contents are under secondary_cache_lock.
  std::atomic<randomx_cache*> secondary_cache{nullptr};
  char secondary_seedhash[RX_HASH_SIZE] LATTIS_GUARDED_BY(secondary_cache_lock) = {};
  bool secondary_seedhash_set LATTIS_GUARDED_BY(secondary_cache_lock) = false;

  // Bumped (under all three locks held for writing) each time the caches and the
  // dataset are released. A machine keeps a pointer into the cache or dataset it
  // was made on, and the library does not re-point it at a new cache under the
  // same key; so a thread whose machines are older than the last release drops them.
  std::atomic<uint64_t> state_generation{0};
};

rx_keyed_objects g_rx;

// ---- logging ---------------------------------------------------------------

// The messages logged at most once per process.
enum class rx_once {
  dataset_disabled,
  dataset_not_enabled,
  light_vm_large_pages,
  full_vm_large_pages,
  allocation_failure,
  count
};

struct rx_log_state {
  // Marks of the messages logged at most once per process, one per rx_once.
  std::atomic<bool> logged[static_cast<int>(rx_once::count)]{};
  std::atomic<void (*)(void)> failure_stop{nullptr};
  std::atomic<rx_log_observer_for_tests> log_observer{nullptr};
};

rx_log_state g_rx_log;

__attribute__((format(printf, 2, 3))) void rx_notify_log_observer(rx_log_level_for_tests level,
                                                                  const char* format, ...) {
  const rx_log_observer_for_tests observer = g_rx_log.log_observer.load(std::memory_order_acquire);
  if (!observer) return;
  char message[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  observer(level, message);
}

#define RX_LOG(mlog_function, level, ...)                               \
  do {                                                                  \
    mlog_function(RX_LOG_CATEGORY, __VA_ARGS__);                        \
    rx_notify_log_observer(rx_log_level_for_tests::level, __VA_ARGS__); \
  } while (0)
#define RX_ERROR(...) RX_LOG(mlog_error, error, __VA_ARGS__)
#define RX_INFO(...) RX_LOG(mlog_info, info, __VA_ARGS__)
#define RX_DEBUG(...) RX_LOG(mlog_debug, debug, __VA_ARGS__)

bool rx_first_time(rx_once message) { return !g_rx_log.logged[static_cast<int>(message)].exchange(true); }

void rx_forget_once_marks_for_tests() {
  for (std::atomic<bool>& logged : g_rx_log.logged) logged.store(false);
}

// A failure that leaves proof-of-work checking impossible ends the process at once:
// a node that cannot hash must not go on as if blocks were valid or invalid.
[[noreturn]] void rx_fatal(const char* message) {
  RX_ERROR("%s", message);
  std::fprintf(stderr, "%s\n", message);
  _exit(1);
}

// What the library allocates for the objects without which nothing can be hashed,
// as the operator's line names them: a cache is the proof of work's 256 MiB of
// Argon2 memory; a light machine's allocation is mostly its 2 MiB scratchpad.
const char* const RX_CACHE_ALLOCATION_FAILED = "Couldn't allocate RandomX cache (256 MiB)";
const char* const RX_LIGHT_VM_ALLOCATION_FAILED = "Couldn't allocate RandomX light VM (2 MiB scratchpad)";

// Memory a hash needs could not be had: the hash is left undone and the node is
// asked to stop in order, so that the calls in flight are answered. One line says
// what was missing; a process without a stop road ends at once.
void rx_allocation_failed(const char* message) {
  void (*const request_stop)(void) = g_rx_log.failure_stop.load();
  if (!request_stop) rx_fatal(message);
  if (rx_first_time(rx_once::allocation_failure)) RX_ERROR("%s; the node stops", message);
  request_stop();
}

// 64 lower-case hexadecimal digits of a seed hash, for the log.
struct rx_seed_hex {
  char text[2 * RX_HASH_SIZE + 1];
  explicit rx_seed_hex(const char* seed) {
    lattis::hex::encode_to_buffer(text, lattis::to_byte_span(seed, RX_HASH_SIZE));
    text[2 * RX_HASH_SIZE] = '\0';
  }
};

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

int cached(std::atomic<int>& slot, int (*compute)()) {
  int v = slot.load(std::memory_order_relaxed);
  if (v < 0) {
    v = compute();
    slot.store(v, std::memory_order_relaxed);
  }
  return v;
}

uint64_t seedhash_epoch_blocks() {
  return cached(g_rx_settings.seedhash_epoch_blocks, [] {
    return power_of_two_from_environment("SEEDHASH_EPOCH_BLOCKS", 2, SEEDHASH_EPOCH_BLOCKS,
                                         SEEDHASH_EPOCH_BLOCKS);
  });
}

uint64_t seedhash_epoch_lag() {
  return cached(g_rx_settings.seedhash_epoch_lag, [] {
    return power_of_two_from_environment("SEEDHASH_EPOCH_LAG", 1, SEEDHASH_EPOCH_LAG,
                                         SEEDHASH_EPOCH_LAG);
  });
}

int rx_umask() {
  return cached(g_rx_settings.rx_umask, [] {
    const char* text = std::getenv("KAVREL_RANDOMX_UMASK");
    if (!text) return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (end == text || v < 0 || v > RX_UMASK_MAX) return 0;
    return static_cast<int>(v);
  });
}

int rx_flags() {
  return cached(g_rx_settings.rx_flags, [] { return static_cast<int>(randomx_get_flags()); });
}

void rx_forget_settings_for_tests() {
  for (std::atomic<int>* value : {&g_rx_settings.seedhash_epoch_blocks, &g_rx_settings.seedhash_epoch_lag,
                                  &g_rx_settings.rx_flags, &g_rx_settings.rx_umask})
    value->store(-1);
}

int rx_effective_flags() { return rx_flags() & ~rx_umask(); }

// What the library is asked for: the requested bits minus those the mask forbids.
randomx_flags rx_masked(int flags) { return static_cast<randomx_flags>(flags & ~rx_umask()); }

// ---- per-thread state ------------------------------------------------------

thread_local randomx_vm* thread_main_vm_full = nullptr;
thread_local randomx_vm* thread_main_vm_light = nullptr;
thread_local randomx_vm* thread_secondary_vm_light = nullptr;
thread_local uint64_t thread_vm_generation = 0;
thread_local int thread_miner_value = 0;

std::atomic<uint64_t> g_rx_machines_destroyed{0};  // for tests only

// Destroys a thread's machines when the thread ends, for every thread that made
// one: a thread that hashes need not know to call rx_slow_hash_free_state.
struct thread_vm_reaper {
  bool armed = false;
  ~thread_vm_reaper() {
    if (armed) rx_slow_hash_free_state();
  }
};
thread_local thread_vm_reaper thread_reaper;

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

// 0 when the thread runs, else the error of its start.
int rx_start_thread(pthread_t* thread, void* (*run)(void*), void* arg, const char* name) {
  const uint64_t index = g_rx_threads.thread_starts.fetch_add(1);
  const uint64_t first = g_rx_threads.failing_starts_first.load();
  if (index >= first && index - first < g_rx_threads.failing_starts_count.load()) return EAGAIN;
  const int error = pthread_create(thread, nullptr, run, arg);
  if (error == 0) pthread_setname_np(*thread, name);
  return error;
}

struct rx_seedinfo {
  char seedhash[RX_HASH_SIZE];
  uint64_t max_dataset_init_threads;
};

// Dataset items filled between two looks for a stop: 16384 items of 64 bytes, 1 MiB
// of the dataset's 34 million items, some tens of milliseconds of one core.
constexpr unsigned long FILL_CHUNK_ITEMS = 16384;

// One fill of the dataset, shared by the threads that fill its slices: once one of
// them sees the stop, every one ends at its next chunk.
class dataset_fill {
 public:
  // `requester_stopped` (may be null or empty) tells whether whoever asked for the
  // fill stopped; it outlives the fill.
  explicit dataset_fill(const std::function<bool()>* requester_stopped) : m_requester_stopped(requester_stopped) {}
  dataset_fill(const dataset_fill&) = delete;
  dataset_fill& operator=(const dataset_fill&) = delete;

  // Asked by every fill thread before each chunk.
  bool stopping() {
    if (m_stopped.load(std::memory_order_relaxed)) return true;
    const bool requester_stopped = m_requester_stopped && *m_requester_stopped && (*m_requester_stopped)();
    if (!requester_stopped && g_rx.releases_under_way.load() == 0) return false;
    m_stopped.store(true, std::memory_order_relaxed);
    return true;
  }
  // Read once every fill thread has ended.
  bool stopped() const { return m_stopped.load(std::memory_order_relaxed); }

 private:
  const std::function<bool()>* const m_requester_stopped;
  std::atomic<bool> m_stopped{false};
};

struct rx_dataset_slice {
  dataset_fill* fill;
  randomx_cache* cache;
  unsigned long first_item;
  unsigned long item_count;
  bool on_own_thread;  // filled by a thread of its own, which the fill joins
};

using rx_read_lock = lattis::scoped_shared_lock<lattis::writer_preferring_rwlock>;
using rx_write_lock = lattis::scoped_lock<lattis::writer_preferring_rwlock>;

// Whether `seedhash` is the main seed. Asked before any main lock is taken (a
// quick test, which every branch asks again under its own lock), and under
// either main lock, where the answer holds until that lock is let go.
bool rx_main_seed_is(const char* seedhash) LATTIS_EXCLUDES(g_rx.main_seedhash_lock) {
  lattis::scoped_lock<lattis::checked_mutex> guard(g_rx.main_seedhash_lock);
  return g_rx.main_seedhash_set && std::memcmp(g_rx.main_seedhash, seedhash, RX_HASH_SIZE) == 0;
}

bool rx_secondary_seed_is(const char* seedhash) LATTIS_REQUIRES_SHARED(g_rx.secondary_cache_lock) {
  return g_rx.secondary_seedhash_set &&
         std::memcmp(g_rx.secondary_seedhash, seedhash, RX_HASH_SIZE) == 0;
}

// Drops the calling thread's machines when the state they point into was released
// since they were made. Caller holds one of the three locks (either mode), so no
// release runs meanwhile.
void rx_drop_stale_vms() {
  const uint64_t generation = g_rx.state_generation.load(std::memory_order_relaxed);
  if (thread_vm_generation == generation) return;
  rx_slow_hash_free_state();
  thread_vm_generation = generation;
}

// The calling thread holds no machine made before the last release (it freed its
// own as the release began).
void rx_note_thread_machines_current() {
  thread_vm_generation = g_rx.state_generation.load(std::memory_order_relaxed);
}

void rx_forget_miner_mark_for_tests() { thread_miner_value = 0; }

// ---- allocation ---------------------------------------------------------------

// The first cache or dataset also arranges their release when the process exits.
void rx_release_state_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(rx_release_state); });
}

// Null when the cache cannot be had (reported by rx_allocation_failed).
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

// Caller holds g_rx.dataset_lock for writing. Failing to get the dataset is not an
// error: hashing then runs in light mode.
void rx_alloc_dataset(int flags, bool force) LATTIS_REQUIRES(g_rx.dataset_lock) {
  if (g_rx.dataset.load(std::memory_order_relaxed)) return;
  if (rx_umask() & RX_FLAG_FULL_MEM) {
    if (rx_first_time(rx_once::dataset_disabled))
      RX_INFO("RandomX dataset is disabled by KAVREL_RANDOMX_UMASK environment variable.");
    return;
  }
  if (!force && !std::getenv("KAVREL_RANDOMX_FULL_MEM")) {
    if (rx_first_time(rx_once::dataset_not_enabled))
      RX_INFO("RandomX dataset is not enabled by default. Use KAVREL_RANDOMX_FULL_MEM "
              "environment variable to enable it.");
    return;
  }
  rx_release_state_at_exit();
  randomx_dataset* dataset = randomx_alloc_dataset(rx_masked(flags | RX_FLAG_LARGE_PAGES));
  if (!dataset) {
    RX_DEBUG("Couldn't allocate RandomX dataset using large pages");
    dataset = randomx_alloc_dataset(rx_masked(flags));
    if (!dataset) {
      RX_ERROR("Couldn't allocate RandomX dataset");
      return;
    }
  }
  g_rx.dataset.store(dataset, std::memory_order_release);
}

// Fills one slice chunk by chunk, looking for the fill's stop before each chunk.
void* rx_fill_dataset_slice(void* arg) {
  const rx_dataset_slice* slice = static_cast<const rx_dataset_slice*>(arg);
  randomx_dataset* dataset = g_rx.dataset.load(std::memory_order_relaxed);
  const unsigned long end = slice->first_item + slice->item_count;
  for (unsigned long item = slice->first_item; item < end && !slice->fill->stopping(); item += FILL_CHUNK_ITEMS)
    randomx_init_dataset(dataset, slice->cache, item, std::min(FILL_CHUNK_ITEMS, end - item));
  return nullptr;
}

// Starts a fill thread for every slice but the last, which the caller fills
// itself; the slices whose thread could not start are left to the caller too.
void rx_start_fill_threads(rx_dataset_slice* slices, pthread_t* threads, unsigned long n) {
  unsigned long failed = 0;
  int error = 0;
  for (unsigned long i = 0; i + 1 < n; ++i) {
    const int start_error = rx_start_thread(&threads[i], rx_fill_dataset_slice, &slices[i], "rx-dataset");
    slices[i].on_own_thread = start_error == 0;
    if (start_error != 0) {
      ++failed;
      error = start_error;
    }
  }
  slices[n - 1].on_own_thread = false;
  if (failed != 0)
    RX_ERROR("Couldn't start RandomX seed thread (%s): %lu of %lu dataset slices are filled on this thread",
             std::strerror(error), failed + 1, n);
}

// Fills the dataset from the main cache, spread over all but two of the allowed
// threads (one thread below 4). A fill thread that cannot start (a thread or
// memory limit) leaves its slice to the calling thread: no one hashes with the
// dataset before every slice is filled, since an unfilled slice would give wrong
// hashes. The fill stops between chunks once the state is released or
// `requester_stopped` (may be null) answers true; the dataset is then left marked
// unfilled. Caller holds g_rx.dataset_lock for writing.
void rx_init_dataset(uint64_t max_threads, const std::function<bool()>* requester_stopped)
    LATTIS_REQUIRES(g_rx.dataset_lock) {
  randomx_dataset* dataset = g_rx.dataset.load(std::memory_order_relaxed);
  if (!dataset) return;
  g_rx.dataset_filled = false;
  const unsigned long n = max_threads < 4 ? 1 : static_cast<unsigned long>(max_threads - 2);
  const unsigned long total = randomx_dataset_item_count();
  const unsigned long per = total / n;

  const std::unique_ptr<rx_dataset_slice[]> slices(new (std::nothrow) rx_dataset_slice[n]);
  if (!slices) rx_fatal("Couldn't allocate RandomX mining threadinfo");
  const std::unique_ptr<pthread_t[]> threads(new (std::nothrow) pthread_t[n]);
  if (!threads) rx_fatal("Couldn't allocate RandomX mining threadlist");

  bool ran = false;
  dataset_fill fill(requester_stopped);
  {
    rx_read_lock cache_guard(g_rx.main_cache_lock);
    // Without a main seed there is no cache to fill from; the seed thread fills the
    // dataset when the first main seed arrives, and until then no hash takes the
    // fast path (that needs the main seed).
    if (g_rx.main_cache) {
      for (unsigned long i = 0; i < n; ++i) {
        slices[i].fill = &fill;
        slices[i].cache = g_rx.main_cache;
        slices[i].first_item = i * per;
        slices[i].item_count = i + 1 < n ? per : total - i * per;
      }
      // Said as it begins: the fill takes a minute or more of processor time, and
      // its end (or its stop) is said too.
      RX_INFO("RandomX dataset fill begins: %lu slices", n);
      rx_start_fill_threads(slices.get(), threads.get(), n);
      for (unsigned long i = 0; i < n; ++i)
        if (!slices[i].on_own_thread) rx_fill_dataset_slice(&slices[i]);
      for (unsigned long i = 0; i + 1 < n; ++i)
        if (slices[i].on_own_thread) pthread_join(threads[i], nullptr);
      ran = true;
    }
  }
  if (!ran) return;
  g_rx.dataset_filled = !fill.stopped();
  if (g_rx.dataset_filled)
    RX_INFO("RandomX dataset initialized");
  else
    RX_INFO("RandomX dataset fill stopped before its end; it is filled again whole before it serves");
}

// Points the thread's light machine in `slot` at `cache`, creating it on first use;
// false when it cannot be had (reported by rx_allocation_failed). Caller holds the
// cache's lock.
bool rx_init_light_vm(int flags, randomx_vm** slot, randomx_cache* cache) {
  rx_drop_stale_vms();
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
  rx_drop_stale_vms();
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
  if (!rx_init_light_vm(rx_effective_flags(), &thread_main_vm_light, g_rx.main_cache)) return main_hash::failed;
  randomx_calculate_hash(thread_main_vm_light, data, length, out);
  return main_hash::hashed;
}

// Hashes on the secondary cache, keyed by the seed asked for.
bool rx_hash_on_secondary(const void* data, std::size_t length, char* out)
    LATTIS_REQUIRES_SHARED(g_rx.secondary_cache_lock) {
  if (!rx_init_light_vm(rx_effective_flags(), &thread_secondary_vm_light,
                        g_rx.secondary_cache.load(std::memory_order_relaxed)))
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

// Takes the dataset lock for writing. A miner (`stopped` not empty) may wait for
// another thread's fill, a minute of work: it looks for its stop between waits of
// LOCK_WAIT_SLICE, and gets false, without the lock, once stopped.
bool write_lock_dataset_unless(const std::function<bool()>& stopped) LATTIS_TRY_ACQUIRE(true, g_rx.dataset_lock) {
  if (!stopped) {
    g_rx.dataset_lock.lock();
    return true;
  }
  for (;;) {
    if (stopped() || g_rx.releases_under_way.load() != 0) return false;
    if (g_rx.dataset_lock.try_lock_for(LOCK_WAIT_SLICE)) return true;
  }
}

// Fills the dataset (made first when there is none) unless a fill went through it
// already, or `stopped` (may be empty) answers true while it waits or fills.
void rx_fill_dataset_for_miner(std::size_t max_threads, const std::function<bool()>& stopped) {
  if (!write_lock_dataset_unless(stopped)) return;
  if (!g_rx.dataset_filled) {
    rx_alloc_dataset(rx_effective_flags(), true);
    rx_init_dataset(max_threads, &stopped);
  }
  g_rx.dataset_lock.unlock();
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

// Returns once every seed thread started so far has ended.
void rx_wait_for_seed_threads_to_end() {
  lattis::scoped_lock<lattis::checked_mutex> guard(g_rx_threads.seed_threads_lock);
  g_rx_threads.seed_threads_changed.wait(guard, [] {
    return g_rx_threads.seed_threads_ended.load(std::memory_order_acquire) == g_rx_threads.seed_threads_started.load();
  });
}

}  // namespace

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

bool rx_slow_hash(const char* seedhash, const void* data, std::size_t length, char* result_hash) {
  if (rx_main_seed_is(seedhash)) {
    const main_hash outcome = rx_main_hash(seedhash, data, length, result_hash);
    if (outcome != main_hash::not_main) return outcome == main_hash::hashed;
  }
  return rx_secondary_hash(seedhash, data, length, result_hash);
}

void rx_set_failure_stop(void (*request_stop)(void)) { g_rx_log.failure_stop.store(request_stop); }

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

void rx_slow_hash_free_state(void) {
  for (randomx_vm** slot :
       {&thread_main_vm_full, &thread_main_vm_light, &thread_secondary_vm_light}) {
    if (*slot) {
      randomx_destroy_vm(*slot);
      *slot = nullptr;
      g_rx_machines_destroyed.fetch_add(1, std::memory_order_relaxed);
    }
  }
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

void rx_fail_thread_starts_for_tests(uint64_t first, uint64_t count) {
  g_rx_threads.failing_starts_count.store(0);
  g_rx_threads.thread_starts.store(0);
  g_rx_threads.failing_starts_first.store(first);
  g_rx_threads.failing_starts_count.store(count);
}

uint64_t rx_machines_destroyed_for_tests() { return g_rx_machines_destroyed.load(); }

bool rx_release_under_way_for_tests() { return g_rx.releases_under_way.load() != 0; }

uint64_t rx_seed_threads_started_for_tests() { return g_rx_threads.seed_threads_started.load(); }

bool rx_wait_for_seed_threads_for_tests(unsigned timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (g_rx_threads.seed_threads_ended.load(std::memory_order_acquire) != g_rx_threads.seed_threads_started.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void rx_set_log_observer_for_tests(rx_log_observer_for_tests observer) {
  g_rx_log.log_observer.store(observer, std::memory_order_release);
}
