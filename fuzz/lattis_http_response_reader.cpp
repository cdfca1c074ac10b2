// Answers come from servers the node calls (bootstrap nodes, update hosts):
// the reader must take any bytes, split anywhere, and hold no more than its
// head and body limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http_response_reader.h"

using lattis::net_utils::http::http_response_info;
using lattis::net_utils::http::http_response_reader;
using lattis::net_utils::http::reply_done;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t MAX_BODY = 4096;
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const bool close_at_end = data[1] & 1;
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  http_response_info reply;
  std::uint64_t body = 0;
  http_response_reader reader(
      reply,
      [&body](std::string& part) {
        body += part.size();
        part.clear();
        return true;
      },
      [](const http_response_info&) { return true; });
  reader.start(MAX_BODY);
  for (std::size_t at = 0; at < input.size() && !reader.finished(); at += piece) reader.feed(input.substr(at, piece));
  if (close_at_end) reader.feed(std::string());
  if (body > MAX_BODY) __builtin_trap();
  if (reader.state() == reply_done && reply.m_status_code != 0 && (reply.m_status_code < 100 || reply.m_status_code > 999))
    __builtin_trap();
  return 0;
}
