// The giving back of large answers' memory (answer_memory.h) counted instead
// of done, for the tests of the roads that send answers. While one is alive
// the giving back is on, as in a node that fixed the allocator's thresholds,
// and the test clock is its own; once it goes, nothing it noted is pending,
// and the process is as before it.
#pragma once

#include <atomic>
#include <chrono>

#include "answer_memory.h"
#include "clock_seam.h"

namespace test_support {

class answer_trims {
 public:
  answer_trims() {
    counted() = 0;
    lattis::test_seams::set_answer_memory_trim(&count_one);
    lattis::return_answer_memory_when_quiet(KEPT_TRIM_THRESHOLD);
  }
  ~answer_trims() {
    // A large answer still pending would start a giving back in a later test.
    given_back_after_quiet();
    lattis::return_answer_memory_when_quiet(0);
    lattis::test_seams::set_answer_memory_trim(nullptr);
  }
  answer_trims(const answer_trims&) = delete;
  answer_trims& operator=(const answer_trims&) = delete;

  // Lets the quiet time pass and runs the idle tick's step: true when what
  // was sent since the last giving back started one.
  bool given_back_after_quiet() {
    m_clock.advance(std::chrono::seconds(lattis::ANSWER_QUIET_SECONDS));
    return lattis::return_answer_memory_if_quiet();
  }
  // How many times memory was given back so far.
  int count() const { return counted(); }
  lattis::scoped_test_clock& clock() { return m_clock; }

  // The node's trim threshold (64 MiB); any other above 0 turns it on too.
  static constexpr int KEPT_TRIM_THRESHOLD = 64 << 20;

 private:
  static std::atomic<int>& counted() {
    static std::atomic<int> trims{0};
    return trims;
  }
  static void count_one() { ++counted(); }

  lattis::scoped_test_clock m_clock;
};

}  // namespace test_support
