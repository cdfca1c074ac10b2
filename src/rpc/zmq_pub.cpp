#include "rpc/zmq_pub.h"

#include <zmq.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "byte_slice.h"
#include "byte_stream.h"
#include "common/error.h"
#include "log/misc_log_ex.h"
#include "net/zmq_utils.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_weight.h"
#include "rpc/json_object.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.zmq"

namespace nodara {
namespace listener {

namespace {

// The relay message that stands for one queued pool batch.
constexpr char TX_SIGNAL[] = {'t', 'x', '_', 's', 'i', 'g', 'n', 'a', 'l'};

using chain_writer = void (*)(lattis::byte_stream&, std::uint64_t, lattis::span<const block>);
using pool_writer = void (*)(lattis::byte_stream&, lattis::span<const txpool_event>);

template <typename Writer>
struct topic_entry {
  const char* name;
  Writer write;
};

std::error_code last_zmq_error() noexcept {
  const int number = zmq_errno();
  if (number == 0) return make_error_code(common_error::invalid_error_code);
  return {number, net::zmq::error_category()};
}

void write_full_chain_main(lattis::byte_stream& out, std::uint64_t, lattis::span<const block> blocks) {
  json::json_stream stream(out);
  json::json_writer dest(stream);
  dest.StartArray();
  for (const block& b : blocks) json::toJsonValue(dest, b);
  dest.EndArray();
}

void write_minimal_chain_main(lattis::byte_stream& out, std::uint64_t height, lattis::span<const block> blocks) {
  json::json_stream stream(out);
  json::json_writer dest(stream);
  dest.StartObject();
  json::write_member(dest, "first_height", height);
  json::write_member(dest, "first_prev_id", blocks[0].prev_id);
  dest.Key("ids");
  dest.StartArray();
  for (const block& b : blocks) {
    crypto::hash id{};
    if (!get_block_hash(b, id)) MERROR("ZMQ/Pub failure: get_block_hash");
    json::toJsonValue(dest, id);
  }
  dest.EndArray();
  dest.EndObject();
}

void write_full_txpool_add(lattis::byte_stream& out, lattis::span<const txpool_event> events) {
  json::json_stream stream(out);
  json::json_writer dest(stream);
  dest.StartArray();
  for (const txpool_event& event : events)
    if (event.res) json::toJsonValue(dest, event.tx);
  dest.EndArray();
}

void write_minimal_txpool_add(lattis::byte_stream& out, lattis::span<const txpool_event> events) {
  json::json_stream stream(out);
  json::json_writer dest(stream);
  dest.StartArray();
  for (const txpool_event& event : events) {
    if (!event.res) continue;
    std::uint64_t fee = 0;
    if (!get_tx_fee(event.tx, fee)) fee = 0;
    dest.StartObject();
    json::write_member(dest, "id", event.hash);
    json::write_member(dest, "blob_size", event.blob_size);
    json::write_member(dest, "weight", event.weight);
    json::write_member(dest, "fee", fee);
    dest.EndObject();
  }
  dest.EndArray();
}

// Each family sorted by name, so that the names a filter begins are adjacent.
constexpr topic_entry<chain_writer> CHAIN_TOPICS[] = {
    {"json-full-chain_main", write_full_chain_main},
    {"json-minimal-chain_main", write_minimal_chain_main},
};
constexpr const char* MINER_TOPICS[] = {"json-full-miner_data"};
constexpr topic_entry<pool_writer> POOL_TOPICS[] = {
    {"json-full-txpool_add", write_full_txpool_add},
    {"json-minimal-txpool_add", write_minimal_txpool_add},
};

const char* name_of(const char* name) { return name; }
template <typename Writer>
const char* name_of(const topic_entry<Writer>& entry) {
  return entry.name;
}

// The run of topics whose names begin with `filter`, as indices into the table.
template <typename Table>
std::pair<std::size_t, std::size_t> matching_topics(const Table& table, std::string_view filter) {
  const auto begins_with = [filter](const auto& entry) {
    return std::string_view(name_of(entry)).substr(0, filter.size()) == filter;
  };
  const auto first = std::lower_bound(std::begin(table), std::end(table), filter,
                                      [](const auto& entry, std::string_view f) { return name_of(entry) < f; });
  const auto last = std::partition_point(first, std::end(table), begins_with);
  return {static_cast<std::size_t>(first - std::begin(table)), static_cast<std::size_t>(last - std::begin(table))};
}

template <std::size_t N>
void change_counts(std::array<std::size_t, N>& counts, std::pair<std::size_t, std::size_t> run, bool subscribe) {
  for (std::size_t i = run.first; i < run.second; ++i) {
    if (subscribe && counts[i] != std::numeric_limits<std::size_t>::max()) ++counts[i];
    if (!subscribe && counts[i] != 0) --counts[i];
  }
}

// Appends "topic:payload" for every topic with subscribers; the lengths of
// the messages (0 for a topic left out) go to `lengths`.
template <typename Entry, std::size_t N, typename... Args>
void write_messages(lattis::byte_stream& out, const Entry (&topics)[N], const std::array<std::size_t, N>& counts,
                    std::array<std::size_t, N>& lengths, const Args&... args) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t before = out.size();
    if (counts[i] != 0) {
      out.write(topics[i].name, std::strlen(topics[i].name));
      out.put(':');
      topics[i].write(out, args...);
    }
    lengths[i] = out.size() - before;
  }
}

template <std::size_t N>
std::array<lattis::byte_slice, N> cut(lattis::byte_stream&& out, const std::array<std::size_t, N>& lengths) {
  lattis::byte_slice whole{std::move(out), true};
  std::array<lattis::byte_slice, N> messages;
  for (std::size_t i = 0; i < N; ++i) messages[i] = whole.take_slice(lengths[i]);
  return messages;
}

template <std::size_t N>
std::size_t send_messages(void* socket, std::array<lattis::byte_slice, N>& messages) {
  std::size_t sent = 0;
  for (lattis::byte_slice& message : messages) {
    if (message.empty()) continue;
    const std::error_code error = net::zmq::send(std::move(message), socket, ZMQ_DONTWAIT);
    if (error)
      MERROR("Failed to send ZMQ/Pub message: " << error.message());
    else
      ++sent;
  }
  return sent;
}

}  // namespace

