// Every byte the HTTP server reads comes from a stranger. The reader is fed
// the input split at a point the input chooses, and must neither crash nor
// hold more than its limits allow; its answers must be complete requests.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http_request_reader.h"

using namespace lattis::net_utils::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t MAX_REQUEST = 1048576;
  if (size < 1) return 0;
  const std::size_t split = data[0] % size;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  http_request_reader reader(MAX_REQUEST, [](http_request_info& request) {
    if (request.m_method == method_none || request.m_head_text.size() != request.m_head_size) __builtin_trap();
    if (request.m_head_size > HTTP_MAX_HEADER_AREA) __builtin_trap();
    return request.m_URI.size() % 7 != 3;  // some answers refuse
  });
  std::size_t at = 0;
  for (const std::size_t piece : {split, input.size()}) {
    if (piece < at || piece > input.size()) continue;
    if (!reader.deliver(input.substr(at, piece - at))) break;
    if (reader.pending_bytes() > MAX_REQUEST) __builtin_trap();
    at = piece;
  }
  return 0;
}
