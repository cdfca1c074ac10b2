#pragma once

#include <cstdint>

namespace lattis {
namespace misc_utils {
// Sleeps the calling thread; a negative duration counts as 0. Always true.
bool sleep_milliseconds(int64_t milliseconds);
}  // namespace misc_utils
}  // namespace lattis
