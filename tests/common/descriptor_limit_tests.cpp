// The limit of open files and the count of open descriptors, against what
// the kernel reports. Limits are set in a child: a lowered hard limit cannot
// be raised again without privilege.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "common/descriptor_limit.h"

namespace {

struct raise_case {
  rlim_t soft;
  rlim_t hard;
  std::uint64_t ceiling;
  rlim_t raised;  // the soft limit afterwards
};

// 0 when the child saw `raised` as its soft limit, the hard one unchanged,
// and the function reporting both; the failing step otherwise.
int raise_in_this_process(const raise_case& c) {
  const rlimit start{c.soft, c.hard};
  if (::setrlimit(RLIMIT_NOFILE, &start) != 0) return 10;
  const tools::descriptor_limit reported = tools::raise_descriptor_limit(c.ceiling);
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 11;
  if (now.rlim_cur != c.raised || now.rlim_max != c.hard) return 12;
  if (reported.soft != c.raised || reported.hard != c.hard) return 13;
  return 0;
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOneOrTheCeilingAndNeverLowered) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 4096) GTEST_SKIP() << "the hard limit here is below 4096";
  const raise_case cases[] = {
      {64, 128, 1048576, 128},   // up to the hard limit
      {64, 4096, 256, 256},      // up to the ceiling below it
      {300, 4096, 256, 300},     // above the ceiling already: kept
      {128, 128, 1048576, 128},  // at the hard limit already
  };
  for (const raise_case& c : cases) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) ::_exit(raise_in_this_process(c));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.soft << " " << c.hard << " " << c.ceiling;
  }
}

TEST(DescriptorLimit, OnlyDescriptorsBelowTheLimitAreCounted) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < 1000) GTEST_SKIP() << "the soft limit here is below 1000";
  const std::uint64_t before = tools::open_descriptors_below(500);
  const int low[] = {::dup(0), ::dup(0), ::dup(0)};
  const int high = ::fcntl(0, F_DUPFD, 900);
  ASSERT_GE(high, 900);
  EXPECT_EQ(tools::open_descriptors_below(500), before + 3);
  EXPECT_EQ(tools::open_descriptors_below(static_cast<std::uint64_t>(high) + 1), before + 4);
  for (const int fd : low) ::close(fd);
  ::close(high);
  EXPECT_EQ(tools::open_descriptors_below(500), before);
}

}  // namespace
