// The peer lists kept across restarts: the state file "p2pstate.bin".
//
// At start-up the file is read once and each zone takes its own entries; the
// entries of zones the running node does not have stay in the storage and are
// written back in front of the zones' current lists by every store, so they
// outlive runs without their zone. Files are written in the portable binary
// archive; a file that does not read in that form is kept as
// "<path>.unportable" and read once more in the older native binary form.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include <boost/optional/optional.hpp>

#include "common/replace_file.h"
#include "net/network_address.h"
#include "p2p/peerlist_types.h"

namespace nodetool {

// The lists of one archive, sorted by zone; none when the bytes are refused
// (the reason is logged at warning level in category "net").
boost::optional<peerlist_types> load_peerlist(std::istream& src, bool portable);

class peerlist_storage {
 public:
  peerlist_storage() = default;
  explicit peerlist_storage(peerlist_types&& lists) : m_types(std::move(lists)) {}

  // None when the file cannot be opened (no file yet). A file that reads in
  // neither form gives empty lists and a warning. A backup copy that cannot
  // be made throws the file system's error.
  static boost::optional<peerlist_storage> open(const std::string& path);
  // From a stream in the portable form alone.
  static boost::optional<peerlist_storage> open(std::istream& src);

  // The entries of one zone, taken out of the storage.
  peerlist_types take_zone(lattis::net_utils::zone zone);

  // Writes the storage's remaining entries followed by `other`. The file is
  // replaced whole, so a failed or interrupted store leaves the old file;
  // what failed is left to the caller to log.
  tools::replace_result store(const std::string& path, const peerlist_types& other) const;
  bool store(std::ostream& dest, const peerlist_types& other) const;

 private:
  peerlist_types m_types;
};

}  // namespace nodetool
