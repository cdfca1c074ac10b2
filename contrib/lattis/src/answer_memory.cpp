#include "answer_memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "checked_mutex.h"
#include "clock_seam.h"

namespace lattis {
namespace {

// glibc shrinks the free top of a thread's arena only while freeing a chunk
// of at least this size of that arena, and only down to the trim threshold;
// malloc_trim gives back the free chunks of the arenas' bins but leaves
// their tops (the main arena's excepted). So each thread that sent a large
// answer leaves a block of this size of its own arena, and freeing those
// blocks under a low threshold gives the tops back.
constexpr std::size_t ARENA_TOKEN_BYTES = 64 << 10;
// glibc's own first trim threshold.
constexpr int QUIET_TRIM_THRESHOLD = 128 << 10;

// The trim threshold kept while answers come; 0 while giving back is off.
std::atomic<int> g_kept_trim_threshold{0};
// Steady-clock ticks of the last large answer, or 0 when none is pending.
std::atomic<std::chrono::steady_clock::rep> g_last_large{0};

// The blocks left since the last giving back; those left at the end are
// freed with the program's statics.
struct arena_tokens {
  std::vector<void*> blocks;
  ~arena_tokens() {
    for (void* const block : blocks) std::free(block);
  }
};

checked_mutex g_tokens_mutex;
arena_tokens g_tokens LATTIS_GUARDED_BY(g_tokens_mutex);
// A thread leaves one block per giving back.
std::atomic<unsigned> g_token_round{1};
thread_local unsigned t_token_round = 0;

void leave_arena_token() noexcept {
  const unsigned round = g_token_round.load(std::memory_order_relaxed);
  if (t_token_round == round) return;
  t_token_round = round;
  void* const token = std::malloc(ARENA_TOKEN_BYTES);
  if (!token) return;
  try {
    scoped_lock lock(g_tokens_mutex);
    g_tokens.blocks.push_back(token);
  } catch (...) {
    std::free(token);
  }
}

// The blocks left since the last giving back; each thread leaves a new one
// after the next large answer it sends.
std::vector<void*> take_arena_tokens() {
  std::vector<void*> tokens;
  scoped_lock lock(g_tokens_mutex);
  tokens.swap(g_tokens.blocks);
  g_token_round.fetch_add(1);
  return tokens;
}

void give_back_every_arena() {
  const std::vector<void*> tokens = take_arena_tokens();
  // Frees on other threads meanwhile trim too, as under glibc's own
  // thresholds: harmless, and over within the loop.
  mallopt(M_TRIM_THRESHOLD, QUIET_TRIM_THRESHOLD);
  for (void* const token : tokens) std::free(token);
  mallopt(M_TRIM_THRESHOLD, g_kept_trim_threshold.load());
  malloc_trim(0);
}

std::atomic<void (*)()> g_trim{&give_back_every_arena};

std::chrono::steady_clock::rep ticks_now() {
  // Never 0, which stands for "none pending".
  const auto ticks = steady_now().time_since_epoch().count();
  return ticks == 0 ? 1 : ticks;
}

}  // namespace

void return_answer_memory_when_quiet(int kept_trim_threshold) {
  g_kept_trim_threshold.store(kept_trim_threshold > 0 ? kept_trim_threshold : 0);
}

void note_answer_sent(std::size_t bytes) noexcept {
  if (bytes < LARGE_ANSWER_BYTES || g_kept_trim_threshold.load(std::memory_order_relaxed) == 0) return;
  g_last_large.store(ticks_now(), std::memory_order_relaxed);
  leave_arena_token();
}

bool return_answer_memory_if_quiet() {
  std::chrono::steady_clock::rep last = g_last_large.load();
  if (last == 0) return false;
  const std::chrono::steady_clock::duration quiet = std::chrono::seconds(ANSWER_QUIET_SECONDS);
  if (ticks_now() - last < quiet.count()) return false;
  // Only the tick that clears the mark trims; an answer noted meanwhile
  // keeps it for a later tick.
  if (!g_last_large.compare_exchange_strong(last, 0)) return false;
  g_trim.load()();
  return true;
}

namespace test_seams {
void set_answer_memory_trim(void (*trim)()) {
  g_trim.store(trim ? trim : &give_back_every_arena);
  if (trim) return;
  // A stand-in gave nothing back: the blocks threads left under it go now, so
  // that the program goes on as it would have without the stand-in.
  for (void* const token : take_arena_tokens()) std::free(token);
}
}  // namespace test_seams

}  // namespace lattis
