// New blocks and transactions handled on several connections at once while
// an RPC-like thread relays its own transactions and blocks and another
// closes connections and lists them. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "protocol_test_support.h"

namespace {

using nodara::NOTIFY_NEW_TRANSACTIONS;
using nodara::NOTIFY_NEW_WISPEN_BLOCK;
using nodara::NOTIFY_REQUEST_WISPEN_MISSING_TX;
using protocol_test::context_t;
using protocol_test::handler_harness;

// Five threads use one handler at the same time, ROUNDS times each: three feed encoded messages
// through receive, one relays from the node's own side, and one lists connections and closes one
// of them halfway. The fixture chain supplies the block and the transactions, and the message
// bodies are encoded before any thread starts, so the threads only read them. Each receiving
// thread has a connection to itself. The outcome is checked only after the joins.
constexpr int ROUNDS = 20;

struct concurrent_relay_chain {
  concurrent_relay_chain() {
    fixture.add_blocks_until_spendable(0, 4);
    // Taken before the last block is added, so it is both the node's starting height and the index
    // of the one block it lacks.
    ours = fixture.height();
    loose = {nodara::tx_to_blob(fixture.transfer(0, 1, 1000000)), nodara::tx_to_blob(fixture.transfer(0, 2, 1000000))};
    fixture.add_block(0, {fixture.transfer(0, 3, 2000000), fixture.transfer(0, 1, 2100000)});
  }
  // Declared before the fixture, so it is in force before the fixture is built and until after it
  // is destroyed.
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  std::uint64_t ours = 0;
  std::vector<nodara::blobdata> loose;
};

int receive(handler_harness& node, context_t& from, int command, const std::string& body) {
  lattis::byte_stream unused;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
  return node.handler->handle_invoke_map(true, command, lattis::span<const std::uint8_t>(bytes, body.size()), unused,
                                         from)
      .code;
}

TEST(RelayConcurrency, BlocksAndTransactionsWhileRpcRelaysAndConnectionsClose) {
  const concurrent_relay_chain chain;
  core_test::test_machine machine;
  handler_harness node(chain.fixture, chain.ours, machine);
  std::vector<std::unique_ptr<context_t>> connections;
  for (std::uint8_t i = 0; i < 6; ++i) {
    connections.push_back(protocol_test::make_connection(static_cast<std::uint8_t>(20 + i)));
    node.endpoint.add(*connections.back());
  }
  node.handler->on_connection_synchronized();

  nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t block{};
  block.b.block = chain.fixture.block_blob(chain.ours);
  for (const auto& tx : chain.fixture.block_tx_blobs(chain.ours)) block.b.txs.emplace_back(tx, crypto::null_hash);
  block.current_blockchain_height = chain.ours + 1;
  const std::string block_body = protocol_test::encode<NOTIFY_NEW_WISPEN_BLOCK>(block);
  NOTIFY_NEW_TRANSACTIONS::request_t txs{};
  txs.txs = chain.loose;
  txs.dandelionpp_fluff = true;
  const std::string txs_body = protocol_test::encode<NOTIFY_NEW_TRANSACTIONS>(txs);
  NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t missing{};
  // Index ours - 1 is the node's own top block, so the request names a block it holds from the
  // start.
  missing.block_hash = nodara::get_block_hash(chain.fixture.block_at(chain.ours - 1));
  const std::string missing_body = protocol_test::encode<NOTIFY_REQUEST_WISPEN_MISSING_TX>(missing);

  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const auto start = [&](auto job) {
    // The job is copied into the thread because the parameter is gone once start returns; the flag
    // outlives the threads, so a reference will do.
    threads.emplace_back([&go, job] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < ROUNDS; ++i) job(i);
    });
  };
  start([&](int) { receive(node, *connections[0], NOTIFY_NEW_WISPEN_BLOCK::ID, block_body); });
  start([&](int) { receive(node, *connections[1], NOTIFY_NEW_TRANSACTIONS::ID, txs_body); });
  start([&](int) { receive(node, *connections[2], NOTIFY_REQUEST_WISPEN_MISSING_TX::ID, missing_body); });
  start([&](int) {
    // The same transaction is in the peer's message, so it reaches the pool by two routes at once.
    node.handler->relay_transactions({chain.loose[0]}, boost::uuids::uuid{}, lattis::net_utils::zone::invalid,
                                     nodara::relay_method::local);
    context_t none;
    // A copy for each round, since the original request is shared and must keep its transactions.
    nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t relayed = block;
    relayed.b.txs.clear();
    node.handler->relay_block(relayed, none);
  });
  start([&](int i) {
    // With 20 rounds this is i == 10, so nine more listings run after the closing round.
    if (i == ROUNDS / 2) {
      node.endpoint.drop_connection(*connections[5]);
      node.handler->on_connection_close(*connections[5]);
    }
    node.handler->get_connections();
  });
  go = true;
  for (auto& t : threads) t.join();

  // The block was sent 20 times but raises the height by one.
  EXPECT_EQ(node.chain().get_current_blockchain_height(), chain.ours + 1);
  for (const auto& blob : chain.loose) {
    nodara::transaction tx;
    crypto::hash id;
    ASSERT_TRUE(nodara::parse_and_validate_tx_from_blob(nodara::to_blobdata_ref(blob), tx, id, true));
    EXPECT_TRUE(node.chain().pool_has_tx(id));
  }
  // Repeating a known block or transaction must not cost the sender its connection.
  EXPECT_TRUE(node.endpoint.is_open(connections[0]->m_connection_id));
  EXPECT_TRUE(node.endpoint.is_open(connections[1]->m_connection_id));
}

}  // namespace
