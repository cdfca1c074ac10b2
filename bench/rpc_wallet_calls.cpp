// The calls of a wallet that catches up and then builds a transaction, each
// answered by the RPC server's request map (load of the request, handler,
// store of the answer) on a chain whose blocks hold transactions, beside an
// anchor that reads the same records from a copy of the same store with
// plain LMDB cursors and writes the same bytes: the least any server of this
// store layout can do. Before the first figure of a pair, the anchor's bytes
// are checked to be the node's (its "daemon_time" taken from the node's).
//
//   wallet_getblocks_{node,raw}/<form>  "/getblocks.bin" of 1,000 blocks,
//       each with TRANSFERS_PER_BLOCK transfers; form 0 pruned, 1 pruned
//       without the miner transactions' indices, 2 whole; node form 3 also
//       asks for the (empty) pool's changes
//   wallet_getblocks_node_first/<form>  the same, each request the first
//       since the store opened: every block hashed against its recorded id
//   wallet_blocks_fast_{node,raw}       ZeroMQ's get_blocks_fast of the same
//       blocks (whole) into its JSON, beside the raw read of its records
//   wallet_o_indexes_{node,raw}         "/get_o_indexes.bin" of one transaction
//   wallet_get_outs_{node,raw}          "/get_outs.bin" of a ring (16 outputs)
//   wallet_get_outs_json_{node,raw}     "/get_outs" of the same rings (JSON)
//   wallet_distribution_{node,raw}/<c>  "/get_output_distribution.bin" of the
//       RingCT outputs of the whole chain (c: cumulative), warm cache
//   wallet_distribution_json_{node,raw}/<c>  the same through "/json_rpc"'s
//       get_output_distribution, its values an array of numbers
//   wallet_get_transactions_{node,raw}  "/get_transactions" of 16 transfers
//       spread over the served blocks, every flag at its default (whole
//       blobs in hex, no JSON of them); the chain holds them all, so the
//       (empty) pool is not asked
//   wallet_gethashes_{node,raw}         "/gethashes.bin" from the genesis block
//
// Counters: per request the blocks, outputs or hashes answered and the
// answer's bytes; the processor time per request is Google Benchmark's CPU
// column (the call runs on the benchmark's thread). Pin the program to idle
// cores, e.g. taskset -c 11,12 build/bench/bench_rpc --benchmark_filter=wallet_
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/lmdb_records.h"
#include "byte_stream.h"
#include "daemon_handler_peers.h"
#include "fixture_chain_core.h"
#include "hex.h"
#include "raw_store.h"
#include "serialization/keyvalue_struct_io.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_to_bin_direct.h"
#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/core_rpc_server_commands_retrieval.h"
#include "rpc/zmq_daemon_handler.h"
#include "rpc/rpc_server_test_support.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/hex_text.h"
#include "support/temp_dir.h"

namespace wallet_calls {

namespace ps = lattis::serialization;
using fast = nodara::COMMAND_RPC_GET_BLOCKS_FAST;

constexpr std::size_t SERVED_BLOCKS = 1000;  // the most one "/getblocks.bin" answers
constexpr std::size_t TRANSFERS_PER_BLOCK = 2;
constexpr std::size_t RING = 16;

// The chain: genesis, the blocks that fund the transfers, then SERVED_BLOCKS
// blocks of transfers; a core serves it, and a copy of the same chain's store
// (a plain chain node's, the same records) is what the anchors read.
struct served_chain {
  served_chain()
      : core([](test_support::chain_fixture& f) { f.add_blocks_with_transfers(SERVED_BLOCKS, TRANSFERS_PER_BLOCK); }) {
    // Fatal lines only, for every benchmark whichever the filter picks: with
    // no rules set at all, each log statement of a call asks the rules.
    mlog_set_log("*:FATAL");
    if (!core.started) throw std::runtime_error("the core did not start");
    first_served = core.fixture.height() - SERVED_BLOCKS;
    test_support::chain_node node(core.fixture);
    node.catch_up(core.fixture);
    if (mdb_env_copy(node.store_environment(), copy.path().c_str()) != 0)
      throw std::runtime_error("the store was not copied");
    server = std::make_unique<nodara::core_rpc_server>(*core.h.core, p2p);
    if (!server->init(rpc_test::server_options({"--data-dir", core.h.dir.path()}), false, false, ""))
      throw std::runtime_error("the RPC server did not start");
  }
  bench_support::fixture_chain_core core;
  test_support::temp_dir copy;
  std::uint64_t first_served = 0;
  rpc_test::node_double p2p;
  std::unique_ptr<nodara::core_rpc_server> server;
};

served_chain& chain() {
  static served_chain made;
  return made;
}

std::string bytes_of(const lattis::byte_slice& body) {
  return std::string(reinterpret_cast<const char*>(body.data()), body.size());
}

template <typename Request>
std::string binary_request(const Request& req) {
  lattis::byte_slice body;
  lattis::serialization::store_struct_to_binary(req, body, 16384);
  return bytes_of(body);
}

template <typename Request>
std::string json_request(const Request& req) {
  std::string text;
  lattis::serialization::store_struct_to_json(req, text);
  return text;
}

// The request body of each of the requests' arguments.
template <typename Arguments, typename Body>
std::vector<std::string> bodies_of(const Arguments& all, Body body) {
  std::vector<std::string> bodies;
  for (const auto& one : all) bodies.push_back(body(one));
  return bodies;
}

// The node's answer body through the request map (moved out, not copied:
// the copy would be the benchmark's, not the node's); empty unless 200. The
// client's address is parsed once, as a connection's is, not per request.
std::string node_answer(const std::string& uri, const std::string& body) {
  static const lattis::net_utils::network_address client = rpc_test::ipv4("127.0.0.1", 40000);
  auto reply = rpc_test::call(*chain().server, uri, body, client);
  if (reply.m_status_code != 200) return {};
  return std::move(reply.m_body);
}

// The read transaction and cursors of the anchor, over the copied store.
class raw_snapshot {
 public:
  explicit raw_snapshot(const std::string& dir) : m_store(dir, {MDB_RDONLY | MDB_NOTLS, 32, 0}) {
    using bench_support::raw_store;
    // Table handles opened in a read transaction outlive it once it commits.
    MDB_txn* opening = m_store.begin(MDB_RDONLY);
    const MDB_dbi blocks_dbi = raw_store::table(opening, "blocks", 0, nullptr);
    const MDB_dbi info_dbi = raw_store::table(opening, "block_info", 0, nodara::lmdb_format::cmp_first_u64);
    const MDB_dbi heights_dbi = raw_store::table(opening, "block_heights", 0, nodara::lmdb_format::cmp_hash_words);
    const MDB_dbi pruned_dbi = raw_store::table(opening, "txs_pruned", 0, nullptr);
    const MDB_dbi prunable_dbi = raw_store::table(opening, "txs_prunable", 0, nullptr);
    const MDB_dbi prunable_hash_dbi =
        raw_store::table(opening, "txs_prunable_hash", 0, nodara::lmdb_format::cmp_first_u64);
    const MDB_dbi indices_dbi = raw_store::table(opening, "tx_indices", 0, nodara::lmdb_format::cmp_hash_words);
    const MDB_dbi outputs_dbi = raw_store::table(opening, "tx_outputs", 0, nullptr);
    const MDB_dbi amounts_dbi = raw_store::table(opening, "output_amounts", 0, nodara::lmdb_format::cmp_first_u64);
    const MDB_dbi output_txs_dbi = raw_store::table(opening, "output_txs", 0, nodara::lmdb_format::cmp_first_u64);
    if (mdb_txn_commit(opening)) throw std::runtime_error("no read transaction");
    m_txn = m_store.begin(MDB_RDONLY);
    m_blocks_dbi = blocks_dbi;
    blocks = cursor(blocks_dbi);
    block_info = cursor(info_dbi);
    block_heights = cursor(heights_dbi);
    txs_pruned = cursor(pruned_dbi);
    txs_prunable = cursor(prunable_dbi);
    txs_prunable_hash = cursor(prunable_hash_dbi);
    tx_indices = cursor(indices_dbi);
    tx_outputs = cursor(outputs_dbi);
    output_amounts = cursor(amounts_dbi);
    output_txs = cursor(output_txs_dbi);
    mdb_txn_reset(m_txn);
  }
  ~raw_snapshot() {
    for (MDB_cursor* c : m_cursors) mdb_cursor_close(c);
    mdb_txn_abort(m_txn);
  }
  raw_snapshot(const raw_snapshot&) = delete;
  raw_snapshot& operator=(const raw_snapshot&) = delete;

