// A spy on the RandomX library for the crypto tests. The test binary defines the
// library's allocation, keying, dataset-fill and hashing entry points itself; the
// linker binds the glue's calls to these definitions ahead of the shared library's,
// and each one records the call and forwards it to the real library (found with
// dlsym(RTLD_NEXT)). By default the spy changes nothing; a test can ask it to refuse
// large pages (as a machine without them does), to refuse every allocation of a
// kind (to reach the fatal stops), or to hold dataset fills until it lets them go.
#pragma once

#include <randomx.h>

#include <string>
#include <thread>
#include <vector>

namespace randomx_spy {

struct vm_creation {
  int flags;
  randomx_cache* cache;
  randomx_dataset* dataset;
  randomx_vm* vm;  // null when refused or failed
};

struct dataset_fill {
  randomx_cache* cache;
  unsigned long first_item;
  unsigned long item_count;
  std::thread::id thread;  // the thread that filled the slice
};

struct calls {
  std::vector<int> cache_allocations;    // flags asked for, in order
  std::vector<int> dataset_allocations;  // flags asked for, in order
  std::vector<vm_creation> vm_creations;
  std::vector<std::string> cache_keys;   // keys given to randomx_init_cache, in order
  std::vector<randomx_cache*> keyed_caches;
  std::vector<dataset_fill> dataset_fills;
};

// Forgets the recorded calls and every refusal or hold (under ThreadSanitizer it
// keeps refusing large pages, see randomx_spy.cpp).
void reset();
calls recorded();

void refuse_large_pages(bool refuse);
void refuse_cache_allocations(bool refuse);
void refuse_vm_creations(bool refuse);
void refuse_dataset_allocations(bool refuse);
// Dataset fills are recorded but skip the real fill (the dataset stays unfilled).
void skip_dataset_fills(bool skip);
// Fills wait until released; waits_for_fill blocks until one fill is waiting.
void hold_dataset_fills(bool hold);
bool wait_for_held_fill(unsigned timeout_ms);

// The machine the calling thread hashed with last, and how it was created.
randomx_vm* last_vm_of_this_thread();
vm_creation creation_of(randomx_vm* vm);

}  // namespace randomx_spy
