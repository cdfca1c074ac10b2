#include <gtest/gtest.h>

#include "http_url.h"
#include "support/log_capture.h"

using lattis::net_utils::parse_uri;
using lattis::net_utils::parse_url;
using lattis::net_utils::parse_url_ipv6;
using lattis::net_utils::http::uri_content;
using lattis::net_utils::http::url_content;
using params = std::vector<std::pair<std::string, std::string>>;

TEST(ParseUri, SplitsPathQueryAndFragment) {
  uri_content c;
  ASSERT_TRUE(parse_uri("/json_rpc?a=1&b=2#top", c));
  EXPECT_EQ(c.path, "/json_rpc");
  EXPECT_EQ(c.query, "a=1&b=2");
  EXPECT_EQ(c.fragment, "top");
  EXPECT_EQ(c.query_params, (params{{"a", "1"}, {"b", "2"}}));
}

TEST(ParseUri, QueryParameterStates) {
  struct Case {
    const char* query;
    params expected;
  };
  const Case cases[] = {
      {"a=b=c&d", {{"a", "b=c"}, {"d", ""}}},
      {"x&y=1", {{"x&y", "1"}}},
      {"=v&", {{"", "v"}}},
      {"k=", {{"k", ""}}},
      {"=", {}},
      {"solo", {{"solo", ""}}},
  };
  for (const Case& c : cases) {
    uri_content content;
    content.query_params = {{"stale", "1"}};
    ASSERT_TRUE(parse_uri(std::string("/p?") + c.query, content));
    EXPECT_EQ(content.query_params, c.expected) << c.query;
  }
}

TEST(ParseUrl, SchemeHostPortAndRequestUri) {
  url_content c;
  ASSERT_TRUE(parse_url("http://127.0.0.1:8080/get_info", c));
  EXPECT_EQ(c.scheme, "http");
  EXPECT_EQ(c.host, "127.0.0.1");
  EXPECT_EQ(c.port, 8080u);
  EXPECT_EQ(c.request_uri, "/get_info");
  EXPECT_EQ(c.parsed_uri.path, "/get_info");
}

TEST(ParseUrl, Table) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    std::uint64_t port;
    const char* request_uri;
  };
  const Case cases[] = {
      {"host:443", true, "", "host", 443, ""},
      {"[::1]:8443/x", true, "", "::1", 8443, "/x"},
      {"https://[::1]:8443/x", true, "https", "::1", 8443, "/x"},
      {"[::1]", true, "", "::1", 0, ""},
      {"host:70000", false, "", "host", 0, ""},
      {"host:65535", true, "", "host", 65535, ""},
      {"host:65536", false, "", "host", 0, ""},
      {"host:99999999999999999999999", false, "", "host", 0, ""},
      // A bracketed host with an oversized port falls back to the general form.
      {"[::1]:70000", true, "", "[", 0, "::1]:70000"},
      {"host:abc/x", true, "", "host", 0, ":abc/x"},
      {"", true, "", "", 0, ""},
      {"localhost", true, "", "localhost", 0, ""},
  };
  for (const Case& c : cases) {
    url_content content;
    EXPECT_EQ(parse_url(c.url, content), c.ok) << c.url;
    EXPECT_EQ(content.scheme, c.scheme) << c.url;
    EXPECT_EQ(content.host, c.host) << c.url;
    EXPECT_EQ(content.port, c.port) << c.url;
    EXPECT_EQ(content.request_uri, c.request_uri) << c.url;
  }
}

TEST(ParseUrl, Ipv6FormRefusesTextWithoutBrackets) {
  url_content c;
  test_support::log_capture log;
  EXPECT_FALSE(parse_url_ipv6("http://example.org/", c));
  // The line names the expression that did not match, not the URL.
  EXPECT_TRUE(log.contains("I [PARSE URI] regex not matched for uri: ^(([^:]*?)://)?(\\[(.*)\\](:(\\d+))?)(.*)?\n"))
      << log.text();
}

TEST(ParseUrl, LongInputDoesNotExhaustTheStack) {
  url_content c;
  const std::string url = "http://" + std::string(1 << 20, 'a') + "/" + std::string(1 << 20, 'b');
  ASSERT_TRUE(parse_url(url, c));
  EXPECT_EQ(c.host.size(), 1u << 20);
}