  // One request's snapshot: the transaction renewed, every cursor with it.
  void begin() {
    mdb_txn_renew(m_txn);
    for (MDB_cursor* c : m_cursors) mdb_cursor_renew(m_txn, c);
  }
  void end() { mdb_txn_reset(m_txn); }
  std::uint64_t height() const {
    MDB_stat stat;
    mdb_stat(m_txn, m_blocks_dbi, &stat);
    return stat.ms_entries;
  }

  MDB_cursor *blocks, *block_info, *block_heights, *txs_pruned, *txs_prunable, *txs_prunable_hash, *tx_indices,
      *tx_outputs, *output_amounts, *output_txs;

 private:
  MDB_cursor* cursor(MDB_dbi dbi) {
    MDB_cursor* c = nullptr;
    if (mdb_cursor_open(m_txn, dbi, &c)) throw std::runtime_error("no cursor");
    m_cursors.push_back(c);
    return c;
  }
  bench_support::raw_store m_store;  // closed after the destructor's body ended the transaction
  MDB_txn* m_txn = nullptr;
  MDB_dbi m_blocks_dbi = 0;
  std::vector<MDB_cursor*> m_cursors;
};

raw_snapshot& raw() {
  static raw_snapshot store(chain().copy.path());
  return store;
}

MDB_val val(const void* data, std::size_t size) { return MDB_val{size, const_cast<void*>(data)}; }
template <typename T>
MDB_val val_of(const T& value) {
  return val(&value, sizeof(value));
}
const std::uint64_t ZERO_KEY = 0;

// A duplicate record of the zero key whose value begins with `id`.
MDB_val find_by_zero_key(MDB_cursor* c, const void* id, std::size_t size) {
  MDB_val key = val_of(ZERO_KEY), value = val(id, size);
  if (mdb_cursor_get(c, &key, &value, MDB_GET_BOTH)) throw std::runtime_error("record not found");
  return value;
}

MDB_val step(MDB_cursor* c, MDB_cursor_op op, std::uint64_t key_value = 0) {
  MDB_val key = val_of(key_value), value;
  if (mdb_cursor_get(c, &key, &value, op)) throw std::runtime_error("table ended");
  return value;
}

std::uint64_t u64_at(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Each block's info record, from the genesis block up.
template <typename Visit>
void for_each_block_info(raw_snapshot& s, Visit visit) {
  MDB_val key = val_of(ZERO_KEY), value;
  for (MDB_cursor_op op = MDB_SET; mdb_cursor_get(s.block_info, &key, &value, op) == 0; op = MDB_NEXT_DUP)
    visit(static_cast<const char*>(value.mv_data));
}

// The number of transaction hashes at the end of a block blob whose header
// and miner transaction take `prefix` bytes.
std::size_t tx_count_after(const MDB_val& blob, std::size_t prefix) {
  const auto* p = static_cast<const std::uint8_t*>(blob.mv_data) + prefix;
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    n |= static_cast<std::size_t>(*p & 0x7f) << shift;
    if (!(*p++ & 0x80)) break;
  }
  return n;
}

// The bytes of a block's header (three varints, the previous id, the nonce).
std::size_t header_size(const MDB_val& blob) {
  const auto* p = static_cast<const std::uint8_t*>(blob.mv_data);
  std::size_t at = 0;
  for (int varints = 0; varints < 3; ++varints)
    while (p[at++] & 0x80) {
    }
  return at + 32 + 4;
}

// The fixed tail of every answer: credits, status, top_hash, untrusted.
void put_status_keys(lattis::byte_stream& out) {
  ps::pack_named_string(out, "status", "OK", 2);
  ps::pack_named_string(out, "top_hash", "", 0);
  ps::pack_entry_name(out, "untrusted");
  out.put(ps::SERIALIZE_TYPE_BOOL);
  out.put(0);
}

void put_array(lattis::byte_stream& out, std::uint8_t type, std::size_t count) {
  out.put(static_cast<std::uint8_t>(type | ps::SERIALIZE_FLAG_ARRAY));
  ps::pack_varint(out, count);
}

// ---------------------------------------------------------------------------
// /getblocks.bin
// ---------------------------------------------------------------------------

struct blocks_form {
  bool prune;
  bool no_miner_tx;
  bool pool;
};
const blocks_form BLOCKS_FORMS[] = {{true, false, false}, {true, true, false}, {false, false, false}, {true, false, true}};

fast::request_t blocks_request(const blocks_form& form) {
  fast::request_t req{};
  const test_support::chain_fixture& f = chain().core.fixture;
  req.block_ids.push_back(nodara::get_block_hash(f.block_at(chain().first_served)));
  req.block_ids.push_back(nodara::get_block_hash(f.block_at(0)));
  req.prune = form.prune;
  req.no_miner_tx = form.no_miner_tx;
  req.requested_info = form.pool ? fast::BLOCKS_AND_POOL : fast::BLOCKS_ONLY;
  return req;
}

// The raw answer: what the handler answers, read with cursors alone.
void raw_blocks(raw_snapshot& s, const fast::request_t& req, std::uint64_t daemon_time, lattis::byte_stream& out) {
  s.begin();
  const crypto::hash& first = req.block_ids.front();
  const std::uint64_t start =
      u64_at(static_cast<const char*>(find_by_zero_key(s.block_heights, &first, sizeof(first)).mv_data) + 32);
  const std::uint64_t height = s.height();
  const std::uint64_t count = std::min<std::uint64_t>(SERVED_BLOCKS, height - start);

  ps::pack_document_header(out);
  ps::pack_varint(out, 9);
  ps::pack_entry_name(out, "blocks");
  put_array(out, ps::SERIALIZE_TYPE_OBJECT, count);
  // The output indices go after the blocks: kept flat until then.
  std::vector<std::uint64_t> indices;
  std::vector<std::uint32_t> per_tx;  // the number of indices of each transaction
  std::vector<std::uint32_t> per_block;
  std::uint64_t tx_id = 0;
  for (std::uint64_t h = start; h < start + count; ++h) {
    const MDB_val blob = step(s.blocks, h == start ? MDB_SET : MDB_NEXT, h);
    const std::size_t header = header_size(blob);
    if (h == start) {
      nodara::block b;
      nodara::parse_and_validate_block_from_blob(
          nodara::blobdata_ref(static_cast<const std::uint8_t*>(blob.mv_data), blob.mv_size), b);
      const crypto::hash miner = nodara::get_transaction_hash(b.miner_tx);
      tx_id = u64_at(static_cast<const char*>(find_by_zero_key(s.tx_indices, &miner, sizeof(miner)).mv_data) + 32);
    }
    const MDB_cursor_op op = h == start ? MDB_SET : MDB_NEXT;
    const MDB_val miner = step(s.txs_pruned, op, tx_id);
    if (!req.prune) step(s.txs_prunable, op, tx_id);
    const std::size_t txs = tx_count_after(blob, header + miner.mv_size);
    const std::size_t lookups = txs + (req.no_miner_tx ? 0 : 1);
    if (lookups > 0) {
      const std::uint64_t first_id = tx_id + (req.no_miner_tx ? 1 : 0);
      for (std::size_t t = 0; t < lookups; ++t) {
        const MDB_val list = step(s.tx_outputs, t == 0 ? MDB_SET : MDB_NEXT, first_id);
        const std::size_t n = list.mv_size / 8;
        for (std::size_t i = 0; i < n; ++i) indices.push_back(u64_at(static_cast<const char*>(list.mv_data) + 8 * i));
        per_tx.push_back(static_cast<std::uint32_t>(n));
      }
    }
    per_block.push_back(static_cast<std::uint32_t>(txs));
    ++tx_id;

    ps::pack_varint(out, 1 + (req.prune ? 1 : 0) + (txs ? 1 : 0));
    ps::pack_named_string(out, "block", blob.mv_data, blob.mv_size);
    if (req.prune) {
      ps::pack_entry_name(out, "pruned");
      out.put(ps::SERIALIZE_TYPE_BOOL);
      out.put(1);
    }
    if (txs == 0) continue;
    ps::pack_entry_name(out, "txs");
    put_array(out, req.prune ? ps::SERIALIZE_TYPE_OBJECT : ps::SERIALIZE_TYPE_STRING, txs);
    for (std::size_t t = 0; t < txs; ++t, ++tx_id) {
      const MDB_val pruned = step(s.txs_pruned, MDB_NEXT);
      if (req.prune) {
        static const crypto::hash zero{};
        ps::pack_varint(out, 2);
        ps::pack_named_string(out, "blob", pruned.mv_data, pruned.mv_size);
        ps::pack_named_string(out, "prunable_hash", &zero, sizeof(zero));
        continue;
      }
      const MDB_val prunable = step(s.txs_prunable, MDB_NEXT);
      ps::pack_varint(out, pruned.mv_size + prunable.mv_size);
      out.write(pruned.mv_data, pruned.mv_size);
      out.write(prunable.mv_data, prunable.mv_size);
    }
  }
  ps::pack_named_number<std::uint64_t>(out, "credits", 0);
  ps::pack_named_number<std::uint64_t>(out, "current_height", height);
  ps::pack_named_number<std::uint64_t>(out, "daemon_time", daemon_time);
  ps::pack_entry_name(out, "output_indices");
  put_array(out, ps::SERIALIZE_TYPE_OBJECT, per_block.size());
  std::size_t tx_at = 0, index_at = 0;
  for (const std::uint32_t txs : per_block) {
    const std::size_t lists = txs + 1;  // the miner transaction's first
    ps::pack_varint(out, 1);
    ps::pack_entry_name(out, "indices");
    put_array(out, ps::SERIALIZE_TYPE_OBJECT, lists);
    for (std::size_t l = 0; l < lists; ++l) {
      const bool empty_miner = req.no_miner_tx && l == 0;
      const std::uint32_t n = empty_miner ? 0 : per_tx[tx_at++];
      if (n == 0) {
        ps::pack_varint(out, 0);
        continue;
      }
      ps::pack_varint(out, 1);
      ps::pack_entry_name(out, "indices");
      put_array(out, ps::SERIALIZE_TYPE_UINT64, n);
      for (std::uint32_t i = 0; i < n; ++i) ps::pack_number(out, indices[index_at++]);
    }
  }
  ps::pack_named_number<std::uint64_t>(out, "start_height", start);
  put_status_keys(out);
  s.end();
}

std::uint64_t daemon_time_of(const std::string& answer) {
  ps::portable_storage doc;
  std::uint64_t t = 0;
  doc.load_from_binary({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()});
  doc.get_value("daemon_time", t, nullptr);
  return t;
}

// Where two answers first differ, for the error of a failed check.
std::string first_difference(const std::string& node, const std::string& anchor) {
  std::size_t at = 0;
  while (at < node.size() && at < anchor.size() && node[at] == anchor[at]) ++at;
  const std::size_t from = at > 16 ? at - 16 : 0;
  return "the anchor's bytes differ from the node's at " + std::to_string(at) + " of " +
         std::to_string(node.size()) + "/" + std::to_string(anchor.size()) + ": " +
         test_support::hex(node.substr(from, 32)) + " / " + test_support::hex(anchor.substr(from, 32));
}

// Checks that the anchor writes the node's bytes, then times it: `write`
// fills a stream with the anchor's answer to the request numbered by its
// argument (0 is the one checked against `node`).
template <typename Write>
void time_anchor(benchmark::State& state, const std::string& node, std::size_t requests, Write write) {
  lattis::byte_stream check;
  write(std::size_t{0}, check);
  const std::string anchor = bytes_of(lattis::byte_slice(std::move(check)));
  if (anchor != node) {
    state.SkipWithError(first_difference(node, anchor).c_str());
    return;
  }
  // The stream is kept from one answer to the next, as a server keeps its
  // buffers: the anchor pays for no fresh pages.
  std::size_t next = 0;
  lattis::byte_stream out;
  for (auto _ : state) {
    out.clear();
    out.reserve(node.size());
    write(next++ % requests, out);
    std::string answer(reinterpret_cast<const char*>(out.data()), out.size());
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(node.size());
}

// time_anchor over requests made of each of `all` in turn by `body`, the
// anchor `write` reading the copied store.
template <typename Arguments, typename Body, typename Write>
void time_anchor_over(benchmark::State& state, const char* uri, const Arguments& all, Body body, Write write) {
  const std::string node = node_answer(uri, body(all.front()));
  time_anchor(state, node, all.size(), [&](std::size_t i, lattis::byte_stream& out) { write(raw(), all[i], out); });
}

// The node's answers to the bodies, in turn.
void time_node_calls(benchmark::State& state, const char* uri, const std::vector<std::string>& bodies) {
  std::size_t next = 0;
  std::string answer;
  for (auto _ : state) {
    answer = node_answer(uri, bodies[next++ % bodies.size()]);
    benchmark::DoNotOptimize(answer.data());
  }
  if (answer.empty()) state.SkipWithError("the node did not answer");
}

// "/getblocks.bin" of the state's form; with `first`, each request is made
// after the store forgot which blocks it hashed, as the first after a start.
void time_getblocks(benchmark::State& state, bool first) {
  const blocks_form& form = BLOCKS_FORMS[state.range(0)];
  const std::string body = binary_request(blocks_request(form));
  nodara::verified_block_ids& hashed =
      dynamic_cast<nodara::BlockchainLMDB&>(chain().core.h.core->get_blockchain_storage().get_db()).served_block_ids();
  std::string answer;
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      hashed.forget_all();
      state.ResumeTiming();
    }
    answer = node_answer("/getblocks.bin", body);
    benchmark::DoNotOptimize(answer.data());
  }
  if (answer.empty()) state.SkipWithError("the node did not answer");
  state.counters["blocks"] = SERVED_BLOCKS;
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}

