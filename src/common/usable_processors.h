// How many processors the process may really use: those its affinity mask
// lets it run on, cut to the processor time its control group grants. A node
// pinned to 4 of 15 processors (taskset, a container's cpuset) or given 2.5
// processors' time (a CPU quota) sizes its pools by that, not by the machine.
#pragma once

#include <string>

namespace tools
{
  // The processors of the calling thread's affinity mask, or 0 when it cannot
  // be read.
  unsigned affinity_processor_count();

  // The processor time the process's control group (and every group above it)
  // grants, in whole processors rounded up (a quota of 2.5 is 3), or 0 when
  // none is set or none can be read. Both the unified hierarchy (cpu.max) and
  // the older cpu controller (cpu.cfs_quota_us, cpu.cfs_period_us) count.
  // `root` stands before /proc and /sys (tests give a folder of their own).
  unsigned cgroup_processor_quota(const std::string &root = "");

  // The smaller of the two that are known, or 0 when neither is.
  unsigned usable_processor_count(const std::string &root = "");
}
