/*
 * Measures traffic in one-second slots and works out from them how long a sender should wait and
 * how much it may send to stay near a target speed. Packets enter through handle_packet() or
 * handle_packet_tcp(), which call tick() to open the slot of the current second and then add to
 * it. sleep_time() and the recommended sizes are both derived from calculate_times(), which
 * compares the bytes in the window with the allowance. The accounting methods take no lock, so
 * threads sharing a throttle must hold a mutex around them; the limit functions here use the one
 * that belongs to each global throttle.
 */
#include "net/network_throttle.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "clock_seam.h"
#include "log/misc_log_ex.h"

namespace lattis {
namespace net_utils {

namespace {

constexpr char THROTTLE_LOG_CATEGORY[] = "net.throttle";

bool trace_enabled() { return el::base::levelAllowed(el::Level::Trace, THROTTLE_LOG_CATEGORY); }

std::string history_text(const boost::circular_buffer<std::uint64_t>& history) {
  std::ostringstream out;
  out << "[";
  for (const std::uint64_t bytes : history) out << bytes << " ";
  out << "]";
  return out.str();
}

// A limit as whole kB/s. A negative option value reaches the setters as a
// number near 2^64, which the throttle's double holds as 2^64 itself:
// converting that back would be undefined, so it reads as the largest limit.
std::uint64_t whole_limit(double target_speed) {
  constexpr double BEYOND_LIMITS = 18446744073709551616.0;  // 2^64
  if (target_speed >= BEYOND_LIMITS) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(target_speed);
}

}  // namespace

// One mutex per global throttle, to be held while that throttle is used.
checked_mutex global_lock_in;
checked_mutex global_lock_inreq;
checked_mutex global_lock_out;

// A local static is built on the first call, so the throttle is ready even when another file's
// static initialiser asks for it.
network_throttle& global_throttle_in() {
  static network_throttle throttle("in/all", "<<< global-IN", 10);
  return throttle;
}

network_throttle& global_throttle_inreq() {
  static network_throttle throttle("inreq/all", "<== global-IN-REQ", 10);
  return throttle;
}

network_throttle& global_throttle_out() {
  static network_throttle throttle("out/all", ">>> global-OUT", 10);
  return throttle;
}

void set_rate_up_limit(std::uint64_t limit) {
  lattis::scoped_lock<lattis::checked_mutex> lock(global_lock_out);
  global_throttle_out().set_target_speed(static_cast<double>(limit));
}

// Sets the same limit on two throttles. The first lock is released before the second is taken, so
// the two are never held together and no lock order arises.
void set_rate_down_limit(std::uint64_t limit) {
  {
    lattis::scoped_lock<lattis::checked_mutex> lock(global_lock_in);
    global_throttle_in().set_target_speed(static_cast<double>(limit));
  }
  lattis::scoped_lock<lattis::checked_mutex> lock(global_lock_inreq);
  global_throttle_inreq().set_target_speed(static_cast<double>(limit));
}

std::uint64_t get_rate_up_limit() {
  lattis::scoped_lock<lattis::checked_mutex> lock(global_lock_out);
  return whole_limit(global_throttle_out().target_speed());
}

std::uint64_t get_rate_down_limit() {
  // Reading one throttle is enough, because set_rate_down_limit() gives both the same value.
  lattis::scoped_lock<lattis::checked_mutex> lock(global_lock_in);
  return whole_limit(global_throttle_in().target_speed());
}

network_throttle::network_throttle(const std::string& nameshort, const std::string& name, int window_size)
    : m_target_speed(16.0 * 1024),
      m_network_add_cost(128),
      m_network_minimal_segment(256),
      m_network_max_segment(1024 * 1024),
      m_window_size(0),
      m_slot_size(1.0),
      m_last_sample_time(0),
      m_start_time(0),
      m_any_packet_yet(false),
      m_total_packets(0),
      m_total_bytes(0),
      m_nameshort(nameshort) {
  // -1 selects the default of ten slots. Other negative values must be refused before the cast
  // below, which would turn them into a huge capacity.
  if (window_size == -1) window_size = 10;
  if (window_size < 0) throw std::length_error("circular_buffer");
  m_window_size = static_cast<std::uint64_t>(window_size);
  m_history.set_capacity(m_window_size);
  // Starts with a full buffer of zeros, so each later push_front() drops the oldest slot and the
  // number of slots stays constant.
  for (std::uint64_t i = 0; i < m_window_size; ++i) m_history.push_front(0);
  set_log_name(name);
}

void network_throttle::set_log_name(const std::string& name) { m_name = name; }

void network_throttle::set_target_speed(network_speed_kbps target) {
  // Held in bytes per second: a limit of 300 becomes 307200. Scaling by 1024 is exact in a double,
  // so target_speed() returns the number that was set.
  m_target_speed = target * 1024;
  MCINFO(THROTTLE_LOG_CATEGORY, "Setting LIMIT: " << target << " kbps");
}

network_speed_kbps network_throttle::target_speed() const { return m_target_speed / 1024; }

// Brings the slots up to the present and must run before bytes are added, or they would land in
// the slot of an earlier second.
void network_throttle::tick() {
  const double now = now_seconds();
  if (!m_any_packet_yet) m_start_time = now;

  const double current_second = std::floor(now);
  double last_second = std::floor(m_last_sample_time);
  if (m_any_packet_yet && last_second >= current_second) {
    // Still in the same second: no new slot, but the sample time moves on because
    // calculate_times() uses its fraction.
    m_last_sample_time = now;
    return;
  }
  // One new slot per second begun since the previous tick.
  do {
    MCTRACE(THROTTLE_LOG_CATEGORY, "Moving counter buffer by 1 second " << last_second << " < " << current_second
                                       << " (last time " << m_last_sample_time << ")");
    // With a last sample at 12.7 and now at 15.2, this runs three times: seconds 13 and 14 get
    // slots that stay empty and 15 gets the one in front.
    m_history.push_front(0);
    // On the first call the clock starts here. Counting from 0 instead would push one slot for
    // each second of the clock's whole reading.
    if (!m_any_packet_yet) m_last_sample_time = now;
    m_last_sample_time += 1.0;
    last_second = std::floor(m_last_sample_time);
    // Marks the first tick rather than the first packet, as sleep_time_after_tick() can set it
    // too.
    m_any_packet_yet = true;
  } while (last_second < current_second);
  // The loop advanced in whole seconds and may have passed the present (15.7 in place of 15.2), so
  // the real time is put back.
  m_last_sample_time = now;
}

void network_throttle::handle_packet(std::size_t packet_size) { _handle_trafic_exact(packet_size, packet_size); }

void network_throttle::handle_packet_tcp(std::size_t packet_size) {
  // Counts an estimate of the bytes on the wire: 128 are added, with a minimum of 256. A packet of
  // 50 bytes counts as 256, one of 1000 as 1128.
  const std::uint64_t on_wire =
      std::max<std::uint64_t>(static_cast<std::uint64_t>(packet_size) + m_network_add_cost, m_network_minimal_segment);
  _handle_trafic_exact(static_cast<std::size_t>(on_wire), packet_size);
}

void network_throttle::_handle_trafic_exact(std::size_t packet_size, std::size_t orginal_size) {
  tick();

  // A window size of 0 leaves a buffer without slots, where front() would be invalid.
  if (!m_history.empty()) m_history.front() += packet_size;
  ++m_total_packets;
  m_total_bytes += packet_size;

  // The figures below serve only the trace line, so they are not computed when it would be
  // dropped.
  if (!trace_enabled()) return;
  calculate_times_struct full{};
  calculate_times_struct shorter{};
  calculate_times(packet_size, full, false, -1);
  calculate_times(packet_size, shorter, false, 5);
  MCTRACE(THROTTLE_LOG_CATEGORY,
          "Throttle " << m_name << ": packet of ~" << packet_size << "b "
                      << " (from " << orginal_size << " b)"
                      << " Speed AVG=" << std::setw(4) << static_cast<std::uint64_t>(full.average_speed / 1024)
                      << "[w=" << full.window_seconds << "]"
                      << " " << std::setw(4) << static_cast<std::uint64_t>(shorter.average_speed / 1024)
                      << "[w=" << shorter.window_seconds << "]"
                      << " / "
                      << " Limit=" << static_cast<std::uint64_t>(m_target_speed / 1024) << " KiB/sec "
                      << " " << history_text(m_history));
}

void network_throttle::calculate_times(std::size_t packet_size, calculate_times_struct& cts, bool dbg,
                                       double force_window) const {
  // Before the first tick there is no start time to measure from, so nothing waits and the
  // recommendation is the minimal segment.
  if (!m_any_packet_yet) {
    cts.average_speed = 0;
    cts.window_seconds = 0;
    cts.delay_seconds = 0;
    cts.recommended_bytes = static_cast<double>(m_network_minimal_segment);
    return;
  }

  // A forced window can lengthen the window but never shorten it.
  const double window_slots = std::max(force_window > 0 ? force_window : static_cast<double>(m_window_size),
                                       static_cast<double>(m_window_size));
  // L - 1 whole seconds plus the elapsed part of the current one, never longer
  // than the time since the first packet and never shorter than one slot.
  double window = std::min(now_seconds() - m_start_time,
                           (m_last_sample_time - std::floor(m_last_sample_time)) + (window_slots - 1) * m_slot_size);
  // The lower bound also keeps the divisions by the window away from zero just after the start.
  // With ten slots and a last sample at half past a second the window is 0.5 + 9 = 9.5 seconds, or
  // 3 if the first tick was 3 seconds ago.
  window = std::max(window, m_slot_size);

  std::uint64_t sent = 0;
  for (const std::uint64_t bytes : m_history) sent += bytes;
  // Example with a target of 16384 bytes/s and a window of 2 seconds, so an allowance of 32768:
  // with 40960 bytes sent and a packet of 8192 planned, the excesses are 8192 and 16384, and the
  // delay is (0.8 * 8192 + 0.2 * 16384) / 16384 = 0.6 seconds.
  const double E = static_cast<double>(sent);
  const double Enow = E + static_cast<double>(packet_size);
  const double M = m_target_speed;

  // How long, at the target speed, the window is ahead of its allowance: the
  // bytes already sent weigh 80 %, the bytes with the planned packet 20 %.
  // A target of 0 would divide by zero and make a sender wait for ever: it
  // sets no limit.
  double delay = M > 0 ? (0.8 * (E - M * window) + 0.2 * (Enow - M * window)) / M : 0;
  const double average = E / window;
  // What is left of the allowance; it turns negative once the window holds more than that.
  const double recommended = M * window - E;
  // The first packet of a quiet window never waits.
  if (sent == 0 && delay >= 0) delay = 0;

  cts.average_speed = average;
  cts.window_seconds = window;
  cts.delay_seconds = delay;
  cts.recommended_bytes = recommended;

  if (dbg && trace_enabled()) {
    MCTRACE(THROTTLE_LOG_CATEGORY,
            (delay > 0 ? "SLEEP" : "")
                << "dbg " << m_name << ": "
                << "speed is A=" << std::setw(8) << average << " vs "
                << "Max=" << std::setw(8) << M << " "
                << " so sleep: "
                << "D=" << std::setw(8) << delay << " sec "
                << "E=" << std::setw(8) << E << " (Enow=" << std::setw(8) << Enow << ") "
                << "M=" << std::setw(8) << M << " W=" << std::setw(8) << window << " "
                << "R=" << std::setw(8) << recommended << " Wgood" << std::setw(8) << (window_slots + 1) << " "
                << "History: " << std::setw(8) << history_text(m_history) << " "
                << "m_last_sample_time=" << std::setw(8) << m_last_sample_time);
  }
}

// Works on the slots as the last tick left them. The result can be negative, which means that the
// traffic is below the target and no wait is needed.
double network_throttle::sleep_time(std::size_t packet_size) const {
  calculate_times_struct cts{};
  calculate_times(packet_size, cts, true, static_cast<double>(m_window_size));
  return cts.delay_seconds;
}

double network_throttle::sleep_time_after_tick(std::size_t packet_size) {
  // Without this, slots that have aged out since the last packet would still count and lengthen
  // the wait.
  tick();
  return sleep_time(packet_size);
}

std::size_t network_throttle::recommended_size_for_window(double force_window) const {
  calculate_times_struct cts{};
  calculate_times(0, cts, true, force_window);
  // Kept between 0 and 1 MiB before the cast, since converting a negative double to an unsigned
  // type is undefined. Before the first tick the result is 128 + 256 = 384.
  const double bytes = std::min(static_cast<double>(m_network_max_segment),
                                std::max(0.0, static_cast<double>(m_network_add_cost) + cts.recommended_bytes));
  return static_cast<std::size_t>(bytes);
}

std::size_t network_throttle::recommended_size() const {
  const double a = static_cast<double>(recommended_size_for_window(-1));
  const double b = static_cast<double>(recommended_size_for_window(static_cast<double>(m_window_size / 2)));
  const double c = static_cast<double>(recommended_size_for_window(5));
  // The smallest value is counted once more, which pulls the result towards the most cautious
  // estimate. The weights add up to 1, so three equal values come back unchanged apart from
  // rounding.
  const double m = std::min({a, b, c});
  // 0.4 a + 0.2 b + 0.2 c + 0.2 m: the full window counts most.
  return static_cast<std::size_t>(0.02 * (10 * (m + b + c) + 20 * a));
}

double network_throttle::now_seconds() const {
  return static_cast<double>(lattis::steady_ms()) * 0.001;
}

double network_throttle::second_of(double time) const { return std::floor(time); }

double network_throttle::current_speed() const {
  // The oldest slot may be only partly inside the window, so it is left out;
  // with one slot or none there is nothing to average.
  if (m_history.size() < 2 || m_slot_size == 0) return 0;
  std::uint64_t bytes = 0;
  // Index 0 is the newest slot, so stopping one short skips the oldest. Slots not used yet count
  // as zeros: 9000 bytes in the first second of a ten-slot window read as 9000 / 9 = 1000 bytes/s.
  for (std::size_t i = 0; i + 1 < m_history.size(); ++i) bytes += m_history[i];
  return static_cast<double>(bytes) / (static_cast<double>(m_history.size() - 1) * m_slot_size);
}

void network_throttle::logger_handle_net(const std::string& filename, double time, std::size_t size) {
  // Lines of concurrent callers never interleave.
  static checked_mutex file_lock;
  // The lock is shared by all throttles, whichever file they write to, and is held until the line
  // is written and the file closed.
  scoped_lock lock(file_lock);

  std::ofstream file(filename, std::ios::app);
  if (!file.is_open()) {
    MCWARNING(THROTTLE_LOG_CATEGORY, "Can't open file " << filename);
    return;
  }
  file.precision(6);
  file << static_cast<long long>(time) << " " << static_cast<double>(size / 1024) << "\n";
}

void network_throttle::totals(std::uint64_t& packets, std::uint64_t& bytes) const {
  // The byte total holds the sizes as counted, so for handle_packet_tcp() it includes the added
  // overhead.
  packets = m_total_packets;
  bytes = m_total_bytes;
}

}  // namespace net_utils
}  // namespace lattis
