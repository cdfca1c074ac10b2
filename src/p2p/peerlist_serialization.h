// The peer lists as objects of the portable binary archive (and of the native
// binary archive of older state files).
//
// Each object class carries a version, written once per file in front of the
// first object of that class together with a tracking flag (always off: no
// object ids appear). The classes below are images of the node's types, one
// per class of the file, so that the byte layout does not depend on how the
// node holds its values in memory:
//
//   class                      version  fields
//   state (the whole file)     6        white, gray, anchor lists
//   peer entry                 3        address, id, last_seen, pruning_seed (v1+),
//                                       rpc_port (v2+), rpc_credits_per_hash (v3+)
//   anchor entry               0        address, id, first_seen
//   address                    0        type id byte, then the typed address object
//   IPv4 address               0        address (as held, network order), port
//   IPv6 address               0        the IPv6 address object, port
//   IPv6 address bytes         0        16 raw bytes, network order (no scope id)
//   Tor address                0        port, host length (one raw byte), host bytes
//   I2P address                0        port (always 1), host length, host bytes
//
// A list is its element count (both parts when two lists are joined) and then
// each element. Counts come from the file: elements are read one by one and
// never reserved for, so a false count ends in an error when the bytes run
// out. Every refusal throws; the caller turns it into "no lists".
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "net/network_address.h"
#include "p2p/peerlist_types.h"

