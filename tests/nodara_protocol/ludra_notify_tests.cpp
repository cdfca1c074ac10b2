// The zone relay on a scripted connection set and a test clock: epochs and
// stems, the fluff queues and their flush, the covert channels of a noise
// zone, and the relay's random timings against an independent model of their
// distributions (tests/models/relay_timing_model.py).
#include "nodara_protocol/ludra_notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "clock_seam.h"
#include "net/ludra_message_writer.h"
#include "nodara_protocol/ludra_notify_message.h"
#include "nodara_protocol/relay_draws.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

namespace {

using nodara::blobdata;
using nodara::relay_method;
using nodara::ludra::i_relay_connections;
using nodara::ludra::notify;
using lattis::net_utils::zone;
using uuid = boost::uuids::uuid;
using time_point = std::chrono::steady_clock::time_point;

constexpr int NEW_TRANSACTIONS = 2002;
constexpr std::size_t NOISE_SIZE = 3072;
// The tests read one byte here, which is enough for the flag values they compare (4, 0 and 8).
constexpr std::size_t FLAGS_OFFSET = 25;  // signature 8, size 8, expect 1, command 4, return code 4

// Only the last byte is set, so ids sort by n. Zero would give the nil id, which the tests pass to
// send_txs to mean that no connection is the source.
uuid uuid_of(std::uint8_t n) {
  uuid id{};
  id.data[15] = n;
  return id;
}

// The bytes are a copy of the packet, so a record stays readable after the relay lets go of its
// slice.
struct sent_packet {
  uuid to;
  std::vector<std::uint8_t> bytes;
  time_point at;
};

// The zone's connections: a list the test edits and every send recorded with
// the (test) time it was made.
class scripted_connections final : public i_relay_connections {
 public:
  // Swaps the whole list without telling the relay. A test that wants the relay to hear of a
  // change calls its handshake or close methods as well.
  void set(std::vector<peer> list) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_peers = std::move(list);
  }
  // Hands out a copy, so the caller walks it without the lock while a test replaces the list.
  std::vector<peer> peers() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peers;
  }
  std::size_t out_count() override {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::count_if(m_peers.begin(), m_peers.end(), [](const peer& p) { return !p.incoming; });
  }
  // An id that is no longer listed gets false and leaves no record. That is how a test makes a
  // connection vanish: the relay learns of it only from the failed send.
  bool send(lattis::byte_slice packet, const uuid& id) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (std::none_of(m_peers.begin(), m_peers.end(), [&](const peer& p) { return p.id == id; })) return false;
    // The time comes from the clock seam, so it moves only when the test advances its clock and
    // can be compared exactly.
    m_sent.push_back({id, std::vector<std::uint8_t>(packet.begin(), packet.end()), lattis::steady_now()});
    return true;
  }
  std::vector<sent_packet> sent() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sent;
  }
  // The lock is taken inside sent(), and must not be taken here too because std::mutex is not
  // recursive. The packets are moved out of the snapshot sent() returned, so m_sent keeps its own.
  std::vector<sent_packet> sent_to(const uuid& id) {
    std::vector<sent_packet> out;
    for (sent_packet& p : sent())
      if (p.to == id) out.push_back(std::move(p));
    return out;
  }

 private:
  std::mutex m_lock;  // guards m_peers and m_sent
  std::vector<peer> m_peers;
  std::vector<sent_packet> m_sent;
};

class recording_core final : public nodara::i_core_events {
 public:
  std::uint64_t get_current_blockchain_height() const override { return height; }
  bool is_synchronized() const override { return synchronized; }
  // Keeps only the number of transactions and the method reported, in the order of the calls. The
  // lock matters where relays run on several threads at once.
  void on_transactions_relayed(lattis::span<const blobdata> txs, relay_method method) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_relayed.emplace_back(txs.size(), method);
  }
  std::vector<std::pair<std::size_t, relay_method>> relayed() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_relayed;
  }

  // Plain fields without the lock: set them before a relay or another thread can read them.
  std::uint64_t height = 10;
  bool synchronized = true;

 private:
  std::mutex m_lock;  // guards m_relayed
  std::vector<std::pair<std::size_t, relay_method>> m_relayed;
};

// The expected packet for a transaction list, built without padding, so a byte comparison holds
// only for a relay that does not pad.
std::vector<std::uint8_t> tx_packet(std::vector<blobdata> txs, bool fluff) {
  const lattis::byte_slice packet = nodara::ludra::build_tx_message(std::move(txs), false, fluff).finalize_notify(NEW_TRANSACTIONS);
  return std::vector<std::uint8_t>(packet.begin(), packet.end());
}

// The key is found in a message built with fluff false and is absent from one built with fluff
// true, so a true result here marks a stem message.
bool has_fluff_key(const std::vector<std::uint8_t>& packet) {
  const std::string key = "dandelionpp_fluff";
  return std::search(packet.begin(), packet.end(), key.begin(), key.end()) != packet.end();
}

// A uniform value of 1/2 for every draw: fluff delays of 14 units (mean 10)
// and 28 units (mean 20) by multiplying halves, and fixed epoch and noise
// lengths.
constexpr std::uint64_t HALF = ((std::uint64_t{1} << 52) - 1) << 11;

