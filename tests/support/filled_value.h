// A plain value (key, hash, id) whose every byte is the one given: fixtures
// that must differ from each other and read plainly in a hex dump.
#pragma once

#include <cstring>

namespace test_support {

template <typename T>
T filled(unsigned char byte) {
  T value;
  std::memset(&value, byte, sizeof(value));
  return value;
}

}  // namespace test_support
