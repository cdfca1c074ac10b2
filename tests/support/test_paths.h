// Where the tests find their data files, the models and oracles they check
// against (tests/models) and the programs they run. The absolute paths are compiled into test_paths.cpp alone: a path
// of the clone on a compiler's command line differs from one clone to the next,
// and would make every test file that sees it miss the shared compiler cache.
#pragma once

#include <string>

namespace test_support {

// tests/data, without a trailing slash.
const std::string& test_data_dir();
// tests/models, without a trailing slash.
const std::string& test_models_dir();
// The kavreld program of this build.
const std::string& kavreld_path();
// The program that prints the chain's own constants.
const std::string& make_chain_constants_path();

}  // namespace test_support
