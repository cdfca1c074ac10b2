// The judgement of a client's progress while one of its requests waits for
// room: each row is a sequence of restarts (a request began to wait, a write
// completed) and looks at the system's reading of the bytes the peer has not
// acknowledged, with the verdict and the next look each one gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/queue_wait_watch.h"

namespace {

using namespace std::chrono_literals;
using lattis::net_utils::queue_wait_watch;
using verdict = queue_wait_watch::verdict;

// A wait of 4 s: the watch looks every second.
constexpr std::chrono::milliseconds WAIT = 4000ms;
constexpr std::optional<std::uint64_t> NO_READING = std::nullopt;

struct step {
  bool restart;  // else a look
  int at_ms;
  std::optional<std::uint64_t> reading;
  verdict expected;  // of a look
  int next_check_ms;  // after the step; -1 after an end
};

struct sequence {
  const char* name;
  std::vector<step> steps;
};

TEST(QueueWaitWatch, AReadingThatMovesIsProgressAndAWaitWithoutOneEnds) {
  constexpr bool RESTART = true, LOOK = false;
  const verdict moved = verdict::progressed, waiting = verdict::waiting, ended = verdict::ended;
  const sequence rows[] = {
      {"a steady reading for the whole wait ends it at its end",
       {{RESTART, 0, 1000, {}, 1000},
        {LOOK, 1000, 1000, waiting, 2000},
        {LOOK, 2000, 1000, waiting, 3000},
        {LOOK, 3000, 1000, waiting, 4000},
        {LOOK, 4000, 1000, ended, -1}}},
      {"a fall (bytes the peer took) restarts the wait from the look that saw it",
       {{RESTART, 0, 1000, {}, 1000},
        {LOOK, 1000, 999, moved, 2000},
        {LOOK, 2000, 999, waiting, 3000},
        {LOOK, 4000, 999, waiting, 5000},
        {LOOK, 5000, 999, ended, -1}}},
      {"a reader that drains slowly is never ended",
       {{RESTART, 0, 50000, {}, 1000},
        {LOOK, 1000, 50000, waiting, 2000},
        {LOOK, 2000, 50000, waiting, 3000},
        {LOOK, 3000, 50000, waiting, 4000},
        {LOOK, 3999, 30000, moved, 4999},
        {LOOK, 4999, 30000, waiting, 5999},
        {LOOK, 7900, 10000, moved, 8900}}},
      {"a completed write restarts the wait, its reading higher",
       {{RESTART, 0, 1000, {}, 1000},
        {LOOK, 1000, 1000, waiting, 2000},
        {RESTART, 1500, 70000, {}, 2500},
        {LOOK, 2500, 70000, waiting, 3500},
        {LOOK, 4500, 70000, waiting, 5500},
        {LOOK, 5500, 70000, ended, -1}}},
      {"a rise is the kernel taking more of the write under way, before its completion",
       {{RESTART, 0, 1000, {}, 1000},
        {LOOK, 1000, 1500, moved, 2000},
        {LOOK, 2000, 1500, waiting, 3000},
        {LOOK, 4500, 1200, moved, 5500}}},
      {"a late look still takes a fall, and ends a wait that passed without one",
       {{RESTART, 0, 1000, {}, 1000},
        {LOOK, 4500, 800, moved, 5500},
        {LOOK, 9000, 800, ended, -1}}},
      {"the last look comes at the end of the wait, not a whole step after",
       {{RESTART, 0, 1000, {}, 1000},
        {LOOK, 1000, 1000, waiting, 2000},
        {LOOK, 2000, 1000, waiting, 3000},
        {LOOK, 3500, 1000, waiting, 4000},
        {LOOK, 4000, 1000, ended, -1}}},
      {"without readings the wait is looked at once, at its end",
       {{RESTART, 0, NO_READING, {}, 4000}, {LOOK, 4000, NO_READING, ended, -1}}},
      {"a reading compares only with the one before it",
       {{RESTART, 0, 1000, {}, 1000},
        {LOOK, 1000, NO_READING, waiting, 4000},
        {LOOK, 4000, 500, ended, -1}}},
  };
  const auto origin = std::chrono::steady_clock::time_point{} + 1000s;
  for (const sequence& row : rows) {
    SCOPED_TRACE(row.name);
    queue_wait_watch watch;
    for (const step& s : row.steps) {
      SCOPED_TRACE(s.at_ms);
      const auto at = origin + std::chrono::milliseconds(s.at_ms);
      if (s.restart) {
        watch.restart(at, WAIT, s.reading);
      } else {
        ASSERT_EQ(watch.check(at, WAIT, s.reading), s.expected);
        if (s.expected == verdict::ended) continue;
      }
      EXPECT_EQ(watch.next_check(), origin + std::chrono::milliseconds(s.next_check_ms));
    }
  }
}

}  // namespace
