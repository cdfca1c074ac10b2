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
//
// A list is its element count (both parts when two lists are joined) and then
// each element. Counts come from the file: elements are read one by one and
// never reserved for, so a false count ends in an error when the bytes run
// out. Every refusal throws; the caller turns it into "no lists".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include "network_address.h"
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

#undef KAVREL_P2P_SERIALIZED_CLASS
