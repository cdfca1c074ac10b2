#include "daemon/command_output_format.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/format_utils.h"
#include "common/pruning.h"
#include "nodara_basic/money_format.h"

namespace daemonize {

const char* const NO_FIGURE = "-";

namespace {

// snprintf into a text; every format here is short and bounded.
template <typename... Args>
std::string printf_text(const char* format, Args... args) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof(buffer), format, args...);
  if (n < 0) return std::string();
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof(buffer) - 1));
}

std::string decimal(const nodara::difficulty_type& value) { return value.str(); }

// Converting a double beyond the 64-bit range is undefined; replies from an
// arbitrary server can push the estimates there, so the value saturates.
std::uint64_t truncate_to_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// A share of the chain height in percent, in single precision, shown as 99.9
// until the chain is really complete.
float capped_percentage(std::uint64_t part, std::uint64_t whole) {
  const float pct = 100.0f * static_cast<float>(part) / static_cast<float>(whole);
  if (part < whole && pct > 99.9f) return 99.9f;
  return pct;
}

}  // namespace

bool read_wide_number(const std::string& text, nodara::difficulty_type& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  try {
    value = nodara::difficulty_type(text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string format_hash_rate(const nodara::difficulty_type& h) {
  static const char units[] = "kMGTPEZY";
  if (h < 1000) return printf_text("%.0f H/s", h.convert_to<double>());
  nodara::difficulty_type scale = 1;
  nodara::difficulty_type bound = 1000000;
  for (int i = 0; i < 8; ++i) {
    if (h < bound) {
      const nodara::difficulty_type quotient = h / scale;
      return printf_text("%.2f %cH/s", quotient.convert_to<double>() * 0.001, units[i]);
    }
    scale *= 1000;
    bound *= 1000;
  }
  return printf_text("%.0f H/s", h.convert_to<double>());
}

std::string format_time_ago(std::uint64_t t, std::uint64_t now) {
  if (t == now) return "now";
  const std::uint64_t d = t < now ? now - t : t - now;
  std::uint64_t number;
  const char* unit;
  if (d <= 89) {
    number = d;
    unit = " seconds";
  } else if (d <= 5399) {
    number = d / 60;
    unit = " minutes";
  } else if (d <= 129599) {
    number = d / 3600;
    unit = " hours";
  } else {
    number = d / 86400;
    unit = " days";
  }
  return std::to_string(number) + unit + (t < now ? " ago" : " in the future");
}

std::string format_peer_line(const std::string& prefix, const peer_line_values& peer, bool pruned_only,
                             bool publicrpc_only, std::int64_t now) {
  if (pruned_only && peer.pruning_seed == 0) return std::string();
  if (publicrpc_only && peer.rpc_port == 0) return std::string();
  std::string last_seen = "never";
  if (peer.last_seen != 0) {
    // Signed on purpose: a peer can claim a time after ours.
    const std::int64_t d = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - peer.last_seen);
    last_seen = printf_text("d%" PRId64 ".h%" PRId64 ".m%" PRId64 ".s%" PRId64, d / 86400, (d % 86400) / 3600,
                            (d % 86400 % 3600) / 60, d % 86400 % 3600 % 60);
  }
  const std::string id = printf_text("%016" PRIx64, peer.id);
  const std::string address = peer.host + ":" + std::to_string(peer.port);
  const std::string rpc_port = peer.rpc_port ? std::to_string(peer.rpc_port) : std::string("-");
  std::string credits = "-";
  if (peer.rpc_credits_per_hash != 0)
    credits = printf_text("%*.*f", 2, 2, static_cast<double>(static_cast<float>(peer.rpc_credits_per_hash) / 16777216.0f));
  const std::string seed = printf_text("%x", static_cast<unsigned>(peer.pruning_seed));
  std::ostringstream line;
  line << std::left << std::setw(10) << prefix << ' ' << std::setw(25) << id << ' ' << std::setw(25) << address << ' '
       << std::setw(5) << rpc_port << ' ' << std::setw(5) << credits << ' ' << std::setw(4) << seed << ' '
       << last_seen;
  return line.str();
}

std::string format_peer_list_stats(std::size_t white_count, std::size_t gray_count) {
  std::ostringstream out;
  out << "White list size: " << white_count << "/" << 1000 << " (" << white_count * 0.1 << "%)" << std::endl
      << "Gray list size: " << gray_count << "/" << 5000 << " (" << gray_count * 0.02 << "%)";
  return out.str();
}

bool network_hash_rate(const nodara::difficulty_type& difficulty, std::uint64_t target,
                       nodara::difficulty_type& rate) {
  if (target == 0) return false;
  rate = difficulty / target;
  return true;
}

std::string format_difficulty_line(std::uint64_t height, const std::string& top_block_hash,
                                   const nodara::difficulty_type& difficulty,
                                   const nodara::difficulty_type& cumulative_difficulty, std::uint64_t target) {
  nodara::difficulty_type rate;
  const std::string rate_text = network_hash_rate(difficulty, target, rate) ? decimal(rate) : NO_FIGURE;
  return "BH: " + std::to_string(height) + ", TH: " + top_block_hash + ", DIFF: " + decimal(difficulty) +
         ", CUM_DIFF: " + decimal(cumulative_difficulty) + ", HR: " + rate_text + " H/s";
}

std::string format_fork_text(std::uint64_t earliest_height, std::uint64_t net_height, std::uint64_t target) {
  const std::uint64_t distance = earliest_height - net_height;
  if (distance == 0) return " (forking now)";
  if (earliest_height < net_height) return std::string();
  if (distance <= 30) return printf_text(" (next fork in %u blocks)", static_cast<unsigned>(distance));
  // A block time of 0 or above a day leaves no whole block per day: no estimate.
  const std::uint64_t blocks_per_day = target == 0 ? 0 : 86400 / target;
  if (distance <= blocks_per_day / 2)
    return printf_text(" (next fork in %.1f hours)",
                       static_cast<double>(static_cast<float>(distance) / static_cast<float>(blocks_per_day / 24)));
  if (distance <= 30 * blocks_per_day)
    return printf_text(" (next fork in %.1f days)",
                       static_cast<double>(static_cast<float>(distance) / static_cast<float>(blocks_per_day)));
  return std::string();
}

namespace {

std::string mining_text(const status_values& v) {
  switch (v.mining_state) {
    case status_values::mining::unavailable:
      return "mining info unavailable";
    case status_values::mining::syncing:
      return "syncing";
    case status_values::mining::active:
      return std::string(v.smart_mining ? "smart " : "") + "mining at " + format_hash_rate(v.mining_speed);
    case status_values::mining::inactive:
      break;
  }
  return "not mining";
}

std::string bootstrap_text(const status_values& v, std::uint64_t net_height) {
  if (!v.was_bootstrap_ever_used) return std::string();
  std::string text = ", bootstrapping from " + v.bootstrap_daemon_address;
  if (v.untrusted) {
    const std::uint64_t whole = std::max(net_height, v.height_without_bootstrap);
    text += printf_text(", local height: %llu (%.1f%%)", static_cast<unsigned long long>(v.height_without_bootstrap),
                        static_cast<double>(capped_percentage(v.height_without_bootstrap, whole)));
  } else {
    text += " was used before";
  }
  return text;
}

}  // namespace

std::string format_status_line(const status_values& v, std::uint64_t now) {
  const std::uint64_t net_height = std::max(v.height, v.target_height);
  const char* network = v.testnet ? "testnet" : v.stagenet ? "stagenet" : "mainnet";
  nodara::difficulty_type rate;
  const std::string net_hash = network_hash_rate(v.difficulty, v.target, rate) ? format_hash_rate(rate) : NO_FIGURE;
  std::string line = printf_text("Height: %llu/%llu (%.1f%%) on %s", static_cast<unsigned long long>(v.height),
                                 static_cast<unsigned long long>(net_height),
                                 static_cast<double>(capped_percentage(v.height, net_height)), network);
  line += bootstrap_text(v, net_height) + ", " + mining_text(v) + ", net hash " + net_hash + ", v" +
          std::to_string(v.fork_version) + format_fork_text(v.fork_earliest_height, net_height, v.target) + ", " +
          std::to_string(v.outgoing_connections) + "(out)+" + std::to_string(v.incoming_connections) +
          "(in) connections";
  if (v.start_time != 0) {
    const std::uint64_t u = now - v.start_time;
    line += ", uptime " + std::to_string(u / 86400) + "d " + std::to_string((u / 3600) % 24) + "h " +
            std::to_string((u / 60) % 60) + "m " + std::to_string(u % 60) + "s";
  }
  return line;
}

std::string format_net_stats_line(traffic_direction direction, std::uint64_t bytes, std::uint64_t packets,
                                  std::uint64_t start_time, std::uint64_t now, std::uint64_t limit_kib) {
  const std::uint64_t uptime = now - start_time;
  const std::uint64_t average = now == start_time ? 0 : bytes / uptime;
  const std::uint64_t limit = limit_kib * 1024;
  // A limit of 0 gives an infinite share: printed as such, nothing divides by an integer 0.
  const double share = static_cast<double>(average) * 100.0 / static_cast<double>(limit);
  return printf_text("%s %" PRIu64 " bytes (%s) in %" PRIu64 " packets in %s, average %s/s = %.2f%% of the limit of %s/s",
                     direction == traffic_direction::received ? "Received" : "Sent", bytes,
                     tools::get_human_readable_bytes(bytes).c_str(), packets,
                     tools::get_human_readable_timespan(uptime).c_str(),
                     tools::get_human_readable_bytes(average).c_str(), share,
                     tools::get_human_readable_bytes(limit).c_str());
}

std::string format_expected_earnings(std::uint64_t speed, std::uint32_t block_target, std::uint64_t block_reward,
                                     std::uint64_t difficulty) {
  if (speed == 0 || block_target == 0 || difficulty == 0) return std::string();
  const std::uint64_t blocks_per_day = 86400 / block_target;
  const double share = static_cast<double>(speed * block_target) / static_cast<double>(difficulty);
  const std::uint64_t daily = truncate_to_u64(static_cast<double>(block_reward * blocks_per_day) * share);
  const std::uint64_t monthly = truncate_to_u64(30.5 * share * static_cast<double>(block_reward) *
                                                static_cast<double>(blocks_per_day));
  const std::uint64_t yearly = truncate_to_u64(static_cast<double>(block_reward * blocks_per_day * 365) * share);
  return "Expected: " + nodara::print_money(daily) + " kavrel daily, " + nodara::print_money(monthly) +
         " kavrel monthly, " + nodara::print_money(yearly) + " yearly";
}

std::size_t connection_address_width(const std::vector<nodara::connection_info>& rows) {
  std::size_t width = 15;
  for (const nodara::connection_info& row : rows) width = std::max(width, row.address.size() + 8);
  return width;
}

std::string format_connections_header(std::size_t address_width) {
  std::ostringstream out;
  out << std::left << std::setw(static_cast<int>(address_width)) << "Remote Host" << std::setw(8) << "Type"
      << std::setw(6) << "SSL" << std::setw(20) << "Peer id" << std::setw(20) << "Support Flags" << std::setw(30)
      << "Recv/Sent (inactive,sec)" << std::setw(25) << "State" << std::setw(20) << "Livetime(sec)" << std::setw(12)
      << "Down (kB/s)" << std::setw(14) << "Down(now)" << std::setw(10) << "Up (kB/s)" << std::setw(13) << "Up(now)"
      << std::endl;
  return out.str();
}

namespace {
const char* address_type_name(std::uint8_t type) {
  switch (type) {
    case 1:
      return "IPv4";
    case 2:
      return "IPv6";
    case 3:
      return "I2P";
    case 4:
      return "Tor";
    default:
      return "invalid";
  }
}
}  // namespace

std::string format_connection_row(const nodara::connection_info& row, std::size_t address_width) {
  const std::string traffic = std::to_string(row.recv_count) + "(" + std::to_string(row.recv_idle_time) + ")/" +
                              std::to_string(row.send_count) + "(" + std::to_string(row.send_idle_time) + ")";
  std::ostringstream out;
  out << std::left << std::setw(static_cast<int>(address_width)) << (row.incoming ? "INC " : "OUT ") + row.address
      << std::setw(8) << address_type_name(row.address_type) << std::setw(6) << (row.ssl ? "yes" : "no")
      << std::setw(20) << row.peer_id << std::setw(20) << row.support_flags << std::setw(30) << traffic
      << std::setw(25) << row.state << std::setw(20) << row.live_time << std::setw(12) << row.avg_download
      << std::setw(14) << row.current_download << std::setw(10) << row.avg_upload << std::setw(13)
      << row.current_upload << (row.localhost ? "[LOCALHOST]" : "") << (row.local_ip ? "[LAN]" : "");
  return out.str();
}

std::string format_fee_per_byte(std::uint64_t fee, std::uint64_t weight) {
  if (weight == 0) return NO_FIGURE;
  return nodara::print_money(truncate_to_u64(static_cast<double>(fee) / static_cast<double>(weight)));
}

std::string format_backlog(std::uint64_t bytes_total, std::uint64_t block_weight_limit) {
  const std::uint64_t half = block_weight_limit / 2;
  if (bytes_total <= half) return "no backlog";
  if (half == 0) return std::string("estimated ") + NO_FIGURE + " block (" + NO_FIGURE + " minutes) backlog";
  const std::uint64_t blocks = (bytes_total + half - 1) / half;
  // 120 seconds a block.
  const std::uint64_t minutes = blocks * 120 / 60;
  return "estimated " + std::to_string(blocks) + " block (" + std::to_string(minutes) + " minutes) backlog";
}

std::vector<std::uint64_t> histogram_bucket_ages(std::size_t buckets, std::uint64_t histo_98pc, std::uint64_t oldest,
                                                 std::uint64_t now) {
  std::vector<std::uint64_t> ages(buckets);
  if (buckets == 0) return ages;
  if (histo_98pc != 0) {
    for (std::size_t i = 0; i + 1 < buckets; ++i) ages[i] = i * histo_98pc / (buckets - 1);
    ages[buckets - 1] = now - oldest;
  } else {
    for (std::size_t i = 0; i < buckets; ++i) ages[i] = i * (now - oldest) / buckets;
  }
  return ages;
}

std::string format_histogram_row(std::uint64_t age, std::uint32_t txs, std::uint64_t bytes) {
  std::ostringstream out;
  out << printf_text("%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, age / 3600, (age / 60) % 60, age % 60)
      << std::setw(8) << txs << std::setw(12) << bytes;
  return out.str();
}

std::string format_version_counts(const std::vector<std::uint64_t>& counts_by_version) {
  std::string text;
  for (std::size_t v = 0; v < counts_by_version.size(); ++v) {
    if (counts_by_version[v] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(counts_by_version[v]) + " v" + std::to_string(v);
  }
  return text;
}

std::string format_pool_tx(const nodara::tx_info& tx, bool long_form, std::uint64_t now) {
  const auto flag = [](bool value) { return value ? 'T' : 'F'; };
  std::ostringstream out;
  out << "id: " << tx.id_hash << std::endl;
  if (long_form) out << tx.tx_json << std::endl;
  out << "blob_size: " << tx.blob_size << std::endl
      << "weight: " << tx.weight << std::endl
      << "fee: " << nodara::print_money(tx.fee) << std::endl
      << "fee/byte: " << format_fee_per_byte(tx.fee, tx.weight) << std::endl
      << "receive_time: " << tx.receive_time << " (" << format_time_ago(tx.receive_time, now) << ")" << std::endl
      << "relayed: ";
  if (tx.relayed)
    out << tx.last_relayed_time << " (" << format_time_ago(tx.last_relayed_time, now) << ")";
  else
    out << "no";
  out << std::endl
      << "do_not_relay: " << flag(tx.do_not_relay) << std::endl
      << "kept_by_block: " << flag(tx.kept_by_block) << std::endl
      << "double_spend_seen: " << flag(tx.double_spend_seen) << std::endl
      << "max_used_block_height: " << tx.max_used_block_height << std::endl
      << "max_used_block_id: " << tx.max_used_block_id_hash << std::endl
      << "last_failed_height: " << tx.last_failed_height << std::endl
      << "last_failed_id: " << tx.last_failed_id_hash << std::endl;
  return out.str();
}

nodara::txpool_stats pool_stats_values(const nodara::txpool_stats_section& section) {
  nodara::txpool_stats s;
  s.bytes_total = section.bytes_total;
  s.bytes_min = section.bytes_min;
  s.bytes_max = section.bytes_max;
  s.bytes_med = section.bytes_med;
  s.fee_total = section.fee_total;
  s.oldest = section.oldest;
  s.txs_total = section.txs_total;
  s.num_failing = section.num_failing;
  s.num_10m = section.num_10m;
  s.num_not_relayed = section.num_not_relayed;
  s.histo_98pc = section.histo_98pc;
  s.histo.assign(section.histo.begin(), section.histo.end());
  s.num_double_spends = section.num_double_spends;
  return s;
}

std::string format_pool_stats(const nodara::txpool_stats& s, std::uint64_t block_weight_limit, std::uint64_t now) {
  const std::uint64_t n = s.txs_total;
  std::ostringstream out;
  out << n << " tx(es), " << s.bytes_total << " bytes total (min " << s.bytes_min << ", max " << s.bytes_max
      << ", avg " << (n ? s.bytes_total / n : 0) << ", median " << s.bytes_med << ")" << std::endl
      << "fees " << nodara::print_money(s.fee_total) << " (avg " << nodara::print_money(n ? s.fee_total / n : 0)
      << " per tx, " << nodara::print_money(s.bytes_total ? s.fee_total / s.bytes_total : 0) << " per byte)"
      << std::endl
      << s.num_double_spends << " double spends, " << s.num_not_relayed << " not relayed, " << s.num_failing
      << " failing, " << s.num_10m << " older than 10 minutes (oldest "
      << (s.oldest == 0 ? std::string("-") : format_time_ago(s.oldest, now)) << "), "
      << format_backlog(s.bytes_total, block_weight_limit);
  return out.str();
}

namespace {
// Blanks after the text up to the width; a longer text stays whole.
std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
}  // namespace

std::string format_sync_peer_line(const std::string& address, const std::string& peer_id, const std::string& state,
                                  std::uint32_t pruning_seed, std::uint64_t height, std::uint64_t current_download,
                                  std::uint64_t queued_blocks, std::uint64_t queued_bytes) {
  std::ostringstream out;
  out << padded(address, 24) << "  " << peer_id << "  " << padded(state, 16) << "  "
      << padded(printf_text("%x", static_cast<unsigned>(pruning_seed)), 8) << "  " << height << "  "
      << current_download << " kB/s, " << queued_blocks << " blocks / " << static_cast<double>(queued_bytes) * 0.000001
      << " MB queued";
  return out.str();
}

std::string format_sync_span_line(const std::string& remote_address, std::uint64_t start_block_height,
                                  std::uint64_t nblocks, std::uint64_t size, std::uint32_t rate, std::uint32_t speed) {
  // The stripe the span's first block belongs to, whatever the chain height.
  const std::uint32_t seed = tools::get_pruning_seed(start_block_height, std::numeric_limits<std::uint64_t>::max(), 3);
  std::ostringstream out;
  out << padded(remote_address, 24) << "  " << nblocks << "/" << printf_text("%x", static_cast<unsigned>(seed)) << " ("
      << start_block_height << " - " << start_block_height + nblocks - 1;
  if (size == 0) {
    out << ")  -";
  } else {
    out << ", " << truncate_to_u64(static_cast<double>(size) * 0.001) << " kB)  "
        << static_cast<std::uint32_t>(static_cast<double>(rate) * 0.001) << " kB/s ("
        << static_cast<float>(static_cast<double>(speed) * 0.01) << ")";
  }
  return out.str();
}

std::string format_payments_header() {
  return printf_text("%64s %16s %16s %8s %8s %8s %8s %s", "Client ID", "Balance", "Total mined", "Good", "Stale", "Bad",
                     "Dupes", "Last update");
}

std::string format_payments_row(const std::string& client, std::uint64_t balance, std::uint64_t credits_total,
                                std::uint64_t nonces_good, std::uint64_t nonces_stale, std::uint64_t nonces_bad,
                                std::uint64_t nonces_dupe, std::uint64_t last_update_time, std::uint64_t now) {
  const std::string last = last_update_time == 0 ? "never" : format_time_ago(last_update_time, now);
  std::ostringstream out;
  out << std::right << std::setw(64) << client << ' ' << std::setw(16) << balance << ' ' << std::setw(16)
      << credits_total << ' ' << std::setw(8) << nonces_good << ' ' << std::setw(8) << nonces_stale << ' '
      << std::setw(8) << nonces_bad << ' ' << std::setw(8) << nonces_dupe << ' ' << last;
  return out.str();
}

}  // namespace daemonize
