/*
 * Each allocation, keying and fill hook notes its arguments under g_lock and calls the library
 * only after letting the lock go, so slow library work on several threads is not serialised by the
 * spy. The switches, the record and the count of held fills share that lock, and g_changed is
 * signalled when a switch changes or a fill arrives. The hashing hook only remembers its machine
 * per thread, which a test then passes to creation_of to learn how that machine was made.
 */
#include "randomx_spy.h"

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace randomx_spy {
namespace {

// The library's machine constructor, when its large-page scratchpad cannot be had,
// unmaps a null scratchpad; ThreadSanitizer's munmap interceptor crashes on that.
// Under the sanitizer the spy therefore refuses large pages itself by default (the
// glue's fallback runs all the same).
#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UNDER_THREAD_SANITIZER = true;
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

// Guards the record, the switches and g_held_fills. t_last_vm needs no lock because each thread
// has its own.
std::mutex g_lock;
std::condition_variable g_changed;
calls g_calls;            // g_lock
bool g_refuse_large_pages = UNDER_THREAD_SANITIZER;
bool g_refuse_caches = false;
bool g_refuse_vms = false;
bool g_refuse_datasets = false;
bool g_skip_fills = false;
bool g_hold_fills = false;
int g_held_fills = 0;     // fills waiting on the hold
thread_local randomx_vm* t_last_vm = nullptr;

// RTLD_NEXT skips the definitions in this binary; a default lookup could find the hook itself,
// which would then call itself without end. F must repeat the C signature exactly, since nothing
// checks the cast.
template <typename F>
F real(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (!symbol) {
    std::fprintf(stderr, "randomx spy: %s not found in the library\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

// The caller holds g_lock. With only large pages refused, a request with that flag fails and the
// same request without it passes, so a caller's fallback still gets its object.
bool refused(int flags, bool refuse_all) {
  return refuse_all || (g_refuse_large_pages && (flags & RANDOMX_FLAG_LARGE_PAGES));
}

}  // namespace

// g_held_fills is left alone: a waiting fill lowers it itself once it wakes, so zeroing it here
// would take the count below zero.
void reset() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls = calls{};
  g_refuse_large_pages = UNDER_THREAD_SANITIZER;
  g_refuse_caches = g_refuse_vms = g_refuse_datasets = false;
  g_skip_fills = g_hold_fills = false;
  g_changed.notify_all();
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
calls recorded() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_calls;
}

namespace {
// The write happens under the lock so that a held fill cannot test the old value and then miss the
// wake-up before it sleeps.
void set(bool& option, bool value) {
  std::lock_guard<std::mutex> guard(g_lock);
  option = value;
  g_changed.notify_all();
}
}  // namespace

void refuse_large_pages(bool refuse) { set(g_refuse_large_pages, refuse); }
void refuse_cache_allocations(bool refuse) { set(g_refuse_caches, refuse); }
void refuse_vm_creations(bool refuse) { set(g_refuse_vms, refuse); }
void refuse_dataset_allocations(bool refuse) { set(g_refuse_datasets, refuse); }
void skip_dataset_fills(bool skip) { set(g_skip_fills, skip); }
void hold_dataset_fills(bool hold) { set(g_hold_fills, hold); }

// True at once if a fill is already waiting, false after the timeout. A fill that meets no hold
// raises and lowers the count without giving up the lock, so it is not seen here.
bool wait_for_held_fill(unsigned timeout_ms) {
  std::unique_lock<std::mutex> guard(g_lock);
  return g_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                            [] { return g_held_fills > 0; });
}

randomx_vm* last_vm_of_this_thread() { return t_last_vm; }

// A machine made before the last reset is unknown and gives flags 0 and null pointers. A null
// argument matches the newest refused or failed creation, if one is recorded.
vm_creation creation_of(randomx_vm* vm) {
  std::lock_guard<std::mutex> guard(g_lock);
  // The newest first: a destroyed machine's address may be reused.
  for (auto c = g_calls.vm_creations.rbegin(); c != g_calls.vm_creations.rend(); ++c)
    if (c->vm == vm) return *c;
  return vm_creation{0, nullptr, nullptr, nullptr};
}

}  // namespace randomx_spy

using namespace randomx_spy;

extern "C" {

randomx_cache* randomx_alloc_cache(randomx_flags flags) {
  static const auto library = real<randomx_cache* (*)(randomx_flags)>("randomx_alloc_cache");
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Noted before the refusal is decided, so refused requests appear in the record too.
    g_calls.cache_allocations.push_back(flags);
    if (refused(flags, g_refuse_caches)) return nullptr;
  }
  return library(flags);
}

randomx_dataset* randomx_alloc_dataset(randomx_flags flags) {
  static const auto library = real<randomx_dataset* (*)(randomx_flags)>("randomx_alloc_dataset");
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.dataset_allocations.push_back(flags);
    if (refused(flags, g_refuse_datasets)) return nullptr;
  }
  return library(flags);
}

void randomx_init_cache(randomx_cache* cache, const void* key, size_t key_size) {
  static const auto library =
      real<void (*)(randomx_cache*, const void*, size_t)>("randomx_init_cache");
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // The explicit length keeps zero bytes inside the key. Key and cache are added under one lock,
    // so equal indexes in the two lists belong to the same call.
    g_calls.cache_keys.emplace_back(static_cast<const char*>(key), key_size);
    g_calls.keyed_caches.push_back(cache);
  }
  library(cache, key, key_size);
}

void randomx_init_dataset(randomx_dataset* dataset, randomx_cache* cache, unsigned long first_item,
                          unsigned long item_count) {
  static const auto library =
      real<void (*)(randomx_dataset*, randomx_cache*, unsigned long, unsigned long)>(
          "randomx_init_dataset");
  bool skip;
  {
    std::unique_lock<std::mutex> guard(g_lock);
    g_calls.dataset_fills.push_back(dataset_fill{cache, first_item, item_count, std::this_thread::get_id()});
    ++g_held_fills;
    g_changed.notify_all();
    // The wait gives up the lock while it sleeps, so other fills can be recorded and a test can
    // lift the hold.
    g_changed.wait(guard, [] { return !g_hold_fills; });
    --g_held_fills;
    // Read after the hold ends, so a test may still change the skip switch while the fill waits.
    skip = g_skip_fills;
  }
  if (!skip) library(dataset, cache, first_item, item_count);
}

randomx_vm* randomx_create_vm(randomx_flags flags, randomx_cache* cache, randomx_dataset* dataset) {
  static const auto library =
      real<randomx_vm* (*)(randomx_flags, randomx_cache*, randomx_dataset*)>("randomx_create_vm");
  bool refuse;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    refuse = refused(flags, g_refuse_vms);
  }
  randomx_vm* vm = refuse ? nullptr : library(flags, cache, dataset);
  std::lock_guard<std::mutex> guard(g_lock);
  // Added only once the result is known, so with several threads the entries follow the order in
  // which creations finished, not the order of the calls.
  g_calls.vm_creations.push_back(vm_creation{flags, cache, dataset, vm});
  return vm;
}

void randomx_calculate_hash(randomx_vm* machine, const void* input, size_t input_size,
                            void* output) {
  static const auto library =
      real<void (*)(randomx_vm*, const void*, size_t, void*)>("randomx_calculate_hash");
  t_last_vm = machine;
  library(machine, input, input_size, output);
}

}  // extern "C"

// The library leaks its cache record when a cache with large pages cannot be had
// (72 bytes per refused request, a few per process). LeakSanitizer is told so for
// that library function only.
extern "C" const char* __lsan_default_suppressions() { return "leak:randomx_alloc_cache\n"; }
