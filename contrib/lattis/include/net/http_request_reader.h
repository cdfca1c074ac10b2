// The receiving half of the HTTP server's per-connection handler: it is fed
// the bytes of one connection as they arrive and cuts them into requests
// (request line, header area, a body whose length Content-Length gives), each
// handed to an answer function in arrival order. It knows nothing of sockets,
// so the connection handler, tests and the fuzz target drive it alike.
//
// It never answers with an error status of its own: a malformed, ambiguous or
// oversized request puts it into the failed state, and the delivery that found
// the fault returns false, which ends the connection. A request whose header
// declares a body that would take it past its limit is oversized as soon as
// the header area is in, before any of the body is read.
//
// Requests whose framing another HTTP parser (a reverse proxy in front of the
// node) could read differently are refused rather than guessed at, so that one
// request can never hide another: a Content-Length that is not plain digits or
// that appears twice, any Transfer-Encoding, a request line preceded by
// anything but blank lines, and header values holding control bytes.
//
// Every search resumes where the previous delivery stopped, so a request that
// trickles in one byte at a time costs time linear in its size; a delivery
// that cannot finish the line or header area being awaited (it holds no line
// feed) is only appended and measured against the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "net/connection_context_base.h"
#include "net/http_base.h"

namespace lattis {
namespace net_utils {
namespace http {

// Numbered as the "Wrong state: " log line prints them.
enum receive_state {
  state_request_line = 0,
  state_header = 1,
  state_body = 2,
  state_closing = 3,
  state_failed = 4,
};

// An input without a line feed may hold this much while the request line is awaited.
constexpr std::size_t HTTP_MAX_URI_LINE = 9000;
// CR and LF bytes skipped in front of request lines since the last request.
constexpr std::uint64_t HTTP_MAX_STARTING_NEWLINES = 8;
// The header area, its blank line included.
constexpr std::size_t HTTP_MAX_HEADER_AREA = 100000;

// How far the search for the end of a header area has come; the input it
// runs over only ever grows at its end until the area is taken.
struct header_end_search {
  std::size_t scanned = 0;                 // bytes before this were looked at
  std::optional<std::size_t> first_lf_lf;  // just past the first LF LF seen
};

class http_request_reader {
 public:
  // Answers one complete request. False puts the reader into its failed state
  // (the connection ends at the next delivery).
  using answer_function = std::function<bool(http_request_info& request)>;
  // Whether one more answer may be queued now.
  using room_function = std::function<bool()>;

  // `max_request_bytes` bounds the bytes of one request (line, header and
  // body); `context` (may be null) names the connection in log lines and
  // must outlive the reader. With `room`, a request is taken only while it
  // says so: otherwise the request waits in the input (holds_requests)
  // until resume, so that what a client pipelines queues one answer at a
  // time. Without it every request is taken at once.
  http_request_reader(std::uint64_t max_request_bytes, answer_function answer,
                      const connection_context_base* context = nullptr, room_function room = {});

  // One block of received bytes. False: end the connection.
  bool deliver(std::string_view block) {
    // A slow client's request comes a byte per read. A byte that can only
    // lengthen the awaited line is taken here, inline in the caller's loop.
    if (block.size() == 1 && only_lengthens_within_limits(block[0])) {
      m_input.push_back(block[0]);
      ++m_request_bytes;
      note_input_searched();
      return true;
    }
    return deliver_block(block);
  }

  // Called by the answer function when the connection is to end after the
  // answer being built: no further request is read, and the delivery returns false.
  void set_closing() noexcept;
  bool closing() const noexcept { return m_closing; }
  receive_state state() const noexcept { return m_state; }
  // Bytes received and not yet taken into a request.
  std::size_t pending_bytes() const noexcept { return m_input.size(); }
  // Body bytes the request being read still waits for.
  std::uint64_t awaited_body_bytes() const noexcept { return m_body_remaining; }
  // A request waits in the input for room.
  bool holds_requests() const noexcept { return m_held; }
  // Takes the requests that wait, as far as there is room. False: end the
  // connection.
  bool resume();

