// A fault of the disk under a store's map (a page the file no longer holds
// faults as an unreadable page does) ends the process with status 1 and a
// line naming the file and why; a fault outside every guarded map, or one
// sent by kill, keeps the default action and kills the process by SIGBUS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "blockchain_db/lmdb/lmdb_map_fault.h"
#include "store_fixture.h"

namespace {

using nodara::lmdb_map_fault::fault_words;
using nodara::lmdb_map_fault::guard;
using store_test::scratch_dir;

struct ended {
  int status;
  std::string output;  // what the child wrote to its standard error
};

// Runs `body` in a child whose standard error is kept, with the fault's
// default action, as a process starts.
ended in_child(const std::function<void()>& body) {
  int out[2];
  if (::pipe(out) != 0) return {-1, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGBUS, SIG_DFL);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  std::string output;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {status, output};
}

TEST(LmdbMapFault, FaultInAGuardedMapIsSaidAndEndsWithStatusOne) {
  const long page = ::sysconf(_SC_PAGESIZE);
  enum class kind { guarded_read, guarded_write, outside, cleared, sent };
  const struct {
    kind what;
    bool says;  // exits 1 with the line, or else dies by SIGBUS
  } cases[] = {
      {kind::guarded_read, true}, {kind::guarded_write, true}, {kind::outside, false},
      {kind::cleared, false},     {kind::sent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.what));
    scratch_dir dir;
    const std::string file = dir.str("data.mdb");
    const bool writable = c.what == kind::guarded_write;
    const ended e = in_child([&] {
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
      if (fd < 0 || ::ftruncate(fd, 2 * page) != 0) ::_exit(90);
      auto* map = static_cast<volatile char*>(
          ::mmap(nullptr, 2 * page, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0));
      if (map == MAP_FAILED) ::_exit(91);
      const auto begin = reinterpret_cast<std::uintptr_t>(map);
      guard g;
      // A guard of another map's pages only, for the fault outside.
      g.place(c.what == kind::outside ? begin + 2 * page : begin, 2 * page, file, writable);
      if (c.what == kind::cleared) g.clear();
      // The file loses its pages: the map's next touch of one faults.
      if (::ftruncate(fd, 0) != 0) ::_exit(92);
      if (c.what == kind::sent) ::raise(SIGBUS);
      if (writable)
        map[page] = 1;
      else
        (void)map[page];
      ::_exit(93);
    });
    if (c.says) {
      ASSERT_TRUE(WIFEXITED(e.status)) << e.output;
      EXPECT_EQ(WEXITSTATUS(e.status), 1);
      EXPECT_NE(e.output.find("\tFATAL\tblockchain.db.lmdb\t"), std::string::npos) << e.output;
      EXPECT_NE(e.output.find(fault_words(file, writable)), std::string::npos) << e.output;
      EXPECT_EQ(e.output.back(), '\n');
    } else {
      ASSERT_TRUE(WIFSIGNALED(e.status)) << "exit status " << WEXITSTATUS(e.status) << ": " << e.output;
      EXPECT_EQ(WTERMSIG(e.status), SIGBUS);
      EXPECT_EQ(e.output, "");
    }
  }
}

TEST(LmdbMapFault, WordsNameTheFileAndWhy) {
  EXPECT_EQ(fault_words("/d/lmdb/data.mdb", false),
            "The store's file /d/lmdb/data.mdb could not be read where the node maps it: an I/O error of its disk. "
            "The node cannot go on and stops; what the store committed stays as it was, and the disk is to be "
            "checked before the next start");
  EXPECT_NE(fault_words("/d/lmdb/data.mdb", true)
                .find("could not be read or written where the node maps it: an I/O error of its disk, or no space "
                      "left on it for a page written for the first time."),
            std::string::npos);
}

}  // namespace
