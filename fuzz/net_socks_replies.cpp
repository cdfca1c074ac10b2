// Proxy replies are outside bytes: every check must take any reply without
// reading past it, and a SOCKS 5 head may only ever ask for one of the two
// bound-address tails. Request preparation takes any host and credential
// texts and never writes past its buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/socks_error.h"
#include "net/socks_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= net::socks::v4_reply_size) net::socks::check_v4_reply(data);
  if (size >= net::socks::v5_method_reply_size) {
    bool use_auth = false;
    if (!net::socks::check_v5_method(data, false, use_auth) && use_auth) __builtin_trap();
    net::socks::check_v5_method(data, true, use_auth);
    net::socks::check_v5_auth_status(data);
  }
  if (size >= net::socks::v5_connect_head_size) {
    std::size_t tail = 0;
    if (!net::socks::check_v5_connect_head(data, tail) && tail != 6 && tail != 18) __builtin_trap();
  }

  // The same bytes as a host name and credentials, through every variant.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size / 3;
  const net::socks::credentials auth{boost::string_ref(text).substr(0, cut), boost::string_ref(text).substr(cut, cut)};
  for (int ver = 0; ver <= 4; ++ver) {
    net::socks::request_buffer out;
    const auto variant = static_cast<net::socks::version>(ver);
    if (net::socks::prepare_connect(out, variant, text, 80, size % 2 ? &auth : nullptr) &&
        out.prepared_size() > net::socks::request_buffer::capacity)
      __builtin_trap();
    if (net::socks::prepare_resolve(out, variant, text) && out.prepared_size() > net::socks::request_buffer::capacity)
      __builtin_trap();
  }
  return 0;
}
