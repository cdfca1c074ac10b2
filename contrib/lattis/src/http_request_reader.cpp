#include "net/http_request_reader.h"

#include <cstring>
#include <utility>

#include "http_ascii.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.http"

namespace lattis {
namespace net_utils {
namespace http {
namespace {

using ascii::equal_no_case;
using ascii::is_digit;
using ascii::is_token_char;

bool is_crlf(char c) { return c == '\r' || c == '\n'; }

// The first line feed at or after `from`. Input that trickles in a few bytes
// per read is searched in place: a library call per byte would cost more
// than the search itself.
std::size_t find_line_feed(std::string_view text, std::size_t from) {
  constexpr std::size_t SHORT_RANGE = 16;
  if (text.size() - from > SHORT_RANGE) return text.find('\n', from);
  for (; from < text.size(); ++from)
    if (text[from] == '\n') return from;
  return std::string_view::npos;
}

// Bytes a header value may not hold: controls other than horizontal tab, and
// DEL. A lone CR inside a value is read as a line end by some parsers.
bool is_forbidden_value_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7F;
}

// A request target holds no white space and no control bytes.
bool is_target_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F;
}

bool parse_int32_digits(std::string_view digits, std::int32_t& out) {
  if (digits.empty()) return false;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
  }
  out = static_cast<std::int32_t>(value);
  return true;
}

struct method_name {
  std::string_view text;
  http_method method;
};
constexpr method_name METHODS[] = {
    {"OPTIONS", method_options}, {"GET", method_get},      {"HEAD", method_head},   {"POST", method_post},
    {"PUT", method_put},         {"DELETE", method_other}, {"TRACE", method_other},
};

struct known_field {
  std::string_view name;
  std::string http_header_info::*field;
};
const known_field KNOWN_FIELDS[] = {
    {"Connection", &http_header_info::m_connection},
    {"Referer", &http_header_info::m_referer},
    {"Content-Length", &http_header_info::m_content_length},
    {"Content-Type", &http_header_info::m_content_type},
    {"Transfer-Encoding", &http_header_info::m_transfer_encoding},
    {"Content-Encoding", &http_header_info::m_content_encoding},
    {"Host", &http_header_info::m_host},
    {"Cookie", &http_header_info::m_cookie},
    {"User-Agent", &http_header_info::m_user_agent},
    {"Origin", &http_header_info::m_origin},
};

}  // namespace

std::optional<std::size_t> match_end_of_header(std::string_view text, header_end_search& search) {
  // A CR LF CR LF anywhere wins over an earlier LF LF, so the first LF LF is
  // only remembered while the rest of the input is searched.
  std::size_t at = search.scanned;
  while (at < text.size()) {
    at = find_line_feed(text, at);
    if (at == std::string_view::npos) break;
    if (at >= 3 && text.compare(at - 3, 4, "\r\n\r\n") == 0) {
      search.scanned = at + 1;
      return at + 1;
    }
    if (!search.first_lf_lf && at >= 1 && text[at - 1] == '\n') search.first_lf_lf = at + 1;
    ++at;
  }
  search.scanned = text.size();
  return search.first_lf_lf;
}

bool parse_request_line(std::string_view line, http_request_info& request) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos) return false;
  const std::string_view method_text = line.substr(0, first_space);
  const method_name* found = nullptr;
  for (const method_name& m : METHODS)
    if (equal_no_case(method_text, m.text)) found = &m;
  if (!found) return false;

  std::string_view rest = line.substr(first_space + 1);
  std::size_t target_end = 0;
  while (target_end < rest.size() && is_target_byte(rest[target_end])) ++target_end;
  if (target_end == 0) return false;
  const std::string_view target = rest.substr(0, target_end);
  rest.remove_prefix(target_end);

  constexpr std::string_view HTTP_WORD = " HTTP/";
  if (rest.size() < HTTP_WORD.size() || !equal_no_case(rest.substr(0, HTTP_WORD.size()), HTTP_WORD)) return false;
  rest.remove_prefix(HTTP_WORD.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  std::int32_t major = 0, minor = 0;
  if (!parse_int32_digits(rest.substr(0, dot), major) || !parse_int32_digits(rest.substr(dot + 1), minor)) {
    MERROR("Failed to analyze method");
    return false;
  }
  request.m_method = found->method;
  request.m_method_text.assign(method_text);
  request.m_URI.assign(target);
  request.m_version_major = major;
  request.m_version_minor = minor;
  return true;
}

