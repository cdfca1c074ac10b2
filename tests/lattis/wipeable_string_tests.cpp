/*
 * Checks that a string type for sensitive data leaves no old bytes behind, and that its everyday
 * operations give the right text. The fixture installs an observer that the string calls when it
 * frees a buffer, the last moment at which that memory may be read. Where the buffer stays in
 * place, the tests keep its raw pointer and look at it directly. The memwipe and scrubbed tests at
 * the end need no observer and do without the fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "memwipe.h"
#include "support/log_capture.h"
#include "wipeable_string.h"

namespace {

using lattis::wipeable_string;

std::string text(const wipeable_string& w) { return std::string(w.data(), w.size()); }

// Records every buffer the string frees: its capacity and whether all of its
// bytes were zero at that moment.
struct freed_buffers {
  // Static because the observer is a plain function pointer and has no object to write to. The
  // list therefore outlives each test, and SetUp has to clear it.
  static inline std::vector<std::pair<std::size_t, bool>> seen;
  static void observe(const char* buffer, std::size_t capacity) {
    bool zero = true;
    for (std::size_t i = 0; i < capacity; ++i) zero = zero && buffer[i] == 0;
    seen.emplace_back(capacity, zero);
  }
};

class WipeableString : public testing::Test {
 protected:
  void SetUp() override {
    freed_buffers::seen.clear();
    wipeable_string::set_free_observer_for_test(&freed_buffers::observe);
  }
  // The hook belongs to the class and not to one string, so it would stay active for later tests
  // if it were left in place.
  void TearDown() override { wipeable_string::set_free_observer_for_test(nullptr); }
};

TEST_F(WipeableString, GrowthIsExactFitAndTheOldBufferIsWipedBeforeFree) {
  wipeable_string w;
  w.reserve(5);
  w.append("abcd", 4);
  ASSERT_EQ(w.capacity(), 5u);
  w.append("xyz", 3);
  // 4 + 3 bytes do not fit into 5, so the string moves to a new buffer of exactly 7. The single
  // entry seen is the old buffer, zero over its whole capacity and not just over the four bytes
  // used.
  EXPECT_EQ(w.capacity(), 7u);
  EXPECT_EQ(text(w), "abcdxyz");
  ASSERT_EQ(freed_buffers::seen.size(), 1u);
  EXPECT_EQ(freed_buffers::seen[0], std::make_pair(std::size_t{5}, true));
}

TEST_F(WipeableString, EveryWayOfDroppingBytesWipesThem) {
  {
    // The inner scope ends before the list is read, so that the buffers freed by the destructors
    // are in it too.
    wipeable_string destroyed("secret");
    wipeable_string assigned("password");
    assigned = wipeable_string("x");   // move assignment frees the old buffer
    wipeable_string copied("long secret text");
    copied = wipeable_string("short");  // replaced bytes are wiped
  }
  // With no entries the loop below would pass without having checked anything.
  ASSERT_FALSE(freed_buffers::seen.empty());
  for (const auto& [capacity, zero] : freed_buffers::seen) EXPECT_TRUE(zero) << capacity;
}

TEST_F(WipeableString, ResizeWipesDroppedBytesInPlace) {
  wipeable_string w("0123456789");
  const char* buffer = w.data();
  w.resize(4);
  EXPECT_EQ(text(w), "0123");
  // Shrinking keeps the ten-byte buffer, so positions 4 to 9 can still be read although they lie
  // past size().
  for (int i = 4; i < 10; ++i) EXPECT_EQ(buffer[i], 0) << i;
  // Growing back fits the capacity: the pointer stays the same, and the regained positions read as
  // zeros and not as the old digits.
  w.resize(10);
  EXPECT_EQ(w.data(), buffer);
  EXPECT_EQ(text(w), std::string("0123\0\0\0\0\0\0", 10));
  w.clear();
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(WipeableString, PopBack) {
  wipeable_string w("a");
  const char* buffer = w.data();
  EXPECT_EQ(w.pop_back(), 'a');
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(buffer[0], 0);
  try {
    w.pop_back();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Popping from an empty string");
  }
}

TEST_F(WipeableString, AppendRefusesSizesThatWouldWrap) {
  test_support::log_capture log;
  wipeable_string w("abc");
  try {
    // The count goes far beyond the one-character source, so the refusal has to come before
    // anything is copied, and the three bytes already held must survive it.
    w.append("x", std::numeric_limits<std::size_t>::max() - 3);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Appended data too large");
  }
  EXPECT_TRUE(log.contains("Appended data too large"));
  EXPECT_EQ(text(w), "abc");
}

TEST_F(WipeableString, TrimOnlySpaces) {
  wipeable_string w("   ab\t  ");
  w.trim();
  // A tab is not trimmed and also shields what precedes it: just the two spaces after it go.
  EXPECT_EQ(text(w), "ab\t");
  wipeable_string blank("    ");
  blank.trim();
  EXPECT_TRUE(blank.empty());
}

TEST_F(WipeableString, SplitAtWhiteSpace) {
  // The old entry shows that split replaces the contents of the vector and does not append to
  // them. A run of white space counts as one separator and yields no empty words, at the ends
  // either.
  std::vector<wipeable_string> words{wipeable_string("stale")};
  wipeable_string("  ab\t\ncd").split(words);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(text(words[0]), "ab");
  EXPECT_EQ(text(words[1]), "cd");
  wipeable_string("").split(words);
  EXPECT_TRUE(words.empty());
  wipeable_string(" \t \n").split(words);
  EXPECT_TRUE(words.empty());
}

TEST_F(WipeableString, DecodeHex) {
  auto bytes = wipeable_string("0aFF").decode_hex();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(text(*bytes), "\x0a\xff");
  EXPECT_FALSE(wipeable_string("abc").decode_hex());
  EXPECT_FALSE(wipeable_string("0g").decode_hex());
  EXPECT_FALSE(wipeable_string("GG").decode_hex());
  // Empty input decodes to a present but empty result, unlike an odd length or a non-hex digit,
  // which give no result at all.
  auto empty = wipeable_string("").decode_hex();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(WipeableString, MoveFromStdStringWipesTheSource) {
  std::string source(40, 's');  // longer than the short-string buffer
  wipeable_string w(std::move(source));
  EXPECT_EQ(text(w), std::string(40, 's'));
  EXPECT_TRUE(source.empty());
  std::string small = "pin";
  const char* inside = small.data();  // short strings keep their bytes in the object
  wipeable_string p(std::move(small));
  // The moved-from string is still alive, so the bytes inside the object may be read here.
  EXPECT_EQ(inside[0], 0);
  EXPECT_TRUE(small.empty());
}

TEST_F(WipeableString, CopiesAndComparisons) {
  wipeable_string a("abc"), b(a), c;
  c = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  c.push_back('d');
  EXPECT_NE(a, c);
  // Unlike clear, wipe keeps the length: four zero bytes remain.
  c.wipe();
  EXPECT_EQ(text(c), std::string(4, '\0'));
}

TEST(Memwipe, ZeroesAndReturnsThePointer) {
  char secret[16];
  std::memset(secret, 'k', sizeof(secret));
  // Bytes 7 and 8 lie on either side of the count, so a wipe that is one byte short or long shows
  // up.
  EXPECT_EQ(memwipe(secret, 8), secret);
  EXPECT_EQ(secret[7], 0);
  EXPECT_EQ(secret[8], 'k');
  // A count of 0 never reaches the platform wipe, so even a null pointer is fine.
  EXPECT_EQ(memwipe(nullptr, 0), nullptr);
}

TEST(MemwipeDeathTest, PlatformWipeFailureEndsTheProcess) {
  EXPECT_EXIT(memwipe(nullptr, 4), testing::ExitedWithCode(1), "^Error: memset_s failed\n$");
}

TEST(Memwipe, ScrubbedValueWipesItselfOnDestruction) {
  struct key {
    unsigned char bytes[32];
  };
  // Raw storage outlives the object built in it, so its bytes can still be read after the
  // destructor has run. The alignas makes the array fit for placement new, and the destructor must
  // be called by hand because nothing else would run it.
  alignas(lattis::scrubbed<key>) unsigned char storage[sizeof(lattis::scrubbed<key>)];
  auto* value = new (storage) lattis::scrubbed<key>();
  std::memset(value->bytes, 0x5a, 32);
  value->~scrubbed<key>();
  for (unsigned char b : storage) EXPECT_EQ(b, 0);
}

}  // namespace
