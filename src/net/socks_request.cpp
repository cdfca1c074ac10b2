#include "net/socks_request.h"

#include <cstring>

#include "net/socks_error.h"

namespace net {
namespace socks {
namespace {

constexpr std::uint8_t v4_version = 4;
constexpr std::uint8_t v5_version = 5;
constexpr std::uint8_t command_connect = 1;
constexpr std::uint8_t command_tor_resolve = 0xF0;
constexpr std::uint8_t v4_granted = 90;
constexpr std::uint8_t auth_version = 1;
constexpr std::uint8_t method_none = 0;
constexpr std::uint8_t method_password = 2;
constexpr std::uint8_t address_ipv4 = 1;
constexpr std::uint8_t address_name = 3;
constexpr std::uint8_t address_ipv6 = 4;
constexpr std::size_t max_v4a_name = request_buffer::capacity - 10;
constexpr std::size_t max_v5_field = 255;

bool has_credentials(const credentials* auth) noexcept {
  return auth && (!auth->username.empty() || !auth->password.empty());
}

bool is_v4_family(version ver) noexcept {
  return ver == version::socks4 || ver == version::socks4a || ver == version::socks4a_tor;
}

std::uint8_t* put_port(std::uint8_t* out, std::uint16_t port) noexcept {
  out[0] = static_cast<std::uint8_t>(port >> 8);
  out[1] = static_cast<std::uint8_t>(port);
  return out + 2;
}

std::uint8_t* put_bytes(std::uint8_t* out, boost::string_ref text) noexcept {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The SOCKS 4 layout; with `name` the 4a form, whose address 0.0.0.1
// announces the name behind the empty user id.
void write_v4(request_buffer& out, std::uint8_t command, std::uint16_t port, const std::uint8_t (&ip)[4],
              const boost::string_ref* name) noexcept {
  std::uint8_t* p = out.bytes.data();
  *p++ = v4_version;
  *p++ = command;
  p = put_port(p, port);
  std::memcpy(p, ip, 4);
  p += 4;
  *p++ = 0;
  if (name) {
    p = put_bytes(p, *name);
    *p++ = 0;
  }
  out.head_size = static_cast<std::uint16_t>(p - out.bytes.data());
  out.auth_size = 0;
  out.connect_size = 0;
}

// The greeting and, when credentials are offered, the user name and password
// request behind it. Returns false (nothing prepared) for an over-long text.
bool write_v5_head(request_buffer& out, const credentials* auth) noexcept {
  std::uint8_t* p = out.bytes.data();
  *p++ = v5_version;
  if (!has_credentials(auth)) {
    *p++ = 1;
    *p++ = method_none;
    out.head_size = 3;
    out.auth_size = 0;
    return true;
  }
  if (auth->username.size() > max_v5_field || auth->password.size() > max_v5_field) {
    out.clear_sizes();
    return false;
  }
  *p++ = 2;
  *p++ = method_none;
  *p++ = method_password;
  out.head_size = 4;
  *p++ = auth_version;
  *p++ = static_cast<std::uint8_t>(auth->username.size());
  p = put_bytes(p, auth->username);
  *p++ = static_cast<std::uint8_t>(auth->password.size());
  put_bytes(p, auth->password);
  out.auth_size = static_cast<std::uint16_t>(3 + auth->username.size() + auth->password.size());
  return true;
}

// The connect request behind greeting and credentials: address type, the
// `address_size` address bytes (a name carries its length byte first), port.
bool write_v5_connect(request_buffer& out, const credentials* auth, std::uint8_t address_type,
                      const std::uint8_t* address, std::size_t address_size, std::uint16_t port) noexcept {
  if (!write_v5_head(out, auth)) return false;
  const std::size_t start = std::size_t{out.head_size} + out.auth_size;
  const std::size_t size = 4 + address_size + 2;
  if (request_buffer::capacity - start < size) {
    out.clear_sizes();
    return false;
  }
  std::uint8_t* p = out.bytes.data() + start;
  *p++ = v5_version;
  *p++ = command_connect;
  *p++ = 0;
  *p++ = address_type;
  std::memcpy(p, address, address_size);
  put_port(p + address_size, port);
  out.connect_size = static_cast<std::uint16_t>(size);
  return true;
}

}  // namespace

bool prepare_connect(request_buffer& out, version ver, const lattis::net_utils::ipv4_network_address& target,
                     const credentials* auth) {
  std::uint8_t ip[4];
  const std::uint32_t network_order = target.ip();
  std::memcpy(ip, &network_order, 4);
  if (is_v4_family(ver)) {
    if (has_credentials(auth)) return false;
    write_v4(out, command_connect, target.port(), ip, nullptr);
    return true;
  }
  if (ver != version::socks5) return false;
  return write_v5_connect(out, auth, address_ipv4, ip, 4, target.port());
}

bool prepare_connect(request_buffer& out, version ver, const lattis::net_utils::ipv6_network_address& target,
                     const credentials* auth) {
  if (ver != version::socks5) return false;
  const auto ip = target.ip().to_bytes();
  return write_v5_connect(out, auth, address_ipv6, ip.data(), ip.size(), target.port());
}

bool prepare_connect(request_buffer& out, version ver, boost::string_ref host, std::uint16_t port,
                     const credentials* auth) {
  if (ver == version::socks4a || ver == version::socks4a_tor) {
    if (has_credentials(auth)) return false;
    if (host.size() > max_v4a_name) {
      out.clear_sizes();
      return false;
    }
    static constexpr std::uint8_t name_follows[4] = {0, 0, 0, 1};
    write_v4(out, command_connect, port, name_follows, &host);
    return true;
  }
  if (ver != version::socks5) return false;
  if (host.size() > max_v5_field) {
    out.clear_sizes();
    return false;
  }
  std::uint8_t name[1 + max_v5_field];
  name[0] = static_cast<std::uint8_t>(host.size());
  put_bytes(name + 1, host);
  return write_v5_connect(out, auth, address_name, name, 1 + host.size(), port);
}

bool prepare_connect(request_buffer& out, version ver, const tor_address& target, const credentials* auth) {
  if (target.is_unknown()) return false;
  return prepare_connect(out, ver, target.host_str(), target.port(), auth);
}

bool prepare_connect(request_buffer& out, version ver, const i2p_address& target, const credentials* auth) {
  if (target.is_unknown()) return false;
  return prepare_connect(out, ver, target.host_str(), 1, auth);
}

bool prepare_resolve(request_buffer& out, version ver, boost::string_ref host) {
  if (ver != version::socks4a_tor) return false;
  if (host.size() > max_v4a_name) {
    out.clear_sizes();
    return false;
  }
  static constexpr std::uint8_t name_follows[4] = {0, 0, 0, 1};
  write_v4(out, command_tor_resolve, 0, name_follows, &host);
  return true;
}

boost::system::error_code check_v4_reply(const std::uint8_t* reply) noexcept {
  if (reply[0] != 0) return error::bad_reply_version;
  if (reply[1] == v4_granted) return {};
  // Shifted by one so that a refusal coded 0 never reads as success.
  return boost::system::error_code{reply[1] + 1, error_category()};
}

boost::system::error_code check_v5_method(const std::uint8_t* reply, bool auth_prepared, bool& use_auth) noexcept {
  if (reply[0] != v5_version) return error::bad_reply_version;
  if (reply[1] == method_none) {
    use_auth = false;
    return {};
  }
  if (reply[1] == method_password && auth_prepared) {
    use_auth = true;
    return {};
  }
  return error::authentication_failed;
}

boost::system::error_code check_v5_auth_status(const std::uint8_t* reply) noexcept {
  if (reply[0] != auth_version) return error::bad_reply_version;
  if (reply[1] != 0) return error::authentication_failed;
  return {};
}

boost::system::error_code check_v5_connect_head(const std::uint8_t* reply, std::size_t& tail_size) noexcept {
  if (reply[0] != v5_version) return error::bad_reply_version;
  if (reply[1] != 0) return boost::system::error_code{reply[1], error_category()};
  switch (reply[3]) {
    case address_ipv4:
      tail_size = 4 + 2;
      return {};
    case address_ipv6:
      tail_size = 16 + 2;
      return {};
    default:
      // A proxy answers a connect with the address it bound, never a name.
      return error::bad_reply_version;
  }
}

}  // namespace socks
}  // namespace net
