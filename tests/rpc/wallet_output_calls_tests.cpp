// The calls a wallet makes to build a transaction, and its look-ups of
// transactions and block ids, against answers built by an independent
// route: the fixture's own blocks, transactions and output numbering, written
// by the general binary and JSON writers. Every call and request form on a
// chain of transfers, in a whole store and in a pruned one, and again after
// a reorganisation made between two requests (the wallet asking the same
// requests of the new chain). And a transaction mined between the chain's
// and the pool's look-ups of get_transactions, found in the chain.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/pruning.h"
#include "serialization/keyvalue_struct_io.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/core_rpc_server_commands_retrieval.h"
#include "rpc/core_rpc_server_commands_transactions.h"
#include "rpc_server_test_support.h"
#include "hex.h"
#include "support/hex_text.h"

// Named, not anonymous: the test files compile in batches.
namespace wallet_output_calls {

using test_support::chain_fixture;
using test_support::hex;
using indexes = nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES;
using outs_bin = nodara::COMMAND_RPC_GET_OUTS_BIN;
using outs_json = nodara::COMMAND_RPC_GET_OUTPUTS;
using distribution = nodara::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION;
using hashes = nodara::COMMAND_RPC_GET_HASHES_FAST;
using get_txs = nodara::COMMAND_RPC_GET_TRANSACTIONS;

constexpr std::size_t TRANSFER_BLOCKS = 12;
constexpr std::size_t TRANSFERS_PER_BLOCK = 2;
constexpr std::size_t RING = 16;
// The pruned store keeps the second of eight stripes: the first stripe's
// blocks (heights below PRUNING_STRIPE_SIZE) lose their prunable parts once
// they are PRUNING_TIP_BLOCKS under the top.
const std::uint32_t PRUNING_SEED = tools::make_pruning_seed(2, 3);

std::string text_of(const lattis::byte_slice& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <typename T>
std::string binary_of(const T& value) {
  lattis::byte_slice bytes;
  if (!lattis::serialization::store_struct_to_binary(value, bytes)) throw std::runtime_error("not written");
  return text_of(bytes);
}

template <typename T>
std::string json_of(const T& value) {
  std::string text;
  if (!lattis::serialization::store_struct_to_json(value, text)) throw std::runtime_error("not written");
  return text;
}

// A JSON-RPC call's text and the answer the frame writes for its result.
constexpr const char* JSON_RPC_ID = "w";
template <typename Params>
std::string json_rpc_call(const char* method, const Params& params) {
  return std::string(R"({"jsonrpc":"2.0","id":")") + JSON_RPC_ID + R"(","method":")" + method +
         R"(","params":)" + json_of(params) + "}";
}
template <typename Result>
std::string json_rpc_answer(const Result& result) {
  lattis::json_rpc::response<Result> reply;
  reply.jsonrpc = "2.0";
  reply.id = lattis::serialization::storage_entry(std::string(JSON_RPC_ID));
  reply.result = result;
  return json_of(reply);
}

// ---------------------------------------------------------------------------
// The chain as the fixture made it
// ---------------------------------------------------------------------------

// A transaction of the chain and where it lies.
struct placed_tx {
  const nodara::transaction* tx = nullptr;
  std::uint64_t height = 0;
};

// What the node's store holds, told from the fixture: its blocks, and
// whether the store was pruned with PRUNING_SEED.
struct stored_chain {
  const chain_fixture& f;
  bool pruned_store;

  // Whether the block at `height` has lost its prunable data.
  bool pruned_at(std::uint64_t height) const {
    return pruned_store && height + tools::PRUNING_TIP_BLOCKS < f.height() && height < tools::PRUNING_STRIPE_SIZE;
  }
  std::map<crypto::hash, placed_tx> txs() const {
    std::map<crypto::hash, placed_tx> out;
    for (std::uint64_t h = 0; h < f.height(); ++h) {
      out[nodara::get_transaction_hash(f.block_at(h).miner_tx)] = {&f.block_at(h).miner_tx, h};
      for (const nodara::transaction& tx : f.block_txs(h)) out[nodara::get_transaction_hash(tx)] = {&tx, h};
    }
    return out;
  }
  // The global indices of a transaction's outputs, as the fixture numbered them.
  std::vector<std::uint64_t> indices_of(const crypto::hash& id) const {
    std::vector<std::uint64_t> list;
    for (const test_support::chain_output& o : f.outputs()) {
      if (o.tx_hash != id) continue;
      if (list.size() <= o.index_in_tx) list.resize(o.index_in_tx + 1);
      list[o.index_in_tx] = o.global_index;
    }
    return list;
  }
  std::size_t ringct_outputs() const {
    std::size_t n = 0;
    for (const test_support::chain_output& o : f.outputs()) n += o.amount_class == 0 ? 1 : 0;
    return n;
  }
};