// A scripted zone: the clock, the event loop (run on the test's thread), the
// connections and the core, declared so that the loop goes before the core.
class RelayZone : public ::testing::Test {
 protected:
  // Runs the loop until `done` holds, for at most 10 s of real time.
  bool pump_until(const std::function<bool()>& done) {
    // The deadline uses the real clock: the test clock stands still between advances and would
    // never reach it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // An io_context that has run out of work counts as stopped, and run_for would then return at
      // once without running anything new. restart clears that state before each round.
      io.restart();
      io.run_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Gives the loop up to five rounds of 2 ms with no condition to wait for. It lets posted work
  // settle before the clock moves, or gives an unwanted packet the chance to appear before a test
  // asserts there is none.
  void pump_a_little() {
    for (int i = 0; i < 5; ++i) {
      io.restart();
      io.run_for(std::chrono::milliseconds(2));
    }
  }
  // Ownership is shared between the relay and the test, so the test can go on editing the list and
  // reading the packets.
  std::shared_ptr<scripted_connections> connections_with(std::vector<i_relay_connections::peer> peers) {
    auto set = std::make_shared<scripted_connections>();
    set->set(std::move(peers));
    return set;
  }

  // Declared first and so destroyed last: the test clock stays in force until the loop and its
  // pending work are gone.
  lattis::scoped_test_clock clock;
  recording_core core;
  boost::asio::io_context io;
};

// In the RelayZone tests and the concurrency test C is the incoming connection, while A, B and D
// are outgoing ones.
const uuid A = uuid_of(1), B = uuid_of(2), C = uuid_of(3), D = uuid_of(4);

// A default-constructed relay has no zone behind it. Its event methods must still be callable, and
// sending succeeds only for an empty list, where there is nothing to lose.
TEST(RelayNotify, AnEmptyNotifyRelaysNothing) {
  notify empty;
  const notify::status status = empty.get_status();
  EXPECT_FALSE(status.uses_noise || status.channels_filled || status.outgoing_available);
  EXPECT_TRUE(empty.send_txs({}, uuid{}, relay_method::local));
  EXPECT_FALSE(empty.send_txs({"tx"}, uuid{}, relay_method::local));
  empty.on_handshake_complete(A, false);
  empty.on_connection_close(A);
  empty.new_out_connection();
}

TEST(RelayNotify, NeedsAConnectionSet) {
  boost::asio::io_context io;
  recording_core core;
  try {
    notify n(io, nullptr, lattis::byte_slice{}, zone::public_, false, core);
    // Reached only if the constructor returns. An exception of another type passes the handler and
    // fails the test as well.
    FAIL() << "built";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("nodara::ludra::notify cannot have nullptr p2p argument", e.what());
  }
}

// While the node is synchronising, the relay height is the larger of its own height and the median
// height of the outgoing peers; once synchronised it is its own. Here the node is at 50. Outgoing
// peers at 200 and 100 give the lower middle, 100, and the larger of 50 and 100 is 100. With 200,
// 100 and 150 the median is 150, and the incoming peer at 900 does not count. A lone peer at 20
// leaves 50.
TEST(RelayNotify, RelayHeightAndQualifyingConnections) {
  using peer = i_relay_connections::peer;
  struct row {
    const char* name;
    bool synchronized;
    std::vector<peer> peers;
    std::uint64_t height;
  };
  const std::vector<row> rows = {
      {"synchronised: ours", true, {{A, false, 200}}, 50},
      {"no outgoing: ours", false, {{A, true, 500}}, 50},
      {"two: the lower middle", false, {{A, false, 200}, {B, false, 100}}, 100},
      {"three: the middle", false, {{A, false, 200}, {B, false, 100}, {C, false, 150}, {D, true, 900}}, 150},
      {"ours above the median", false, {{A, false, 20}}, 50},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scripted_connections set;
    set.set(r.peers);
    recording_core core;
    core.height = 50;
    core.synchronized = r.synchronized;
    EXPECT_EQ(r.height, nodara::ludra::get_relay_height(set, core));
  }
  scripted_connections set;
  // At relay height 1000 an outgoing peer may lag by two blocks: A at 998 stays and B at 997 drops
  // out. C is high enough but incoming, so it is left out too. The result keeps the order of the
  // list.
  set.set({{A, false, 998}, {B, false, 997}, {C, true, 2000}, {D, false, 1000}});
  EXPECT_EQ((std::vector<uuid>{A, D}), nodara::ludra::get_out_connections(set, 1000));
}

TEST_F(RelayZone, OwnTransactionsStemInEveryEpochForwardedOnesFluffInAFluffEpoch) {
  for (const bool fluff_epoch : {false, true}) {
    SCOPED_TRACE(fluff_epoch ? "fluff epoch" : "stem epoch");
    // 5 is below the 20 of a fluff epoch, 50 is not; both give fluff delays of 0.
    const std::uint64_t value = fluff_epoch ? 5 : 50;
    // Each draw returns the same value while this object lives, so the kind of epoch and the
    // delays are fixed for the round. It has to exist before the relay is built, because the first
    // epoch is drawn then.
    nodara::ludra::relay_draws_test_seam::scoped_source source([value] { return value; });
    auto set = connections_with({{A, false, 10}, {B, false, 10}, {C, true, 10}});
    recording_core events;
    notify relay(io, set, lattis::byte_slice{}, zone::public_, false, events);
    for (const uuid& id : {A, B}) relay.on_handshake_complete(id, false);
    relay.on_handshake_complete(C, true);
    // Stems must be in place before anything is sent. Without one, a transaction of this node
    // would fall back to being fluffed and the stem checks below would not hold.
    ASSERT_TRUE(pump_until([&] { return relay.get_status().channels_filled; }));

    // A true result means only that the relay took the transaction. The packet leaves when the
    // loop runs, hence the pump before the packets are read.
    ASSERT_TRUE(relay.send_txs({"own"}, uuid{}, relay_method::local));
    ASSERT_TRUE(relay.send_txs({"own2"}, uuid{}, relay_method::local));
    ASSERT_TRUE(pump_until([&] { return set->sent().size() == 2; }));
    const auto stems = set->sent();
    EXPECT_TRUE(stems[0].to == A || stems[0].to == B);
    EXPECT_EQ(stems[0].to, stems[1].to) << "one source keeps its stem within an epoch";
    EXPECT_EQ(tx_packet({"own"}, false), stems[0].bytes);
    EXPECT_TRUE(has_fluff_key(stems[0].bytes));

    // Passing C as the source marks the transaction as forwarded, so the kind of epoch now decides
    // its way, unlike the two sent with the nil id.
    ASSERT_TRUE(relay.send_txs({"forwarded"}, C, relay_method::stem));
    if (!fluff_epoch) {
      ASSERT_TRUE(pump_until([&] { return set->sent().size() == 3; }));
      // The third packet has arrived; this wait would expose a fourth, which would mean the
      // transaction was fluffed as well as stemmed.
      pump_a_little();
      EXPECT_EQ(3u, set->sent().size());
      EXPECT_EQ(tx_packet({"forwarded"}, false), set->sent()[2].bytes);
      // The first two were handed in as local but are reported as stem: the core hears the way a
      // transaction really took.
      EXPECT_EQ((std::vector<std::pair<std::size_t, relay_method>>{
                    {1, relay_method::stem}, {1, relay_method::stem}, {1, relay_method::stem}}),
                events.relayed());
    } else {
      // Fluffed to every connection but its source, without the key.
      ASSERT_TRUE(pump_until([&] { return set->sent().size() == 4; }));
      // Packets 0 and 1 are the two stems, so the fluffed ones are 2 and 3. A set is compared
      // because the order in which the two queues flush is not part of the rule.
      std::set<uuid> to;
      for (std::size_t i = 2; i < 4; ++i) {
        to.insert(set->sent()[i].to);
        EXPECT_EQ(tx_packet({"forwarded"}, true), set->sent()[i].bytes);
        EXPECT_FALSE(has_fluff_key(set->sent()[i].bytes));
      }
      EXPECT_EQ((std::set<uuid>{A, B}), to);
      EXPECT_EQ((std::vector<std::pair<std::size_t, relay_method>>{
                    {1, relay_method::stem}, {1, relay_method::stem}, {1, relay_method::fluff}}),
                events.relayed());
    }
  }
}

TEST_F(RelayZone, RefusedMethodsAndAMissingStemFallBackAsThePartsSay) {
  nodara::ludra::relay_draws_test_seam::scoped_source source([] { return std::uint64_t{50}; });
  // The only connection is incoming and a stem needs an outgoing one, so no stem can be assigned.
  auto set = connections_with({{C, true, 10}});
  notify relay(io, set, lattis::byte_slice{}, zone::public_, false, core);
  relay.on_handshake_complete(C, true);
  EXPECT_FALSE(relay.send_txs({"tx"}, uuid{}, relay_method::none));
  EXPECT_FALSE(relay.send_txs({"tx"}, uuid{}, relay_method::block));
  // The two refused methods must leave no trace: the refusal comes before the core is told.
  EXPECT_TRUE(core.relayed().empty());
  // No outgoing stem: two attempts, then fluffed (reported as stem, then fluff).
  ASSERT_TRUE(relay.send_txs({"tx"}, uuid{}, relay_method::local));
  ASSERT_TRUE(pump_until([&] { return set->sent().size() == 1; }));
  EXPECT_EQ(C, set->sent()[0].to);
  // One transaction gives two reports, since the stem is announced before its failure is known and
  // the fluff that replaces it is announced after.
  EXPECT_EQ((std::vector<std::pair<std::size_t, relay_method>>{{1, relay_method::stem}, {1, relay_method::fluff}}),
            core.relayed());
}

TEST_F(RelayZone, AnAnonymityZoneWithoutNoiseFluffsOnlyToOutgoingPeers) {
  nodara::ludra::relay_draws_test_seam::scoped_source source([] { return std::uint64_t{50}; });
  auto set = connections_with({{A, false, 10}, {C, true, 10}});
  notify relay(io, set, lattis::byte_slice{}, zone::tor, false, core);
  relay.on_handshake_complete(A, false);
  relay.on_handshake_complete(C, true);
  ASSERT_TRUE(relay.send_txs({"tx"}, uuid{}, relay_method::local));
  ASSERT_TRUE(pump_until([&] { return set->sent().size() == 1; }));
  // With delays of 0 a packet queued for C would leave as promptly as the one for A, so a short
  // wait is enough to show that C gets none.
  pump_a_little();
  EXPECT_EQ(1u, set->sent().size());
  EXPECT_EQ(A, set->sent()[0].to);
  // The zone reports local, not stem or fluff, and does so once although the transaction leaves
  // through a fluff queue.
  EXPECT_EQ((std::vector<std::pair<std::size_t, relay_method>>{{1, relay_method::local}}), core.relayed());
  EXPECT_FALSE(relay.get_status().uses_noise);
  EXPECT_TRUE(relay.get_status().outgoing_available);
}

// An anonymity zone sends this node's transactions only over connections it
// opened, and they never leave through another zone: without such a
// connection it takes nothing and the core is not told, so the pool keeps
// them waiting; once one is ready the same transactions are taken. The
// public zone takes them with no connection at all, as it always did (a lone
// node's own transactions count as relayed).
TEST_F(RelayZone, AnAnonymityZoneTakesTransactionsOnlyWithAnOutgoingConnection) {
  using peer = i_relay_connections::peer;
  // Here taken is the answer expected from the first send_txs, before any outgoing connection is
  // added to the row.
  struct row {
    const char* what;
    zone kind;
    bool noise;
    std::vector<peer> peers;
    bool taken;
  };
  const std::vector<row> rows = {
      {"tor, no connection", zone::tor, false, {}, false},
      {"tor, only an incoming one", zone::tor, false, {{C, true, 10}}, false},
      {"tor, an outgoing one", zone::tor, false, {{A, false, 10}}, true},
      {"tor with noise, no connection", zone::tor, true, {}, false},
      {"tor with noise, only an incoming one", zone::tor, true, {{C, true, 10}}, false},
      {"tor with noise, an outgoing one", zone::tor, true, {{A, false, 10}}, true},
      {"i2p with noise, no connection", zone::i2p, true, {}, false},
      {"public, no connection", zone::public_, false, {}, true},
  };
  nodara::ludra::relay_draws_test_seam::scoped_source source([] { return HALF; });
  // Each row's core outlives the tasks its zone left queued on the loop.
  std::deque<recording_core> cores;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A deque leaves its elements in place as it grows, so references to the cores of earlier rows
    // stay valid.
    recording_core& events = cores.emplace_back();
    auto set = connections_with(r.peers);
    notify relay(io, set, r.noise ? lattis::ludra::compose_noise_packet(NOISE_SIZE) : lattis::byte_slice{}, r.kind,
                 false, events);
    for (const peer& p : r.peers) relay.on_handshake_complete(p.id, p.incoming);
    // Both the notice and the handshakes need time on the loop, because send_txs answers at once
    // from the state the relay has reached. In rows without an outgoing peer the notice finds
    // nothing to use.
    relay.new_out_connection();
    pump_a_little();
    ASSERT_EQ(r.taken, relay.send_txs({"tx"}, uuid{}, relay_method::local));
    pump_a_little();
    // The clock never moves in this test, so the check rests on the report to the core and not on
    // a packet leaving.
    EXPECT_EQ(r.taken, !events.relayed().empty());
    if (r.taken) continue;

    // An outgoing connection comes: the same transactions are taken now.
    set->set({{A, false, 10}});
    relay.on_handshake_complete(A, false);
    relay.new_out_connection();
    // Sending before the relay has noticed the connection would be refused again, so the test
    // waits for the status to change.
    ASSERT_TRUE(pump_until([&] { return relay.get_status().outgoing_available; }));
    ASSERT_TRUE(relay.send_txs({"tx"}, uuid{}, relay_method::local));
    // Exactly one entry shows that the refused attempt was never reported.
    EXPECT_EQ((std::vector<std::pair<std::size_t, relay_method>>{{1, relay_method::local}}), events.relayed());
  }
}

