#include <gtest/gtest.h>

#include "net/http_url.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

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
      {"=v", {}},  // a final pair without a name is dropped
      {"k=", {{"k", ""}}},
      {"=", {}},
      {"solo", {{"solo", ""}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"a=&b=", {{"a", ""}, {"b", ""}}},
      // After a pair the "&" of an empty segment starts the next name.
      {"a=1&&b=2", {{"a", "1"}, {"&b", "2"}}},
      {"a=1&", {{"a", "1"}}},
      {"a%20b=c+d", {{"a%20b", "c+d"}}},  // nothing is decoded
  };
  for (const Case& c : cases) {
    uri_content content;
    content.query_params = {{"stale", "1"}};
    ASSERT_TRUE(parse_uri(std::string("/p?") + c.query, content));
    EXPECT_EQ(content.query, c.query);
    EXPECT_EQ(content.query_params, c.expected) << c.query;
  }
}

TEST(ParseUri, RequestTargets) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
    const char* fragment;
  };
  const Case cases[] = {
      {"/json_rpc", "/json_rpc", "", ""},
      {"", "", "", ""},
      {"/p?", "/p", "", ""},
      {"/p#", "/p", "", ""},
      {"?q", "", "q", ""},
      {"#f", "", "", "f"},
      // The first "#" ends the query even where it looks like part of a value.
      {"/p?a=1#b=2&c=3", "/p", "a=1", "b=2&c=3"},
      {"/p#f?x=1", "/p", "", "f?x=1"},
      {"/p?a?b#c#d", "/p", "a?b", "c#d"},
      {"/a\nb?c\nd#e\nf", "/a\nb", "c\nd", "e\nf"},
  };
  for (const Case& c : cases) {
    uri_content content;
    ASSERT_TRUE(parse_uri(c.target, content));
    EXPECT_EQ(content.path, c.path) << c.target;
    EXPECT_EQ(content.query, c.query) << c.target;
    EXPECT_EQ(content.fragment, c.fragment) << c.target;
  }
}

struct UrlCase {
  const char* url;
  bool ok;
  const char* scheme;
  const char* host;
  std::uint64_t port;
  const char* request_uri;
  const char* path;
  const char* query;
  const char* fragment;
  params query_params;
};

TEST(ParseUrl, Table) {
  const UrlCase cases[] = {
      {"http://127.0.0.1:8080/get_info", true, "http", "127.0.0.1", 8080, "/get_info", "/get_info", "", "", {}},
      {"http://node.example:18081/json_rpc?a=1&b=2#top", true, "http", "node.example", 18081,
       "/json_rpc?a=1&b=2#top", "/json_rpc", "a=1&b=2", "top", {{"a", "1"}, {"b", "2"}}},
      // No scheme.
      {"host:443", true, "", "host", 443, "", "", "", "", {}},
      {"localhost", true, "", "localhost", 0, "", "", "", "", {}},
      {"", true, "", "", 0, "", "", "", "", {}},
      // Bracketed literals, with or without a scheme.
      {"[::1]:8443/x", true, "", "::1", 8443, "/x", "/x", "", "", {}},
      {"https://[::1]:8443/x?k=", true, "https", "::1", 8443, "/x?k=", "/x", "k=", "", {{"k", ""}}},
      {"[::1]", true, "", "::1", 0, "", "", "", "", {}},
      {"http://[2001:db8::7]/p", true, "http", "2001:db8::7", 0, "/p", "/p", "", "", {}},
      // Port limits.
      {"http://h:0/", true, "http", "h", 0, "/", "/", "", "", {}},
      {"http://h:65535/", true, "http", "h", 65535, "/", "/", "", "", {}},
      {"host:65536", false, "", "host", 0, "", "", "", "", {}},
      {"host:70000", false, "", "host", 0, "", "", "", "", {}},
      {"host:99999999999999999999999", false, "", "host", 0, "", "", "", "", {}},
      {"http://h:00080/", true, "http", "h", 80, "/", "/", "", "", {}},
      // A bracketed host with an oversized port falls back to the general form.
      {"[::1]:70000", true, "", "[", 0, "::1]:70000", "::1]:70000", "", "", {}},
      // A port that is not a number is left in the request URI.
      {"host:abc/x", true, "", "host", 0, ":abc/x", ":abc/x", "", "", {}},
      {"http://h:/x", true, "http", "h", 0, ":/x", ":/x", "", "", {}},
      // The host runs to the first "/" or ":", so "?" and "#" right after it
      // stay in the host, and so does a user name.
      {"http://h?x=1", true, "http", "h?x=1", 0, "", "", "", "", {}},
      {"http://h#f", true, "http", "h#f", 0, "", "", "", "", {}},
      {"ftp://user@h:21/x", true, "ftp", "user@h", 21, "/x", "/x", "", "", {}},
      // Case is kept.
      {"HTTP://Example.ORG/A", true, "HTTP", "Example.ORG", 0, "/A", "/A", "", "", {}},
      // The query of the request URI as in the request-target table.
      {"http://h/p?a=1&a=2", true, "http", "h", 0, "/p?a=1&a=2", "/p", "a=1&a=2", "", {{"a", "1"}, {"a", "2"}}},
      {"http://h/p?a=1#b=2", true, "http", "h", 0, "/p?a=1#b=2", "/p", "a=1", "b=2", {{"a", "1"}}},
      // "^" holds for the start of the text only: a later line is not read as
      // a bracketed host.
      {"example.org\n[::1]:80/x", true, "", "example.org\n[", 0, "::1]:80/x", "::1]:80/x", "", "", {}},
  };
  for (const UrlCase& c : cases) {
    url_content content;
    EXPECT_EQ(parse_url(c.url, content), c.ok) << c.url;
    EXPECT_EQ(content.scheme, c.scheme) << c.url;
    EXPECT_EQ(content.host, c.host) << c.url;
    EXPECT_EQ(content.port, c.port) << c.url;
    EXPECT_EQ(content.request_uri, c.request_uri) << c.url;
    EXPECT_EQ(content.parsed_uri.path, c.path) << c.url;
    EXPECT_EQ(content.parsed_uri.query, c.query) << c.url;
    EXPECT_EQ(content.parsed_uri.fragment, c.fragment) << c.url;
    EXPECT_EQ(content.parsed_uri.query_params, c.query_params) << c.url;
  }
}

