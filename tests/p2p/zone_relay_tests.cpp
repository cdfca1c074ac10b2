// A Tor zone's relay (zone_relay.h, over the chain relay's notify) and its
// noise, between real nodes through the SOCKS 5 stand-in
// (tests/models/anonymity_socks_proxy.py). A node that sends its own
// transactions over Tor keeps two covert channels; the hidden service at the
// end of each sees one packet of exactly 3072 bytes per tick, noise or a
// fragment of a waiting message, and nothing else tells them apart. The
// stand-in records every packet towards each hidden service; the fragments
// are checked against the independent packet model
// (tests/models/ludra_packet_model.py) and the reassembled notification
// against the message the node built.
//
// The whole process runs on a test clock, so a tick is the test moving time
// by one noise gap; the relay's draws are fixed at one half, which makes
// every gap 12.5 s and keeps the epoch (315 s) from changing the channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/uuid/uuid.hpp>

#include "clock_seam.h"
#include "nodara_protocol/ludra_notify_message.h"
#include "nodara_protocol/relay_draws.h"
#include "free_port.h"
#include "node_test_support.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"
#include "support/python_server.h"
#include "support/temp_dir.h"

namespace {

using lattis::net_utils::zone;
using nodara::blobdata;
using p2p_test::running_node;

constexpr std::size_t NOISE_SIZE = 3072;
constexpr std::size_t HEADER_SIZE = 33;
// Header offsets: signature 8, body size 8, expect response 1, command 4,
// return code 4, flags 4.
constexpr std::size_t COMMAND_OFFSET = 17;
constexpr std::size_t FLAGS_OFFSET = 25;
constexpr std::uint32_t NOISE_FLAGS = 12;  // begin and end together
constexpr int NEW_TRANSACTIONS = 2002;

// A uniform value of one half for every relay draw.
constexpr std::uint64_t NOISE_HALF = ((std::uint64_t{1} << 52) - 1) << 11;

// Hidden-service names made by tests/models/onion_names.py with seed 33.
const std::vector<std::string> SERVICES = {
    "sivkco6r25dhvjxb4seorbzp7ktophprqbjppl4hpnyur4nmuijeosyd.onion:18083",
    "wtzwbtluogrwn5qzl3chakchg7jqqgrjf5rfi6xjftkwyiochqmbfayd.onion:18083",
    "q7nczel3nxy4h6trmvdmrsl6wmkdezx2z6mmpwvzq36g4yjhwnpeudqd.onion:18083",
};
const std::string PROXY_IP = "127.0.33.2";
const std::string NOISE_SENDER_IP = "127.0.33.3";
// Hidden node i runs on 127.0.33.(10 + i) and takes its service's
// connections on 127.0.33.(20 + i).
std::string hidden_node_ip(std::size_t i) { return "127.0.33." + std::to_string(10 + i); }
std::string hidden_service_ip(std::size_t i) { return "127.0.33." + std::to_string(20 + i); }

std::uint32_t read_le32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<std::uint8_t>(bytes.at(offset + i))} << (8 * i);
  return value;
}

// A packet as the stand-in saw it pass towards a hidden service.
struct seen_packet {
  std::string bytes;
  std::uint32_t command;
  std::uint32_t flags;
};

// Finds a blob size whose transaction message (header and body) is `framed`
// bytes long.
std::size_t blob_size_for_framed(std::size_t framed) {
  for (std::size_t size = 0; size < framed; ++size)
    if (nodara::ludra::build_tx_message({blobdata(size, 'x')}, false, false).size() == framed) return size;
  return 0;
}

// The body of the transaction message of `txs`, as a hidden node receives it.
std::string tx_body(const std::vector<blobdata>& txs) {
  const lattis::ludra::message_writer message = nodara::ludra::build_tx_message(txs, false, false);
  return std::string(reinterpret_cast<const char*>(message.buffer.data()) + HEADER_SIZE,
                     message.buffer.size() - HEADER_SIZE);
}

