#include "net/text_rules.h"

#include "serialization/keyvalue_serialization.h"

namespace net {

bool parse_port(boost::string_ref text, std::uint16_t& port) noexcept {
  if (text.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::string fold_ascii_lower(boost::string_ref text) {
  std::string folded(text.begin(), text.end());
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

bool is_base32_name(boost::string_ref text) noexcept {
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  return true;
}

bool load_anonymity_host(lattis::serialization::portable_storage& storage, lattis::serialization::hsection section,
                         std::size_t max_size, const char* placeholder,
                         std::error_code (*check)(boost::string_ref) noexcept, std::string& host, std::uint16_t& port) {
  host.clear();
  port = 0;
  lattis::serialization::unserialize_t_val(host, storage, section, "host");
  lattis::serialization::unserialize_t_val(port, storage, section, "port");
  if (host.size() > max_size) return false;
  host = fold_ascii_lower(host);
  return host == placeholder || !check(host);
}

}  // namespace net