 private:
  enum class step { go_on, stop, fail };

  // Defined here so that they inline into the delivery path: in a library
  // built as position-independent code, the compiler does not inline its
  // out-of-line members (another definition could take their place).

  // A request line or header area ends only at a line feed. Once the leading
  // blank lines in front of a request line are behind (the input is not
  // empty), bytes without a line feed can only lengthen what is awaited;
  // not so while requests wait for room: the input then holds whole lines.
  bool awaits_line_feed() const noexcept {
    if (m_held) return false;
    return m_state == state_header || (m_state == state_request_line && !m_input.empty());
  }
  std::size_t unfinished_part_limit() const noexcept {
    return m_state == state_header ? HTTP_MAX_HEADER_AREA : HTTP_MAX_URI_LINE;
  }
  // One more byte `c` neither ends the awaited part nor takes the request or
  // the part past its limit.
  bool only_lengthens_within_limits(char c) const noexcept {
    return c != '\n' && awaits_line_feed() && m_request_bytes < m_max_request_bytes &&
           m_input.size() < unfinished_part_limit();
  }
  // The searches would find nothing new in bytes without a line feed: they
  // move past them unrun.
  void note_input_searched() noexcept {
    if (m_state == state_header)
      m_header_search.scanned = m_input.size();
    else
      m_line_scanned = m_input.size();
  }
  bool deliver_block(std::string_view block);
  [[gnu::cold]] bool refuse_delivery() const;
  [[gnu::cold]] void log_too_much_data(std::uint64_t bytes) const;
  [[gnu::cold]] bool refuse_too_much_data();
  // The bytes of the request, its line and header area taken, with a body
  // of `body_length` (saturating).
  std::uint64_t declared_request_bytes(std::uint64_t body_length) const;
  [[gnu::cold]] bool refuse_unfinished_part();
  bool take_requests();
  step take_request_line();
  step take_header();
  step take_body();
  bool answer_and_reset();
  void fail();
  void reset_for_next_request();
  std::string prefix() const;

  const std::uint64_t m_max_request_bytes;
  const answer_function m_answer;
  const connection_context_base* const m_context;
  const room_function m_room;

  std::string m_input;  // received bytes not yet consumed
  receive_state m_state = state_request_line;
  bool m_closing = false;
  bool m_held = false;
  http_request_info m_request;
  std::uint64_t m_body_remaining = 0;
  std::uint64_t m_leading_newlines = 0;
  std::uint64_t m_request_bytes = 0;
  // Resume points of the searches over m_input; they only ever grow until
  // the input's front is consumed.
  std::size_t m_line_scanned = 0;
  header_end_search m_header_search;
};

// The pieces of the reader, exposed for tests and the fuzz target.

// Where the header area ends: just past the first CR LF CR LF, or when there
// is none just past the first LF LF. Every match ends in a line feed, so each
// byte is looked at once however the input arrives.
std::optional<std::size_t> match_end_of_header(std::string_view text, header_end_search& search);
inline std::optional<std::size_t> match_end_of_header(std::string_view text) {
  header_end_search search;
  return match_end_of_header(text, search);
}

// One request line without its line end (a final CR is allowed): method, one
// space, a target without white space or control bytes, one space, HTTP/x.y.
// Methods and the word HTTP in any letter case.
bool parse_request_line(std::string_view line, http_request_info& request);

// The header area of `length` bytes at the front of `text` into `header`.
bool parse_request_header(http_header_info& header, std::string_view text, std::size_t length);

// One header line without its line feed: name and value (views into the line).
bool split_header_line(std::string_view line, std::string_view& name, std::string_view& value);

// Stores one field: a recognised name (any letter case) in its slot, so that
// the last of repeated fields counts, any other in arrival order.
void store_header_field(http_header_info& header, std::string_view name, std::string_view value);

// A Content-Length value: decimal digits only, within 64 bits.
bool get_len_from_content_length(std::string_view value, std::uint64_t& length);

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