class NoiseOverTor : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_sender) m_sender->stop();
    for (auto& node : m_hidden) node->stop();
  }

  // A sender with Tor connections to `count` hidden nodes through the stand-in.
  void start(std::size_t count) {
    std::string command = "anonymity_socks_proxy.py " + PROXY_IP;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < count; ++i) {
      ports.push_back(p2p_test::free_port(hidden_service_ip(i)));
      command += " " + SERVICES[i] + "=" + hidden_service_ip(i) + ":" + std::to_string(ports.back());
    }
    m_proxy = std::make_unique<test_support::python_server>(command);
    const std::string tx_proxy = "tor,socks5://" + PROXY_IP + ":" + m_proxy->port();
    std::vector<std::string> sender_args{"--tx-proxy", tx_proxy};
    for (std::size_t i = 0; i < count; ++i) {
      m_hidden.push_back(std::make_unique<running_node>(
          hidden_node_ip(i), m_dir / ("hidden" + std::to_string(i)),
          std::vector<std::string>{"--tx-proxy", tx_proxy, "--anonymous-inbound",
                                   SERVICES[i] + "," + hidden_service_ip(i) + ":" + std::to_string(ports[i])}));
      m_hidden.back()->node().test_only_set_seed_texts(zone::tor, {});
      m_hidden.back()->start();
      sender_args.push_back("--add-exclusive-node");
      sender_args.push_back(SERVICES[i]);
    }
    m_sender = std::make_unique<running_node>(NOISE_SENDER_IP, m_dir / "sender", sender_args);
    m_sender->start();
    // The connection maker runs on the node's clock: nudge it a second at a
    // time until every hidden node is connected, every handshake answered
    // (a tick moves the clock past the handshake's timeout) and both
    // channels are held.
    bool ready = false;
    for (int i = 0; i < 60 && !ready; ++i) {
      m_clock.advance(std::chrono::seconds(1));
      ready = p2p_test::wait_for(
          [&] { return handshaked_tor_out_count() == count && relay().get_status().channels_filled; },
          std::chrono::seconds(1));
    }
    ASSERT_TRUE(ready) << tor_out_count() << " Tor connections";
    m_interval = nodara::ludra::draw_noise_interval();
  }

  nodetool::i_zone_relay& relay() { return *m_sender->node().zone_of(zone::tor).m_notifier; }
  std::size_t tor_out_count() {
    return m_sender->node().get_outgoing_connections_count(m_sender->node().zone_of(zone::tor));
  }

  // The sender's Tor connections whose handshake was answered.
  std::size_t handshaked_tor_out_count() {
    std::size_t count = 0;
    m_sender->node().for_each_connection([&](p2p_test::test_payload_handler::connection_context& c,
                                             nodetool::peerid_type peer, std::uint32_t) {
      if (!c.m_is_income && c.m_remote_address.get_zone() == zone::tor && peer != 0) ++count;
      return true;
    });
    return count;
  }

  // Bytes hidden node i has received over Tor.
  std::uint64_t received(std::size_t i) {
    std::uint64_t total = 0;
    m_hidden[i]->node().for_each_connection([&](p2p_test::test_payload_handler::connection_context& c,
                                                nodetool::peerid_type, std::uint32_t) {
      if (c.m_is_income && c.m_remote_address.get_zone() == zone::tor) total += c.traffic().recv_cnt;
      return true;
    });
    return total;
  }

  // One noise gap: each hidden node of `watched` receives its packet.
  void tick(const std::vector<std::size_t>& watched) {
    std::vector<std::uint64_t> before;
    for (std::size_t i : watched) before.push_back(received(i));
    m_clock.advance(m_interval);
    ASSERT_TRUE(p2p_test::wait_for([&] {
      for (std::size_t k = 0; k < watched.size(); ++k)
        if (received(watched[k]) < before[k] + NOISE_SIZE) return false;
      return true;
    }));
  }

  // One noise gap; the hidden nodes that took a packet in it (the channels').
  std::vector<std::size_t> tick_and_see_channels() {
    std::vector<std::uint64_t> before;
    for (std::size_t i = 0; i < m_hidden.size(); ++i) before.push_back(received(i));
    m_clock.advance(m_interval);
    std::vector<std::size_t> got;
    p2p_test::wait_for([&] {
      got.clear();
      for (std::size_t i = 0; i < m_hidden.size(); ++i)
        if (received(i) >= before[i] + NOISE_SIZE) got.push_back(i);
      return got.size() == 2;
    });
    return got;
  }

  bool has_notification(std::size_t i, const std::string& body) {
    for (const auto& n : m_hidden[i]->payload().notifications())
      if (n.first == NEW_TRANSACTIONS && n.second == body) return true;
    return false;
  }

  // Stops every node and the stand-in; the packets it saw towards each service.
  std::map<std::string, std::vector<seen_packet>> stop_all() {
    TearDown();
    boost::asio::io_context loop;
    boost::asio::ip::tcp::socket s(loop);
    s.connect({boost::asio::ip::make_address(PROXY_IP), static_cast<std::uint16_t>(std::stoi(m_proxy->port()))});
    boost::asio::write(s, boost::asio::buffer("S", 1));
    std::map<std::string, std::vector<seen_packet>> out;
    for (const std::string& line : m_proxy->finish()) {
      if (line.rfind("PACKET ", 0) != 0) continue;
      const std::size_t space = line.find(' ', 7);
      const std::string bytes = test_support::string_from_hex(line.substr(space + 1));
      out[line.substr(7, space - 7)].push_back(
          {bytes, read_le32(bytes, COMMAND_OFFSET), read_le32(bytes, FLAGS_OFFSET)});
    }
    return out;
  }

  // The covert packets (command 0) of one service, in the order sent.
  static std::vector<seen_packet> covert(const std::vector<seen_packet>& packets) {
    std::vector<seen_packet> out;
    for (const seen_packet& p : packets)
      if (p.command == 0) out.push_back(p);
    return out;
  }

  lattis::scoped_test_clock m_clock;
  nodara::ludra::relay_draws_test_seam::scoped_source m_draws{[] { return NOISE_HALF; }};
  test_support::temp_dir m_dir;
  std::unique_ptr<test_support::python_server> m_proxy;
  std::vector<std::unique_ptr<running_node>> m_hidden;
  std::unique_ptr<running_node> m_sender;
  std::chrono::nanoseconds m_interval{};
};

