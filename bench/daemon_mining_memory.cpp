// Resident memory of a regtest kavreld (fixed difficulty 1, RandomX in light
// mode) mining 1,000 blocks through generateblocks, 20 blocks a call: its
// anonymous resident memory (the store's file-backed pages do not count)
// after the first 200 blocks and after each further 200. Mining must not grow
// it: the figure is the growth from 200 to 1,000 blocks, the goal a few MiB
// at most. Every thread that hashes a block keeps a RandomX machine of some
// 2 MiB; with --max-concurrency 2 the compute pool has one worker beside the
// waiting RPC thread, so both have theirs long before the first sample
// (with a pool of one worker per core, a worker's first job can come late).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "daemon/kavreld_process.h"
#include "nodara_basic/nodara_basic_impl.h"

namespace {

const std::string MINING_NODE_IP = "127.39.11.1";
constexpr int MINED_BLOCKS = 1000;
constexpr int BLOCKS_PER_CALL = 20;
constexpr int WARM_UP_BLOCKS = 200;
constexpr int BLOCKS_PER_SAMPLE = 200;

// RssAnon of the process in MiB; -1 when it cannot be read.
double anonymous_resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
  return -1;
}

std::string miner_address() {
  nodara::account_public_address address;
  crypto::secret_key spend, view;
  crypto::generate_keys(address.spend_public_key, spend);
  crypto::generate_keys(address.view_public_key, view);
  return nodara::get_account_address_as_str(nodara::FAKECHAIN, false, address);
}

bool generate(const std::string& address, int blocks) {
  const std::string body = R"({"jsonrpc":"2.0","id":0,"method":"generateblocks","params":{"amount_of_blocks":)" +
                           std::to_string(blocks) + R"(,"wallet_address":")" + address + "\"}}";
  return daemon_test::http_post(MINING_NODE_IP, 18081, "/json_rpc", body).find("\"status\": \"OK\"") !=
         std::string::npos;
}

void BM_GenerateBlocksResidentMemory(benchmark::State& state) {
  const std::string address = miner_address();
  for (auto _ : state) {
    test_support::temp_dir home;
    std::vector<std::string> options = daemon_test::loopback_node(MINING_NODE_IP, home / "data");
    options.insert(options.end(), {"--fixed-difficulty", "1", "--max-concurrency", "2"});
    daemon_test::kavreld node(home, options);
    if (!daemon_test::wait_until([&] { return generate(address, 0); }, std::chrono::seconds(120))) {
      state.SkipWithError("the node did not take generateblocks");
      break;
    }
    double warm = 0;
    for (int mined = 0; mined < MINED_BLOCKS; mined += BLOCKS_PER_CALL) {
      if (!generate(address, BLOCKS_PER_CALL)) {
        state.SkipWithError("generateblocks failed");
        break;
      }
      const int now = mined + BLOCKS_PER_CALL;
      if (now % BLOCKS_PER_SAMPLE != 0) continue;
      const double rss = anonymous_resident_mib(node.pid());
      state.counters["rss_anon_MiB_at_" + std::to_string(now)] = rss;
      if (now == WARM_UP_BLOCKS) warm = rss;
      if (now == MINED_BLOCKS) state.counters["growth_MiB"] = rss - warm;
    }
    node.signal(SIGTERM);
    node.wait();
  }
  state.counters["blocks"] = MINED_BLOCKS;
}
BENCHMARK(BM_GenerateBlocksResidentMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
