/*
 * Turns the raw bytes of an HTTP response, handed over in blocks of any size, into a parsed header
 * and body pieces passed to a sink. A call to start resets everything for one reply; feed then
 * takes the blocks, an empty one standing for the end of the stream. The head is gathered up to
 * its blank line, analysed and shown to the optional header hook. The analysis chooses how the
 * body is read: by length, in chunks, until close, or not at all. m_state carries that choice from
 * one feed to the next, and the limit given to start bounds the body in each case.
 */
#include "net/http_response_reader.h"

#include <regex>
#include <string_view>
#include <utility>

#include "http_ascii.h"
#include "net/http_request_reader.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.http"

namespace lattis {
namespace net_utils {
namespace http {
namespace {

using ascii::is_digit;
using ascii::is_hex;
using ascii::is_white;
using ascii::lower;

std::string lowered(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

unsigned hex_value(char c) {
  if (is_digit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(lower(c) - 'a' + 10);
}

// A decimal number of at most `max` at `pos`, advancing it.
bool read_decimal(const std::string& text, std::size_t& pos, std::uint64_t max, std::uint64_t& out) {
  // On failure out is untouched but pos may already have moved, so a caller has to give up rather
  // than try again from pos.
  if (pos >= text.size() || !is_digit(text[pos])) return false;
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    // Testing after each digit keeps value far from overflow: with a max of 999, "1000" is refused
    // at its fourth digit.
    if (value > max) return false;
    ++pos;
  }
  out = value;
  return true;
}

// Leading white space, then hexadecimal digits within 64 bits.
bool parse_hex_size(std::string_view text, std::uint64_t& size) {
  std::size_t pos = 0;
  while (pos < text.size() && is_white(text[pos])) ++pos;
  if (pos == text.size() || !is_hex(text[pos])) return false;
  std::uint64_t value = 0;
  for (; pos < text.size() && is_hex(text[pos]); ++pos) {
    // When the top four bits are in use, another shift would lose them. Leading zeros do not count
    // against the 64 bits.
    if (value >> 60) return false;
    value = (value << 4) | hex_value(text[pos]);
  }
  size = value;
  return true;
}

// A substring search, so a list such as "br, GZIP" is recognised too.
bool names_compression(const std::string& encoding) {
  const std::string value = lowered(encoding);
  return value.find("gzip") != std::string::npos || value.find("deflate") != std::string::npos;
}

bool is_multipart_body(const http_header_info& header) {
  // Compiled once, on the first call. The answer only selects which error analyse_head logs.
  static const std::regex pattern(
      R"re(^\s*multipart/([\w\-]+); boundary=(("(.*?)")|(\\"(.*?)\\")|([^\s;]*)))re",
      std::regex::icase | std::regex::ECMAScript);
  return std::regex_search(header.m_content_type, pattern);
}

}  // namespace

// Skips leading white space and compares five characters in any case, so " Close, x" counts.
bool is_close_value(const std::string& value) {
  std::size_t pos = 0;
  while (pos < value.size() && is_white(value[pos])) ++pos;
  return lowered(value.substr(pos, 5)) == "close";
}

// Stores the fields line by line until a blank line or until head ends right after a line feed. A
// last line without a line feed, or one that split_header_line refuses, fails the whole head,
// though the fields before it are already stored.
bool parse_response_header(http_header_info& header, const std::string& head) {
  MTRACE("http_stream_filter::parse_cached_header(*)");
  if (head.empty()) return true;
  std::size_t pos = 0;
  while (pos < head.size()) {
    const std::size_t lf = head.find('\n', pos);
    if (lf == std::string::npos) break;
    const std::string_view line(head.data() + pos, lf - pos);
    pos = lf + 1;
    if (line.empty() || line == "\r") return true;
    std::string_view name, value;
    if (!split_header_line(line, name, value)) break;
    store_header_field(header, name, value);
    if (pos == head.size()) return true;
  }
  MERROR("http_stream_filter::parse_cached_header() invalid header (" << head.size() << " bytes)");
  return false;
}

// Takes a chunk's size line off the front of buffer. True with complete still false means more
// bytes are needed and buffer is unchanged; false means the line is malformed. For "1a\r\n" size
// becomes 26 and four bytes are erased.
bool get_chunk_head(std::string& buffer, std::uint64_t& size, bool& complete) {
  complete = false;
  if (buffer.empty()) return true;
  std::size_t digits = 0, pos = 0;
  for (; pos < buffer.size() && buffer[pos] != '\n'; ++pos) {
    const char c = buffer[pos];
    if (is_hex(c))
      ++digits;
    else if (c != ' ' && c != '\r')
      return false;  // chunk extensions are refused
  }
  if (pos == buffer.size()) return true;
  if (!parse_hex_size(std::string_view(buffer).substr(0, digits), size)) return false;
  if (size != 0) {
    buffer.erase(0, pos + 1);
    complete = true;
    return true;
  }
  // The last chunk: only an empty line may follow, no trailer fields.
  std::size_t end = pos + 1;
  while (end < buffer.size() && buffer[end] == '\r') ++end;
  // The zero line stays in the buffer until its closing empty line has arrived, and is then parsed
  // again from the start. "0\r\n\r\n" goes as five bytes in one step.
  if (end == buffer.size()) return true;
  if (buffer[end] != '\n') {
    MERROR("http_stream_filter: Wrong last chunk terminator");
    return false;
  }
  buffer.erase(0, end + 1);
  complete = true;
  return true;
}

http_response_reader::http_response_reader(http_response_info& reply, body_sink sink, head_hook on_header)
    : m_reply(reply), m_sink(std::move(sink)), m_on_header(std::move(on_header)) {}

// Has to run before the first block of each reply, since feed ignores blocks once a reply is
// finished and the counters would carry over.
void http_response_reader::start(std::uint64_t max_body) {
  m_reply.clear();
  m_head_buffer.clear();
  m_head_scanned = 0;
  m_announced_length = 0;
  m_len_in_remain = 0;
  m_max_body = max_body;
  m_body_bytes = 0;
  m_state = reply_head;
  m_left_unread = false;
  m_chunk_state = chunk_size_line;
  m_chunk_buffer.clear();
}

bool http_response_reader::asks_to_close() const {
  const std::string& value = m_reply.m_header_info.m_connection;
  return !value.empty() && lowered(value) == "close";
}

// Takes blocks cut at any point: one may hold part of the head, or the end of the head together
// with the first body bytes.
void http_response_reader::feed(std::string block) {
  if (finished()) return;
  if (block.empty()) {
    // The server ended the stream: only a body read until close ends so.
    m_state = m_state == reply_body_until_close ? reply_done : reply_failed;
    return;
  }
  switch (m_state) {
    case reply_head:
      // take_head leaves in block only what followed the head, so those bytes go through the body
      // path at once instead of waiting for the next call.
      if (!take_head(block) || finished() || block.empty()) return;
      if (m_state == reply_body_length)
        take_body_by_length(block);
      else if (m_state == reply_body_chunked)
        take_chunked(block);
      else if (m_state == reply_body_until_close)
        deliver(block);
      return;
    case reply_body_length: take_body_by_length(block); return;
    case reply_body_until_close: deliver(block); return;
    case reply_body_chunked: take_chunked(block); return;
    case reply_done:
    case reply_failed: return;
  }
}

// Returns true only when the head is complete, accepted and not cancelled. On false, the state
// tells whether to wait for more or to stop.
bool http_response_reader::take_head(std::string& block) {
  m_head_buffer.append(block);
  block.clear();
  const std::size_t end = m_head_buffer.find("\r\n\r\n", m_head_scanned);
  if (end == std::string::npos) {
    // The terminator may be split between blocks, with up to three of its bytes already here. With
    // 10 bytes buffered the next search starts at 7, so nothing earlier is scanned twice.
    m_head_scanned = m_head_buffer.size() >= 3 ? m_head_buffer.size() - 3 : 0;
    if (m_head_buffer.size() > HTTP_CLIENT_MAX_HEAD) {
      MERROR("Response head longer than " << HTTP_CLIENT_MAX_HEAD << " bytes");
      fail();
    }
    return false;
  }
  // The check above sees only heads still without an end; this one catches a head whose end
  // arrives in the very block that takes it past the limit.
  if (end + 4 > HTTP_CLIENT_MAX_HEAD) {
    MERROR("Response head longer than " << HTTP_CLIENT_MAX_HEAD << " bytes");
    fail();
    return false;
  }
  // The body bytes must be copied out before the resize below cuts them off.
  block.assign(m_head_buffer, end + 4, std::string::npos);
  m_head_buffer.resize(end + 4);
  if (!analyse_head()) {
    fail();
    return false;
  }
  // The hook runs before any body byte reaches the sink. Its refusal ends the reply as done, not
  // failed, with m_left_unread set because the rest was not read.
  if (m_on_header && !m_on_header(m_reply)) {
    MDEBUG("Connection cancelled by on_header");
    m_state = reply_done;
    m_left_unread = true;
    return false;
  }
  m_head_buffer.clear();
  return true;
}

bool http_response_reader::analyse_status_line() {
  const auto refuse = [this] {
    MERROR("Invalid first response line (" << m_head_buffer.size() << " header bytes)");
    return false;
  };
  const std::string& text = m_head_buffer;
  if (text.compare(0, 5, "HTTP/") != 0) return refuse();
  std::size_t pos = 5;
  std::uint64_t major = 0, minor = 0, code = 0;
  constexpr std::uint64_t INT32_LIMIT = 2147483647;
  if (!read_decimal(text, pos, INT32_LIMIT, major) || pos >= text.size() || text[pos] != '.') return refuse();
  m_reply.m_version_major = static_cast<std::int32_t>(major);
  ++pos;
  if (!read_decimal(text, pos, INT32_LIMIT, minor) || pos >= text.size() || (text[pos] != ' ' && text[pos] != '\t'))
    return refuse();
  m_reply.m_version_minor = static_cast<std::int32_t>(minor);
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  // The limit of 999 and the floor of 100 admit only codes from 100 to 999, and white space must
  // follow the digits.
  if (!read_decimal(text, pos, 999, code) || code < 100 || pos >= text.size() || !is_white(text[pos]))
    return refuse();
  m_reply.m_status_code = static_cast<std::int32_t>(code);
  const std::size_t line_end = text.find_first_of("\r\n", pos);
  if (line_end == std::string::npos) return refuse();
  std::size_t after = line_end + 1;
  if (text[line_end] == '\r') {
    if (after >= text.size() || text[after] != '\n') return refuse();
    ++after;
  }
  // With the status line gone, parse_response_header meets only field lines and the closing blank
  // line.
  m_head_buffer.erase(0, after);
  return true;
}

// Decides how the body ends. The order of the tests matters: status codes without a body come
// first, then Transfer-Encoding, then Content-Length, and last a connection that closes.
bool http_response_reader::analyse_head() {
  m_reply.clear();
  analyse_status_line();  // a refused line stays and fails as a header line below
  if (!parse_response_header(m_reply.m_header_info, m_head_buffer)) {
    MERROR("http_stream_filter::analize_cached_reply_header_and_invoke_state(): failed to anilize reply header ("
           << m_head_buffer.size() << " bytes)");
    return false;
  }
  http_header_info& header = m_reply.m_header_info;
  if (names_compression(header.m_content_encoding)) MERROR("GZIP encoding not supported");

  // Set to zero here because the status test below reads it even when there is no Content-Length.
  m_announced_length = 0;
  const bool length_valid = !header.m_content_length.empty() &&
                            get_len_from_content_length(header.m_content_length, m_announced_length);
  const int code = m_reply.m_status_code;
  if (m_announced_length == 0 && ((code >= 100 && code <= 199) || code == 204 || code == 304)) {
    m_state = reply_done;
    return true;
  }
  // Tested before Content-Length, so a chunked reply ignores any announced length and is held to
  // the body limit chunk by chunk.
  if (!header.m_transfer_encoding.empty()) {
    header.m_transfer_encoding = lowered(header.m_transfer_encoding);
    if (header.m_transfer_encoding == "chunked") {
      m_state = reply_body_chunked;
      m_chunk_state = chunk_size_line;
      return true;
    }
    MERROR("Wrong Transfer-Encoding (" << header.m_transfer_encoding.size() << " bytes)");
    return false;
  }
  if (!header.m_content_length.empty()) {
    if (!length_valid) {
      MERROR("http_stream_filter::analize_cached_reply_header_and_invoke_state(): Failed to "
             "get_len_from_content_lenght() ("
             << header.m_content_length.size() << " bytes)");
      return false;
    }
    // Refuses an oversized body from its header alone, before the sink gets anything.
    if (m_announced_length > m_max_body) {
      MERROR("Response body of " << m_announced_length << " bytes exceeds the limit of " << m_max_body);
      return false;
    }
    if (m_announced_length == 0) {
      m_state = reply_done;
    } else {
      m_len_in_remain = m_announced_length;
      m_state = reply_body_length;
    }
    return true;
  }
  // Without a length or chunks, only the end of the stream can mark the end of the body, so the
  // reply must announce the close; otherwise it is refused.
  if (!header.m_connection.empty() && is_close_value(header.m_connection)) {
    m_state = reply_body_until_close;
    return true;
  }
  if (is_multipart_body(header))
    MERROR("Unsupported MULTIPART BODY.");
  else
    MERROR("Undefined transfer type, consider http_body_transfer_connection_close method ("
           << m_head_buffer.size() << " header bytes)");
  return false;
}

// Returns false for two reasons: the limit was passed, which also sets the failed state, or the
// sink refused the piece, which leaves the state to the caller.
bool http_response_reader::deliver(std::string& piece) {
  // Counted before the sink is called, so a piece that crosses the limit is not passed on.
  m_body_bytes += piece.size();
  if (m_body_bytes > m_max_body) {
    MERROR("Response body exceeds the limit of " << m_max_body << " bytes");
    fail();
    return false;
  }
  return m_sink(piece);
}

void http_response_reader::take_body_by_length(std::string& block) {
  if (block.size() > m_len_in_remain) {
    MERROR("m_len_in_remain >= recv_buff.size()");
    fail();
    return;
  }
  // Reduced before delivery so that m_left_unread below tells whether bytes beyond this block are
  // still due.
  m_len_in_remain -= block.size();
  if (!deliver(block)) {
    // A sink that stops early ends the reply as done, but a limit failure set by deliver must not
    // be overwritten.
    if (m_state != reply_failed) m_state = reply_done;
    m_left_unread = m_len_in_remain > 0;
    return;
  }
  if (m_len_in_remain == 0) m_state = reply_done;
}

// Each pass consumes bytes or returns, and an unfinished size line waits in m_chunk_buffer.
// "5\r\nhello\r\n0\r\n\r\n" gives the sink "hello", then the zero chunk ends the reply.
void http_response_reader::take_chunked(std::string& block) {
  m_chunk_buffer.append(block);
  block.clear();
  while (!m_chunk_buffer.empty()) {
    switch (m_chunk_state) {
      case chunk_size_line: {
        if (m_chunk_buffer[0] == '\n') {
          m_chunk_buffer.erase(0, 1);
          break;
        }
        // Skips the line end that closes the previous chunk's data. If the block ends after "\r",
        // the "\n" is dropped by the test above when it comes.
        if (m_chunk_buffer[0] == '\r') {
          m_chunk_buffer.erase(0, m_chunk_buffer.size() > 1 && m_chunk_buffer[1] == '\n' ? 2 : 1);
          break;
        }
        bool complete = false;
        if (!get_chunk_head(m_chunk_buffer, m_len_in_remain, complete)) {
          MERROR("http_stream_filter::handle_chunked(*) Failed to get length from chunked head ("
                 << m_chunk_buffer.size() << " bytes)");
          fail();
          return;
        }
        if (!complete) {
          // Bounds what is buffered while the end of the size line has not arrived.
          if (m_chunk_buffer.size() > HTTP_CLIENT_MAX_CHUNK_LINE) {
            MERROR("Chunk-size line longer than " << HTTP_CLIENT_MAX_CHUNK_LINE << " bytes");
            fail();
          }
          return;
        }
        // Written as a subtraction because adding a huge chunk size to m_body_bytes could wrap.
        // deliver keeps m_body_bytes within m_max_body, so the difference cannot go below zero.
        if (m_len_in_remain > m_max_body - m_body_bytes) {
          MERROR("Response body exceeds the limit of " << m_max_body << " bytes");
          fail();
          return;
        }
        m_chunk_state = chunk_data;
        if (m_len_in_remain == 0) {
          m_state = reply_done;
          return;
        }
        break;
      }
      case chunk_data: {
        std::string piece;
        if (m_chunk_buffer.size() > m_len_in_remain) {
          // The cast loses nothing, as the remaining length is smaller than the buffer's size
          // here.
          piece = m_chunk_buffer.substr(0, static_cast<std::size_t>(m_len_in_remain));
          m_chunk_buffer.erase(0, static_cast<std::size_t>(m_len_in_remain));
          m_len_in_remain = 0;
        } else {
          // The whole buffer belongs to this chunk, so it is handed on without a copy and left
          // empty, which ends the loop until the next block.
          piece.swap(m_chunk_buffer);
          m_len_in_remain -= piece.size();
        }
        if (!deliver(piece)) {
          fail();
          return;
        }
        if (m_len_in_remain == 0) m_chunk_state = chunk_size_line;
        break;
      }
      case chunk_end:
        m_state = reply_done;
        return;
    }
  }
}

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