// Full URLs with a scheme, a lower-case host and queries whose every segment
// holds "=": there the standard library's splitting agrees with ours.
TEST(ParseUrl, AgreesWithPythonUrllib) {
  const std::vector<std::string> urls = {
      "http://127.0.0.1:8080/get_info",
      "http://node.example:18081/json_rpc?a=1&b=2#top",
      "https://[::1]:8443/x?k=",
      "http://[2001:db8::7]/p",
      "http://h:0/",
      "http://h:65535/",
      "http://h:65536/",
      "http://h:70000/x",
      "http://h",
      "http://h/",
      "http://h/p?",
      "http://h/p?a=1&a=2",
      "http://h/p?a=&b=",
      "http://h/p?a=b=c&d=",
      "http://h/p?=v&",
      "http://h/p?a=1#b=2&c=3",
      "http://h/p?q=a#frag#more",
      "http://h/p#f?x=1",
  };
  const std::vector<std::string> expected = test_support::run_python_script_on_lines("url_split_oracle.py", urls);
  ASSERT_EQ(expected.size(), urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    url_content content;
    std::string ours = "refused";
    if (parse_url(urls[i], content)) {
      ours = content.scheme + "\t" + content.host + "\t" + std::to_string(content.port) + "\t" +
             content.parsed_uri.path + "\t" + content.parsed_uri.query + "\t" + content.parsed_uri.fragment;
      for (const auto& [name, value] : content.parsed_uri.query_params) ours += "\t" + name + "\t" + value;
    }
    EXPECT_EQ(ours, expected[i]) << urls[i];
  }
}

TEST(ParseUrl, FieldsWithoutAMatchKeepTheirValue) {
  url_content c;
  c.scheme = "old";
  c.port = 99;
  c.parsed_uri.query_params = {{"stale", "1"}};
  ASSERT_TRUE(parse_url("host:1", c));
  EXPECT_EQ(c.scheme, "old");
  EXPECT_EQ(c.host, "host");
  EXPECT_EQ(c.port, 1u);
  EXPECT_TRUE(c.parsed_uri.query_params.empty());

  // The port is reset even when the URL names none.
  c.port = 99;
  ASSERT_TRUE(parse_url("http://other/", c));
  EXPECT_EQ(c.port, 0u);
}

TEST(ParseUrl, Ipv6FormRefusesTextWithoutBrackets) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"http://example.org/", false},
      {"example.org\n[::1]:80/x", false},  // the bracket is on a later line
      {"[::1]:65536", false},
      {"[::1]:8443", true},
      {"http://[fe80::1%eth0]:1/", true},
  };
  for (const Case& c : cases) {
    url_content content;
    EXPECT_EQ(parse_url_ipv6(c.url, content), c.ok) << c.url;
    if (c.ok) {
      EXPECT_LT(content.port, 65536u) << c.url;
    }
  }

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
