#include "common/usable_processors.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

namespace tools
{
  namespace
  {
    // A group's path in one hierarchy, from a line of /proc/self/cgroup:
    // "ID:CONTROLLERS:PATH", CONTROLLERS empty for the unified hierarchy.
    struct group_line
    {
      std::string controllers;
      std::string path;
    };

    std::vector<group_line> process_groups(const std::string &root)
    {
      std::vector<group_line> groups;
      std::ifstream in(root + "/proc/self/cgroup");
      std::string line;
      while (std::getline(in, line))
      {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
          continue;
        groups.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
      }
      return groups;
    }

    bool names_cpu_controller(const std::string &controllers)
    {
      std::istringstream list(controllers);
      std::string name;
      while (std::getline(list, name, ','))
        if (name == "cpu")
          return true;
      return false;
    }

    // Whole processors for a quota of `quota` per `period`, rounded up; 0 for
    // no quota.
    unsigned processors_of(std::int64_t quota, std::int64_t period)
    {
      if (quota <= 0 || period <= 0)
        return 0;
      return static_cast<unsigned>(std::min<std::int64_t>((quota + period - 1) / period, UINT32_MAX));
    }

    // "max 100000" (no quota) or "250000 100000".
    unsigned unified_quota(const std::string &dir)
    {
      std::ifstream in(dir + "/cpu.max");
      std::string quota;
      std::int64_t period = 0;
      if (!(in >> quota >> period) || quota == "max")
        return 0;
      try
      {
        return processors_of(std::stoll(quota), period);
      }
      catch (const std::exception &)
      {
        return 0;
      }
    }

    unsigned cfs_quota(const std::string &dir)
    {
      std::ifstream quota_file(dir + "/cpu.cfs_quota_us");
      std::ifstream period_file(dir + "/cpu.cfs_period_us");
      std::int64_t quota = 0, period = 0;
      if (!(quota_file >> quota) || !(period_file >> period))
        return 0;
      return processors_of(quota, period);
    }

    // The smallest quota from the group up to the mount's root: a parent's
    // quota binds its children too.
    unsigned smallest_quota_up(const std::string &mount, std::string path, unsigned (*quota_of)(const std::string &))
    {
      unsigned smallest = 0;
      for (;;)
      {
        const unsigned q = quota_of(mount + (path == "/" ? "" : path));
        if (q != 0 && (smallest == 0 || q < smallest))
          smallest = q;
        if (path.empty() || path == "/")
          return smallest;
        const std::size_t slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
      }
    }

    unsigned smaller_known(unsigned a, unsigned b)
    {
      if (a == 0)
        return b;
      if (b == 0)
        return a;
      return std::min(a, b);
    }
  }

  unsigned affinity_processor_count()
  {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
      return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
  }

  unsigned cgroup_processor_quota(const std::string &root)
  {
    const std::string sys = root + "/sys/fs/cgroup";
    unsigned quota = 0;
    for (const group_line &g : process_groups(root))
    {
      if (g.controllers.empty())
      {
        // The unified hierarchy is mounted at the top, or beside the older
        // controllers under "unified".
        quota = smaller_known(quota, smallest_quota_up(sys, g.path, &unified_quota));
        quota = smaller_known(quota, smallest_quota_up(sys + "/unified", g.path, &unified_quota));
      }
      else if (names_cpu_controller(g.controllers))
      {
        for (const char *mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"})
          quota = smaller_known(quota, smallest_quota_up(sys + mount, g.path, &cfs_quota));
      }
    }
    return quota;
  }

  unsigned usable_processor_count(const std::string &root)
  {
    return smaller_known(affinity_processor_count(), cgroup_processor_quota(root));
  }
}