zmq_pub::zmq_pub(void* context) {
  if (context == nullptr) throw std::logic_error("ZMQ context cannot be NULL");
  m_producer_relay.reset(zmq_socket(context, ZMQ_PAIR));
  if (!m_producer_relay) throw std::system_error(last_zmq_error(), "Failed to create relay socket");
  if (zmq_connect(m_producer_relay.get(), relay_endpoint) != 0)
    throw std::system_error(last_zmq_error(), "Failed to connect relay socket");
}

bool zmq_pub::sub_request(std::string_view message) {
  if (!message.empty()) {
    const char tag = message.front();
    const std::string_view filter = message.substr(1);
    const auto chain = matching_topics(CHAIN_TOPICS, filter);
    const auto miner = matching_topics(MINER_TOPICS, filter);
    const auto pool = matching_topics(POOL_TOPICS, filter);
    if (chain.first != chain.second || miner.first != miner.second || pool.first != pool.second) {
      MDEBUG("Client " << (tag == 0 ? "unsubscribed" : "subscribed") << " to " << chain.second - chain.first
                       << " chain topic(s), " << miner.second - miner.first << " miner topic(s) and "
                       << pool.second - pool.first << " txpool topic(s)");
      if (tag == 0 || tag == 1) {
        const lattis::scoped_lock lock(m_mutex);
        change_counts(m_chain_counts, chain, tag == 1);
        change_counts(m_miner_counts, miner, tag == 1);
        change_counts(m_pool_counts, pool, tag == 1);
        return true;
      }
    }
  }
  MERROR("Invalid ZMQ/Sub message");
  return false;
}

std::size_t zmq_pub::publish_chain_main(std::uint64_t height, lattis::span<const block> blocks) {
  if (blocks.empty()) return 0;
  std::array<std::size_t, 2> counts;
  {
    const lattis::scoped_lock lock(m_mutex);
    counts = m_chain_counts;
  }
  if (counts[0] == 0 && counts[1] == 0) return 0;
  lattis::byte_stream out;
  std::array<std::size_t, 2> lengths{};
  write_messages(out, CHAIN_TOPICS, counts, lengths, height, blocks);
  std::array<lattis::byte_slice, 2> messages = cut(std::move(out), lengths);
  const lattis::scoped_lock lock(m_mutex);
  return send_messages(m_producer_relay.get(), messages);
}

