#include <gtest/gtest.h>

#include <thread>

#include "common/max_concurrency.h"

namespace
{
  unsigned g_fake_hardware_threads = 0;
  unsigned fake_hardware_threads() { return g_fake_hardware_threads; }
  unsigned no_usable_count() { return 0; }

  // Plays a machine with a chosen hardware thread count, whose process can
  // tell no narrower share of it, and restores the real counts and the limit
  // afterwards, so other tests see the process as it was.
  class MaxConcurrency : public ::testing::Test
  {
  protected:
    void SetUp() override { m_saved_limit = tools::get_max_concurrency(); }
    void TearDown() override
    {
      tools::set_hardware_thread_source_for_test(nullptr);
      tools::set_usable_processor_source_for_test(nullptr);
      tools::set_max_concurrency(m_saved_limit);
    }
    static void play_hardware(unsigned threads)
    {
      g_fake_hardware_threads = threads;
      tools::set_hardware_thread_source_for_test(&fake_hardware_threads);
      tools::set_usable_processor_source_for_test(&no_usable_count);
    }
    unsigned m_saved_limit = 0;
  };
}

TEST_F(MaxConcurrency, StartsAtTheHardwareCount)
{
  const unsigned reported = std::thread::hardware_concurrency();
  EXPECT_EQ(tools::hardware_thread_count(), reported == 0 ? 1u : reported);
  EXPECT_GE(tools::get_max_concurrency(), 1u);
}

TEST_F(MaxConcurrency, SetterClampsToTheHardware)
{
  struct Case { unsigned hardware, wanted, stored; };
  const Case cases[] = {
    {8, 0, 8},         // 0 stands for the hardware count
    {8, 3, 3},
    {8, 8, 8},
    {8, 9, 8},         // never above the hardware
    {8, 0xFFFFFFFFu, 8},
    {1, 4, 1},
    {0, 0, 1},         // a machine that cannot tell its count gets one thread
    {0, 5, 1},
    {0, 1, 1},
  };
  for (const Case &c : cases)
  {
    play_hardware(c.hardware);
    tools::set_max_concurrency(c.wanted);
    EXPECT_EQ(tools::get_max_concurrency(), c.stored)
      << "hardware " << c.hardware << ", wanted " << c.wanted;
  }
}

TEST_F(MaxConcurrency, LastSettingWins)
{
  play_hardware(16);
  tools::set_max_concurrency(2);
  tools::set_max_concurrency(5);
  EXPECT_EQ(tools::get_max_concurrency(), 5u);
}