// The requests name what the wallet saw on the chain it asked about first.

// The newest transfer (blocks of miner transactions alone may lie above
// it), and one of the first transfers.
crypto::hash top_transfer(const chain_fixture& f) {
  for (std::uint64_t h = f.height(); h-- > 0;)
    if (!f.block_txs(h).empty()) return nodara::get_transaction_hash(f.block_txs(h).back());
  throw std::logic_error("no transfer");
}
crypto::hash early_transfer(const chain_fixture& f) {
  for (std::uint64_t h = 0; h < f.height(); ++h)
    if (!f.block_txs(h).empty()) return nodara::get_transaction_hash(f.block_txs(h).front());
  throw std::logic_error("no transfer");
}
crypto::hash old_miner_tx(const chain_fixture& f) { return nodara::get_transaction_hash(f.block_at(5).miner_tx); }

// A ring of RingCT outputs spread over the chain, the last ones among the
// newest (still locked, and replaced by a reorganisation), in index order.
std::vector<std::uint64_t> ring_of(const chain_fixture& f) {
  const std::size_t count = stored_chain{f, false}.ringct_outputs();
  std::vector<std::uint64_t> ring;
  for (std::size_t m = 0; m < RING; ++m) ring.push_back(m * (count - 8) / RING);
  ring.back() = count - 8;
  return ring;
}

// ---------------------------------------------------------------------------
// Output indices and outputs
// ---------------------------------------------------------------------------

std::string o_indexes_request(const crypto::hash& id) {
  indexes::request_t req{};
  req.txid = id;
  return binary_of(req);
}
std::string o_indexes_answer(const stored_chain& now, const crypto::hash& id) {
  indexes::response_t res{};
  res.o_indexes = now.indices_of(id);
  res.status = res.o_indexes.empty() ? "Failed" : "OK";
  return binary_of(res);
}

std::vector<nodara::output_by_index> ringct(const std::vector<std::uint64_t>& ring) {
  std::vector<nodara::output_by_index> out;
  for (const std::uint64_t index : ring) {
    nodara::output_by_index& o = out.emplace_back();
    o.amount = 0;
    o.index = index;
  }
  return out;
}

// The ring's outputs on `now`, or none when one is not there (the whole
// call then fails).
std::vector<const test_support::chain_output*> ring_outputs(const stored_chain& now,
                                                            const std::vector<std::uint64_t>& ring) {
  std::vector<const test_support::chain_output*> out;
  for (const std::uint64_t index : ring) {
    if (index >= now.ringct_outputs()) return {};
    out.push_back(&now.f.output_at(0, index));
  }
  return out;
}

bool unlocked_on(const stored_chain& now, const test_support::chain_output& o) { return now.f.height() >= o.unlock_time; }

std::string outs_bin_request(const std::vector<std::uint64_t>& ring, bool get_txid) {
  outs_bin::request_t req{};
  req.outputs = ringct(ring);
  req.get_txid = get_txid;
  return binary_of(req);
}
std::string outs_bin_answer(const stored_chain& now, const std::vector<std::uint64_t>& ring, bool get_txid) {
  outs_bin::response_t res{};
  const auto outputs = ring_outputs(now, ring);
  res.status = outputs.empty() ? "Failed" : "OK";
  for (const test_support::chain_output* o : outputs) {
    outs_bin::outkey& out = res.outs.emplace_back();
    out.key = rct::rct2pk(o->key.dest);
    out.mask = o->key.mask;
    out.unlocked = unlocked_on(now, *o);
    out.height = o->height;
    if (get_txid) out.txid = o->tx_hash;
  }
  return binary_of(res);
}

