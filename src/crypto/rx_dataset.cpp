// The RandomX dataset: made for miners (or when KAVREL_RANDOMX_FULL_MEM asks for
// it), filled from the main cache in slices on threads of their own, chunk by
// chunk so that a release or a miner's stop ends the fill early.
#include "crypto/rx_slow_hash_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace {

// How often a miner waiting for another thread's fill looks for its stop.
constexpr std::chrono::milliseconds LOCK_WAIT_SLICE{50};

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

}  // namespace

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

void rx_fill_dataset_for_miner(std::size_t max_threads, const std::function<bool()>& stopped) {
  if (!write_lock_dataset_unless(stopped)) return;
  if (!g_rx.dataset_filled) {
    rx_alloc_dataset(rx_effective_flags(), true);
    rx_init_dataset(max_threads, &stopped);
  }
  g_rx.dataset_lock.unlock();
}
