/*
 * Implements IPv4 and IPv6 addresses, IPv4 subnets and the network_address handle that can hold
 * any one of several address types. An IPv4 value is kept in network byte order and turned into
 * host order only where ranges and masks are tested. The handle passes comparisons on to the
 * object it holds when both sides have the same type, and otherwise decides by type id. Storing
 * and loading go through a table of codecs indexed by that id, which register_kv_codec() can
 * extend for further types. host_limit_key() builds on the range tests to turn an address into the
 * text under which a host is counted.
 */
#include "net/network_address.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include <boost/asio/ip/address_v6.hpp>

#include "log/misc_log_ex.h"
#include "string_tools.h"

namespace lattis {
namespace net_utils {

namespace {
constexpr const char* log_category = "net";

using bytes16 = ipv6_network_address::bytes_type;
static_assert(std::is_same<bytes16, boost::asio::ip::address_v6::bytes_type>::value,
              "the stored bytes are Asio's, so conversions copy nothing else");

// The host-order value of an IPv4 address with the bits after the first
// `mask` cleared.
std::uint32_t masked_host_order(std::uint32_t network_order, std::uint8_t mask) noexcept {
  // A mask of 0 keeps no bits, so any two addresses become equal under it.
  if (mask == 0) return 0;
  const std::uint32_t keep = mask >= 32 ? 0xffffffffu : ~(0xffffffffu >> mask);
  return ntohl(network_order) & keep;
}

// Process-wide switch, off by default. It is read with relaxed order because no other data is
// published along with it.
std::atomic<bool> g_loopback_range_public{false};

bool ipv4_host_order_is_loopback(std::uint32_t host_order) noexcept {
  if ((host_order >> 24) != 127) return false;
  if (!g_loopback_range_public.load(std::memory_order_relaxed)) return true;
  return host_order < 0x7f000002u || host_order > 0x7f0000feu;
}

bool ipv4_host_order_is_local(std::uint32_t host_order) noexcept {
  return (host_order >> 24) == 10 || (host_order >> 20) == ((172u << 4) | 1u) ||
         (host_order >> 16) == ((192u << 8) | 168u);
}

bool is_ipv4_mapped(const bytes16& bytes) noexcept {
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return false;
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

// The IPv4 address an IPv4-mapped IPv6 address stands for (port 0).
ipv4_network_address mapped_ipv4(const bytes16& bytes) noexcept {
  std::uint32_t ip;
  // The last four bytes are already in network order, which is how ipv4_network_address holds its
  // value, so they are copied without a swap.
  std::memcpy(&ip, bytes.data() + 12, 4);
  return {ip, 0};
}

bool store_ipv4(const network_address& address, serialization::portable_storage& storage,
                serialization::hsection addr) {
  const auto& value = address.as<ipv4_network_address>();
  const std::uint32_t ip = value.ip();
  const std::uint16_t port = value.port();
  // The value goes out as it is held, in network order. load_ipv4() looks the fields up by these
  // same names, so renaming one here alone would break reading.
  return serialization::serialize_t_val(ip, storage, addr, "m_ip") &&
         serialization::serialize_t_val(port, storage, addr, "m_port");
}

bool load_ipv4(network_address& address, serialization::portable_storage& storage, serialization::hsection addr) {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  serialization::unserialize_t_val(ip, storage, addr, "m_ip");
  serialization::unserialize_t_val(port, storage, addr, "m_port");
  address = ipv4_network_address{ip, port};
  return true;
}

bool store_ipv6(const network_address& address, serialization::portable_storage& storage,
                serialization::hsection addr) {
  const auto& value = address.as<ipv6_network_address>();
  const bytes16& bytes = value.bytes();
  const std::uint16_t port = value.port();
  return serialization::serialize_t_val_as_blob(bytes, storage, addr, "addr") &&
         serialization::serialize_t_val(port, storage, addr, "m_port");
}

// The scope id is not part of the stored form and reads back as 0.
bool load_ipv6(network_address& address, serialization::portable_storage& storage, serialization::hsection addr) {
  bytes16 bytes{};
  std::uint16_t port = 0;
  // An address that cannot be read becomes ::, whatever the failed call left in the buffer.
  if (!serialization::unserialize_t_val_as_blob(bytes, storage, addr, "addr")) bytes = bytes16{};
  serialization::unserialize_t_val(port, storage, addr, "m_port");
  address = ipv6_network_address{bytes, 0, port};
  return true;
}

// Indexed by type id; filled by constant initialisation, so registrations
// from other files' static initialisers cannot run before it.
network_address::kv_codec kv_codecs[network_address::max_type_id + 1] = {
    {nullptr, nullptr}, {&store_ipv4, &load_ipv4}, {&store_ipv6, &load_ipv6}, {nullptr, nullptr}, {nullptr, nullptr}};

// Gives null for id 0, for an id beyond the table and for an entry that lacks either function, so
// callers need only one check before using both.
const network_address::kv_codec* codec_of(std::uint8_t type_id) noexcept {
  if (type_id == 0 || type_id > network_address::max_type_id) return nullptr;
  const auto& codec = kv_codecs[type_id];
  return codec.store && codec.load ? &codec : nullptr;
}
}  // namespace

const char* zone_to_string(zone value) noexcept {
  switch (value) {
    case zone::public_:
      return "public";
    case zone::i2p:
      return "i2p";
    case zone::tor:
      return "tor";
    default:
      return "invalid";
  }
}

// The match is exact and case-sensitive: "Tor" gives zone::invalid, as does the text "invalid"
// itself.
zone zone_from_string(const std::string& text) noexcept {
  if (text == "public") return zone::public_;
  if (text == "i2p") return zone::i2p;
  if (text == "tor") return zone::tor;
  return zone::invalid;
}

// ---- IPv4 ----

bool ipv4_network_address::equal(const ipv4_network_address& other) const noexcept {
  return m_ip == other.m_ip && m_port == other.m_port;
}

bool ipv4_network_address::less(const ipv4_network_address& other) const noexcept {
  return m_ip != other.m_ip ? m_ip < other.m_ip : m_port < other.m_port;
}

std::string ipv4_network_address::str() const { return host_str() + ":" + std::to_string(m_port); }

std::string ipv4_network_address::host_str() const { return string_tools::ipv4_int_to_string(m_ip); }

bool ipv4_network_address::is_loopback() const noexcept { return ipv4_host_order_is_loopback(ntohl(m_ip)); }

bool ipv4_network_address::is_local() const noexcept { return ipv4_host_order_is_local(ntohl(m_ip)); }

// ---- IPv6 ----

ipv6_network_address::ipv6_network_address(const boost::asio::ip::address_v6& address, std::uint16_t port) noexcept
    : m_bytes(address.to_bytes()), m_scope_id(address.scope_id()), m_port(port) {}

boost::asio::ip::address_v6 ipv6_network_address::ip() const noexcept {
  return boost::asio::ip::address_v6(m_bytes, m_scope_id);
}

bool ipv6_network_address::equal(const ipv6_network_address& other) const noexcept {
  return same_host_as(other) && m_port == other.m_port;
}

bool ipv6_network_address::less(const ipv6_network_address& other) const noexcept {
  // The bytes run from most to least significant and memcmp compares them unsigned, so this order
  // is numeric. Scope id and port then break ties, which keeps less() in step with equal().
  const int order = std::memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size());
  if (order != 0) return order < 0;
  if (m_scope_id != other.m_scope_id) return m_scope_id < other.m_scope_id;
  return m_port < other.m_port;
}

bool ipv6_network_address::same_host_as(const ipv6_network_address& other) const noexcept {
  // The scope id is part of the host's identity, because the same link-local address on two
  // interfaces can belong to two machines.
  return m_bytes == other.m_bytes && m_scope_id == other.m_scope_id;
}

// The brackets separate the colons inside the address from the one before the port.
std::string ipv6_network_address::str() const { return "[" + host_str() + "]:" + std::to_string(m_port); }

std::string ipv6_network_address::host_str() const { return ip().to_string(); }

bool ipv6_network_address::is_loopback() const noexcept {
  for (int i = 0; i < 15; ++i)
    if (m_bytes[i] != 0) return false;
  return m_bytes[15] == 1;
}

// Link-local fe80::/10: only the top two bits of the second byte count, so febf:: matches and
// fec0:: does not.
bool ipv6_network_address::is_local() const noexcept { return m_bytes[0] == 0xfe && (m_bytes[1] & 0xc0) == 0x80; }

// Works by exclusion: an address that none of the tests below rejects counts as public.
bool ipv6_is_public(const boost::asio::ip::address_v6& address) noexcept {
  const bytes16 b = address.to_bytes();
  bool first15_zero = true;
  for (int i = 0; i < 15; ++i) first15_zero = first15_zero && b[i] == 0;
  if (first15_zero && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if (b[0] == 0xff) return false;                                  // ff00::/8 multicast
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;         // fe80::/10 link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;         // fec0::/10 site-local
  if ((b[0] & 0xfe) == 0xfc) return false;                         // fc00::/7 unique local
  if (is_ipv4_mapped(b)) return false;                             // ::ffff:0:0/96
  return true;
}

boost::asio::ip::address_v6 ipv6_mask_prefix(const boost::asio::ip::address_v6& address, unsigned bits) noexcept {
  bytes16 bytes = address.to_bytes();
  // From 128 bits up nothing is cleared. For 60 bits, whole is 7 and rest is 4, so byte 7 is
  // masked with 0xf0 and bytes 8 to 15 become zero.
  if (bits < 128) {
    const unsigned whole = bits / 8;
    const unsigned rest = bits % 8;
    std::size_t i = whole;
    if (rest != 0) {
      bytes[i] &= static_cast<std::uint8_t>(0xff << (8 - rest));
      ++i;
    }
    for (; i < bytes.size(); ++i) bytes[i] = 0;
  }
  // Built from the bytes alone, so the result has scope id 0 even if the input had another.
  return boost::asio::ip::address_v6(bytes);
}

// ---- IPv4 subnet ----

std::uint32_t ipv4_network_subnet::subnet() const noexcept { return htonl(masked_host_order(m_ip, m_mask)); }

bool ipv4_network_subnet::equal(const ipv4_network_subnet& other) const noexcept {
  return m_mask == other.m_mask && subnet() == other.subnet();
}

bool ipv4_network_subnet::less(const ipv4_network_subnet& other) const noexcept {
  const std::uint32_t mine = subnet();
  const std::uint32_t theirs = other.subnet();
  return mine != theirs ? mine < theirs : m_mask < other.m_mask;
}

std::string ipv4_network_subnet::str() const {
  return string_tools::ipv4_int_to_string(subnet()) + "/" + std::to_string(m_mask);
}

bool ipv4_network_subnet::is_loopback() const noexcept {
  return ipv4_host_order_is_loopback(masked_host_order(m_ip, m_mask));
}

bool ipv4_network_subnet::is_local() const noexcept { return ipv4_host_order_is_local(masked_host_order(m_ip, m_mask)); }

bool ipv4_network_subnet::matches(const ipv4_network_address& address) const noexcept {
  return masked_host_order(address.ip(), m_mask) == masked_host_order(m_ip, m_mask);
}

// ---- the handle ----

bool network_address::same_type(const network_address& other) const {
  // Two empty handles are not of the same type here; equal(), less() and same_host_as() settle
  // that case beforehand by comparing m_self.
  if (!m_self || !other.m_self) return false;
  const interface& mine = *m_self;
  const interface& theirs = *other.m_self;
  return typeid(mine) == typeid(theirs);
}

bool network_address::equal(const network_address& other) const {
  if (m_self == other.m_self) return true;
  return same_type(other) && m_self->equal(*other.m_self);
}

bool network_address::less(const network_address& other) const {
  if (m_self == other.m_self) return false;
  if (same_type(other)) return m_self->less(*other.m_self);
  // Different types are ordered by id, so a sorted container groups its addresses by type.
  return get_type_id() < other.get_type_id();
}

bool network_address::same_host_as(const network_address& other) const {
  if (m_self == other.m_self) return true;
  if (!m_self || !other.m_self) return false;
  if (same_type(other)) return m_self->same_host_as(*other.m_self);
  const std::uint8_t mine = get_type_id();
  const std::uint8_t theirs = other.get_type_id();
  if (mine == ipv6_network_address::get_type_id() && theirs == ipv4_network_address::get_type_id()) {
    const bytes16& bytes = as<ipv6_network_address>().bytes();
    return is_ipv4_mapped(bytes) && other.as<ipv4_network_address>().same_host_as(mapped_ipv4(bytes));
  }
  // Swaps the sides so that the branch above handles it; the call cannot come back here, because
  // the IPv6 side is now on the left.
  if (mine == ipv4_network_address::get_type_id() && theirs == ipv6_network_address::get_type_id()) return other.same_host_as(*this);
  return false;
}

void network_address::register_kv_codec(std::uint8_t type_id, kv_codec codec) noexcept {
  // An id outside the table is ignored without notice. The write takes no lock, so registration
  // has to be finished before other threads store or load addresses.
  if (type_id != 0 && type_id <= max_type_id) kv_codecs[type_id] = codec;
}

bool network_address::store(serialization::portable_storage& storage, serialization::hsection section) const {
  const std::uint8_t type_id = get_type_id();
  // The id is written before the codec is looked up, so a store that returns false can still leave
  // a type entry in the section.
  serialization::serialize_t_val(type_id, storage, section, "type");
  const kv_codec* codec = codec_of(type_id);
  if (!codec) {
    MCERROR(log_category, "Unsupported network address type: " << unsigned(type_id));
    return false;
  }
  serialization::hsection addr = storage.open_section("addr", section, true);
  return addr && codec->store(*this, storage, addr);
}

bool network_address::load_fields(serialization::portable_storage& storage, serialization::hsection section) {
  std::uint8_t type_id = 0;
  if (!serialization::unserialize_t_val(type_id, storage, section, "type")) return false;
  const kv_codec* codec = codec_of(type_id);
  if (!codec) {
    MCERROR(log_category, "Unsupported network address type: " << unsigned(type_id));
    return false;
  }
  serialization::hsection addr = storage.open_section("addr", section, false);
  if (!addr) return false;
  // Read into a temporary and moved over only on success, so a failed load leaves this handle's
  // old address in place.
  network_address loaded;
  if (!codec->load(loaded, storage, addr)) return false;
  *this = std::move(loaded);
  return true;
}

// Turns exceptions derived from std::exception into a logged false, so callers have one kind of
// failure to handle.
bool network_address::load(serialization::portable_storage& storage, serialization::hsection section) {
  try {
    return load_fields(storage, section);
  } catch (const std::exception& e) {
    MCERROR(log_category, "Exception on unserializing: " << e.what());
    return false;
  }
}

std::string host_limit_key(const network_address& address) {
  if (address.empty()) return "<none>";
  if (address.get_type_id() == ipv6_network_address::get_type_id()) {
    const auto& ip = address.as<ipv6_network_address>().ip();
    // A single host can usually pick freely among the addresses of its /64, so they share one key:
    // 2001:db8:1:2:3:4:5:6 gives "2001:db8:1:2::/64". IPv4-mapped addresses are not public by this
    // test and keep their full text; otherwise they would all fall under "::/64".
    if (ipv6_is_public(ip)) return ipv6_mask_prefix(ip, 64).to_string() + "/64";
  }
  return address.host_str();
}

namespace test_seams {
void count_loopback_range_as_public(bool on) noexcept { g_loopback_range_public.store(on); }
}  // namespace test_seams

}  // namespace net_utils
}  // namespace lattis
