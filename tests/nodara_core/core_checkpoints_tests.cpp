/*
 * Starts cores on a harness whose clock is moved by hand and whose terminations are counted, and
 * tells from the highest checkpoint height whether a checkpoints file was read. One test follows
 * the rereading interval with a good and then a broken file; the other places a good file where it
 * must be ignored.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "nodara_core/core_test_support.h"

namespace {

using core_test::core_harness;

// The digit must be hexadecimal: 64 of them spell a 32-byte hash. The temporary stream closes the
// file at the end of the statement, so a core started next reads it whole.
void write_checkpoints(const std::string& path, std::uint64_t height, char digit) {
  std::ofstream(path) << "{\"hashlines\": [{\"height\": " << height << ", \"hash\": \"" << std::string(64, digit)
                      << "\"}]}";
}

// The main network reads its checkpoints file at start-up and then at most
// every 600 seconds; a file that cannot be loaded stops the node.
TEST(CoreCheckpoints, FileIsReadOnTheMainNetworkAtMostEveryTenMinutes) {
  core_harness h;
  write_checkpoints(h.dir / "checkpoints.json", 5, 'a');
  const auto vm = core_test::core_options(
      {"--data-dir", h.dir.path(), "--offline", "--check-updates", "disabled"});
  ASSERT_TRUE(h.core->init(vm, nullptr, nullptr, true));
  EXPECT_EQ(h.core->get_checkpoints().get_max_height(), 5u);

  std::ofstream(h.dir / "checkpoints.json") << "{ not a checkpoints file";
  h.machine.advance_seconds(599);
  EXPECT_TRUE(h.core->update_checkpoints(true));
  EXPECT_EQ(*h.machine.terminations, 0);

  // 599 + 1 = 600 seconds: the broken file is now read, the update fails and one termination is
  // counted.
  h.machine.advance_seconds(1);
  EXPECT_FALSE(h.core->update_checkpoints(true));
  EXPECT_EQ(*h.machine.terminations, 1);
}

TEST(CoreCheckpoints, TestNetworksAndDisabledDnsNeverReadThem) {
  struct case_t {
    const char* name;
    std::vector<std::string> args;
    bool allow_dns;
    std::string file;
  } cases[] = {
      {"testnet", {"--testnet", "--offline"}, true, "testnet/checkpoints.json"},
      {"stagenet", {"--stagenet", "--offline"}, true, "stagenet/checkpoints.json"},
      {"main network without DNS", {"--offline"}, false, "checkpoints.json"},
      {"main network, DNS checkpoints disabled", {"--offline", "--disable-dns-checkpoints"}, true, "checkpoints.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core_harness h;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--data-dir", h.dir.path(), "--check-updates", "disabled"});
    // An ofstream creates no directories, so the network's subdirectory has to exist before the
    // file is written.
    boost::filesystem::create_directories(boost::filesystem::path(h.dir / c.file).parent_path());
    write_checkpoints(h.dir / c.file, 5, 'a');
    ASSERT_TRUE(h.core->init(core_test::core_options(args), nullptr, nullptr, c.allow_dns));
    EXPECT_EQ(h.core->get_checkpoints().get_max_height(), 0u);
    EXPECT_TRUE(h.core->update_checkpoints(false));
  }
}

}  // namespace
