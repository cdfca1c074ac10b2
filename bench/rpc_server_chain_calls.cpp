// Three chain calls of the RPC server, the first and the last each beside its
// own anchor in one run:
//
// - "/get_blocks.bin" answering 1,000 fixture blocks (one in ten with two
//   RingCT transfers) through the server's request map (load of the binary
//   request, the handler with its output index look-ups, the binary store of
//   the answer), beside the chain's own supplement query for the same
//   blocks. Goal: the request map, handler and store add at most 50%.
// - "getblock" through "/json_rpc" for each of the same blocks, by height and
//   by hash: the readers that parse a stored block and check it.
// - the amount-0 output distribution over a chain of 10,000 blocks, served
//   from the process-wide cache (warm) beside a fresh computation (the cache
//   emptied before each call, so it asks the chain for every block). Goal:
//   the cached answer at least 20 times faster.
//
// Both chains live on real stores in temporary folders, built one after the
// other before the first figure of their pair.
#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "fixture_chain_core.h"
#include "hex.h"
#include "serialization/keyvalue_struct_io.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "rpc/rpc_handler.h"
#include "rpc/rpc_server_test_support.h"
#include "support/chain_fixture.h"

namespace {

constexpr std::size_t SERVED_BLOCKS = 1000;            // the most one "/get_blocks.bin" answers
constexpr std::size_t TRANSFER_EVERY = 10;             // one block in ten carries transfers
constexpr std::size_t DISTRIBUTION_BLOCKS = 10000;
constexpr std::size_t MAX_TXS = 20000;                 // the handler's own bound on transactions per answer

using chain_core = bench_support::fixture_chain_core;

// Genesis plus SERVED_BLOCKS blocks, transfers in every TRANSFER_EVERY-th.
void build_served_chain(test_support::chain_fixture& f) {
  f.add_blocks_until_spendable(0, 2 * SERVED_BLOCKS / TRANSFER_EVERY);
  while (f.height() <= SERVED_BLOCKS) {
    if (f.height() % TRANSFER_EVERY == 0)
      f.add_block(1, f.transfers({{0, 2, 1000000}, {0, 3, 2000000}}));
    else
      f.add_block(1);
  }
}

void build_distribution_chain(test_support::chain_fixture& f) { f.add_blocks(DISTRIBUTION_BLOCKS - 1); }

// One chain at a time (the last released before the next is built): the
// benchmarks run in their order of registration, each pair on its chain.
chain_core& chain_built_by(void (*build)(test_support::chain_fixture&)) {
  static std::unique_ptr<chain_core> chain;
  static void (*built_by)(test_support::chain_fixture&) = nullptr;
  if (built_by != build) {
    chain.reset();
    chain = std::make_unique<chain_core>(build);
    built_by = build;
  }
  return *chain;
}

chain_core& blocks_chain() { return chain_built_by(build_served_chain); }
chain_core& distribution_chain() { return chain_built_by(build_distribution_chain); }

void get_blocks_bin_1000(benchmark::State& state) {
  chain_core& chain = blocks_chain();
  if (!chain.started) {
    state.SkipWithError("the core did not start");
    return;
  }
  rpc_test::node_double p2p;
  nodara::core_rpc_server server(*chain.h.core, p2p);
  if (!server.init(rpc_test::server_options({"--data-dir", chain.h.dir.path()}), false, false, "")) {
    state.SkipWithError("the RPC server did not start");
    return;
  }
  nodara::COMMAND_RPC_GET_BLOCKS_FAST::request req{};
  req.block_ids.push_back(nodara::get_block_hash(chain.fixture.block_at(0)));
  lattis::byte_slice body;
  lattis::serialization::store_struct_to_binary(req, body, 16384);
  const std::string text(reinterpret_cast<const char*>(body.data()), body.size());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto reply = rpc_test::call(server, "/get_blocks.bin", text);
    if (reply.m_status_code != 200) {
      state.SkipWithError("/get_blocks.bin failed");
      break;
    }
    bytes = reply.m_body.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(get_blocks_bin_1000)->Unit(benchmark::kMillisecond);

void chain_supplement_1000(benchmark::State& state) {
  chain_core& chain = blocks_chain();
  if (!chain.started) {
    state.SkipWithError("the core did not start");
    return;
  }
  const std::list<crypto::hash> ids{nodara::get_block_hash(chain.fixture.block_at(0))};
  std::size_t count = 0;
  for (auto _ : state) {
    std::vector<nodara::block_blob_entry> found;
    std::uint64_t total = 0;
    std::uint64_t start = 0;
    if (!chain.h.core->find_blockchain_supplement(0, ids, found, total, start, false, true, SERVED_BLOCKS,
                                                  MAX_TXS)) {
      state.SkipWithError("the supplement query failed");
      break;
    }
    count = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["blocks"] = static_cast<double>(count);
}
BENCHMARK(chain_supplement_1000)->Unit(benchmark::kMillisecond);

std::string block_id_hex(const nodara::block& b) {
  const crypto::hash id = nodara::get_block_hash(b);
  return lattis::hex::encode_string(id.data, sizeof(id.data));
}

// "getblock" through "/json_rpc" for each block of the chain in turn, by
// height (argument 0) or by hash (1): the parsing readers of stored blocks.
void getblock_json_1000(benchmark::State& state) {
  chain_core& chain = blocks_chain();
  if (!chain.started) return state.SkipWithError("the core did not start");
  rpc_test::node_double p2p;
  nodara::core_rpc_server server(*chain.h.core, p2p);
  if (!server.init(rpc_test::server_options({"--data-dir", chain.h.dir.path()}), false, false, ""))
    return state.SkipWithError("the RPC server did not start");
  const bool by_hash = state.range(0) == 1;
  std::vector<std::string> bodies;
  for (std::uint64_t h = 1; h <= SERVED_BLOCKS; ++h) {
    const std::string param = by_hash ? "\"hash\":\"" + block_id_hex(chain.fixture.block_at(h)) + "\""
                                      : "\"height\":" + std::to_string(h);
    bodies.push_back(R"({"jsonrpc":"2.0","id":"0","method":"getblock","params":{)" + param + "}}");
  }
  for (auto _ : state)
    for (const std::string& body : bodies) {
      const auto reply = rpc_test::call(server, "/json_rpc", body);
      if (reply.m_status_code != 200 || reply.m_body.find("\"blob\"") == std::string::npos)
        return state.SkipWithError("getblock failed");
      benchmark::DoNotOptimize(reply.m_body.data());
    }
  state.counters["blocks"] = static_cast<double>(bodies.size());
}
BENCHMARK(getblock_json_1000)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// One amount-0 distribution over the whole chain through the cache.
bool distribution(chain_core& chain, std::size_t& values) {
  nodara::core& core = *chain.h.core;
  const auto query = [&core](std::uint64_t amount, std::uint64_t from, std::uint64_t to, std::uint64_t& start,
                             std::vector<std::uint64_t>& d, std::uint64_t& base) {
    return core.get_output_distribution(amount, from, to, start, d, base);
  };
  const auto hash_at = [&core](std::uint64_t height) {
    return core.get_blockchain_storage().get_db().get_block_hash_from_height(height);
  };
  const std::uint64_t height = core.get_current_blockchain_height();
  const auto data = nodara::rpc::RpcHandler::get_output_distribution(query, 0, 0, height - 1, hash_at, false, height);
  values = data ? data->distribution.size() : 0;
  return data.has_value();
}

void distribution_10000_cached(benchmark::State& state) {
  chain_core& chain = distribution_chain();
  std::size_t values = 0;
  nodara::rpc::RpcHandler::reset_output_distribution_cache_for_test();
  if (!chain.started || !distribution(chain, values)) {
    state.SkipWithError("no distribution");
    return;
  }
  for (auto _ : state) {
    distribution(chain, values);
    benchmark::DoNotOptimize(values);
  }
  state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(distribution_10000_cached)->Unit(benchmark::kMicrosecond);

void distribution_10000_fresh(benchmark::State& state) {
  chain_core& chain = distribution_chain();
  std::size_t values = 0;
  if (!chain.started) {
    state.SkipWithError("the core did not start");
    return;
  }
  for (auto _ : state) {
    nodara::rpc::RpcHandler::reset_output_distribution_cache_for_test();
    distribution(chain, values);
    benchmark::DoNotOptimize(values);
  }
  state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(distribution_10000_fresh)->Unit(benchmark::kMicrosecond);

}  // namespace
