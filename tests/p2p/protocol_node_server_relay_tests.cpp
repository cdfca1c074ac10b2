// The transaction relay of an in-process node as scripted peers
// (tests/models/p2p_scripted_peer.py) see it on the wire. Two observers the
// node connected to are its only possible stems; a sender that connected to
// the node hands it stem transactions, and watches what comes back to it.
// The relay's draws go through their test seam and the whole process runs on
// a test clock, so the epoch's phase and every fluff delay are known and the
// test moves time to each fluff's due moment itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock_seam.h"
#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_protocol/relay_draws.h"
#include "node_test_support.h"
#include "syncing_node.h"
#include "support/chain_fixture.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace {

using nodara::blobdata;
using nodara::relay_method;
using p2p_test::syncing_node;

// A uniform value of one half for every draw: fluff delays of 14 units
// towards peers the node connected to (mean 10) and 28 towards those that
// connected to it (mean 20).
constexpr std::uint64_t HALF = ((std::uint64_t{1} << 52) - 1) << 11;
// Below the 20 in 100 of a fluff epoch, and the values that make it.
constexpr std::uint64_t FLUFF_EPOCH_DRAW = 5;
constexpr std::uint64_t STEM_EPOCH_DRAW = 50;
constexpr std::chrono::milliseconds FLUFF_UNIT{250};
// Real time given to a node to do what it must not do: it acts within a
// millisecond or two of the clock's move when the test clock is on.
constexpr std::chrono::milliseconds SETTLE{200};
// The relay's log line for a batch put into the fluff queues.
const std::string QUEUED = "for Dandelion++ fluffing";

const std::string OBSERVED_NODE_IP = "127.0.34.2";
const std::vector<std::string> OBSERVER_IPS = {"127.0.34.3", "127.0.34.4"};
const std::string SENDER_IP = "127.0.34.5";
// Peers are numbered: the observers 0 and 1, then the sender.
constexpr std::size_t SENDER = 2;

std::string text_of_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The line an observer prints for `blob` arriving with the given "dandelionpp_fluff"
// (absent, true or false), at `at` ms after the test's start when given.
std::string tx_line(const blobdata& blob, const std::string& fluff, const std::string& at = "") {
  const crypto::hash digest = nodara::get_blob_hash(blob);
  return "tx " + lattis::hex::encode_string(digest.data, sizeof(digest.data)) + " fluff " + fluff +
         (at.empty() ? "" : " at " + at);
}

// A scripted peer run on its own thread until the test's until-file exists;
// what it printed about transactions, and its failures, afterwards.
class peer_script {
 public:
  explicit peer_script(test_support::python_args args)
      : m_thread([this, args] {
          const auto result = test_support::run_python_script_status("p2p_scripted_peer.py", args);
          m_status = result.status;
          for (const std::string& line : result.lines)
            if (line.rfind("tx ", 0) == 0 || line.rfind("FAIL", 0) == 0) m_lines.push_back(line);
        }) {}
  ~peer_script() { join(); }
  peer_script(const peer_script&) = delete;
  peer_script& operator=(const peer_script&) = delete;

  void join() {
    if (m_thread.joinable()) m_thread.join();
  }
  int status() const { return m_status; }
  std::set<std::string> lines() const { return std::set<std::string>(m_lines.begin(), m_lines.end()); }
  std::string shown() const { return ::testing::PrintToString(m_lines); }

 private:
  std::vector<std::string> m_lines;
  int m_status = -1;
  std::thread m_thread;
};

class RelayObservers : public ::testing::Test {
 protected:
  RelayObservers() {
    m_fixture.add_blocks_until_spendable(0, 5);
    for (std::size_t i = 0; i < 5; ++i)
      m_blobs.push_back(nodara::tx_to_blob(m_fixture.transfer(0, 1 + i % 3, 1000000 + i)));
  }
  ~RelayObservers() override { finish(); }

