// URLs and request targets come from peers' HTTP requests and from the command
// line: the parsers must accept any bytes without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lattis::net_utils::http::url_content url;
  if (lattis::net_utils::parse_url(text, url) && url.port > 65535) __builtin_trap();
  lattis::net_utils::http::url_content bracketed;
  if (lattis::net_utils::parse_url_ipv6(text, bracketed) && bracketed.port > 65535) __builtin_trap();
  lattis::net_utils::http::uri_content uri;
  lattis::net_utils::parse_uri(text, uri);
  return 0;
}