TEST_F(RelayZone, FluffQueuesLeaveWholeUnitsAfterTheyStartWaitingSortedAndOnce) {
  nodara::ludra::relay_draws_test_seam::scoped_source source([] { return HALF; });
  // Asking for the delays here does not disturb the relay's own, since the source gives the same
  // value however often it is drawn from.
  ASSERT_EQ(14u, nodara::ludra::draw_fluff_delay_units(false));
  ASSERT_EQ(28u, nodara::ludra::draw_fluff_delay_units(true));
  auto set = connections_with({{A, false, 10}, {C, true, 10}});
  notify relay(io, set, lattis::byte_slice{}, zone::public_, false, core);
  relay.on_handshake_complete(A, false);
  relay.on_handshake_complete(C, true);
  pump_a_little();
  const time_point start = clock.steady();
  ASSERT_TRUE(relay.send_txs({"tx1"}, uuid{}, relay_method::fluff));
  pump_a_little();
  // The second batch arrives 1 s into the wait and must not restart it: A's queue still leaves 3.5
  // s after the first transaction.
  clock.advance(std::chrono::seconds(1));
  // Joins the waiting batch; "tx1" again is sent once, and the batch in byte order.
  ASSERT_TRUE(relay.send_txs({"tx2", "tx0", "tx1"}, uuid{}, relay_method::fluff));
  pump_a_little();
  // 1000 ms have passed and this adds 2499, so the clock stands at 3499 ms, one short of the 14
  // units of 250 ms due for A.
  clock.advance(std::chrono::milliseconds(3500 - 1000 - 1));
  pump_a_little();
  EXPECT_TRUE(set->sent().empty());
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pump_until([&] { return set->sent().size() == 1; }));
  EXPECT_EQ(A, set->sent()[0].to);
  // The delay counts from the first transaction: 14 * 250 ms = 3500 ms after start, not 4500 ms as
  // it would if the second batch had reset it.
  EXPECT_EQ(start + 14 * std::chrono::milliseconds(250), set->sent()[0].at);
  EXPECT_EQ(tx_packet({"tx0", "tx1", "tx2"}, true), set->sent()[0].bytes);
  // The clock reaches 7000 ms, the 28 units drawn for C. Incoming connections wait twice the mean
  // time of outgoing ones.
  clock.advance(std::chrono::milliseconds(3500));
  ASSERT_TRUE(pump_until([&] { return set->sent().size() == 2; }));
  EXPECT_EQ(C, set->sent()[1].to);
  EXPECT_EQ(start + 28 * std::chrono::milliseconds(250), set->sent()[1].at);
}

