// The node's allocator settings and the operator's: which allocator
// thresholds are in force for each environment a node may start in, seen
// from a fresh process of this program (glibc reads its MALLOC_* variables
// and tunables when the process starts).
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "daemon/allocator_policy.h"
#include "support/child_process.h"
#include "support/own_allocator.h"

namespace {

TEST(AllocatorPolicy, TheOperatorsSettingIsFoundInEitherSpelling) {
  struct row {
    std::vector<const char*> env;
    const char* found;
  };
  const std::vector<row> rows = {
      {{"PATH=/bin", "HOME=/root"}, ""},
      {{"GLIBC_TUNABLES=glibc.malloc.trim_threshold=131072"}, "GLIBC_TUNABLES"},
      {{"GLIBC_TUNABLES=glibc.rtld.optional_static_tls=512"}, ""},
      {{"PATH=/bin", "MALLOC_TRIM_THRESHOLD_=131072"}, "MALLOC_TRIM_THRESHOLD_"},
      {{"MALLOC_MMAP_THRESHOLD_=131072"}, "MALLOC_MMAP_THRESHOLD_"},
      {{"MALLOC_ARENA_MAX=2"}, "MALLOC_ARENA_MAX"},
      {{"MY_MALLOC_TRIM=1"}, ""},
  };
  for (row r : rows) {
    r.env.push_back(nullptr);
    EXPECT_EQ(daemonize::operators_allocator_setting(r.env.data()), r.found) << r.env.front();
  }
}

// Run in a child by the test below: applies the policy to the environment it
// started in, then tells whether a block of 4 MiB came from the heap (the
// node's mmap threshold of 32 MiB), and whether the heap kept all it held
// once 6.4 MiB of small blocks at its end were freed (the node's trim
// threshold of 64 MiB).
TEST(AllocatorPolicyProbe, DISABLED_PrintsTheThresholdsInForce) {
  daemonize::apply_allocator_policy(environ);
  constexpr std::size_t SMALL = 64 << 10;
  std::vector<void*> small;
  for (int i = 0; i < 100; ++i) {
    small.push_back(std::malloc(SMALL));
    std::memset(small.back(), 1, SMALL);
  }
  const std::size_t held = mallinfo2().arena;
  for (auto block = small.rbegin(); block != small.rend(); ++block) std::free(*block);
  const bool kept_top = mallinfo2().arena >= held;
  void* large = std::malloc(4 << 20);
  const bool heap_block = mallinfo2().hblkhd < (4u << 20);
  std::free(large);
  std::cout << "heap block: " << heap_block << "\nkept top: " << kept_top << std::endl;
}

TEST(AllocatorPolicy, TheThresholdsInForceAreTheOperatorsWhereGiven) {
#ifdef KAVREL_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  struct row {
    const char* setting;  // nullptr: none
    bool heap_block;
    bool kept_top;
  };
  const row rows[] = {
      {nullptr, true, true},
      {"MALLOC_TRIM_THRESHOLD_=131072", false, false},
      {"MALLOC_MMAP_THRESHOLD_=8388608", true, false},
      {"GLIBC_TUNABLES=glibc.malloc.trim_threshold=131072", false, false},
      {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=8388608", true, false},
      {"GLIBC_TUNABLES=glibc.rtld.optional_static_tls=512", true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.setting ? r.setting : "none");
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const char* name : {"GLIBC_TUNABLES", "MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_", "MALLOC_TOP_PAD_",
                             "MALLOC_MMAP_MAX_", "MALLOC_ARENA_MAX", "MALLOC_ARENA_TEST", "MALLOC_CHECK_",
                             "MALLOC_PERTURB_"})
      argv.insert(argv.end(), {"-u", name});
    if (r.setting) argv.push_back(r.setting);
    argv.insert(argv.end(), {test_support::own_program_path(), "--gtest_also_run_disabled_tests",
                             "--gtest_filter=AllocatorPolicyProbe.DISABLED_PrintsTheThresholdsInForce"});
    const test_support::child_result result = test_support::run_child(argv);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string expected = std::string("heap block: ") + (r.heap_block ? "1" : "0") +
                                 "\nkept top: " + (r.kept_top ? "1" : "0") + "\n";
    EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
  }
}

}  // namespace