void wallet_getblocks_node(benchmark::State& state) { time_getblocks(state, false); }
BENCHMARK(wallet_getblocks_node)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void wallet_getblocks_node_first(benchmark::State& state) { time_getblocks(state, true); }
BENCHMARK(wallet_getblocks_node_first)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void wallet_getblocks_raw(benchmark::State& state) {
  const fast::request_t req = blocks_request(BLOCKS_FORMS[state.range(0)]);
  const std::string node = node_answer("/getblocks.bin", binary_request(req));
  const std::uint64_t daemon_time = daemon_time_of(node);
  time_anchor(state, node, 1, [&](std::size_t, lattis::byte_stream& out) { raw_blocks(raw(), req, daemon_time, out); });
  state.counters["blocks"] = SERVED_BLOCKS;
}
BENCHMARK(wallet_getblocks_raw)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// get_blocks_fast over ZeroMQ's handler
// ---------------------------------------------------------------------------

using bench_support::no_peers;

void wallet_blocks_fast_node(benchmark::State& state) {
  no_peers peers(chain().core.h.protocol);
  nodara::rpc::DaemonHandler handler(*chain().core.h.core, peers, false);
  const test_support::chain_fixture& f = chain().core.fixture;
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"get_blocks_fast","params":{"block_ids":[")" +
                              test_support::hex(nodara::get_block_hash(f.block_at(chain().first_served))) + R"(",")" +
                              test_support::hex(nodara::get_block_hash(f.block_at(0))) +
                              R"("],"start_height":0,"prune":false}})";
  std::string reply;
  for (auto _ : state) {
    const lattis::byte_slice answer = handler.handle(std::string(request));
    reply.assign(reinterpret_cast<const char*>(answer.data()), answer.size());
    benchmark::DoNotOptimize(reply.data());
  }
  if (reply.find("\"error\"") != std::string::npos) state.SkipWithError(reply.substr(0, 200).c_str());
  state.counters["blocks"] = SERVED_BLOCKS;
  state.counters["answer_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(wallet_blocks_fast_node)->Unit(benchmark::kMicrosecond);

// The records get_blocks_fast answers from, read raw (the whole form's).
void wallet_blocks_fast_raw(benchmark::State& state) {
  const fast::request_t req = blocks_request(BLOCKS_FORMS[2]);
  for (auto _ : state) {
    lattis::byte_stream out;
    raw_blocks(raw(), req, 0, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["blocks"] = SERVED_BLOCKS;
}
BENCHMARK(wallet_blocks_fast_raw)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// /get_o_indexes.bin
// ---------------------------------------------------------------------------

// The transactions asked about in turn: one transfer of each served block.
std::vector<crypto::hash> transfer_ids() {
  std::vector<crypto::hash> ids;
  const test_support::chain_fixture& f = chain().core.fixture;
  for (std::uint64_t h = chain().first_served; h < f.height(); ++h)
    ids.push_back(nodara::get_transaction_hash(f.block_txs(h).front()));
  return ids;
}

std::string o_indexes_request(const crypto::hash& id) {
  nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t req{};
  req.txid = id;
  return binary_request(req);
}

void raw_o_indexes(raw_snapshot& s, const crypto::hash& id, lattis::byte_stream& out) {
  s.begin();
  const MDB_val index = find_by_zero_key(s.tx_indices, &id, sizeof(id));
  const std::uint64_t tx_id = u64_at(static_cast<const char*>(index.mv_data) + 32);
  const MDB_val list = step(s.tx_outputs, MDB_SET, tx_id);
  ps::pack_document_header(out);
  ps::pack_varint(out, 5);
  ps::pack_named_number<std::uint64_t>(out, "credits", 0);
  ps::pack_entry_name(out, "o_indexes");
  put_array(out, ps::SERIALIZE_TYPE_UINT64, list.mv_size / 8);
  out.write(list.mv_data, list.mv_size);
  put_status_keys(out);
  s.end();
}

void wallet_o_indexes_node(benchmark::State& state) {
  time_node_calls(state, "/get_o_indexes.bin", bodies_of(transfer_ids(), o_indexes_request));
}
BENCHMARK(wallet_o_indexes_node)->Unit(benchmark::kMicrosecond);

void wallet_o_indexes_raw(benchmark::State& state) {
  time_anchor_over(state, "/get_o_indexes.bin", transfer_ids(), o_indexes_request, raw_o_indexes);
}
BENCHMARK(wallet_o_indexes_raw)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// /get_outs.bin
// ---------------------------------------------------------------------------

// Rings of RingCT outputs spread over the chain, as a wallet's decoys are.
std::vector<std::vector<std::uint64_t>> rings() {
  std::vector<std::uint64_t> all;
  for (const test_support::chain_output& o : chain().core.fixture.outputs())
    if (o.amount_class == 0) all.push_back(o.global_index);
  std::vector<std::vector<std::uint64_t>> out;
  for (std::size_t r = 0; r < 64; ++r) {
    std::vector<std::uint64_t>& ring = out.emplace_back();
    for (std::size_t m = 0; m < RING; ++m) ring.push_back(all[(r * 7919 + m * 104729) % all.size()]);
    std::sort(ring.begin(), ring.end());
  }
  return out;
}

std::string outs_request(const std::vector<std::uint64_t>& ring) {
  nodara::COMMAND_RPC_GET_OUTS_BIN::request_t req{};
  for (const std::uint64_t i : ring) {
    nodara::output_by_index& o = req.outputs.emplace_back();
    o.index = i;
  }
  req.get_txid = true;
  return binary_request(req);
}

// A RingCT output's record and the id of the transaction that holds it.
struct ring_member {
  nodara::lmdb_format::rct_outkey ok;
  const void* txid;
};

ring_member read_ring_member(raw_snapshot& s, std::uint64_t index) {
  const std::uint64_t amount = 0;
  MDB_val key = val_of(amount), value = val_of(index);
  if (mdb_cursor_get(s.output_amounts, &key, &value, MDB_GET_BOTH)) throw std::runtime_error("no output");
  ring_member m;
  std::memcpy(&m.ok, value.mv_data, sizeof(m.ok));
  const MDB_val tx = find_by_zero_key(s.output_txs, &m.ok.output_id, sizeof(m.ok.output_id));
  m.txid = static_cast<const char*>(tx.mv_data) + 8;
  return m;
}

// Unlocked as the chain judges an output of the fixture (no unlock times):
// its height plus the spendable age is at most the chain's height.
bool unlocked_at(const ring_member& m, std::uint64_t height) {
  return m.ok.data.unlock_time == 0 || m.ok.data.unlock_time <= height;
}

void raw_outs(raw_snapshot& s, const std::vector<std::uint64_t>& ring, lattis::byte_stream& out) {
  s.begin();
  const std::uint64_t height = s.height();
  ps::pack_document_header(out);
  ps::pack_varint(out, 5);
  ps::pack_named_number<std::uint64_t>(out, "credits", 0);
  ps::pack_entry_name(out, "outs");
  put_array(out, ps::SERIALIZE_TYPE_OBJECT, ring.size());
  for (const std::uint64_t index : ring) {
    const ring_member m = read_ring_member(s, index);
    ps::pack_varint(out, 5);
    ps::pack_named_number<std::uint64_t>(out, "height", m.ok.data.height);
    ps::pack_named_string(out, "key", &m.ok.data.pubkey, 32);
    ps::pack_named_string(out, "mask", &m.ok.data.commitment, 32);
    ps::pack_named_string(out, "txid", m.txid, 32);
    ps::pack_entry_name(out, "unlocked");
    out.put(ps::SERIALIZE_TYPE_BOOL);
    out.put(unlocked_at(m, height) ? 1 : 0);
  }
  put_status_keys(out);
  s.end();
}

void wallet_get_outs_node(benchmark::State& state) {
  time_node_calls(state, "/get_outs.bin", bodies_of(rings(), outs_request));
  state.counters["outputs"] = RING;
}
BENCHMARK(wallet_get_outs_node)->Unit(benchmark::kMicrosecond);

void wallet_get_outs_raw(benchmark::State& state) {
  time_anchor_over(state, "/get_outs.bin", rings(), outs_request, raw_outs);
  state.counters["outputs"] = RING;
}
BENCHMARK(wallet_get_outs_raw)->Unit(benchmark::kMicrosecond);

// "/get_outs", the JSON twin, for the same rings, beside an anchor that reads
// the same records as the binary one and writes the node's JSON text.
std::string outs_json_request(const std::vector<std::uint64_t>& ring) {
  nodara::COMMAND_RPC_GET_OUTPUTS::request_t req{};
  for (const std::uint64_t i : ring) req.outputs.emplace_back().index = i;
  req.get_txid = true;
  return json_request(req);
}

void wallet_get_outs_json_node(benchmark::State& state) {
  time_node_calls(state, "/get_outs", bodies_of(rings(), outs_json_request));
  state.counters["outputs"] = RING;
}
BENCHMARK(wallet_get_outs_json_node)->Unit(benchmark::kMicrosecond);

void put_chars(lattis::byte_stream& out, std::string_view text) { out.write(text.data(), text.size()); }

template <typename T>
void put_decimal(lattis::byte_stream& out, T value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  out.write(digits, static_cast<std::size_t>(end.ptr - digits));
}

void put_hex_string(lattis::byte_stream& out, const void* bytes, std::size_t size) {
  out.reserve(2 * size + 2);
  out.put('"');
  lattis::hex::encode_to_buffer(reinterpret_cast<char*>(out.tellp()), lattis::to_byte_span(bytes, size));
  out.put_unsafe_advance(2 * size);
  out.put('"');
}

// The JSON writer's layout: members two spaces a level, CR LF after each.
void raw_outs_json(raw_snapshot& s, const std::vector<std::uint64_t>& ring, lattis::byte_stream& out) {
  s.begin();
  const std::uint64_t height = s.height();
  put_chars(out, "{\r\n  \"credits\": 0,\r\n  \"outs\": [");
  bool first = true;
  for (const std::uint64_t index : ring) {
    const ring_member m = read_ring_member(s, index);
    put_chars(out, first ? "{\r\n    \"height\": " : ",{\r\n    \"height\": ");
    first = false;
    put_decimal(out, m.ok.data.height);
    put_chars(out, ",\r\n    \"key\": ");
    put_hex_string(out, &m.ok.data.pubkey, 32);
    put_chars(out, ",\r\n    \"mask\": ");
    put_hex_string(out, &m.ok.data.commitment, 32);
    put_chars(out, ",\r\n    \"txid\": ");
    put_hex_string(out, m.txid, 32);
    put_chars(out, unlocked_at(m, height) ? ",\r\n    \"unlocked\": true\r\n  }" : ",\r\n    \"unlocked\": false\r\n  }");
  }
  put_chars(out, "],\r\n  \"status\": \"OK\",\r\n  \"top_hash\": \"\",\r\n  \"untrusted\": false\r\n}");
  s.end();
}

void wallet_get_outs_json_raw(benchmark::State& state) {
  time_anchor_over(state, "/get_outs", rings(), outs_json_request, raw_outs_json);
  state.counters["outputs"] = RING;
}
BENCHMARK(wallet_get_outs_json_raw)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// /get_output_distribution.bin
// ---------------------------------------------------------------------------

std::string distribution_request(bool cumulative) {
  nodara::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request_t req{};
  req.amounts = {0};
  req.cumulative = cumulative;
  req.binary = true;
  req.compress = false;
  return binary_request(req);
}

std::uint64_t cum_rct_of(const char* info) {
  return u64_at(info + offsetof(nodara::lmdb_format::block_info, cum_rct));
}

// The RingCT output counts of every block from the block info records.
void raw_distribution(raw_snapshot& s, bool cumulative, lattis::byte_stream& out) {
  s.begin();
  const std::uint64_t height = s.height();
  std::vector<std::uint64_t> values;
  values.reserve(height);
  for_each_block_info(s, [&](const char* info) { values.push_back(cum_rct_of(info)); });
  if (!cumulative)
    for (std::size_t i = values.size(); i-- > 1;) values[i] -= values[i - 1];
  ps::pack_document_header(out);
  ps::pack_varint(out, 5);
  ps::pack_named_number<std::uint64_t>(out, "credits", 0);
  ps::pack_entry_name(out, "distributions");
  put_array(out, ps::SERIALIZE_TYPE_OBJECT, 1);
  ps::pack_varint(out, 6);
  ps::pack_named_number<std::uint64_t>(out, "amount", 0);
  ps::pack_named_number<std::uint64_t>(out, "base", 0);
  ps::pack_entry_name(out, "binary");
  out.put(ps::SERIALIZE_TYPE_BOOL);
  out.put(1);
  ps::pack_entry_name(out, "compress");
  out.put(ps::SERIALIZE_TYPE_BOOL);
  out.put(0);
  ps::pack_named_string(out, "distribution", values.data(), values.size() * 8);
  ps::pack_named_number<std::uint64_t>(out, "start_height", 0);
  put_status_keys(out);
  s.end();
}

void wallet_distribution_node(benchmark::State& state) {
  const std::string body = distribution_request(state.range(0) != 0);
  node_answer("/get_output_distribution.bin", body);  // warms the cache
  time_node_calls(state, "/get_output_distribution.bin", {body});
  state.counters["blocks"] = static_cast<double>(chain().core.fixture.height());
}
BENCHMARK(wallet_distribution_node)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void wallet_distribution_raw(benchmark::State& state) {
  const bool cumulative = state.range(0) != 0;
  const std::string node = node_answer("/get_output_distribution.bin", distribution_request(cumulative));
  time_anchor(state, node, 1, [&](std::size_t, lattis::byte_stream& out) { raw_distribution(raw(), cumulative, out); });
  state.counters["blocks"] = static_cast<double>(chain().core.fixture.height());
}
BENCHMARK(wallet_distribution_raw)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// The JSON-RPC form: the values as an array of numbers.
std::string distribution_json_request(bool cumulative) {
  return std::string(R"({"jsonrpc":"2.0","id":"0","method":"get_output_distribution","params":{"amounts":[0],"cumulative":)") +
         (cumulative ? "true" : "false") + R"(,"binary":false}})";
}

// The JSON-RPC form of the same records, its values written as they are read.
void raw_distribution_json(raw_snapshot& s, bool cumulative, lattis::byte_stream& out) {
  s.begin();
  put_chars(out, "{\r\n  \"id\": \"0\",\r\n  \"jsonrpc\": \"2.0\",\r\n  \"result\": {\r\n    \"credits\": 0,\r\n"
                 "    \"distributions\": [{\r\n      \"amount\": 0,\r\n      \"base\": 0,\r\n      \"binary\": false,\r\n"
                 "      \"compress\": false,\r\n      \"distribution\": [");
  std::uint64_t before = 0;
  bool first = true;
  for_each_block_info(s, [&](const char* info) {
    const std::uint64_t total = cum_rct_of(info);
    if (!first) out.put(',');
    first = false;
    put_decimal(out, cumulative ? total : total - before);
    before = total;
  });
  put_chars(out, "],\r\n      \"start_height\": 0\r\n    }],\r\n    \"status\": \"OK\",\r\n    \"top_hash\": \"\",\r\n"
                 "    \"untrusted\": false\r\n  }\r\n}");
  s.end();
}

void wallet_distribution_json_node(benchmark::State& state) {
  const std::string body = distribution_json_request(state.range(0) != 0);
  // Warms the cache; a JSON-RPC error is answered with status 200.
  if (node_answer("/json_rpc", body).find("\"error\"") != std::string::npos) {
    state.SkipWithError("the node answered an error");
    return;
  }
  time_node_calls(state, "/json_rpc", {body});
  state.counters["blocks"] = static_cast<double>(chain().core.fixture.height());
}
BENCHMARK(wallet_distribution_json_node)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void wallet_distribution_json_raw(benchmark::State& state) {
  const bool cumulative = state.range(0) != 0;
  const std::string node = node_answer("/json_rpc", distribution_json_request(cumulative));
  time_anchor(state, node, 1,
              [&](std::size_t, lattis::byte_stream& out) { raw_distribution_json(raw(), cumulative, out); });
  state.counters["blocks"] = static_cast<double>(chain().core.fixture.height());
}
BENCHMARK(wallet_distribution_json_raw)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// /get_transactions
// ---------------------------------------------------------------------------

constexpr std::size_t IDS_PER_REQUEST = 16;

// Requests of IDS_PER_REQUEST transfers each, spread over the served blocks.
std::vector<std::vector<crypto::hash>> tx_id_sets() {
  const std::vector<crypto::hash> all = transfer_ids();
  std::vector<std::vector<crypto::hash>> sets;
  for (std::size_t r = 0; r < 64; ++r) {
    std::vector<crypto::hash>& set = sets.emplace_back();
    for (std::size_t m = 0; m < IDS_PER_REQUEST; ++m) set.push_back(all[(r * 7 + m * all.size() / IDS_PER_REQUEST) % all.size()]);
  }
  return sets;
}

// What a wallet sends: the ids, every flag left at its default.
std::string transactions_request(const std::vector<crypto::hash>& ids) {
  nodara::COMMAND_RPC_GET_TRANSACTIONS::request_t req{};
  for (const crypto::hash& id : ids) req.txs_hashes.push_back(test_support::hex(id));
  return json_request(req);
}

void wallet_get_transactions_node(benchmark::State& state) {
  time_node_calls(state, "/get_transactions", bodies_of(tx_id_sets(), transactions_request));
  state.counters["txs"] = IDS_PER_REQUEST;
}
BENCHMARK(wallet_get_transactions_node)->Unit(benchmark::kMicrosecond);

// A mined transaction's records, in place in the read transaction.
struct mined_tx {
  nodara::lmdb_format::tx_data data;
  MDB_val pruned, prunable, prunable_hash, outputs;
  std::uint64_t block_timestamp;
};

mined_tx read_mined_tx(raw_snapshot& s, const crypto::hash& id) {
  mined_tx t;
  const MDB_val index = find_by_zero_key(s.tx_indices, &id, sizeof(id));
  std::memcpy(&t.data, static_cast<const char*>(index.mv_data) + sizeof(crypto::hash), sizeof(t.data));
  t.pruned = step(s.txs_pruned, MDB_SET, t.data.tx_id);
  t.prunable = step(s.txs_prunable, MDB_SET, t.data.tx_id);
  // A version 1 transaction has no prunable hash record: its hash is zero.
  static const crypto::hash zero{};
  MDB_val key = val_of(t.data.tx_id);
  if (mdb_cursor_get(s.txs_prunable_hash, &key, &t.prunable_hash, MDB_SET)) t.prunable_hash = val(&zero, sizeof(zero));
  t.outputs = step(s.tx_outputs, MDB_SET, t.data.tx_id);
  const MDB_val info = find_by_zero_key(s.block_info, &t.data.block_id, sizeof(t.data.block_id));
  t.block_timestamp = u64_at(static_cast<const char*>(info.mv_data) + offsetof(nodara::lmdb_format::block_info, timestamp));
  return t;
}

// The whole blob's hex, the pruned part's then the prunable part's.
void put_tx_hex(lattis::byte_stream& out, const mined_tx& t) {
  const std::size_t pruned = t.pruned.mv_size, prunable = t.prunable.mv_size;
  out.reserve(2 * (pruned + prunable) + 2);
  out.put('"');
  char* at = reinterpret_cast<char*>(out.tellp());
  lattis::hex::encode_to_buffer(at, lattis::to_byte_span(t.pruned.mv_data, pruned));
  lattis::hex::encode_to_buffer(at + 2 * pruned, lattis::to_byte_span(t.prunable.mv_data, prunable));
  out.put_unsafe_advance(2 * (pruned + prunable));
  out.put('"');
}

void put_decimal_array(lattis::byte_stream& out, const MDB_val& values) {
  out.put('[');
  for (std::size_t i = 0; i < values.mv_size / 8; ++i) {
    if (i != 0) out.put(',');
    put_decimal(out, u64_at(static_cast<const char*>(values.mv_data) + 8 * i));
  }
  out.put(']');
}

// The node's answer: an entry per transaction, then every blob's hex again
// (copied from the entries, not encoded twice).
void raw_transactions(raw_snapshot& s, const std::vector<crypto::hash>& ids, lattis::byte_stream& out) {
  s.begin();
  const std::uint64_t height = s.height();
  std::vector<std::pair<std::size_t, std::size_t>> hex_at;  // each entry's quoted hex: offset, size
  hex_at.reserve(ids.size());
  put_chars(out, "{\r\n  \"credits\": 0,\r\n  \"status\": \"OK\",\r\n  \"top_hash\": \"\",\r\n  \"txs\": [");
  for (const crypto::hash& id : ids) {
    const mined_tx t = read_mined_tx(s, id);
    put_chars(out, hex_at.empty() ? "{\r\n    \"as_hex\": " : ",{\r\n    \"as_hex\": ");
    const std::size_t from = out.size();
    put_tx_hex(out, t);
    hex_at.emplace_back(from, out.size() - from);
    put_chars(out, ",\r\n    \"as_json\": \"\",\r\n    \"block_height\": ");
    put_decimal(out, t.data.block_id);
    put_chars(out, ",\r\n    \"block_timestamp\": ");
    put_decimal(out, t.block_timestamp);
    put_chars(out, ",\r\n    \"confirmations\": ");
    put_decimal(out, height - t.data.block_id);
    put_chars(out, ",\r\n    \"double_spend_seen\": false,\r\n    \"in_pool\": false,\r\n    \"output_indices\": ");
    put_decimal_array(out, t.outputs);
    put_chars(out, ",\r\n    \"prunable_as_hex\": \"\",\r\n    \"prunable_hash\": ");
    put_hex_string(out, t.prunable_hash.mv_data, t.prunable_hash.mv_size);
    put_chars(out, ",\r\n    \"pruned_as_hex\": \"\",\r\n    \"tx_hash\": ");
    put_hex_string(out, &id, sizeof(id));
    put_chars(out, "\r\n  }");
  }
  put_chars(out, "],\r\n  \"txs_as_hex\": [");
  for (const auto& [from, size] : hex_at) {
    out.reserve(size + 1);
    if (from != hex_at.front().first) out.put(',');
    out.write(out.data() + from, size);
  }
  put_chars(out, "],\r\n  \"untrusted\": false\r\n}");
  s.end();
}

void wallet_get_transactions_raw(benchmark::State& state) {
  time_anchor_over(state, "/get_transactions", tx_id_sets(), transactions_request, raw_transactions);
  state.counters["txs"] = IDS_PER_REQUEST;
}
BENCHMARK(wallet_get_transactions_raw)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// /gethashes.bin
// ---------------------------------------------------------------------------

std::string hashes_request() {
  nodara::COMMAND_RPC_GET_HASHES_FAST::request_t req{};
  req.block_ids.push_back(nodara::get_block_hash(chain().core.fixture.block_at(0)));
  return binary_request(req);
}

void raw_hashes(raw_snapshot& s, lattis::byte_stream& out) {
  s.begin();
  const std::uint64_t height = s.height();
  std::string hashes;
  hashes.reserve(height * 32);
  for_each_block_info(s, [&](const char* info) {
    hashes.append(info + offsetof(nodara::lmdb_format::block_info, hash), 32);
  });
  ps::pack_document_header(out);
  ps::pack_varint(out, 7);
  ps::pack_named_number<std::uint64_t>(out, "credits", 0);
  ps::pack_named_number<std::uint64_t>(out, "current_height", height);
  ps::pack_named_string(out, "m_block_ids", hashes.data(), hashes.size());
  ps::pack_named_number<std::uint64_t>(out, "start_height", 0);
  put_status_keys(out);
  s.end();
}

void wallet_gethashes_node(benchmark::State& state) {
  const std::string body = hashes_request();
  std::string answer;
  for (auto _ : state) {
    answer = node_answer("/gethashes.bin", body);
    benchmark::DoNotOptimize(answer.data());
  }
  if (answer.empty()) state.SkipWithError("the node did not answer");
  state.counters["hashes"] = static_cast<double>(chain().core.fixture.height());
}
BENCHMARK(wallet_gethashes_node)->Unit(benchmark::kMicrosecond);

void wallet_gethashes_raw(benchmark::State& state) {
  const std::string node = node_answer("/gethashes.bin", hashes_request());
  time_anchor(state, node, 1, [&](std::size_t, lattis::byte_stream& out) { raw_hashes(raw(), out); });
  state.counters["hashes"] = static_cast<double>(chain().core.fixture.height());
}
BENCHMARK(wallet_gethashes_raw)->Unit(benchmark::kMicrosecond);

}  // namespace wallet_calls
