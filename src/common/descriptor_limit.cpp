/*
 * Reads and raises the process's soft limit of open files, and counts the descriptors it holds
 * below a given number. An unlimited value is carried as UINT64_MAX and turned back into
 * RLIM_INFINITY before it goes to the system. Counting lists /proc/self/fd and falls back to
 * probing number by number when that directory cannot be opened.
 */
#include "common/descriptor_limit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tools {

namespace {

std::uint64_t limit_value(rlim_t value) {
  return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

// Counts by asking for each number's flags: where /proc is not mounted.
std::uint64_t probe_descriptors_below(std::uint64_t limit) {
  std::uint64_t open = 0;
  // The INT32_MAX bound keeps the cast to int in range and ends the loop when the limit is
  // UINT64_MAX.
  for (std::uint64_t fd = 0; fd < limit && fd <= static_cast<std::uint64_t>(INT32_MAX); ++fd)
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  return open;
}

}  // namespace

descriptor_limit read_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    throw std::runtime_error(std::string("Cannot read the limit of open files: ") + std::strerror(errno));
  return {limit_value(limit.rlim_cur), limit_value(limit.rlim_max)};
}

descriptor_limit raise_descriptor_limit(std::uint64_t ceiling) {
  const descriptor_limit before = read_descriptor_limit();
  const std::uint64_t wanted = std::min(before.hard, ceiling);
  // With soft 1024, hard 4096 and ceiling 2048, wanted is 2048 and the limit rises; with ceiling
  // 512 nothing changes.
  if (wanted <= before.soft) return before;
  rlimit raised{};
  raised.rlim_cur = static_cast<rlim_t>(wanted);
  raised.rlim_max = before.hard == UINT64_MAX ? RLIM_INFINITY : static_cast<rlim_t>(before.hard);
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return before;
  return {wanted, before.hard};
}

std::uint64_t open_descriptors_below(std::uint64_t limit) {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return probe_descriptors_below(limit);
  // The listing itself holds a descriptor, which appears among the entries and must not be
  // counted.
  const int own = ::dirfd(listing);
  std::uint64_t open = 0;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const unsigned long long fd = std::strtoull(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;  // "." and ".."
    if (fd != static_cast<unsigned long long>(own) && fd < limit) ++open;
  }
  ::closedir(listing);
  return open;
}

}  // namespace tools
