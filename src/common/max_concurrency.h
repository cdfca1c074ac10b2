// The process-wide limit on how many threads the node uses for parallel work.
// The worker pools, the chain and the database size their work by it.
#pragma once

namespace tools
{
  // Sets the limit to n, never above the hardware thread count; 0 stands for the
  // default. The last setting wins.
  void set_max_concurrency(unsigned n);

  // The current limit, always at least 1. It starts as the default.
  unsigned get_max_concurrency();

  // The processors the process may use (its affinity mask and its control
  // group's processor quota, common/usable_processors.h), never above the
  // hardware thread count; the hardware thread count where neither is known.
  unsigned default_concurrency();

  // The hardware thread count as the thread library reports it, with an unknown
  // count (reported as 0) taken as 1.
  unsigned hardware_thread_count();

  // Test-only seam: replaces the thread library's hardware thread count with the
  // given source (nullptr restores the real one), so tests can play a machine
  // with any count, including one that cannot tell (0).
  void set_hardware_thread_source_for_test(unsigned (*source)());

  // Test-only seam: replaces the count of usable processors likewise
  // (nullptr restores the real one; a source answering 0 plays a process
  // that cannot tell).
  void set_usable_processor_source_for_test(unsigned (*source)());
}