bool split_header_line(std::string_view line, std::string_view& name, std::string_view& value) {
  if (line.empty()) return false;
  if (line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return false;
  if (line.front() == ' ' || line.front() == '\t') return false;  // no folded continuation lines
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  name = line.substr(0, colon);
  for (char c : name)
    if (!is_token_char(c)) return false;
  value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  for (char c : value)
    if (is_forbidden_value_byte(c)) return false;
  return true;
}

static const known_field* find_known_field(std::string_view name) {
  for (const known_field& f : KNOWN_FIELDS)
    if (equal_no_case(name, f.name)) return &f;
  return nullptr;
}

void store_header_field(http_header_info& header, std::string_view name, std::string_view value) {
  if (const known_field* known = find_known_field(name))
    (header.*(known->field)).assign(value);
  else
    header.m_other_fields.emplace_back(std::string(name), std::string(value));
}

bool parse_request_header(http_header_info& header, std::string_view text, std::size_t length) {
  header.clear();
  if (length > HTTP_MAX_HEADER_AREA || text.size() < length) return false;
  text = text.substr(0, length);
  bool have_length = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    const std::string_view line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (line.empty() || line == "\r") break;
    std::string_view name, value;
    if (!split_header_line(line, name, value)) return false;
    const known_field* known = find_known_field(name);
    if (!known) {
      header.m_other_fields.emplace_back(std::string(name), std::string(value));
      continue;
    }
    // Framing fields that another parser could read differently are refused:
    // a repeated Content-Length, and any Transfer-Encoding (bodies are only
    // ever read by length here, so a chunked body would become a request).
    if (known->field == &http_header_info::m_transfer_encoding) return false;
    if (known->field == &http_header_info::m_content_length) {
      std::uint64_t ignored = 0;
      if (have_length || !get_len_from_content_length(value, ignored)) return false;
      have_length = true;
    }
    (header.*(known->field)).assign(value);
  }
  return true;
}

