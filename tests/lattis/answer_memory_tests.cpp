// The memory of large answers is given back once they stop coming: not while
// they keep coming, not for small answers, once per quiet spell, and never
// where the node does not fix the allocator's thresholds; and what is given
// back includes the free tops of the arenas of the threads that built them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "answer_memory.h"
#include "clock_seam.h"
#include "support/answer_trims.h"
#include "support/child_process.h"
#include "support/own_allocator.h"

namespace {

// The thresholds the node fixes.
constexpr int LARGEST_HEAP_BLOCK = 32 << 20;
constexpr int KEPT_TRIM_THRESHOLD = 2 * LARGEST_HEAP_BLOCK;

TEST(AnswerMemory, GivenBackOnceLargeAnswersStopComing) {
  test_support::answer_trims trims;
  lattis::scoped_test_clock& clock = trims.clock();
  const auto quiet = std::chrono::seconds(lattis::ANSWER_QUIET_SECONDS);

  EXPECT_FALSE(lattis::return_answer_memory_if_quiet()) << "nothing was sent";
  lattis::note_answer_sent(lattis::LARGE_ANSWER_BYTES - 1);
  clock.advance(quiet);
  EXPECT_FALSE(lattis::return_answer_memory_if_quiet()) << "only small answers were sent";

  lattis::note_answer_sent(lattis::LARGE_ANSWER_BYTES);
  clock.advance(quiet - std::chrono::seconds(1));
  EXPECT_FALSE(lattis::return_answer_memory_if_quiet()) << "not quiet long enough";
  lattis::note_answer_sent(2 * lattis::LARGE_ANSWER_BYTES);
  clock.advance(quiet - std::chrono::seconds(1));
  EXPECT_FALSE(lattis::return_answer_memory_if_quiet()) << "answers kept coming";
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(lattis::return_answer_memory_if_quiet());
  EXPECT_EQ(trims.count(), 1);
  clock.advance(quiet);
  EXPECT_FALSE(lattis::return_answer_memory_if_quiet()) << "given back once per quiet spell";
  EXPECT_EQ(trims.count(), 1);

  lattis::return_answer_memory_when_quiet(0);
  lattis::note_answer_sent(lattis::LARGE_ANSWER_BYTES);
  clock.advance(quiet);
  EXPECT_FALSE(lattis::return_answer_memory_if_quiet()) << "the operator's allocator settings are in force";
  EXPECT_EQ(trims.count(), 1);
}

// What every arena holds from the system, free pages at their tops included.
std::size_t arenas_bytes() { return mallinfo2().arena; }

// As a worker thread answering: large blocks built, the answer's size
// noted, all freed; what was freed joins the top of the thread's arena.
void answer_on_a_thread_of_its_own(std::size_t blocks, std::size_t block_bytes) {
  std::thread worker([=] {
    std::vector<void*> answer;
    for (std::size_t i = 0; i < blocks; ++i) {
      answer.push_back(std::malloc(block_bytes));
      std::memset(answer.back(), 1, block_bytes);
    }
    lattis::note_answer_sent(blocks * block_bytes);
    for (void* block : answer) std::free(block);
  });
  worker.join();
}

// Run by the test below in a fresh copy of this program: it measures what
// the allocator holds for the whole process, and arenas that earlier tests
// filled and left (or whose thresholds they set) would be measured with it.
TEST(AnswerMemoryProbe, DISABLED_WorkerArenasGiveTheirFreeTopsBack) {
  mallopt(M_MMAP_THRESHOLD, LARGEST_HEAP_BLOCK);
  mallopt(M_TRIM_THRESHOLD, KEPT_TRIM_THRESHOLD);
  lattis::scoped_test_clock clock;
  lattis::return_answer_memory_when_quiet(KEPT_TRIM_THRESHOLD);
  constexpr std::size_t BLOCK = 1 << 20, BLOCKS = 24, THREADS = 3;

  const std::size_t before = arenas_bytes();
  for (std::size_t t = 0; t < THREADS; ++t) answer_on_a_thread_of_its_own(BLOCKS, BLOCK);
  const std::size_t built = arenas_bytes();
  ASSERT_GE(built, before + BLOCKS * BLOCK) << "the thresholds keep the answers' pages";

  clock.advance(std::chrono::seconds(lattis::ANSWER_QUIET_SECONDS));
  EXPECT_TRUE(lattis::return_answer_memory_if_quiet());
  // Each arena keeps its bookkeeping and a pad of less than a block.
  EXPECT_LE(arenas_bytes(), before + THREADS * BLOCK) << "held before " << before << ", after the answers " << built;

  // The kept threshold is in force again: the next answer's pages stay.
  answer_on_a_thread_of_its_own(BLOCKS, BLOCK);
  EXPECT_GE(arenas_bytes(), before + BLOCKS * BLOCK);
  lattis::return_answer_memory_when_quiet(0);
}

TEST(AnswerMemory, WorkerArenasGiveTheirFreeTopsBack) {
#ifdef KAVREL_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  const test_support::child_result probe =
      test_support::run_child({test_support::own_program_path(), "--gtest_also_run_disabled_tests",
                               "--gtest_filter=AnswerMemoryProbe.DISABLED_WorkerArenasGiveTheirFreeTopsBack"});
  EXPECT_EQ(probe.status, 0) << probe.output;
  EXPECT_NE(probe.output.find("[  PASSED  ] 1 test"), std::string::npos) << probe.output;
}

}  // namespace
