#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "common/replace_file.h"
#include "support/scratch_files.h"
#include "file_io_utils.h"
#include "support/log_capture.h"
#include "support/tmpfs_mount.h"

namespace {

TEST(ReplaceFile, NewAndReplacedFilesAreWhole) {
  test_support::temp_dir dir;
  const std::string path = dir / "state.json";
  ASSERT_TRUE(tools::replace_file_contents(path, "first", 0600));
  EXPECT_EQ(test_support::read_file(path), "first");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(tools::replace_file_contents(path, std::string(100000, 'x')));
  EXPECT_EQ(test_support::read_file(path), std::string(100000, 'x'));
  EXPECT_FALSE(lattis::file_io::file_exists(path + ".tmp"));
}

// Pieces written one after another make the file, which keeps its old
// contents until the commit; a replacement dropped without a commit leaves
// the old file and no temporary.
TEST(ReplaceFile, PiecesReplaceTheFileAtTheCommit) {
  test_support::temp_dir dir;
  const std::string path = dir / "state.bin";
  ASSERT_TRUE(tools::replace_file_contents(path, "old"));
  {
    tools::file_replacement dropped(path);
    ASSERT_TRUE(dropped.write("dropped", 7));
  }
  EXPECT_EQ(test_support::read_file(path), "old");
  EXPECT_FALSE(lattis::file_io::file_exists(path + ".tmp"));

  tools::file_replacement replacement(path, 0600);
  const std::string pieces[] = {"", std::string(300000, 'a'), "b", std::string(70000, 'c')};
  std::string whole;
  for (const std::string& piece : pieces) {
    ASSERT_TRUE(replacement.write(piece.data(), piece.size()));
    whole += piece;
    EXPECT_EQ(test_support::read_file(path), "old");
  }
  ASSERT_TRUE(replacement.commit());
  EXPECT_EQ(test_support::read_file(path), whole);
  EXPECT_FALSE(lattis::file_io::file_exists(path + ".tmp"));
  EXPECT_FALSE(replacement.write("late", 4)) << "a committed replacement takes nothing more";
  EXPECT_FALSE(replacement.commit());
  EXPECT_EQ(test_support::read_file(path), whole);
}

TEST(ReplaceFile, FailureLeavesTheOldFile) {
  test_support::temp_dir dir;
  test_support::log_capture log;
  // The temporary cannot be created in a folder that does not exist.
  EXPECT_FALSE(tools::replace_file_contents(dir / "missing/state.json", "new"));
  EXPECT_TRUE(log.contains("Failed to create ")) << log.text();
  tools::file_replacement uncreated(dir / "missing/state.json");
  EXPECT_FALSE(uncreated.good());
  EXPECT_FALSE(uncreated.write("new", 3));
  EXPECT_FALSE(uncreated.commit());

  // The rename cannot replace a folder: the temporary is removed again.
  const std::string path = dir / "folder";
  ASSERT_TRUE(boost::filesystem::create_directory(path));
  test_support::write_file(path + "/inside", "kept");
  EXPECT_FALSE(tools::replace_file_contents(path, "new"));
  EXPECT_TRUE(log.contains("Failed to replace ")) << log.text();
  EXPECT_EQ(test_support::read_file(path + "/inside"), "kept");
  EXPECT_FALSE(lattis::file_io::file_exists(path + ".tmp"));
}

// A full disk (the peer lists and the payment state are written this way):
// the replacement fails with the system's reason, the old file stays whole
// and no temporary is left, whether the bytes fail as they are written or
// only when they are flushed.
TEST(ReplaceFile, AFullDiskLeavesTheOldFile) {
  test_support::temp_dir dir;
  test_support::tmpfs_mount small(dir.path(), "16k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::string path = dir / "p2pstate.bin";
  const std::string old(3000, 'o');
  ASSERT_TRUE(tools::replace_file_contents(path, old));
  small.fill("filler");
  for (const std::size_t size : {std::size_t(10), std::size_t(100000)}) {
    SCOPED_TRACE(size);
    test_support::log_capture log;
    EXPECT_FALSE(tools::replace_file_contents(path, std::string(size, 'n')));
    EXPECT_TRUE(log.contains("No space left on device")) << log.text();
    EXPECT_EQ(test_support::read_file(path), old);
    EXPECT_FALSE(lattis::file_io::file_exists(path + ".tmp"));
  }
}

}  // namespace