namespace nodetool {
namespace serialized {

// A reader knows the versions up to its own: an object of a newer version
// may mean anything, and the file is refused.
template <class Image>
void refuse_newer(unsigned int file_version) {
  if (file_version > boost::serialization::version<Image>::value)
    throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version);
}

// Type ids of the address object, as in the file.
constexpr std::uint8_t IPV4_TYPE_ID = 1;
constexpr std::uint8_t IPV6_TYPE_ID = 2;
constexpr std::uint8_t I2P_TYPE_ID = 3;
constexpr std::uint8_t TOR_TYPE_ID = 4;

// The longest host texts a reader takes (one more than any valid name).
constexpr std::size_t MAX_TOR_HOST_TEXT = 63;
constexpr std::size_t MAX_I2P_HOST_TEXT = 61;

struct ipv4_image {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
};

template <class Archive>
void serialize(Archive& ar, ipv4_image& a, const unsigned int version) {
  refuse_newer<ipv4_image>(version);
  ar& a.ip;
  ar& a.port;
}

struct ipv6_bytes_image {
  std::uint8_t bytes[16] = {};
};

template <class Archive>
void serialize(Archive& ar, ipv6_bytes_image& a, const unsigned int version) {
  refuse_newer<ipv6_bytes_image>(version);
  for (std::uint8_t& byte : a.bytes) ar& byte;
}

struct ipv6_image {
  ipv6_bytes_image address;
  std::uint16_t port = 0;
};

template <class Archive>
void serialize(Archive& ar, ipv6_image& a, const unsigned int version) {
  refuse_newer<ipv6_image>(version);
  ar& a.address;
  ar& a.port;
}

// The Tor and I2P images keep the host as text; the address types check it
// when the text is turned back into an address.
struct named_host_image {
  std::uint16_t port = 0;
  std::string host;
};

template <class Archive>
void save_named_host(Archive& ar, const named_host_image& a, const char* too_long) {
  if (a.host.size() > 255) throw std::runtime_error(too_long);
  const std::uint8_t length = static_cast<std::uint8_t>(a.host.size());
  ar << a.port;
  ar << length;
  ar.save_binary(a.host.data(), a.host.size());
}

template <class Archive>
void load_named_host(Archive& ar, named_host_image& a, std::size_t longest, const char* too_long) {
  std::uint8_t length = 0;
  ar >> a.port;
  ar >> length;
  if (length > longest) throw std::runtime_error(too_long);
  a.host.assign(length, '\0');
  ar.load_binary(&a.host[0], length);
}

struct tor_image : named_host_image {};
struct i2p_image : named_host_image {};

template <class Archive>
void serialize(Archive& ar, tor_image& a, const unsigned int version) {
  refuse_newer<tor_image>(version);
  if constexpr (Archive::is_saving::value)
    save_named_host(ar, a, "Tor address too long");
  else
    load_named_host(ar, a, MAX_TOR_HOST_TEXT, "Tor address too long");
}

template <class Archive>
void serialize(Archive& ar, i2p_image& a, const unsigned int version) {
  refuse_newer<i2p_image>(version);
  if constexpr (Archive::is_saving::value)
    save_named_host(ar, a, "i2p address too long");
  else
    load_named_host(ar, a, MAX_I2P_HOST_TEXT, "i2p address too long");
}

// The address a Tor or I2P image names: the placeholder for the placeholder
// text, else the parsed host; a host that does not parse refuses the file.
template <class Address, class Make>
lattis::net_utils::network_address named_address(const std::string& host, Make make, const char* invalid) {
  if (host == Address::unknown_str()) return Address::unknown();
  auto parsed = make();
  if (!parsed) throw std::runtime_error(invalid);
  return *parsed;
}

struct address_image {
  lattis::net_utils::network_address& adr;
};

template <class Archive>
void save(Archive& ar, const address_image& image, const unsigned int) {
  const lattis::net_utils::network_address& adr = image.adr;
  const std::uint8_t type = adr.get_type_id();
  ar << type;
  switch (type) {
    case IPV4_TYPE_ID: {
      const auto& v4 = adr.as<lattis::net_utils::ipv4_network_address>();
      const ipv4_image value{v4.ip(), v4.port()};
      ar << value;
      break;
    }
    case IPV6_TYPE_ID: {
      const auto& v6 = adr.as<lattis::net_utils::ipv6_network_address>();
      ipv6_image value;
      const auto& bytes = v6.bytes();
      std::copy(bytes.begin(), bytes.end(), value.address.bytes);
      value.port = v6.port();
      ar << static_cast<const ipv6_image&>(value);
      break;
    }
    case I2P_TYPE_ID: {
      i2p_image value;
      value.port = 1;
      value.host = adr.as<net::i2p_address>().host_str();
      ar << static_cast<const i2p_image&>(value);
      break;
    }
    case TOR_TYPE_ID: {
      const auto& tor = adr.as<net::tor_address>();
      tor_image value;
      value.port = tor.port();
      value.host = tor.host_str();
      ar << static_cast<const tor_image&>(value);
      break;
    }
    default:
      throw std::runtime_error("Unsupported network address type");
  }
}

template <class Archive>
void load(Archive& ar, address_image& image, const unsigned int) {
  std::uint8_t type = 0;
  ar >> type;
  switch (type) {
    case IPV4_TYPE_ID: {
      ipv4_image value;
      ar >> value;
      image.adr = lattis::net_utils::ipv4_network_address(value.ip, value.port);
      break;
    }
    case IPV6_TYPE_ID: {
      ipv6_image value;
      ar >> value;
      lattis::net_utils::ipv6_network_address::bytes_type bytes;
      std::copy(std::begin(value.address.bytes), std::end(value.address.bytes), bytes.begin());
      image.adr = lattis::net_utils::ipv6_network_address(bytes, 0 /*scope id*/, value.port);
      break;
    }
    case I2P_TYPE_ID: {
      i2p_image value;
      ar >> value;
      // A destination has no port: the stored one is not used.
      image.adr = named_address<net::i2p_address>(
          value.host, [&] { return net::i2p_address::make(value.host); }, "Invalid i2p address");
      break;
    }
    case TOR_TYPE_ID: {
      tor_image value;
      ar >> value;
      image.adr = named_address<net::tor_address>(
          value.host, [&] { return net::tor_address::make(value.host, value.port); }, "Invalid Tor address");
      break;
    }
    default:
      throw std::runtime_error("Unsupported network address type");
  }
}

template <class Archive>
void serialize(Archive& ar, address_image& image, const unsigned int version) {
  refuse_newer<address_image>(version);
  boost::serialization::split_free(ar, image, version);
}

struct entry_image {
  peerlist_entry& e;
};

template <class Archive>
void serialize(Archive& ar, entry_image& image, const unsigned int version) {
  refuse_newer<entry_image>(version);
  peerlist_entry& e = image.e;
  address_image adr{e.adr};
  ar& adr;
  ar& e.id;
  ar& e.last_seen;
  // Older files lack the later fields; they read as 0.
  if (version >= 1) ar& e.pruning_seed; else e.pruning_seed = 0;
  if (version >= 2) ar& e.rpc_port; else e.rpc_port = 0;
  if (version >= 3) ar& e.rpc_credits_per_hash; else e.rpc_credits_per_hash = 0;
}

struct anchor_image {
  anchor_peerlist_entry& e;
};

template <class Archive>
void serialize(Archive& ar, anchor_image& image, const unsigned int version) {
  refuse_newer<anchor_image>(version);
  anchor_peerlist_entry& e = image.e;
  address_image adr{e.adr};
  ar& adr;
  ar& e.id;
  ar& e.first_seen;
}

template <class Image, class Entry, class Archive>
void save_list(Archive& ar, const std::vector<Entry>& first, const std::vector<Entry>& second) {
  const std::uint64_t count = first.size() + second.size();
  ar << count;
  for (const std::vector<Entry>* part : {&first, &second}) {
    for (const Entry& entry : *part) {
      // The archive writes from a const object; the image only reads it.
      const Image image{const_cast<Entry&>(entry)};
      ar << image;
    }
  }
}

template <class Image, class Entry, class Archive>
void load_list(Archive& ar, std::vector<Entry>& out) {
  std::uint64_t count = 0;
  ar >> count;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry entry;
    Image image{entry};
    ar >> image;
    // An object the file marks as tracked may come without its data; an
    // entry must never come without its address.
    if (entry.adr.empty()) throw std::runtime_error("Peer entry without an address");
    out.push_back(std::move(entry));
  }
}