TEST_F(RelayZone, FluffFindsNoConnectionButTheSource) {
  auto set = connections_with({{A, false, 10}});
  notify relay(io, set, lattis::byte_slice{}, zone::public_, false, core);
  relay.on_handshake_complete(A, false);
  // The relay takes the transaction although its only connection is the source, so the true result
  // does not mean that anyone will receive it.
  ASSERT_TRUE(relay.send_txs({"tx"}, A, relay_method::fluff));
  pump_a_little();
  // The draws are random here. The mean delay for an outgoing connection is 10 units, or 2.5 s, so
  // 60 s leaves ample room for a wrongly queued packet to show.
  clock.advance(std::chrono::seconds(60));
  pump_a_little();
  EXPECT_TRUE(set->sent().empty());
}

// Finds a blob size whose framed transaction message is `framed` bytes long.
std::size_t blob_size_for_framed(std::size_t framed) {
  // Tries sizes upward instead of subtracting a fixed overhead, because the length prefixes inside
  // the message grow with the blob.
  for (std::size_t size = 0; size < framed; ++size)
    if (nodara::ludra::build_tx_message({blobdata(size, 'x')}, false, false).size() == framed) return size;
  // Zero means that no size fits, which can happen where a prefix widens and the total skips a
  // value.
  return 0;
}

