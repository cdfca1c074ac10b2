// The records of one HTTP exchange, shared by the server's request reader and
// dispatch, the digest authentication and the client with its response
// reader. They are plain values without behaviour of their own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/http_url.h"
#include "wipeable_string.h"

namespace lattis {
namespace net_utils {
namespace http {

using field_list = std::vector<std::pair<std::string, std::string>>;

// The numbering is part of what the reader logs; DELETE and TRACE are "other".
enum http_method {
  method_options = 0,
  method_get = 1,
  method_post = 2,
  method_put = 3,
  method_head = 4,
  method_other = 5,
  method_none = 6,  // a fresh request
};

// The recognised header fields each keep their last value; every other field
// is kept in arrival order with its name as received.
struct http_header_info {
  std::string m_connection;
  std::string m_referer;
  std::string m_content_length;
  std::string m_content_type;
  std::string m_transfer_encoding;
  std::string m_content_encoding;
  std::string m_host;
  std::string m_cookie;
  std::string m_user_agent;
  std::string m_origin;
  field_list m_other_fields;

  void clear() { *this = http_header_info{}; }
};

struct http_request_info {
  http_method m_method = method_none;
  std::string m_URI;          // the request target as received, never percent-decoded
  std::string m_method_text;  // as the client wrote it
  std::string m_request_line; // with its line end
  std::string m_head_text;    // the header area with its blank line
  std::int32_t m_version_major = 0;
  std::int32_t m_version_minor = 0;
  http_header_info m_header_info;
  uri_content m_uri_content;
  std::uint64_t m_head_size = 0;
  std::string m_body;

  void clear() { *this = http_request_info{}; }
};

struct http_response_info {
  std::int32_t m_status_code = 0;
  std::string m_status_text;
  field_list m_extra_fields;  // sent after the fixed fields, in list order
  std::string m_body;
  std::string m_mime_type;  // empty: no Content-Type field
  // Filled only by the client's response reader.
  http_header_info m_header_info;
  std::int32_t m_version_major = 0;
  std::int32_t m_version_minor = 0;

  void clear() { *this = http_response_info{}; }
};

struct login {
  std::string username;
  wipeable_string password;

  login() = default;
  login(std::string user, wipeable_string pass) : username(std::move(user)), password(std::move(pass)) {}
};

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
