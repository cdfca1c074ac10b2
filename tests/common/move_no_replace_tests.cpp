// Moving a file to a name only where nothing is: on this machine's own file
// system, and through the seam for the systems and file systems that refuse
// the rename's flag or have no hard links.
#include "common/move_no_replace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "support/scratch_files.h"
#include "support/temp_dir.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Restores the system's calls when the test ends, however it ends.
struct scoped_move_calls {
  explicit scoped_move_calls(tools::move_file_calls calls) { tools::set_move_file_calls_for_test(std::move(calls)); }
  ~scoped_move_calls() { tools::set_move_file_calls_for_test(tools::system_move_file_calls()); }
  scoped_move_calls(const scoped_move_calls&) = delete;
  scoped_move_calls& operator=(const scoped_move_calls&) = delete;
};

TEST(MoveNoReplace, MovesOnlyWhereNothingIs) {
  temp_dir dir;
  write_file(dir / "source", "new");
  EXPECT_FALSE(tools::move_file_no_replace(dir / "source", dir / "target"));
  EXPECT_EQ(read_file(dir / "target"), "new");
  EXPECT_FALSE(boost::filesystem::exists(dir / "source"));

  // A file, or a link that points nowhere, keeps its name.
  write_file(dir / "source", "newer");
  boost::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  for (const std::string& taken : {dir / "target", dir / "dangling"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(tools::move_file_no_replace(dir / "source", taken), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "source"), "newer");
  }
  EXPECT_EQ(read_file(dir / "target"), "new");
  EXPECT_TRUE(boost::filesystem::is_symlink(dir / "dangling"));
  EXPECT_FALSE(boost::filesystem::exists(dir / "nowhere"));

  EXPECT_EQ(tools::move_file_no_replace(dir / "missing", dir / "other"), std::errc::no_such_file_or_directory);
}

// Each call of the seam either fails with its row's errno or, given 0, is
// the system's own; `link_errno` -1: the link must not be tried.
TEST(MoveNoReplace, LinkStandsInWhereTheRenameCannotRefuse) {
  const struct {
    const char* name;
    int rename_errno;
    int link_errno;
    bool target_taken;
    std::errc expected;  // std::errc{} for a move
  } rows[] = {
      {"the rename refuses a free name for nothing", 0, -1, false, std::errc{}},
      {"the file system does not take the flag", EINVAL, 0, false, std::errc{}},
      {"the system has no such call", ENOSYS, 0, false, std::errc{}},
      {"the rename finds the name taken", EEXIST, -1, true, std::errc::file_exists},
      {"the link finds the name taken", EINVAL, 0, true, std::errc::file_exists},
      {"the link is told the name is taken", ENOSYS, EEXIST, false, std::errc::file_exists},
      {"another file system", EXDEV, -1, false, std::errc::cross_device_link},
      {"no hard links either", EINVAL, EPERM, false, std::errc::operation_not_permitted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    temp_dir dir;
    write_file(dir / "source", "new");
    if (row.target_taken) write_file(dir / "target", "old");
    std::vector<std::string> calls;
    const tools::move_file_calls system = tools::system_move_file_calls();
    scoped_move_calls seam({[&](const char* source, const char* target) {
                              calls.push_back("rename");
                              if (row.rename_errno == 0) return system.rename_no_replace(source, target);
                              errno = row.rename_errno;
                              return -1;
                            },
                            [&](const char* source, const char* target) {
                              calls.push_back("link");
                              if (row.link_errno == 0) return system.link(source, target);
                              errno = row.link_errno;
                              return -1;
                            }});
    const std::error_code error = tools::move_file_no_replace(dir / "source", dir / "target");
    EXPECT_EQ(error, row.expected) << error.message();
    const std::vector<std::string> expected_calls =
        row.link_errno == -1 ? std::vector<std::string>{"rename"} : std::vector<std::string>{"rename", "link"};
    EXPECT_EQ(calls, expected_calls);
    const bool moved = row.expected == std::errc{};
    EXPECT_EQ(boost::filesystem::exists(dir / "source"), !moved);
    if (moved) {
      EXPECT_EQ(read_file(dir / "target"), "new");
    } else {
      EXPECT_EQ(read_file(dir / "source"), "new");
    }
    if (row.target_taken) {
      EXPECT_EQ(read_file(dir / "target"), "old");
    } else if (!moved) {
      EXPECT_FALSE(boost::filesystem::exists(dir / "target"));
    }
  }
}

}  // namespace
