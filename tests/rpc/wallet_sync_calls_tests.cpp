// The block download of wallets ("/getblocks.bin") on a chain of transfers,
// against answers built by an independent route: the fixture's own blocks
// and transactions (pruned ones written by the serialization code), the
// global output indices the fixture gave every output, and the general
// binary writer. Every request form, over HTTP (the lists written straight
// from the store) and in process (the structures), before and after a
// reorganisation made between two requests; and wallets' calls on both RPC
// threads while blocks are popped and added again, each answer one chain.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keyvalue_struct_io.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/core_rpc_server_commands_retrieval.h"
#include "rpc_server_test_support.h"

namespace {

using fast = nodara::COMMAND_RPC_GET_BLOCKS_FAST;

constexpr std::size_t TRANSFER_BLOCKS = 12;
constexpr std::size_t TRANSFERS_PER_BLOCK = 2;

struct transfer_chain {
  transfer_chain() {
    fixture.add_blocks_with_transfers(TRANSFER_BLOCKS, TRANSFERS_PER_BLOCK);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
  }
  test_support::cheap_pow_hash_scope cheap_pow;
  test_support::chain_fixture fixture;
  core_test::core_harness h;
  rpc_test::node_double p2p;
};

std::string text_of(const lattis::byte_slice& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The global output indices of every transaction of the fixture's chain, in
// output order, as the fixture numbered them.
std::map<crypto::hash, std::vector<std::uint64_t>> indices_by_tx(const test_support::chain_fixture& f) {
  std::map<crypto::hash, std::vector<std::uint64_t>> out;
  for (const test_support::chain_output& o : f.outputs()) {
    std::vector<std::uint64_t>& list = out[o.tx_hash];
    if (list.size() <= o.index_in_tx) list.resize(o.index_in_tx + 1);
    list[o.index_in_tx] = o.global_index;
  }
  return out;
}

std::string blob_of(const nodara::transaction& tx, bool prune) {
  nodara::transaction copy = tx;
  copy.pruned = prune;
  std::string blob;
  if (!nodara::write_binary_to_blob(copy, blob)) throw std::runtime_error("a transaction was not written");
  return blob;
}

// The answer the node must give for blocks [start, start + count) of `f`;
// the node's clock and the pool's part (not the chain's) taken from `node`.
std::string expected_answer(const test_support::chain_fixture& f, const fast::request_t& req, std::uint64_t start,
                            std::uint64_t count, const fast::response_t& node) {
  const auto indices = indices_by_tx(f);
  fast::response_t res;
  res.status = "OK";
  res.start_height = start;
  res.current_height = f.height();
  res.daemon_time = node.daemon_time;
  res.pool_info_extent = node.pool_info_extent;
  res.added_pool_txs = node.added_pool_txs;
  res.remaining_added_pool_txids = node.remaining_added_pool_txids;
  res.removed_pool_txids = node.removed_pool_txids;
  for (std::uint64_t h = start; h < start + count; ++h) {
    nodara::block_complete_entry& block = res.blocks.emplace_back();
    block.pruned = req.prune;
    block.block = f.block_blob(h);
    fast::block_output_indices& lists = res.output_indices.emplace_back();
    lists.indices.emplace_back();
    if (!req.no_miner_tx) lists.indices.back().indices = indices.at(nodara::get_transaction_hash(f.block_at(h).miner_tx));
    for (const nodara::transaction& tx : f.block_txs(h)) {
      block.txs.emplace_back(blob_of(tx, req.prune), crypto::null_hash);
      lists.indices.emplace_back().indices = indices.at(nodara::get_transaction_hash(tx));
    }
  }
  lattis::byte_slice bytes;
  lattis::serialization::store_struct_to_binary(res, bytes, 65536);
  return text_of(bytes);
}

std::string request_body(const fast::request_t& req) {
  lattis::byte_slice bytes;
  lattis::serialization::store_struct_to_binary(req, bytes, 16384);
  return text_of(bytes);
}

fast::response_t loaded(const std::string& body) {
  fast::response_t res;
  lattis::serialization::load_struct_from_binary(
      res, lattis::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  return res;
}

// How a case places its start: a chain history from a height (to genesis),
// or a start height.
struct blocks_case {
  const char* name;
  std::uint64_t from;
  bool by_history;
  bool prune;
  bool no_miner_tx;
  std::uint8_t requested_info;
  std::uint64_t max_block_count;
};

const blocks_case CASES[] = {
    {"first download, pruned", 0, true, true, false, fast::BLOCKS_ONLY, 0},
    {"first download, whole", 0, true, false, false, fast::BLOCKS_ONLY, 0},
    {"without miner indices", 0, true, true, true, fast::BLOCKS_ONLY, 0},
    {"whole without miner indices", 0, true, false, true, fast::BLOCKS_ONLY, 0},
    {"with the pool's changes", 0, true, true, false, fast::BLOCKS_AND_POOL, 0},
    {"history in the transfers", 70, true, true, false, fast::BLOCKS_ONLY, 0},
    {"start height, ten blocks", 60, false, false, false, fast::BLOCKS_ONLY, 10},
    {"start height, one block", 75, false, true, true, fast::BLOCKS_ONLY, 1},
};

fast::request_t request_of(const test_support::chain_fixture& f, const blocks_case& c) {
  fast::request_t req{};
  if (c.by_history) {
    if (c.from > 0) req.block_ids.push_back(nodara::get_block_hash(f.block_at(c.from)));
    req.block_ids.push_back(nodara::get_block_hash(f.block_at(0)));
  } else {
    req.start_height = c.from;
  }
  req.prune = c.prune;
  req.no_miner_tx = c.no_miner_tx;
  req.requested_info = c.requested_info;
  req.max_block_count = c.max_block_count;
  return req;
}

// Every case's answer, over HTTP and in process, against the fixture's.
void expect_answers_of(nodara::core_rpc_server& server, const test_support::chain_fixture& f) {
  for (const blocks_case& c : CASES) {
    SCOPED_TRACE(c.name);
    const fast::request_t req = request_of(f, c);
    const std::uint64_t count =
        std::min<std::uint64_t>(c.max_block_count ? c.max_block_count : 1000, f.height() - c.from);
    const auto reply = rpc_test::call(server, "/getblocks.bin", request_body(req));
    ASSERT_EQ(reply.m_status_code, 200);
    const fast::response_t over_http = loaded(reply.m_body);
    EXPECT_EQ(reply.m_body, expected_answer(f, req, c.from, count, over_http));

    fast::response_t in_process;
    ASSERT_TRUE(server.on_get_blocks(req, in_process, nullptr));
    lattis::byte_slice bytes;
    lattis::serialization::store_struct_to_binary(in_process, bytes, 65536);
    EXPECT_EQ(text_of(bytes), expected_answer(f, req, c.from, count, in_process));
  }
}

// A fork from `below` blocks under the top, longer by two, handed to the
// core block by block: the core switches to it.
test_support::chain_fixture reorganised(transfer_chain& chain, std::uint64_t below) {
  test_support::chain_fixture fork = chain.fixture.fork_at(chain.fixture.height() - below);
  fork.add_blocks_with_transfers(below + 2, 1, 1, 2);
  for (std::uint64_t h = chain.fixture.height() - below; h < fork.height(); ++h) {
    nodara::block_verification_context bvc;
    nodara::pool_supplement supplement;
    for (const nodara::transaction& tx : fork.block_txs(h))
      supplement.txs_by_txid.emplace(nodara::get_transaction_hash(tx), std::make_pair(tx, nodara::tx_to_blob(tx)));
    chain.h.core->handle_single_incoming_block(fork.block_blob(h), nullptr, bvc, supplement, true);
    if (bvc.m_verification_failed) throw std::runtime_error("a fork block was refused");
  }
  if (chain.h.core->get_current_blockchain_height() != fork.height())
    throw std::runtime_error("the core did not switch to the fork");
  return fork;
}

}  // namespace

TEST(WalletBlockDownload, EveryFormAnswersTheChainsBlocksIndicesAndBytesAcrossAReorganisation) {
  transfer_chain chain;
  nodara::core_rpc_server server(*chain.h.core, chain.p2p);
  ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", chain.h.dir.path()}), false, "", false, ""));
  expect_answers_of(server, chain.fixture);

  // The fork replaces the top blocks and their transfers (which go back to
  // the pool): the next answers are the fork's.
  const test_support::chain_fixture fork = reorganised(chain, 4);
  expect_answers_of(server, fork);
}

// Wallets download blocks and ask for output indices on both of the
// server's threads while the top blocks are popped and added again, over and
// over: each answer is the chain's blocks in order with their own indices,
// as one state of the chain had them, and never runs past its own height.
TEST(WalletCallsConcurrency, DownloadsAreOneChainWhileBlocksArePoppedAndAdded) {
  constexpr int ROUNDS = 8;
  constexpr std::uint64_t POPPED = 3;
  transfer_chain chain;
  nodara::core_rpc_server server(*chain.h.core, chain.p2p);
  ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", chain.h.dir.path()}), false, "", false, ""));
  const test_support::chain_fixture& f = chain.fixture;
  const auto indices = indices_by_tx(f);
  const std::uint64_t top = f.height();

  blocks_case download{"download", 0, true, true, false, fast::BLOCKS_ONLY, 0};
  const std::string download_body = request_body(request_of(f, download));
  const nodara::transaction& last_transfer = f.block_txs(top - 1).back();
  nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t indexes_req{};
  indexes_req.txid = nodara::get_transaction_hash(last_transfer);
  lattis::byte_slice indexes_bytes;
  lattis::serialization::store_struct_to_binary(indexes_req, indexes_bytes, 1024);
  const std::string indexes_body = text_of(indexes_bytes);

  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  std::atomic<int> downloads{0};
  const auto download_once = [&] {
      const fast::response_t res = loaded(rpc_test::call(server, "/getblocks.bin", download_body).m_body);
      ASSERT_EQ(res.status, "OK");
      ASSERT_GE(res.current_height, top - POPPED);
      ASSERT_LE(res.current_height, top);
      ASSERT_EQ(res.blocks.size(), res.current_height);
      ASSERT_EQ(res.output_indices.size(), res.blocks.size());
      for (std::size_t h = 0; h < res.blocks.size(); ++h) {
        ASSERT_EQ(res.blocks[h].block, f.block_blob(h));
        const auto& lists = res.output_indices[h].indices;
        ASSERT_EQ(lists.size(), f.block_txs(h).size() + 1);
        ASSERT_EQ(lists[0].indices, indices.at(nodara::get_transaction_hash(f.block_at(h).miner_tx)));
        for (std::size_t t = 0; t < f.block_txs(h).size(); ++t)
          ASSERT_EQ(lists[t + 1].indices, indices.at(nodara::get_transaction_hash(f.block_txs(h)[t])));
      }
      ++downloads;
  };
  const auto index_once = [&] {
      nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t res;
      const std::string body = rpc_test::call(server, "/get_o_indexes.bin", indexes_body).m_body;
      lattis::serialization::load_struct_from_binary(
          res, lattis::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
      if (res.status == "OK")
        ASSERT_EQ(res.o_indexes, indices.at(indexes_req.txid));
      else
        ASSERT_EQ(res.status, "Failed");
  };
  // A reader whose check failed stops, and so does the test.
  const auto reader = [&](const auto& once) {
    return [&, once] {
      while (!done && !failed) {
        const int before = ::testing::UnitTest::GetInstance()->failed_test_count();
        once();
        if (::testing::Test::HasFailure() || before != ::testing::UnitTest::GetInstance()->failed_test_count())
          failed = true;
      }
    };
  };
  std::thread first(reader(download_once));
  std::thread second(reader(index_once));
  for (int round = 0; round < ROUNDS; ++round) {
    ASSERT_TRUE(chain.h.core->get_blockchain_storage().pop_blocks(POPPED));
    core_test::sync_core(*chain.h.core, f, top - POPPED, top);
  }
  // Every reader has seen the chain at least once after the last round.
  const int seen = downloads;
  while (downloads < seen + 2 && !failed) std::this_thread::yield();
  done = true;
  first.join();
  second.join();
}
