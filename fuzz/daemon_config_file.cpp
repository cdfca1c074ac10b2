// The configuration file reader on arbitrary text, against kavreld's real
// option groups: it refuses or stores, and what it stores is only ever a
// "Settings" option (never one of the command line only, such as detach).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "check.h"
#include "daemon/config_file.h"
#include "daemon/option_groups.h"

namespace {
using fuzz_support::check;

// Built once: registering every part's options is the slow part. Never
// destroyed, so no exit-time teardown order matters.
const daemonize::option_groups& groups() {
  static const daemonize::option_groups* const built = new daemonize::option_groups;
  return *built;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream errors;
  boost::program_options::variables_map vm;
  bool stored = false;
  try {
    stored = daemonize::read_config(in, groups(), vm, errors);
  } catch (const std::exception&) {
    return 0;  // a line or value the option parser refuses
  }
  check(stored == errors.str().empty());
  if (stored)
    for (const auto& [name, value] : vm) check(groups().settings.find_nothrow(name, false) != nullptr);
  return 0;
}
