#include "net/i2p_address.h"

#include <cstring>

#include "serialization/keyvalue_serialization.h"
#include "net/error.h"
#include "net/text_rules.h"

namespace net {
namespace {
constexpr const char i2p_unknown_host[] = "<unknown i2p host>";
constexpr boost::string_ref b32_suffix(".b32.i2p", 8);
// A destination's hash is 32 bytes: 52 base32 characters.
constexpr std::size_t i2p_host_size = 52 + 8;

// Peer lists in key-value documents carry I2P addresses; the handle learns
// how to read and write them here.
const bool i2p_kv_registered = lattis::net_utils::network_address::register_kv_type<i2p_address>();
}  // namespace

std::error_code check_i2p_host(boost::string_ref host) noexcept {
  if (host.size() < b32_suffix.size() || !host.ends_with(b32_suffix)) return error::expected_top_level_domain;
  if (host.size() != i2p_host_size) return error::invalid_i2p_address;
  if (!is_base32_name(host.substr(0, host.size() - b32_suffix.size()))) return error::invalid_i2p_address;
  return {};
}

i2p_address::i2p_address() noexcept { set_host(i2p_unknown_host); }

const char* i2p_address::unknown_str() noexcept { return i2p_unknown_host; }

void i2p_address::set_host(const std::string& host) noexcept {
  std::memset(host_, 0, sizeof(host_));
  std::memcpy(host_, host.data(), std::min(host.size(), max_host_size));
}

expect<i2p_address> i2p_address::make(boost::string_ref address) {
  // I2P has no ports: whatever follows a colon is not looked at.
  const std::size_t colon = address.rfind(':');
  const std::string host = fold_ascii_lower(colon == boost::string_ref::npos ? address : address.substr(0, colon));
  if (const std::error_code refused = check_i2p_host(host)) return refused;
  i2p_address result;
  result.set_host(host);
  return result;
}

bool i2p_address::equal(const i2p_address& other) const noexcept { return std::strcmp(host_, other.host_) == 0; }

bool i2p_address::less(const i2p_address& other) const noexcept { return std::strcmp(host_, other.host_) < 0; }

bool i2p_address::store(lattis::serialization::portable_storage& storage,
                        lattis::serialization::hsection section) const {
  const std::string host = host_;
  lattis::serialization::serialize_t_val(host, storage, section, "host");
  lattis::serialization::serialize_t_val(std::uint16_t{1}, storage, section, "port");
  return true;
}

// The stored port is read and discarded: I2P has none.
bool i2p_address::load(lattis::serialization::portable_storage& storage, lattis::serialization::hsection section) {
  std::string host;
  std::uint16_t ignored_port = 0;
  if (!load_anonymity_host(storage, section, max_host_size, i2p_unknown_host, &check_i2p_host, host, ignored_port)) {
    *this = unknown();
    return false;
  }
  set_host(host);
  return true;
}

}  // namespace net
