// Runs a server script of tests/scripts/ with Debian's system python3 in the
// background: the script prints "PORT <n>" once it listens, then one line per
// event; `finish` collects the lines until the script exits.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

class python_server {
 public:
  explicit python_server(const std::string& script_and_args) {
    const std::string command =
        std::string(KAVREL_PYTHON) + " " + KAVREL_TEST_SCRIPTS_DIR + "/" + script_and_args;
    m_pipe = ::popen(command.c_str(), "r");
    if (!m_pipe) throw std::runtime_error("cannot run " + command);
    const std::string first = read_line();
    if (first.rfind("PORT ", 0) != 0) {
      finish();
      throw std::runtime_error("server did not start: " + first);
    }
    m_port = first.substr(5);
  }
  ~python_server() { finish(); }
  python_server(const python_server&) = delete;
  python_server& operator=(const python_server&) = delete;

  const std::string& port() const { return m_port; }

  // Every line after the port, once the script has ended.
  std::vector<std::string> finish() {
    if (m_pipe) {
      for (std::string line = read_line(); !line.empty() || !std::feof(m_pipe); line = read_line())
        if (!line.empty()) m_lines.push_back(line);
      ::pclose(m_pipe);
      m_pipe = nullptr;
    }
    return m_lines;
  }

 private:
  std::string read_line() {
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), m_pipe)) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        return line;
      }
    }
    return line;
  }

  FILE* m_pipe = nullptr;
  std::string m_port;
  std::vector<std::string> m_lines;
};

}  // namespace test_support