  // The node, its epoch drawn from `epoch_draw` and every later draw from
  // one half, connected to both observers.
  void start(std::uint64_t epoch_draw) {
    m_draw = epoch_draw;
    m_node = std::make_unique<syncing_node>(OBSERVED_NODE_IP, m_dir, m_fixture, m_fixture.height());
    m_draw = HALF;
    m_node->node().test_only_hold_connection_jobs(true);
    write_clock();
    for (std::size_t i = 0; i < OBSERVER_IPS.size(); ++i) {
      const std::string port_file = m_dir / ("port" + std::to_string(i));
      m_observers.push_back(std::make_unique<peer_script>(with_common(
          {"observe", "--me", OBSERVER_IPS[i], "--port-file", port_file, "--seen-file", seen_file(i)}, 801 + i)));
      int port = 0;
      ASSERT_TRUE(p2p_test::wait_for([&] {
        std::istringstream in(text_of_file(port_file));
        return static_cast<bool>(in >> port);
      }));
      ASSERT_TRUE(m_node->node().try_to_connect_and_handshake_with_new_peer(
          p2p_test::ipv4(OBSERVER_IPS[i], static_cast<std::uint16_t>(port)), false, 0,
          nodetool::PeerType::white, 0));
    }
    ASSERT_TRUE(p2p_test::wait_for([&] { return m_node->handler().is_synchronized(); }));
  }

  // The sender: connects to the node and hands it each blob as a stem transaction.
  void start_sender(const std::vector<blobdata>& stem_txs) {
    test_support::python_args args{"send-txs", "--node",
                                   OBSERVED_NODE_IP + ":" + std::to_string(m_node->node().get_bound_port()),
                                   "--source", SENDER_IP, "--seen-file", seen_file(SENDER)};
    for (const blobdata& blob : stem_txs) {
      args.push_back("--tx");
      args.push_back(lattis::hex::encode_string(blob.data(), blob.size()));
    }
    m_sender = std::make_unique<peer_script>(with_common(std::move(args), 900));
  }

  // Hands a transaction to the node as the RPC path does.
  void submit(const blobdata& blob, relay_method method) {
    nodara::tx_verification_context tvc{};
    ASSERT_TRUE(m_node->chain().handle_incoming_tx(blob, tvc, method, false));
    ASSERT_FALSE(tvc.m_verification_failed);
    m_node->handler().relay_transactions(
        {blob}, boost::uuids::uuid{},
        method == relay_method::fluff ? lattis::net_utils::zone::public_ : lattis::net_utils::zone::invalid, method);
  }

  // Moves the clock to `ms` after the start; the observers stamp what
  // arrives from now on with it.
  void move_clock_to(std::chrono::milliseconds ms) {
    m_now = ms;
    write_clock();
    m_clock.advance(m_start + ms - m_clock.steady());
  }

  std::string at_now() const { return std::to_string(m_now.count()); }

  // Peer `i` (an observer, or SENDER) has printed `line`.
  bool seen(std::size_t i, const std::string& line) const { return text_of_file(seen_file(i)).find(line) != std::string::npos; }
  bool wait_seen(std::size_t i, const std::string& line) const {
    return p2p_test::wait_for([&] { return seen(i, line); });
  }
  bool nothing_seen(std::size_t i) const { return text_of_file(seen_file(i)).empty(); }

  // Ends every script before the node goes, so none sees its connection drop.
  void finish() {
    { std::ofstream(m_dir / "until") << "done\n"; }
    for (auto& observer : m_observers) observer->join();
    if (m_sender) m_sender->join();
  }

  p2p_test::loopback_scope m_scope;
  lattis::scoped_test_clock m_clock;
  const std::chrono::steady_clock::time_point m_start = m_clock.steady();
  std::chrono::milliseconds m_now{0};
  std::atomic<std::uint64_t> m_draw{STEM_EPOCH_DRAW};
  nodara::ludra::relay_draws_test_seam::scoped_source m_draws{[this] { return m_draw.load(); }};
  test_support::chain_fixture m_fixture;
  std::vector<blobdata> m_blobs;
  test_support::temp_dir m_dir;
  test_support::log_capture m_log;
  std::unique_ptr<syncing_node> m_node;
  std::vector<std::unique_ptr<peer_script>> m_observers;
  std::unique_ptr<peer_script> m_sender;

