// Runs a helper script of tests/models/ with Debian's system python3
// (KAVREL_PYTHON) and returns its standard output split into lines; the
// scripts compute reference values with independent implementations.
// The script starts without a shell (support/child_process.h): each argument
// reaches it as it is.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace test_support {

// The arguments of a script, one element each.
using python_args = std::vector<std::string>;

// Splits `text` at runs of spaces: for arguments that are plain words (numbers,
// hex, keywords). Paths go as elements of their own, never through here.
inline python_args words(const std::string& text) {
  python_args out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// `first` (which may hold paths) followed by the plain words of `text`.
inline python_args with_words(python_args first, const std::string& text) {
  for (std::string& word : words(text)) first.push_back(std::move(word));
  return first;
}

struct python_result {
  int status;  // the script's exit status, -1 when it did not exit normally
  std::vector<std::string> lines;
};

// A script's lines as it printed them, for the message of a failed check.
inline std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// For scripts whose exit status is part of the answer (checkers that list
// mismatches and then exit 1).
inline python_result run_python_script_status(const std::string& script, const python_args& args = {}) {
  std::vector<std::string> argv{KAVREL_PYTHON, test_support::test_models_dir() + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  const child_result ran = run_child(std::move(argv));
  python_result result{ran.status, {}};
  std::size_t start = 0;
  while (start < ran.output.size()) {
    std::size_t end = ran.output.find('\n', start);
    if (end == std::string::npos) end = ran.output.size();
    result.lines.push_back(ran.output.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

inline std::vector<std::string> run_python_script(const std::string& script, const python_args& args = {}) {
  python_result result = run_python_script_status(script, args);
  if (result.status != 0) {
    std::string shown = script;
    for (const std::string& arg : args) shown += " " + arg;
    throw std::runtime_error(shown + " failed with status " + std::to_string(result.status));
  }
  return std::move(result.lines);
}

// For models that read their cases from a file: writes `input` (one entry per
// line) into a fresh temporary folder, runs the script with `args` followed by
// the file's path, and removes the folder again.
inline std::vector<std::string> run_python_script_on_lines(const std::string& script,
                                                           const std::vector<std::string>& input,
                                                           const python_args& args = {}) {
  temp_dir dir;
  const std::string path = dir / "input.txt";
  {
    std::ofstream out(path);
    for (const std::string& line : input) out << line << '\n';
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  python_args with_path = args;
  with_path.push_back(path);
  return run_python_script(script, with_path);
}

}  // namespace test_support
