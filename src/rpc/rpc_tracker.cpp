#include "rpc/rpc_tracker.h"

#include "checked_mutex.h"

namespace nodara {
namespace {

struct statistics {
  lattis::checked_mutex lock;
  std::unordered_map<std::string, rpc_tracker::entry_t> table LATTIS_GUARDED_BY(lock);
  statistics() { table.max_load_factor(1.0f); }
  // The entry of `name`, or null when the table is full and lacks it.
  rpc_tracker::entry_t* find_or_add(const char* name) LATTIS_REQUIRES(lock) {
    auto found = table.find(name);
    if (found != table.end()) return &found->second;
    if (table.size() >= rpc_tracker::MAX_ENTRIES) return nullptr;
    return &table[name];
  }
};

statistics& process_statistics() {
  static statistics instance;
  return instance;
}

}  // namespace

rpc_tracker::~rpc_tracker() {
  const std::uint64_t elapsed = m_timer.value();
  statistics& stats = process_statistics();
  lattis::scoped_lock guard(stats.lock);
  entry_t* entry = stats.find_or_add(m_name);
  if (entry == nullptr) return;
  ++entry->count;
  entry->time += elapsed;
}

void rpc_tracker::pay(std::uint64_t credits) {
  statistics& stats = process_statistics();
  lattis::scoped_lock guard(stats.lock);
  entry_t* entry = stats.find_or_add(m_name);
  if (entry != nullptr) entry->credits += credits;
}

std::string rpc_tracker::external_name(const std::string& paying_for) {
  return "external:" + paying_for.substr(0, MAX_EXTERNAL_NAME);
}

std::unordered_map<std::string, rpc_tracker::entry_t> rpc_tracker::data() {
  statistics& stats = process_statistics();
  lattis::scoped_lock guard(stats.lock);
  return stats.table;
}

void rpc_tracker::clear() {
  statistics& stats = process_statistics();
  lattis::scoped_lock guard(stats.lock);
  stats.table.clear();
}

}  // namespace nodara
