// get_blocks_fast of 1,000 blocks over ZeroMQ beside "/getblocks.bin" of the
// same blocks over HTTP, in one run on one fake chain. The ZeroMQ side: a REQ
// client in the same process asks the node's server and waits for the whole
// reply (parse of the request, chain reads, the JSON of every block, the send
// and the receive). The HTTP side: a client with a kept connection posts the
// binary request to the node's RPC server and reads the whole binary answer.
// The ZeroMQ answer's two halves, on the same chain without the transport:
//   get_blocks_fast_1000_read_held   the walk over the store that copies the
//                                    blocks, while the store's read is held
//                                    (what a growth of the map waits for)
//   get_blocks_fast_1000_parse       the parse of those copies for the
//                                    JSON, after the read has ended
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <memory>
#include <string>

#include "daemon_handler_peers.h"
#include "fixture_chain_core.h"
#include "net/http_client.h"
#include "serialization/keyvalue_serialization.h"
#include "serialization/keyvalue_struct_io.h"
#include "log/misc_log_ex.h"
#include "net/zmq_utils.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/core_test_support.h"
#include "rpc/core_rpc_server_commands.h"
#include "rpc/zmq_daemon_handler.h"
#include "rpc/rpc_server_test_support.h"
#include "rpc/zmq_blocks_fast_copies.h"
#include "rpc/zmq_server.h"
#include "support/chain_fixture.h"
#include "support/hex_text.h"

namespace {

constexpr std::size_t DOWNLOAD_BLOCKS = 1000;
constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{60000};

using bench_support::no_peers;

// A core holding DOWNLOAD_BLOCKS blocks of the fixture after its genesis block.
struct download_chain_core : bench_support::fixture_chain_core {
  download_chain_core() : fixture_chain_core([](test_support::chain_fixture& f) { f.add_blocks(DOWNLOAD_BLOCKS); }) {}
};

void get_blocks_fast_1000_zmq(benchmark::State& state) {
  mlog_set_log("*:FATAL");
  download_chain_core chain;
  if (!chain.started) {
    state.SkipWithError("the core did not start");
    return;
  }
  no_peers peers(chain.h.protocol);
  nodara::rpc::DaemonHandler handler(*chain.h.core, peers, false);
  nodara::rpc::ZmqServer server(handler, false);
  server.init_rpc("127.0.0.1", "");
  server.run();

  void* context = zmq_ctx_new();
  void* client = zmq_socket(context, ZMQ_REQ);
  zmq_connect(client, server.rpc_endpoint().c_str());
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"get_blocks_fast","params":{"block_ids":[")" +
      test_support::hex(nodara::get_block_hash(chain.fixture.block_at(0))) + R"("],"start_height":1,"prune":false}})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    zmq_send(client, request.data(), request.size(), 0);
    const expect<std::string> reply = net::zmq::receive(client);
    bytes = reply ? reply->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  const int linger = 0;
  zmq_setsockopt(client, ZMQ_LINGER, &linger, sizeof(linger));
  zmq_close(client);
  zmq_ctx_term(context);
  server.stop();
}
BENCHMARK(get_blocks_fast_1000_zmq)->Unit(benchmark::kMillisecond);

// The copies of the chain's blocks after its genesis block, as the walk makes
// them; `keep_going` false when the walk failed (reported as the error).
std::vector<nodara::rpc::copied_block> copy_download_blocks(const download_chain_core& chain, bool& keep_going) {
  nodara::rpc::served_blocks_copier copier(false, DOWNLOAD_BLOCKS);
  std::uint64_t total_height = 0, start_height = 0;
  keep_going = chain.h.core->get_blockchain_storage().serve_blockchain_supplement(
                   1, {}, false, DOWNLOAD_BLOCKS, 20000, total_height, start_height, copier) ==
               nodara::supplement_served::served;
  return std::move(copier.blocks);
}

void get_blocks_fast_1000_read_held(benchmark::State& state) {
  mlog_set_log("*:FATAL");
  const download_chain_core chain;
  if (!chain.started) return state.SkipWithError("the core did not start");
  for (auto _ : state) {
    bool walked = false;
    const std::vector<nodara::rpc::copied_block> copies = copy_download_blocks(chain, walked);
    if (!walked || copies.size() != DOWNLOAD_BLOCKS) return state.SkipWithError("the walk failed");
    benchmark::DoNotOptimize(copies.data());
  }
}
BENCHMARK(get_blocks_fast_1000_read_held)->Unit(benchmark::kMillisecond);

void get_blocks_fast_1000_parse(benchmark::State& state) {
  mlog_set_log("*:FATAL");
  const download_chain_core chain;
  if (!chain.started) return state.SkipWithError("the core did not start");
  bool walked = false;
  const std::vector<nodara::rpc::copied_block> copies = copy_download_blocks(chain, walked);
  if (!walked) return state.SkipWithError("the walk failed");
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<nodara::rpc::copied_block> parsed = copies;
    std::vector<nodara::rpc::block_with_transactions> blocks;
    std::vector<std::vector<std::vector<std::uint64_t>>> indices;
    state.ResumeTiming();
    if (!nodara::rpc::parse_copied_blocks(parsed, false, blocks, indices).empty())
      return state.SkipWithError("a copy did not parse");
    benchmark::DoNotOptimize(blocks.data());
  }
}
BENCHMARK(get_blocks_fast_1000_parse)->Unit(benchmark::kMillisecond);

void getblocks_bin_1000_http(benchmark::State& state) {
  mlog_set_log("*:FATAL");
  download_chain_core chain;
  if (!chain.started) {
    state.SkipWithError("the core did not start");
    return;
  }
  rpc_test::node_double p2p;
  nodara::core_rpc_server server(*chain.h.core, p2p);
  nodara::rpc_http_front front(server);
  if (!front.init(rpc_test::server_options({"--data-dir", chain.h.dir.path(), "--rpc-ssl", "disabled"}), false, "",
                  false, "", {}) ||
      !front.run(2, false)) {
    state.SkipWithError("the RPC server did not start");
    return;
  }
  nodara::COMMAND_RPC_GET_BLOCKS_FAST::request req{};
  req.block_ids.push_back(nodara::get_block_hash(chain.fixture.block_at(0)));
  req.start_height = 1;
  lattis::byte_slice body;
  lattis::serialization::store_struct_to_binary(req, body, 16384);
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());

  lattis::net_utils::http::http_simple_client client;
  client.set_server("127.0.0.1", std::to_string(front.get_binded_port()), std::nullopt,
                    lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const lattis::net_utils::http::http_response_info* reply = nullptr;
    if (!client.invoke("/getblocks.bin", "POST", text, DOWNLOAD_TIMEOUT, &reply) || reply == nullptr ||
        reply->m_status_code != 200) {
      state.SkipWithError("/getblocks.bin failed");
      break;
    }
    bytes = reply->m_body.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  front.send_stop_signal();
  front.timed_wait_server_stop(10000);
}
BENCHMARK(getblocks_bin_1000_http)->Unit(benchmark::kMillisecond);

}  // namespace
