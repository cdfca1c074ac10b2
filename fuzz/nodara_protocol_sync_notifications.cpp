// Chain requests and entries, object requests and responses (2006, 2007,
// 2003, 2004) through the protocol handler's notification map, on a node
// whose core holds a small fake-network chain. The first byte picks the
// command, the second the connection's state and what it awaits; the rest is
// the body. Whatever the bytes, the handler answers without crashing, and
// nothing of the input stays in the block queue for the next one.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>

#include "check.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_core/core.h"
#include "nodara_core/incoming_batch.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/parsed_options.h"

namespace {

using fuzz_support::check;

struct sync_node {
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  std::string dir;
  std::unique_ptr<nodara::core> core;
  std::unique_ptr<nodara::t_nodara_protocol_handler> handler;
  std::vector<crypto::hash> ids;

  sync_node() {
    mlog_set_log("*:FATAL");
    fixture.add_blocks(12);
    std::string pattern = (boost::filesystem::temp_directory_path() / "kavrel-fuzz-XXXXXX").string();
    check(mkdtemp(&pattern[0]) != nullptr);
    dir = pattern;
    boost::program_options::options_description desc;
    nodara::core::init_options(desc);
    core = std::make_unique<nodara::core>(nullptr, test_support::test_pow_hash());
    check(core->init(test_support::parse_options(desc, {"--data-dir", dir}), &fixture.options(), nullptr, false));
    // The node holds all but the last four blocks; the peer the rest.
    const std::vector<nodara::block_complete_entry> entries = test_support::block_entries(fixture, 1, 8);
    {
      nodara::incoming_batch batch(*core, entries, /*force_sync=*/true);
      check(batch.prepared());
      for (std::uint64_t h = 1; h < 8; ++h) {
        nodara::block_verification_context bvc{};
        nodara::pool_supplement supplement;
        batch.add(fixture.block_blob(h), nullptr, bvc, supplement);
        check(bvc.m_added_to_main_chain);
      }
      check(batch.end() == nodara::failure_kind::none);
    }
    for (std::uint64_t h = 0; h < fixture.height(); ++h) ids.push_back(nodara::get_block_hash(fixture.block_at(h)));
    handler = std::make_unique<nodara::t_nodara_protocol_handler>(*core, nullptr);
  }
  ~sync_node() {
    handler.reset();
    core->deinit();
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
};

sync_node& the_sync_node() {
  static sync_node n;
  return n;
}

constexpr int SYNC_COMMANDS[] = {nodara::NOTIFY_REQUEST_GET_OBJECTS::ID, nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID,
                                 nodara::NOTIFY_REQUEST_CHAIN::ID, nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::ID};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  sync_node& n = the_sync_node();
  const int command = SYNC_COMMANDS[data[0] % 4];
  nodara::nodara_connection_context context;
  static boost::uuids::random_generator generate;
  context.set_details(generate(), lattis::net_utils::ipv4_network_address(0x0900007f, 18080), false, false);
  context.m_state = static_cast<nodara::nodara_connection_context::state>(data[1] % 5);
  // A connection that asked the peer for the chain above the node's own.
  if (data[1] & 0x08) {
    context.m_expected_response = (data[1] & 0x10) ? nodara::NOTIFY_RESPONSE_GET_OBJECTS::ID
                                                    : nodara::NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    context.m_expected_height = 8;
    context.m_expected_hashes_start = 7;
    context.m_expected_hashes.assign(n.ids.begin() + 7, n.ids.end());
    for (std::size_t h = 8; h < n.ids.size(); ++h) context.m_requested_objects.insert(n.ids[h]);
    context.m_last_response_height = n.ids.size() - 1;
    context.m_remote_blockchain_height = n.ids.size();
    context.set_request_time(lattis::steady_now());
  }
  lattis::byte_stream unused;
  const lattis::span<const std::uint8_t> body(data + 2, size - 2);
  const nodetool::command_outcome outcome = n.handler->handle_invoke_map(true, command, body, unused, context);
  check(outcome.handled);
  n.handler->drop_connection(context.m_connection_id);
  std::size_t spans = 0;
  n.handler->get_block_queue().foreach([&](const nodara::block_queue::span&) {
    ++spans;
    return true;
  });
  check(spans == 0);
  return 0;
}
