/*
 * Checks the byte format that binary_archive<true> writes and binary_archive<false> reads, then
 * the container helpers built on both. Most tests compare against literal bytes, so a change made
 * to writer and reader alike still shows up; the round trips add that the two agree with each
 * other. Failure is state held in the archive: the tests look at good(), position() and
 * bytes_left() after a step, because a bad read marks the archive and uses up its input. The
 * helpers at the top build inputs, collect a writer's output and wrap bytes for a reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "serialization/binary_archive.h"
#include "serialization/containers.h"
#include "serialization/crypto_blobs.h"
#include "support/seeded_random.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;

// Takes ints so that hex literals and characters such as 'o' can be mixed in one list; each is cut
// down to its low eight bits.
bytes_t bytes(std::initializer_list<int> values) {
  bytes_t out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Runs the callback once on a fresh stream writer and returns what it wrote. The callback may hold
// expectations of its own or record positions through its captures. A failed archive is reported
// here, but the bytes written so far are still returned.
template <typename Write>
bytes_t written(Write&& write) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  write(ar);
  EXPECT_TRUE(ar.good());
  const std::string text = stream.str();
  return bytes_t(text.begin(), text.end());
}

// The span only points into the vector, so the vector must outlive the archive that reads it. That
// is why the tests keep each input in a named variable.
lattis::span<const std::uint8_t> view(const bytes_t& b) { return {b.data(), b.size()}; }

// Each byte carries seven bits, lowest group first, and a set high bit means another byte follows.
// 300 is 2 * 128 + 44: 44 (0x2c) with the high bit gives ac, then 02. The rows sit on the edges
// where the width grows: 127 to 128 and 16383 to 16384. The largest 64-bit value needs ten bytes,
// nine for 63 bits and a last 01 for the top bit.
TEST(BinaryArchive, VarintWidthsOfTheWriter) {
  struct width_case {
    std::uint64_t value;
    bytes_t encoded;
  };
  const width_case cases[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7f})},
      {128, bytes({0x80, 0x01})},
      {300, bytes({0xac, 0x02})},
      {16383, bytes({0xff, 0x7f})},
      {16384, bytes({0x80, 0x80, 0x01})},
      {std::numeric_limits<std::uint64_t>::max(), bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const auto& c : cases) {
    std::uint64_t v = c.value;
    EXPECT_EQ(written([&](binary_archive<true>& ar) { ar.serialize_varint(v); }), c.encoded) << c.value;
  }
  std::uint8_t small = 200;  // an 8-bit value of 128 or more: itself, then 01
  // 200 is 128 + 72: 72 (0x48) with the high bit set is c8, and 01 carries the 128.
  EXPECT_EQ(written([&](binary_archive<true>& ar) { ar.serialize_varint(small); }), bytes({0xc8, 0x01}));
}

// One varint read for a target width, and whether the next step still works.
struct varint_read_case {
  const char* name;
  // Picks the integer type to read into: 8 and 32 have their own, any other value means 64.
  unsigned bits;
  bytes_t input;
  bool ok;
  // Compared only when ok is true; failing rows put 0 here as a filler.
  std::uint64_t value;
  // Checked on failing rows as well: the bytes taken up to and including the one that decided the
  // result.
  std::int64_t consumed;
};

// After a failure the input must also be used up, so that a caller looping on bytes_left() ends.
template <typename T>
void read_varint_case(const varint_read_case& c) {
  binary_archive<false> ar(view(c.input));
  T value = 0;
  ar.serialize_varint(value);
  EXPECT_EQ(ar.good(), c.ok) << c.name;
  EXPECT_EQ(ar.position(), c.consumed) << c.name;
  if (c.ok) {
    EXPECT_EQ(value, c.value) << c.name;
  } else {
    EXPECT_EQ(ar.bytes_left(), 0u) << c.name;
  }
}

// A value has one accepted spelling, so 80 00 is refused although it would decode to zero like 00.
// Overflow is decided by the room left in the last group. Nine ff bytes fill 63 bits, so the tenth
// may be 01 but not 02. Four fill 28 bits of a 32-bit target, so the fifth may go up to 0f, and 10
// would set bit 32. For 8 bits, the second byte has room for a single bit.
TEST(BinaryArchive, VarintReadsAcceptExactlyOneEncoding) {
  const bytes_t nine_ff(9, 0xff);
  auto with_last = [&](int last) {
    bytes_t b = nine_ff;
    b.push_back(static_cast<std::uint8_t>(last));
    return b;
  };
  const varint_read_case cases[] = {
      {"zero", 64, bytes({0x00}), true, 0, 1},
      {"empty last group", 64, bytes({0x80, 0x00}), false, 0, 2},
      {"no byte", 64, bytes({}), false, 0, 0},
      {"largest 64-bit", 64, with_last(0x01), true, std::numeric_limits<std::uint64_t>::max(), 10},
      {"64-bit overflow", 64, with_last(0x02), false, 0, 10},
      {"32-bit fifth byte 0f", 32, bytes({0xff, 0xff, 0xff, 0xff, 0x0f}), true, 0xffffffffu, 5},
      {"32-bit fifth byte 10", 32, bytes({0xff, 0xff, 0xff, 0xff, 0x10}), false, 0, 5},
      {"8-bit 80 01", 8, bytes({0x80, 0x01}), true, 128, 2},
      {"8-bit 80 02", 8, bytes({0x80, 0x02}), false, 0, 2},
      {"stops at the first clear high bit", 64, bytes({0xac, 0x02, 0x05}), true, 300, 2},
  };
  for (const auto& c : cases) {
    if (c.bits == 8) read_varint_case<std::uint8_t>(c);
    else if (c.bits == 32) read_varint_case<std::uint32_t>(c);
    else read_varint_case<std::uint64_t>(c);
  }
}

// Both bytes have the high bit set, so the number is still open when the input ends. The reader
// keeps 5 from 85 and 1 << 7 from 81, giving 133, and stays good. A truncated number therefore
// shows only at the next step that needs a byte, so good() right after a varint does not prove it
// was complete.
TEST(BinaryArchive, VarintCutShortKeepsItsBitsAndExhaustsTheInput) {
  const bytes_t input = bytes({0x85, 0x81});
  binary_archive<false> ar(view(input));
  std::uint64_t value = 0;
  ar.serialize_varint(value);
  EXPECT_TRUE(ar.good());
  EXPECT_EQ(value, 5u + (1u << 7));
  EXPECT_EQ(ar.bytes_left(), 0u);
  // Starts at 7 so that the 0 expected below can only come from the failed read.
  std::uint8_t tag = 7;
  ar.serialize_variant_tag(tag);
  EXPECT_FALSE(ar.good());
  EXPECT_EQ(tag, 0);
}

TEST(BinaryArchive, FixedIntegersAreLittleEndian) {
  std::uint32_t a = 0x01020304;
  std::uint64_t b = 0x1122334455667788ull;
  const bytes_t out = written([&](binary_archive<true>& ar) {
    ar.serialize_fixed_int(a);
    ar.serialize_fixed_int(b);
  });
  EXPECT_EQ(out, bytes({0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  binary_archive<false> ar(view(out));
  std::uint32_t ra = 0;
  std::uint64_t rb = 0;
  ar.serialize_fixed_int(ra);
  ar.serialize_fixed_int(rb);
  EXPECT_TRUE(ar.good());
  EXPECT_EQ(ra, a);
  EXPECT_EQ(rb, b);
}

TEST(BinaryArchive, ShortRawReadCopiesWhatIsThereAndFailsForGood) {
  const bytes_t input = bytes({1, 2, 3});
  binary_archive<false> ar(view(input));
  std::uint8_t out[8] = {};
  ar.serialize_blob(out, sizeof(out));
  EXPECT_FALSE(ar.good());
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(ar.position(), 3);
  EXPECT_EQ(ar.bytes_left(), 0u);
  // Sticky: a later step that would fit still fails.
  std::uint64_t v = 0;
  ar.serialize_varint(v);
  EXPECT_FALSE(ar.good());
}

TEST(BinaryArchive, WriterPositionCountsBytesAndIsMinusOneAfterFailure) {
  std::ostringstream stream;
  stream << "prefix";  // the position counts from the archive's creation
  binary_archive<true> ar(stream);
  std::uint64_t v = 300;
  ar.serialize_varint(v);
  // 300 takes two bytes; the six of the prefix are not counted.
  EXPECT_EQ(ar.position(), 2);
  ar.set_fail();
  EXPECT_FALSE(ar.good());
  EXPECT_EQ(ar.position(), -1);
}

TEST(BinaryArchive, CountedListBeyondTheBytesLeftIsRefusedBeforeReserving) {
  // count 5, but only 4 bytes follow
  const bytes_t input = bytes({0x05, 1, 2, 3, 4});
  binary_archive<false> ar(view(input));
  std::vector<std::uint64_t> list;
  EXPECT_FALSE(serialization::serialize_counted(ar, list));
  // Capacity, not size, is checked: an allocation made from the untrusted count would show here
  // even if the list were emptied afterwards.
  EXPECT_EQ(list.capacity(), 0u);
  EXPECT_EQ(ar.bytes_left(), 0u);

  // The edge that must still pass: four elements of at least one byte each in exactly four bytes.
  const bytes_t fits = bytes({0x04, 1, 2, 3, 4});
  binary_archive<false> ok(view(fits));
  EXPECT_TRUE(serialization::serialize_counted(ok, list));
  EXPECT_EQ(list, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

// Three elements against a maximum of 2. The reader is handed the list still holding 1, 2, 3, so
// the final check shows that a refused read leaves no old elements behind.
TEST(BinaryArchive, CountedListMaximumHoldsInBothDirections) {
  std::vector<std::uint64_t> list{1, 2, 3};
  std::ostringstream stream;
  binary_archive<true> w(stream);
  EXPECT_FALSE(serialization::serialize_counted(w, list, 2));
  EXPECT_FALSE(w.good());

  const bytes_t input = bytes({0x03, 1, 2, 3});
  binary_archive<false> r(view(input));
  EXPECT_FALSE(serialization::serialize_counted(r, list, 2));
  EXPECT_TRUE(list.empty());
}

// The bytes left cap the count before anything is allocated. With 320 bytes left, a claimed 1000
// hashes reserve 320 / 32 = 10, and 1000 varints reserve 320 / 8 * 8 = 320. A smaller count wins
// over the cap, as in the first row.
TEST(BinaryArchive, ReservationIsBoundedByTheBytesLeft) {
  struct reserve_case {
    std::uint64_t count;
    std::size_t left;
    std::size_t hashes;  // d 32, k 1
    std::size_t varints;  // d 8, k 8
  };
  const reserve_case cases[] = {
      {10, 320, 10, 10},
      {1000, 320, 10, 320},
      {1000000, 64, 2, 64},
      {5, 3, 1, 5},  // fewer bytes than one element still allows one
      {0, 1000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serialization::reservation<crypto::hash>(c.count, c.left), c.hashes) << c.count << "/" << c.left;
    EXPECT_EQ(serialization::reservation<std::uint64_t>(c.count, c.left), c.varints) << c.count << "/" << c.left;
  }
  // Kinds without a bound reserve nothing ahead.
  EXPECT_EQ((serialization::reservation<std::vector<std::uint64_t>>(100, 1000)), 0u);
}

// Two elements of at least 32 bytes need 64, so 64 available bytes pass and 63 do not. The last
// row asks for the largest 64-bit length, which has to be refused before any resize is tried.
TEST(BinaryArchive, ListsOfContextLengthTestTheMinimumSizeFirst) {
  struct length_case {
    std::size_t available;
    std::uint64_t length;
    std::size_t min_bytes;
    bool ok;
  };
  const length_case cases[] = {
      {64, 2, 32, true}, {63, 2, 32, false}, {0, 0, 32, true}, {10, 1, 64, false},
      {100, std::numeric_limits<std::uint64_t>::max(), 1, false},
  };
  for (const auto& c : cases) {
    const bytes_t input(c.available, 0xaa);
    binary_archive<false> ar(view(input));
    // Starts with three elements, a size no passing row expects, so success has to resize the
    // list.
    std::vector<crypto::hash> list(3);
    EXPECT_EQ(serialization::prepare_length(ar, list, c.length, c.min_bytes), c.ok) << c.available << "/" << c.length;
    if (c.ok) {
      EXPECT_EQ(list.size(), c.length);
    }
  }
}

// The string form of the writer writes what the stream form writes, step by
// step, and counts positions from its own start.
TEST(BinaryArchive, StringWriterMatchesTheStreamWriter) {
  std::map<std::uint64_t, std::string> map{{1, "one"}, {300, "three hundred"}};
  const std::uint8_t blob[] = {0xde, 0xad, 0xbe, 0xef};
  std::vector<std::int64_t> stream_positions;
  std::vector<std::int64_t> string_positions;
  // One sequence shared by both writers, so that any difference in bytes or positions comes from
  // the output form. The first two positions are 10, for the widest varint, and 14, after four
  // fixed bytes.
  const auto steps = [&](binary_archive<true>& ar, std::vector<std::int64_t>& positions) {
    std::uint64_t wide = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t fixed = 0x01020304;
    ar.serialize_varint(wide);
    positions.push_back(ar.position());
    ar.serialize_fixed_int(fixed);
    positions.push_back(ar.position());
    ar.serialize_variant_tag(0xcc);
    ar.serialize_blob(blob, sizeof(blob));
    positions.push_back(ar.position());
    EXPECT_TRUE(serialization::field(ar, map));
    positions.push_back(ar.position());
  };
  const bytes_t streamed = written([&](binary_archive<true>& ar) { steps(ar, stream_positions); });

  std::string appended = "prefix";  // the position counts from the archive's creation
  binary_archive<true> ar(appended);
  steps(ar, string_positions);
  EXPECT_TRUE(ar.good());
  EXPECT_EQ(appended.substr(0, 6), "prefix");
  EXPECT_EQ(bytes_t(appended.begin() + 6, appended.end()), streamed);
  EXPECT_EQ(string_positions, stream_positions);
  EXPECT_EQ(string_positions.back(), static_cast<std::int64_t>(streamed.size()));

  ar.set_fail();
  EXPECT_FALSE(ar.good());
  EXPECT_EQ(ar.position(), -1);
}

TEST(BinaryArchive, PairsMapsAndSets) {
  std::map<std::uint64_t, std::string> map{{1, "one"}, {300, "three hundred"}};
  std::set<std::uint64_t> set{5, 7, 1000};
  const bytes_t out = written([&](binary_archive<true>& ar) {
    EXPECT_TRUE(serialization::field(ar, map));
    EXPECT_TRUE(serialization::field(ar, set));
  });
  // map: count 2, pair(count 2, key 1, "one"), ...
  EXPECT_EQ(bytes_t(out.begin(), out.begin() + 7), bytes({0x02, 0x02, 0x01, 0x03, 'o', 'n', 'e'}));

  binary_archive<false> ar(view(out));
  std::map<std::uint64_t, std::string> map2;
  std::set<std::uint64_t> set2;
  // Nothing marks where the map ends and the set begins, so fields must be read in the order they
  // were written.
  EXPECT_TRUE(serialization::field(ar, map2));
  EXPECT_TRUE(serialization::field(ar, set2));
  EXPECT_EQ(map2, map);
  EXPECT_EQ(set2, set);
  EXPECT_EQ(ar.bytes_left(), 0u);

  // A repeated key keeps the first entry; a pair whose count is not 2 fails.
  const bytes_t repeated = bytes({0x02, 0x02, 0x01, 0x01, 'a', 0x02, 0x01, 0x01, 'b'});
  binary_archive<false> r(view(repeated));
  std::map<std::uint64_t, std::string> map3;
  EXPECT_TRUE(serialization::field(r, map3));
  EXPECT_EQ(map3, (std::map<std::uint64_t, std::string>{{1, "a"}}));

  // One entry whose pair announces 3 elements instead of 2.
  const bytes_t bad_pair = bytes({0x01, 0x03, 0x01, 0x01, 'a'});
  binary_archive<false> b(view(bad_pair));
  EXPECT_FALSE(serialization::field(b, map3));
}

TEST(BinaryArchive, NestedContainersRoundTrip) {
  auto rng = test_support::seeded_rng("BinaryArchive.NestedContainersRoundTrip");
  for (int round = 0; round < 50; ++round) {
    std::map<std::uint64_t, std::vector<crypto::hash>> value;
    const int entries = static_cast<int>(rng() % 5);
    for (int e = 0; e < entries; ++e) {
      std::vector<crypto::hash> hashes(rng() % 4);
      for (auto& h : hashes)
        for (auto& byte : h.data) byte = static_cast<unsigned char>(rng());
      // The shift by 0 to 63 bits spreads the keys over all magnitudes, so short and long varints
      // both occur. A repeated key replaces the earlier list, so the map may hold fewer than
      // `entries`.
      value[rng() >> (rng() % 64)] = hashes;
    }
    const bytes_t out = written([&](binary_archive<true>& ar) { EXPECT_TRUE(serialization::field(ar, value)); });
    binary_archive<false> ar(view(out));
    std::map<std::uint64_t, std::vector<crypto::hash>> back;
    ASSERT_TRUE(serialization::field(ar, back));
    EXPECT_EQ(ar.bytes_left(), 0u);
    EXPECT_EQ(back, value);
    // Every cut of the input fails without reading past it.
    for (std::size_t cut = 0; cut < out.size(); ++cut) {
      const bytes_t shorter(out.begin(), out.begin() + cut);
      binary_archive<false> cut_ar(view(shorter));
      std::map<std::uint64_t, std::vector<crypto::hash>> partial;
      // A cut counts as accepted only if the read succeeds, uses up the input and gives the full
      // value. For an empty map the output is just its count, and the cut to no bytes leaves
      // `partial` equal to `value`, so there the result of field() alone decides.
      EXPECT_FALSE(serialization::field(cut_ar, partial) && cut_ar.bytes_left() == 0 && partial == value) << cut;
    }
  }
}

}  // namespace
