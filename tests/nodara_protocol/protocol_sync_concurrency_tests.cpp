// The handler under concurrent use: spans arriving on several connections
// at once while one of them holds the adding lock, RPC-side walks of the
// block queue and listings meanwhile, and connections closing and flushing
// their spans. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nodara_basic/nodara_format_utils.h"
#include "protocol_test_support.h"

namespace {

using protocol_test::context_t;
using protocol_test::handler_harness;
using nodara::NOTIFY_RESPONSE_GET_OBJECTS;

constexpr std::uint64_t SYNC_OURS = 10;
constexpr std::uint64_t SPAN = 5;
constexpr std::size_t SENDERS = 4;

struct span_chain {
  span_chain() { fixture.add_blocks(SYNC_OURS + SPAN * SENDERS - 1); }
  crypto::hash id(std::uint64_t h) const { return nodara::get_block_hash(fixture.block_at(h)); }
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
};

// A connection that asked its peer for the span at `start`.
void ask_for_span(const span_chain& chain, context_t& c, std::uint64_t start,
                  NOTIFY_RESPONSE_GET_OBJECTS::request_t& r) {
  const std::uint64_t top = chain.fixture.height();
  c.m_state = context_t::state_synchronizing;
  c.m_expected_hashes_start = SYNC_OURS - 1;
  for (std::uint64_t h = SYNC_OURS - 1; h < top; ++h) c.m_expected_hashes.push_back(chain.id(h));
  for (std::uint64_t h = start; h < start + SPAN; ++h) c.m_requested_objects.insert(chain.id(h));
  c.m_expected_response = NOTIFY_RESPONSE_GET_OBJECTS::ID;
  c.m_expected_height = start;
  c.m_last_response_height = top - 1;
  c.m_remote_blockchain_height = top;
  c.set_request_time(lattis::steady_now());
  r.blocks = test_support::block_entries(chain.fixture, start, start + SPAN);
  r.current_blockchain_height = top;
}

TEST(SyncConcurrency, SpansFromManyConnectionsWhileOthersWalkAndClose) {
  const span_chain chain;
  core_test::test_machine machine;
  handler_harness node(chain.fixture, SYNC_OURS, machine);
  node.chain().set_target_blockchain_height(chain.fixture.height());

  std::vector<std::unique_ptr<context_t>> senders;
  std::vector<NOTIFY_RESPONSE_GET_OBJECTS::request_t> responses(SENDERS);
  for (std::size_t i = 0; i < SENDERS; ++i) {
    senders.push_back(protocol_test::make_connection(static_cast<std::uint8_t>(10 + i)));
    node.endpoint.add(*senders.back());
    // Later spans first, so that passes meet spans whose parent is still out.
    ask_for_span(chain, *senders.back(), SYNC_OURS + SPAN * (SENDERS - 1 - i), responses[i]);
  }
  // Connections that reserve spans and close.
  std::vector<std::unique_ptr<context_t>> closers;
  for (std::size_t i = 0; i < SENDERS; ++i) {
    closers.push_back(protocol_test::make_connection(static_cast<std::uint8_t>(30 + i)));
    node.endpoint.add(*closers.back());
  }

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < SENDERS; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_EQ(node.handler->handle_response_get_objects(NOTIFY_RESPONSE_GET_OBJECTS::ID, responses[i],
                                                          *senders[i]),
                1);
    });
  }
  threads.emplace_back([&] {
    while (!done) {
      node.handler->get_block_queue().foreach([](const nodara::block_queue::span& s) { return s.nblocks > 0; });
      (void)node.handler->get_block_queue().get_overview(SYNC_OURS);
      (void)node.handler->is_busy_syncing();
      (void)node.handler->get_connections();
      (void)node.handler->get_peers_overview();
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    for (std::size_t i = 0; i < SENDERS; ++i) {
      context_t& c = *closers[i];
      c.m_state = context_t::state_synchronizing;
      c.m_remote_blockchain_height = chain.fixture.height();
      node.handler->on_connection_close(c);
      node.handler->drop_connection(c.m_connection_id);
    }
  });
  for (std::size_t i = 0; i < SENDERS; ++i) threads[i].join();
  done = true;
  for (std::size_t i = SENDERS; i < threads.size(); ++i) threads[i].join();

  // A span queued just after the last pass looked is added by the next one.
  node.handler->try_add_next_blocks(*senders.front());
  EXPECT_EQ(node.chain().get_current_blockchain_height(), chain.fixture.height());
  EXPECT_EQ(node.endpoint.host_fail("127.0.0.10"), 0u);
  std::size_t left = 0;
  node.handler->get_block_queue().foreach([&](const nodara::block_queue::span&) {
    ++left;
    return true;
  });
  EXPECT_EQ(left, 0u);
}

}  // namespace
