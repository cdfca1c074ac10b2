// What the files of the RandomX glue share, and only they include: the keyed
// objects of the library with the locks that guard them, the names the files
// give each other, and the glue's log.
//
// The glue stands in rooms, each with its own state beside its code:
//   rx_settings.cpp     the environment, the library's flags and the mask, and
//                       the seed heights they give;
//   rx_log.cpp          what the glue logs, its once-marks, and the failures
//                       that stop the node;
//   rx_seed_thread.cpp  the starts of the glue's threads, and the seed thread
//                       that re-keys the main cache for a new main seed;
//   rx_dataset.cpp      the dataset, its fill, and a miner's wait for it;
//   rx_hashing.cpp      the threads' machines, and the hash;
//   rx_slow_hash.cpp    the keyed objects below, their allocation and release.
//
// The keyed objects are one object, rx_keyed_objects, whose members say which
// lock guards them and whose locks declare their order; the functions that need
// a lock held say so in annotations, and the clang builds check both.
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
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <randomx.h>

#include "checked_mutex.h"
#include "crypto/rx_slow_hash.h"
#include "crypto/rx_slow_hash_test_seam.h"
#include "hex.h"
#include "thread_safety.h"
#include "log/misc_log_ex.h"

const char* const RX_LOG_CATEGORY = "randomx";

// RandomX flag bits the glue sets or clears itself; the library's other bits pass
// through untouched.
constexpr int RX_FLAG_LARGE_PAGES = RANDOMX_FLAG_LARGE_PAGES;
constexpr int RX_FLAG_FULL_MEM = RANDOMX_FLAG_FULL_MEM;
constexpr int RX_FLAG_JIT = RANDOMX_FLAG_JIT;
constexpr int RX_FLAG_SECURE = RANDOMX_FLAG_SECURE;

