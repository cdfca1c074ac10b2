// The process-wide call statistics of every RPC server: per call name, the
// completed calls, their total time and the credits they charged. All servers
// of the process add to one table under one mutex, held for one update at a
// time and never together with another lock.
//
// Paying clients name the outside services they pay for, so some call names
// come from untrusted requests: such a name is cut to a bounded length, and
// the table takes at most MAX_ENTRIES names, after which calls of names it
// does not hold yet are not recorded.
#pragma once

#include <cstddef>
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

  // Bounds on the table a client's names can grow.
  static constexpr std::size_t MAX_ENTRIES = 4096;
  static constexpr std::size_t MAX_EXTERNAL_NAME = 128;

  // The entry name of a payment for the outside service `paying_for`.
  static std::string external_name(const std::string& paying_for);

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