 private:
  std::string seen_file(std::size_t i) const { return m_dir / ("seen" + std::to_string(i)); }
  void write_clock() {
    std::ofstream(m_dir / "clock.tmp") << m_now.count() << "\n";
    std::rename((m_dir / "clock.tmp").c_str(), (m_dir / "clock").c_str());
  }
  test_support::python_args with_common(test_support::python_args args, std::size_t peer_id) {
    nodara::CORE_SYNC_DATA chain{};
    m_node->handler().fill_payload_sync_data(chain);
    const boost::uuids::uuid& network = nodara::get_config(nodara::FAKECHAIN).network_id;
    const std::string chain_text = std::to_string(chain.current_height) + "," +
                                   std::to_string(chain.cumulative_difficulty) + "," +
                                   std::to_string(chain.cumulative_difficulty_top64) + "," +
                                   lattis::hex::encode_string(chain.top_id.data, 32) + "," +
                                   std::to_string(chain.top_version);
    const std::vector<std::string> common{"--network-id", lattis::hex::encode_string(network.data, 16), "--chain",
                                          chain_text, "--peer-id", std::to_string(peer_id), "--until-file",
                                          m_dir / "until", "--clock-file", m_dir / "clock"};
    args.insert(args.end(), common.begin(), common.end());
    return args;
  }
};

// The observer among the first two that printed `line`, or SENDER when none or both did.
std::size_t holder(const std::vector<std::set<std::string>>& seen, const std::string& line) {
  const bool first = seen[0].count(line) != 0, second = seen[1].count(line) != 0;
  return first == second ? SENDER : (first ? 0 : 1);
}

// A stem epoch with every fluff delay 0: our own transactions take one stem,
// both the same; the sender's stem transactions take one stem too (the
// sender's own, which need not be ours), never back to the sender; a
// transaction we fluff reaches all three without the key.
TEST_F(RelayObservers, AStemEpochStemsOwnAndForwardedTransactionsAndFluffsWithoutTheKey) {
  ASSERT_NO_FATAL_FAILURE(start(STEM_EPOCH_DRAW));
  m_draw = STEM_EPOCH_DRAW;
  const blobdata &own1 = m_blobs[0], &own2 = m_blobs[1], &fluffed = m_blobs[2], &sent1 = m_blobs[3],
                 &sent2 = m_blobs[4];
  const std::string at = at_now();
  const auto on_a_stem = [&](const blobdata& blob) {
    return p2p_test::wait_for([&] { return seen(0, tx_line(blob, "false", at)) || seen(1, tx_line(blob, "false", at)); });
  };
  // The sender's transactions first: once they are out, its connection is
  // there to take the fluffed one too.
  start_sender({sent1, sent2});
  for (const blobdata* blob : {&sent1, &sent2}) ASSERT_TRUE(on_a_stem(*blob));
  submit(own1, relay_method::local);
  submit(own2, relay_method::local);
  submit(fluffed, relay_method::fluff);
  for (const blobdata* blob : {&own1, &own2}) EXPECT_TRUE(on_a_stem(*blob));
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, SENDER}) EXPECT_TRUE(wait_seen(i, tx_line(fluffed, "absent", at)));
  finish();

  std::vector<std::set<std::string>> lines;
  for (auto& observer : m_observers) lines.push_back(observer->lines());
  lines.push_back(m_sender->lines());
  const std::size_t own_stem = holder(lines, tx_line(own1, "false", at));
  const std::size_t sender_stem = holder(lines, tx_line(sent1, "false", at));
  ASSERT_NE(SENDER, own_stem) << m_observers[0]->shown() << m_observers[1]->shown();
  ASSERT_NE(SENDER, sender_stem) << m_observers[0]->shown() << m_observers[1]->shown();
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("observer " + std::to_string(i));
    std::set<std::string> expected{tx_line(fluffed, "absent", at)};
    if (i == own_stem) expected.insert({tx_line(own1, "false", at), tx_line(own2, "false", at)});
    if (i == sender_stem) expected.insert({tx_line(sent1, "false", at), tx_line(sent2, "false", at)});
    EXPECT_EQ(expected, lines[i]) << m_observers[i]->shown();
    EXPECT_EQ(0, m_observers[i]->status());
  }
  EXPECT_EQ(std::set<std::string>{tx_line(fluffed, "absent", at)}, lines[SENDER]) << m_sender->shown();
  EXPECT_EQ(0, m_sender->status());
}

