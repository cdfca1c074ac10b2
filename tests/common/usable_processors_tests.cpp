// The processors the process may use: its affinity mask, and the processor
// time its control group grants, read from a folder laid out as /proc and
// /sys are under each kind of control-group hierarchy.
#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "common/max_concurrency.h"
#include "common/usable_processors.h"
#include "support/temp_dir.h"

namespace
{
  // Files (path under the root → contents) of one machine's layout.
  using layout = std::map<std::string, std::string>;

  void lay_out(const test_support::temp_dir &root, const layout &files)
  {
    for (const auto &file : files)
    {
      const std::filesystem::path path = root / file.first;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << file.second;
    }
  }

  const char *const V1_GROUPS = "4:memory:/svc\n2:cpuacct:/svc\n1:cpu:/svc\n0::/\n";
}

TEST(UsableProcessors, TheControlGroupsQuotaInWholeProcessors)
{
  struct row
  {
    const char *name;
    layout files;
    unsigned processors;
  };
  const row rows[] = {
    {"nothing to read", {}, 0},
    {"unified, no quota", {{"proc/self/cgroup", "0::/svc\n"}, {"sys/fs/cgroup/svc/cpu.max", "max 100000\n"}}, 0},
    {"unified, 2.5 processors' time", {{"proc/self/cgroup", "0::/svc\n"}, {"sys/fs/cgroup/svc/cpu.max", "250000 100000\n"}},
     3},
    {"unified, a parent's quota binds",
     {{"proc/self/cgroup", "0::/a/b\n"}, {"sys/fs/cgroup/a/cpu.max", "200000 100000\n"},
      {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}},
     2},
    {"unified, the smaller of a parent's and the group's",
     {{"proc/self/cgroup", "0::/a/b\n"}, {"sys/fs/cgroup/a/cpu.max", "400000 100000\n"},
      {"sys/fs/cgroup/a/b/cpu.max", "100000 100000\n"}},
     1},
    {"unified beside the older controllers",
     {{"proc/self/cgroup", V1_GROUPS}, {"sys/fs/cgroup/unified/cpu.max", "300000 100000\n"}}, 3},
    {"cpu controller, no quota",
     {{"proc/self/cgroup", V1_GROUPS}, {"sys/fs/cgroup/cpu/svc/cpu.cfs_quota_us", "-1\n"},
      {"sys/fs/cgroup/cpu/svc/cpu.cfs_period_us", "100000\n"}},
     0},
    {"cpu controller, 1.5 processors' time",
     {{"proc/self/cgroup", V1_GROUPS}, {"sys/fs/cgroup/cpu/svc/cpu.cfs_quota_us", "150000\n"},
      {"sys/fs/cgroup/cpu/svc/cpu.cfs_period_us", "100000\n"}},
     2},
    {"cpu and cpuacct mounted together",
     {{"proc/self/cgroup", "3:cpu,cpuacct:/svc\n"}, {"sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_quota_us", "400000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/svc/cpu.cfs_period_us", "100000\n"}},
     4},
    {"only the memory controller limits",
     {{"proc/self/cgroup", "4:memory:/svc\n"}, {"sys/fs/cgroup/memory/svc/cpu.cfs_quota_us", "100000\n"},
      {"sys/fs/cgroup/memory/svc/cpu.cfs_period_us", "100000\n"}},
     0},
    {"unreadable figures", {{"proc/self/cgroup", "0::/svc\n"}, {"sys/fs/cgroup/svc/cpu.max", "lots 0\n"}}, 0},
  };
  for (const row &r : rows)
  {
    SCOPED_TRACE(r.name);
    test_support::temp_dir root;
    lay_out(root, r.files);
    EXPECT_EQ(tools::cgroup_processor_quota(root.path()), r.processors);
  }
}

// A thread pinned to one processor counts one.
TEST(UsableProcessors, TheAffinityMaskIsCounted)
{
  unsigned seen = 0;
  std::thread([&seen] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mask))
      ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    seen = tools::affinity_processor_count();
  }).join();
  EXPECT_EQ(seen, 1u);
  EXPECT_GE(tools::affinity_processor_count(), 1u);
}

namespace
{
  unsigned g_hardware = 0;
  unsigned g_usable = 0;
  unsigned fake_hardware() { return g_hardware; }
  unsigned fake_usable() { return g_usable; }
}

// The limit of parallel work starts at what the process may use, never above
// the machine; --max-concurrency (the setter) still sets it over the mask.
TEST(UsableProcessors, TheDefaultConcurrencyFollowsTheUsableProcessors)
{
  struct row
  {
    unsigned hardware, usable, wanted, stored;
  };
  const row rows[] = {
    {16, 4, 0, 4},   // pinned to 4 of 16
    {16, 0, 0, 16},  // neither mask nor quota could be read
    {4, 16, 0, 4},   // a quota above the machine
    {16, 4, 8, 8},   // the operator's setting over the mask
    {16, 4, 32, 16}, // never above the machine
  };
  const unsigned saved = tools::get_max_concurrency();
  tools::set_hardware_thread_source_for_test(&fake_hardware);
  tools::set_usable_processor_source_for_test(&fake_usable);
  for (const row &r : rows)
  {
    g_hardware = r.hardware;
    g_usable = r.usable;
    tools::set_max_concurrency(r.wanted);
    EXPECT_EQ(tools::get_max_concurrency(), r.stored)
      << "hardware " << r.hardware << ", usable " << r.usable << ", wanted " << r.wanted;
  }
  tools::set_usable_processor_source_for_test(nullptr);
  tools::set_hardware_thread_source_for_test(nullptr);
  tools::set_max_concurrency(saved);
}
