// What a kavreld holds once it served a 5,000-block chain and then stood idle
// for IDLE_SECONDS, by the road the blocks left on (the benchmark's argument):
//   0 p2p   another kavreld synced the whole chain from it (spans of 20
//           blocks, each of BLOCK_WEIGHT bytes, about 0.5 MB an answer)
//   1 http  "/getblocks.bin" of the same blocks, 1,000 an answer
//   2 zmq   get_blocks_fast of the same blocks over ZeroMQ, 1,000 a reply
// Each block reaches its weight by the padding of its miner transaction, so
// the chain (about 125 MB) is built in seconds.
// The node fixes the allocator's thresholds so that the pages of large
// answers stay for the next, and gives every arena's free pages back once no
// large answer was sent for 10 s: a road that never says it sent one keeps
// the pages of its answers for good. Each run starts its own node on a copy
// of the store the fixture built. Counters (MiB, of the serving node):
//   rss_before_mib       resident memory once it holds still before the load
//   peak_rss_mib         its peak during the load (VmHWM, reset just before)
//   rss_after_load_mib   right after the load
//   rss_after_idle_mib   after IDLE_SECONDS without a request
//   anon_*_mib           the same of its anonymous memory alone (RssAnon): the
//                        heap, without the store's file pages the reads
//                        brought in, which every road reads alike
// After HTTP answers the node still holds the block lists each RPC thread
// keeps from its last answer for its next one: memory in use, not free pages.
// Run by hand, e.g.
//   build/bench/bench_daemon --benchmark_filter=AnswerMemory
#include <benchmark/benchmark.h>

#include <zmq.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/kavreld_process.h"
#include "http_load.h"
#include "net/zmq_utils.h"
#include "node_on_store_copy.h"
#include "nodara_basic/nodara_format_utils.h"
#include "storages/portable_storage.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/hex_text.h"

// Named, not anonymous: the daemon benchmarks compile in one batch.
namespace answer_memory {

constexpr std::uint64_t BLOCKS = 5000;
// A busy chain's block: a syncing peer's span of 20 of them is a large answer.
constexpr std::uint64_t BLOCK_WEIGHT = 25000;
// What one "/getblocks.bin" answer or get_blocks_fast reply holds at most.
constexpr std::uint64_t BLOCKS_AN_ANSWER = 1000;
constexpr int IDLE_SECONDS = 30;
const std::string IP_A = "127.39.12.1";
const std::string IP_B = "127.39.12.2";
constexpr std::uint16_t P2P_PORT = 18080;
constexpr std::uint16_t RPC_PORT = 18081;
constexpr std::uint16_t ZMQ_PORT = 18082;

enum road : int { p2p = 0, http = 1, zmq = 2 };

// The chain, accepted once; its store is what every node serves.
struct accepted_chain {
  accepted_chain() {
    test_support::cheap_pow_hash_scope cheap;
    test_support::block_shape shape;
    shape.weight = BLOCK_WEIGHT;
    for (std::uint64_t i = 0; i < BLOCKS; ++i) fixture.add_given_block(fixture.make_shaped_block(0, {}, shape), {});
    node = std::make_unique<test_support::chain_node>(fixture);
    node->catch_up(fixture);
  }
  test_support::chain_fixture fixture;
  std::unique_ptr<test_support::chain_node> node;
};

const accepted_chain& chain() {
  static const accepted_chain made;
  return made;
}

std::uint64_t height_of(const std::string& ip) {
  const std::string answer = daemon_test::http_post(ip, RPC_PORT, "/get_height", "{}");
  const std::size_t at = answer.find("\"height\":");
  return at == std::string::npos ? 0 : std::stoull(answer.substr(at + 9));
}

std::vector<std::string> node_options(const std::string& ip, const std::string& data, const std::string& peer) {
  return {"--regtest", "--keep-fakechain", "--fixed-difficulty", "1", "--non-interactive", "--data-dir", data,
          "--p2p-bind-ip", ip, "--rpc-bind-ip", ip, "--zmq-rpc-bind-ip", ip, "--rpc-ssl", "disabled", "--no-igd",
          "--check-updates", "disabled", "--disable-dns-checkpoints", "--add-exclusive-node", peer};
}

// A serving a copy of the chain's store; its only peer is an address nobody
// serves, so it waits for B alone.
class serving_node {
 public:
  serving_node()
      : m_node(chain().node->store_environment(),
               [](const std::string& data) { return node_options(IP_A, data, "127.0.0.1:1"); }) {
    m_ready = m_node.started() &&
              daemon_test::wait_until([] { return height_of(IP_A) == BLOCKS + 1; }, std::chrono::seconds(120));
  }

  bool ready() const { return m_ready; }
  pid_t pid() const { return m_node.pid(); }

