#include "misc_utils.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "clock_seam.h"

namespace lattis {
namespace misc_utils {

namespace {
// How often a sleep under a test clock looks whether the test moved it.
constexpr std::chrono::milliseconds TEST_CLOCK_LOOK{5};
}  // namespace

// A sleep measures a length of time, so it runs on the steady clock: a
// deadline on the wall clock would stretch the sleep by any step the wall
// clock takes back while it lasts (NTP at boot, a restored virtual machine),
// and every loop that polls with it would stall as long.
bool sleep_milliseconds(int64_t milliseconds) {
  const std::chrono::milliseconds span(std::max<int64_t>(milliseconds, 0));
  const auto real_end = std::chrono::steady_clock::now() + span;
  if (!test_clock_active()) {
    std::this_thread::sleep_until(real_end);
    return true;
  }
  // A test clock that the test moves ends the sleep as early as the real
  // one would; one it leaves alone holds nobody longer than the real span.
  const auto seam_end = steady_now() + span;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= real_end || steady_now() >= seam_end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(real_end - now, TEST_CLOCK_LOOK));
  }
}

}  // namespace misc_utils
}  // namespace lattis