std::string outs_json_request(const std::vector<std::uint64_t>& ring, bool get_txid) {
  outs_json::request_t req{};
  req.outputs = ringct(ring);
  req.get_txid = get_txid;
  return json_of(req);
}
std::string outs_json_answer(const stored_chain& now, const std::vector<std::uint64_t>& ring, bool get_txid) {
  outs_json::response_t res{};
  const auto outputs = ring_outputs(now, ring);
  res.status = outputs.empty() ? "Failed" : "OK";
  for (const test_support::chain_output* o : outputs) {
    outs_json::outkey& out = res.outs.emplace_back();
    out.key = hex(o->key.dest);
    out.mask = hex(o->key.mask);
    out.unlocked = unlocked_on(now, *o);
    out.height = o->height;
    if (get_txid) out.txid = hex(o->tx_hash);
  }
  return json_of(res);
}

// ---------------------------------------------------------------------------
// Output distributions and block ids
// ---------------------------------------------------------------------------

distribution::request_t distribution_request(bool cumulative, bool binary, bool compress) {
  distribution::request_t req{};
  req.amounts = {0};
  req.cumulative = cumulative;
  req.binary = binary;
  req.compress = compress;
  return req;
}

// The RingCT outputs of every block (the fake chain's RingCT outputs start
// at the genesis block), or their running totals.
distribution::response_t distribution_answer(const stored_chain& now, bool cumulative, bool binary, bool compress) {
  std::vector<std::uint64_t> counts(now.f.height(), 0);
  for (const test_support::chain_output& o : now.f.outputs())
    if (o.amount_class == 0) ++counts[o.height];
  if (cumulative)
    for (std::size_t h = 1; h < counts.size(); ++h) counts[h] += counts[h - 1];
  distribution::response_t res{};
  res.status = "OK";
  distribution::distribution& d = res.distributions.emplace_back();
  d.amount = 0;
  d.binary = binary;
  d.compress = compress;
  d.data.distribution = counts;
  return res;
}

// A chain history: a block of the reorganised top, one under it, genesis.
std::string hashes_request(const chain_fixture& f, bool from_genesis) {
  hashes::request_t req{};
  if (!from_genesis) {
    req.block_ids.push_back(nodara::get_block_hash(f.block_at(f.height() - 2)));
    req.block_ids.push_back(nodara::get_block_hash(f.block_at(f.height() - 8)));
  }
  req.block_ids.push_back(nodara::get_block_hash(f.block_at(0)));
  return binary_of(req);
}
// The ids from the first block of the history that `now` holds to its top.
std::string hashes_answer(const stored_chain& now, const chain_fixture& asked, bool from_genesis) {
  std::vector<std::uint64_t> history;
  if (!from_genesis) history = {asked.height() - 2, asked.height() - 8};
  history.push_back(0);
  hashes::response_t res{};
  for (const std::uint64_t h : history) {
    if (h >= now.f.height() || nodara::get_block_hash(now.f.block_at(h)) != nodara::get_block_hash(asked.block_at(h)))
      continue;
    res.start_height = h;
    break;
  }
  for (std::uint64_t h = res.start_height; h < now.f.height(); ++h)
    res.m_block_ids.push_back(nodara::get_block_hash(now.f.block_at(h)));
  res.current_height = now.f.height();
  res.status = "OK";
  return binary_of(res);
}

// ---------------------------------------------------------------------------
// Transactions by id
// ---------------------------------------------------------------------------

enum class tx_form { whole, split, prune, as_json };

std::string unknown_id() { return hex(crypto::fast_hash("no such transaction", 19)); }

std::vector<std::string> tx_ids(const chain_fixture& f) {
  return {hex(early_transfer(f)), hex(old_miner_tx(f)), unknown_id(), hex(top_transfer(f))};
}

std::string transactions_request(const chain_fixture& f, tx_form form) {
  get_txs::request_t req{};
  req.txs_hashes = tx_ids(f);
  req.split = form == tx_form::split;
  req.prune = form == tx_form::prune;
  req.decode_as_json = form == tx_form::as_json;
  return json_of(req);
}

std::string pruned_blob_of(const nodara::transaction& tx) {
  nodara::transaction copy = tx;
  copy.pruned = true;
  std::string blob;
  if (!nodara::write_binary_to_blob(copy, blob)) throw std::runtime_error("a transaction was not written");
  return blob;
}

