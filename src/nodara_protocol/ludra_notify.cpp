#include "nodara_protocol/ludra_notify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "checked_mutex.h"
#include "clock_seam.h"
#include "clock_seam_timer.h"
#include "net/ludra_message_writer.h"
#include "net/ludra_packet.h"
#include "log/misc_log_ex.h"
#include "net/dandelionpp.h"
#include "nodara_protocol/ludra_notify_message.h"
#include "nodara_protocol/relay_draws.h"

namespace nodara {
namespace ludra {
namespace {

using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;
using time_point = std::chrono::steady_clock::time_point;

// The relay's log category.
constexpr const char* TX_LOG = "net.p2p.tx";

// Stems (or covert channel slots) per epoch.
constexpr std::size_t STEMS_PER_EPOCH = 2;
// A batch tries at most this many stems before it is fluffed.
constexpr int STEM_ATTEMPTS = 2;

// Fluff delays are counted in units of 250 ms.
constexpr std::chrono::milliseconds FLUFF_DELAY_UNIT{250};

// A covert message is at most 20 packets, so that it leaves within 200 to
// 300 s at one packet per 10 to 15 s.
constexpr std::size_t COVERT_CHANNELS = 2;
constexpr std::size_t MAX_COVERT_PACKETS = 20;

constexpr int NOTIFY_NEW_TRANSACTIONS_ID = 2002;

// Peers whose heights or ids are collected in one walk, as a first reserve.
constexpr std::size_t CONNECTIONS_RESERVE = 100;
// A peer this many blocks behind our relay height still relays for us.
constexpr std::uint64_t RELAY_HEIGHT_SLACK = 2;

// The error a test has set for one of the relay's timers (see
// relay_timers_test_seam); `injected_timer` is false in production, so the
// lock is never taken there.
std::atomic<bool> injected_timer{false};
lattis::checked_mutex injected_lock;
relay_timers_test_seam::timer injected_which LATTIS_GUARDED_BY(injected_lock) = relay_timers_test_seam::timer::epoch;
boost::system::error_code injected_error LATTIS_GUARDED_BY(injected_lock);

// The result a relay timer's wait reports: its own, unless a test replaced it.
boost::system::error_code wait_result(relay_timers_test_seam::timer which, const boost::system::error_code& error) {
  if (!injected_timer.load(std::memory_order_acquire)) return error;
  lattis::scoped_lock lock(injected_lock);
  return injected_timer.load(std::memory_order_relaxed) && injected_which == which ? injected_error : error;
}

bool is_failure(const boost::system::error_code& error) { return error && error != boost::asio::error::operation_aborted; }

// A timer that fails for any other reason than being cancelled would end its
// cycle for good: no further epoch, no noise from the channel, no flush until
// new transactions arrive. Log it and carry on as if it had fired.
void log_timer_failure(const char* what, const boost::system::error_code& error) {
  MCERROR(TX_LOG, what << ": " << error.message() << "; carrying on");
}

}  // namespace

namespace detail {

// The zone's parts are named here, not in an unnamed namespace: the zone
// itself is declared in the header.
struct uuid_hash {
  std::size_t operator()(const boost::uuids::uuid& id) const noexcept { return boost::hash_range(id.begin(), id.end()); }
};

struct fluff_queue {
  std::vector<blobdata> txs;  // waiting, in the order queued
  time_point flush_time = time_point::max();
  bool incoming = false;
};

struct covert_channel {
  explicit covert_channel(boost::asio::io_context& service) : strand(service.get_executor()), noise_timer(service) {}

  lattis::byte_slice current_message;               // the unsent rest of the message being sent
  std::deque<lattis::byte_slice> pending_messages;  // the front is the message being sent, whole
  strand_type strand;
  lattis::steady_timer noise_timer;
  boost::uuids::uuid connection{};  // nil: no connection
};

struct zone {
  zone(boost::asio::io_context& service, std::shared_ptr<i_relay_connections> connections, lattis::byte_slice noise_packet,
       lattis::net_utils::zone kind, bool pad)
      : p2p(std::move(connections)),
        noise(std::move(noise_packet)),
        zone_kind(kind),
        pad_transactions(pad),
        epoch_timer(service),
        flush_timer(service),
        strand(service.get_executor()),
        stem_map({}, STEMS_PER_EPOCH) {
    if (!noise.empty())
      for (std::size_t i = 0; i < COVERT_CHANNELS; ++i) channels.emplace_back(service);
  }

