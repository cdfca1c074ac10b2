// The choice of curve backend at start-up: for processors of each set of features and
// each setting of KAVREL_CURVE_BACKEND, put to the choice through its seam, with what
// the node's start makes of the setting; the identity read off this processor against
// the kernel's; and each setting in a child process of this program (the choice is made
// once per process), against what this processor has.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/curve_backend.h"
#include "crypto/curve_backend_test_seam.h"
#include "support/child_process.h"

using crypto::curve_backend;
using crypto::curve_backend_test_seam::processor_identity;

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

processor_identity processor(const std::string &vendor, std::uint32_t signature, bool avx2, bool ifma)
{
  processor_identity cpu = crypto::curve_backend_test_seam::processor_with_signature(vendor, signature);
  cpu.has_avx2 = avx2;
  cpu.has_ifma = ifma;
  return cpu;
}

const std::string AMD = "AuthenticAMD", INTEL = "GenuineIntel";
// CPUID leaf 1 signatures (EAX) of real processors.
constexpr std::uint32_t ZEN3_MILAN = 0x00A00F11;  // family 19h, model 01h
constexpr std::uint32_t ZEN4_GENOA = 0x00A10F11;  // family 19h, model 11h
constexpr std::uint32_t ICE_LAKE_SP = 0x000606A6;  // family 06h, model 6Ah
constexpr std::uint32_t SKYLAKE = 0x000506E3;      // family 06h, model 5Eh
constexpr std::uint32_t BULLDOZER = 0x00600F12;    // family 15h, model 01h

// The first value of each "key : value" line of /proc/cpuinfo (the first processor's).
std::map<std::string, std::string> kernel_cpuinfo()
{
  std::map<std::string, std::string> fields;
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line) && !line.empty();) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t key_end = line.find_last_not_of(" \t", colon - 1);
    const std::string key = line.substr(0, key_end == std::string::npos ? 0 : key_end + 1);
    fields.emplace(key, colon + 2 <= line.size() ? line.substr(colon + 2) : "");
  }
  return fields;
}

bool has_flag(const std::string &flags, const std::string &flag)
{
  std::istringstream words(flags);
  for (std::string word; words >> word;)
    if (word == flag) return true;
  return false;
}

}  // namespace

// Each row: the backend a test program's choice takes, and what the node's start makes of
// the setting (taken, or refused: no such backend, or one the processor lacks).
TEST(CurveBackendChoice, TakesTheWidestCodeUnlessASettingForcesOne)
{
  using setting = crypto::curve_backend_setting;
  const struct {
    const char *what;
    processor_identity cpu;
    const char *value;  // nullptr: not set
    curve_backend expected;
    setting judged;
  } cases[] = {
      {"IFMA", processor(AMD, ZEN4_GENOA, true, true), nullptr, curve_backend::ifma, setting::not_set},
      {"IFMA", processor(INTEL, ICE_LAKE_SP, true, true), nullptr, curve_backend::ifma, setting::not_set},
      {"AVX2", processor(AMD, ZEN3_MILAN, true, false), nullptr, curve_backend::avx2, setting::not_set},
      {"AVX2", processor(INTEL, SKYLAKE, true, false), nullptr, curve_backend::avx2, setting::not_set},
      {"neither", processor(AMD, BULLDOZER, false, false), nullptr, curve_backend::portable, setting::not_set},
      {"forced", processor(AMD, ZEN3_MILAN, true, false), "portable", curve_backend::portable, setting::taken},
      {"forced", processor(AMD, ZEN3_MILAN, true, false), "avx2", curve_backend::avx2, setting::taken},
      {"forced", processor(INTEL, ICE_LAKE_SP, true, true), "avx2", curve_backend::avx2, setting::taken},
      {"forced", processor(INTEL, ICE_LAKE_SP, true, true), "portable", curve_backend::portable, setting::taken},
      {"forced", processor(INTEL, ICE_LAKE_SP, true, true), "ifma", curve_backend::ifma, setting::taken},
      {"forced", processor(AMD, BULLDOZER, false, false), "portable", curve_backend::portable, setting::taken},
      {"forced, lacking", processor(AMD, ZEN3_MILAN, true, false), "ifma", curve_backend::portable,
       setting::lacking},
      {"forced, lacking", processor(AMD, BULLDOZER, false, false), "avx2", curve_backend::portable,
       setting::lacking},
      {"forced, lacking", processor(AMD, BULLDOZER, false, false), "ifma", curve_backend::portable,
       setting::lacking},
      {"misspelt", processor(INTEL, ICE_LAKE_SP, true, true), "AVX2", curve_backend::ifma,
       setting::no_such_backend},
      {"misspelt", processor(INTEL, SKYLAKE, true, false), "sse9", curve_backend::avx2, setting::no_such_backend},
      {"misspelt", processor(INTEL, SKYLAKE, true, false), "avx2 ", curve_backend::avx2, setting::no_such_backend},
      {"misspelt", processor(AMD, BULLDOZER, false, false), "avx", curve_backend::portable,
       setting::no_such_backend},
      {"empty", processor(INTEL, ICE_LAKE_SP, true, true), "", curve_backend::ifma, setting::no_such_backend},
  };
  for (const auto &c : cases) {
    const std::string context = std::string(c.what) + ": " + c.cpu.vendor + " family " + std::to_string(c.cpu.family) +
                                " model " + std::to_string(c.cpu.model) + ", setting " +
                                (c.value ? "\"" + std::string(c.value) + "\"" : "(none)");
    EXPECT_EQ(crypto::curve_backend_name(crypto::curve_backend_test_seam::chosen_backend(c.cpu, c.value)),
              std::string(crypto::curve_backend_name(c.expected)))
        << context;
    EXPECT_EQ(static_cast<int>(crypto::curve_backend_test_seam::judged_setting(c.cpu, c.value)),
              static_cast<int>(c.judged))
        << context;
  }
}

