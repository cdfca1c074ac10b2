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
// A refusal's text: printable ASCII and line ends, of a size the file's
// length does not change (a quote holds at most LOG_ESCAPE_DEFAULT_LIMIT
// escaped bytes; the longest refusal, of a line whose name is empty, lists
// every option such a name could start).
bool printable_and_bounded(const std::string& refusal) {
  for (const char c : refusal)
    if ((c < ' ' || c > '~') && c != '\n') return false;
  return refusal.size() < 16 * 1024;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ostringstream errors;
  boost::program_options::variables_map vm;
  bool stored = false;
  try {
    stored = daemonize::read_config(text, groups(), vm, errors);
  } catch (const std::exception& e) {
    // A line or value the option parser refuses, quoted escaped and bounded.
    check(printable_and_bounded(e.what()));
    return 0;
  }
  check(stored == errors.str().empty());
  check(printable_and_bounded(errors.str()));
  if (stored)
    for (const auto& [name, value] : vm) check(groups().settings.find_nothrow(name, false) != nullptr);
  return 0;
}
