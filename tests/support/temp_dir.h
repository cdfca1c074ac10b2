// A fresh folder under the temporary folder ($TMPDIR when set, else /tmp), or
// under a given parent, removed with its contents when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {

inline std::string temp_folder() {
  const char* given = ::getenv("TMPDIR");
  return given && *given ? given : "/tmp";
}

class temp_dir {
 public:
  temp_dir() : temp_dir(temp_folder()) {}
  explicit temp_dir(const std::string& parent) {
    std::string pattern = parent + "/kavrel-test-XXXXXX";
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a folder like " + pattern);
    m_path = pattern;
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace test_support