class RelayNoiseZone : public RelayZone {
 protected:
  void SetUp() override {
    // With a constant source this equals each interval the relay draws for itself, so advancing
    // the clock by it makes both channels due.
    interval = nodara::ludra::draw_noise_interval();
    set = connections_with({{A, false, 10}, {B, false, 10}});
    // The relay is assigned here over the empty one built with the fixture, because it needs the
    // connection set first.
    relay = notify(io, set, lattis::ludra::compose_noise_packet(NOISE_SIZE), zone::tor, false, core);
    // Both channels must hold a connection before the clock moves, or the first tick would yield
    // fewer than two packets.
    ASSERT_TRUE(pump_until([&] { return relay.get_status().channels_filled; }));
  }
  // One noise tick of both channels.
  void tick() {
    // Counted before the clock moves, since the tick is recognised by two more packets than this,
    // one from each channel.
    const std::size_t before = set->sent().size();
    clock.advance(interval);
    ASSERT_TRUE(pump_until([&] { return set->sent().size() >= before + 2; }));
  }

  // Set by a member initialiser and so in force before SetUp runs: the interval and the relay's
  // own draws then use the same value.
  nodara::ludra::relay_draws_test_seam::scoped_source source{[] { return HALF; }};
  std::chrono::nanoseconds interval{};
  std::shared_ptr<scripted_connections> set;
  // Declared last, so it is destroyed before the set and the source it works with, and before the
  // loop and core of the base.
  notify relay;
};

