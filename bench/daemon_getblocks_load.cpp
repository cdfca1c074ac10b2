// "/getblocks.bin" of 1,000 blocks served by a kavreld process to 1, 8 and 64
// concurrent clients (wrk, 10 s each), beside nginx (2 worker processes, as
// the node has 2 RPC threads) serving a file as large as the node's answer to
// the same clients. The node serves a copy of a store holding a chain the
// fixture built (1,000 blocks above genesis): the second argument 0 for
// blocks of miner transactions alone, 1 for blocks that each hold
// TRANSFERS_PER_BLOCK transfers after the blocks that fund them. The request
// is a wallet's first one (its history is the genesis hash alone, pruned
// blobs), and its answer is checked to hold the 1,000 blocks before the load
// starts. Each run starts
// its own server, so that its peak memory is that run's. Counters:
//   requests_per_second  wrk's figure (a run with socket errors or non-2xx
//                        answers is reported as an error instead)
//   rss_before_mib       the server's resident memory just before the load,
//                        once it holds still (the node builds its proof-of-
//                        work cache after it starts answering)
//   peak_rss_mib         its peak (VmHWM, reset just before the load)
//                        during the load
//   server_cores_busy    the server's processor time during the load over
//                        its length (2: both its cores busy throughout)
//   rss_after_idle_mib   its resident memory once it was idle for IDLE_SECONDS
//                        after the load (the node gives the free pages of
//                        large answers back after 10 s without one)
//   answer_bytes         the body's size
//   first_answer_ms      the node's first answer since its start, before
//                        the load (each block hashed against its recorded
//                        id; later answers find them checked)
// nginx's memory and time are summed over its master and workers.
// The ratios node/nginx are the figures. Run by hand, the servers and wrk on
// cores of their own and repeated (medians), e.g.
//   KAVREL_BENCH_CLIENT_CPUS=6-9 taskset -c 4,5 build/bench/bench_daemon
//     --benchmark_filter=GetBlocks --benchmark_repetitions=5
// (one command).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/kavreld_process.h"
#include "http_load.h"
#include "node_on_store_copy.h"
#include "nodara_basic/nodara_format_utils.h"
#include "storages/portable_storage.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

