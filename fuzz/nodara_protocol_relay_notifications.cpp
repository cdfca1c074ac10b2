// New blocks, missing-transaction requests, transaction notifications and
// pool complement requests (2001, 2002, 2008, 2009, 2010) through the
// protocol handler's notification map, on a synchronised node whose chain
// holds transfers and whose pool holds one more. The first byte picks the
// command, the second the connection's state; the rest is the body. Whatever
// the bytes, the handler answers without crashing and the chain never
// shrinks.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>

#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/parsed_options.h"

namespace {

// Says which line failed, so an abort while the node is built is readable.
void check_line(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

struct relay_node {
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  std::string dir;
  std::unique_ptr<nodara::core> core;
  std::unique_ptr<nodara::t_nodara_protocol_handler> handler;

  relay_node() {
    mlog_set_log("*:FATAL");
    fixture.add_blocks_until_spendable(0, 3);
    fixture.add_block(0, {fixture.transfer(0, 1, 1000000), fixture.transfer(0, 2, 1000000)});
    const nodara::transaction loose = fixture.transfer(0, 3, 1000000);
    std::string pattern = (boost::filesystem::temp_directory_path() / "kavrel-fuzz-XXXXXX").string();
    check_line(mkdtemp(&pattern[0]) != nullptr);
    dir = pattern;
    boost::program_options::options_description desc;
    nodara::core::init_options(desc);
    core = std::make_unique<nodara::core>(nullptr, test_support::test_pow_hash());
    check_line(core->init(test_support::parse_options(desc, {"--data-dir", dir}), &fixture.options(), nullptr, false));
    // The node holds the whole chain, each block given with its transactions.
    test_support::sync_core(*core, fixture, 1, fixture.height());
    nodara::tx_verification_context tvc{};
    check_line(core->handle_incoming_tx(nodara::tx_to_blob(loose), tvc, nodara::relay_method::fluff, true));
    handler = std::make_unique<nodara::t_nodara_protocol_handler>(*core, nullptr);
    handler->on_connection_synchronized();
  }
  ~relay_node() {
    handler.reset();
    core->deinit();
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
};

relay_node& the_relay_node() {
  static relay_node n;
  return n;
}

constexpr int RELAY_COMMANDS[] = {nodara::NOTIFY_NEW_BLOCK::ID, nodara::NOTIFY_NEW_TRANSACTIONS::ID,
                                  nodara::NOTIFY_NEW_WISPEN_BLOCK::ID, nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX::ID,
                                  nodara::NOTIFY_GET_TXPOOL_COMPLEMENT::ID};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  relay_node& n = the_relay_node();
  const int command = RELAY_COMMANDS[data[0] % 5];
  const std::uint64_t height = n.core->get_current_blockchain_height();
  nodara::nodara_connection_context context;
  static boost::uuids::random_generator generate;
  context.set_details(generate(), lattis::net_utils::ipv4_network_address(0x0900007f, 18080), false, false);
  context.m_state = static_cast<nodara::nodara_connection_context::state>(data[1] % 5);
  lattis::byte_stream unused;
  const lattis::span<const std::uint8_t> body(data + 2, size - 2);
  const nodetool::command_outcome outcome = n.handler->handle_invoke_map(true, command, body, unused, context);
  check_line(outcome.handled);
  check_line(n.core->get_current_blockchain_height() >= height);
  return 0;
}
