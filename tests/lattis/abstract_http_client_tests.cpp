/*
 * Checks the parts of the HTTP client interface that work without a network, and the URL escaping
 * helpers. A stub client overrides the host-and-port form of set_server, so a test passes a URL to
 * the base class and reads back the host, port, login and TLS mode that come out. The escaping
 * functions are first pinned by literal examples, then compared byte for byte with a Python model
 * over fixed and pseudo-random texts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/abstract_http_client.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

using namespace lattis::net_utils;
using namespace lattis::net_utils::http;

namespace {

// Records what the URL form of set_server hands on.
struct recording_client : abstract_http_client {
  // Declaring this overload hides the inherited ones of the same name, so the using declaration
  // below is needed for the tests to call the URL form.
  void set_server(std::string host, std::string port, std::optional<login> user, ssl_options_t ssl) override {
    // The user name appears only when a login is given, and the mode is written as its enum
    // number: "a 1 u 2" is host a, port 1, user u, mode 2.
    calls.push_back(host + " " + port + (user ? " " + user->username : "") + " " +
                    std::to_string(static_cast<int>(ssl.support_mode)));
  }
  using abstract_http_client::set_server;
  void set_auto_connect(bool) override {}
  bool connect(std::chrono::milliseconds) override { return true; }
  bool disconnect() override {
    ++disconnects;
    return true;
  }
  bool is_connected(bool*) override { return false; }
  bool invoke(std::string_view, std::string_view, std::string_view, std::chrono::milliseconds,
              const http_response_info**, const fields_list&) override {
    return false;
  }
  bool http_get(std::string_view, std::chrono::milliseconds, std::string_view, const http_response_info**,
                const fields_list&) override {
    return false;
  }
  bool http_post(std::string_view, std::string_view, std::chrono::milliseconds, const http_response_info**,
                 const fields_list&) override {
    return false;
  }
  std::uint64_t bytes_sent() const override { return 0; }
  std::uint64_t bytes_received() const override { return 0; }

  std::vector<std::string> calls;
  int disconnects = 0;
};

}  // namespace

TEST(AbstractHttpClient, ServerFromUrl) {
  struct Case {
    std::string url;
    std::string call;
  };
  // An explicit port wins over the scheme's default, as in https with :80. The defaults 443 and 80
  // apply to lower-case schemes only: "HTTPS" and "ftp" both yield port 0. An IPv6 host loses its
  // brackets.
  const Case cases[] = {
      {"https://node.example", "node.example 443"},
      {"http://node.example/json_rpc?x=1", "node.example 80"},
      {"HTTPS://node.example", "node.example 0"},
      {"ftp://node.example", "node.example 0"},
      {"node.example:18081", "node.example 18081"},
      {"https://node.example:80", "node.example 80"},
      {"http://[::1]:18089/x", "::1 18089"},
  };
  for (const Case& c : cases) {
    recording_client client;
    EXPECT_TRUE(client.set_server(c.url, std::nullopt, ssl_options_for(ssl_support_t::disabled))) << c.url;
    ASSERT_EQ(client.calls.size(), 1u) << c.url;
    EXPECT_EQ(client.calls[0], c.call + " 0") << c.url;
  }
  recording_client with_login;
  EXPECT_TRUE(with_login.set_server("http://a:1", login("u", "p")));
  // No TLS argument was passed, so the 2 is the mode of the default options.
  EXPECT_EQ(with_login.calls.at(0), "a 1 u 2");

  test_support::log_capture log;
  recording_client bad;
  EXPECT_FALSE(bad.set_server("http://a:99999", std::nullopt));
  // Port 99999 is above 65535, and a rejected URL must not reach the host-and-port overload at
  // all.
  EXPECT_TRUE(bad.calls.empty());
  EXPECT_TRUE(log.contains("failed to parse url: http://a:99999"));
}

TEST(AbstractHttpClient, InterfaceDefaults) {
  recording_client client;
  EXPECT_FALSE(client.set_proxy("127.0.0.1:9050"));
  // The inherited interrupt goes through disconnect, which the counter shows.
  EXPECT_TRUE(client.interrupt());
  EXPECT_EQ(client.disconnects, 1);
  // TLS on or detected: the server is checked against the system's
  // authorities; without TLS, nothing is.
  const struct {
    ssl_support_t mode;
    ssl_verify_mode_t verify;
  } modes[] = {{ssl_support_t::enabled, ssl_verify_mode_t::verify_system_ca},
               {ssl_support_t::autodetect, ssl_verify_mode_t::verify_system_ca},
               {ssl_support_t::disabled, ssl_verify_mode_t::verify_none}};
  for (const auto& m : modes) {
    const ssl_options_t tls = ssl_options_for(m.mode);
    EXPECT_EQ(tls.support_mode, m.mode);
    EXPECT_EQ(tls.verify_mode, m.verify) << static_cast<int>(m.mode);
    EXPECT_TRUE(tls.allowed_fingerprints.empty());
    EXPECT_TRUE(tls.ca_file_path.empty());
  }
}

TEST(UrlEscape, Examples) {
  EXPECT_EQ(url_escape("a b~/?=\xc3"), "a%20b%7E/?=%C3");
  EXPECT_EQ(url_escape("\n\xff"), "%0A%FF");
  EXPECT_EQ(url_escape_all("a/"), "%61%2F");
  EXPECT_EQ(url_unescape("%41%4a"), "AJ");
  EXPECT_EQ(url_unescape("%zz%4"), "%zz%4");
  EXPECT_EQ(url_unescape("a%"), "a%");
  // At the first '%' the bytes "%4%" are taken as one group, are not valid hex and are copied;
  // scanning resumes at "41", so the second '%' never starts an escape.
  EXPECT_EQ(url_unescape("%4%41"), "%4%41");  // three bytes are taken together
}

TEST(UrlEscape, AgainstPythonModel) {
  std::vector<std::string> texts;
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  texts.push_back(every);
  texts.push_back("%41%4a%zz%4%%%41");
  // A fixed seed and plain remainders give the same texts on each run.
  std::mt19937 rng(34);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    const int length = static_cast<int>(rng() % 24);
    for (int j = 0; j < length; ++j) {
      // Three of the 15 bytes are '%', so broken and complete escapes turn up often; the -1 below
      // leaves out the terminating null.
      const char pick[] = "%%%aAfF09zZ/ \x80\xff";
      text += (rng() % 2) ? pick[rng() % (sizeof(pick) - 1)] : static_cast<char>(rng() % 256);
    }
    texts.push_back(text);
  }
  std::vector<std::string> hex_lines;
  // Texts may hold newlines and null bytes, so they travel as hex to keep one text per line.
  for (const std::string& t : texts) hex_lines.push_back(test_support::hex(t));
  const auto model = test_support::run_python_script_on_lines("url_escape_model.py", hex_lines);
  ASSERT_EQ(model.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string expected = test_support::hex(url_escape(texts[i])) + " " + test_support::hex(url_unescape(texts[i]));
    EXPECT_EQ(model[i], expected) << hex_lines[i];
    // This holds only if '%' itself is escaped: "%41" must become "%2541", or it would come back
    // as "A".
    EXPECT_EQ(url_unescape(url_escape(texts[i])), texts[i]);
    EXPECT_EQ(url_unescape(url_escape_all(texts[i])), texts[i]);
  }
}
