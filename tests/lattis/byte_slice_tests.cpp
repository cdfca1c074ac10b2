/*
 * Checks how bytes pass from a growing stream into shared, reference-counted slices, and who owns
 * the storage at each step. The stream tests pin down the capacity steps, what a move leaves
 * behind and how a failed growth ends. The slice tests build slices from streams, spans and
 * containers, and compare data pointers to tell whether a block was handed on, shared or given up.
 * Some tests also take the storage record out of a slice and count its references; a reference
 * taken out that way has to be released by hand.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "byte_slice.h"
#include "byte_stream.h"

namespace {

using lattis::byte_slice;
using lattis::byte_stream;

std::string slice_text(const byte_slice& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size()); }

// The storage record behind a slice made from a stream starts 16 bytes before its bytes.
std::size_t block_size_of(const byte_slice& s) { return malloc_usable_size(const_cast<std::uint8_t*>(s.data()) - 16); }

TEST(ByteStream, GrowsByAtLeast4096ThenDoubles) {
  byte_stream first_put;
  first_put.put(1);
  EXPECT_EQ(first_put.capacity(), 4096u);
  EXPECT_EQ(first_put.size(), 1u);

  // 5000 bytes exceed the 4096 minimum, so the first write gets exactly what it needs, and the
  // next byte doubles that to 10000. Offsets 4999 and 5000 lie on either side of the old end,
  // which shows that the growth kept the old bytes and appended after them.
  byte_stream big_write;
  std::vector<std::uint8_t> bytes(5000, 7);
  big_write.write(bytes.data(), bytes.size());
  EXPECT_EQ(big_write.capacity(), 5000u);
  big_write.put(8);
  EXPECT_EQ(big_write.capacity(), 10000u);
  EXPECT_EQ(big_write.size(), 5001u);
  EXPECT_EQ(big_write.data()[4999], 7);
  EXPECT_EQ(big_write.data()[5000], 8);
  EXPECT_EQ(big_write.available(), 10000u - 5001u);
}

TEST(ByteStream, PutNAndMoveKeepTheBytes) {
  byte_stream a;
  a.put_n('x', 3);
  a.write("yz", 2);
  byte_stream b(std::move(a));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), "xxxyz");
  byte_stream c;
  c.put(1);
  // c already owns a block here, so the assignment has to replace it as well as take over the five
  // bytes.
  c = std::move(b);
  EXPECT_EQ(c.size(), 5u);
  byte_stream& same = c;  // moved onto itself through a second name on purpose
  c = std::move(same);
  EXPECT_EQ(c.size(), 5u);
}

TEST(ByteStream, ImpossibleGrowthThrowsAndEmptiesTheStream) {
  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  // With 4096 bytes of capacity: a capacity sum that wraps is a range error; a
  // sum that fits but leaves no room for the header is an allocation failure.
  for (std::size_t request : {max}) {
    byte_stream s;
    s.put(1);
    EXPECT_THROW(s.reserve(request), std::range_error) << request;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.data(), nullptr);
  }
  // The stream already holds one byte, so these requests need max and max - 9 bytes in total.
  // Neither sum wraps, but adding the 16-byte header to either would.
  for (std::size_t request : {max - 1, max - 10}) {
    byte_stream s;
    s.put(1);
    EXPECT_THROW(s.reserve(request), std::bad_alloc) << request;
    // A failed growth gives up the old block too: the byte put before it is gone, so a caller
    // cannot fall back on earlier content.
    EXPECT_EQ(s.capacity(), 0u);
    s.put(2);  // usable again
    EXPECT_EQ(s.size(), 1u);
  }
}

TEST(ByteStream, RangeErrorCarriesItsText) {
  byte_stream s;
  s.put(1);
  try {
    s.reserve(std::numeric_limits<std::size_t>::max());
    FAIL();
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "byte_buffer_increase size_t overflow");
  }
}

TEST(ByteSlice, FromStreamTakesTheBlockAndShrinksOnlyLargeWaste) {
  struct shrink_case {
    std::size_t capacity, size;
    bool shrink, reallocated;
  };
  // The limit is 4096 unused bytes. 4105 - 10 leaves 4095 and the block is kept; 4106 - 10 leaves
  // exactly 4096 and it is shrunk. With shrinking off, even 9990 unused bytes stay.
  for (const shrink_case& c : {shrink_case{10000, 10, true, true}, shrink_case{10000, 10, false, false},
                               shrink_case{4096 + 10 - 1, 10, true, false}, shrink_case{4096 + 10, 10, true, true}}) {
    SCOPED_TRACE(std::to_string(c.capacity) + (c.shrink ? " shrink" : " keep"));
    byte_stream s;
    s.reserve(c.capacity);
    // The cases sit one byte apart around the limit, so a capacity rounded up by the stream would
    // make them test something else.
    ASSERT_EQ(s.capacity(), c.capacity);
    s.write("0123456789", c.size);
    // Noted before the hand-over, because the stream's pointer is null afterwards.
    const std::uint8_t* where = s.data();
    byte_slice slice(std::move(s), c.shrink);
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(slice_text(slice), "0123456789");
    if (c.reallocated) {
      // Header, ten bytes and some room for the allocator's rounding. The address is not compared
      // here, since a shrinking reallocation may or may not move the block.
      EXPECT_LT(block_size_of(slice), 16u + 10u + 32u);
    } else {
      EXPECT_EQ(slice.data(), where);
      EXPECT_GE(block_size_of(slice), 16u + c.capacity);
    }
  }
}

TEST(ByteSlice, EmptyStreamGivesEmptySliceAndKeepsItsBlock) {
  byte_stream s;
  s.reserve(100);
  const std::uint8_t* block = s.data();
  byte_slice slice(std::move(s));
  EXPECT_TRUE(slice.empty());
  EXPECT_EQ(slice.data(), nullptr);
  // With no bytes to hand over, the stream is left as it was despite the std::move; its capacity
  // is 4096 because reserve(100) was raised to the minimum.
  EXPECT_EQ(s.data(), block);
  EXPECT_EQ(s.capacity(), 4096u);
}

TEST(ByteSlice, JoinsSpansAndAdoptsContainers) {
  const std::string a = "abc", b = "", c = "de";
  byte_slice joined{lattis::strspan(a), lattis::strspan(b), lattis::strspan(c)};
  EXPECT_EQ(slice_text(joined), "abcde");
  // Joining only empty spans gives a null pointer, not a zero-length block.
  byte_slice nothing{lattis::strspan(b), lattis::strspan(b)};
  EXPECT_EQ(nothing.data(), nullptr);

  // Long enough to live on the heap rather than inside the string object, so its address can
  // survive the move.
  std::string long_text(100, 'q');
  const char* buffer = long_text.data();
  byte_slice adopted(std::move(long_text));
  EXPECT_EQ(reinterpret_cast<const char*>(adopted.data()), buffer);  // not copied
  // Text this short usually sits inside the string object and changes address when moved, so only
  // the content is compared.
  std::string short_text = "hi";
  byte_slice adopted_short(std::move(short_text));
  EXPECT_EQ(slice_text(adopted_short), "hi");
  std::string empty;
  byte_slice from_empty(std::move(empty));
  EXPECT_EQ(from_empty.data(), nullptr);

  std::vector<std::uint8_t> v{1, 2, 3};
  const std::uint8_t* vbuffer = v.data();
  byte_slice adopted_vector(std::move(v));
  EXPECT_EQ(adopted_vector.data(), vbuffer);
  EXPECT_EQ(adopted_vector.size(), 3u);
}

TEST(ByteSlice, GetSliceSharesStorageOrRefuses) {
  // The temporary string ends with this statement, so the slice must hold its own copy of the
  // bytes.
  byte_slice s{lattis::strspan(std::string("0123456789"))};
  // The range is half open: 2 to 5 gives the three bytes at offsets 2, 3 and 4.
  byte_slice middle = s.get_slice(2, 5);
  EXPECT_EQ(slice_text(middle), "234");
  byte_slice none = s.get_slice(3, 3);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.data(), nullptr);
  byte_slice all = s.get_slice(0, s.size());
  EXPECT_EQ(all.data(), s.data());
  // One range is reversed, the other ends one past the ten bytes; an end equal to the size was
  // accepted above.
  for (auto [begin, end] : {std::pair<std::size_t, std::size_t>{4, 3}, {0, 11}}) {
    try {
      (void)s.get_slice(begin, end);
      FAIL();
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "bad slice range");
    }
  }
  EXPECT_EQ(slice_text(s), "0123456789");
}

TEST(ByteSlice, TakeSliceAndRemovePrefix) {
  byte_slice s{lattis::strspan(std::string("0123456789"))};
  byte_slice none = s.take_slice(0);
  EXPECT_TRUE(none.empty());
  byte_slice head = s.take_slice(9);  // size - 1: both keep references
  EXPECT_EQ(slice_text(head), "012345678");
  EXPECT_EQ(slice_text(s), "9");
  byte_slice rest = s.take_slice(5);  // more than the size: the storage moves
  EXPECT_EQ(slice_text(rest), "9");
  EXPECT_EQ(s.size(), 0u);
  // The storage went to rest with the last byte, so s has no reference left to give.
  auto gone = s.take_buffer();
  EXPECT_EQ(gone.get(), nullptr);

  byte_slice r{lattis::strspan(std::string("abcdef"))};
  EXPECT_EQ(r.remove_prefix(2), 2u);
  EXPECT_EQ(slice_text(r), "cdef");
  // Only four bytes are left, so asking for five removes four, and the result tells how many
  // really went.
  EXPECT_EQ(r.remove_prefix(5), 4u);
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.take_buffer().get(), nullptr);  // the storage was released
}

TEST(ByteSlice, TakeBufferHandsOverOneReference) {
  byte_slice s{lattis::strspan(std::string("xyz"))};
  byte_slice other = s.clone();
  const std::uint8_t* data = s.data();
  lattis::byte_slice_buffer buffer = s.take_buffer();
  ASSERT_NE(buffer.get(), nullptr);
  // One reference belongs to the clone and one to the buffer: s passed its own on instead of
  // adding a third.
  EXPECT_EQ(buffer->ref_count.load(), 2u);
  EXPECT_TRUE(s.empty());
  // release() makes the buffer forget the record, so this reference is dropped once and not again
  // when the buffer is destroyed.
  lattis::release_byte_slice_data(const_cast<std::uint8_t*>(data), buffer.release());
  EXPECT_EQ(slice_text(other), "xyz");
}

TEST(ByteSliceConcurrency, SharedStorageIsFreedOnceWhicheverThreadReleasesLast) {
  for (int round = 0; round < 50; ++round) {
    byte_slice s{lattis::strspan(std::string(64, 'z'))};
    std::vector<byte_slice> clones;
    for (int i = 0; i < 3; ++i) clones.push_back(s.clone());
    lattis::byte_slice_buffer owner = s.take_buffer();
    // Three clones plus the reference taken out of s.
    EXPECT_EQ(owner->ref_count.load(), 4u);
    lattis::byte_slice_data* record = owner.release();
    std::vector<std::thread> threads;
    // Each clone moves into its thread's closure and is dropped there by assigning an empty slice,
    // so the three decrements can run at the same time.
    for (auto& clone : clones) threads.emplace_back([c = std::move(clone)]() mutable { c = byte_slice(); });
    for (auto& t : threads) t.join();
    // A lost decrement would leave more than one here, and the release below would then not free
    // the record.
    EXPECT_EQ(record->ref_count.load(), 1u);
    lattis::release_byte_slice_data(nullptr, record);  // the last one frees it (ASan checks)
  }
}

TEST(ByteSlice, MoveAssignmentToItselfKeepsBytes) {
  byte_slice s{lattis::strspan(std::string("keep"))};
  byte_slice& alias = s;
  s = std::move(alias);
  EXPECT_EQ(slice_text(s), "keep");
  byte_slice t;
  t = std::move(s);
  EXPECT_EQ(slice_text(t), "keep");
  // Unlike the self-move above, a move to another slice has to leave the source empty.
  EXPECT_TRUE(s.empty());
}

}  // namespace