TEST_F(RelayNoiseZone, ChannelsSendNoiseAndThenTheFragmentsOfAMessage) {
  EXPECT_TRUE(relay.get_status().uses_noise);
  // Nothing is queued yet, so each channel sends the zone's noise packet unchanged.
  tick();
  const lattis::byte_slice noise = lattis::ludra::compose_noise_packet(NOISE_SIZE);
  for (const sent_packet& p : set->sent()) EXPECT_EQ(std::vector<std::uint8_t>(noise.begin(), noise.end()), p.bytes);

  // A fragment carries 3072 - 33 = 3039 bytes after its header. Two hold 6078, so 6100 bytes need
  // a third: the smallest layout with a first, a middle and a last fragment.
  const std::size_t size = blob_size_for_framed(6100);
  ASSERT_NE(0u, size);
  std::vector<blobdata> txs{blobdata(size, 'x')};
  lattis::ludra::message_writer body = nodara::ludra::build_tx_message(txs, false, false);
  // The first 33 bytes are the space for the header. The model composes its own header, so it is
  // given the body alone.
  const std::string body_hex = test_support::hex(body.buffer.data() + 33, body.buffer.size() - 33);
  const auto model = test_support::run_python_script_on_lines(
      "ludra_packet_model.py", {"fixed " + std::to_string(NOISE_SIZE) + " 2002 " + body_hex});
  ASSERT_EQ(1u, model.size());

  ASSERT_TRUE(relay.send_txs(txs, uuid{}, relay_method::stem));  // stem goes as local here
  EXPECT_EQ((std::vector<std::pair<std::size_t, relay_method>>{{1, relay_method::local}}), core.relayed());
  // A channel sends one fragment in each interval, so three fragments take three ticks.
  for (int i = 0; i < 3; ++i) tick();
  // Each channel carries the whole message on its own. Packet 0 is the noise of the first tick and
  // the fragments are packets 1 to 3, four in all.
  for (const uuid& id : {A, B}) {
    const auto packets = set->sent_to(id);
    ASSERT_EQ(4u, packets.size());
    std::vector<std::uint8_t> message;
    // The flags in order: 4 on the first fragment, 0 on the middle one, 8 on the last.
    const std::uint32_t flags[] = {4, 0, 8};
    for (std::size_t i = 1; i < 4; ++i) {
      ASSERT_EQ(NOISE_SIZE, packets[i].bytes.size());
      EXPECT_EQ(flags[i - 1], packets[i].bytes[FLAGS_OFFSET]);
      message.insert(message.end(), packets[i].bytes.begin(), packets[i].bytes.end());
    }
    // The packets are joined with their headers and compared with the model, so framing, split and
    // filling of the last fragment are checked together.
    EXPECT_EQ(model[0], test_support::hex(message.data(), message.size()));
  }
  tick();  // back to noise
  EXPECT_EQ(std::vector<std::uint8_t>(noise.begin(), noise.end()), set->sent().back().bytes);
}

TEST_F(RelayNoiseZone, TwentyPacketsAreTakenTwentyOneRefusedBeforeTheCoreIsTold) {
  std::size_t size = 0;
  // Twenty packets carry 20 * 3039 = 60780 bytes, and the search covers the 200 sizes below that
  // to leave room for the message's own overhead. Later matches overwrite earlier ones, so size
  // ends as the largest blob that still fits in twenty.
  for (std::size_t s = 20 * (NOISE_SIZE - 33) - 200; s < 20 * (NOISE_SIZE - 33); ++s) {
    const lattis::byte_slice m = lattis::ludra::compose_fixed_size_notify(
        NOISE_SIZE, NEW_TRANSACTIONS, nodara::ludra::build_tx_message({blobdata(s, 'x')}, false, false));
    if (m.size() == 20 * NOISE_SIZE) size = s;
  }
  ASSERT_NE(0u, size);
  EXPECT_TRUE(relay.send_txs({blobdata(size, 'x')}, uuid{}, relay_method::local));
  // One byte more spills into packet 21, and the relay refuses the message whole.
  EXPECT_FALSE(relay.send_txs({blobdata(size + 1, 'y')}, uuid{}, relay_method::local));
  // Only the accepted message appears, so the length is checked before the core is told.
  EXPECT_EQ((std::vector<std::pair<std::size_t, relay_method>>{{1, relay_method::local}}), core.relayed());
}

TEST_F(RelayNoiseZone, AChannelThatLosesItsConnectionRestartsItsMessageOnTheNext) {
  const std::size_t size = blob_size_for_framed(6100);
  std::vector<blobdata> txs{blobdata(size, 'x')};
  // The complete run of fragments, which D has to receive from its first byte to its last.
  const lattis::byte_slice whole = lattis::ludra::compose_fixed_size_notify(
      NOISE_SIZE, NEW_TRANSACTIONS, nodara::ludra::build_tx_message(txs, false, false));
  ASSERT_TRUE(relay.send_txs(txs, uuid{}, relay_method::local));
  // Both channels send their first fragment, so the channel on A is in the middle of its message
  // when A goes.
  tick();
  // A goes away and D comes; the channel on A fails its next packet and
  // takes D, where the message starts again from its first fragment.
  set->set({{B, false, 10}, {D, false, 10}});
  clock.advance(interval);
  // Only B can be waited for: the failed send to A leaves no record. The short pump after it gives
  // the other channel time to move to D.
  ASSERT_TRUE(pump_until([&] { return set->sent_to(B).size() == 2; }));
  pump_a_little();
  // The test waits on D alone, because B needs one more tick for its last fragment and then
  // returns to noise.
  for (int i = 0; i < 3; ++i) {
    const std::size_t before = set->sent_to(D).size();
    clock.advance(interval);
    ASSERT_TRUE(pump_until([&] { return set->sent_to(D).size() == before + 1; }));
  }
  std::vector<std::uint8_t> message;
  // Had the channel resumed where it stopped, D would have received the two remaining fragments
  // and a noise packet, and the comparison would fail.
  for (const sent_packet& p : set->sent_to(D)) message.insert(message.end(), p.bytes.begin(), p.bytes.end());
  EXPECT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.end()), message);
}

