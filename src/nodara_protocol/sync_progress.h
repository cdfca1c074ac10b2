// The operator's picture of a chain synchronisation: one "Synced" line per
// span that made the chain grow, with how far the node is, how long the rest
// will take at the pace of the current adding pass, how fast the span went
// and what waits in the download queue.
//
// All durations are read from the steady clock: they measure work, and must
// not jump when the operator sets the system time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/network_type.h"

namespace nodara {

class block_queue;

// What the queue held when a span was reported.
struct queue_picture {
  std::uint64_t queued_bytes = 0;
  std::size_t filled_spans = 0;
  std::string overview;  // empty unless it is to be shown
};

// " (P%, N left[, Q% of total synced, estimated T left])" while current is
// below target, else empty. The percentages are truncated, so they never show
// 100 before the end.
std::string sync_progress_part(std::uint64_t current, std::uint64_t target, std::uint64_t pass_start_height,
                               const std::string& estimate);
// " (S sec, B blocks/sec), M MB queued in F spans, stripe A -> B[: overview]".
std::string sync_timing_part(std::chrono::microseconds elapsed, std::uint64_t added, const queue_picture& queue,
                             std::uint32_t previous_stripe, std::uint32_t current_stripe);
// The seconds the rest of the chain will take at the pace of the pass so far,
// each height weighed by the download weight of its era.
std::uint64_t remaining_sync_seconds(network_type nettype, std::uint64_t pass_start_height, std::uint64_t current,
                                     std::uint64_t target, std::chrono::microseconds spent);

// The state of the reports of one adding pass, owned by the protocol
// handler; used under the handler's adding lock only.
class sync_progress {
 public:
  // How often an estimate of the time left is shown.
  static constexpr std::chrono::seconds ESTIMATE_PERIOD{120};

  // An adding pass begins with the chain of `nettype` at this height. The
  // network is taken here, not when the handler is built: the core learns
  // it only when it is initialised, after its protocol handler exists.
  void start_pass(network_type nettype, std::uint64_t chain_height);
  std::uint64_t estimate_remaining_sync_seconds(std::uint64_t current, std::uint64_t target) const;
  // The time left as text, at most once per ESTIMATE_PERIOD; empty otherwise.
  std::string sync_estimate_text(std::uint64_t current, std::uint64_t target);

  struct stripe_change {
    std::uint32_t stripe;  // the stripe the chain moved into
  };
  // Logs the line for a span that took the chain from `previous` to `current`
  // (nothing unless it grew); returns the new pruning stripe when the span
  // crossed into one, for the caller to tell its peers.
  std::optional<stripe_change> report_span(std::uint64_t previous, std::uint64_t current, std::uint64_t target,
                                           std::chrono::steady_clock::time_point span_start,
                                           const block_queue& queue);

 private:
  network_type m_nettype = UNDEFINED;
  std::optional<std::chrono::steady_clock::time_point> m_sync_start_time;
  std::uint64_t m_sync_start_height = 0;
  std::optional<std::chrono::steady_clock::time_point> m_period_start_time;
};

}  // namespace nodara
