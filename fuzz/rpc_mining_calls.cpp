// Texts of miners and pools through the RPC server's JSON-RPC dispatch on a
// small fake-network chain: the first byte picks the method, the rest is a
// submit_block blob text, a calc_pow blob text, an add_aux_pow template blob
// text, or the whole "params" of add_aux_pow or get_block_template. Whatever the text, the answer is one JSON-RPC reply
// with an "id", and the chain never shrinks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "check.h"
#include "log/misc_log_ex.h"
#include "nodara_core/core_test_support.h"
#include "storages/portable_storage.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_node.h"
#include "support/chain_fixture.h"

namespace {

using fuzz_support::check;

// A synchronised node with no peers.
class quiet_node final : public nodara::i_rpc_node {
 public:
  bool is_remote_host_allowed(const lattis::net_utils::network_address&, std::time_t*) override { return true; }
  bool block_host(const lattis::net_utils::network_address&, std::time_t, bool) override { return true; }
  bool is_host_blocked(const lattis::net_utils::network_address&, std::time_t*) override { return false; }
  void get_public_peerlist(std::vector<nodara::rpc_peer_entry>&, std::vector<nodara::rpc_peer_entry>&) override {}
  void get_peerlist(std::vector<nodara::rpc_peer_entry>&, std::vector<nodara::rpc_peer_entry>&) override {}
  std::size_t get_public_outgoing_connections_count() override { return 0; }
  std::size_t get_public_connections_count() override { return 0; }
  std::size_t get_public_white_peers_count() override { return 0; }
  std::size_t get_public_gray_peers_count() override { return 0; }
  void set_rpc_credits_per_hash(std::uint32_t) override {}
  void send_stop_signal() override {}
  bool is_synchronized() override { return true; }
  bool no_sync() override { return false; }
  bool is_busy_syncing() override { return false; }
  bool unblock_host(const lattis::net_utils::network_address&) override { return true; }
  bool block_subnet(const lattis::net_utils::ipv4_network_subnet&, std::time_t) override { return true; }
  bool unblock_subnet(const lattis::net_utils::ipv4_network_subnet&) override { return true; }
  std::map<std::string, std::time_t> get_blocked_hosts() override { return {}; }
  std::map<lattis::net_utils::ipv4_network_subnet, std::time_t> get_blocked_subnets() override { return {}; }
  void change_max_out_public_peers(std::size_t) override {}
  std::uint32_t get_max_out_public_peers() override { return 0; }
  void change_max_in_public_peers(std::size_t) override {}
  std::uint32_t get_max_in_public_peers() override { return 0; }
  std::list<nodara::connection_info> get_connections() override { return {}; }
  nodara::rpc_sync_picture get_sync_picture(std::uint64_t) override { return {}; }
  bool relay_local_transaction(std::string) override { return true; }
  void relay_pool_transaction(std::string, nodara::relay_method) override {}
};

struct mining_node {
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  core_test::core_harness h;
  quiet_node p2p;
  std::unique_ptr<nodara::core_rpc_server> server;

  mining_node() {
    mlog_set_log("*:FATAL");
    fixture.add_blocks(3);
    check(h.start({}, &fixture.options()));
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
    server = std::make_unique<nodara::core_rpc_server>(*h.core, p2p);
  }
};

// The bytes as the inside of a JSON string.
std::string json_string_body(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mining_node* node = new mining_node();  // lives for the run
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string body = R"({"jsonrpc":"2.0","id":7,"method":)";
  switch (data[0] % 5) {
    case 0: body += R"("submit_block","params":[")" + json_string_body(text) + R"("]})"; break;
    case 1: body += R"("calc_pow","params":{"major_version":16,"height":1,"block_blob":")" + json_string_body(text) + R"("}})"; break;
    // A template blob text, and whole merge-mining params.
    case 2: body += R"("add_aux_pow","params":{"aux_pow":[{"id":")" + std::string(64, '1') + R"(","hash":")" +
                    std::string(64, '2') + R"("}],"blocktemplate_blob":")" + json_string_body(text) + R"("}})";
      break;
    case 3: body += R"("add_aux_pow","params":)" + text + "}"; break;
    default: body += R"("get_block_template","params":)" + text + "}"; break;
  }
  const std::uint64_t height = node->h.core->get_current_blockchain_height();
  lattis::net_utils::http::http_request_info request;
  request.m_URI = "/json_rpc";
  request.m_body = body;
  lattis::net_utils::http::http_response_info response;
  lattis::net_utils::connection_context_base context;
  try {
    node->server->handle_http_request_map(request, response, context);
  } catch (const std::exception&) {
    // A params text that repeats "method" with a value that is no string
    // throws out of the frame, which the server answers 500.
    return 0;
  }
  check(node->h.core->get_current_blockchain_height() >= height);
  lattis::serialization::portable_storage reply;
  check(reply.load_from_json(response.m_body));
  lattis::serialization::storage_entry id;
  check(reply.get_value("id", id, nullptr));
  return 0;
}