// Channels that lost their connections carry nothing: the transactions
// are not taken and the core is not told, so they stay waiting in the pool.
TEST_F(RelayNoiseZone, ChannelsThatLostTheirConnectionsTakeNothing) {
  set->set({});
  clock.advance(interval);
  // The relay gets no close event; it notices the loss when the noise sends of this tick fail.
  // Until then its status still shows the old connections.
  ASSERT_TRUE(pump_until([&] { return !relay.get_status().outgoing_available; }));
  EXPECT_FALSE(relay.send_txs({"tx"}, uuid{}, relay_method::local));
  EXPECT_TRUE(core.relayed().empty());
}

// A timer wait that ends with an error other than cancellation is logged and
// the timer carries on as if it had fired: epochs keep changing, a channel
// keeps sending, queued transactions still leave.
TEST_F(RelayZone, FailingTimersAreLoggedAndKeepTheirCycles) {
  using nodara::ludra::relay_timers_test_seam::scoped_timer_error;
  using timer = nodara::ludra::relay_timers_test_seam::timer;
  const boost::system::error_code failure = boost::asio::error::fault;
  const auto logged = [&](const test_support::log_capture& log, const std::string& what) {
    return log.contains(what + " timer failed: " + failure.message() + "; carrying on");
  };
  nodara::ludra::relay_draws_test_seam::scoped_source source([] { return HALF; });
  {
    SCOPED_TRACE("epoch");
    // Each block has its own capture, so a line logged by the timer of an earlier block cannot
    // satisfy a later check.
    test_support::log_capture log;
    scoped_timer_error inject(timer::epoch, failure);
    // Epochs are counted by the line the relay logs at the start of each, since its status does
    // not show them changing.
    const auto epochs = [&] {
      const std::string text = log.text(), line = "Starting new Dandelion++ epoch";
      std::size_t count = 0;
      for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
      return count;
    };
    auto set = connections_with({{A, false, 10}, {B, false, 10}});
    notify relay(io, set, lattis::byte_slice{}, zone::public_, false, core);
    ASSERT_TRUE(pump_until([&] { return epochs() == 1; }));
    for (std::size_t n = 2; n <= 3; ++n) {
      // The source is constant, so this is exactly the length the relay drew and one advance ends
      // one epoch. Reaching 2 and then 3 shows that the cycle survives a failed wait.
      clock.advance(nodara::ludra::draw_epoch_length(false));
      ASSERT_TRUE(pump_until([&] { return epochs() == n; }));
    }
    EXPECT_TRUE(logged(log, "start_epoch"));
  }
  {
    SCOPED_TRACE("noise");
    test_support::log_capture log;
    scoped_timer_error inject(timer::noise, failure);
    auto set = connections_with({{A, false, 10}, {B, false, 10}});
    notify relay(io, set, lattis::ludra::compose_noise_packet(NOISE_SIZE), zone::tor, false, core);
    ASSERT_TRUE(pump_until([&] { return relay.get_status().channels_filled; }));
    for (std::size_t n = 1; n <= 3; ++n) {
      clock.advance(nodara::ludra::draw_noise_interval());
      // Asks for exactly n packets on each connection: a failed wait must neither skip a tick nor
      // add one.
      ASSERT_TRUE(pump_until([&] { return set->sent_to(A).size() == n && set->sent_to(B).size() == n; }));
    }
    EXPECT_TRUE(logged(log, "send_noise"));
  }
  {
    SCOPED_TRACE("flush");
    test_support::log_capture log;
    scoped_timer_error inject(timer::flush, failure);
    auto set = connections_with({{A, false, 10}});
    notify relay(io, set, lattis::byte_slice{}, zone::public_, false, core);
    relay.on_handshake_complete(A, false);
    // The second round shows that a queue can start waiting again after a flush whose timer
    // failed.
    for (std::size_t n = 1; n <= 2; ++n) {
      ASSERT_TRUE(relay.send_txs({"tx" + std::to_string(n)}, uuid{}, relay_method::fluff));
      pump_a_little();
      clock.advance(nodara::ludra::draw_fluff_delay_units(false) * std::chrono::milliseconds(250));
      ASSERT_TRUE(pump_until([&] { return set->sent().size() == n; }));
    }
    EXPECT_TRUE(logged(log, "fluff_flush"));
  }
}

// No source is injected, so the real generator is measured. Each of the six kinds is drawn 20000
// times and all go to the model in one run, with the name leading each line so the script can tell
// them apart.
TEST(RelayDraws, TimingsFollowTheirDistributions) {
  constexpr int DRAWS = 20000;
  std::vector<std::string> lines;
  lines.reserve(6 * DRAWS);
  for (int i = 0; i < DRAWS; ++i) {
    lines.push_back("epoch_dandelion " + std::to_string(nodara::ludra::draw_epoch_length(false).count()));
    lines.push_back("epoch_noise " + std::to_string(nodara::ludra::draw_epoch_length(true).count()));
    lines.push_back("noise " + std::to_string(nodara::ludra::draw_noise_interval().count()));
    lines.push_back(std::string("fluff ") + (nodara::ludra::draw_fluff_epoch() ? "1" : "0"));
    lines.push_back("poisson10 " + std::to_string(nodara::ludra::draw_fluff_delay_units(false)));
    lines.push_back("poisson20 " + std::to_string(nodara::ludra::draw_fluff_delay_units(true)));
  }
  const auto verdicts = test_support::run_python_script_on_lines("relay_timing_model.py", lines);
  const std::string ok = " ok " + std::to_string(DRAWS);
  // One verdict for each kind, in alphabetical order, with the number of draws the model counted:
  // a lost line fails the test as a wrong distribution does.
  EXPECT_EQ((std::vector<std::string>{"epoch_dandelion" + ok, "epoch_noise" + ok, "fluff" + ok, "noise" + ok,
                                      "poisson10" + ok, "poisson20" + ok}),
            verdicts);
}

