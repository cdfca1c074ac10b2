// Authorization values come from HTTP clients and WWW-Authenticate values
// from servers the node calls: the grammar must take any bytes, and every
// field it yields must lie inside the text it parsed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_auth.h"

using lattis::net_utils::http::auth_message;
using lattis::net_utils::http::http_client_auth;
using lattis::net_utils::http::http_response_info;
using lattis::net_utils::http::login;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto message = auth_message::parse(text);
  if (message) {
    for (std::string_view field : {message->algorithm, message->cnonce, message->nc, message->nonce, message->opaque,
                                   message->qop, message->realm, message->response, message->stale, message->uri,
                                   message->username}) {
      if (!field.empty() && (field.data() < text.data() || field.data() + field.size() > text.data() + text.size()))
        __builtin_trap();
    }
  }
  // The same bytes as a server's challenge to a client with a login.
  http_client_auth client(login("u", "p"));
  http_response_info response;
  response.m_header_info.m_other_fields.emplace_back("WWW-Authenticate", text);
  if (client.handle_challenge(response) == http_client_auth::accepted) client.make_auth_field("GET", "/");
  return 0;
}
