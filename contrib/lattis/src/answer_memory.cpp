#include "answer_memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>

#include "clock_seam.h"

namespace lattis {
namespace {

void trim_every_arena() { malloc_trim(0); }

std::atomic<bool> g_enabled{false};
// Steady-clock ticks of the last large answer, or 0 when none is pending.
std::atomic<std::chrono::steady_clock::rep> g_last_large{0};
std::atomic<void (*)()> g_trim{&trim_every_arena};

std::chrono::steady_clock::rep ticks_now() {
  // Never 0, which stands for "none pending".
  const auto ticks = steady_now().time_since_epoch().count();
  return ticks == 0 ? 1 : ticks;
}

}  // namespace

void return_answer_memory_when_quiet(bool on) { g_enabled.store(on); }

void note_answer_sent(std::size_t bytes) {
  if (bytes >= LARGE_ANSWER_BYTES && g_enabled.load(std::memory_order_relaxed))
    g_last_large.store(ticks_now(), std::memory_order_relaxed);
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
void set_answer_memory_trim(void (*trim)()) { g_trim.store(trim ? trim : &trim_every_arena); }
}  // namespace test_seams

}  // namespace lattis