// A fluff epoch: the sender's stem transaction is fluffed to both observers,
// each queue leaving 14 units (of 250 ms) after it started waiting and
// taking along what joined it meanwhile; our own fluffed transaction starts
// the sender's queue, which leaves 28 units later; our own transactions still
// take one stem, both the same.
TEST_F(RelayObservers, AFluffEpochFluffsForwardedTransactionsAfterWholeUnitsAndStemsOwnOnes) {
  ASSERT_NO_FATAL_FAILURE(start(FLUFF_EPOCH_DRAW));
  const std::chrono::milliseconds outgoing = nodara::ludra::draw_fluff_delay_units(false) * FLUFF_UNIT;
  const std::chrono::milliseconds incoming = nodara::ludra::draw_fluff_delay_units(true) * FLUFF_UNIT;
  ASSERT_EQ(std::chrono::milliseconds(3500), outgoing);
  ASSERT_EQ(std::chrono::milliseconds(7000), incoming);
  const blobdata &forwarded = m_blobs[0], &fluffed = m_blobs[1], &own1 = m_blobs[2], &own2 = m_blobs[3];

  // Each move of the clock waits until the relay has queued what came before.
  const auto queued_after = [&](std::size_t before) {
    return p2p_test::wait_for([&] { return m_log.count(QUEUED) > before; });
  };
  start_sender({forwarded});
  ASSERT_TRUE(queued_after(0));
  const std::chrono::milliseconds joined{1000};
  move_clock_to(joined);
  const std::size_t before = m_log.count(QUEUED);
  submit(fluffed, relay_method::fluff);
  ASSERT_TRUE(queued_after(before)) << m_log.text();

  // The observers' queues started at 0, the sender's when `fluffed` came.
  for (const auto& due : {std::make_pair(outgoing, std::vector<std::size_t>{0, 1}),
                          std::make_pair(joined + incoming, std::vector<std::size_t>{SENDER})}) {
    move_clock_to(due.first - std::chrono::milliseconds(1));
    std::this_thread::sleep_for(SETTLE);
    for (std::size_t i : due.second) EXPECT_TRUE(nothing_seen(i)) << "peer " << i << " before its queue was due";
    move_clock_to(due.first);
    for (std::size_t i : due.second) {
      EXPECT_TRUE(wait_seen(i, tx_line(fluffed, "absent", at_now()))) << "peer " << i;
      if (i != SENDER) {
        EXPECT_TRUE(wait_seen(i, tx_line(forwarded, "absent", at_now()))) << "peer " << i;
      }
    }
  }
  const std::string end = at_now();
  submit(own1, relay_method::local);
  submit(own2, relay_method::local);
  for (const blobdata* blob : {&own1, &own2})
    EXPECT_TRUE(p2p_test::wait_for([&] { return seen(0, tx_line(*blob, "false", end)) || seen(1, tx_line(*blob, "false", end)); }));
  finish();

  std::vector<std::set<std::string>> lines;
  for (auto& observer : m_observers) lines.push_back(observer->lines());
  lines.push_back(m_sender->lines());
  const std::size_t own_stem = holder(lines, tx_line(own1, "false", end));
  ASSERT_NE(SENDER, own_stem) << m_observers[0]->shown() << m_observers[1]->shown();
  const std::string at_out = std::to_string(outgoing.count());
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("observer " + std::to_string(i));
    std::set<std::string> expected{tx_line(forwarded, "absent", at_out), tx_line(fluffed, "absent", at_out)};
    if (i == own_stem) expected.insert({tx_line(own1, "false", end), tx_line(own2, "false", end)});
    EXPECT_EQ(expected, lines[i]) << m_observers[i]->shown();
    EXPECT_EQ(0, m_observers[i]->status());
  }
  EXPECT_EQ(std::set<std::string>{tx_line(fluffed, "absent", std::to_string((joined + incoming).count()))},
            lines[SENDER])
      << m_sender->shown();
  EXPECT_EQ(0, m_sender->status());
}

}  // namespace
