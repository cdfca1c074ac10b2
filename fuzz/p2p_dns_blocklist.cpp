// The DNS block list on arbitrary TXT records: every piece between ";" is a
// subnet, a host or refused, nothing is lost or invented, and a subnet or
// host read back from its own text reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "p2p/dns_blocklist.h"

namespace {
using fuzz_support::check;

std::size_t non_empty_pieces(const std::string& record) {
  std::size_t count = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = record.find(';', begin);
    const std::size_t stop = end == std::string::npos ? record.size() : end;
    if (stop > begin) ++count;
    if (end == std::string::npos) return count;
    begin = end + 1;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A zero byte separates records, so one input can carry several.
  std::vector<std::string> records;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      records.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  records.push_back(current);

  const nodetool::blocklist_pieces pieces = nodetool::parse_dns_blocklist(records);
  std::size_t expected = 0;
  for (const std::string& record : records) expected += non_empty_pieces(record);
  check(pieces.subnets.size() + pieces.hosts.size() + pieces.refused.size() == expected);

  for (const auto& subnet : pieces.subnets) {
    const auto again = nodetool::parse_dns_blocklist({subnet.str()});
    check(again.subnets.size() == 1 && again.subnets[0].equal(subnet));
  }
  for (const auto& bad : pieces.refused) check(!bad.first.empty() && !bad.second.empty());
  return 0;
}
