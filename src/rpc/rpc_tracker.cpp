#include "rpc/rpc_tracker.h"

#include <mutex>

namespace nodara {
namespace {

struct statistics {
  std::mutex lock;
  std::unordered_map<std::string, rpc_tracker::entry_t> table;  // guarded by lock
  statistics() { table.max_load_factor(1.0f); }
};

statistics& process_statistics() {
  static statistics instance;
  return instance;
}

}  // namespace

rpc_tracker::~rpc_tracker() {
  const std::uint64_t elapsed = m_timer.value();
  statistics& stats = process_statistics();
  std::lock_guard<std::mutex> guard(stats.lock);
  entry_t& entry = stats.table[m_name];
  ++entry.count;
  entry.time += elapsed;
}

void rpc_tracker::pay(std::uint64_t credits) {
  statistics& stats = process_statistics();
  std::lock_guard<std::mutex> guard(stats.lock);
  stats.table[m_name].credits += credits;
}

std::unordered_map<std::string, rpc_tracker::entry_t> rpc_tracker::data() {
  statistics& stats = process_statistics();
  std::lock_guard<std::mutex> guard(stats.lock);
  return stats.table;
}

void rpc_tracker::clear() {
  statistics& stats = process_statistics();
  std::lock_guard<std::mutex> guard(stats.lock);
  stats.table.clear();
}

}  // namespace nodara