// A found transaction's blobs in the request's form: the prunable part only
// where the store keeps it.
void fill_blobs(get_txs::entry& e, const nodara::transaction& tx, bool prunable_kept, tx_form form) {
  const std::string whole = nodara::tx_to_blob(tx);
  const std::string pruned = pruned_blob_of(tx);
  const std::string prunable = prunable_kept ? whole.substr(pruned.size()) : "";
  e.prunable_hash = hex(tx.version == 1 ? crypto::null_hash : nodara::get_transaction_prunable_hash(tx));
  const bool joined = form == tx_form::whole || form == tx_form::as_json;
  if (joined && !prunable.empty()) {
    e.as_hex = hex(whole);
  } else {
    e.pruned_as_hex = hex(pruned);
    if (form != tx_form::prune) e.prunable_as_hex = hex(prunable);
  }
  if (form != tx_form::as_json) return;
  e.as_json = prunable.empty() ? nodara::obj_to_json_str(nodara::pruned_transaction{tx}) : nodara::obj_to_json_str(tx);
}

// What the node holds of each asked id: the chain's transactions with their
// places; a transaction the reorganisation took out waits in the pool (its
// arrival time and relay state, the pool's own, are taken from the node's
// answer); anything else is missed.
std::string transactions_answer(const stored_chain& now, const chain_fixture& asked, tx_form form,
                                const std::string& node_body) {
  get_txs::response_t node;
  lattis::serialization::load_struct_from_json(node, node_body);
  const auto in_chain = now.txs();
  const auto asked_txs = stored_chain{asked, false}.txs();
  get_txs::response_t res{};
  for (const std::string& id_text : tx_ids(asked)) {
    crypto::hash id;
    if (!lattis::string_tools::hex_to_pod(id_text, id) || asked_txs.count(id) == 0) {
      res.missed_tx.push_back(id_text);
      continue;
    }
    get_txs::entry& e = res.txs.emplace_back();
    e.tx_hash = id_text;
    const auto found = in_chain.find(id);
    if (found == in_chain.end()) {
      fill_blobs(e, *asked_txs.at(id).tx, true, form);
      e.in_pool = true;
      for (const get_txs::entry& n : node.txs)
        if (n.tx_hash == id_text) {
          e.received_timestamp = n.received_timestamp;
          e.relayed = n.relayed;
        }
    } else {
      fill_blobs(e, *found->second.tx, !now.pruned_at(found->second.height), form);
      e.block_height = found->second.height;
      e.confirmations = now.f.height() - found->second.height;
      e.block_timestamp = now.f.block_at(found->second.height).timestamp;
      e.output_indices = now.indices_of(id);
    }
    res.txs_as_hex.push_back(e.as_hex);
    if (form == tx_form::as_json) res.txs_as_json.push_back(e.as_json);
  }
  res.status = "OK";
  return json_of(res);
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

// A call: its path, the request a wallet makes from the chain it saw
// (`asked`), and the answer the store of `now` gives it. `node` is the
// node's answer, read only for what the pool alone knows.
struct call_case {
  const char* name;
  const char* path;
  std::string (*request)(const chain_fixture& asked);
  std::string (*answer)(const stored_chain& now, const chain_fixture& asked, const std::string& node);
};

const call_case CALLS[] = {
    {"indices of the top transfer", "/get_o_indexes.bin",
     [](const chain_fixture& a) { return o_indexes_request(top_transfer(a)); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) { return o_indexes_answer(n, top_transfer(a)); }},
    {"indices of an early transfer", "/get_o_indexes.bin",
     [](const chain_fixture& a) { return o_indexes_request(early_transfer(a)); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) {
       return o_indexes_answer(n, early_transfer(a));
     }},
    {"indices of an old miner transaction", "/get_o_indexes.bin",
     [](const chain_fixture& a) { return o_indexes_request(old_miner_tx(a)); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) { return o_indexes_answer(n, old_miner_tx(a)); }},
    {"binary outputs with txids", "/get_outs.bin",
     [](const chain_fixture& a) { return outs_bin_request(ring_of(a), true); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) { return outs_bin_answer(n, ring_of(a), true); }},
    {"binary outputs without txids", "/get_outs.bin",
     [](const chain_fixture& a) { return outs_bin_request(ring_of(a), false); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) {
       return outs_bin_answer(n, ring_of(a), false);
     }},
    {"JSON outputs with txids", "/get_outs",
     [](const chain_fixture& a) { return outs_json_request(ring_of(a), true); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) { return outs_json_answer(n, ring_of(a), true); }},
    {"JSON outputs without txids", "/get_outs",
     [](const chain_fixture& a) { return outs_json_request(ring_of(a), false); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) {
       return outs_json_answer(n, ring_of(a), false);
     }},
    {"binary distribution", "/get_output_distribution.bin",
     [](const chain_fixture&) { return binary_of(distribution_request(false, true, false)); },
     [](const stored_chain& n, const chain_fixture&, const std::string&) {
       return binary_of(distribution_answer(n, false, true, false));
     }},
    {"binary cumulative distribution", "/get_output_distribution.bin",
     [](const chain_fixture&) { return binary_of(distribution_request(true, true, false)); },
     [](const stored_chain& n, const chain_fixture&, const std::string&) {
       return binary_of(distribution_answer(n, true, true, false));
     }},
    {"compressed cumulative distribution", "/get_output_distribution.bin",
     [](const chain_fixture&) { return binary_of(distribution_request(true, true, true)); },
     [](const stored_chain& n, const chain_fixture&, const std::string&) {
       return binary_of(distribution_answer(n, true, true, true));
     }},
    {"JSON distribution", "/json_rpc",
     [](const chain_fixture&) { return json_rpc_call("get_output_distribution", distribution_request(false, false, false)); },
     [](const stored_chain& n, const chain_fixture&, const std::string&) {
       return json_rpc_answer(distribution_answer(n, false, false, false));
     }},
    {"JSON cumulative distribution", "/json_rpc",
     [](const chain_fixture&) { return json_rpc_call("get_output_distribution", distribution_request(true, false, false)); },
     [](const stored_chain& n, const chain_fixture&, const std::string&) {
       return json_rpc_answer(distribution_answer(n, true, false, false));
     }},
    {"block ids from genesis", "/gethashes.bin", [](const chain_fixture& a) { return hashes_request(a, true); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) { return hashes_answer(n, a, true); }},
    {"block ids from a history into the top", "/gethashes.bin",
     [](const chain_fixture& a) { return hashes_request(a, false); },
     [](const stored_chain& n, const chain_fixture& a, const std::string&) { return hashes_answer(n, a, false); }},
    {"transactions whole", "/get_transactions",
     [](const chain_fixture& a) { return transactions_request(a, tx_form::whole); },
     [](const stored_chain& n, const chain_fixture& a, const std::string& node) {
       return transactions_answer(n, a, tx_form::whole, node);
     }},
    {"transactions split", "/get_transactions",
     [](const chain_fixture& a) { return transactions_request(a, tx_form::split); },
     [](const stored_chain& n, const chain_fixture& a, const std::string& node) {
       return transactions_answer(n, a, tx_form::split, node);
     }},
    {"transactions pruned", "/gettransactions",
     [](const chain_fixture& a) { return transactions_request(a, tx_form::prune); },
     [](const stored_chain& n, const chain_fixture& a, const std::string& node) {
       return transactions_answer(n, a, tx_form::prune, node);
     }},
    {"transactions as JSON", "/get_transactions",
     [](const chain_fixture& a) { return transactions_request(a, tx_form::as_json); },
     [](const stored_chain& n, const chain_fixture& a, const std::string& node) {
       return transactions_answer(n, a, tx_form::as_json, node);
     }},
};

// A core with its RPC server on a chain of transfers, `filler` blocks of
// miner transactions alone on top.
struct served_chain {
  explicit served_chain(std::size_t filler = 0) {
    fixture.add_blocks_with_transfers(TRANSFER_BLOCKS, TRANSFERS_PER_BLOCK);
    fixture.add_blocks(filler);
    if (!h.start({}, &fixture.options())) throw std::runtime_error("the core did not start");
    core_test::sync_core(*h.core, fixture, 1, fixture.height());
    server = std::make_unique<nodara::core_rpc_server>(*h.core, p2p);
    if (!server->init(rpc_test::server_options({"--data-dir", h.dir.path()}), false, false, ""))
      throw std::runtime_error("the RPC server did not start");
  }
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  core_test::core_harness h;
  rpc_test::node_double p2p;
  std::unique_ptr<nodara::core_rpc_server> server;
};

// Every call of the table, asked as a wallet that saw `asked`, answered as
// the store of `now` holds it.
void expect_answers(nodara::core_rpc_server& server, const stored_chain& now, const chain_fixture& asked) {
  for (const call_case& c : CALLS) {
    SCOPED_TRACE(c.name);
    const auto reply = rpc_test::call(server, c.path, c.request(asked));
    ASSERT_EQ(reply.m_status_code, 200);
    EXPECT_EQ(reply.m_body, c.answer(now, asked, reply.m_body));
  }
}

// The core switches to a fork from `below` blocks under the top, longer by
// two; the old top's transfers go back to the pool.
chain_fixture reorganised(served_chain& chain, std::uint64_t below) {
  return rpc_test::switch_to_fork(*chain.h.core, chain.fixture, below);
}

TEST(WalletOutputCalls, EveryCallAnswersTheFixturesOutputsAndTransactionsAcrossAReorganisation) {
  served_chain chain;
  expect_answers(*chain.server, {chain.fixture, false}, chain.fixture);

  // The same requests after the switch: the fork's outputs, indices, counts
  // and ids; the old top's transfers are in the pool, its outputs gone.
  const chain_fixture fork = reorganised(chain, 4);
  expect_answers(*chain.server, {fork, false}, chain.fixture);
  // And a wallet that saw the fork.
  expect_answers(*chain.server, {fork, false}, fork);
}

TEST(WalletOutputCalls, APrunedStoreAnswersAsTheWholeOneLessThePrunableParts) {
  served_chain chain(tools::PRUNING_TIP_BLOCKS);
  ASSERT_TRUE(chain.h.core->prune_blockchain(PRUNING_SEED));
  ASSERT_EQ(chain.h.core->get_blockchain_pruning_seed(), PRUNING_SEED);
  expect_answers(*chain.server, {chain.fixture, true}, chain.fixture);
}

// A transaction mined after get_transactions looked in the chain and before
// it looked in the pool has left the pool: the chain, asked again, has it.
TEST(WalletTransactionLookUps, ATransactionMinedBetweenTheChainAndThePoolLookUpsIsFoundInTheChain) {
  served_chain chain;
  chain_fixture& f = chain.fixture;
  const std::uint64_t funded_from = f.height();
  f.add_blocks_until_spendable(0, 2);
  if (f.height() > funded_from) core_test::sync_core(*chain.h.core, f, funded_from, f.height());
  const std::vector<nodara::transaction> pool = f.transfers({{0, 2, 100000000}, {0, 3, 100000000}});
  for (const nodara::transaction& tx : pool) {
    nodara::tx_verification_context tvc;
    ASSERT_TRUE(chain.h.core->handle_incoming_tx(nodara::tx_to_blob(tx), tvc, nodara::relay_method::local, false));
  }
  const nodara::transaction& mined = pool[0];
  const nodara::transaction& staying = pool[1];
  bool mined_in_between = false;
  chain.server->set_between_tx_lookups_for_test([&] {
    if (mined_in_between) return;
    mined_in_between = true;
    f.add_block(0, {mined});
    core_test::sync_core(*chain.h.core, f, f.height() - 1, f.height());
  });

  get_txs::request req{};
  req.txs_hashes = {hex(early_transfer(f)), hex(nodara::get_transaction_hash(mined)), unknown_id(),
                    hex(nodara::get_transaction_hash(staying))};
  get_txs::response res;
  ASSERT_TRUE(chain.server->on_get_transactions(req, res, nullptr));
  ASSERT_TRUE(mined_in_between);
  EXPECT_EQ(res.status, "OK");
  EXPECT_EQ(res.missed_tx, std::vector<std::string>{unknown_id()});
  ASSERT_EQ(res.txs.size(), 3u);
  const stored_chain now{f, false};
  const get_txs::entry& found = res.txs[1];
  EXPECT_EQ(found.tx_hash, req.txs_hashes[1]);
  EXPECT_FALSE(found.in_pool);
  EXPECT_EQ(found.as_hex, hex(nodara::tx_to_blob(mined)));
  EXPECT_EQ(found.block_height, f.height() - 1);
  EXPECT_EQ(found.confirmations, 1u);
  EXPECT_EQ(found.block_timestamp, f.top().timestamp);
  EXPECT_EQ(found.output_indices, now.indices_of(nodara::get_transaction_hash(mined)));
  // The others as before: the chain's in the chain, the pool's in the pool,
  // each in request order.
  EXPECT_EQ(res.txs[0].tx_hash, req.txs_hashes[0]);
  EXPECT_FALSE(res.txs[0].in_pool);
  EXPECT_EQ(res.txs[2].tx_hash, req.txs_hashes[3]);
  EXPECT_TRUE(res.txs[2].in_pool);
  EXPECT_EQ(res.txs[2].as_hex, hex(nodara::tx_to_blob(staying)));
  EXPECT_EQ(res.txs_as_hex, (std::vector<std::string>{res.txs[0].as_hex, found.as_hex, res.txs[2].as_hex}));
}

std::tuple<const std::string&, const std::string&, const crypto::hash&, std::uint64_t, std::uint64_t,
           const std::vector<std::uint64_t>&>
fields_of(const nodara::mined_tx_record& r) {
  return std::tie(r.pruned, r.prunable, r.prunable_hash, r.block_height, r.block_timestamp, r.output_indices);
}

// What the store reads of a transaction in one look-up equals what its
// look-ups of one field each give, and the fixture's own account of it.
void expect_records_agree(const nodara::BlockchainDB& db, const stored_chain& now,
                          const std::vector<crypto::hash>& asked) {
  const std::map<crypto::hash, placed_tx> held = now.txs();
  for (const crypto::hash& id : asked) {
    for (const bool with_prunable : {true, false}) {
      SCOPED_TRACE(hex(id) + (with_prunable ? " whole" : " without its prunable part"));
      nodara::mined_tx_record got, apart;
      const bool found = db.get_mined_tx_record(id, with_prunable, got);
      ASSERT_EQ(found, db.nodara::BlockchainDB::get_mined_tx_record(id, with_prunable, apart));
      const auto place = held.find(id);
      ASSERT_EQ(found, place != held.end());
      if (!found) continue;
      EXPECT_EQ(fields_of(got), fields_of(apart));

      const nodara::transaction& tx = *place->second.tx;
      const std::uint64_t height = place->second.height;
      const std::string blob = nodara::tx_to_blob(tx);
      EXPECT_EQ(got.block_height, height);
      EXPECT_EQ(got.block_timestamp, now.f.block_at(height).timestamp);
      EXPECT_EQ(got.output_indices, now.indices_of(id));
      EXPECT_EQ(got.prunable_hash, tx.version == 1 ? crypto::null_hash : nodara::get_transaction_prunable_hash(tx));
      if (with_prunable && !now.pruned_at(height)) {
        EXPECT_EQ(got.pruned + got.prunable, blob);
      } else {
        EXPECT_EQ(got.pruned, blob.substr(0, got.pruned.size()));
        EXPECT_TRUE(got.prunable.empty());
      }
    }
  }
}

// Every transaction of the fixture's chains, and one no chain holds.
std::vector<crypto::hash> ids_asked(const std::vector<const chain_fixture*>& chains) {
  std::vector<crypto::hash> ids;
  for (const chain_fixture* f : chains)
    for (const auto& [id, place] : stored_chain{*f, false}.txs()) ids.push_back(id);
  ids.push_back(crypto::fast_hash("no such transaction", 19));
  return ids;
}

TEST(WalletTransactionLookUps, TheStoresRecordInOneLookUpEqualsItsLookUpsOfOneFieldEach) {
  const struct {
    const char* name;
    bool pruned_store;
    std::uint64_t reorganised_below;  // 0: no reorganisation
  } cases[] = {
      {"whole store", false, 0},
      {"pruned store", true, 0},
      {"after a reorganisation popped four blocks", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    served_chain chain(c.pruned_store ? tools::PRUNING_TIP_BLOCKS : 0);
    if (c.pruned_store) {
      ASSERT_TRUE(chain.h.core->prune_blockchain(PRUNING_SEED));
    }
    const nodara::BlockchainDB& db = chain.h.core->get_blockchain_storage().get_db();
    if (c.reorganised_below == 0) {
      expect_records_agree(db, {chain.fixture, c.pruned_store}, ids_asked({&chain.fixture}));
      continue;
    }
    // The popped blocks' transactions are asked for too: the store holds
    // them no more.
    const chain_fixture fork = reorganised(chain, c.reorganised_below);
    expect_records_agree(db, {fork, false}, ids_asked({&chain.fixture, &fork}));
  }
}

}  // namespace wallet_output_calls
