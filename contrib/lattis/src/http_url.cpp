#include "net/http_url.h"

#include <boost/regex.hpp>
#include <limits>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net"

namespace lattis {
namespace net_utils {
namespace {

// Each expression is compiled once, on first use (the compiler serialises the
// construction of function-local statics), and then only read.
const boost::regex& uri_expression() {
  static const boost::regex re("^([^?#]*)(\\?([^#]*))?(#(.*))?", boost::regex::icase | boost::regex::perl);
  return re;
}

const char* const URL_IPV6_PATTERN = "^(([^:]*?)://)?(\\[(.*)\\](:(\\d+))?)(.*)?";

const boost::regex& url_ipv6_expression() {
  static const boost::regex re(URL_IPV6_PATTERN, boost::regex::icase | boost::regex::perl);
  return re;
}

const boost::regex& url_expression() {
  static const boost::regex re("^(([^:]*?)://)?(([^/:]*)(:(\\d+))?)(.*)?",
                               boost::regex::icase | boost::regex::perl);
  return re;
}

// Splits a query into (name, value) pairs. In the name state "=" starts the value
// and "&" is part of the name; in the value state "&" ends the pair and "=" is part
// of the value.
void split_query(const std::string& query, std::vector<std::pair<std::string, std::string>>& params) {
  std::string name, value;
  bool in_value = false;
  for (char c : query) {
    if (!in_value) {
      if (c == '=')
        in_value = true;
      else
        name += c;
    } else if (c == '&') {
      params.emplace_back(std::move(name), std::move(value));
      name.clear();
      value.clear();
      in_value = false;
    } else {
      value += c;
    }
  }
  if (in_value) {
    if (!name.empty()) params.emplace_back(std::move(name), std::move(value));
  } else if (!name.empty()) {
    params.emplace_back(std::move(name), std::string());
  }
}

// Every expression starts with "^", meant as the start of the text. By default
// "^" also matches after any line break, so a text with a line break could have
// a later line read as the URL (a bracketed host there would win over the real
// one); the search is kept to the start of the text.
bool search_from_start(const std::string& text, boost::smatch& m, const boost::regex& expression) {
  return boost::regex_search(text, m, expression, boost::match_default | boost::match_single_line);
}

// Reads a port of decimal digits; false when it does not fit 16 bits.
bool read_port(const std::string& digits, std::uint64_t& port) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint16_t>::max()) return false;
  }
  if (digits.empty()) return false;
  port = value;
  return true;
}

// Groups 2 scheme, 4 host, 6 port and 7 request URI, shared by both URL forms.
bool fill_url(const boost::smatch& m, http::url_content& content) {
  if (m[2].matched) content.scheme = m[2];
  if (m[4].matched) content.host = m[4];
  if (m[6].matched && !read_port(m[6], content.port)) return false;
  if (m[7].matched) content.request_uri = m[7];
  parse_uri(m[7].matched ? std::string(m[7]) : std::string(), content.parsed_uri);
  return true;
}

}  // namespace

bool parse_uri(std::string uri, http::uri_content& content) {
  content.query_params.clear();
  boost::smatch m;
  if (!search_from_start(uri, m, uri_expression())) return true;
  if (m[1].matched) content.path = m[1];
  if (m[3].matched) content.query = m[3];
  if (m[5].matched) content.fragment = m[5];
  if (!content.query.empty()) split_query(content.query, content.query_params);
  return true;
}

bool parse_url_ipv6(std::string url, http::url_content& content) {
  content.port = 0;
  boost::smatch m;
  if (!search_from_start(url, m, url_ipv6_expression())) {
    MINFO("[PARSE URI] regex not matched for uri: " << URL_IPV6_PATTERN);
    return false;
  }
  return fill_url(m, content);
}

bool parse_url(std::string url, http::url_content& content) {
  if (parse_url_ipv6(url, content)) return true;
  content.port = 0;
  boost::smatch m;
  if (!search_from_start(url, m, url_expression())) return true;
  return fill_url(m, content);
}

}  // namespace net_utils
}  // namespace lattis
