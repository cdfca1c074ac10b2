#include "p2p/dns_blocklist.h"

#include <sstream>

#include "net/parse.h"

namespace nodetool {

blocklist_pieces parse_dns_blocklist(const std::vector<std::string>& records) {
  blocklist_pieces out;
  for (const std::string& record : records) {
    std::size_t begin = 0;
    while (begin <= record.size()) {
      std::size_t end = record.find(';', begin);
      if (end == std::string::npos) end = record.size();
      const std::string piece = record.substr(begin, end - begin);
      begin = end + 1;
      if (piece.empty()) continue;
      const auto subnet = net::parse_ipv4_subnet(piece, false);
      if (subnet) {
        out.subnets.push_back(*subnet);
        continue;
      }
      const auto address = net::parse_network_address(piece, 0);
      if (address) {
        out.hosts.push_back(*address);
        continue;
      }
      std::ostringstream why;
      why << address.error();
      out.refused.emplace_back(piece, why.str());
    }
  }
  return out;
}

}  // namespace nodetool
