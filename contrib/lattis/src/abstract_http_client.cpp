/*
 * Turns a URL into the host, port, login and TLS settings a client connects with, and converts
 * text to and from percent-encoding. Address parsing ends in the set_server overload that takes
 * host and port separately. The escaping helpers keep no state, and unescaping reverses either
 * form of escaping.
 */
#include "net/abstract_http_client.h"

#include <cstring>

#include "log/escape_for_log.h"
#include "hex.h"
#include "net/http_url.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.http"

namespace lattis {
namespace net_utils {
namespace http {
namespace {

// The range test runs first and catches 0, which strchr would otherwise match at the list's
// terminator. Since % is listed, escaping twice changes the text: %41 becomes %2541.
bool is_unsafe(unsigned char c) {
  if (c <= 32 || c >= 123) return true;
  return std::strchr("\"<>%\\^[]`+$,@:;!#&", c) != nullptr;
}

void append_escape(std::string& out, unsigned char c) {
  out += '%';
  out += lattis::hex::upper_digit(c >> 4);
  out += lattis::hex::upper_digit(c);
}

}  // namespace

ssl_options_t ssl_options_for(ssl_support_t mode) {
  ssl_options_t options({}, {});
  options.support_mode = mode;
  options.verify_mode =
      mode == ssl_support_t::disabled ? ssl_verify_mode_t::verify_none : ssl_verify_mode_t::verify_system_ca;
  return options;
}

bool abstract_http_client::set_proxy(const std::string&) { return false; }

bool abstract_http_client::interrupt() { return disconnect(); }

// On a parse failure it returns before the other overload is called, so no new server is set.
bool abstract_http_client::set_server(const std::string& address, std::optional<login> user, ssl_options_t ssl) {
  url_content parsed;
  if (!parse_url(address, parsed)) {
    MERROR("failed to parse url: " << escape_for_log(address));
    return false;
  }
  // Port 0 is replaced by the scheme's default; under any other scheme it is passed on as "0".
  if (parsed.port == 0) {
    if (parsed.scheme == "https")
      parsed.port = 443;
    else if (parsed.scheme == "http")
      parsed.port = 80;
  }
  set_server(parsed.host, std::to_string(parsed.port), std::move(user), std::move(ssl));
  return true;
}

std::string url_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (is_unsafe(u))
      append_escape(out, u);
    else
      out += c;
  }
  return out;
}

std::string url_escape_all(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) append_escape(out, static_cast<unsigned char>(c));
  return out;
}

std::string url_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // An escape needs three characters, so a % among the last two is copied literally. A plus sign
    // stays a plus.
    if (text[i] == '%' && text.size() - i >= 3) {
      const int high = lattis::hex::try_digit_value(text[i + 1]), low = lattis::hex::try_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0)
        out += static_cast<char>((high << 4) | low);
      else
        out.append(text.substr(i, 3));
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace http
}  // namespace net_utils
}  // namespace lattis
