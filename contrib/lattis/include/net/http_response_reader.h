// The receiving half of one HTTP client exchange: it is fed what each read of
// the connection brings and fills one response record (status, version,
// header fields) while passing the body to a sink. Framing: none (1xx, 204,
// 304), Content-Length, chunked, or until the server closes.
//
// A server's bytes are as untrusted as a client's, so the reader bounds what
// it holds: the head to 100000 bytes, the body to a limit the caller sets
// for each response, and a chunk-size line to 4096 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "net/http_base.h"

namespace lattis {
namespace net_utils {
namespace http {

enum reply_state {
  reply_head = 0,
  reply_body_length = 1,
  reply_body_until_close = 2,
  reply_body_chunked = 3,
  reply_done = 4,
  reply_failed = 5,
};

enum chunk_state { chunk_size_line = 0, chunk_data = 1, chunk_end = 2 };

// Most bytes of a response head, its blank line included.
constexpr std::size_t HTTP_CLIENT_MAX_HEAD = 100000;
// Most bytes of one chunk-size line while its line feed is awaited.
constexpr std::size_t HTTP_CLIENT_MAX_CHUNK_LINE = 4096;

class http_response_reader {
 public:
  // Takes one body piece (and may empty it); false stops the body.
  using body_sink = std::function<bool(std::string& piece)>;
  // Sees the record once its head is analysed; false ends the exchange
  // after the head, as a success.
  using head_hook = std::function<bool(const http_response_info& reply)>;

  http_response_reader(http_response_info& reply, body_sink sink, head_hook on_header);

  // Prepares for one response whose body may hold at most `max_body` bytes.
  void start(std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max());
  // The bytes of one read; an empty block means the server ended the stream.
  void feed(std::string block);

  reply_state state() const noexcept { return m_state; }
  bool finished() const noexcept { return m_state == reply_done || m_state == reply_failed; }
  // Whether the response's Connection field is exactly "close" (any case).
  bool asks_to_close() const;
  // The exchange ended before its body did (on_header or the sink stopped
  // it): the rest of the response is still in the connection.
  bool left_bytes_unread() const noexcept { return m_left_unread; }

 private:
  bool take_head(std::string& block);
  bool analyse_head();
  bool analyse_status_line();
  void take_body_by_length(std::string& block);
  void take_chunked(std::string& block);
  bool deliver(std::string& piece);
  void fail() { m_state = reply_failed; }

  http_response_info& m_reply;
  const body_sink m_sink;
  const head_hook m_on_header;
  std::string m_head_buffer;
  std::size_t m_head_scanned = 0;
  std::uint64_t m_announced_length = 0;
  std::uint64_t m_len_in_remain = 0;
  std::uint64_t m_max_body = 0;
  std::uint64_t m_body_bytes = 0;
  reply_state m_state = reply_head;
  bool m_left_unread = false;
  chunk_state m_chunk_state = chunk_size_line;
  std::string m_chunk_buffer;
};

// The header fields of a response head (the status line removed).
bool parse_response_header(http_header_info& header, const std::string& head);

// A chunk-size line at the front of `buffer`: false for a malformed line;
// true with `complete` false while its end has not arrived.
bool get_chunk_head(std::string& buffer, std::uint64_t& size, bool& complete);

// Whether a Connection value begins, after white space, with "close".
bool is_close_value(const std::string& value);

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
