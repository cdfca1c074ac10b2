/*
 * Copies the path macros into strings once and hands out references to them.
 */
#include "support/test_paths.h"

namespace test_support {
namespace {

struct build_paths {
  std::string data = KAVREL_TEST_DATA_DIR;
  std::string scripts = KAVREL_TEST_MODELS_DIR;
  std::string kavreld = KAVRELD_PATH;
  std::string chain_constants = KAVREL_MAKE_CHAIN_CONSTANTS;
};

const build_paths& paths() {
  // Built on the first call, thread-safely, so even the initializer of a static object in another
  // source file can use it.
  static const build_paths kept;
  return kept;
}

}  // namespace

const std::string& test_data_dir() { return paths().data; }
const std::string& test_models_dir() { return paths().scripts; }
const std::string& kavreld_path() { return paths().kavreld; }
const std::string& make_chain_constants_path() { return paths().chain_constants; }

}  // namespace test_support