// The model's packets carrying a transaction message with `body`, in hex.
std::string model_fixed(const std::string& body) {
  const auto lines = test_support::run_python_script_on_lines(
      "ludra_packet_model.py",
      {"fixed " + std::to_string(NOISE_SIZE) + " " + std::to_string(NEW_TRANSACTIONS) + " " + test_support::hex(body)});
  return lines.size() == 1 ? lines[0] : std::string{};
}

std::string model_noise() {
  const auto lines = test_support::run_python_script_on_lines("ludra_packet_model.py", {"noise " + std::to_string(NOISE_SIZE)});
  return lines.size() == 1 ? lines[0] : std::string{};
}

TEST_F(NoiseOverTor, TwoChannelsCarryFixedPacketsAndTheFragmentsOfAMessage) {
  ASSERT_NO_FATAL_FAILURE(start(2));
  ASSERT_NO_FATAL_FAILURE(tick({0, 1}));  // noise only

  // 6100 bytes framed: pieces of 3039, 3039 and 22 bytes.
  const std::vector<blobdata> txs{blobdata(blob_size_for_framed(6100), 'x')};
  const std::string body = tx_body(txs);
  ASSERT_EQ(6100u, body.size() + HEADER_SIZE);
  ASSERT_EQ(zone::tor, m_sender->node().send_txs(txs, zone::invalid, boost::uuids::uuid{}, nodara::relay_method::local));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(tick({0, 1}));
  for (std::size_t i : {0u, 1u})
    EXPECT_TRUE(p2p_test::wait_for([&] { return has_notification(i, body); })) << "hidden node " << i;
  ASSERT_NO_FATAL_FAILURE(tick({0, 1}));  // noise again

  // A message of 20 packets is taken, one of 21 refused.
  std::size_t twenty = 0;
  for (std::size_t s = 20 * (NOISE_SIZE - HEADER_SIZE) - 200; s < 20 * (NOISE_SIZE - HEADER_SIZE); ++s)
    if (lattis::ludra::compose_fixed_size_notify(NOISE_SIZE, NEW_TRANSACTIONS,
                                                 nodara::ludra::build_tx_message({blobdata(s, 'x')}, false, false))
            .size() == 20 * NOISE_SIZE)
      twenty = s;
  ASSERT_NE(0u, twenty);
  EXPECT_EQ(zone::tor, m_sender->node().send_txs({blobdata(twenty, 'y')}, zone::invalid, boost::uuids::uuid{},
                                                 nodara::relay_method::local));
  EXPECT_EQ(zone::invalid, m_sender->node().send_txs({blobdata(twenty + 1, 'z')}, zone::invalid,
                                                     boost::uuids::uuid{}, nodara::relay_method::local));

  const auto seen = stop_all();
  const std::string fragments = model_fixed(body);
  const std::string noise = model_noise();
  ASSERT_EQ(3 * NOISE_SIZE * 2, fragments.size());
  for (std::size_t i : {0u, 1u}) {
    SCOPED_TRACE(SERVICES[i]);
    ASSERT_EQ(1u, seen.count(SERVICES[i]));
    const std::vector<seen_packet> packets = covert(seen.at(SERVICES[i]));
    ASSERT_EQ(5u, packets.size());
    for (const seen_packet& p : packets) EXPECT_EQ(NOISE_SIZE, p.bytes.size());
    const std::uint32_t flags[] = {NOISE_FLAGS, 4, 0, 8, NOISE_FLAGS};
    std::string message;
    for (std::size_t k = 0; k < packets.size(); ++k) {
      EXPECT_EQ(flags[k], packets[k].flags) << k;
      if (flags[k] == NOISE_FLAGS)
        EXPECT_EQ(noise, test_support::hex(packets[k].bytes));
      else
        message += packets[k].bytes;
    }
    EXPECT_EQ(fragments, test_support::hex(message));
  }
}

