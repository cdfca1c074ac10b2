// The block download of wallets ("/getblocks.bin") on a chain of transfers,
// against answers built by an independent route: the fixture's own blocks
// and transactions (pruned ones written by the serialization code), the
// global output indices the fixture gave every output, and the general
// binary writer. Every request form, over HTTP (the lists written straight
// from the store) and in process (the structures), before and after a
// reorganisation made between two requests; and wallets' calls on both RPC
// threads while blocks are popped and added again, each answer one chain.
#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serialization/keyvalue_struct_io.h"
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

// The core switches to a fork from `below` blocks under the top, longer by
// two; the old top's transfers go back to the pool.
test_support::chain_fixture reorganised(transfer_chain& chain, std::uint64_t below) {
  return rpc_test::switch_to_fork(*chain.h.core, chain.fixture, below);
}

}  // namespace

TEST(WalletBlockDownload, EveryFormAnswersTheChainsBlocksIndicesAndBytesAcrossAReorganisation) {
  transfer_chain chain;
  nodara::core_rpc_server server(*chain.h.core, chain.p2p);
  ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", chain.h.dir.path()}), false, false, ""));
  expect_answers_of(server, chain.fixture);

  // The fork replaces the top blocks and their transfers (which go back to
  // the pool): the next answers are the fork's.
  const test_support::chain_fixture fork = reorganised(chain, 4);
  expect_answers_of(server, fork);
}

// A download that a damaged block of the node's store ends fails as any
// failed download does, but charges the wallet's host nothing, however often
// it asks; a download this chain has no start for is still the wallet's own
// failure, its host banned once its failures pass the limit.
TEST(WalletBlockDownload, OnlyTheClientsOwnFailuresAreChargedToIt) {
  rpc_test::chain_node node(8);
  const std::uint64_t damaged = 4;
  const std::string folder =
      boost::filesystem::path(node.core().get_blockchain_storage().get_db().get_filenames().at(0))
          .parent_path()
          .string();
  node.h.restart_object();  // the store closed
  nodara::blobdata header;
  ASSERT_TRUE(
      nodara::write_binary_to_blob(static_cast<const nodara::block_header&>(node.fixture.block_at(damaged)), header));
  test_support::damage_closed_store_block(folder, damaged, header.size() - 1);  // the nonce's last byte
  ASSERT_TRUE(node.h.start({"--keep-fakechain"}, &node.fixture.options()));
  ASSERT_EQ(node.core().get_current_blockchain_height(), node.fixture.height());
  rpc_test::rpc_server server(node, false);
  ASSERT_TRUE(server.inited);

  struct download {
    const char* name;
    const char* host;
    std::uint64_t start_height;
    bool charged;
  };
  const download downloads[] = {
      {"from below the damaged block", "198.51.100.7", damaged - 1, false},
      {"from above the top", "198.51.100.8", node.fixture.height() + 5, true},
  };
  for (const download& d : downloads) {
    SCOPED_TRACE(d.name);
    const auto client = rpc_test::context_from(d.host);
    for (int i = 0; i < 10; ++i) {
      fast::request req{};
      req.start_height = d.start_height;
      fast::response res;
      ASSERT_TRUE(server.server.on_get_blocks(req, res, &client));
      EXPECT_EQ(res.status, "Failed");
    }
    EXPECT_EQ(node.p2p.blocked().count(d.host), d.charged ? 1u : 0u);
  }
}

// A chain as a download must show it: each block's blob and the output
// index lists of its transactions, the miner transaction's first; worked out
// once, so that a reader's time goes to the server, not to its checks.
struct chain_view {
  explicit chain_view(const test_support::chain_fixture& f) {
    const auto indices = indices_by_tx(f);
    for (std::uint64_t h = 0; h < f.height(); ++h) {
      blobs.push_back(f.block_blob(h));
      auto& block = lists.emplace_back();
      block.push_back(indices.at(nodara::get_transaction_hash(f.block_at(h).miner_tx)));
      for (const nodara::transaction& tx : f.block_txs(h)) block.push_back(indices.at(nodara::get_transaction_hash(tx)));
    }
  }
  std::vector<std::string> blobs;
  std::vector<std::vector<std::vector<std::uint64_t>>> lists;
};

// The two tops a concurrency test switches between, POPPED blocks under the
// fixture's top: the fixture's own blocks, and a fork whose first block
// holds only its miner transaction and whose next blocks hold the same
// transfers as the fixture's, one block higher. The fork's first miner
// outputs come before the transfers' outputs, so every shared transfer has
// other global output indices on each top: an answer that takes its blocks
// from one top and its indices from the other shows.
struct two_tops {
  static constexpr std::uint64_t POPPED = 3;
  static test_support::chain_fixture shifted_fork(const test_support::chain_fixture& own) {
    test_support::chain_fixture fork = own.fork_at(own.height() - POPPED);
    fork.add_block(1);
    for (std::uint64_t h = own.height() - POPPED; h < own.height(); ++h) fork.add_block(0, own.block_txs(h));
    return fork;
  }
  explicit two_tops(const test_support::chain_fixture& own)
      : second(shifted_fork(own)), fork_height(own.height() - POPPED), views{chain_view(own), chain_view(second)} {
    // The last block's last transfer, on either top.
    shared_lists[0] = views[0].lists.back().back();
    shared_lists[1] = views[1].lists.back().back();
    if (shared_lists[0] == shared_lists[1]) throw std::logic_error("the two tops number the shared transfers alike");
  }
  // The view whose block at the fork height is `blob`; null for neither.
  const chain_view* view_of(const std::string& blob) const {
    for (const chain_view& v : views)
      if (blob == v.blobs[fork_height]) return &v;
    return nullptr;
  }
  test_support::chain_fixture second;
  std::uint64_t fork_height;
  chain_view views[2];
  std::vector<std::uint64_t> shared_lists[2];
};

