#include "memwipe.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
// The bounds-checked wipe of the platform: refuses a null destination or a
// count above the destination's size, otherwise zeroes with explicit_bzero,
// which the optimiser may not drop.
int memset_s_zero(void* dest, std::size_t dest_size, std::size_t count) noexcept {
  if (dest == nullptr || count > dest_size) return EINVAL;
  explicit_bzero(dest, count);
  return 0;
}
}  // namespace

void* memwipe(void* src, std::size_t n) {
  if (n == 0) return src;
  if (memset_s_zero(src, n, n) != 0) {
    static const char message[] = "Error: memset_s failed\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, message, sizeof(message) - 1);
    _exit(1);
  }
  return src;
}
