// The memory of large answers is given back once they stop coming: not while
// they keep coming, not for small answers, once per quiet spell, and never
// where the node does not fix the allocator's thresholds.
#include <gtest/gtest.h>

#include <chrono>

#include "answer_memory.h"
#include "clock_seam.h"

namespace {

int g_trims = 0;
void count_trim() { ++g_trims; }

struct trim_counter {
  trim_counter() {
    g_trims = 0;
    lattis::test_seams::set_answer_memory_trim(&count_trim);
    lattis::return_answer_memory_when_quiet(true);
  }
  ~trim_counter() {
    lattis::return_answer_memory_when_quiet(false);
    lattis::test_seams::set_answer_memory_trim(nullptr);
  }
};

TEST(AnswerMemory, GivenBackOnceLargeAnswersStopComing) {
  lattis::scoped_test_clock clock;
  trim_counter trims;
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
  EXPECT_EQ(g_trims, 1);
  clock.advance(quiet);
  EXPECT_FALSE(lattis::return_answer_memory_if_quiet()) << "given back once per quiet spell";
  EXPECT_EQ(g_trims, 1);

  lattis::return_answer_memory_when_quiet(false);
  lattis::note_answer_sent(lattis::LARGE_ANSWER_BYTES);
  clock.advance(quiet);
  EXPECT_FALSE(lattis::return_answer_memory_if_quiet()) << "the operator's allocator settings are in force";
  EXPECT_EQ(g_trims, 1);
}

}  // namespace
