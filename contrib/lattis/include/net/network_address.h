// Network addresses of peers and clients. `network_address` is a copyable
// handle to an immutable address of any kind (IPv4 and IPv6 here; the Tor and
// I2P addresses of the network area plug in the same way): it shares one
// adapter, made with its ownership block in one allocation, between all
// copies. An empty handle names no address and prints as "<none>".
//
// A concrete address type T provides: equal, less and same_host_as against
// another T; str and host_str; is_loopback, is_local, is_blockable and port;
// and the static get_type_id and get_zone. Type ids are what the key-value
// form stores and what orders unlike kinds: IPv4 1, IPv6 2, I2P 3, Tor 4.
//
// All of it is value code without locks; the only shared mutable state is
// the adapter's reference count and the table of key-value codecs, which is
// filled before main() runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "net/asio_declared.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage.h"

namespace lattis {
namespace net_utils {

// The network a peer lives on. `invalid` also stands for no zone at all, for
// example a transaction that did not come from a peer.
enum class zone : std::uint8_t { invalid = 0, public_ = 1, i2p = 2, tor = 3 };

// "public", "i2p" or "tor"; "invalid" for anything else.
const char* zone_to_string(zone value) noexcept;
// Exact, case-sensitive names only; anything else is zone::invalid.
zone zone_from_string(const std::string& text) noexcept;

// An IPv4 address in network byte order and a port in host order.
class ipv4_network_address {
 public:
  constexpr ipv4_network_address(std::uint32_t ip, std::uint16_t port) noexcept : m_ip(ip), m_port(port) {}

  constexpr std::uint32_t ip() const noexcept { return m_ip; }
  constexpr std::uint16_t port() const noexcept { return m_port; }

  bool equal(const ipv4_network_address& other) const noexcept;
  // The stored network-order value as an unsigned integer, then the port.
  bool less(const ipv4_network_address& other) const noexcept;
  bool same_host_as(const ipv4_network_address& other) const noexcept { return m_ip == other.m_ip; }
  bool is_same_host(const ipv4_network_address& other) const noexcept { return same_host_as(other); }
  // Dotted address, ":" and the port.
  std::string str() const;
  // Dotted address alone ("[failed]" when it cannot be written).
  std::string host_str() const;
  // 127.0.0.0/8.
  bool is_loopback() const noexcept;
  // 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
  bool is_local() const noexcept;
  static constexpr std::uint8_t get_type_id() noexcept { return 1; }
  static constexpr zone get_zone() noexcept { return zone::public_; }
  static constexpr bool is_blockable() noexcept { return true; }

 private:
  std::uint32_t m_ip;
  std::uint16_t m_port;
};

// An IPv6 address (16 bytes in network order and a scope id) and a port in
// host order. Asio's form converts in network_address.cpp, so that every file
// naming an address does not compile Asio; a caller that uses that form
// includes <boost/asio/ip/address_v6.hpp>.
class ipv6_network_address {
 public:
  using bytes_type = std::array<std::uint8_t, 16>;

  ipv6_network_address(const bytes_type& bytes, unsigned long scope_id, std::uint16_t port) noexcept
      : m_bytes(bytes), m_scope_id(scope_id), m_port(port) {}
  ipv6_network_address(const boost::asio::ip::address_v6& address, std::uint16_t port) noexcept;

  const bytes_type& bytes() const noexcept { return m_bytes; }
  unsigned long scope_id() const noexcept { return m_scope_id; }
  // Bytes and scope id in Asio's form.
  boost::asio::ip::address_v6 ip() const noexcept;
  std::uint16_t port() const noexcept { return m_port; }

  // Bytes, scope id and port.
  bool equal(const ipv6_network_address& other) const noexcept;
  // Bytes as a big-endian number, then scope id, then port.
  bool less(const ipv6_network_address& other) const noexcept;
  // Bytes and scope id; the port plays no part.
  bool same_host_as(const ipv6_network_address& other) const noexcept;
  bool is_same_host(const ipv6_network_address& other) const noexcept { return same_host_as(other); }
  // "[" host text "]:" port.
  std::string str() const;
  // The compressed text form, with "%" and the scope when it is not 0.
  std::string host_str() const;
  // ::1.
  bool is_loopback() const noexcept;
  // fe80::/10.
  bool is_local() const noexcept;
  static constexpr std::uint8_t get_type_id() noexcept { return 2; }
  static constexpr zone get_zone() noexcept { return zone::public_; }
  static constexpr bool is_blockable() noexcept { return true; }

