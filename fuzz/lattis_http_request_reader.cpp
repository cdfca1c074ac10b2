// Every byte the HTTP server reads comes from a stranger. The reader is fed
// the input split at a point the input chooses, then a second reader one byte
// per read (the path a slow client takes), then a third in pieces, taking
// requests only while its answers have room; none may crash, hold more
// than its limits allow or wait for a body its limit could not take, and
// their answers must be complete requests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_request_reader.h"

using lattis::net_utils::http::HTTP_MAX_HEADER_AREA;
using lattis::net_utils::http::HTTP_MAX_URI_LINE;
using lattis::net_utils::http::http_request_info;
using lattis::net_utils::http::http_request_reader;
using lattis::net_utils::http::method_none;
using lattis::net_utils::http::state_header;
using lattis::net_utils::http::state_request_line;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t MAX_REQUEST = 1048576;
  if (size < 1) return 0;
  const std::size_t split = data[0] % size;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto answer = [](http_request_info& request) {
    if (request.m_method == method_none || request.m_head_text.size() != request.m_head_size) __builtin_trap();
    if (request.m_head_size > HTTP_MAX_HEADER_AREA) __builtin_trap();
    return request.m_URI.size() % 7 != 3;  // some answers refuse
  };
  // After an accepted delivery, what waits for its line end is within its
  // limit, and so is a body still awaited.
  const auto check_held = [](const http_request_reader& reader) {
    if (reader.pending_bytes() > MAX_REQUEST) __builtin_trap();
    if (reader.awaited_body_bytes() > MAX_REQUEST) __builtin_trap();
    if (reader.state() == state_request_line && reader.pending_bytes() > HTTP_MAX_URI_LINE) __builtin_trap();
    if (reader.state() == state_header && reader.pending_bytes() > HTTP_MAX_HEADER_AREA) __builtin_trap();
  };
  http_request_reader split_reader(MAX_REQUEST, answer);
  std::size_t at = 0;
  for (const std::size_t piece : {split, input.size()}) {
    if (piece < at || piece > input.size()) continue;
    if (!split_reader.deliver(input.substr(at, piece - at))) break;
    check_held(split_reader);
    at = piece;
  }
  http_request_reader byte_reader(MAX_REQUEST, answer);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!byte_reader.deliver(std::string_view(input).substr(i, 1))) break;
    check_held(byte_reader);
  }
  // A reader whose answers fill a queue of a few places, drained a little
  // after each read: no request is answered without a place for its answer.
  const std::size_t places = 1 + data[0] % 3, chunk = 1 + data[0] % 97;
  std::size_t queued = 0;
  http_request_reader queue_reader(
      MAX_REQUEST,
      [&](http_request_info& request) {
        if (queued >= places) __builtin_trap();
        ++queued;
        return answer(request);
      },
      nullptr, [&] { return queued < places; });
  for (std::size_t i = 0; i < input.size(); i += chunk) {
    if (!queue_reader.deliver(std::string_view(input).substr(i, chunk))) break;
    queued -= std::min<std::size_t>(queued, 2);
    if (queue_reader.holds_requests() && !queue_reader.resume()) break;
    if (queue_reader.pending_bytes() > MAX_REQUEST + chunk) __builtin_trap();
  }
  return 0;
}
