// Update-record selection on arbitrary agreed record sets (one record per line
// of the input), as the majority look-up may hand them over: whatever is chosen
// must come from a well-formed record of the asked software and build tag, and
// its download address must keep the version inside the file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "check.h"
#include "common/updates.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::set<std::string> agreed;  // the look-up hands over a set in ascending order
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = input.find('\n', start);
    agreed.insert(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::vector<std::string> records(agreed.begin(), agreed.end());

  std::string version = "unset", hash = "unset";
  if (!tools::select_update(records, "kavreld", "linux-x64", version, hash)) {
    check(version == "unset" && hash == "unset");
    return 0;
  }
  check(agreed.count("kavreld:linux-x64:" + version + ":" + hash) == 1);
  check(hash.size() == 64 && !version.empty());
  const std::string url = tools::get_update_url("kavreld", "", "linux-x64", version, true);
  const std::string file = url.substr(url.rfind('/') + 1);
  check(file == "kavreld-linux-x64-v" + version + ".tar.bz2");
  check(url.find_first_of("?#") == std::string::npos);
  return 0;
}
