// HTTP digest access authentication with MD5, both ends of it.
//
// The server side offers two challenges (MD5 and MD5-sess, qop "auth" only)
// under the fixed realm, checks the nonce count strictly per connection and
// issues a fresh nonce after every failed check. The client side answers only
// MD5 challenges with qop "auth". Both read header values with one grammar,
// `auth_message::parse`, whose fields are views into the parsed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_base.h"

namespace lattis {
namespace net_utils {
namespace http {

// The realm every challenge of this server names.
constexpr std::string_view HTTP_DIGEST_REALM = "eoeqhr-drj";

// Fills `count` bytes at `destination` with random bytes.
using random_generator = std::function<void(std::size_t count, std::uint8_t* destination)>;

// The parameters of one Authorization or WWW-Authenticate value; each field
// is a view into the parsed text (empty when absent) and must not outlive it.
struct auth_message {
  std::string_view algorithm;
  std::string_view cnonce;
  std::string_view nc;
  std::string_view nonce;
  std::string_view opaque;
  std::string_view qop;
  std::string_view realm;
  std::string_view response;
  std::string_view stale;
  std::string_view uri;
  std::string_view username;

  // Nothing on any deviation from the grammar; never throws on bad input.
  static std::optional<auth_message> parse(std::string_view text);
};

class http_server_digest_auth {
 public:
  // No login: check_request never refuses.
  http_server_digest_auth() = default;
  http_server_digest_auth(const login& credentials, random_generator random);

  bool has_login() const noexcept { return m_session.has_value(); }

  // Nothing when the request is authenticated, else the whole 401 answer.
  std::optional<http_response_info> check_request(const http_request_info& request);

 private:
  struct session {
    login credentials;
    std::string nonce;  // the last nonce issued; empty before the first
    std::uint32_t counter = 0;  // requests with an Authorization field under the nonce
  };
  http_response_info challenge(bool stale);

  std::optional<session> m_session;
  random_generator m_random;
};

class http_client_auth {
 public:
  enum challenge_status { accepted = 0, bad_credentials = 1, bad_challenge = 2 };

  struct session;
  // Makes the whole Authorization value for one request.
  using generator = std::string (*)(const session& s, std::string_view method, std::string_view uri);

  struct session {
    struct server_parameters {
      std::string nonce;
      std::string opaque;
      std::string realm;
      generator make_value = nullptr;  // null until a challenge is adopted
    };
    explicit session(login c) : credentials(std::move(c)) {}
    login credentials;
    server_parameters server;
    std::uint32_t counter = 0;  // nonce count of the last field made for the adopted nonce
  };

  http_client_auth() = default;
  explicit http_client_auth(const login& credentials) : m_session(session(credentials)) {}

  // ("Authorization", value) once a challenge is adopted; nothing before.
  std::optional<std::pair<std::string, std::string>> make_auth_field(std::string_view method, std::string_view uri);
  // Reads the WWW-Authenticate fields of a 401 answer.
  challenge_status handle_challenge(const http_response_info& response);

  const std::optional<session>& current_session() const noexcept { return m_session; }

 private:
  std::optional<session> m_session;
};

// H(x): the MD5 digest of `bytes` as 32 lower-case hexadecimal characters.
std::string md5_hex(std::string_view bytes);

// The standard Base64 alphabet with "=" padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
