/*
 * Over-allocates with malloc, rounds up to the wanted alignment and keeps a header just below the
 * returned address. That header records the raw pointer for free, the requested size and alignment
 * for reallocation, and a guard word that tells live blocks from released ones. Releasing and
 * resizing check the guard before they trust the other fields.
 */
#include "common/aligned.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace {

constexpr std::uint64_t live_guard = 0xAA0817161500FF81ULL;
constexpr std::uint64_t freed_guard = 0xAA0817161500FF82ULL;

// Placed immediately before every block handed out.
struct header {
  std::uint64_t guard;
  std::uint64_t raw;  // what malloc returned, for free
  std::uint64_t size;
  std::uint64_t alignment;
};
static_assert(sizeof(header) == 32, "the header is four 64-bit words");

header* header_of(void* block) { return static_cast<header*>(block) - 1; }

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
bool is_power_of_two(std::size_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Uses write and _exit, which need no heap allocation and run no exit handlers, since the heap may
// already be damaged.
[[noreturn]] void heap_corrupted(const char* message, std::size_t length) {
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, message, length);
  _exit(1);
}

// The header of a live block; a freed or foreign block ends the process.
header* checked_header(void* block) {
  header* h = header_of(block);
  if (h->guard == live_guard) return h;
  if (h->guard == freed_guard) {
    static const char message[] = "Double free detected\n";
    heap_corrupted(message, sizeof(message) - 1);
  }
  static const char message[] = "Freeing unallocated memory\n";
  heap_corrupted(message, sizeof(message) - 1);
}

// size + alignment + 32 must be representable.
bool size_fits(std::size_t size, std::size_t alignment) {
  constexpr std::size_t limit = std::numeric_limits<std::size_t>::max() - sizeof(header);
  return size <= limit && alignment <= limit - size;
}

void* allocate(std::size_t size, std::size_t alignment) {
  // The extra bytes cover the header and the worst rounding: a start of 1008 with alignment 64
  // puts the block at 1088, leaving 80 bytes in front.
  void* raw = std::malloc(size + alignment + sizeof(header));
  if (!raw) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  // The first multiple of the alignment at least 32 bytes past the start.
  auto* block = reinterpret_cast<void*>((start + sizeof(header) - 1 + alignment) & ~(alignment - 1));
  *header_of(block) = header{live_guard, start, size, alignment};
  return block;
}

}  // namespace

void* aligned_malloc(std::size_t size, std::size_t alignment) {
  if (!is_power_of_two(alignment) || !size_fits(size, alignment)) return nullptr;
  return allocate(size, alignment);
}

void* aligned_realloc(void* block, std::size_t size, std::size_t alignment) {
  if (!block) return aligned_malloc(size, alignment);
  if (size == 0) {
    aligned_free(block);
    return nullptr;
  }
  if (!is_power_of_two(alignment)) return nullptr;
  header* old = checked_header(block);
  if (old->alignment != alignment) return nullptr;
  // The recorded size stays unchanged, so later calls still compare against the block's real
  // capacity.
  if (old->size >= size) return block;  // blocks never shrink
  if (!size_fits(size, alignment)) return nullptr;
  void* fresh = allocate(size, alignment);
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, old->size);
  // Marked before the release, while the header still belongs to this block; writing it afterwards
  // would touch freed memory.
  old->guard = freed_guard;
  std::free(reinterpret_cast<void*>(old->raw));
  return fresh;
}

void aligned_free(void* block) {
  if (!block) return;
  header* h = checked_header(block);
  h->guard = freed_guard;
  std::free(reinterpret_cast<void*>(h->raw));
}