bool get_len_from_content_length(std::string_view value, std::uint64_t& length) {
  if (value.empty()) return false;
  std::uint64_t result = 0;
  for (char c : value) {
    if (!is_digit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  length = result;
  return true;
}

http_request_reader::http_request_reader(std::uint64_t max_request_bytes, answer_function answer,
                                         const connection_context_base* context, room_function room)
    : m_max_request_bytes(max_request_bytes),
      m_answer(std::move(answer)),
      m_context(context),
      m_room(std::move(room)) {}

std::string http_request_reader::prefix() const {
  if (!m_context) return {};
  return "[" + print_connection_context_short(*m_context) + "] ";
}

void http_request_reader::fail() { m_state = state_failed; }

void http_request_reader::set_closing() noexcept {
  m_closing = true;
  if (m_state != state_failed) m_state = state_closing;
}

void http_request_reader::reset_for_next_request() {
  m_state = m_closing ? state_closing : state_request_line;
  m_request.clear();
  m_body_remaining = 0;
  m_leading_newlines = 0;
  // Bytes already received behind the finished request belong to the next one.
  m_request_bytes = m_input.size();
  m_line_scanned = 0;
  m_header_search = {};
}

bool http_request_reader::answer_and_reset() {
  const bool answered = m_answer(m_request);
  if (!answered) {
    fail();
    return false;
  }
  reset_for_next_request();
  return true;
}

// The fault paths log, so they live apart: kept out of the paths that run
// at every delivery, their stream set-up costs nothing there.
bool http_request_reader::refuse_delivery() const {
  if (m_state == state_failed) MERROR(prefix() << "simple_http_connection_handler::handle_char_out: Error state!!!");
  return false;
}

void http_request_reader::log_too_much_data(std::uint64_t bytes) const {
  MERROR("simple_http_connection_handler::handle_buff_in: Too much data: got " << bytes);
}

bool http_request_reader::refuse_too_much_data() {
  log_too_much_data(m_request_bytes);
  fail();
  return false;
}

std::uint64_t http_request_reader::declared_request_bytes(std::uint64_t body_length) const {
  // What the request has taken so far: the bytes received since it began,
  // less those received behind its header area.
  const std::uint64_t taken = m_request_bytes - m_input.size();
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return body_length > most - taken ? most : taken + body_length;
}

bool http_request_reader::refuse_unfinished_part() {
  if (m_state == state_request_line)
    MERROR(prefix() << "simple_http_connection_handler::handle_buff_out: Too long URI line");
  else
    MERROR(prefix() << "simple_http_connection_handler::handle_buff_in: Too long header area");
  fail();
  return false;
}

bool http_request_reader::deliver_block(std::string_view block) {
  if (m_state == state_failed || m_state == state_closing) return refuse_delivery();
  m_request_bytes += block.size();
  if (m_request_bytes > m_max_request_bytes) return refuse_too_much_data();
  const bool only_lengthens = awaits_line_feed() && find_line_feed(block, 0) == std::string_view::npos;
  m_input.append(block);
  if (!only_lengthens) return take_requests();
  // Nothing awaited can end in these bytes: only the limit is checked.
  note_input_searched();
  return m_input.size() <= unfinished_part_limit() || refuse_unfinished_part();
}

bool http_request_reader::resume() {
  if (m_state == state_failed || m_state == state_closing) return false;
  return take_requests();
}

bool http_request_reader::take_requests() {
  m_held = false;
  while (!m_input.empty()) {
    step next = step::stop;
    switch (m_state) {
      case state_request_line: next = take_request_line(); break;
      case state_header: next = take_header(); break;
      case state_body: next = take_body(); break;
      case state_closing: return false;
      case state_failed: return false;
    }
    if (next == step::fail) {
      fail();
      return false;
    }
    if (m_closing) return false;
    if (m_state == state_failed) return false;  // the answer function refused the request
    if (next == step::stop) break;
  }
  return true;
}

http_request_reader::step http_request_reader::take_request_line() {
  std::size_t newlines = 0;
  while (newlines < m_input.size() && is_crlf(m_input[newlines])) ++newlines;
  if (newlines > 0) {
    m_leading_newlines += newlines;
    if (m_leading_newlines > HTTP_MAX_STARTING_NEWLINES) {
      MERROR("simple_http_connection_handler::handle_buff_out: Too many starting newlines");
      return step::fail;
    }
    m_input.erase(0, newlines);
    m_line_scanned = 0;
    return step::go_on;
  }
  // The next request begins here: it is taken only once its answer has room.
  if (m_room && !m_room()) {
    m_held = true;
    return step::stop;
  }
  const std::size_t lf = m_input.find('\n', m_line_scanned);
  if (lf == std::string::npos) {
    m_line_scanned = m_input.size();
    if (m_input.size() <= unfinished_part_limit()) return step::stop;
    refuse_unfinished_part();
    return step::fail;
  }
  // The request line is the first line: a line that does not match is never
  // skipped in search of a later one.
  if (!parse_request_line(std::string_view(m_input).substr(0, lf), m_request)) {
    MERROR(prefix() << "simple_http_connection_handler<t_connection_context>::handle_invoke_query_line(): "
                       "Failed to match first line ("
                    << m_input.size() << " bytes)");
    return step::fail;
  }
  parse_uri(m_request.m_URI, m_request.m_uri_content);
  m_request.m_request_line.assign(m_input, 0, lf + 1);
  m_input.erase(0, lf + 1);
  m_line_scanned = 0;
  m_header_search = {};
  m_state = state_header;
  return step::go_on;
}

// A request without header fields: the blank line follows the request line
// at once, so the area is that line alone.
static std::optional<std::size_t> empty_header_area(const std::string& input) {
  if (!input.empty() && input[0] == '\n') return 1;
  if (input.size() >= 2 && input[0] == '\r' && input[1] == '\n') return 2;
  return std::nullopt;
}

http_request_reader::step http_request_reader::take_header() {
  std::optional<std::size_t> end = empty_header_area(m_input);
  if (!end) end = match_end_of_header(m_input, m_header_search);
  if (!end) {
    if (m_input.size() <= unfinished_part_limit()) return step::stop;
    refuse_unfinished_part();
    return step::fail;
  }
  const std::size_t length = *end;
  MTRACE("HTTP HEAD: " << length << " bytes");
  m_request.m_head_size = length;
  m_request.m_head_text.assign(m_input, 0, length);
  if (!parse_request_header(m_request.m_header_info, m_input, length)) {
    MERROR(prefix() << "simple_http_connection_handler<t_connection_context>::"
                       "analize_cached_request_header_and_invoke_state(): failed to anilize request header ("
                    << length << " bytes)");
    return step::fail;
  }
  m_input.erase(0, length);
  m_header_search = {};

  const std::string& content_length = m_request.m_header_info.m_content_length;
  std::uint64_t body_length = 0;
  if (!content_length.empty() && !get_len_from_content_length(content_length, body_length)) {
    MERROR(prefix() << "simple_http_connection_handler<t_connection_context>::"
                       "analize_cached_request_header_and_invoke_state(): Failed to get_len_from_content_lenght() ("
                    << content_length.size() << " bytes)");
    return step::fail;
  }
  if (body_length > 0) {
    // A body that cannot fit fails the request now, as its bytes would once
    // they came: waiting for them would only hold the connection meanwhile.
    const std::uint64_t declared = declared_request_bytes(body_length);
    if (declared > m_max_request_bytes) {
      log_too_much_data(declared);
      return step::fail;
    }
    m_state = state_body;
    m_body_remaining = body_length;
    return step::go_on;
  }
  answer_and_reset();
  return step::go_on;
}

http_request_reader::step http_request_reader::take_body() {
  const std::uint64_t available = m_input.size();
  if (m_body_remaining >= available) {
    m_request.m_body.append(m_input);
    m_body_remaining -= available;
    m_input.clear();
    if (m_body_remaining > 0) return step::stop;
  } else {
    const auto take = static_cast<std::size_t>(m_body_remaining);
    m_request.m_body.append(m_input, 0, take);
    m_input.erase(0, take);
    m_body_remaining = 0;
  }
  answer_and_reset();
  return step::go_on;
}

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
