// The choice of curve backend at start-up: each setting of KAVREL_CURVE_BACKEND, run in a
// child process of this program (the choice is made once per process), against what
// this processor has.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "crypto/curve_backend.h"
#include "support/child_process.h"

using crypto::curve_backend;

namespace {

// The backend a child of this program chose, with the setting given ("" for none).
std::string chosen_with(const std::string &setting)
{
  const std::string variable = "KAVREL_CURVE_BACKEND";
  std::vector<std::string> argv = {"/usr/bin/env"};
  if (setting.empty())
    argv.insert(argv.end(), {"-u", variable});
  else
    argv.push_back(variable + "=" + setting);
  argv.insert(argv.end(), {test_support::own_program_path(), "--gtest_also_run_disabled_tests",
                           "--gtest_filter=CurveBackendProbe.DISABLED_PrintsTheActiveBackend"});
  const test_support::child_result result = test_support::run_child(argv);
  EXPECT_EQ(result.status, 0) << setting;
  const std::string marker = "active backend: ";
  const std::size_t at = result.output.find(marker);
  if (at == std::string::npos) return "(none printed)";
  const std::size_t start = at + marker.size();
  return result.output.substr(start, result.output.find('\n', start) - start);
}

const char *name_if_available(curve_backend backend)
{
  return crypto::curve_backend_name(crypto::curve_backend_available(backend) ? backend : curve_backend::portable);
}

}  // namespace

// Run only by the test below, in a child.
TEST(CurveBackendProbe, DISABLED_PrintsTheActiveBackend)
{
  std::cout << "active backend: " << crypto::curve_backend_name(crypto::active_curve_backend()) << std::endl;
}

TEST(CurveBackend, EachSettingChoosesItsBackendWhereTheProcessorHasIt)
{
  const char *best =
      crypto::curve_backend_available(curve_backend::ifma) ? "ifma" : name_if_available(curve_backend::avx2);
  const struct {
    std::string setting;
    std::string expected;
  } cases[] = {
      {"", best},
      {"portable", "portable"},
      {"avx2", name_if_available(curve_backend::avx2)},
      {"ifma", name_if_available(curve_backend::ifma)},
      {"sse9", best},  // an unknown name changes nothing
      {"AVX2", best},
  };
  for (const auto &c : cases) EXPECT_EQ(chosen_with(c.setting), c.expected) << "setting \"" << c.setting << "\"";
}
