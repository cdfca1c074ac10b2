#include "daemon/allocator_policy.h"

#include <malloc.h>

#include <cstring>

#include "answer_memory.h"

namespace daemonize {
namespace {

// Blocks up to this size come from an arena's heap, and twice this much may
// stay free at its top.
constexpr int LARGEST_HEAP_BLOCK = 32 << 20;

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

std::string operators_allocator_setting(const char* const* env) {
  for (const char* const* entry = env; entry && *entry; ++entry) {
    const char* const variable = *entry;
    if (starts_with(variable, "GLIBC_TUNABLES=") && std::strstr(variable, "glibc.malloc.")) return "GLIBC_TUNABLES";
    if (starts_with(variable, "MALLOC_")) {
      const char* const equals = std::strchr(variable, '=');
      return equals ? std::string(variable, equals) : std::string(variable);
    }
  }
  return {};
}

std::string apply_allocator_policy(const char* const* env) {
  const std::string operators = operators_allocator_setting(env);
  if (!operators.empty())
    return "Allocator: the operator's settings are in force (" + operators + "); the node sets none";
  mallopt(M_MMAP_THRESHOLD, LARGEST_HEAP_BLOCK);
  mallopt(M_TRIM_THRESHOLD, 2 * LARGEST_HEAP_BLOCK);
  lattis::return_answer_memory_when_quiet(2 * LARGEST_HEAP_BLOCK);
  return "Allocator: blocks of up to 32 MiB from the heap and up to 64 MiB kept free at an arena's top; the free "
         "pages given back once no large answer was sent for " +
         std::to_string(lattis::ANSWER_QUIET_SECONDS) + " s";
}

}  // namespace daemonize
