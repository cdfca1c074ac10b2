// The first lines of every RPC handler: a performance timer named after the
// call, in milliseconds, and the call statistics entry of the same name.
#pragma once

#include <cstdint>

#include "common/perf_timer.h"
#include "rpc/rpc_tracker.h"

namespace nodara {

constexpr const char* RPC_PERF_LOG_CATEGORY = "perf.daemon.rpc";
constexpr std::uint64_t RPC_PERF_UNIT_MS = 1000000;  // nanoseconds per millisecond

}  // namespace nodara

#define RPC_TRACKER(name)                                                                                   \
  tools::LoggingPerformanceTimer rpc_timer(#name, ::nodara::RPC_PERF_LOG_CATEGORY, ::nodara::RPC_PERF_UNIT_MS, \
                                           tools::performance_timer_log_level);                             \
  ::nodara::rpc_tracker rpc_tracker_entry(#name, rpc_timer)