// The process's keyed objects of the library (the caches and the dataset), the
// locks that guard them, and what their release tells the threads that use them.
struct rx_keyed_objects {
  // Lock order: dataset_lock, main_cache_lock, secondary_cache_lock, then
  // main_seedhash_lock, as declared here (the clang builds refuse a function
  // that takes two of them the other way round). rx_slow_hash holds at most one
  // of the first two at a time and never waits for dataset_lock, so a hash under
  // the main seed waits at most for a cache re-key, never for a dataset fill.
  lattis::writer_preferring_rwlock dataset_lock LATTIS_ACQUIRED_BEFORE(main_cache_lock);
  lattis::writer_preferring_rwlock main_cache_lock LATTIS_ACQUIRED_BEFORE(secondary_cache_lock);
  lattis::writer_preferring_rwlock secondary_cache_lock LATTIS_ACQUIRED_BEFORE(main_seedhash_lock);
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

extern rx_keyed_objects g_rx;

using rx_read_lock = lattis::scoped_shared_lock<lattis::writer_preferring_rwlock>;
using rx_write_lock = lattis::scoped_lock<lattis::writer_preferring_rwlock>;

// ---- the keyed objects (rx_slow_hash.cpp) -----------------------------------

// Whether `seedhash` is the main seed. Asked before any main lock is taken (a
// quick test, which every branch asks again under its own lock), and under
// either main lock, where the answer holds until that lock is let go.
bool rx_main_seed_is(const char* seedhash) LATTIS_EXCLUDES(g_rx.main_seedhash_lock);

// The first cache or dataset also arranges their release when the process exits.
void rx_release_state_at_exit();

// Null when the cache cannot be had (reported by rx_allocation_failed).
randomx_cache* rx_alloc_cache(int flags);

// ---- the log (rx_log.cpp) ---------------------------------------------------

// Hands a message the glue logs to the tests' observer, when one is set.
__attribute__((format(printf, 2, 3))) void rx_notify_log_observer(rx_log_level_for_tests level,
                                                                  const char* format, ...);

#define RX_LOG(mlog_function, level, ...)                               \
  do {                                                                  \
    mlog_function(RX_LOG_CATEGORY, __VA_ARGS__);                        \
    rx_notify_log_observer(rx_log_level_for_tests::level, __VA_ARGS__); \
  } while (0)
#define RX_ERROR(...) RX_LOG(mlog_error, error, __VA_ARGS__)
#define RX_INFO(...) RX_LOG(mlog_info, info, __VA_ARGS__)
#define RX_DEBUG(...) RX_LOG(mlog_debug, debug, __VA_ARGS__)

// The messages logged at most once per process.
enum class rx_once {
  dataset_disabled,
  dataset_not_enabled,
  light_vm_large_pages,
  full_vm_large_pages,
  allocation_failure,
  count
};

// True the first time `message` is asked for in the process.
bool rx_first_time(rx_once message);
void rx_forget_once_marks_for_tests();

// A failure that leaves proof-of-work checking impossible ends the process at once:
// a node that cannot hash must not go on as if blocks were valid or invalid.
[[noreturn]] void rx_fatal(const char* message);

// What the library allocates for the objects without which nothing can be hashed,
// as the operator's line names them: a cache is the proof of work's 256 MiB of
// Argon2 memory; a light machine's allocation is mostly its 2 MiB scratchpad.
const char* const RX_CACHE_ALLOCATION_FAILED = "Couldn't allocate RandomX cache (256 MiB)";
const char* const RX_LIGHT_VM_ALLOCATION_FAILED = "Couldn't allocate RandomX light VM (2 MiB scratchpad)";

// Memory a hash needs could not be had: the hash is left undone and the node is
// asked to stop in order, so that the calls in flight are answered. One line says
// what was missing; a process without a stop road ends at once.
void rx_allocation_failed(const char* message);

// 64 lower-case hexadecimal digits of a seed hash, for the log.
struct rx_seed_hex {
  char text[2 * RX_HASH_SIZE + 1];
  explicit rx_seed_hex(const char* seed) {
    lattis::hex::encode_to_buffer(text, lattis::to_byte_span(seed, RX_HASH_SIZE));
    text[2 * RX_HASH_SIZE] = '\0';
  }
};

// ---- settings (rx_settings.cpp) ---------------------------------------------

// KAVREL_RANDOMX_UMASK: the flag bits every request to the library leaves out.
int rx_umask();
// The library's flags for this machine, minus the mask.
int rx_effective_flags();
// What the library is asked for: the requested bits minus those the mask forbids.
randomx_flags rx_masked(int flags);
void rx_forget_settings_for_tests();

// ---- threads (rx_seed_thread.cpp) -------------------------------------------

// 0 when the thread runs, else the error of its start.
int rx_start_thread(pthread_t* thread, void* (*run)(void*), void* arg, const char* name);

// Returns once every seed thread started so far has ended.
void rx_wait_for_seed_threads_to_end();

// ---- the dataset (rx_dataset.cpp) -------------------------------------------

// Caller holds g_rx.dataset_lock for writing. Failing to get the dataset is not an
// error: hashing then runs in light mode.
void rx_alloc_dataset(int flags, bool force) LATTIS_REQUIRES(g_rx.dataset_lock);

// Fills the dataset from the main cache, spread over all but two of the allowed
// threads (one thread below 4). A fill thread that cannot start (a thread or
// memory limit) leaves its slice to the calling thread: no one hashes with the
// dataset before every slice is filled, since an unfilled slice would give wrong
// hashes. The fill stops between chunks once the state is released or
// `requester_stopped` (may be null) answers true; the dataset is then left marked
// unfilled. Caller holds g_rx.dataset_lock for writing.
void rx_init_dataset(uint64_t max_threads, const std::function<bool()>* requester_stopped)
    LATTIS_REQUIRES(g_rx.dataset_lock);

// Fills the dataset (made first when there is none) unless a fill went through it
// already, or `stopped` (may be empty) answers true while it waits or fills.
void rx_fill_dataset_for_miner(std::size_t max_threads, const std::function<bool()>& stopped);

// ---- the threads' machines (rx_hashing.cpp) ---------------------------------

// The calling thread holds no machine made before the last release (it freed its
// own as the release began).
void rx_note_thread_machines_current();
void rx_forget_miner_mark_for_tests();
