// get_blocks_fast of 1,000 blocks over ZeroMQ: a REQ client in the same
// process asks the node's server for the blocks of a fake chain and waits for
// the whole reply (parse of the request, chain reads, the JSON of every block,
// the send and the receive).
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <memory>
#include <string>

#include "misc_log_ex.h"
#include "net/zmq_utils.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/core_test_support.h"
#include "rpc/daemon_handler.h"
#include "rpc/zmq_server.h"
#include "support/chain_fixture.h"
#include "support/hex_text.h"

namespace {

struct no_peers final : nodara::rpc::i_daemon_peers {
  explicit no_peers(core_test::recording_protocol& p) : m_protocol(p) {}
  nodara::i_nodara_protocol& protocol() override { return m_protocol; }
  std::size_t public_connections_count() override { return 0; }
  std::size_t public_outgoing_connections_count() override { return 0; }
  std::size_t public_white_peers_count() override { return 0; }
  std::size_t public_gray_peers_count() override { return 0; }
  core_test::recording_protocol& m_protocol;
};

void get_blocks_fast_1000(benchmark::State& state) {
  mlog_set_log("*:FATAL");
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  fixture.add_blocks(1000);
  core_test::core_harness h;
  if (!h.start({}, &fixture.options())) {
    state.SkipWithError("the core did not start");
    return;
  }
  core_test::sync_core(*h.core, fixture, 1, fixture.height());
  no_peers peers(h.protocol);
  nodara::rpc::DaemonHandler handler(*h.core, peers, false);
  nodara::rpc::ZmqServer server(handler, false);
  server.init_rpc("127.0.0.1", "");
  server.run();

  void* context = zmq_ctx_new();
  void* client = zmq_socket(context, ZMQ_REQ);
  zmq_connect(client, server.rpc_endpoint().c_str());
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"get_blocks_fast","params":{"block_ids":[")" +
      test_support::hex(nodara::get_block_hash(fixture.block_at(0))) + R"("],"start_height":1,"prune":false}})";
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
BENCHMARK(get_blocks_fast_1000)->Unit(benchmark::kMillisecond);

}  // namespace
