#include "checked_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace lattis {

void lock_not_held() noexcept {
  std::fputs("a lock that must be held by this thread is not held, or a plain lock is taken again by its holder\n",
             stderr);
  std::abort();
}

}  // namespace lattis
