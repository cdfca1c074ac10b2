#include "net/dandelionpp.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include <boost/container/small_vector.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "common/error.h"
#include "crypto/random.h"

namespace net {
namespace dandelionpp {
namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// A uniform index below n from the process-wide generator: draws of 64 bits
// cut to the bit width of n - 1, redrawn until below n.
std::size_t random_index_below(std::size_t n) {
  if (n <= 1) return 0;
  unsigned width = 0;
  for (std::uint64_t top = n - 1; top != 0; top >>= 1) ++width;
  const std::uint64_t mask = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  while (true) {
    std::uint8_t bytes[8];
    crypto::generate_random_bytes_thread_safe(sizeof(bytes), bytes);
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    word &= mask;
    if (word < n) return static_cast<std::size_t>(word);
  }
}

const auto by_source = [](const std::pair<boost::uuids::uuid, std::size_t>& entry, const boost::uuids::uuid& id) {
  return entry.first < id;
};

}  // namespace

connection_map::connection_map(std::vector<boost::uuids::uuid> out_connections, std::size_t stems)
    : stems_(std::move(out_connections)), sources_(), usage_counts_() {
  if (stems == none)
    throw std::system_error(make_error_code(common_error::invalid_argument), "stems value cannot be max size_t");
  usage_counts_.resize(stems);
  const std::size_t n = stems_.size();
  if (n > stems) {
    for (std::size_t i = 0; i < stems; ++i) std::swap(stems_[i], stems_[i + random_index_below(n - i)]);
    stems_.resize(stems);
  } else {
    for (std::size_t k = 0; k + 1 < n; ++k) std::swap(stems_[k], stems_[k + random_index_below(n - k)]);
  }
}

std::size_t connection_map::size() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(stems_.begin(), stems_.end(), [](const boost::uuids::uuid& id) { return !id.is_nil(); }));
}

bool connection_map::update(std::vector<boost::uuids::uuid> out_connections) {
  std::sort(out_connections.begin(), out_connections.end());
  bool changed = false;
  for (boost::uuids::uuid& stem : stems_) {
    const auto found = std::lower_bound(out_connections.begin(), out_connections.end(), stem);
    if (!stem.is_nil() && found != out_connections.end() && *found == stem) {
      out_connections.erase(found);
    } else {
      stem = boost::uuids::nil_uuid();
      changed = true;
    }
  }
  if (!changed && stems_.size() == usage_counts_.size()) return false;

  bool appended = false;
  for (std::size_t i = 0; i < usage_counts_.size() && !out_connections.empty(); ++i) {
    if (i < stems_.size() && !stems_[i].is_nil()) continue;
    std::swap(out_connections[random_index_below(out_connections.size())], out_connections.back());
    if (i < stems_.size()) {
      stems_[i] = out_connections.back();
    } else {
      stems_.push_back(out_connections.back());
      appended = true;
    }
    out_connections.pop_back();
  }
  return changed || appended;
}

boost::uuids::uuid connection_map::stem_for_source(const boost::uuids::uuid& source) {
  auto entry = std::lower_bound(sources_.begin(), sources_.end(), source, by_source);
  if (entry == sources_.end() || entry->first != source) {
    const std::size_t slot = select_least_used();
    if (slot == none) return boost::uuids::nil_uuid();
    sources_.emplace(entry, source, slot);
    ++usage_counts_[slot];
    return stems_[slot];
  }
  if (!stems_[entry->second].is_nil()) return stems_[entry->second];

  --usage_counts_[entry->second];
  const std::size_t slot = select_least_used();
  if (slot == none) {
    sources_.erase(entry);
    return boost::uuids::nil_uuid();
  }
  entry->second = slot;
  ++usage_counts_[slot];
  return stems_[slot];
}

std::size_t connection_map::select_least_used() const {
  if (usage_counts_.size() < stems_.size()) return none;
  std::size_t lowest = none;
  boost::container::small_vector<std::size_t, 2> tied;
  for (std::size_t i = 0; i < stems_.size(); ++i) {
    if (stems_[i].is_nil()) continue;
    if (usage_counts_[i] < lowest) {
      lowest = usage_counts_[i];
      tied.assign(1, i);
    } else if (usage_counts_[i] == lowest) {
      tied.push_back(i);
    }
  }
  if (tied.empty()) return none;
  if (tied.size() == 1) return tied.front();
  return tied[random_index_below(tied.size())];
}

}  // namespace dandelionpp
}  // namespace net
