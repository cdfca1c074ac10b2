// Network addresses of peers and clients. `network_address` is a copyable
// handle to an immutable address of any kind (IPv4 here; IPv6, Tor and I2P
// plug in the same way): it shares one adapter, made with its ownership block
// in one allocation, between all copies. An empty handle names no address and
// prints as "<none>".
//
// A concrete address type T provides: equal, less and is_same_host against
// another T; str and host_str; is_loopback, is_local, is_blockable and port;
// and the static get_type_id and get_zone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace lattis {
namespace net_utils {

// The network a peer lives on.
enum class zone : std::uint8_t { invalid = 0, public_ = 1, i2p = 2, tor = 3 };

// An IPv4 address in network byte order and a port in host order.
class ipv4_network_address {
 public:
  constexpr ipv4_network_address(std::uint32_t ip, std::uint16_t port) noexcept : m_ip(ip), m_port(port) {}

  constexpr std::uint32_t ip() const noexcept { return m_ip; }
  constexpr std::uint16_t port() const noexcept { return m_port; }

  bool equal(const ipv4_network_address& other) const noexcept;
  // The stored network-order value as an unsigned integer, then the port.
  bool less(const ipv4_network_address& other) const noexcept;
  bool is_same_host(const ipv4_network_address& other) const noexcept { return m_ip == other.m_ip; }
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

class network_address {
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
    bool same_host_as(const interface& other) const override { return value.is_same_host(of(other)); }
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
  // Same adapter, or adapters of one type whose values are equal; an empty
  // handle equals nothing.
  bool equal(const network_address& other) const;
  // Within one type by the type's order, otherwise by type id.
  bool less(const network_address& other) const;
  bool is_same_host(const network_address& other) const;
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
    const auto* held = dynamic_cast<const implementation<T>*>(m_self.get());
    if (!held) throw std::bad_cast();
    return held->value;
  }

 private:
  bool same_type(const network_address& other) const;

  std::shared_ptr<const interface> m_self;
};

inline bool operator==(const network_address& a, const network_address& b) { return a.equal(b); }
inline bool operator!=(const network_address& a, const network_address& b) { return !a.equal(b); }
inline bool operator<(const network_address& a, const network_address& b) { return a.less(b); }

}  // namespace net_utils
}  // namespace lattis
