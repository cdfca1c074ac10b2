// The checkpoints file: which points it adds, and how a malformed file fails
// while keeping what was added before the failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "support/dns_fake_answers.h"
#include "support/log_capture.h"
#include "support/scratch_files.h"

using nodara::checkpoints;
using test_support::log_capture;

namespace {

// A point's digit fills its whole hash, so a mix-up between points shows at once. The digit has to
// be hexadecimal for the text to parse.
std::string hash_text(char digit) { return std::string(64, digit); }

// The height is pasted in without quotes, so "20" becomes a JSON number and "-20" a negative one.
// Rows that need a quoted height or a missing field write their entry by hand.
std::string line(const std::string& height, const std::string& hash) {
  return "{\"height\": " + height + ", \"hash\": \"" + hash + "\"}";
}

// Entries are joined as given, with no check, so a row can slip a malformed one between good ones.
// No entries at all gives {"hashlines": []}.
std::string hashlines(const std::vector<std::string>& lines) {
  std::string text = "{\"hashlines\": [";
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? ", " : "") + lines[i];
  return text + "]}";
}

}  // namespace

// Each row loads its file into a set that already holds a point at 10, then compares the result,
// the heights left in the set and, where given, a piece of the log. A false result does not mean
// an unchanged set: {10, 20} after a bad entry at 21 shows that 20 was kept and 22 was not
// reached.
TEST(CheckpointsJson, FilesAsATable) {
  struct Case {
    const char* name;
    std::string text;
    bool result;
    std::vector<std::uint64_t> heights;  // the hash points afterwards (a compiled-in one at 10 first)
    // Text the log must contain; an empty one skips the log check.
    const char* log;
  };
  const Case cases[] = {
      {"two points above the compiled-in one", hashlines({line("20", hash_text('2')), line("30", hash_text('3'))}),
       true, {10, 20, 30}, "Adding checkpoint height 20, hash=" },
      {"a point at the compiled-in height is ignored", hashlines({line("10", hash_text('9'))}), true, {10},
       "ignoring checkpoint height 10"},
      {"a point below it is ignored", hashlines({line("5", hash_text('5')), line("11", hash_text('b'))}), true,
       {10, 11}, "ignoring checkpoint height 5"},
      {"an empty object", "{}", true, {10}, "Adding checkpoints from blockchain hashfile"},
      {"an empty list", hashlines({}), true, {10}, "Hard-coded max checkpoint height is 10"},
      {"other keys are ignored", "{\"other\": 1, \"hashlines\": [" + line("12", hash_text('c')) + "]}", true,
       {10, 12}, ""},
      // A height in decimal text reads as that number; other text does not.
      {"a decimal text height", hashlines({"{\"height\": \"20\", \"hash\": \"" + hash_text('2') + "\"}"}), true,
       {10, 20}, ""},
      {"a text height", hashlines({"{\"height\": \"twenty\", \"hash\": \"" + hash_text('2') + "\"}"}), false,
       {10}, "Error loading checkpoints from "},
      {"a negative height", hashlines({line("-20", hash_text('2'))}), false, {10}, "Exception on unserializing: "},
      {"not JSON", "hashlines: 20", false, {10}, "Error loading checkpoints from "},
      {"cut short inside a text", "{\"hashlines\": [{\"height\": 20, \"hash\": \"2222", false, {10},
       "Error loading checkpoints from "},
      {"a missing hash fails as a hash", hashlines({line("20", hash_text('2')), "{\"height\": 21}",
                                                    line("22", hash_text('4'))}),
       false, {10, 20}, "Failed to parse checkpoint hash string"},
      {"a short hash stops the load, the points before it stay",
       hashlines({line("20", hash_text('2')), line("21", std::string(63, '3')), line("22", hash_text('4'))}), false,
       {10, 20}, ""},
      {"a point conflicting with an earlier one of the file",
       hashlines({line("20", hash_text('2')), line("20", hash_text('3'))}), false, {10, 20},
       "Checkpoint at given height already exists"},
  };
  for (const Case& c : cases) {
    test_support::temp_dir dir;
    const std::string path = dir / "checkpoints.json";
    test_support::write_file(path, c.text);
    checkpoints set;
    // This point is what the file's heights are measured against: 11 is added, while 10 and 5 are
    // ignored without failing the load. It is added before the capture begins, so the text looked
    // for comes from the load.
    ASSERT_TRUE(set.add_checkpoint(10, hash_text('1'), ""));
    log_capture log;
    EXPECT_EQ(set.load_checkpoints_from_json(path), c.result) << c.name << "\n" << log.text();
    // The points come out in ascending height order, so a row has to list its heights that way,
    // whatever order its file uses.
    std::vector<std::uint64_t> heights;
    for (const auto& point : set.get_hash_points()) heights.push_back(point.first);
    EXPECT_EQ(heights, c.heights) << c.name;
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.text();
    }
  }
}

// A missing file is told apart from a malformed one: the load succeeds, logs the fact and adds
// nothing, so having no checkpoints file is a normal state.
TEST(CheckpointsJson, AMissingFileIsNoFailure) {
  test_support::temp_dir dir;
  checkpoints set;
  log_capture log;
  EXPECT_TRUE(set.load_checkpoints_from_json(dir / "checkpoints.json"));
  EXPECT_TRUE(log.contains("Blockchain checkpoints file not found"));
  EXPECT_TRUE(set.get_hash_points().empty());
}

TEST(CheckpointsJson, PointsAreComparedWithTheSetAsTheLoadBegan) {
  // The first entry raises the highest point, yet the second, below it but
  // above the highest point when the load began, is still added.
  test_support::temp_dir dir;
  const std::string path = dir / "checkpoints.json";
  // The order 50, 40 matters. Both are above 10, but 40 would be dropped if the limit moved up to
  // 50 after the first entry.
  test_support::write_file(path, hashlines({line("50", hash_text('5')), line("40", hash_text('4'))}));
  checkpoints set;
  ASSERT_TRUE(set.add_checkpoint(10, hash_text('1'), ""));
  EXPECT_TRUE(set.load_checkpoints_from_json(path));
  // The three are 10, 40 and 50.
  EXPECT_EQ(set.get_hash_points().size(), 3u);

  // Loading it again adds nothing: every point is at or below the highest one.
  log_capture log;
  // The limit is now 50, so 40 and 50 are both ignored, and ignoring a point still counts as
  // success.
  EXPECT_TRUE(set.load_checkpoints_from_json(path));
  EXPECT_TRUE(log.contains("ignoring checkpoint height 40"));
}

TEST(CheckpointsJson, AllCheckpointsRunsTheFileAndDnsAndJoinsTheirResults) {
  test_support::temp_dir dir;
  const std::string path = dir / "checkpoints.json";
  test_support::write_file(path, "not JSON");
  checkpoints set;
  // No DNS answers at all: DNS adds nothing and does not fail, the file does.
  test_support::scripted_resolver resolver({});
  // One failing source is enough to make the joined result false, even though the other one
  // succeeds.
  EXPECT_FALSE(set.load_all_checkpoints(path, nodara::MAINNET, true));
  test_support::write_file(path, hashlines({line("3", hash_text('3'))}));
  EXPECT_TRUE(set.load_all_checkpoints(path, nodara::MAINNET, true));
  // The point at 3 is already in the set by now, so the file's entry is ignored and the call still
  // succeeds.
  EXPECT_TRUE(set.load_all_checkpoints(path, nodara::MAINNET, false));
}
