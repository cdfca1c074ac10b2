// The speed meter and limiter of network traffic.
//
// A throttle counts bytes in one-second slots over a sliding window of recent
// seconds (newest slot first), reports the average and current speed, and tells
// a sender how long to wait so that the traffic stays under a target speed.
// Slots are the whole seconds of the node's steady clock (clock_seam.h);
// tick() opens one slot per second that has begun since the previous tick, so
// after an idle period longer than the window the whole history reads zero.
//
// A throttle object is not thread-safe: the process-wide ones are used only
// under their own lock (global_lock_in, global_lock_inreq, global_lock_out),
// and no caller holds two of those locks at once. Per-connection meters live
// under their connection's locks.
//
// Speeds at the interface are kB/s (1 kB = 1024 bytes); the throttle itself
// holds bytes per second.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <boost/circular_buffer.hpp>

#include "checked_mutex.h"

namespace lattis {
namespace net_utils {

using network_speed_kbps = double;

// The outcome of one timing calculation.
struct calculate_times_struct {
  double average_speed;     // bytes per second over the window
  double window_seconds;    // length of the window used
  double delay_seconds;     // wait before the planned packet; 0 or less: none
  double recommended_bytes; // bytes that still fit in the window; negative when over
};

class i_network_throttle {
 public:
  virtual void set_log_name(const std::string& name) = 0;
  virtual void set_target_speed(network_speed_kbps target) = 0;
  virtual network_speed_kbps target_speed() const = 0;
  virtual void handle_packet(std::size_t packet_size) = 0;
  virtual void handle_packet_tcp(std::size_t packet_size) = 0;
  virtual void tick() = 0;
  virtual void calculate_times(std::size_t packet_size, calculate_times_struct& cts, bool dbg,
                               double force_window) const = 0;
  virtual double sleep_time(std::size_t packet_size) const = 0;
  virtual double sleep_time_after_tick(std::size_t packet_size) = 0;
  virtual std::size_t recommended_size() const = 0;
  virtual double now_seconds() const = 0;
  virtual void logger_handle_net(const std::string& filename, double time, std::size_t size) = 0;
  virtual void totals(std::uint64_t& packets, std::uint64_t& bytes) const = 0;
  virtual ~i_network_throttle() = default;
};

class network_throttle : public i_network_throttle {
 public:
  // A window of -1 selects 10 seconds; any other negative window throws
  // std::length_error "circular_buffer". A window of 0 keeps no history: such
  // a throttle counts totals and never asks for a wait.
  network_throttle(const std::string& nameshort, const std::string& name, int window_size = -1);

  void set_log_name(const std::string& name) override;
  void set_target_speed(network_speed_kbps target) override;
  network_speed_kbps target_speed() const override;
  void handle_packet(std::size_t packet_size) override;
  // Accounts the packet as the wire sees it: with its TCP overhead, at least
  // one minimum segment.
  void handle_packet_tcp(std::size_t packet_size) override;
  void tick() override;
  void calculate_times(std::size_t packet_size, calculate_times_struct& cts, bool dbg,
                       double force_window) const override;
  double sleep_time(std::size_t packet_size) const override;
  double sleep_time_after_tick(std::size_t packet_size) override;
  std::size_t recommended_size() const override;
  double now_seconds() const override;
  void logger_handle_net(const std::string& filename, double time, std::size_t size) override;
  void totals(std::uint64_t& packets, std::uint64_t& bytes) const override;

  virtual std::size_t recommended_size_for_window(double force_window) const;
  virtual double current_speed() const;
  virtual double second_of(double time) const;
  virtual void _handle_trafic_exact(std::size_t packet_size, std::size_t orginal_size);

 private:
  double m_target_speed;             // bytes per second
  std::uint64_t m_network_add_cost;  // bytes a TCP packet costs beyond its payload
  std::uint64_t m_network_minimal_segment;
  std::uint64_t m_network_max_segment;
  std::uint64_t m_window_size;       // number of one-second slots
  double m_slot_size;                // seconds
  boost::circular_buffer<std::uint64_t> m_history;  // bytes per slot, newest first
  double m_last_sample_time;         // seconds on the monotonic clock
  double m_start_time;               // the first tick
  bool m_any_packet_yet;
  std::uint64_t m_total_packets;
  std::uint64_t m_total_bytes;
  std::string m_name;                // in log lines
  std::string m_nameshort;
};

// The process-wide throttles of inbound traffic, inbound requests and outbound
// traffic, created on first use, each with the lock every call on it is made
// under (no thread holds two of them at once).
extern checked_mutex global_lock_in;
extern checked_mutex global_lock_inreq;
extern checked_mutex global_lock_out;
network_throttle& global_throttle_in() LATTIS_REQUIRES(global_lock_in);
network_throttle& global_throttle_inreq() LATTIS_REQUIRES(global_lock_inreq);
network_throttle& global_throttle_out() LATTIS_REQUIRES(global_lock_out);

// The limits of the whole process in kB/s (1 kB = 1024 bytes): the targets
// of the three throttles above, each set or read under its own lock, never
// two together. The download limit applies to inbound traffic and to inbound
// requests alike.
void set_rate_up_limit(std::uint64_t limit);
void set_rate_down_limit(std::uint64_t limit);
std::uint64_t get_rate_up_limit();
std::uint64_t get_rate_down_limit();

}  // namespace net_utils
}  // namespace lattis
