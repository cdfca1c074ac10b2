/*
 * Checks an aligned allocator that keeps a 32-byte header right in front of each block it hands
 * out. The tests read that header directly, so they depend on its layout as well as on the
 * returned pointers. Bad requests must give null, and a refused realloc must leave the old block
 * usable. Misuse, such as freeing foreign memory or freeing twice, must end the process with a
 * message, which the death tests observe in a child process.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "common/aligned.h"

namespace {

// The header is four 64-bit words ending where the block begins, so word 0 lies 32 bytes before it
// and word 3 lies 8 bytes before it.
std::uint64_t header_word(void* block, int word) { return static_cast<std::uint64_t*>(block)[word - 4]; }

TEST(Aligned, BlocksAreAlignedWithTheHeaderInFront) {
  for (std::size_t alignment : {1, 2, 8, 64, 4096}) {
    void* block = aligned_malloc(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
    EXPECT_EQ(header_word(block, 0), 0xAA0817161500FF81ULL);
    EXPECT_EQ(header_word(block, 2), 100u);
    EXPECT_EQ(header_word(block, 3), alignment);
    if (alignment == 1) {
      // Word 1 holds the address where the underlying allocation starts. Alignment 1 needs no
      // padding, so the distance is the header alone.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) - header_word(block, 1), 32u);
    }
    std::memset(block, 0xab, 100);
    aligned_free(block);
  }
  aligned_free(nullptr);
}

TEST(Aligned, BadArgumentsGiveNull) {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(aligned_malloc(10, 0), nullptr);
  EXPECT_EQ(aligned_malloc(10, 3), nullptr);
  EXPECT_EQ(aligned_malloc(10, 4095), nullptr);
  // With 4096 for alignment and 32 for the header this comes to max + 1, which would wrap to 0 in
  // size_t.
  EXPECT_EQ(aligned_malloc(max - 4096 - 31, 4096), nullptr);
  EXPECT_EQ(aligned_malloc(max, 1), nullptr);
}

TEST(Aligned, ReallocGrowsKeepsOrRefuses) {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  // A null block makes realloc act as a plain allocation.
  void* block = aligned_realloc(nullptr, 64, 4096);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5c, 64);
  EXPECT_EQ(aligned_realloc(block, 32, 4096), block);  // never shrinks
  EXPECT_EQ(aligned_realloc(block, 64, 64), nullptr);  // another alignment
  EXPECT_EQ(aligned_realloc(block, 64, 3), nullptr);
  EXPECT_EQ(aligned_realloc(block, max - 10, 4096), nullptr);
  EXPECT_EQ(header_word(block, 0), 0xAA0817161500FF81ULL);  // still live
  // The block may move here, so the old pointer must not be used afterwards; the 64 bytes written
  // earlier must come along.
  void* grown = aligned_realloc(block, 10000, 4096);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % 4096, 0u);
  EXPECT_EQ(header_word(grown, 2), 10000u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<unsigned char*>(grown)[i], 0x5c);
  EXPECT_EQ(aligned_realloc(grown, 0, 4096), nullptr);  // frees
}

// A freed block whose header lies away from the start of its allocation (the
// allocator keeps its own bookkeeping in the first bytes of a freed chunk).
void* block_with_header_clear_of_allocator_data() {
  for (;;) {
    void* block = aligned_malloc(64, 4096);
    // Subtracting 32 gives the header's start, and subtracting word 1 leaves the padding before
    // it. A block at 0x5000 whose allocation starts at 0x4f10 has 0x4fe0 - 0x4f10 = 208 bytes,
    // which is enough.
    if (reinterpret_cast<std::uintptr_t>(block) - 32 - header_word(block, 1) >= 32) return block;
  }
}

TEST(AlignedDeathTest, ForeignFreeEndsTheProcess) {
  EXPECT_EXIT(
      {
        alignas(64) static unsigned char foreign[128] = {};
        aligned_free(foreign + 64);
      },
      testing::ExitedWithCode(1), "^Freeing unallocated memory\n$");
}

// The guard of a freed block is read after free: that is how a double free is
// caught, and exactly what AddressSanitizer reports first.
#if defined(__SANITIZE_ADDRESS__)
#define KAVREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVREL_ASAN 1
#endif
#endif

TEST(AlignedDeathTest, DoubleFreeEndsTheProcess) {
#ifdef KAVREL_ASAN
  GTEST_SKIP() << "reads freed memory by design";
#endif
  EXPECT_EXIT(
      {
        void* block = block_with_header_clear_of_allocator_data();
        aligned_free(block);
        aligned_free(block);
      },
      testing::ExitedWithCode(1), "^Double free detected\n$");
  // Realloc has to check the guard as well, before it copies from the old block.
  EXPECT_EXIT(
      {
        void* block = block_with_header_clear_of_allocator_data();
        aligned_free(block);
        (void)aligned_realloc(block, 100000, 4096);
      },
      testing::ExitedWithCode(1), "^Double free detected\n$");
}

}  // namespace
