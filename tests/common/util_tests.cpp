/*
 * Exercises the process-level helpers: startup, the data folder, files and descriptors, the kind
 * of disk, and which addresses count as local or anonymous. The tests set up temporary folders,
 * environment variables, a forked child or replaced hooks, call a helper, and compare its result
 * and in places the captured log. The umask, the working directory, the path probe and the signal
 * callback belong to the whole process, so the tests that change them put them back themselves
 * before they end.
 */
#include "common/util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <stdexcept>
#include <boost/filesystem.hpp>

#include "support/log_capture.h"
#include "support/scratch_files.h"
#include "support/python_oracle.h"

using test_support::scoped_env;
using test_support::temp_dir;

// The log capture starts after on_startup, so the line looked for comes from
// unbound_built_with_threads itself. The returned flag picks the expected word, so the test holds
// for either build of the library.
TEST(Startup, OnStartupSucceeds) {
  EXPECT_TRUE(tools::on_startup());
  test_support::log_capture log;
  const bool threads = tools::unbound_built_with_threads();
  EXPECT_TRUE(log.contains(std::string("libunbound was built ") + (threads ? "with" : "without") + " threads"))
      << log.text();
}

// The names in the variables don't decide the outcome: the same two values survive the first call
// and are replaced in the second, once the probe throws.
TEST(Startup, UnusableLocaleFallsBackToC) {
  scoped_env lc_all("LC_ALL", "xx_XX.BOGUS");
  scoped_env lang("LANG", "xx_XX.BOGUS");

  tools::reset_locale_if_unusable();  // a usable locale is left alone
  EXPECT_STREQ(getenv("LC_ALL"), "xx_XX.BOGUS");
  EXPECT_STREQ(getenv("LANG"), "xx_XX.BOGUS");

  // The probe is a hook for the whole process, so it is reset right after the one call that needs
  // it to throw.
  tools::set_path_probe_for_test([] { throw std::runtime_error("locale::facet::_S_create_c_locale name not valid"); });
  tools::reset_locale_if_unusable();
  tools::set_path_probe_for_test(nullptr);
  EXPECT_STREQ(getenv("LC_ALL"), "C");
  EXPECT_STREQ(getenv("LANG"), "C");
}

TEST(Startup, OsVersionTextMatchesUname) {
  const auto lines = test_support::run_python_script("os_version.py");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(tools::os_version_text(), lines[0]);
}

// HOME is joined to the folder name as plain text. A trailing slash is therefore doubled, a
// relative HOME stays relative, and an unset or empty one is taken as "/", which gives
// "//.quessel".
TEST(DataDir, FollowsHome) {
  struct Case {
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/home/ann", "/home/ann/.quessel"},
      {nullptr, "//.quessel"},
      {"", "//.quessel"},
      {"relative/home", "relative/home/.quessel"},
      {"/home/ann/", "/home/ann//.quessel"},
  };
  for (const Case& c : cases) {
    scoped_env home("HOME", c.home);
    EXPECT_EQ(tools::get_default_data_dir(), c.expected) << (c.home ? c.home : "(unset)");
  }
}

// True means that the directory exists afterwards, whether this call made it or not; the log tells
// the two apart, since only the call that creates it writes a line.
TEST(DataDir, CreatesDirectoriesWithParents) {
  temp_dir dir;
  const std::string nested = dir / "a/b/c";
  test_support::log_capture log;
  EXPECT_TRUE(tools::create_directories_if_necessary(nested));
  EXPECT_TRUE(boost::filesystem::is_directory(nested));
  EXPECT_TRUE(log.contains("Created directory: " + nested)) << log.text();
  log.clear();
  EXPECT_TRUE(tools::create_directories_if_necessary(nested));  // already there, and nothing said
  EXPECT_EQ(log.text(), "");

  // A relative path is taken from the working directory.
  const auto cwd = boost::filesystem::current_path();
  boost::filesystem::current_path(dir.path());
  // The result is kept and checked after the working directory is restored, so that the rest of
  // the test runs from where it began.
  const bool relative_ok = tools::create_directories_if_necessary("rel/sub");
  boost::filesystem::current_path(cwd);
  EXPECT_TRUE(relative_ok);
  EXPECT_TRUE(boost::filesystem::is_directory(dir / "rel/sub"));

  // A regular file in the way, as the path itself or as a parent, fails.
  test_support::write_file(dir / "file", "x");
  // Existing isn't enough for success: the path is there but is no directory, and the failure is
  // logged with the path and a reason.
  EXPECT_FALSE(tools::create_directories_if_necessary(dir / "file"));
  EXPECT_TRUE(log.contains("Can't create directory: " + dir / "file" + ", err: ")) << log.text();
  EXPECT_FALSE(tools::create_directories_if_necessary(dir / "file/below"));
}

