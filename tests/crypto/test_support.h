// Helpers shared by the crypto tests: running the Python reference scripts,
// reading their hex output, and the seed of randomized tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

// Runs tests/scripts/<script> under the system python with the given arguments and
// returns its standard output; fails the test when the script does not exit with 0.
inline std::string run_python(const std::string& script, const std::string& args) {
  const std::string command =
      std::string(KAVREL_PYTHON) + " " + KAVREL_TEST_SCRIPTS_DIR + "/" + script + " " + args;
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command << " failed";
  return output;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Bytes of a hex text ("-" stands for no bytes, as the scripts print it).
inline std::vector<uint8_t> from_hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (text == "-") return bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The seed of a randomized test: KAVREL_TEST_SEED when set (to replay a failure),
// otherwise a fresh one. Printed so a failing run can be replayed.
inline uint64_t test_seed() {
  uint64_t seed;
  if (const char* text = std::getenv("KAVREL_TEST_SEED")) {
    seed = std::strtoull(text, nullptr, 10);
  } else {
    std::random_device device;
    seed = (uint64_t(device()) << 32) | device();
  }
  std::printf("seed %llu (replay with KAVREL_TEST_SEED=%llu)\n", (unsigned long long)seed,
              (unsigned long long)seed);
  return seed;
}

}  // namespace test_support