// Named, not anonymous: the daemon benchmarks compile in one batch.
namespace getblocks_load {

constexpr std::uint64_t BLOCKS = 1000;
constexpr std::size_t TRANSFERS_PER_BLOCK = 2;
constexpr int WRK_SECONDS = 10;
constexpr int WRK_THREADS = 4;
constexpr int NGINX_WORKERS = 2;
constexpr int IDLE_SECONDS = 15;
const std::string NODE_IP = "127.39.11.1";
constexpr std::uint16_t NODE_RPC_PORT = 18081;

// A chain, accepted once; its store is what every node serves.
struct accepted_chain {
  explicit accepted_chain(bool with_transfers) {
    test_support::cheap_pow_hash_scope cheap;
    if (with_transfers) {
      fixture.add_blocks_with_transfers(BLOCKS, TRANSFERS_PER_BLOCK);
      fixture.pop_blocks(static_cast<std::size_t>(fixture.height() - 1 - BLOCKS));
    } else {
      fixture.add_blocks(BLOCKS);
    }
    node = std::make_unique<test_support::chain_node>(fixture);
    node->catch_up(fixture);
  }
  test_support::chain_fixture fixture;
  std::unique_ptr<test_support::chain_node> node;
};

// The chain of the benchmark being run (its second argument); one is built
// at a time, the other dropped.
int current_kind = 0;
const accepted_chain& chain() {
  static std::unique_ptr<accepted_chain> made;
  static int made_kind = -1;
  if (made_kind != current_kind) {
    made.reset();
    made = std::make_unique<accepted_chain>(current_kind != 0);
    made_kind = current_kind;
  }
  return *made;
}

// Written with the document itself rather than the call's structures, whose
// key maps would double this file's compile time.
std::string request_body() {
  const crypto::hash genesis = nodara::get_block_hash(chain().fixture.block_at(0));
  lattis::serialization::portable_storage doc;
  doc.set_value("block_ids", std::string(reinterpret_cast<const char*>(&genesis), sizeof(genesis)), nullptr);
  doc.set_value("start_height", std::uint64_t(0), nullptr);
  doc.set_value("prune", true, nullptr);
  lattis::byte_slice body;
  doc.store_to_binary(body);
  return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

// The body of a 200 answer; empty for any other.
std::string body_of_ok(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  if (response.compare(0, 12, "HTTP/1.1 200") != 0 || end == std::string::npos) return {};
  return response.substr(end + 4);
}

bool holds_all_blocks(const std::string& body) {
  lattis::serialization::portable_storage doc;
  std::string status;
  if (!doc.load_from_binary({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}) ||
      !doc.get_value("status", status, nullptr) || status != "OK")
    return false;
  lattis::serialization::hsection block = nullptr;
  const lattis::serialization::harray array = doc.get_first_section("blocks", block, nullptr);
  if (!array || !block) return false;
  std::uint64_t blocks = 1;
  while (doc.get_next_section(array, block)) ++blocks;
  return blocks == BLOCKS;
}

std::uint64_t height_of_node() {
  const std::string answer = daemon_test::http_post(NODE_IP, NODE_RPC_PORT, "/get_height", "{}");
  const std::size_t at = answer.find("\"height\":");
  return at == std::string::npos ? 0 : std::stoull(answer.substr(at + 9));
}

std::vector<std::string> node_options(const std::string& data) {
  std::vector<std::string> args = daemon_test::loopback_node(NODE_IP, data);
  for (const char* arg : {"--keep-fakechain", "--fixed-difficulty", "1", "--check-updates", "disabled",
                          "--disable-dns-checkpoints", "--rpc-max-connections-per-private-ip", "64"})
    args.emplace_back(arg);
  return args;
}

// A kavreld serving a copy of the chain's store, stopped when it goes.
class serving_node {
 public:
  serving_node() : m_node(chain().node->store_environment(), node_options) {
    m_ready = m_node.started() &&
              daemon_test::wait_until([] { return height_of_node() == BLOCKS + 1; }, std::chrono::seconds(60));
  }

  bool ready() const { return m_ready; }
  pid_t pid() const { return m_node.pid(); }
  std::string url() const { return "http://" + NODE_IP + ":" + std::to_string(NODE_RPC_PORT) + "/getblocks.bin"; }
  std::string fetch() const {
    return body_of_ok(daemon_test::http_post(NODE_IP, NODE_RPC_PORT, "/getblocks.bin", request_body()));
  }

 private:
  bench_support::node_on_store_copy m_node;
  bool m_ready = false;
};

// The node's answer on the current chain, which nginx serves as its file.
const std::string& node_answer() {
  static std::string answers[2];
  static bool fetched[2] = {false, false};
  if (!fetched[current_kind]) {
    const serving_node node;
    answers[current_kind] = node.ready() ? node.fetch() : std::string();
    fetched[current_kind] = true;
  }
  return answers[current_kind];
}

// wrk's load on `url` with the state's number of connections, and the
// memory of `pids` before it (once settled) and at its peak during it.
void measure(benchmark::State& state, const std::string& url, const std::string& script,
             const std::vector<pid_t>& pids) {
  if (!http_load::wait_memory_settled(pids, std::chrono::seconds(60)) || !http_load::reset_peaks(pids)) {
    state.SkipWithError("the server's memory did not settle or its peak could not be reset");
    return;
  }
  const double before = http_load::memory_mib(pids, "VmRSS");
  const double cpu_before = http_load::cpu_seconds(pids);
  http_load::wrk_result result;
  for (auto _ : state)
    result = http_load::run_wrk(url, {static_cast<int>(state.range(0)), WRK_THREADS, WRK_SECONDS, script});
  const double busy = (http_load::cpu_seconds(pids) - cpu_before) / WRK_SECONDS;
  if (!result.clean) {
    state.SkipWithError(("wrk: " + result.output).c_str());
    return;
  }
  state.counters["requests_per_second"] = result.requests_per_second;
  state.counters["rss_before_mib"] = before;
  state.counters["peak_rss_mib"] = http_load::memory_mib(pids, "VmHWM");
  state.counters["server_cores_busy"] = busy;
  state.counters["answer_bytes"] = static_cast<double>(node_answer().size());
  std::this_thread::sleep_for(std::chrono::seconds(IDLE_SECONDS));
  state.counters["rss_after_idle_mib"] = http_load::memory_mib(pids, "VmRSS");
}

// 1, 8 and 64 clients on the chain of miner transactions, then on the one
// of transfers: one chain is built at a time.
void clients_on_each_chain(benchmark::internal::Benchmark* b) {
  for (const int kind : {0, 1})
    for (const int clients : {1, 8, 64}) b->Args({clients, kind});
}

void BM_GetBlocksNode(benchmark::State& state) {
  current_kind = static_cast<int>(state.range(1));
  if (!holds_all_blocks(node_answer())) {
    state.SkipWithError("the node's answer does not hold the chain's blocks");
    return;
  }
  const serving_node node;
  const std::string dir = http_load::make_folder();
  if (!node.ready() || dir.empty()) {
    state.SkipWithError("the node did not serve the chain");
    return;
  }
  const auto asked = std::chrono::steady_clock::now();
  if (!holds_all_blocks(node.fetch())) {
    state.SkipWithError("the node's first answer does not hold the chain's blocks");
    http_load::remove_folder(dir);
    return;
  }
  const std::chrono::duration<double, std::milli> first_answer = std::chrono::steady_clock::now() - asked;
  measure(state, node.url(), http_load::post_script(dir, request_body(), "application/octet-stream"), {node.pid()});
  state.counters["first_answer_ms"] = first_answer.count();
  http_load::remove_folder(dir);
}
BENCHMARK(BM_GetBlocksNode)->Apply(clients_on_each_chain)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_GetBlocksNginx(benchmark::State& state) {
  current_kind = static_cast<int>(state.range(1));
  if (node_answer().empty()) {
    state.SkipWithError("no answer of the node to serve");
    return;
  }
  const http_load::nginx_static_file nginx(node_answer(), NGINX_WORKERS, NODE_IP);
  if (!nginx.started() ||
      !daemon_test::wait_until([&] { return nginx.pids().size() == NGINX_WORKERS + 1; }, std::chrono::seconds(10))) {
    state.SkipWithError("nginx did not start");
    return;
  }
  measure(state, nginx.url(), "", nginx.pids());
}
BENCHMARK(BM_GetBlocksNginx)->Apply(clients_on_each_chain)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace getblocks_load