  // Constant after construction, read from any thread.
  const std::shared_ptr<i_relay_connections> p2p;
  const lattis::byte_slice noise;
  std::deque<covert_channel> channels;  // the deque itself never changes
  const lattis::net_utils::zone zone_kind;
  const bool pad_transactions;

  lattis::steady_timer epoch_timer;  // touched only by the epoch task
  lattis::steady_timer flush_timer;  // zone strand
  strand_type strand;
  // Zone strand only.
  std::unordered_map<boost::uuids::uuid, fluff_queue, uuid_hash> fluff_queues;
  net::dandelionpp::connection_map stem_map;
  std::uint32_t pending_flushes = 0;
  // Written on the zone strand, read anywhere.
  std::atomic<std::size_t> mapped_connections{0};
  std::atomic<bool> fluff_epoch{false};

  bool uses_noise() const noexcept { return !noise.empty(); }
  bool is_public() const noexcept { return zone_kind == lattis::net_utils::zone::public_; }
  // Whether some outgoing connection can carry transactions now: a covert
  // channel's slot in noise mode (`mapped`, one read of mapped_connections),
  // else any outgoing connection. Read from any thread; the connection set
  // locks itself.
  bool outgoing_available(std::size_t mapped) const {
    if (uses_noise()) return mapped != 0;
    try {
      return p2p->out_count() != 0;
    } catch (...) {
      return false;
    }
  }
};

}  // namespace detail

namespace {

using detail::covert_channel;
using detail::fluff_queue;

using zone_ptr = std::shared_ptr<detail::zone>;

std::vector<boost::uuids::uuid> current_out_connections(detail::zone& z, const i_core_events& core) {
  return get_out_connections(*z.p2p, get_relay_height(*z.p2p, core));
}

bool send_tx_notification(i_relay_connections& p2p, std::vector<blobdata> txs, const boost::uuids::uuid& destination,
                          bool pad, bool fluff) {
  lattis::byte_slice packet = build_tx_message(std::move(txs), pad, fluff).finalize_notify(NOTIFY_NEW_TRANSACTIONS_ID);
  return p2p.send(std::move(packet), destination);
}

// ---- channels ----

// Channel strand: the channel sends on `id` from now on; a partly sent
// message restarts from its first packet, since its whole copy waits at the
// front. Without a connection the waiting messages have nowhere to go.
void set_channel_connection(detail::zone& z, std::size_t index, const boost::uuids::uuid& id) {
  covert_channel& channel = z.channels.at(index);
  channel.connection = id;
  channel.current_message = lattis::byte_slice{};
  if (id.is_nil()) channel.pending_messages.clear();
}

// Zone strand: publishes the number of live slots and hands slot i to channel i.
void assign_channels(const zone_ptr& z) {
  z->mapped_connections = z->stem_map.size();
  if (!z->uses_noise()) return;
  std::size_t index = 0;
  for (const boost::uuids::uuid& id : z->stem_map) {
    if (index >= z->channels.size()) break;
    boost::asio::post(z->channels[index].strand, [z, index, id] { set_channel_connection(*z, index, id); });
    ++index;
  }
}

// Zone strand.
void refresh_channels(const zone_ptr& z, std::vector<boost::uuids::uuid> out_connections) {
  if (z->stem_map.update(std::move(out_connections))) assign_channels(z);
}

// ---- fluff ----

void schedule_flush(const zone_ptr& z, time_point due);

// Zone strand, when a wait on the flush timer ends. Only the handler of the
// newest wait flushes; those of cancelled waits just take their count back.
void fluff_flush(const zone_ptr& z, const boost::system::error_code& error) {
  if (!z || z->pending_flushes == 0) return;
  if (--z->pending_flushes != 0) return;
  if (is_failure(error)) log_timer_failure("fluff_flush timer failed", error);

  const time_point now = lattis::steady_now();
  time_point next = time_point::max();
  std::vector<std::pair<boost::uuids::uuid, std::vector<blobdata>>> due;
  for (auto& entry : z->fluff_queues) {
    fluff_queue& queue = entry.second;
    if (queue.txs.empty()) {
      queue.flush_time = time_point::max();
    } else if (queue.flush_time <= now) {
      queue.flush_time = time_point::max();
      due.emplace_back(entry.first, std::move(queue.txs));
      queue.txs.clear();
    } else {
      next = std::min(next, queue.flush_time);
    }
  }
  for (auto& batch : due) {
    std::vector<blobdata>& txs = batch.second;
    std::sort(txs.begin(), txs.end());
    txs.erase(std::unique(txs.begin(), txs.end()), txs.end());
    // A connection that went away loses its batch; nothing to do about it.
    send_tx_notification(*z->p2p, std::move(txs), batch.first, z->pad_transactions, /*fluff=*/true);
  }
  if (next != time_point::max()) schedule_flush(z, next);
}

// Zone strand: one live wait at a time, for the earliest due queue.
void schedule_flush(const zone_ptr& z, time_point due) {
  ++z->pending_flushes;
  z->flush_timer.cancel();
  z->flush_timer.expires_at(due);
  z->flush_timer.async_wait(
      boost::asio::bind_executor(z->strand, [z](const boost::system::error_code& error) {
        fluff_flush(z, wait_result(relay_timers_test_seam::timer::flush, error));
      }));
}

// Zone strand: queues the transactions for every eligible connection but
// their source, each queue due after its own Poisson delay.
void fluff_notify(const zone_ptr& z, const std::vector<blobdata>& txs, const boost::uuids::uuid& source) {
  if (txs.empty()) return;
  const time_point now = lattis::steady_now();
  MCDEBUG(TX_LOG, "Queueing " << txs.size() << " transaction(s) for Dandelion++ fluffing");
  time_point next = time_point::max();
  for (auto& entry : z->fluff_queues) {
    fluff_queue& queue = entry.second;
    if (entry.first == source) continue;
    // Anonymity zones fluff only to peers we chose, never to those that came to us.
    if (!z->is_public() && queue.incoming) continue;
    if (queue.txs.empty()) {
      queue.flush_time = now + draw_fluff_delay_units(queue.incoming) * FLUFF_DELAY_UNIT;
    }
    next = std::min(next, queue.flush_time);
    queue.txs.reserve(queue.txs.size() + txs.size());
    queue.txs.insert(queue.txs.end(), txs.begin(), txs.end());
  }
  if (next == time_point::max()) {
    MCWARNING(TX_LOG, "Unable to send transaction(s), no available connections");
    return;
  }
  if (z->pending_flushes == 0 || next < z->flush_timer.expiry()) schedule_flush(z, next);
}

// ---- epochs and stems ----

struct epoch_settings {
  bool noise_zone;
  i_core_events* core;
};

void arm_epoch(const zone_ptr& z, time_point start, const epoch_settings& settings);

// Zone strand: the new epoch's slots and phase.
void change_channels(const zone_ptr& z, net::dandelionpp::connection_map map, bool fluff) {
  if (z->is_public()) MCDEBUG(TX_LOG, "Starting new Dandelion++ epoch: " << (fluff ? "fluff" : "stem"));
  z->stem_map = std::move(map);
  z->fluff_epoch = fluff;
  assign_channels(z);
}

// On the event loop, outside the zone strand: draws the epoch and hands it
// to the strand, then waits for the next one.
void start_epoch(const zone_ptr& z, const epoch_settings& settings, const boost::system::error_code& error) {
  if (!z) return;
  if (is_failure(error)) log_timer_failure("start_epoch timer failed", error);
  const bool fluff = draw_fluff_epoch();
  const time_point now = lattis::steady_now();
  net::dandelionpp::connection_map map(current_out_connections(*z, *settings.core), STEMS_PER_EPOCH);
  auto shared_map = std::make_shared<net::dandelionpp::connection_map>(std::move(map));
  boost::asio::dispatch(z->strand, [z, shared_map, fluff] { change_channels(z, std::move(*shared_map), fluff); });
  arm_epoch(z, now, settings);
}

void arm_epoch(const zone_ptr& z, time_point start, const epoch_settings& settings) {
  z->epoch_timer.cancel();
  z->epoch_timer.expires_at(start + draw_epoch_length(settings.noise_zone));
  z->epoch_timer.async_wait([z, settings](const boost::system::error_code& error) {
    start_epoch(z, settings, wait_result(relay_timers_test_seam::timer::epoch, error));
  });
}

// Zone strand: the stem phase, unless a forwarded batch meets a fluff epoch;
// a batch that finds no working stem in two tries is fluffed.
void dandelionpp_notify(const zone_ptr& z, i_core_events& core, std::vector<blobdata> txs,
                        const boost::uuids::uuid& source, relay_method method) {
  if (txs.empty()) return;
  if (!z->fluff_epoch || method == relay_method::local) {
    core.on_transactions_relayed(lattis::span<const blobdata>(txs.data(), txs.size()), relay_method::stem);
    for (int attempt = 0; attempt < STEM_ATTEMPTS; ++attempt) {
      const boost::uuids::uuid stem = z->stem_map.stem_for_source(source);
      if (!stem.is_nil() && send_tx_notification(*z->p2p, txs, stem, z->pad_transactions, /*fluff=*/false)) {
        MCDEBUG(TX_LOG, "Sent " << txs.size() << " transaction(s) to " << boost::uuids::to_string(stem)
                                << " using Dandelion++ stem");
        return;
      }
      // The stem may have gone: refill the slots before the next try.
      refresh_channels(z, current_out_connections(*z, core));
    }
    MCERROR(TX_LOG, "Unable to send transaction(s) via Dandelion++ stem");
  }
  core.on_transactions_relayed(lattis::span<const blobdata>(txs.data(), txs.size()), relay_method::fluff);
  fluff_notify(z, txs, source);
}

// ---- noise ----

void arm_noise(const zone_ptr& z, std::size_t index, time_point start, i_core_events* core);

// Channel strand: one packet per tick while the channel has a connection.
void send_noise(const zone_ptr& z, std::size_t index, i_core_events* core, const boost::system::error_code& error) {
  if (!z || !z->p2p || !z->uses_noise()) return;
  if (is_failure(error)) log_timer_failure("send_noise timer failed", error);
  const time_point start = lattis::steady_now();
  covert_channel& channel = z->channels.at(index);
  if (!channel.connection.is_nil()) {
    const std::size_t length = z->noise.size();
    lattis::byte_slice packet;
    if (channel.current_message.empty() && !channel.pending_messages.empty())
      channel.current_message = channel.pending_messages.front().clone();
    if (!channel.current_message.empty())
      packet = channel.current_message.take_slice(length);
    else
      packet = z->noise.clone();

    if (z->p2p->send(std::move(packet), channel.connection)) {
      if (!channel.pending_messages.empty() && channel.current_message.empty()) channel.pending_messages.pop_front();
    } else {
      channel.current_message = lattis::byte_slice{};
      channel.connection = boost::uuids::uuid{};
      const std::uint64_t height = get_relay_height(*z->p2p, *core);
      std::vector<boost::uuids::uuid> out = get_out_connections(*z->p2p, height);
      if (out.empty())
        MCWARNING(TX_LOG, "Unable to send transaction(s) to " << lattis::net_utils::zone_to_string(z->zone_kind)
                                                              << " - no suitable outbound connections at height "
                                                              << height);
      auto shared_out = std::make_shared<std::vector<boost::uuids::uuid>>(std::move(out));
      boost::asio::post(z->strand, [z, shared_out] { refresh_channels(z, std::move(*shared_out)); });
    }
  }
  arm_noise(z, index, start, core);
}

void arm_noise(const zone_ptr& z, std::size_t index, time_point start, i_core_events* core) {
  covert_channel& channel = z->channels.at(index);
  channel.noise_timer.cancel();
  channel.noise_timer.expires_at(start + draw_noise_interval());
  channel.noise_timer.async_wait(boost::asio::bind_executor(
      channel.strand, [z, index, core](const boost::system::error_code& error) {
        send_noise(z, index, core, wait_result(relay_timers_test_seam::timer::noise, error));
      }));
}

// Channel strand.
void queue_covert_notify(const zone_ptr& z, lattis::byte_slice message, std::size_t index) {
  covert_channel& channel = z->channels.at(index);
  if (!channel.connection.is_nil()) {
    channel.pending_messages.push_back(std::move(message));
  } else if (index == 0 && z->mapped_connections == 0) {
    MCWARNING(TX_LOG, "Unable to send transaction(s) to " << lattis::net_utils::zone_to_string(z->zone_kind)
                                                          << " - no available outbound connections");
  }
}

// The covert path of send_txs: one message cut into packets of the noise
// length, queued on both channels.
bool send_covert(const zone_ptr& z, i_core_events& core, std::vector<blobdata> txs, relay_method method) {
  if (method == relay_method::stem) {
    MCWARNING(TX_LOG, "Dandelion++ stem not supported over noise networks");
    method = relay_method::local;
  }
  // The relay counts as done once the core is told: check the message
  // fits before telling it, so that a refused message is relayed again later.
  std::vector<blobdata> copy = txs;
  lattis::byte_slice message = lattis::ludra::compose_fixed_size_notify(
      z->noise.size(), NOTIFY_NEW_TRANSACTIONS_ID, build_tx_message(std::move(copy), /*pad=*/false, /*fluff=*/false));
  if (message.empty() || MAX_COVERT_PACKETS * z->noise.size() < message.size()) {
    MCERROR(TX_LOG, "notify::send_txs provided message exceeding covert fragment size");
    return false;
  }
  core.on_transactions_relayed(lattis::span<const blobdata>(txs.data(), txs.size()), method);
  for (std::size_t index = 0; index < z->channels.size(); ++index) {
    auto shared = std::make_shared<lattis::byte_slice>(message.clone());
    boost::asio::dispatch(z->channels[index].strand,
                          [z, shared, index] { queue_covert_notify(z, std::move(*shared), index); });
  }
  return true;
}

bool is_relayable(relay_method method) {
  return method == relay_method::local || method == relay_method::forward || method == relay_method::stem ||
         method == relay_method::fluff;
}

}  // namespace

namespace relay_timers_test_seam {
scoped_timer_error::scoped_timer_error(timer which, boost::system::error_code error) {
  lattis::scoped_lock lock(injected_lock);
  injected_which = which;
  injected_error = error;
  injected_timer.store(true, std::memory_order_release);
}
scoped_timer_error::~scoped_timer_error() {
  lattis::scoped_lock lock(injected_lock);
  injected_timer.store(false, std::memory_order_release);
}
}  // namespace relay_timers_test_seam

std::uint64_t get_relay_height(i_relay_connections& p2p, const i_core_events& core) {
  const std::uint64_t local = core.get_current_blockchain_height();
  if (core.is_synchronized()) return local;
  std::vector<std::uint64_t> heights;
  heights.reserve(CONNECTIONS_RESERVE);
  for (const i_relay_connections::peer& peer : p2p.peers())
    if (!peer.incoming) heights.push_back(peer.height);
  if (heights.empty()) return local;
  std::sort(heights.begin(), heights.end());
  const std::size_t n = heights.size();
  const std::uint64_t median = heights[n % 2 == 1 ? n / 2 : n / 2 - 1];
  return std::max(local, median);
}

std::vector<boost::uuids::uuid> get_out_connections(i_relay_connections& p2p, std::uint64_t height) {
  std::vector<boost::uuids::uuid> out;
  out.reserve(CONNECTIONS_RESERVE);
  for (const i_relay_connections::peer& peer : p2p.peers())
    if (!peer.incoming && peer.height + RELAY_HEIGHT_SLACK >= height) out.push_back(peer.id);
  MCDEBUG(TX_LOG, "Found " << out.size() << " out connections having height >= " << height);
  return out;
}

notify::notify(boost::asio::io_context& service, std::shared_ptr<i_relay_connections> p2p, lattis::byte_slice noise,
               lattis::net_utils::zone zone, bool pad_txs, i_core_events& core)
    : m_core(&core) {
  if (!p2p) throw std::logic_error("nodara::ludra::notify cannot have nullptr p2p argument");
  m_zone = std::make_shared<detail::zone>(service, std::move(p2p), std::move(noise), zone, pad_txs);
  if (!m_zone->uses_noise() && !m_zone->is_public()) return;  // fluffs only: no epochs, no noise
  const time_point now = lattis::steady_now();
  const epoch_settings settings{m_zone->uses_noise(), m_core};
  start_epoch(m_zone, settings, {});
  for (std::size_t index = 0; index < m_zone->channels.size(); ++index) arm_noise(m_zone, index, now, m_core);
}

notify::~notify() = default;

notify::status notify::get_status() const noexcept {
  status out;
  if (!m_zone) return out;
  const std::size_t mapped = m_zone->mapped_connections.load();
  out.uses_noise = m_zone->uses_noise();
  out.channels_filled = mapped >= STEMS_PER_EPOCH;
  out.outgoing_available = m_zone->outgoing_available(mapped);
  return out;
}

void notify::new_out_connection() {
  if (!m_zone || !m_zone->uses_noise() || m_zone->mapped_connections >= STEMS_PER_EPOCH) return;
  auto out = std::make_shared<std::vector<boost::uuids::uuid>>(current_out_connections(*m_zone, *m_core));
  zone_ptr z = m_zone;
  boost::asio::dispatch(z->strand, [z, out] { refresh_channels(z, std::move(*out)); });
}

void notify::on_handshake_complete(const boost::uuids::uuid& id, bool incoming) {
  if (!m_zone) return;
  zone_ptr z = m_zone;
  boost::asio::dispatch(z->strand, [z, id, incoming] {
    fluff_queue& queue = z->fluff_queues[id];
    std::vector<blobdata>().swap(queue.txs);  // a second handshake drops what waited
    queue.flush_time = time_point::max();
    queue.incoming = incoming;
  });
}

void notify::on_connection_close(const boost::uuids::uuid& id) {
  if (!m_zone) return;
  zone_ptr z = m_zone;
  boost::asio::dispatch(z->strand, [z, id] { z->fluff_queues.erase(id); });
}

bool notify::send_txs(std::vector<blobdata> txs, const boost::uuids::uuid& source, relay_method method) {
  if (txs.empty()) return true;
  if (!m_zone) return false;
  // An anonymity zone sends only over connections this node opened, and its
  // transactions never leave through another zone: with none open, nothing
  // would carry them. The core is not told, so the pool keeps them as
  // waiting to be relayed and offers them again by its relay rules.
  if (!m_zone->is_public() && !m_zone->outgoing_available(m_zone->mapped_connections.load())) return false;
  if (m_zone->uses_noise()) return send_covert(m_zone, *m_core, std::move(txs), method);
  if (!is_relayable(method)) return false;
  zone_ptr z = m_zone;
  i_core_events* core = m_core;
  auto shared = std::make_shared<std::vector<blobdata>>(std::move(txs));
  if (method != relay_method::fluff && z->is_public()) {
    boost::asio::dispatch(z->strand,
                          [z, core, shared, source, method] { dandelionpp_notify(z, *core, std::move(*shared), source, method); });
    return true;
  }
  core->on_transactions_relayed(lattis::span<const blobdata>(shared->data(), shared->size()), method);
  boost::asio::dispatch(z->strand, [z, shared, source] { fluff_notify(z, *shared, source); });
  return true;
}

}  // namespace ludra
}  // namespace nodara
