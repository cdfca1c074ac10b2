// Splitting of URLs and request targets into their parts. Nothing is
// percent-decoded and no host name is checked: callers decide those.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lattis {
namespace net_utils {
namespace http {

// The parts of a request target: path?query#fragment.
struct uri_content {
  std::string path;
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"
  std::vector<std::pair<std::string, std::string>> query_params;  // in order of appearance
};

// The parts of a URL: scheme://host:port/request_uri.
struct url_content {
  std::string scheme;
  std::string host;  // for a bracketed literal, the text between the brackets
  std::string request_uri;
  std::uint64_t port = 0;  // 0 when the URL names none
  uri_content parsed_uri;
};

}  // namespace http

// A field whose part is absent keeps its earlier value (only query_params and,
// for the URL parsers, port are reset), so callers pass fresh structures.

// Always true: every text is a path, optionally followed by ?query and #fragment.
bool parse_uri(std::string uri, http::uri_content& content);

// True when the URL has a bracketed host and, if it names one, a port below 65536.
bool parse_url_ipv6(std::string url, http::url_content& content);

// Tries the bracketed form first, then the general one. False only when the
// general form finds a port that does not fit 16 bits.
bool parse_url(std::string url, http::url_content& content);

}  // namespace net_utils
}  // namespace lattis