// An answer of a download: blocks from genesis of one of the two tops (any
// of them below the fork height), each with that top's output indices; the
// miner transactions' lists empty when the request left them out.
void expect_one_top(const two_tops& tops, const fast::request_t& req, const fast::response_t& res) {
  ASSERT_EQ(res.status, "OK");
  ASSERT_GE(res.current_height, tops.fork_height);
  ASSERT_LE(res.current_height, tops.views[1].blobs.size());
  ASSERT_EQ(res.blocks.size(), res.current_height);
  ASSERT_EQ(res.output_indices.size(), res.blocks.size());
  const chain_view* view = &tops.views[0];
  if (res.blocks.size() > tops.fork_height) {
    view = tops.view_of(res.blocks[tops.fork_height].block);
    ASSERT_NE(view, nullptr) << "a block at the fork height of neither top";
  }
  for (std::size_t h = 0; h < res.blocks.size(); ++h) {
    ASSERT_EQ(res.blocks[h].block, view->blobs[h]) << "height " << h;
    const auto& lists = res.output_indices[h].indices;
    const auto& expected = view->lists[h];
    ASSERT_EQ(lists.size(), expected.size()) << "height " << h;
    for (std::size_t t = 0; t < lists.size(); ++t) {
      const bool left_out = t == 0 && req.no_miner_tx;
      ASSERT_EQ(lists[t].indices, left_out ? std::vector<std::uint64_t>{} : expected[t]) << "height " << h;
    }
  }
}

// Wallets download blocks (with and without the miner transactions' indices)
// and ask for output indices on two threads while the chain switches between
// two tops that share their transfers, over and over: each answer is one
// top's blocks in order with that top's own indices, as one state of the
// chain had them, and never runs past its own height.
TEST(WalletCallsConcurrency, DownloadsAreOneChainWhileBlocksArePoppedAndAdded) {
  constexpr int ROUNDS = 8;
  transfer_chain chain;
  nodara::core_rpc_server server(*chain.h.core, chain.p2p);
  ASSERT_TRUE(server.init(rpc_test::server_options({"--data-dir", chain.h.dir.path()}), false, false, ""));
  const test_support::chain_fixture& f = chain.fixture;
  const two_tops tops(f);

  std::vector<fast::request_t> downloads_asked;
  for (const bool no_miner_tx : {false, true})
    downloads_asked.push_back(request_of(f, {"download", 0, true, true, no_miner_tx, fast::BLOCKS_ONLY, 0}));
  nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t indexes_req{};
  indexes_req.txid = nodara::get_transaction_hash(f.block_txs(f.height() - 1).back());
  lattis::byte_slice indexes_bytes;
  lattis::serialization::store_struct_to_binary(indexes_req, indexes_bytes, 1024);
  const std::string indexes_body = text_of(indexes_bytes);

  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  std::atomic<int> downloads_begun{0};
  std::atomic<int> downloads{0};  // ended
  const auto download_once = [&](std::size_t form) {
    const fast::request_t& req = downloads_asked[form % downloads_asked.size()];
    expect_one_top(tops, req, loaded(rpc_test::call(server, "/getblocks.bin", request_body(req)).m_body));
  };
  const auto index_once = [&] {
    nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t res;
    const std::string body = rpc_test::call(server, "/get_o_indexes.bin", indexes_body).m_body;
    lattis::serialization::load_struct_from_binary(
        res, lattis::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (res.status != "OK") {
      ASSERT_EQ(res.status, "Failed");  // popped, not yet mined again
      return;
    }
    if (res.o_indexes != tops.shared_lists[0]) {
      ASSERT_EQ(res.o_indexes, tops.shared_lists[1]);
    }
  };
  // Each wallet downloads, then asks for indices, until the test ends; one
  // whose check failed stops, and so does the test.
  const auto wallet = [&](std::size_t first_form) {
    for (std::size_t form = first_form; !done && !failed; ++form) {
      const int before = ::testing::UnitTest::GetInstance()->failed_test_count();
      ++downloads_begun;
      download_once(form);
      ++downloads;
      index_once();
      if (::testing::Test::HasFailure() || before != ::testing::UnitTest::GetInstance()->failed_test_count())
        failed = true;
    }
  };
  std::thread one(wallet, 0);
  std::thread other(wallet, 1);
  // Each change of top waits until a download that began after it has
  // ended (every state is seen), then until the next one has begun: the
  // next change lands while a download is under way.
  const auto seen_by_downloads = [&] {
    const int ended = downloads;
    while (downloads < ended + 2 && !failed) std::this_thread::yield();
    const int begun = downloads_begun;
    while (downloads_begun == begun && !failed) std::this_thread::yield();
  };
  nodara::Blockchain& storage = chain.h.core->get_blockchain_storage();
  for (int round = 0; round < ROUNDS && !failed; ++round) {
    ASSERT_TRUE(storage.pop_blocks(two_tops::POPPED));
    core_test::sync_core(*chain.h.core, tops.second, tops.fork_height, tops.second.height());
    seen_by_downloads();
    ASSERT_TRUE(storage.pop_blocks(two_tops::POPPED + 1));
    core_test::sync_core(*chain.h.core, f, tops.fork_height, f.height());
    seen_by_downloads();
  }
  done = true;
  one.join();
  other.join();
}