// A std::error_code converts to true when it holds an error, so EXPECT_FALSE here means that the
// rename worked.
TEST(Files, RenameReplacesTargetAndReportsErrno) {
  temp_dir dir;
  test_support::write_file(dir / "new", "new");
  test_support::write_file(dir / "old", "old");
  EXPECT_FALSE(tools::rename_file(dir / "new", dir / "old"));
  EXPECT_EQ(test_support::read_file(dir / "old"), "new");
  EXPECT_FALSE(boost::filesystem::exists(dir / "new"));

  // The value is an errno number only within the system category, so both are compared.
  const std::error_code missing = tools::rename_file(dir / "none", dir / "old");
  EXPECT_EQ(missing.value(), ENOENT);
  EXPECT_EQ(missing.category(), std::system_category());
}

// The reason a missing file is named with: never an empty error, which
// reads "Success".
TEST(Files, FindPathError) {
  temp_dir dir;
  test_support::write_file(dir / "file", "x");
  // Where the walk along the path stops decides the error: "none/below" fails at a component that
  // doesn't exist (ENOENT), "file/below" at one that exists but can't hold entries (ENOTDIR). A
  // directory counts as found just as a file does.
  const std::pair<std::string, int> cases[] = {
      {dir / "file", 0}, {dir.path(), 0}, {dir / "none", ENOENT}, {dir / "none/below", ENOENT},
      {dir / "file/below", ENOTDIR}, {"", ENOENT},
  };
  for (const auto& [path, expected] : cases) {
    const std::error_code error = tools::find_path_error(path);
    EXPECT_EQ(error.value(), expected) << path;
    EXPECT_EQ(error.category(), std::system_category()) << path;
  }
  EXPECT_EQ(tools::find_path_error(dir / "none").message(), "No such file or directory");
}

TEST(Files, RestrictNewFileModes) {
  temp_dir dir;
  // The umask is set to a known 022 first, and the old one is restored before the assertions,
  // since a failed ASSERT returns at once. Both files ask for 0666: the strict mask leaves 0600,
  // and switching it off leaves 0666, so the mask is then zero and not the 022 from before.
  const mode_t saved = umask(022);
  tools::restrict_new_file_modes(true);
  const int a = open((dir / "strict").c_str(), O_CREAT | O_WRONLY, 0666);
  tools::restrict_new_file_modes(false);
  const int b = open((dir / "open").c_str(), O_CREAT | O_WRONLY, 0666);
  umask(saved);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct stat sa, sb;
  fstat(a, &sa);
  fstat(b, &sb);
  close(a);
  close(b);
  EXPECT_EQ(sa.st_mode & 0777, 0600u);
  EXPECT_EQ(sb.st_mode & 0777, 0666u);
}