 private:
  bench_support::node_on_store_copy m_node;
  bool m_ready = false;
};

// Another kavreld syncs the whole chain from A and stops.
bool synced_by_a_peer() {
  test_support::temp_dir home;
  daemon_test::kavreld b(home, node_options(IP_B, home / "b", IP_A + ":" + std::to_string(P2P_PORT)));
  const bool synced =
      daemon_test::wait_until([] { return height_of(IP_B) == BLOCKS + 1; }, std::chrono::seconds(900));
  b.signal(SIGTERM);
  b.wait();
  return synced;
}

// Each answer must hold at least its blocks' bytes: a short one is a refusal.
bool holds_blocks(std::size_t answer_bytes, std::uint64_t first) {
  return answer_bytes >= std::min(BLOCKS_AN_ANSWER, BLOCKS + 1 - first) * BLOCK_WEIGHT;
}

// The binary request of a wallet that knows only the genesis block and
// starts at `first`.
std::string getblocks_request(std::uint64_t first) {
  const crypto::hash genesis = nodara::get_block_hash(chain().fixture.block_at(0));
  lattis::serialization::portable_storage doc;
  doc.set_value("block_ids", std::string(reinterpret_cast<const char*>(&genesis), sizeof(genesis)), nullptr);
  doc.set_value("start_height", first, nullptr);
  doc.set_value("prune", false, nullptr);
  lattis::byte_slice body;
  doc.store_to_binary(body);
  return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

bool served_over_http() {
  for (std::uint64_t first = 1; first <= BLOCKS; first += BLOCKS_AN_ANSWER) {
    const std::string answer = daemon_test::http_post(IP_A, RPC_PORT, "/getblocks.bin", getblocks_request(first));
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || !holds_blocks(answer.size(), first)) return false;
  }
  return true;
}

bool served_over_zmq() {
  void* context = zmq_ctx_new();
  void* client = zmq_socket(context, ZMQ_REQ);
  const int linger = 0, timeout_ms = 120000;
  zmq_setsockopt(client, ZMQ_LINGER, &linger, sizeof(linger));
  zmq_setsockopt(client, ZMQ_RCVTIMEO, &timeout_ms, sizeof(timeout_ms));
  bool served = zmq_connect(client, ("tcp://" + IP_A + ":" + std::to_string(ZMQ_PORT)).c_str()) == 0;
  const std::string genesis = test_support::hex(nodara::get_block_hash(chain().fixture.block_at(0)));
  for (std::uint64_t first = 1; served && first <= BLOCKS; first += BLOCKS_AN_ANSWER) {
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"get_blocks_fast","params":{"block_ids":[")" +
                                genesis + R"("],"start_height":)" + std::to_string(first) + R"(,"prune":false}})";
    if (net::zmq::send(lattis::strspan(request), client)) {
      served = false;
      break;
    }
    // Read as it came: the interface's own receive refuses replies as large
    // as these (it takes requests of up to 10 MiB).
    zmq_msg_t reply;
    zmq_msg_init(&reply);
    served = zmq_msg_recv(&reply, client, 0) >= 0 && holds_blocks(zmq_msg_size(&reply), first);
    zmq_msg_close(&reply);
  }
  zmq_close(client);
  zmq_ctx_term(context);
  return served;
}

bool serve_by(road way) {
  switch (way) {
    case p2p:
      return synced_by_a_peer();
    case http:
      return served_over_http();
    case zmq:
      return served_over_zmq();
  }
  return false;
}

void BM_AnswerMemory(benchmark::State& state) {
  const road way = static_cast<road>(state.range(0));
  state.SetLabel(way == p2p ? "p2p" : way == http ? "http" : "zmq");
  chain();  // built before the node starts, so that it is not timed against it
  const serving_node a;
  if (!a.ready()) return state.SkipWithError("A did not serve the stored chain");
  const std::vector<pid_t> pids{a.pid()};
  if (!http_load::wait_memory_settled(pids, std::chrono::seconds(60)) || !http_load::reset_peaks(pids))
    return state.SkipWithError("A's memory did not settle or its peak could not be reset");
  const double before = http_load::memory_mib(pids, "VmRSS");
  const double anon_before = http_load::memory_mib(pids, "RssAnon");
  bool served = false;
  for (auto _ : state) served = serve_by(way);
  if (!served) return state.SkipWithError("the blocks were not all served");
  state.counters["rss_before_mib"] = before;
  state.counters["anon_before_mib"] = anon_before;
  state.counters["peak_rss_mib"] = http_load::memory_mib(pids, "VmHWM");
  state.counters["rss_after_load_mib"] = http_load::memory_mib(pids, "VmRSS");
  state.counters["anon_after_load_mib"] = http_load::memory_mib(pids, "RssAnon");
  std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
  state.counters["rss_after_idle_mib"] = http_load::memory_mib(pids, "VmRSS");
  state.counters["anon_after_idle_mib"] = http_load::memory_mib(pids, "RssAnon");
}
BENCHMARK(BM_AnswerMemory)->DenseRange(p2p, zmq)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace answer_memory
