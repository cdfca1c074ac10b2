// Address, subnet and proxy texts come from peers' lists, RPC ban requests,
// DNS block lists and the command line: the parsers must take any bytes
// without crashing, and what they accept must print and store stably.
#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_slice.h"
#include "net/i2p_address.h"
#include "net/parse_proxy.h"
#include "net/tor_address.h"
#include "storages/portable_storage.h"

namespace {

using lattis::net_utils::network_address;

// The key-value form of an address read back through the binary document.
network_address through_document(const network_address& address) {
  lattis::serialization::portable_storage document;
  if (!address.store(document)) __builtin_trap();
  lattis::byte_slice bytes;
  if (!document.store_to_binary(bytes)) __builtin_trap();
  lattis::serialization::portable_storage reread;
  if (!reread.load_from_binary({bytes.data(), bytes.size()})) __builtin_trap();
  network_address loaded;
  if (!loaded.load(reread)) __builtin_trap();
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string host, port;
  net::get_network_address_host_and_port(text, host, port);

  const auto parsed = net::parse_network_address(text, 18080);
  if (parsed) {
    const network_address& address = *parsed;
    // The printed form parses back to the same address (the scope of an IPv6
    // address may print as an interface name, which is the host's own).
    if (address.get_type_id() != 2 || address.as<lattis::net_utils::ipv6_network_address>().ip().scope_id() == 0) {
      const auto again = net::parse_network_address(address.str(), 0);
      if (!again || !(*again == address)) __builtin_trap();
      if (!(through_document(address) == address)) __builtin_trap();
    }
  }

  const auto subnet = net::parse_ipv4_subnet(text, size % 2 == 0);
  if (subnet) {
    const auto again = net::parse_ipv4_subnet(subnet->str(), false);
    if (!again || !(*again == *subnet) || again->str() != subnet->str()) __builtin_trap();
  }

  net::socks::parse_proxy_endpoint(text);

  const auto tor = net::tor_address::make(text, 0);
  if (tor && !net::tor_address::make(tor->str(), 0)->equal(*tor)) __builtin_trap();
  const auto i2p = net::i2p_address::make(text);
  if (i2p && !net::i2p_address::make(i2p->str())->equal(*i2p)) __builtin_trap();

  // Bytes as a document that claims to hold an address.
  lattis::serialization::portable_storage document;
  if (document.load_from_binary({data, size})) {
    network_address loaded;
    if (loaded.load(document)) through_document(loaded);
  }
  return 0;
}
