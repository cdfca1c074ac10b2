// Standard output captured for one scope (the console writes its answers
// there); read it after what writes has finished.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace test_support {

class captured_stdout {
 public:
  captured_stdout() : m_saved(std::cout.rdbuf(m_out.rdbuf())) {}
  ~captured_stdout() { std::cout.rdbuf(m_saved); }
  captured_stdout(const captured_stdout&) = delete;
  captured_stdout& operator=(const captured_stdout&) = delete;
  std::string text() const { return m_out.str(); }

 private:
  std::ostringstream m_out;
  std::streambuf* m_saved;
};

}  // namespace test_support
