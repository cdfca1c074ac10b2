// The runner of the reference scripts hands every argument over as it is,
// without a shell: paths with spaces and quotes (a TMPDIR of "/tmp/my files")
// and text that a shell would expand reach the script unchanged.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace {

using test_support::python_args;

// Points TMPDIR elsewhere for one scope.
class tmpdir_scope {
 public:
  explicit tmpdir_scope(const std::string& folder) {
    const char* old = ::getenv("TMPDIR");
    m_had = old != nullptr;
    if (m_had) m_old = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~tmpdir_scope() {
    if (m_had) ::setenv("TMPDIR", m_old.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  tmpdir_scope(const tmpdir_scope&) = delete;
  tmpdir_scope& operator=(const tmpdir_scope&) = delete;

 private:
  bool m_had = false;
  std::string m_old;
};

TEST(PythonOracle, ArgumentsReachTheScriptUnchanged) {
  const python_args args = {"plain", "two words", "it's", "\"double\"", "$HOME", "`id`", "a;b", "*", "", "-x", "  "};
  python_args call = {"echo"};
  call.insert(call.end(), args.begin(), args.end());
  EXPECT_EQ(test_support::run_python_script("echo_args.py", call), args);
}

TEST(PythonOracle, ExitStatusIsReported) {
  EXPECT_EQ(test_support::run_python_script_status("echo_args.py", {"exit", "0"}).status, 0);
  EXPECT_EQ(test_support::run_python_script_status("echo_args.py", {"exit", "3"}).status, 3);
  EXPECT_THROW(test_support::run_python_script("echo_args.py", {"exit", "1"}), std::runtime_error);
}

TEST(PythonOracle, InputFilesWorkUnderATemporaryFolderWithSpacesAndQuotes) {
  test_support::temp_dir outer;
  const std::string folder = outer / "my files 'quoted' $x";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  tmpdir_scope scope(folder);
  const std::vector<std::string> input = {"first line", "second 'line'"};
  EXPECT_EQ(test_support::run_python_script_on_lines("echo_args.py", input, {"cat"}), input);
}

}  // namespace
