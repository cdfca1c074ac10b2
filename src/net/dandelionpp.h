// Which outgoing connection (stem) each source connection's stem-phase
// transactions go to during one Dandelion++ epoch of one network zone.
//
// Slots hold the stems in a fixed order; a slot whose connection went away
// holds the nil id until `update` refills it. Sources are assigned to slots
// by index, so sources of a refilled slot move to its new stem without a new
// choice; a source whose slot stays empty is moved to a least-used live slot
// when it next asks. The map deals in connection ids only and has no lock:
// its owner serialises every call.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace net {
namespace dandelionpp {

class connection_map {
 public:
  using const_iterator = std::vector<boost::uuids::uuid>::const_iterator;

  // Picks up to `stems` of the outgoing connections, uniformly and in random
  // order. std::system_error (invalid argument) when `stems` is SIZE_MAX.
  connection_map(std::vector<boost::uuids::uuid> out_connections, std::size_t stems);

  connection_map(connection_map&&) = default;
  connection_map& operator=(connection_map&&) = default;
  connection_map copy() const { return connection_map(*this); }

  // Live (non-nil) slots.
  std::size_t size() const noexcept;
  // Every slot in order, empty ones (nil) included.
  const_iterator begin() const noexcept { return stems_.begin(); }
  const_iterator end() const noexcept { return stems_.end(); }

  // Empties the slots whose connections are gone and fills empty or missing
  // slots from the other current connections. True when the slots changed.
  bool update(std::vector<boost::uuids::uuid> out_connections);

  // The stem of `source`, choosing a least-used slot for a new source or one
  // whose slot was emptied; nil when no live slot is left.
  boost::uuids::uuid stem_for_source(const boost::uuids::uuid& source);

 private:
  connection_map(const connection_map&) = default;
  connection_map& operator=(const connection_map&) = default;

  // A live slot with the lowest count (random among ties), or SIZE_MAX when
  // there is none or slots are still missing.
  std::size_t select_least_used() const;

  std::vector<boost::uuids::uuid> stems_;
  std::vector<std::pair<boost::uuids::uuid, std::size_t>> sources_;  // sorted by source id
  std::vector<std::size_t> usage_counts_;                           // one per configured stem
};

}  // namespace dandelionpp
}  // namespace net
