// Runs a helper script of tests/scripts/ with Debian's system python3
// (KAVREL_PYTHON) and returns its standard output split into lines; the
// scripts compute reference values with independent implementations.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> run_python_script(const std::string& script, const std::string& args = {}) {
  const std::string command =
      std::string(KAVREL_PYTHON) + " " + KAVREL_TEST_SCRIPTS_DIR + "/" + script + " " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::vector<std::string> lines;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  const int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed with status " + std::to_string(status));
  return lines;
}

}  // namespace test_support
