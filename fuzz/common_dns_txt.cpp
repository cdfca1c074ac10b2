// The record converters and the payment-address reader on arbitrary record
// data, as a DNS answer may carry it; and the escaping every such text goes
// through before it reaches a log line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"
#include "common/dns_utils.h"
#include "common/log_escape.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string raw(bytes, size);

  const auto ipv4 = tools::ipv4_to_string(bytes, size);
  check(ipv4.has_value() == (size >= 4));
  if (ipv4) check(ipv4->size() >= 7 && ipv4->size() <= 15);
  const auto ipv6 = tools::ipv6_to_string(bytes, size);
  check(ipv6.has_value() == (size == 16));
  const auto tlsa = tools::tlsa_to_string(bytes, size);
  check(tlsa.has_value() == (size >= 4));
  if (tlsa) check(*tlsa == raw);

  const auto txt = tools::txt_to_string(bytes, size);
  check(txt.has_value() == (size >= 1));
  if (txt) {
    check(*txt == raw.substr(1));
    const std::string address = tools::dns_utils::address_from_txt_record(*txt);
    check(address.empty() || address.size() == 95 || address.size() == 106);
    if (!address.empty()) check(txt->find(address) != std::string::npos && address.find(';') == std::string::npos);
  }

  const std::size_t limit = size % 64;
  const std::string shown = tools::escape_for_log(raw, limit);
  check(shown.size() <= 4 * limit + 3);
  for (const char c : shown) check(c >= 0x20 && c < 0x7f);
  return 0;
}
