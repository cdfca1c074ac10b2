#include "nodara_protocol/sync_progress.h"

#include <cstdio>
#include <sstream>

#include "clock_seam.h"
#include "common/format_utils.h"
#include "common/pruning.h"
#include "log/misc_log_ex.h"
#include "nodara_protocol/block_queue.h"

namespace nodara {

namespace {

// The stripes of the progress line are those of the default cut in 8.
constexpr std::uint32_t REPORT_LOG_STRIPES = tools::PRUNING_LOG_STRIPES;
constexpr double BYTES_PER_MB = 1048576.0;

std::string fixed6(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

}  // namespace

std::string sync_progress_part(std::uint64_t current, std::uint64_t target, std::uint64_t pass_start_height,
                               const std::string& estimate) {
  if (current >= target) return "";
  std::ostringstream part;
  part << " (" << current * 100 / target << "%, " << target - current << " left";
  if (!estimate.empty() && current >= pass_start_height)
    part << ", " << (current - pass_start_height) * 100 / (target - pass_start_height) << "% of total synced"
         << ", estimated " << estimate << " left";
  part << ")";
  return part.str();
}

std::string sync_timing_part(std::chrono::microseconds elapsed, std::uint64_t added, const queue_picture& queue,
                             std::uint32_t previous_stripe, std::uint32_t current_stripe) {
  // A span added within the clock's resolution counts as one microsecond:
  // the rate is shown, not divided by zero.
  const auto elapsed_us = static_cast<std::uint64_t>(std::max<std::int64_t>(1, elapsed.count()));
  std::ostringstream part;
  part << " (" << fixed6(static_cast<double>(elapsed_us) * 1e-6) << " sec, " << added * 1000000 / elapsed_us
       << " blocks/sec), " << fixed6(static_cast<float>(static_cast<double>(queue.queued_bytes) / BYTES_PER_MB))
       << " MB queued in " << queue.filled_spans << " spans, stripe " << previous_stripe << " -> " << current_stripe;
  if (!queue.overview.empty()) part << ": " << queue.overview;
  return part.str();
}

std::uint64_t remaining_sync_seconds(network_type nettype, std::uint64_t pass_start_height, std::uint64_t current,
                                     std::uint64_t target, std::chrono::microseconds spent) {
  if (target <= current || current <= pass_start_height || spent.count() <= 0) return 0;
  const std::uint64_t done = tools::block_range_sync_weight(nettype, pass_start_height, current - pass_start_height);
  const std::uint64_t left = tools::block_range_sync_weight(nettype, current, target - current);
  if (done == 0) return 0;
  const float seconds = static_cast<float>(left) * static_cast<float>(spent.count()) / static_cast<float>(done) * 1e-6f;
  return static_cast<std::uint64_t>(seconds);
}

void sync_progress::start_pass(network_type nettype, std::uint64_t chain_height) {
  const auto now = lattis::steady_now();
  m_nettype = nettype;
  m_sync_start_time = now;
  m_sync_start_height = chain_height;
  m_period_start_time = now;
}

std::uint64_t sync_progress::estimate_remaining_sync_seconds(std::uint64_t current, std::uint64_t target) const {
  if (!m_sync_start_time) return 0;
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(lattis::steady_now() - *m_sync_start_time);
  return remaining_sync_seconds(m_nettype, m_sync_start_height, current, target, spent);
}

std::string sync_progress::sync_estimate_text(std::uint64_t current, std::uint64_t target) {
  if (!m_sync_start_time || !m_period_start_time) return "";
  const auto now = lattis::steady_now();
  if (now - *m_period_start_time <= ESTIMATE_PERIOD) return "";
  m_period_start_time = now;
  return tools::get_human_readable_timespan(estimate_remaining_sync_seconds(current, target));
}

std::optional<sync_progress::stripe_change> sync_progress::report_span(
    std::uint64_t previous, std::uint64_t current, std::uint64_t target,
    std::chrono::steady_clock::time_point span_start, const block_queue& queue) {
  if (current <= previous) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(lattis::steady_now() - span_start);
  const std::string progress =
      current < target ? sync_progress_part(current, target, m_sync_start_height, sync_estimate_text(current, target))
                       : std::string();
  const std::uint32_t previous_stripe = tools::get_pruning_stripe(previous, target, REPORT_LOG_STRIPES);
  const std::uint32_t current_stripe = tools::get_pruning_stripe(current, target, REPORT_LOG_STRIPES);
  std::string timing;
  if (el::base::levelAllowed(el::Level::Info, "sync-info")) {
    queue_picture picture{queue.queued_bytes(), queue.filled_span_count(), std::string()};
    if (el::base::levelAllowed(el::Level::Debug, "sync-info")) picture.overview = queue.get_overview(current);
    timing = sync_timing_part(elapsed, current - previous, picture, previous_stripe, current_stripe);
  }
  MCLOG_YELLOW(el::Level::Info, "global", "Synced " << current << "/" << target << progress << timing);
  if (previous_stripe == current_stripe) return std::nullopt;
  return stripe_change{current_stripe};
}

}  // namespace nodara