TEST_F(NoiseOverTor, AChannelThatLosesItsConnectionRestartsItsMessageOnTheNext) {
  ASSERT_NO_FATAL_FAILURE(start(3));
  const std::vector<std::size_t> channels = tick_and_see_channels();
  ASSERT_EQ(2u, channels.size());
  std::size_t spare = 0;
  while (std::count(channels.begin(), channels.end(), spare)) ++spare;
  const std::size_t lost = channels[0];
  const std::size_t kept = channels[1];

  const std::vector<blobdata> txs{blobdata(blob_size_for_framed(6100), 'x')};
  const std::string body = tx_body(txs);
  ASSERT_EQ(zone::tor, m_sender->node().send_txs(txs, zone::invalid, boost::uuids::uuid{}, nodara::relay_method::local));
  ASSERT_NO_FATAL_FAILURE(tick({lost, kept}));  // the first fragment on both channels

  m_hidden[lost]->stop();
  ASSERT_TRUE(p2p_test::wait_for([&] { return tor_out_count() == 2; }));
  // The channel's next packet fails; it takes the spare connection, where
  // the message starts again from its first fragment.
  bool delivered = false;
  for (int i = 0; i < 8 && !delivered; ++i) {
    ASSERT_NO_FATAL_FAILURE(tick({kept}));
    delivered = has_notification(spare, body);
  }
  EXPECT_TRUE(p2p_test::wait_for([&] { return has_notification(spare, body); }));

  const auto seen = stop_all();
  ASSERT_EQ(1u, seen.count(SERVICES[spare]));
  std::string message;
  for (const seen_packet& p : covert(seen.at(SERVICES[spare]))) {
    EXPECT_EQ(NOISE_SIZE, p.bytes.size());
    if (p.flags != NOISE_FLAGS) message += p.bytes;
  }
  EXPECT_EQ(model_fixed(body), test_support::hex(message));
}

}  // namespace