 private:
  bytes_type m_bytes;
  unsigned long m_scope_id;
  std::uint16_t m_port;
};

namespace test_seams {
// Test-only: while on, 127.0.0.2 to 127.0.0.254 are not loopback addresses, so
// nodes that tests run on several loopback addresses list and ping each other
// as they would on public addresses. Production never turns it on.
void count_loopback_range_as_public(bool on) noexcept;
}  // namespace test_seams

// Whether an IPv6 address is reachable on the public Internet: not ::, ::1,
// multicast, link-local, site-local, unique-local or IPv4-mapped.
bool ipv6_is_public(const boost::asio::ip::address_v6& address) noexcept;
// The address with every bit after the first `bits` cleared (all bits kept
// from 128 on); the scope id of the result is 0.
boost::asio::ip::address_v6 ipv6_mask_prefix(const boost::asio::ip::address_v6& address, unsigned bits) noexcept;

// An IPv4 subnet as used for bans: an address in network byte order, kept as
// given, and a prefix length 0 to 32. Every comparison, test and text uses the
// masked address (host bits cleared), so 10.1.2.3/8 is 10.0.0.0/8.
class ipv4_network_subnet {
 public:
  constexpr ipv4_network_subnet(std::uint32_t ip, std::uint8_t mask) noexcept : m_ip(ip), m_mask(mask) {}

  constexpr std::uint32_t ip() const noexcept { return m_ip; }
  constexpr std::uint8_t mask() const noexcept { return m_mask; }
  // The masked address, network byte order.
  std::uint32_t subnet() const noexcept;

  bool equal(const ipv4_network_subnet& other) const noexcept;
  // Masked address as stored (unsigned), then prefix length.
  bool less(const ipv4_network_subnet& other) const noexcept;
  // Dotted masked address, "/" and the prefix length (10.0.0.0/8).
  std::string str() const;
  std::string host_str() const { return str(); }
  bool is_loopback() const noexcept;
  bool is_local() const noexcept;
  // Whether the address lies inside the subnet; the port plays no part.
  bool matches(const ipv4_network_address& address) const noexcept;

 private:
  std::uint32_t m_ip;
  std::uint8_t m_mask;
};

inline bool operator==(const ipv4_network_subnet& a, const ipv4_network_subnet& b) { return a.equal(b); }
inline bool operator!=(const ipv4_network_subnet& a, const ipv4_network_subnet& b) { return !a.equal(b); }
inline bool operator<(const ipv4_network_subnet& a, const ipv4_network_subnet& b) { return a.less(b); }

class network_address : public serialization::kv_serializable<network_address> {
 public:
  // The abstract address every adapter implements.
  struct interface {
    virtual ~interface() = default;
    virtual bool equal(const interface& other) const = 0;
    virtual bool less(const interface& other) const = 0;
    virtual bool same_host_as(const interface& other) const = 0;
    virtual std::string str() const = 0;
    virtual std::string host_str() const = 0;
    virtual bool is_loopback() const = 0;
    virtual bool is_local() const = 0;
    virtual std::uint8_t get_type_id() const = 0;
    virtual zone get_zone() const = 0;
    virtual bool is_blockable() const = 0;
    virtual std::uint16_t port() const = 0;
  };

  // Holds one T. The two-operand operations are only called by the handle
  // with an adapter of the same dynamic type.
  template <typename T>
  struct implementation final : interface {
    explicit implementation(const T& address) : value(address) {}
    bool equal(const interface& other) const override { return value.equal(of(other)); }
    bool less(const interface& other) const override { return value.less(of(other)); }
    bool same_host_as(const interface& other) const override { return value.same_host_as(of(other)); }
    std::string str() const override { return value.str(); }
    std::string host_str() const override { return value.host_str(); }
    bool is_loopback() const override { return value.is_loopback(); }
    bool is_local() const override { return value.is_local(); }
    std::uint8_t get_type_id() const override { return T::get_type_id(); }
    zone get_zone() const override { return T::get_zone(); }
    bool is_blockable() const override { return value.is_blockable(); }
    std::uint16_t port() const override { return value.port(); }

    const T value;

   private:
    static const T& of(const interface& other) { return static_cast<const implementation&>(other).value; }
  };