TEST(CurveBackendChoice, FoldsTheExtendedFamilyAndModelIn)
{
  const struct {
    std::uint32_t signature;
    unsigned family, model;
  } cases[] = {
      {ZEN3_MILAN, 0x19, 0x01},
      {ZEN4_GENOA, 0x19, 0x11},
      {0x00800F12, 0x17, 0x01},  // Zen, EPYC 7001
      {0x00830F10, 0x17, 0x31},  // Zen 2, EPYC 7002
      {BULLDOZER, 0x15, 0x01},
      {ICE_LAKE_SP, 0x06, 0x6A},
      {SKYLAKE, 0x06, 0x5E},
      {0x00000F29, 0x0F, 0x02},  // Pentium 4: extended fields zero
      {0x00010543, 0x05, 0x04},  // below family 06h the extended model is not part of the model
      {0x0FF00F00, 0x10E, 0x00},  // the largest extended family
  };
  for (const auto &c : cases) {
    const processor_identity cpu = crypto::curve_backend_test_seam::processor_with_signature(AMD, c.signature);
    EXPECT_EQ(cpu.family, c.family) << std::hex << c.signature;
    EXPECT_EQ(cpu.model, c.model) << std::hex << c.signature;
  }
}

TEST(CurveBackendChoice, ReadsThisProcessorAsTheKernelDoes)
{
  std::map<std::string, std::string> kernel = kernel_cpuinfo();
  if (kernel.count("vendor_id") == 0) GTEST_SKIP() << "no x86 /proc/cpuinfo here";
  const processor_identity cpu = crypto::curve_backend_test_seam::this_processor();
  EXPECT_EQ(cpu.vendor, kernel["vendor_id"]);
  EXPECT_EQ(std::to_string(cpu.family), kernel["cpu family"]);
  EXPECT_EQ(std::to_string(cpu.model), kernel["model"]);
  const std::string &flags = kernel["flags"];
  EXPECT_EQ(cpu.has_avx2, has_flag(flags, "avx2"));
  EXPECT_EQ(cpu.has_ifma, has_flag(flags, "avx512f") && has_flag(flags, "avx512vl") && has_flag(flags, "avx512ifma"));
}

// Run only by the test below, in a child.
TEST(CurveBackendProbe, DISABLED_PrintsTheActiveBackend)
{
  std::cout << "active backend: " << crypto::curve_backend_name(crypto::active_curve_backend()) << std::endl;
}

TEST(CurveBackend, EachSettingChoosesItsBackendWhereTheProcessorHasIt)
{
  const std::string chosen = crypto::curve_backend_name(
      crypto::curve_backend_test_seam::chosen_backend(crypto::curve_backend_test_seam::this_processor(), nullptr));
  const struct {
    std::string setting;
    std::string expected;
  } cases[] = {
      {"", chosen},
      {"portable", "portable"},
      {"avx2", name_if_available(curve_backend::avx2)},
      {"ifma", name_if_available(curve_backend::ifma)},
      {"sse9", chosen},  // an unknown name changes nothing
      {"AVX2", chosen},
  };
  for (const auto &c : cases) EXPECT_EQ(chosen_with(c.setting), c.expected) << "setting \"" << c.setting << "\"";
}