std::size_t zmq_pub::publish_miner_data(std::uint8_t major_version, std::uint64_t height, const crypto::hash& prev_id,
                                        const crypto::hash& seed_hash, difficulty_type difficulty,
                                        std::uint64_t median_weight, std::uint64_t already_generated_coins,
                                        const std::vector<tx_block_template_backlog_entry>& backlog) {
  {
    const lattis::scoped_lock lock(m_mutex);
    if (m_miner_counts[0] == 0) return 0;
  }
  lattis::byte_stream out;
  out.write(MINER_TOPICS[0], std::strlen(MINER_TOPICS[0]));
  out.put(':');
  {
    json::json_stream stream(out);
    json::json_writer dest(stream);
    dest.StartObject();
    json::write_member(dest, "major_version", static_cast<unsigned>(major_version));
    json::write_member(dest, "height", height);
    json::write_member(dest, "prev_id", prev_id);
    json::write_member(dest, "seed_hash", seed_hash);
    json::write_member(dest, "difficulty", hex(difficulty));
    json::write_member(dest, "median_weight", median_weight);
    json::write_member(dest, "already_generated_coins", already_generated_coins);
    dest.Key("tx_backlog");
    dest.StartArray();
    for (const tx_block_template_backlog_entry& entry : backlog) json::toJsonValue(dest, entry);
    dest.EndArray();
    dest.EndObject();
  }
  std::array<lattis::byte_slice, 1> message{lattis::byte_slice{std::move(out), true}};
  const lattis::scoped_lock lock(m_mutex);
  return send_messages(m_producer_relay.get(), message);
}

std::size_t zmq_pub::send_txpool_add(std::vector<txpool_event> batch) {
  if (batch.empty()) return 0;
  const lattis::scoped_lock lock(m_mutex);
  if (m_pool_counts[0] == 0 && m_pool_counts[1] == 0) return 0;
  const std::error_code error = net::zmq::send(lattis::to_byte_span(TX_SIGNAL, sizeof(TX_SIGNAL)),
                                               m_producer_relay.get(), ZMQ_DONTWAIT);
  if (error) {
    MERROR("ZMQ/Pub failure, relay queue error: " << error.message());
    return 0;
  }
  m_pool_batches.push_back(std::move(batch));
  return 1;
}

bool zmq_pub::relay_to_pub(void* relay, void* pub) {
  expect<std::string> message = net::zmq::receive(relay, ZMQ_DONTWAIT);
  if (!message) {
    MERROR("Error relaying ZMQ/Pub: " << message.error().message());
    return false;
  }
  if (message->size() != sizeof(TX_SIGNAL) || std::memcmp(message->data(), TX_SIGNAL, sizeof(TX_SIGNAL)) != 0) {
    const std::error_code error = net::zmq::send(lattis::strspan(*message), pub, ZMQ_DONTWAIT);
    if (error) {
      MERROR("Error relaying ZMQ/Pub: " << error.message());
      return false;
    }
    MDEBUG("Sent chain_main ZMQ/Pub");
    return true;
  }

  std::vector<txpool_event> batch;
  std::array<std::size_t, 2> counts;
  {
    const lattis::scoped_lock lock(m_mutex);
    if (m_pool_batches.empty()) return false;
    batch = std::move(m_pool_batches.front());
    m_pool_batches.pop_front();
    counts = m_pool_counts;
  }
  lattis::byte_stream out;
  std::array<std::size_t, 2> lengths{};
  const lattis::span<const txpool_event> events{batch.data(), batch.size()};
  write_messages(out, POOL_TOPICS, counts, lengths, events);
  std::array<lattis::byte_slice, 2> messages = cut(std::move(out), lengths);
  send_messages(pub, messages);
  MDEBUG("Sent txpool ZMQ/Pub");
  return true;
}

void zmq_pub::chain_main::operator()(std::uint64_t height, lattis::span<const block> blocks) const {
  const std::shared_ptr<zmq_pub> pub = self.lock();
  if (!pub) {
    MERROR("Unable to send ZMQ/Pub - ZMQ server destroyed");
    return;
  }
  pub->publish_chain_main(height, blocks);
}

void zmq_pub::miner_data::operator()(std::uint8_t major_version, std::uint64_t height, const crypto::hash& prev_id,
                                     const crypto::hash& seed_hash, difficulty_type difficulty,
                                     std::uint64_t median_weight, std::uint64_t already_generated_coins,
                                     const std::vector<tx_block_template_backlog_entry>& backlog) const {
  const std::shared_ptr<zmq_pub> pub = self.lock();
  if (!pub) {
    MERROR("Unable to send ZMQ/Pub - ZMQ server destroyed");
    return;
  }
  pub->publish_miner_data(major_version, height, prev_id, seed_hash, difficulty, median_weight,
                          already_generated_coins, backlog);
}

void zmq_pub::txpool_add::operator()(std::vector<txpool_event>&& batch) const {
  const std::shared_ptr<zmq_pub> pub = self.lock();
  if (!pub) {
    MERROR("Unable to send ZMQ/Pub - ZMQ server destroyed");
    return;
  }
  pub->send_txpool_add(std::move(batch));
}

}  // namespace listener
}  // namespace nodara
