/*
 * Reads peer lists from an archive, hands them out zone by zone and writes back what is left.
 * Loading goes through load_peerlist, which turns a refused archive into none plus a warning and
 * sorts each list by zone; take_zone relies on that order for its binary searches. Opening by path
 * tries the portable form first, then copies the file aside and tries the native form. Storing
 * puts the remaining entries ahead of the caller's.
 */
#include "p2p/peerlist_storage.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/archive/binary_iarchive.hpp>

#include "common/log_escape.h"
#include "common/portable_binary_iarchive.h"
#include "common/portable_binary_oarchive.h"
#include "common/replace_file.h"
#include "log/misc_log_ex.h"
#include "p2p/peerlist_serialization.h"

namespace nodetool {

namespace {

lattis::net_utils::zone zone_of(const lattis::net_utils::network_address& adr) { return adr.get_zone(); }

template <class Entry>
bool by_zone(const Entry& a, const Entry& b) {
  return zone_of(a.adr) < zone_of(b.adr);
}

template <class Entry>
void sort_by_zone(std::vector<Entry>& list) {
  // Stable, so entries of the same zone keep their order from the file.
  std::stable_sort(list.begin(), list.end(), by_zone<Entry>);
}

// Moves the run of `zone`'s entries out of a list sorted by zone.
template <class Entry>
void move_zone(std::vector<Entry>& from, std::vector<Entry>& to, lattis::net_utils::zone wanted) {
  using zone_t = lattis::net_utils::zone;
  // Both searches need `from` sorted by zone. With zones 1, 1, 2, 4 and 2 wanted, first is index 2
  // and last index 3; with 3 wanted, both are index 3 and nothing moves.
  const auto first = std::lower_bound(from.begin(), from.end(), wanted,
                                      [](const Entry& e, zone_t z) { return zone_of(e.adr) < z; });
  const auto last = std::upper_bound(first, from.end(), wanted,
                                     [](zone_t z, const Entry& e) { return z < zone_of(e.adr); });
  to.insert(to.end(), std::make_move_iterator(first), std::make_move_iterator(last));
  // Until this erase the moved-from entries still sit in `from`. What stays is still sorted, so
  // further zones can be taken.
  from.erase(first, last);
}

// The native archive's reader takes the length of its signature from the
// file and allocates that much before comparing: the length and signature
// are checked here first, so that a stray length cannot ask for gigabytes.
bool has_native_signature(std::istream& src) {
  const std::string signature = boost::archive::BOOST_ARCHIVE_SIGNATURE();
  const std::istream::pos_type start = src.tellg();
  unsigned char length[8];
  std::string found(signature.size(), '\0');
  src.read(reinterpret_cast<char*>(length), sizeof length);
  src.read(&found[0], static_cast<std::streamsize>(found.size()));
  // Taken before clear(), which would wipe the trace of a short read. The clear must in turn
  // precede seekg, which does nothing on a failed stream.
  const bool read = src.good();
  src.clear();
  src.seekg(start);
  if (!read || found != signature) return false;
  // The length must be the signature's size as a little-endian 64-bit number: for 22 characters,
  // the byte 22 followed by seven zeros.
  for (std::size_t i = 0; i < sizeof length; ++i)
    if (length[i] != (i == 0 ? signature.size() : 0)) return false;
  return true;
}

template <class Archive>
peerlist_types read_lists(Archive& ar) {
  peerlist_types lists;
  serialized::state_image image;
  // Reading fills `lists` through this pointer, so it must be set before the extraction.
  image.loaded = &lists;
  ar >> image;
  return lists;
}

}  // namespace

boost::optional<peerlist_types> load_peerlist(std::istream& src, bool portable) {
  try {
    peerlist_types lists;
    if (portable) {
      boost::archive::portable_binary_iarchive ar(src);
      lists = read_lists(ar);
    } else {
      if (!has_native_signature(src))
        throw boost::archive::archive_exception(boost::archive::archive_exception::invalid_signature);
      boost::archive::binary_iarchive ar(src);
      lists = read_lists(ar);
    }
    // A read that threw nothing still counts only if the stream is good; otherwise the lists are
    // dropped.
    if (!src.good()) {
      MCWARNING("net.p2p.state", "Peer list state ends early");
      return boost::none;
    }
    sort_by_zone(lists.white);
    sort_by_zone(lists.gray);
    sort_by_zone(lists.anchor);
    return lists;
  } catch (const std::exception& e) {
    MCWARNING("net.p2p.state", "Peer list state refused (" << (portable ? "portable" : "native")
                                                            << " form): " << tools::escape_for_log(e.what()));
  } catch (...) {
    MCWARNING("net.p2p.state", "Peer list state refused (" << (portable ? "portable" : "native") << " form)");
  }
  return boost::none;
}

boost::optional<peerlist_storage> peerlist_storage::open(std::istream& src) {
  boost::optional<peerlist_types> lists = load_peerlist(src, true);
  if (!lists) return boost::none;
  return peerlist_storage(std::move(*lists));
}

boost::optional<peerlist_storage> peerlist_storage::open(const std::string& path) {
  std::ifstream src(path, std::ios::in | std::ios::binary);
  if (!src.is_open()) return boost::none;

  boost::optional<peerlist_types> lists = load_peerlist(src, true);
  if (lists) return peerlist_storage(std::move(*lists));

  // Perhaps a file of the older native form: keep it as it is before the
  // next store overwrites it.
  std::filesystem::copy_file(path, path + ".unportable", std::filesystem::copy_options::overwrite_existing);
  // The portable attempt has consumed part of the stream, so the file is reopened to start the
  // native attempt at its first byte.
  src.close();
  src.open(path, std::ios::in | std::ios::binary);
  if (!src.is_open()) return boost::none;

  lists = load_peerlist(src, false);
  if (lists) return peerlist_storage(std::move(*lists));

  MCWARNING("net.p2p.state", "Failed to load p2p config file, falling back to default config");
  return peerlist_storage();
}

// Taking the same zone twice gives empty lists the second time. Entries taken here are no longer
// written by store unless the caller passes them back in `other`.
peerlist_types peerlist_storage::take_zone(lattis::net_utils::zone zone) {
  peerlist_types out;
  move_zone(m_types.white, out.white, zone);
  move_zone(m_types.gray, out.gray, zone);
  move_zone(m_types.anchor, out.anchor, zone);
  return out;
}

bool peerlist_storage::store(std::ostream& dest, const peerlist_types& other) const {
  // Only archive exceptions become false; any other exception passes to the caller.
  try {
    boost::archive::portable_binary_oarchive ar(dest, boost::archive::endian_little);
    serialized::state_image image;
    image.first = &m_types;
    image.second = &other;
    ar << image;
    return dest.good();
  } catch (const boost::archive::archive_exception& e) {
    MCWARNING("net.p2p.state", "Failed to write the peer list state: " << e.what());
    return false;
  }
}

tools::replace_result peerlist_storage::store(const std::string& path, const peerlist_types& other) const {
  std::ostringstream bytes(std::ios::out | std::ios::binary);
  // The whole image is built in memory first, so a failure to serialise returns before the file at
  // `path` is touched.
  if (!store(bytes, other)) return {"Failed to write the peer list state"};
  return tools::replace_file(path, bytes.str());
}

}  // namespace nodetool
