/*
 * Checks a receive buffer that appends at the back and consumes from the front by moving a read
 * offset, so that bytes are moved or storage replaced only when an append calls for it. The tests
 * look at the unread bytes together with read_offset and capacity, because the contents alone
 * would not show whether a move or a new allocation took place. Fixed cases cover the thresholds,
 * the growth sizes and the refusals, and a random run compares the buffer with a plain string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/ludra_receive_buffer.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"

namespace {

using lattis::net_utils::buffer;

constexpr std::size_t KiB = 1024;

// Reads through span, which does not consume, so a test can call this between steps without
// disturbing the offset it is about to check.
std::string unread(const buffer& b) {
  const auto view = b.span(b.size());
  return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

void append_text(buffer& b, const std::string& text) { b.append(text.data(), text.size()); }

// A buffer with `consumed` bytes already read and `pending` unread ones, in
// storage of `capacity` bytes.
buffer prepared(std::size_t capacity, std::size_t consumed, std::size_t pending) {
  // The consumed and pending bytes must fit in the capacity together, or the append would grow the
  // storage and the case would start from the wrong state; the capacity check below catches that.
  buffer b(capacity);
  append_text(b, std::string(consumed, 'c') + std::string(pending, 'u'));
  b.erase(consumed);
  EXPECT_EQ(b.capacity(), capacity);
  return b;
}

TEST(ReceiveBuffer, CompactsOnlyWhenItIsCheapAndReclaimsMuch) {
  struct compaction_case {
    const char* what;
    std::size_t capacity, consumed, pending, appended;
    std::size_t offset_after;  // read_offset after the append
    std::size_t capacity_after;
  };
  // In the fifth case 3000 + 1000 + 2000 = 6000 bytes do not fit in 4096, but the 3000 unread and
  // new bytes do once the consumed ones are dropped, so the storage stays the same.
  const std::vector<compaction_case> cases = {
      {"100 KiB consumed, room left: moved", 128 * KiB, 100 * KiB, 1 * KiB, 2 * KiB, 0, 128 * KiB},
      {"60 KiB consumed, room left: stays", 128 * KiB, 60 * KiB, 1 * KiB, 2 * KiB, 60 * KiB, 128 * KiB},
      {"over 4 KiB unread: stays", 128 * KiB, 100 * KiB, 4 * KiB + 1, 2 * KiB, 100 * KiB, 128 * KiB},
      {"less than half the storage consumed: stays", 256 * KiB, 100 * KiB, 1 * KiB, 2 * KiB, 100 * KiB, 256 * KiB},
      {"no room but fits after moving: moved", 4 * KiB, 3000, 1000, 2000, 0, 4 * KiB},
      {"no room at all: new storage", 4 * KiB, 1000, 3000, 2000, 0, 8 * KiB},  // 1.5 x 5000 -> 2 pages
  };
  for (const compaction_case& c : cases) {
    SCOPED_TRACE(c.what);
    buffer b = prepared(c.capacity, c.consumed, c.pending);
    append_text(b, std::string(c.appended, 'n'));
    EXPECT_EQ(b.read_offset(), c.offset_after);
    EXPECT_EQ(b.capacity(), c.capacity_after);
    EXPECT_EQ(unread(b), std::string(c.pending, 'u') + std::string(c.appended, 'n'));
  }
}

TEST(ReceiveBuffer, NewStorageIsOneAndAHalfTimesInWholePages) {
  // The half is rounded down before the pages are rounded up: 2731 gives 4096 and still fits one
  // page, while 2732 gives 4098 and needs two. Likewise 100000 gives 150000, which takes 37 pages,
  // or 151552 bytes.
  const std::vector<std::pair<std::size_t, std::size_t>> sizes = {
      {1, 4096}, {2731, 4096}, {2732, 8192}, {10000, 16384}, {100000, 151552}};
  for (const auto& s : sizes) {
    buffer b;
    append_text(b, std::string(s.first, 'x'));
    EXPECT_EQ(b.capacity(), s.second) << s.first;
    EXPECT_EQ(b.size(), s.first);
  }
}

TEST(ReceiveBuffer, ConsumingFromTheFront) {
  buffer empty;
  empty.erase(0);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.span(0).size(), 0u);

  buffer b;
  append_text(b, "header+body");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.span(6).data()), 6), "header");
  EXPECT_EQ(b.size(), 11u) << "span does not consume";
  const auto first = b.carve(7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data()), 7), "header+");
  EXPECT_EQ(unread(b), "body");

  // Carving everything leaves the bytes in place until the next erase.
  b.carve(b.size());
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.read_offset(), 11u);
  // Erasing nothing still has an effect here: with no unread bytes left it moves the offset back
  // to 0. Carve could not do that itself without putting the view it returns at risk from later
  // appends.
  b.erase(0);
  EXPECT_EQ(b.read_offset(), 0u);
  EXPECT_EQ(b.capacity(), 4096u) << "emptying keeps the storage";

  // An erase that lands exactly on the end empties and keeps the storage.
  append_text(b, "abc");
  b.erase(3);
  EXPECT_EQ(b.read_offset(), 0u);
  EXPECT_EQ(b.capacity(), 4096u);
  append_text(b, "next");
  EXPECT_EQ(b.capacity(), 4096u);
  EXPECT_EQ(unread(b), "next");
}

TEST(ReceiveBuffer, RefusalsLogThrowAndChangeNothing) {
  test_support::log_capture log;
  mlog_set_log("net.buffer:ERROR");  // only lines of the buffer's own category show
  buffer b;
  append_text(b, "0123456789");
  // Ten bytes are stored but 8 are unread, so the 9 used below is one too many for the unread part
  // while still within what is stored.
  b.erase(2);

  struct refusal {
    const char* message;
    std::function<void(buffer&)> act;
  };
  const std::vector<refusal> cases = {
      {"span is too large", [](buffer& x) { x.span(9); }},
      {"span is too large", [](buffer& x) { x.carve(9); }},
      {"span is too large", [](buffer& x) { x.span(std::numeric_limits<std::size_t>::max()); }},
      {"erase: sz too large", [](buffer& x) { x.erase(9); }},
      {"erase: sz too large", [](buffer& x) { x.erase(std::numeric_limits<std::size_t>::max()); }},
      // 10 stored bytes and a length whose complement is 10: the sum would
      // reach the largest size; nothing is read from the (absent) data.
      {"Too much data to append", [](buffer& x) { x.append(nullptr, ~std::size_t{10}); }},
      {"Too much data to append", [](buffer& x) { x.append(nullptr, std::numeric_limits<std::size_t>::max()); }},
  };
  for (const refusal& c : cases) {
    log.clear();
    try {
      c.act(b);
      ADD_FAILURE() << "no throw for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // The same buffer serves all the cases, so a refusal that altered it would be noticed here
    // before the next case runs.
    EXPECT_EQ(unread(b), "23456789");
    EXPECT_EQ(b.read_offset(), 2u);
  }
}

// Random appends and consumptions against a plain string of the unread bytes.
TEST(ReceiveBuffer, KeepsTheUnreadBytesInOrder) {
  std::mt19937_64 rng = test_support::seeded_rng("ReceiveBuffer.KeepsTheUnreadBytesInOrder");
  buffer b;
  std::string model;
  std::uint8_t next = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::size_t amount = rng() % (rng() % 4 == 0 ? 70000 : 600);
    if (rng() % 2 == 0) {
      std::string chunk(amount, '\0');
      // The counter wraps after 255 and runs on across chunks, so lost, repeated or swapped bytes
      // show up as a break in the sequence.
      for (char& c : chunk) c = static_cast<char>(next++);
      append_text(b, chunk);
      model += chunk;
    } else {
      // Clamped to what is unread so that no step is refused. The result may be 0, which also
      // tries carving and erasing nothing.
      const std::size_t take = std::min(amount, model.size());
      if (rng() % 2 == 0) {
        const auto view = b.carve(take);
        // The view is compared at once, before a later append can move or replace the bytes it
        // points to.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), model.substr(0, take));
      } else {
        b.erase(take);
      }
      model.erase(0, take);
    }
    ASSERT_EQ(b.size(), model.size());
    ASSERT_LE(b.read_offset(), b.capacity());
  }
  EXPECT_EQ(unread(b), model);
}

}  // namespace
