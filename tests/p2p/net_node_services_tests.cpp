// What the node does for the synchronisation and the RPC servers: the zone
// that carries outgoing transactions, relays and notifications over real
// loopback connections, walks and lookups, drops and callbacks, and the
// lists of peers used per pruning stripe.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "net/parse.h"
#include "node_test_support.h"
#include "p2p/outbound_lack.h"
#include "support/log_capture.h"

namespace {

using lattis::net_utils::zone;
using p2p_test::running_node;
using p2p_test::wait_for;

// A zone relay whose state the test sets; it records what it was given.
struct recording_relay final : nodetool::i_zone_relay {
  // What get_status answers; the zone choice under test depends on it.
  nodetool::relay_status status;
  // What send_txs answers; false plays a relay that refuses the transactions.
  bool accept = true;
  // Counts transactions, not calls, so one batch of three makes it 3.
  std::size_t sent = 0;
  boost::uuids::uuid source{};
  nodara::relay_method method = nodara::relay_method::none;

  nodetool::relay_status get_status() const override { return status; }
  bool send_txs(std::vector<nodara::blobdata> txs, const boost::uuids::uuid& from,
                nodara::relay_method tx_relay) override {
    // Recorded before the answer is given, so a relay that refuses still shows that it was the one
    // asked.
    sent += txs.size();
    source = from;
    method = tx_relay;
    return accept;
  }
  void on_handshake_complete(const boost::uuids::uuid&, bool) override {}
  void new_out_connection() override {}
  void on_connection_close(const boost::uuids::uuid&) override {}
};

// One zone of a table row: the status its relay reports and whether the zone may make connections.
struct zone_setup {
  zone which;
  nodetool::relay_status status;
  bool can_connect;
};

TEST(NodeServices, SendTxsChoosesTheZone) {
  const nodetool::relay_status none{};
  // The third flag alone separates this status from none, so it is the one that tells of outgoing
  // peers. The second separates covert channels that are ready from unfilled ones.
  const nodetool::relay_status outgoing{false, false, true};
  const nodetool::relay_status noise_ready{true, true, true};
  const nodetool::relay_status noise_unfilled{true, false, true};
  struct row {
    const char* what;
    std::vector<zone_setup> zones;
    zone origin;
    bool relay_accepts;
    // Differs from the answer when a relay refuses: the I2P relay is handed the transactions, yet
    // send_txs answers invalid.
    zone sent_to;   // the relay that is handed the transactions
    zone expected;  // what send_txs answers
  };
  // An origin of invalid marks the node's own transactions, which go to an anonymity zone if there
  // is one; those from a peer go public. A single anonymity zone is tried whatever its status.
  // Between two, ready covert channels win, then outgoing peers, with I2P before Tor on a tie. If
  // neither qualifies the public zone is not used instead, and the answer is invalid.
  const std::vector<row> rows = {
      {"no zone", {}, zone::invalid, true, zone::invalid, zone::invalid},
      {"public only, own", {{zone::public_, none, true}}, zone::invalid, true, zone::public_, zone::public_},
      {"public only, from a peer", {{zone::public_, none, true}}, zone::public_, true, zone::public_, zone::public_},
      {"from an I2P peer goes public", {{zone::public_, none, true}, {zone::i2p, outgoing, true}}, zone::i2p, true, zone::public_, zone::public_},
      {"one anonymity zone, whatever its state", {{zone::public_, outgoing, true}, {zone::i2p, none, false}},
       zone::invalid, true, zone::i2p, zone::i2p},
      {"only Tor has outgoing peers",
       {{zone::public_, outgoing, true}, {zone::i2p, none, true}, {zone::tor, outgoing, true}}, zone::invalid, true, zone::tor, zone::tor},
      {"I2P preferred when both have outgoing peers",
       {{zone::public_, none, true}, {zone::i2p, outgoing, true}, {zone::tor, outgoing, true}}, zone::invalid, true, zone::i2p, zone::i2p},
      {"ready covert channels before outgoing peers",
       {{zone::public_, none, true}, {zone::i2p, outgoing, true}, {zone::tor, noise_ready, true}}, zone::invalid,
       true, zone::tor, zone::tor},
      {"unfilled channels count as outgoing only",
       {{zone::public_, none, true}, {zone::i2p, noise_unfilled, true}, {zone::tor, outgoing, true}}, zone::invalid,
       true, zone::i2p, zone::i2p},
      {"a zone that makes no connections is passed over",
       {{zone::public_, none, true}, {zone::i2p, outgoing, false}, {zone::tor, outgoing, true}}, zone::invalid, true, zone::tor, zone::tor},
      {"no outgoing peers anywhere",
       {{zone::public_, outgoing, true}, {zone::i2p, none, true}, {zone::tor, none, true}}, zone::invalid, true, zone::invalid, zone::invalid},
      {"the chosen relay refuses", {{zone::public_, none, true}, {zone::i2p, outgoing, true}}, zone::invalid, false,
       zone::i2p, zone::invalid},
      {"the one anonymity zone has no outgoing peer", {{zone::public_, outgoing, true}, {zone::tor, none, true}},
       zone::invalid, false, zone::tor, zone::invalid},
  };
  // Not all zero, unlike the source a fresh relay starts with, so finding it in the relay proves
  // that it was passed through.
  const boost::uuids::uuid source{{9, 8, 7}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    p2p_test::test_payload_handler payload;
    // A new node for each row, as zones left over from an earlier row would change the choice.
    nodetool::node_server node(payload);
    std::map<zone, std::shared_ptr<recording_relay>> relays;
    for (const zone_setup& z : r.zones) {
      auto relay = std::make_shared<recording_relay>();
      relay->status = z.status;
      relay->accept = r.relay_accepts;
      auto& record = node.obtain_zone(z.which);
      record.m_notifier = relay;
      record.m_can_connect = z.can_connect;
      // The test shares ownership of the relay with the zone record, so it can read what was
      // recorded after the send.
      relays[z.which] = relay;
    }
    test_support::log_capture log;
    const zone got = node.send_txs({"a", "b", "c"}, r.origin, source, nodara::relay_method::stem);
    EXPECT_EQ(got, r.expected);
    for (const auto& relay : relays) {
      const bool chosen = relay.first == r.sent_to;
      // Checked for every relay, so a batch handed to a second zone as well would fail the row.
      EXPECT_EQ(relay.second->sent, chosen ? 3u : 0u) << lattis::net_utils::zone_to_string(relay.first);
      if (relay.second->sent) {
        EXPECT_EQ(relay.second->source, source);
        EXPECT_EQ(relay.second->method, nodara::relay_method::stem);
      }
    }
    // Only a choice between two anonymity zones can end with no relay asked at all. With a single
    // one the relay is asked and refuses, and this message must not appear.
    const bool nowhere = r.zones.size() == 3 && r.expected == zone::invalid;
    EXPECT_EQ(log.contains("Unable to send 3 transaction(s): anonymity networks had no outgoing connections"),
              nowhere);
    // Every anonymity zone that was to carry them and has no outgoing
    // connection says so; a relay that refused for another reason does not.
    for (const zone_setup& z : r.zones) {
      const std::string name = lattis::net_utils::zone_to_string(z.which);
      // In the last row Tor has no outgoing peer and its relay refuses, so the line is due. In the
      // row where the chosen I2P relay refuses it has outgoing peers, so no line is due. A relay
      // that accepts without outgoing peers causes none either.
      const bool lacking = z.which != zone::public_ && !z.status.outgoing_available &&
                           ((z.which == r.sent_to && !r.relay_accepts) || (nowhere && z.can_connect));
      EXPECT_EQ(lacking, log.contains("No outgoing " + name + " connection: 3 transaction(s)")) << name;
    }
  }
}

// Why a zone has no outgoing connection for this node's transactions: the
// proxy's failure first (nothing is reached without it), then what the
// node may dial.
TEST(NodeServices, WhyAZoneHasNoOutgoingConnection) {
  using nodetool::outbound_lack;
  struct row {
    const char* what;
    // In order: the proxy's error text, the number of exclusive peers, how many of those belong to
    // the zone, and the number of known peers.
    nodetool::outbound_facts facts;
    outbound_lack lack;
    const char* said;
  };
  // The first cause that fits wins. A proxy error hides the two foreign exclusive peers of the
  // second row; exclusive peers of other zones outweigh five known Tor peers, as those are not
  // dialled. With one exclusive Tor peer, zero known peers no longer matters.
  const std::vector<row> rows = {
      {"the proxy failed", {"127.0.0.1:9050: Connection refused", 0, 0, 3}, outbound_lack::proxy_failed,
       "as the tor proxy could not be used (127.0.0.1:9050: Connection refused)"},
      {"the proxy failed, exclusive peers of other zones", {"127.0.0.1:9050: Connection refused", 2, 0, 0},
       outbound_lack::proxy_failed, "as the tor proxy could not be used"},
      {"exclusive peers, none of the zone", {"", 2, 0, 5}, outbound_lack::not_exclusive,
       "as --add-exclusive-node names no tor peer and no other peer is dialled"},
      {"an exclusive peer of the zone", {"", 2, 1, 0}, outbound_lack::no_answer,
       "as no tor peer has taken a connection through the proxy yet"},
      {"no peer known", {"", 0, 0, 0}, outbound_lack::no_known_peer, "as no tor peer is known"},
      {"peers known", {"", 0, 0, 4}, outbound_lack::no_answer,
       "as no tor peer has taken a connection through the proxy yet"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.lack, nodetool::judge_outbound_lack(r.facts));
    // The sentence is built from the same facts as the verdict above, so the two cannot drift
    // apart unnoticed.
    const std::string line = nodetool::describe_outbound_lack(zone::tor, 2, r.facts);
    EXPECT_EQ(0u, line.find("No outgoing tor connection: 2 transaction(s) of this node wait in the pool to be relayed"))
        << line;
    EXPECT_NE(std::string::npos, line.find(r.said)) << line;
  }
}

// The zone keeps the relay it was created with. That relay refuses a transaction, so the answer is
// invalid, but an empty batch leaves nothing to refuse and is answered with the zone.
TEST(NodeServices, TheEmptyRelayTakesNothing) {
  p2p_test::test_payload_handler payload;
  nodetool::node_server node(payload);
  node.obtain_zone(zone::public_);
  EXPECT_EQ(node.send_txs({"tx"}, zone::public_, {}, nodara::relay_method::fluff), zone::invalid);
  EXPECT_EQ(node.send_txs({}, zone::public_, {}, nodara::relay_method::fluff), zone::public_);
}

// The rows run in order on one node, and each expected list builds on what the earlier rows left
// behind.
TEST(NodeServices, UsedStripePeers) {
  p2p_test::test_payload_handler payload;
  nodetool::node_server node(payload);
  const auto context_of = [](const char* ip, std::uint32_t seed) {
    nodetool::node_server::p2p_connection_context context;
    context.m_remote_address = p2p_test::ipv4(ip, 18080);
    context.m_pruning_seed = seed;
    return context;
  };
  // Stripes are numbered from 1 but their lists from 0. The hosts are joined in list order, so
  // comparing the text also checks the order.
  const auto hosts = [&node](std::size_t stripe) {
    const auto lists = node.get_used_stripe_peers();
    std::string out;
    for (const auto& a : lists.at(stripe - 1)) out += a.host_str() + " ";
    return out;
  };
  const auto total = [&node] {
    std::size_t n = 0;
    for (const auto& peers : node.get_used_stripe_peers()) n += peers.size();
    return n;
  };
  test_support::log_capture log;
  // Seeds of 8 stripes are 0x180 + stripe - 1; 0 is an unpruned peer and
  // 0x188 names a ninth stripe that has no list.
  struct row {
    const char* what;
    const char* ip;
    std::uint32_t seed;
    bool add;
    std::size_t stripe;
    std::string expected;  // the stripe's hosts afterwards
    // Null where no line is looked for. The log is not cleared between rows.
    const char* log_line;
  };
  const std::vector<row> rows = {
      {"first of stripe 1", "1.1.1.1", 0x180, true, 1, "1.1.1.1 ", "adding stripe 1 peer: 1.1.1.1:18080"},
      {"second of stripe 1", "2.2.2.2", 0x180, true, 1, "1.1.1.1 2.2.2.2 ", nullptr},
      {"again moves to the end", "1.1.1.1", 0x180, true, 1, "2.2.2.2 1.1.1.1 ", nullptr},
      {"stripe 8", "3.3.3.3", 0x187, true, 8, "3.3.3.3 ", "adding stripe 8 peer: 3.3.3.3:18080"},
      {"unpruned peer ignored", "4.4.4.4", 0, true, 1, "2.2.2.2 1.1.1.1 ", nullptr},
      {"ninth stripe ignored", "5.5.5.5", 0x188, true, 8, "3.3.3.3 ", nullptr},
      {"removed", "2.2.2.2", 0x180, false, 1, "1.1.1.1 ", "removing stripe 1 peer: 2.2.2.2:18080"},
      {"removing an absent peer", "9.9.9.9", 0x187, false, 8, "3.3.3.3 ", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto context = context_of(r.ip, r.seed);
    if (r.add)
      node.add_used_stripe_peer(context);
    else
      node.remove_used_stripe_peer(context);
    EXPECT_EQ(hosts(r.stripe), r.expected);
    if (r.log_line) {
      EXPECT_TRUE(log.contains(r.log_line));
    }
  }
  EXPECT_EQ(total(), 2u);
  EXPECT_FALSE(log.contains("4.4.4.4"));
  EXPECT_FALSE(log.contains("5.5.5.5"));
  node.clear_used_stripe_peers();
  EXPECT_EQ(total(), 0u);
  EXPECT_TRUE(log.contains("clearing used stripe peers"));
}

TEST(NodeServices, RelayToZonesTheNodeLacks) {
  // Pairs for a missing zone below a configured one are skipped quietly;
  // a zone above every configured one ends the relay with a warning.
  p2p_test::test_payload_handler payload;
  nodetool::node_server node(payload);
  node.obtain_zone(zone::tor);  // with the public zone, no I2P
  const boost::uuids::uuid id{{1}};
  test_support::log_capture log;
  // True although no connection has this id: the result tells whether the zones were there, not
  // whether a peer received the message.
  EXPECT_TRUE(node.relay_notify_to_list(2002, lattis::ludra::message_writer{}, {{zone::i2p, id}, {zone::tor, id}, {zone::public_, id}}));
  // Has to be checked before the second node relays, since that one writes this warning to the
  // same log.
  EXPECT_FALSE(log.contains("Unable to relay"));

  nodetool::node_server public_only(payload);
  public_only.obtain_zone(zone::public_);
  EXPECT_FALSE(public_only.relay_notify_to_list(2002, lattis::ludra::message_writer{}, {{zone::i2p, id}, {zone::public_, id}}));
  EXPECT_TRUE(log.contains("Unable to relay all messages, i2p not available"));
  EXPECT_EQ(node.get_public_connections_count(), 0u);
  nodetool::node_server no_zone(payload);
  EXPECT_EQ(no_zone.get_public_connections_count(), 0u);
}

// Nodes on loopback addresses, connected for real.
class NodeServicesLive : public ::testing::Test {
 protected:
  void SetUp() override { lattis::net_utils::test_seams::count_loopback_range_as_public(true); }
  void TearDown() override { lattis::net_utils::test_seams::count_loopback_range_as_public(false); }

  // Values copied out of a connection during a walk, so that they can be used after the walk has
  // ended.
  struct seen {
    boost::uuids::uuid id;
    std::string host;
    nodetool::peerid_type peer_id;
    std::uint32_t support_flags;
    bool incoming;
  };
  static std::vector<seen> connections_of(running_node& n) {
    std::vector<seen> out;
    n.node().for_each_connection([&out](nodara::nodara_connection_context& c, nodetool::peerid_type id,
                                        std::uint32_t flags) {
      // Returning true keeps the walk going; false would end it after this connection.
      out.push_back({c.m_connection_id, c.m_remote_address.host_str(), id, flags, c.m_is_income});
      return true;
    });
    return out;
  }
  // Takes outgoing connections only, as an incoming one from the same host is a different
  // connection. If none matches, the failure is recorded but the test goes on with an empty
  // record.
  static seen connection_to(running_node& n, const std::string& host) {
    for (const seen& s : connections_of(n))
      if (s.host == host && !s.incoming) return s;
    ADD_FAILURE() << "no connection to " << host;
    return {};
  }
  // The text is written as raw bytes, so the receiving side can compare it as it is.
  static lattis::ludra::message_writer body(const std::string& text) {
    lattis::ludra::message_writer message;
    message.buffer.write(text.data(), text.size());
    return message;
  }
  // Searches everything received so far, so the order in which notifications arrive does not
  // matter and the call can be polled.
  static bool got(running_node& n, int command, const std::string& text) {
    for (const auto& note : n.payload().notifications())
      if (note.first == command && note.second == text) return true;
    return false;
  }
  static bool connect(running_node& from, running_node& to) {
    return from.node().try_to_connect_and_handshake_with_new_peer(to.address(), false, 0, nodetool::PeerType::white,
                                                                  0);
  }

  test_support::temp_dir m_dir;
};

// The steps share the two connections made at the start, so the one that drops b's has to stay
// last.
TEST_F(NodeServicesLive, WalksLookupsAndNotifications) {
  running_node a("127.0.0.2", m_dir / "a");
  running_node b("127.0.0.3", m_dir / "b");
  running_node c("127.0.0.4", m_dir / "c");
  a.start();
  b.start();
  c.start();
  ASSERT_TRUE(connect(a, b));
  ASSERT_TRUE(connect(a, c));
  // The peers' back pings to a come and go; then a's two connections stay.
  EXPECT_TRUE(wait_for([&] { return a.node().get_public_connections_count() == 2; }));

  const seen to_b = connection_to(a, "127.0.0.3");
  EXPECT_EQ(to_b.peer_id, b.node().get_public_peer_id());
  EXPECT_EQ(to_b.support_flags, b.node().zone_of(zone::public_).m_config.m_support_flags);
  const seen to_c = connection_to(a, "127.0.0.4");

  // for_connection: the visitor's answer, false without a visit when no
  // zone has the id.
  int visits = 0;
  // Makes a visitor that counts its calls and gives a fixed answer, so a test can tell a visitor's
  // false from a visit that never happened.
  const auto answer = [&visits](bool result) {
    return [&visits, result](nodara::nodara_connection_context&, nodetool::peerid_type, std::uint32_t) {
      ++visits;
      return result;
    };
  };
  EXPECT_TRUE(a.node().for_connection(to_b.id, answer(true)));
  EXPECT_FALSE(a.node().for_connection(to_b.id, answer(false)));
  EXPECT_EQ(visits, 2);
  // The visitor would answer true, so this false can only come from the failed lookup; the
  // unchanged count confirms it.
  EXPECT_FALSE(a.node().for_connection(boost::uuids::uuid{{0xee}}, answer(true)));
  EXPECT_EQ(visits, 2);
  // A walk whose visitor stops at once sees one connection.
  visits = 0;
  a.node().for_each_connection(answer(false));
  EXPECT_EQ(visits, 1);

  // One notification to one peer; then one relay to both, with a pair for a
  // zone the node lacks.
  lattis::net_utils::connection_context_base b_context(to_b.id, p2p_test::ipv4("127.0.0.3", 1), false, false);
  // The context names port 1, which is not where b listens, and the message still arrives: the
  // connection id is what finds the peer.
  EXPECT_TRUE(a.node().invoke_notify_to_peer(2002, body("to b"), b_context));
  EXPECT_TRUE(wait_for([&] { return got(b, 2002, "to b"); }));
  test_support::log_capture log;
  // The answer is false because of the Tor pair alone. Both public pairs are still served, so
  // false does not mean that nothing was sent.
  EXPECT_FALSE(a.node().relay_notify_to_list(
      2004, body("to all"), {{zone::tor, to_b.id}, {zone::public_, to_c.id}, {zone::public_, to_b.id}}));
  EXPECT_TRUE(log.contains("Unable to relay all messages, tor not available"));
  EXPECT_TRUE(wait_for([&] { return got(b, 2004, "to all") && got(c, 2004, "to all"); }));

  // A command a Tor connection may not carry is refused before sending.
  const auto onion = net::parse_network_address(
      "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion:18083", 18083);
  ASSERT_TRUE(onion);
  // Carries the id of the live connection to b, so the refusal below comes from the onion address
  // and not from a missing connection.
  lattis::net_utils::connection_context_base tor_context(to_b.id, *onion, false, false);
  log.clear();
  EXPECT_FALSE(a.node().invoke_notify_to_peer(2003, body("hidden"), tor_context));
  EXPECT_TRUE(log.contains("Filtered command (#2003)"));

  // A callback runs the synchronisation's callback on that connection.
  const int callbacks = a.payload().m_callbacks;
  a.node().request_callback(b_context);
  EXPECT_TRUE(wait_for([&] { return a.payload().m_callbacks > callbacks; }));

  // Dropping closes the connection on both sides; dropping it again is no
  // failure.
  const int b_closes = b.payload().m_closes;
  EXPECT_TRUE(a.node().drop_connection(b_context));
  EXPECT_TRUE(wait_for([&] { return b.payload().m_closes > b_closes; }));
  // The one left is the connection to c, which the drop must not touch.
  EXPECT_EQ(a.node().get_public_connections_count(), 1u);
  EXPECT_TRUE(a.node().drop_connection(b_context));
  // The same context and command worked earlier; with the connection gone the send has to report
  // failure.
  EXPECT_FALSE(a.node().invoke_notify_to_peer(2002, body("gone"), b_context));
}

}  // namespace