TEST(Files, CloseDescriptorsFrom) {
  // In a child, so that the test runner's own descriptors stay open.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Descriptors 20 and 21 lie on either side of the limit: closing from 21 must take 21 itself
    // and leave 20 and the standard error stream open. fcntl with F_GETFD gives -1 for a closed
    // descriptor.
    const int low = dup2(STDERR_FILENO, 20);
    const int high = dup2(STDERR_FILENO, 21);
    tools::close_descriptors_from(21);
    const bool ok = low == 20 && high == 21 && fcntl(20, F_GETFD) != -1 && fcntl(21, F_GETFD) == -1 &&
                    fcntl(STDERR_FILENO, F_GETFD) != -1;
    // An EXPECT in the child would be recorded only in the child's copy of the test state, so the
    // verdict travels in the exit status. _exit skips the exit handlers and buffered output
    // inherited from the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The answer has three states: rotating, not rotating, or no value when it can't be told. The fake
// sysfs tree needs the numbers of the device that really holds the data folder, as in
// "dev/block/8:1", because the helper looks them up from the path.
TEST(Files, RotatingDiskFromSysfs) {
  temp_dir sysfs, data;
  struct stat st;
  ASSERT_EQ(stat(data.path().c_str(), &st), 0);
  const std::string device =
      sysfs / ("dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  tools::set_sysfs_root_for_test(sysfs.path());

  EXPECT_FALSE(tools::is_rotating_disk(data.path().c_str()).has_value());  // nothing to tell by

  boost::filesystem::create_directories(device + "/queue");
  test_support::write_file(device + "/queue/rotational", "1\n");
  EXPECT_EQ(tools::is_rotating_disk(data.path().c_str()), std::optional<bool>(true));
  test_support::write_file(device + "/queue/rotational", "0\n");
  EXPECT_EQ(tools::is_rotating_disk(data.path().c_str()), std::optional<bool>(false));
  // Text other than the two figures gives no value instead of a guess, and so does a path that
  // doesn't exist.
  test_support::write_file(device + "/queue/rotational", "maybe\n");
  EXPECT_FALSE(tools::is_rotating_disk(data.path().c_str()).has_value());
  EXPECT_FALSE(tools::is_rotating_disk((data / "missing").c_str()).has_value());

  tools::set_sysfs_root_for_test("");
}

TEST(Addresses, LocalAddress) {
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"http://localhost:18081/json_rpc", true},
      {"localhost", true},
      {"node.localhost", true},
      {"http://127.0.0.1:18081", true},
      {"127.255.0.9", true},
      {"http://[::1]:18081/x", true},
      {"[::1]", true},
      {"LOCALHOST", false},
      {"localhost.example", false},
      {"example.org", false},
      {"128.0.0.1", false},
      {"[::2]", false},
      {"[::ffff:127.0.0.1]", false},
      {"host:70000", false},  // the URL splitter refuses it
      {"", false},            // empty host
      {"http:///path", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::is_local_address(c.address), c.local) << c.address;

  test_support::log_capture log;
  // A false result alone can't tell a refused address from a remote one, so the warning is checked
  // too.
  for (const char* refused : {"host:70000", ""}) {
    log.clear();
    EXPECT_FALSE(tools::is_local_address(refused));
    EXPECT_TRUE(log.contains(std::string("W Failed to determine whether address '") + refused +
                             "' is local, assuming not"))
        << log.text();
  }
  log.clear();
  EXPECT_FALSE(tools::is_local_address("example.org"));
  EXPECT_TRUE(log.contains("Failed to parse 'example.org' as IP address: ")) << log.text();
  EXPECT_TRUE(log.contains(". Considering it not local")) << log.text();

  // An address from an RPC client cannot forge a log line.
  log.clear();
  // The newline is logged as the four characters \x0a, so the text after it stays on the same
  // line.
  EXPECT_FALSE(tools::is_local_address("evil\n2026-01-01 00:00:00.000\tI forged"));
  EXPECT_TRUE(log.contains("Failed to parse 'evil\\x0a2026-01-01")) << log.text();
  EXPECT_FALSE(log.contains("\nI forged")) << log.text();
}

// The test is on the ending, dot included and in lower case: ".onion" alone passes, while "onion"
// and a name with ".onion" in its middle don't.
TEST(Addresses, OnionOrI2pHost) {
  struct Case {
    const char* host;
    bool anonymous;
  };
  const Case cases[] = {
      {"abcdef.onion", true}, {"abcdef.i2p", true},     {".onion", true}, {"abcdef.ONION", false},
      {"onion", false},       {"abcdef.onion.com", false}, {"", false},  {"i2p", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::is_onion_or_i2p_host(c.host), c.anonymous) << c.host;
}

TEST(Startup, SignalCallbackSlotStartsEmpty) {
  EXPECT_FALSE(tools::signal_callback());
  int seen = 0;
  // signal_callback returns the slot by reference, which lets it be assigned. The lambda refers to
  // the local seen, so the slot must be emptied before the test returns.
  tools::signal_callback() = [&seen](int sig) { seen = sig; };
  tools::signal_callback()(15);
  EXPECT_EQ(seen, 15);
  tools::signal_callback() = nullptr;
}
