// What the RPC round trip adds to mining a block: 50 blocks, each taken by
// get_block_template and handed back by submit_block as JSON-RPC over HTTP on
// 127.0.0.1, beside the core's get_block_template and handle_block_found
// called directly for the same 50 blocks. Each run starts from a fresh
// regtest chain of the fixture (cheap proof of work, so the template's own
// nonce passes and no search is timed); the ratio of the two times is the
// figure, the goal a round trip of at most 1.5 times the direct calls.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "net/jsonrpc_structs.h"
#include "serialization/keyvalue_struct_io.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_core/main_seed.h"
#include "rpc/rpc_server_test_support.h"
#include "shared_core_clock.h"

namespace {

constexpr std::size_t BLOCKS = 50;
constexpr std::chrono::milliseconds HTTP_TIMEOUT{60000};

// A fresh chain with its unrestricted RPC server, built outside the timing.
struct mining_node {
  mining_node() : server(node, false, {"--rpc-ssl", "disabled"}) {
    client.set_server("127.0.0.1", std::to_string(server.front.get_binded_port()), std::nullopt,
                      lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled));
    address = nodara::get_account_address_as_str(nodara::FAKECHAIN, false, node.fixture.account(0).address());
  }
  std::uint64_t height() { return node.core().get_current_blockchain_height(); }

  std::shared_ptr<lattis::scoped_test_clock> clock = bench_support::shared_core_clock();
  rpc_test::chain_node node{*clock};
  rpc_test::rpc_server server;
  lattis::net_utils::http::http_simple_client client;
  std::string address;
};

template <typename Result>
bool json_rpc(mining_node& n, const std::string& method, const std::string& params, Result& result) {
  const std::string body = R"({"jsonrpc":"2.0","id":0,"method":")" + method + R"(","params":)" + params + "}";
  const lattis::net_utils::http::http_response_info* reply = nullptr;
  if (!n.client.invoke("/json_rpc", "POST", body, HTTP_TIMEOUT, &reply) || reply == nullptr ||
      reply->m_status_code != 200)
    return false;
  lattis::json_rpc::response<Result, lattis::json_rpc::error> parsed;
  if (!lattis::serialization::load_struct_from_json(parsed, reply->m_body)) return false;
  result = parsed.result;
  return parsed.error.code == 0;
}

bool mine_over_rpc(mining_node& n) {
  const std::string template_params = R"({"wallet_address":")" + n.address + "\"}";
  for (std::size_t i = 0; i < BLOCKS; ++i) {
    nodara::COMMAND_RPC_GETBLOCKTEMPLATE::response_t tmpl;
    if (!json_rpc(n, "get_block_template", template_params, tmpl)) return false;
    nodara::COMMAND_RPC_SUBMITBLOCK::response_t submitted;
    if (!json_rpc(n, "submit_block", R"([")" + tmpl.blocktemplate_blob + "\"]", submitted)) return false;
  }
  return true;
}

bool mine_directly(mining_node& n) {
  nodara::core& core = n.node.core();
  const nodara::account_public_address address = n.node.fixture.account(0).address();
  for (std::size_t i = 0; i < BLOCKS; ++i) {
    nodara::block b;
    nodara::difficulty_type difficulty;
    std::uint64_t height = 0, reward = 0, seed_height = 0;
    crypto::hash seed{};
    if (!core.get_block_template(b, address, difficulty, height, reward, {}, seed_height, seed)) return false;
    nodara::block_verification_context bvc;
    if (!core.handle_block_found(b, bvc) || bvc.m_verification_failed) return false;
  }
  return true;
}

void time_mining(benchmark::State& state, bool (*mine)(mining_node&)) {
  mlog_set_log("*:FATAL");
  // The cheap proof of work needs no RandomX cache: keying one for every
  // fresh chain would only load the machine while either side is timed.
  nodara::set_main_seed_hook_for_tests([](const crypto::hash&) {});
  for (auto _ : state) {
    state.PauseTiming();
    auto n = std::make_unique<mining_node>();
    if (!n->server.inited) {
      state.SkipWithError("the RPC server did not start");
      break;
    }
    const std::uint64_t start = n->height();
    state.ResumeTiming();
    const bool mined = mine(*n);
    state.PauseTiming();
    if (!mined || n->height() != start + BLOCKS) {
      state.SkipWithError("a block was not mined");
      break;
    }
    n.reset();
    state.ResumeTiming();
  }
  state.counters["blocks"] = static_cast<double>(BLOCKS);
  nodara::set_main_seed_hook_for_tests(nullptr);
}

void BM_Mine50BlocksOverJsonRpc(benchmark::State& state) { time_mining(state, mine_over_rpc); }
BENCHMARK(BM_Mine50BlocksOverJsonRpc)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Mine50BlocksByCoreCalls(benchmark::State& state) { time_mining(state, mine_directly); }
BENCHMARK(BM_Mine50BlocksByCoreCalls)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
