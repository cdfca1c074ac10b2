// The ids the served-blocks walk remembers: a block is checked again only
// when the id recorded for its height is not the one it was found to hash
// to, a failed check remembers nothing, and every height the entries cover,
// at the edges of their chunks too, keeps its own id.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/verified_block_ids.h"

using nodara::verified_block_ids;

namespace {

// An id whose first 8 bytes are `key` (the part an entry keeps); `tail`
// fills the rest.
crypto::hash id_of(std::uint64_t key, std::uint8_t tail = 0) {
  crypto::hash id;
  for (std::size_t i = 0; i < sizeof(id.data); ++i) id.data[i] = static_cast<char>(tail);
  for (std::size_t i = 0; i < 8; ++i) id.data[i] = static_cast<char>(key >> (8 * i));
  return id;
}

// Whether check_once ran its check.
bool checked(verified_block_ids& ids, std::uint64_t height, const crypto::hash& id) {
  bool ran = false;
  ids.check_once(height, id, [&] { ran = true; });
  return ran;
}

struct step {
  std::uint64_t height;
  crypto::hash id;
  bool checked;  // the check runs
};

struct sequence {
  const char* name;
  std::vector<step> steps;
};

constexpr std::uint64_t CHUNK = verified_block_ids::CHUNK_HEIGHTS;
constexpr std::uint64_t LAST = verified_block_ids::MAX_HEIGHTS - 1;

const sequence SEQUENCES[] = {
    {"a block is checked once", {{7, id_of(1), true}, {7, id_of(1), false}, {7, id_of(1), false}}},
    {"another id at the height is checked, then takes its place",
     {{7, id_of(1), true}, {7, id_of(2), true}, {7, id_of(2), false}, {7, id_of(1), true}}},
    {"heights keep their own ids", {{7, id_of(1), true}, {8, id_of(1), true}, {7, id_of(1), false}}},
    {"the rest of the id is not kept", {{7, id_of(1, 0x00), true}, {7, id_of(1, 0xff), false}}},
    {"an id that begins with zeros is checked every time", {{7, id_of(0, 0xff), true}, {7, id_of(0, 0xff), true}}},
    {"the edges of a chunk",
     {{CHUNK - 1, id_of(1), true}, {CHUNK, id_of(2), true}, {CHUNK - 1, id_of(1), false}, {CHUNK, id_of(2), false}}},
    {"the last height kept", {{LAST, id_of(3), true}, {LAST, id_of(3), false}}},
    {"past the last height, checked every time", {{LAST + 1, id_of(3), true}, {LAST + 1, id_of(3), true}}},
};

TEST(VerifiedBlockIds, ABlockIsCheckedAgainOnlyUnderAnotherId) {
  for (const sequence& s : SEQUENCES) {
    SCOPED_TRACE(s.name);
    verified_block_ids ids;
    std::uint64_t expected_checks = 0;
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      const step& st = s.steps[i];
      EXPECT_EQ(checked(ids, st.height, st.id), st.checked) << "step " << i;
      expected_checks += st.checked ? 1 : 0;
    }
    EXPECT_EQ(ids.checks(), expected_checks);
  }
}

TEST(VerifiedBlockIds, AFailedCheckRemembersNothing) {
  verified_block_ids ids;
  for (int i = 0; i < 2; ++i)
    EXPECT_THROW(ids.check_once(7, id_of(1), [] { throw std::runtime_error("damaged"); }), std::runtime_error);
  EXPECT_TRUE(checked(ids, 7, id_of(1)));
  EXPECT_EQ(ids.checks(), 3u);
}

TEST(VerifiedBlockIds, ForgettingAllChecksEveryBlockAgain) {
  verified_block_ids ids;
  const std::uint64_t heights[] = {0, CHUNK + 3, LAST};
  for (const std::uint64_t h : heights) EXPECT_TRUE(checked(ids, h, id_of(h + 1)));
  ids.forget_all();
  for (const std::uint64_t h : heights) EXPECT_TRUE(checked(ids, h, id_of(h + 1))) << h;
  for (const std::uint64_t h : heights) EXPECT_FALSE(checked(ids, h, id_of(h + 1))) << h;
}

}  // namespace
