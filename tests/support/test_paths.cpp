#include "support/test_paths.h"

namespace test_support {

const std::string& test_data_dir() {
  static const std::string path = KAVREL_TEST_DATA_DIR;
  return path;
}

const std::string& test_scripts_dir() {
  static const std::string path = KAVREL_TEST_SCRIPTS_DIR;
  return path;
}

const std::string& kavreld_path() {
  static const std::string path = KAVRELD_PATH;
  return path;
}

const std::string& make_chain_constants_path() {
  static const std::string path = KAVREL_MAKE_CHAIN_CONSTANTS;
  return path;
}

}  // namespace test_support
