// A node syncing a 5,000-block regression-test chain from another kavreld over
// loopback, beside the same blocks accepted in-process by one chain in
// batches of 100 on kavreld's default 4 preparing threads (the work a syncing
// node cannot avoid): the ratio of the two is what the peer-to-peer path, the
// protocol handler and the process add (goal: at most 1.5). Both verify
// every block's proof-of-work hash (RandomX).
//   BM_InProcessAcceptance   the chain fed the blocks directly
//   BM_LoopbackSync          B started with A as its only peer, until B's
//                            height is A's (B's start-up included)
// A serves the in-process chain's store, copied into its data folder.
#include <benchmark/benchmark.h>

#include <lmdb.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "daemon/kavreld_process.h"
#include "nodara_core/incoming_batch.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"

namespace {

using test_support::chain_fixture;
using test_support::chain_node;

constexpr std::uint64_t BLOCKS = 5000;
constexpr std::uint64_t BATCH = 100;
// kavreld's default number of threads preparing a batch's hashes.
constexpr std::uint64_t PREPARING_THREADS = 4;
const std::string IP_A = "127.39.10.1";
const std::string IP_B = "127.39.10.2";

const chain_fixture& chain() {
  static const std::unique_ptr<chain_fixture> made = [] {
    auto f = std::make_unique<chain_fixture>();
    f->add_blocks(BLOCKS);
    return f;
  }();
  return *made;
}

// The chain after acceptance; kept for A's store.
std::unique_ptr<chain_node>& accepted() {
  static std::unique_ptr<chain_node> node;
  return node;
}

bool accept_all(chain_node& node, const chain_fixture& f) {
  for (std::uint64_t from = 1; from < f.height(); from += BATCH) {
    const std::uint64_t to = std::min(from + BATCH, f.height());
    nodara::incoming_batch batch(node.chain(), test_support::block_entries(f, from, to), /*force_sync=*/true);
    if (!batch.prepared()) return false;
    for (std::uint64_t h = from; h < to; ++h) {
      nodara::block_verification_context bvc{};
      nodara::pool_supplement none;
      batch.add(f.block_at(h), bvc, none);
      if (bvc.m_verification_failed) return false;
    }
    batch.end();
  }
  return true;
}

void BM_InProcessAcceptance(benchmark::State& state) {
  const chain_fixture& f = chain();
  for (auto _ : state) {
    state.PauseTiming();
    accepted() = std::make_unique<chain_node>(f);
    accepted()->chain().set_user_options(PREPARING_THREADS, true, BATCH, nodara::db_nosync, false);
    state.ResumeTiming();
    if (!accept_all(*accepted(), f)) state.SkipWithError("a block was refused");
  }
  state.counters["blocks"] = static_cast<double>(BLOCKS);
}
BENCHMARK(BM_InProcessAcceptance)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::uint64_t height_of(const std::string& ip) {
  const std::string answer = daemon_test::http_post(ip, 18081, "/get_height", "{}");
  const std::size_t at = answer.find("\"height\":");
  return at == std::string::npos ? 0 : std::stoull(answer.substr(at + 9));
}

std::vector<std::string> node_options(const std::string& ip, const std::string& data, const std::string& peer) {
  return {"--regtest", "--keep-fakechain", "--fixed-difficulty", "1", "--non-interactive", "--data-dir", data,
          "--p2p-bind-ip", ip, "--rpc-bind-ip", ip, "--zmq-rpc-bind-ip", ip, "--rpc-ssl", "disabled", "--no-igd",
          "--check-updates", "disabled", "--disable-dns-checkpoints", "--max-connections-per-ip", "16",
          "--add-exclusive-node", peer};
}

void BM_LoopbackSync(benchmark::State& state) {
  if (!accepted()) {
    state.SkipWithError("needs BM_InProcessAcceptance's store");
    return;
  }
  const std::uint64_t top = chain().height();
  for (auto _ : state) {
    state.PauseTiming();
    test_support::temp_dir home;
    const std::string a_data = home / "a";
    ::mkdir(a_data.c_str(), 0700);
    ::mkdir((a_data + "/fake").c_str(), 0700);
    ::mkdir((a_data + "/fake/lmdb").c_str(), 0700);
    if (mdb_env_copy(accepted()->store_environment(), (a_data + "/fake/lmdb").c_str()) != 0) {
      state.SkipWithError("the store did not copy");
      break;
    }
    // A's only peer is an address nobody serves: it waits for B alone.
    daemon_test::kavreld a(home, node_options(IP_A, a_data, "127.0.0.1:1"));
    if (!daemon_test::wait_until([&] { return height_of(IP_A) == top; }, std::chrono::seconds(120))) {
      state.SkipWithError("A did not serve the stored chain");
      break;
    }
    state.ResumeTiming();
    daemon_test::kavreld b(home, node_options(IP_B, home / "b", IP_A + ":18080"));
    const bool synced = daemon_test::wait_until([&] { return height_of(IP_B) == top; }, std::chrono::seconds(600));
    state.PauseTiming();
    if (!synced) state.SkipWithError("B did not reach A's height");
    b.signal(SIGTERM);
    a.signal(SIGTERM);
    b.wait();
    a.wait();
    state.ResumeTiming();
  }
  state.counters["blocks"] = static_cast<double>(BLOCKS);
}
BENCHMARK(BM_LoopbackSync)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
