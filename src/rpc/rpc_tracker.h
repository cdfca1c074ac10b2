// The process-wide call statistics of every RPC server: per call name, the
// completed calls, their total time and the credits they charged. All servers
// of the process add to one table under one mutex, held for one update at a
// time and never together with another lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/perf_timer.h"

namespace nodara {

class rpc_tracker {
 public:
  struct entry_t {
    std::uint64_t count = 0;    // completed calls
    std::uint64_t time = 0;     // total elapsed nanoseconds
    std::uint64_t credits = 0;  // credits charged
  };

  rpc_tracker(const char* name, const tools::PerformanceTimer& timer) : m_name(name), m_timer(timer) {}
  // Records the call, whichever way the handler returns.
  ~rpc_tracker();
  rpc_tracker(const rpc_tracker&) = delete;
  rpc_tracker& operator=(const rpc_tracker&) = delete;

  void pay(std::uint64_t credits);

  static std::unordered_map<std::string, entry_t> data();
  static void clear();

 private:
  const char* m_name;
  const tools::PerformanceTimer& m_timer;
};

}  // namespace nodara
