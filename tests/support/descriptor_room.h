// Descriptor numbers for tests that run out of them on purpose (in a child
// process: a lowered limit stays for the process's life).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace test_support {

// The lowest descriptor number free now: the next descriptor takes it.
inline int lowest_free_descriptor() {
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  return lowest_free;
}

// Lowers the soft limit of open files so that `left` more descriptors can
// be opened; false when the system refuses.
inline bool leave_descriptors(int left) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor() + left);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace test_support