// The whole file: written from two sets of lists joined (those kept for zones
// the node does not run, then the node's own), read back into one.
struct state_image {
  const peerlist_types* first = nullptr;
  const peerlist_types* second = nullptr;
  peerlist_types* loaded = nullptr;
};

template <class Archive>
void save(Archive& ar, const state_image& image, const unsigned int) {
  save_list<entry_image>(ar, image.first->white, image.second->white);
  save_list<entry_image>(ar, image.first->gray, image.second->gray);
  save_list<anchor_image>(ar, image.first->anchor, image.second->anchor);
}

template <class Archive>
void load(Archive& ar, state_image& image, const unsigned int version) {
  peerlist_types& out = *image.loaded;
  // Files from before version 6 kept their lists in another form: they
  // start the node with empty lists. Version 0 held one more number.
  if (version < 6) {
    if (version == 0) {
      std::uint64_t dropped = 0;
      ar >> dropped;
    }
    return;
  }
  load_list<entry_image>(ar, out.white);
  load_list<entry_image>(ar, out.gray);
  load_list<anchor_image>(ar, out.anchor);
}

template <class Archive>
void serialize(Archive& ar, state_image& image, const unsigned int version) {
  refuse_newer<state_image>(version);
  boost::serialization::split_free(ar, image, version);
}

}  // namespace serialized
}  // namespace nodetool

#define KAVREL_P2P_SERIALIZED_CLASS(T, VERSION)                                       \
  BOOST_CLASS_IMPLEMENTATION(T, boost::serialization::object_class_info)            \
  BOOST_CLASS_TRACKING(T, boost::serialization::track_never)                        \
  BOOST_CLASS_VERSION(T, VERSION)

KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::state_image, 6)
KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::entry_image, 3)
KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::anchor_image, 0)
KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::address_image, 0)
KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::ipv4_image, 0)
KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::ipv6_image, 0)
KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::ipv6_bytes_image, 0)
KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::tor_image, 0)
KAVREL_P2P_SERIALIZED_CLASS(nodetool::serialized::i2p_image, 0)

#undef KAVREL_P2P_SERIALIZED_CLASS
