#include "net/tor_address.h"

#include <cstring>

#include "serialization/keyvalue_serialization.h"
#include "net/error.h"
#include "net/text_rules.h"

namespace net {
namespace {
constexpr const char tor_unknown_host[] = "<unknown tor host>";
constexpr boost::string_ref onion_suffix(".onion", 6);
// 16 base32 characters name an old-style service, 56 a current one.
constexpr std::size_t short_host_size = 16 + 6;
constexpr std::size_t long_host_size = 56 + 6;

// Peer lists in key-value documents carry Tor addresses; the handle learns
// how to read and write them here.
const bool tor_kv_registered = lattis::net_utils::network_address::register_kv_type<tor_address>();
}  // namespace

std::error_code check_tor_host(boost::string_ref host) noexcept {
  if (host.size() < onion_suffix.size() || !host.ends_with(onion_suffix)) return error::expected_top_level_domain;
  if (host.size() != short_host_size && host.size() != long_host_size) return error::invalid_tor_address;
  if (!is_base32_name(host.substr(0, host.size() - onion_suffix.size()))) return error::invalid_tor_address;
  return {};
}

tor_address::tor_address() noexcept : port_(0) { set_host(tor_unknown_host); }

const char* tor_address::unknown_str() noexcept { return tor_unknown_host; }

void tor_address::set_host(const std::string& host) noexcept {
  std::memset(host_, 0, sizeof(host_));
  std::memcpy(host_, host.data(), std::min(host.size(), max_host_size));
}

expect<tor_address> tor_address::make(boost::string_ref address, std::uint16_t default_port) {
  const std::size_t colon = address.rfind(':');
  const std::string host = fold_ascii_lower(colon == boost::string_ref::npos ? address : address.substr(0, colon));
  if (const std::error_code refused = check_tor_host(host)) return refused;

  std::uint16_t port = default_port;
  if (colon != boost::string_ref::npos && colon + 1 < address.size() &&
      !parse_port(address.substr(colon + 1), port))
    return error::invalid_port;

  tor_address result;
  result.set_host(host);
  result.port_ = port;
  return result;
}

bool tor_address::equal(const tor_address& other) const noexcept {
  return port_ == other.port_ && same_host_as(other);
}

bool tor_address::less(const tor_address& other) const noexcept {
  const int order = std::strcmp(host_, other.host_);
  return order != 0 ? order < 0 : port_ < other.port_;
}

bool tor_address::same_host_as(const tor_address& other) const noexcept {
  return std::strcmp(host_, other.host_) == 0;
}

std::string tor_address::str() const {
  return port_ == 0 ? std::string(host_) : std::string(host_) + ":" + std::to_string(port_);
}

bool tor_address::store(lattis::serialization::portable_storage& storage,
                        lattis::serialization::hsection section) const {
  const std::string host = host_;
  lattis::serialization::serialize_t_val(host, storage, section, "host");
  lattis::serialization::serialize_t_val(port_, storage, section, "port");
  return true;
}

bool tor_address::load(lattis::serialization::portable_storage& storage, lattis::serialization::hsection section) {
  std::string host;
  std::uint16_t port = 0;
  if (!load_anonymity_host(storage, section, max_host_size, tor_unknown_host, &check_tor_host, host, port)) {
    *this = unknown();
    return false;
  }
  set_host(host);
  port_ = port;
  return true;
}

}  // namespace net