  network_address() = default;
  template <typename T, typename = std::enable_if_t<!std::is_same<std::decay_t<T>, network_address>::value>>
  network_address(const T& address) : m_self(std::make_shared<const implementation<T>>(address)) {}

  bool empty() const noexcept { return !m_self; }
  // Same adapter (two empty handles included), or adapters of one type whose
  // values are equal.
  bool equal(const network_address& other) const;
  // Empty first; within one type by the type's order, otherwise by type id.
  bool less(const network_address& other) const;
  // The same machine, ports aside. An IPv4-mapped IPv6 address and the IPv4
  // address it maps are the same host.
  bool same_host_as(const network_address& other) const;
  bool is_same_host(const network_address& other) const { return same_host_as(other); }
  std::string str() const { return m_self ? m_self->str() : "<none>"; }
  std::string host_str() const { return m_self ? m_self->host_str() : "<none>"; }
  bool is_loopback() const { return m_self && m_self->is_loopback(); }
  bool is_local() const { return m_self && m_self->is_local(); }
  std::uint8_t get_type_id() const { return m_self ? m_self->get_type_id() : 0; }
  zone get_zone() const { return m_self ? m_self->get_zone() : zone::invalid; }
  bool is_blockable() const { return m_self && m_self->is_blockable(); }
  std::uint16_t port() const { return m_self ? m_self->port() : 0; }

  // The wrapped value; std::bad_cast when the handle holds another type.
  template <typename T>
  const T& as() const {
    // The adapter classes are final, so an exact type match is the only
    // match; comparing the type is much cheaper than a dynamic cast, which
    // peer choice pays for every address of the lists.
    if (!m_self) throw std::bad_cast();
    const interface& self = *m_self;
    if (typeid(self) != typeid(implementation<T>)) throw std::bad_cast();
    return static_cast<const implementation<T>&>(self).value;
  }

  // Key-value form: an entry "type" (the type id) and a section "addr" whose
  // entries the type defines. Storing an empty address, or one whose type has
  // no codec, writes "type" alone and fails with a log line; loading a type
  // without a codec, or a form that lacks "type" or "addr", fails and leaves
  // the address as it was.
  bool store(serialization::portable_storage& storage, serialization::hsection section = nullptr) const;
  bool load(serialization::portable_storage& storage, serialization::hsection section = nullptr);
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    if constexpr (Walk::is_store)
      self.store(walk.storage(), walk.section());
    else
      self.load_fields(walk.storage(), walk.section());
  }

  // How one type id reads and writes its "addr" section. IPv4 and IPv6 are
  // built in; the Tor and I2P types register theirs (register_kv_type) from a
  // static initialiser of their own files.
  struct kv_codec {
    bool (*store)(const network_address& address, serialization::portable_storage& storage,
                  serialization::hsection addr);
    bool (*load)(network_address& address, serialization::portable_storage& storage, serialization::hsection addr);
  };
  static constexpr std::uint8_t max_type_id = 4;
  static void register_kv_codec(std::uint8_t type_id, kv_codec codec) noexcept;
  // For a type with store(storage, section) and load(storage, section), the
  // load returning false when it could not read a real address.
  template <typename T>
  static bool register_kv_type() noexcept {
    register_kv_codec(T::get_type_id(), kv_codec{&store_as<T>, &load_as<T>});
    return true;
  }

 private:
  template <typename T>
  static bool store_as(const network_address& address, serialization::portable_storage& storage,
                       serialization::hsection addr) {
    return address.as<T>().store(storage, addr);
  }
  template <typename T>
  static bool load_as(network_address& address, serialization::portable_storage& storage,
                      serialization::hsection addr) {
    T value{};
    if (!value.load(storage, addr)) return false;
    address = network_address(value);
    return true;
  }

  bool same_type(const network_address& other) const;
  // The load without a guard: a refused conversion throws, as inside any
  // key map.
  bool load_fields(serialization::portable_storage& storage, serialization::hsection section);

  std::shared_ptr<const interface> m_self;
};

inline bool operator==(const network_address& a, const network_address& b) { return a.equal(b); }
inline bool operator!=(const network_address& a, const network_address& b) { return !a.equal(b); }
inline bool operator<(const network_address& a, const network_address& b) { return a.less(b); }

// The key under which connections are counted per host: public IPv6
// addresses count per /64 network ("2001:db8:1:2::/64"), every other address
// by its host text, an empty one as "<none>".
std::string host_limit_key(const network_address& address);

}  // namespace net_utils
}  // namespace lattis
