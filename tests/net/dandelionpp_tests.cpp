/*
 * Checks how a connection_map spreads sources over a few chosen connections, its stems. It is
 * built from connection ids and a number of stems; stem_for_source assigns a new source to a stem
 * and repeats that answer afterwards, while update takes the current connections, refills or drops
 * the slots whose connection is gone and reports whether anything changed. Choices are random, so
 * the tests check what must hold for any draw, or repeat until the outcomes they need have come
 * up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "net/dandelionpp.h"

using boost::uuids::uuid;
using net::dandelionpp::connection_map;

namespace {

// The low byte goes last and the next bits go into byte 0, so ids stay distinct below 32768. Up to
// 255 byte 0 is the same for all, and ids sort in the order of their numbers, which the sorted
// comparison below relies on.
uuid id(unsigned n) {
  uuid value{};
  value.data[15] = static_cast<std::uint8_t>(n);
  value.data[0] = static_cast<std::uint8_t>(n >> 8) | 0x80;  // never nil
  return value;
}

std::vector<uuid> ids(unsigned from, unsigned count) {
  std::vector<uuid> out;
  for (unsigned i = 0; i < count; ++i) out.push_back(id(from + i));
  return out;
}

std::vector<uuid> slots(const connection_map& map) { return {map.begin(), map.end()}; }

TEST(Dandelionpp, ConstructionPicksDistinctStems) {
  const std::vector<uuid> out = ids(1, 10);
  std::set<uuid> seen_first;
  for (int round = 0; round < 50; ++round) {
    const connection_map map(out, 2);
    const auto stems = slots(map);
    ASSERT_EQ(stems.size(), 2u);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_NE(stems[0], stems[1]);
    for (const uuid& stem : stems) EXPECT_NE(std::find(out.begin(), out.end(), stem), out.end());
    seen_first.insert(stems[0]);
  }
  // If each of the ten connections is equally likely, 50 draws stay within three of them with a
  // chance of about 10^-24, so the bound does not fail by accident.
  EXPECT_GT(seen_first.size(), 3u) << "the first stem is drawn at random";

  // Fewer connections than stems: all of them, shuffled, nothing added.
  const connection_map few(ids(1, 3), 5);
  auto stems = slots(few);
  EXPECT_EQ(few.size(), 3u);
  // The slots come in random order, so they are sorted before being compared with the ascending
  // ids.
  std::sort(stems.begin(), stems.end());
  EXPECT_EQ(stems, ids(1, 3));
}

TEST(Dandelionpp, ZeroStemsAndTheRefusedCount) {
  // Without slots there is nothing to assign or to refill: sources get nil, and update reports no
  // change whatever it is given.
  connection_map empty(ids(1, 4), 0);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.stem_for_source(id(100)).is_nil());
  EXPECT_FALSE(empty.update(ids(1, 4)));
  EXPECT_FALSE(empty.update({}));
  EXPECT_TRUE(empty.stem_for_source(id(100)).is_nil());

  try {
    connection_map refused(ids(1, 2), std::numeric_limits<std::size_t>::max());
    FAIL() << "SIZE_MAX stems accepted";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("stems value cannot be max size_t"), std::string::npos);
    EXPECT_EQ(e.code(), std::errc::invalid_argument);
  }
}

TEST(Dandelionpp, UpdateAppendsAndRefills) {
  // One connection for two stems leaves room for a second. The update appends it behind the first,
  // which keeps its place.
  connection_map map(ids(1, 1), 2);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.update({id(1), id(2)}));
  EXPECT_EQ(slots(map), (std::vector<uuid>{id(1), id(2)}));

  // The same connections as the slots: nothing changes.
  EXPECT_FALSE(map.update({id(2), id(1), id(3)}));
  // id(3) is a spare: both stems are still connected, so it is not taken, and the order of the
  // list given does not move the slots.
  EXPECT_EQ(slots(map), (std::vector<uuid>{id(1), id(2)}));

  // A stem's connection goes; another takes its slot, and its sources follow.
  const uuid source = id(200);
  uuid first = map.stem_for_source(source);
  while (first != id(1)) {  // pin a source on slot 0 (new sources go to a least-used slot)
    map = connection_map(ids(1, 2), 2);
    first = map.stem_for_source(source);
  }
  const auto before = slots(map);
  // The map may have been rebuilt and shuffled above, so the position of id(1) is looked up here
  // and not assumed to be 0.
  const std::size_t slot = std::find(before.begin(), before.end(), id(1)) - before.begin();
  ASSERT_LT(slot, before.size());
  EXPECT_EQ(map.stem_for_source(source), id(1)) << "a vanished stem is returned until an update";
  EXPECT_TRUE(map.update({id(2), id(3)}));
  // id(2) already holds the other slot, so id(3) is the only candidate and the result does not
  // depend on chance.
  EXPECT_EQ(slots(map)[slot], id(3));
  EXPECT_EQ(slots(map)[1 - slot], id(2));
  EXPECT_EQ(map.stem_for_source(source), id(3)) << "the slot's sources follow without a new choice";
}

TEST(Dandelionpp, SourcesSpreadAndStick) {
  connection_map map(ids(1, 2), 2);
  const uuid a = map.stem_for_source(id(101));
  const uuid b = map.stem_for_source(id(102));
  // After the first source the stems carry 1 and 0 sources, so the second has no choice. The third
  // finds 1 and 1 and may go either way.
  EXPECT_NE(a, b) << "the second source goes to the unused stem";
  const uuid c = map.stem_for_source(id(103));
  EXPECT_TRUE(c == a || c == b);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(map.stem_for_source(id(101)), a);
    EXPECT_EQ(map.stem_for_source(id(102)), b);
    EXPECT_EQ(map.stem_for_source(id(103)), c);
  }

  // Both tie-break outcomes occur for the third source.
  std::map<bool, int> third_on_first;
  for (int round = 0; round < 60; ++round) {
    connection_map fresh(ids(1, 2), 2);
    const uuid x = fresh.stem_for_source(id(101));
    fresh.stem_for_source(id(102));
    ++third_on_first[fresh.stem_for_source(id(103)) == x];
  }
  // With an even chance, 60 rounds would all fall on the same side once in 2^59 runs.
  EXPECT_EQ(third_on_first.size(), 2u);
}

TEST(Dandelionpp, EmptiedSlotMovesItsSources) {
  connection_map map(ids(1, 2), 2);
  const uuid a = map.stem_for_source(id(101));
  const uuid b = map.stem_for_source(id(102));
  // a's connection goes and no other exists: a's sources move to b.
  EXPECT_TRUE(map.update({b}));
  // The map was built for two stems, but the size counts those it has now.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.stem_for_source(id(101)), b);
  EXPECT_EQ(map.stem_for_source(id(102)), b);
  // Everything goes: nil, and the source is forgotten.
  EXPECT_TRUE(map.update({}));
  EXPECT_EQ(map.size(), 0u);
  EXPECT_TRUE(map.stem_for_source(id(101)).is_nil());
  EXPECT_TRUE(map.stem_for_source(id(104)).is_nil());
  // A new connection fills slot 0 and the forgotten source is assigned anew.
  EXPECT_TRUE(map.update({id(7)}));
  EXPECT_EQ(map.stem_for_source(id(101)), id(7));
  (void)a;
}

TEST(Dandelionpp, CopyIsIndependent) {
  connection_map map(ids(1, 2), 2);
  const uuid a = map.stem_for_source(id(101));
  connection_map copy = map.copy();
  // Emptying the copy drops its stems and its sources; if the two maps shared any state, the
  // checks on the original would fail.
  EXPECT_TRUE(copy.update({}));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.stem_for_source(id(101)), a);
  EXPECT_TRUE(copy.stem_for_source(id(101)).is_nil());
}

}  // namespace
