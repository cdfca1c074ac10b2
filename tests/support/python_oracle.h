// Runs a helper script of tests/scripts/ with Debian's system python3
// (KAVREL_PYTHON) and returns its standard output split into lines; the
// scripts compute reference values with independent implementations.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

struct python_result {
  int status;  // the script's exit status, -1 when it did not exit normally
  std::vector<std::string> lines;
};

// For scripts whose exit status is part of the answer (checkers that list
// mismatches and then exit 1).
inline python_result run_python_script_status(const std::string& script, const std::string& args = {}) {
  const std::string command =
      std::string(KAVREL_PYTHON) + " " + KAVREL_TEST_SCRIPTS_DIR + "/" + script + " " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  python_result result{-1, {}};
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      result.lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) result.lines.push_back(line);
  const int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

inline std::vector<std::string> run_python_script(const std::string& script, const std::string& args = {}) {
  python_result result = run_python_script_status(script, args);
  if (result.status != 0)
    throw std::runtime_error(script + " " + args + " failed with status " + std::to_string(result.status));
  return std::move(result.lines);
}

// For models that read their cases from a file: writes `input` (one entry per
// line) into a fresh temporary folder, runs the script with `args` followed by
// the file's path, and removes the folder again.
inline std::vector<std::string> run_python_script_on_lines(const std::string& script,
                                                           const std::vector<std::string>& input,
                                                           const std::string& args = {}) {
  temp_dir dir;
  const std::string path = dir / "input.txt";
  {
    std::ofstream out(path);
    for (const std::string& line : input) out << line << '\n';
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  return run_python_script(script, args.empty() ? path : args + " " + path);
}

}  // namespace test_support
