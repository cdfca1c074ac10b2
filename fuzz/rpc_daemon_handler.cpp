// Request texts through the ZeroMQ method dispatch and handlers, on a small
// chain of fake-network blocks with a transaction in the pool, in both modes.
// The first byte picks restricted mode; the rest is the request. Whatever the
// text, the answer is one complete JSON-RPC reply.
//
// Two methods are left out: one changes the process's log levels (a fuzzer
// turning on trace logging only slows itself down) and one starts miner
// threads for a valid address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "check.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "rpc/zmq_daemon_handler.h"
#include "support/chain_fixture.h"

namespace {

using fuzz_support::check;

struct quiet_peers final : nodara::rpc::i_daemon_peers {
  explicit quiet_peers(core_test::recording_protocol& p) : protocol_(p) {}
  nodara::i_nodara_protocol& protocol() override { return protocol_; }
  std::size_t public_connections_count() override { return 2; }
  std::size_t public_outgoing_connections_count() override { return 1; }
  std::size_t public_white_peers_count() override { return 0; }
  std::size_t public_gray_peers_count() override { return 0; }
  core_test::recording_protocol& protocol_;
};

struct handler_node {
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  core_test::core_harness h;
  std::unique_ptr<quiet_peers> peers;
  std::unique_ptr<nodara::rpc::DaemonHandler> open;
  std::unique_ptr<nodara::rpc::DaemonHandler> restricted;

  handler_node() {
    mlog_set_log("*:FATAL");
    fixture.add_blocks_until_spendable(0);
    check(h.start({}, &fixture.options()));
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
    const nodara::transaction tx = fixture.transfer(0, 1, 1000000000000);
    nodara::tx_verification_context tvc{};
    check(h.core->handle_incoming_tx(nodara::tx_to_blob(tx), tvc, nodara::relay_method::fluff, false));
    h.protocol.synchronized = true;
    peers = std::make_unique<quiet_peers>(h.protocol);
    open = std::make_unique<nodara::rpc::DaemonHandler>(*h.core, *peers, false);
    restricted = std::make_unique<nodara::rpc::DaemonHandler>(*h.core, *peers, true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static handler_node* node = new handler_node();  // lives for the run: a chain costs signatures
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.find("set_log_level") != std::string::npos || text.find("start_mining") != std::string::npos) return 0;
  nodara::rpc::DaemonHandler& handler = (data[0] & 1) ? *node->restricted : *node->open;
  const lattis::byte_slice reply = handler.handle(std::move(text));
  rapidjson::Document doc;
  doc.Parse(reinterpret_cast<const char*>(reply.data()), reply.size());
  check(!doc.HasParseError() && doc.IsObject() && doc.HasMember("jsonrpc") && doc.HasMember("id"));
  check(doc.HasMember("result") != doc.HasMember("error"));
  return 0;
}