TEST(RelayDraws, UniformDrawsCoverBothEnds) {
  std::vector<std::uint64_t> values = {0, 7, 8, 9, ~std::uint64_t{0}};
  std::size_t next = 0;
  // The counter runs past the end and wraps round the list, so it also tells how many raw values
  // were used.
  nodara::ludra::relay_draws_test_seam::scoped_source source([&] { return values[next++ % values.size()]; });
  EXPECT_EQ(0u, nodara::ludra::draw_uniform_inclusive(7));
  EXPECT_EQ(7u, nodara::ludra::draw_uniform_inclusive(7));
  EXPECT_EQ(0u, nodara::ludra::draw_uniform_inclusive(7));  // 8 wraps to 0
  // The bound is inclusive, so eight results are possible and the raw value 9 becomes 9 - 8 = 1.
  EXPECT_EQ(1u, nodara::ludra::draw_uniform_inclusive(7));
  EXPECT_EQ(0u, nodara::ludra::draw_uniform_inclusive(7));  // the top value is redrawn
  // Five results took six raw values: the last call met the top value, dropped it and took the
  // next, which wraps round to 0.
  EXPECT_EQ(6u, next);
}

// send_txs from RPC-like threads while connections complete handshakes and
// close, the peer list changes and the clock runs through epochs, flushes
// and noise ticks on two event-loop threads, for a public and a noise zone.
TEST(RelayNotifyConcurrency, SendsWhileConnectionsChurnAndTimersRun) {
  lattis::scoped_test_clock clock;
  recording_core core;
  boost::asio::io_context io;
  auto set = std::make_shared<scripted_connections>();
  const std::vector<i_relay_connections::peer> all = {{A, false, 10}, {B, false, 10}, {C, true, 10}, {D, false, 10}};
  set->set(all);
  // This relay pads its messages and the covert one does not, while both share the loop, the
  // connections and the core.
  notify dandelion(io, set, lattis::byte_slice{}, zone::public_, true, core);
  notify covert(io, set, lattis::ludra::compose_noise_packet(NOISE_SIZE), zone::i2p, false, core);

  // Keeps run() from returning when the loop is briefly out of work, which would end the loop
  // threads early.
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> loops;
  // With two threads in run(), handlers of the relays can execute at the same moment.
  for (int i = 0; i < 2; ++i) loops.emplace_back([&io] { io.run(); });

  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    // The counter t is captured by value, because the loop changes it while the thread is running.
    callers.emplace_back([&, t] {
      const relay_method methods[] = {relay_method::local, relay_method::stem, relay_method::fluff};
      for (int i = 0; !stop; ++i) {
        const blobdata tx = "tx-" + std::to_string(t) + "-" + std::to_string(i);
        // The source alternates with i % 2 and the method with i % 3, so six rounds cover each
        // method both as this node's own and as forwarded from C.
        dandelion.send_txs({tx}, i % 2 ? C : uuid{}, methods[i % 3]);
        covert.send_txs({tx}, uuid{}, methods[i % 3]);
        (void)dandelion.get_status();
        (void)covert.get_status();
      }
    });
  }
  callers.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // The reference points into all, which is const and outlives the threads, so it needs no
      // lock.
      const uuid& id = all[static_cast<std::size_t>(i) % all.size()].id;
      for (notify* n : {&dandelion, &covert}) {
        n->on_handshake_complete(id, id == C);
        n->new_out_connection();
        // Closing on each third round while the ids repeat after four means the closes move
        // through the four connections instead of hitting the same one.
        if (i % 3 == 0) n->on_connection_close(id);
      }
      // On each fourth round A and D vanish from the list without a close event, so sends to them
      // fail until the next round restores them.
      set->set(i % 4 == 0 ? std::vector<i_relay_connections::peer>{all[1], all[2]} : all);
    }
  });
  for (int step = 0; step < 400; ++step) {
    // Steps 0, 50 and so on to 350 jump 700 s, eight in all, to carry the clock through epochs.
    // The other 392 steps of 3 s serve the shorter flush and noise timers.
    clock.advance(std::chrono::seconds(step % 50 == 0 ? 700 : 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters: the callers end first so that nothing new is posted, then the loop is
  // stopped and its threads joined before the relays they use are destroyed.
  stop = true;
  for (std::thread& t : callers) t.join();
  guard.reset();
  // Dropping the guard alone might not end run(): timers may still be pending, and the test clock
  // no longer moves to fire them.
  io.stop();
  for (std::thread& t : loops) t.join();
  // The interleaving differs from run to run, so no exact count can be asked for, only that
  // packets went out and the core was told.
  EXPECT_FALSE(set->sent().empty());
  EXPECT_FALSE(core.relayed().empty());
}

}  // namespace
