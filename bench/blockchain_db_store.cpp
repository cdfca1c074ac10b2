// The chain store against raw LMDB doing the same job in the same binary:
// adding blocks, reading them by height and hash, opening a large store,
// storing a block of transactions, key-image look-ups, ring reads and the
// output distribution.
#include <benchmark/benchmark.h>

#include <lmdb.h>

#include <memory>
#include <string>
#include <vector>

#include "../tests/blockchain_db/store_fixture.h"
#include "blockchain_db/lmdb/lmdb_records.h"
#include "raw_store.h"

namespace {

using store_test::built_block;
using store_test::chain_builder;
using store_test::open_store;
using bench_support::raw_store;

// The folder `dir`, made if missing, for a raw store to create its tables in.
const std::string& created_store_dir(const std::string& dir) {
  // LMDB does not create the folder of an environment. Returning the argument lets constructors
  // call this in their initialiser list, ahead of opening the store. The result refers to the
  // caller's string and lives no longer than it.
  boost::filesystem::create_directories(dir);
  return dir;
}

// A raw LMDB environment with one table, written with MDB_APPEND.
class raw_env {
 public:
  explicit raw_env(const std::string& dir, unsigned int table_flags = MDB_INTEGERKEY)
      : m_store(created_store_dir(dir), {MDB_NOSYNC | MDB_NORDAHEAD, 4, 1ull << 32}) {
    // Handles opened in a transaction become usable by later ones once it commits, so both tables
    // are made and committed here and the handles kept.
    MDB_txn* txn = m_store.begin(0);
    m_dbi = raw_store::table(txn, "data", MDB_CREATE | table_flags, nullptr);
    m_by_hash = raw_store::table(txn, "by_hash", MDB_CREATE, nullptr);
    mdb_txn_commit(txn);
  }
  MDB_env* env() const { return m_store.env(); }
  MDB_dbi dbi() const { return m_dbi; }
  MDB_dbi by_hash() const { return m_by_hash; }

 private:
  raw_store m_store;
  MDB_dbi m_dbi = 0;
  MDB_dbi m_by_hash = 0;
};

// Blocks of realistic size: a miner transaction and 0 to 20 RingCT
// transactions of two inputs (rings of 16) and two outputs.
std::vector<built_block> realistic_chain(std::size_t n, std::size_t max_txs = 20) {
  chain_builder builder(42);
  std::vector<built_block> blocks;
  crypto::hash prev = crypto::null_hash;
  for (std::uint64_t h = 0; h < n; ++h) {
    std::vector<nodara::transaction> txs;
    // Gives 0 to max_txs inclusive, for example 0 to 20 by the remainder of 21. With max_txs at 0
    // no random number is drawn.
    const std::size_t count = max_txs ? builder.rng()() % (max_txs + 1) : 0;
    for (std::size_t t = 0; t < count; ++t) txs.push_back(builder.rct_tx(2, 2, 16));
    blocks.push_back(builder.block_on(prev, h, std::move(txs)));
    prev = blocks.back().hash;
  }
  return blocks;
}

// Both the length of the chain and the iteration count of the two benchmarks below. They index
// blocks with a counter that does not wrap, so more iterations than blocks would run off the end.
constexpr std::size_t ADD_BLOCKS = 1500;

const std::vector<built_block>& add_chain() {
  static const std::vector<built_block> blocks = realistic_chain(ADD_BLOCKS);
  return blocks;
}

void BM_store_add_block(benchmark::State& state) {
  // The chain is built here on first use, ahead of the timed loop, and shared with the raw
  // benchmark so both write the same bytes.
  const std::vector<built_block>& blocks = add_chain();
  open_store store;
  std::size_t h = 0, bytes = 0;
  for (auto _ : state) {
    const built_block& b = blocks[h++];
    std::size_t block_bytes = b.blob.size();
    for (const auto& tx : b.txs) block_bytes += tx.second.size();
    // As the chain's incoming-block path opens it: one block and its bytes.
    store->batch_start(1, block_bytes);
    store->add_block({b.blk, b.blob}, 1000, 1000, 1, 1, b.txs);
    // Ends the batch inside the loop, so each iteration carries the full cost of finishing one
    // block.
    store->batch_stop();
    bytes += block_bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_store_add_block)->Iterations(ADD_BLOCKS)->Unit(benchmark::kMicrosecond);

// The same bytes appended raw, one transaction per block.
void BM_raw_lmdb_append_block(benchmark::State& state) {
  const std::vector<built_block>& blocks = add_chain();
  store_test::scratch_dir dir;
  raw_env raw(dir.str("raw"));
  std::size_t h = 0, bytes = 0;
  // Runs on across blocks, because MDB_APPEND accepts a key only if it is above those already
  // stored. A block with three transactions takes keys 0 to 3 and the next starts at 4.
  std::uint64_t key_counter = 0;
  for (auto _ : state) {
    const built_block& b = blocks[h++];
    MDB_txn* txn;
    mdb_txn_begin(raw.env(), nullptr, 0, &txn);
    auto append = [&](const std::string& value) {
      MDB_val k{sizeof(key_counter), &key_counter};
      MDB_val v{value.size(), const_cast<char*>(value.data())};
      // LMDB copies key and value during the put, so the counter may change straight afterwards.
      mdb_put(txn, raw.dbi(), &k, &v, MDB_APPEND);
      ++key_counter;
      bytes += value.size();
    };
    append(b.blob);
    for (const auto& tx : b.txs) append(tx.second);
    mdb_txn_commit(txn);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_raw_lmdb_append_block)->Iterations(ADD_BLOCKS)->Unit(benchmark::kMicrosecond);

// Reading blocks back: the store and raw LMDB hold the same blobs.
struct read_fixture {
  // Members are initialised in declaration order: dir has to stand before raw, which opens a
  // folder inside it. At destruction the order is reversed and raw closes before dir goes.
  read_fixture() : blocks(realistic_chain(500, 4)), raw(dir.str("raw")) {
    for (const built_block& b : blocks) store.add(b);
    MDB_txn* txn;
    mdb_txn_begin(raw.env(), nullptr, 0, &txn);
    for (std::uint64_t h = 0; h < blocks.size(); ++h) {
      MDB_val k{sizeof(h), &h};
      MDB_val v{blocks[h].blob.size(), const_cast<char*>(blocks[h].blob.data())};
      mdb_put(txn, raw.dbi(), &k, &v, MDB_APPEND);
      MDB_val hk{sizeof(crypto::hash), const_cast<crypto::hash*>(&blocks[h].hash)};
      MDB_val hv{sizeof(h), &h};
      // The hash table maps to the height, not to the blob, so a read by hash takes two gets.
      // Hashes come in no order, hence no append flag.
      mdb_put(txn, raw.by_hash(), &hk, &hv, 0);
    }
    mdb_txn_commit(txn);
  }
  std::vector<built_block> blocks;
  open_store store;
  store_test::scratch_dir dir;
  raw_env raw;
};

// Shared by the four read benchmarks and built by whichever runs first, before its timed loop.
read_fixture& reads() {
  static read_fixture f;
  return f;
}

void BM_store_block_by_height(benchmark::State& state) {
  read_fixture& f = reads();
  std::uint64_t h = 0;
  // The counter wraps over the 500 blocks, so the library may choose any number of iterations.
  for (auto _ : state) benchmark::DoNotOptimize(f.store->get_block_blob_from_height(h++ % f.blocks.size()));
}
BENCHMARK(BM_store_block_by_height);

void BM_raw_lmdb_block_by_height(benchmark::State& state) {
  read_fixture& f = reads();
  std::uint64_t h = 0;
  for (auto _ : state) {
    MDB_txn* txn;
    mdb_txn_begin(f.raw.env(), nullptr, MDB_RDONLY, &txn);
    std::uint64_t key = h++ % f.blocks.size();
    MDB_val k{sizeof(key), &key}, v;
    mdb_get(txn, f.raw.dbi(), &k, &v);
    // The value points into the memory map and is valid until the transaction ends, so it is
    // copied before the abort. The copy also gives the raw side the same result as the store, an
    // owned blob.
    benchmark::DoNotOptimize(nodara::blobdata(static_cast<const char*>(v.mv_data), v.mv_size));
    mdb_txn_abort(txn);
  }
}
BENCHMARK(BM_raw_lmdb_block_by_height);

void BM_store_block_by_hash(benchmark::State& state) {
  read_fixture& f = reads();
  std::uint64_t h = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.store->get_block_blob(f.blocks[h++ % f.blocks.size()].hash));
}
BENCHMARK(BM_store_block_by_hash);

void BM_raw_lmdb_block_by_hash(benchmark::State& state) {
  read_fixture& f = reads();
  std::uint64_t h = 0;
  for (auto _ : state) {
    MDB_txn* txn;
    mdb_txn_begin(f.raw.env(), nullptr, MDB_RDONLY, &txn);
    MDB_val hk{sizeof(crypto::hash), const_cast<crypto::hash*>(&f.blocks[h++ % f.blocks.size()].hash)}, hv;
    mdb_get(txn, f.raw.by_hash(), &hk, &hv);
    MDB_val v;
    // The value found under the hash is the 8-byte height exactly as the block table keys it, so
    // it is passed on as the key unchanged.
    mdb_get(txn, f.raw.dbi(), &hv, &v);
    benchmark::DoNotOptimize(nodara::blobdata(static_cast<const char*>(v.mv_data), v.mv_size));
    mdb_txn_abort(txn);
  }
}
BENCHMARK(BM_raw_lmdb_block_by_hash);

// A store of 100,000 small blocks, written once.
struct large_store {
  large_store() {
    chain_builder builder(7);
    crypto::hash prev = crypto::null_hash;
    // Batches of 1000 blocks spare a commit per block while the store is filled.
    store->batch_start(1000, 0);
    for (std::uint64_t h = 0; h < 100000; ++h) {
      std::vector<nodara::transaction> txs;
      // Every tenth block carries a transaction, 10,000 in all.
      if (h % 10 == 0) txs.push_back(builder.rct_tx(1, 2, 2));
      const built_block b = builder.block_on(prev, h, std::move(txs));
      store->add_block({b.blk, b.blob}, 1000, 1000, 1, 1, b.txs);
      prev = b.hash;
      // True at heights 999, 1999 and so on. At 99,999 it opens one more batch that stays empty,
      // and the call after the loop ends it.
      if (h % 1000 == 999) {
        store->batch_stop();
        store->batch_start(1000, 0);
      }
    }
    store->batch_stop();
    // Closed because the benchmarks open the same folder themselves, and LMDB does not allow one
    // environment to be open twice in a process. The path stays usable.
    store.close();
  }
  open_store store;
};

large_store& large() {
  static large_store s;
  return s;
}

void BM_store_open_100k_blocks(benchmark::State& state) {
  large_store& s = large();
  for (auto _ : state) {
    // A new object each time, so that no state of an earlier open is reused; opening, reading the
    // height and closing are all timed.
    store_test::store_probe db;
    db.open(s.store.path(), nodara::DBF_FAST);
    benchmark::DoNotOptimize(db.height());
    db.close();
  }
}
BENCHMARK(BM_store_open_100k_blocks)->Unit(benchmark::kMillisecond);

void BM_raw_lmdb_open_100k_blocks(benchmark::State& state) {
  large_store& s = large();
  for (auto _ : state) {
    MDB_env* env;
    mdb_env_create(&env);
    mdb_env_set_maxdbs(env, 32);
    mdb_env_open(env, s.store.path().c_str(), MDB_NOSYNC | MDB_NORDAHEAD, 0644);
    MDB_txn* txn;
    mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    MDB_dbi blocks;
    mdb_dbi_open(txn, "blocks", MDB_INTEGERKEY, &blocks);
    MDB_stat st;
    mdb_stat(txn, blocks, &st);
    // Reading the entry count matches the store's height() call and makes the anchor touch the
    // block table.
    benchmark::DoNotOptimize(st.ms_entries);
    mdb_txn_abort(txn);
    mdb_env_close(env);
  }
}
BENCHMARK(BM_raw_lmdb_open_100k_blocks)->Unit(benchmark::kMillisecond);

void BM_store_output_distribution_100k_blocks(benchmark::State& state) {
  large_store& s = large();
  store_test::store_probe db;
  // Opened once outside the loop, leaving the distribution query as the timed work. The result
  // vector is reused between iterations.
  db.open(s.store.path(), nodara::DBF_FAST);
  std::vector<std::uint64_t> distribution;
  std::uint64_t base = 0;
  for (auto _ : state) {
    db.get_output_distribution(0, 0, 0, distribution, base);
    benchmark::DoNotOptimize(distribution.data());
  }
}
BENCHMARK(BM_store_output_distribution_100k_blocks)->Unit(benchmark::kMillisecond);

// A block of 20 two-input, two-output transactions.
const std::vector<built_block>& full_blocks() {
  static const std::vector<built_block> blocks = [] {
    chain_builder builder(9);
    std::vector<built_block> out;
    crypto::hash prev = crypto::null_hash;
    // The 300 here must match the iteration counts of the two benchmarks that walk these blocks
    // without wrapping.
    for (std::uint64_t h = 0; h < 300; ++h) {
      std::vector<nodara::transaction> txs;
      for (int t = 0; t < 20; ++t) txs.push_back(builder.rct_tx(2, 2, 16));
      out.push_back(builder.block_on(prev, h, std::move(txs)));
      prev = out.back().hash;
    }
    return out;
  }();
  return blocks;
}

void BM_store_add_block_of_20_txs(benchmark::State& state) {
  const std::vector<built_block>& blocks = full_blocks();
  open_store store;
  std::size_t h = 0;
  for (auto _ : state) {
    const built_block& b = blocks[h++];
    std::size_t block_bytes = b.blob.size();
    for (const auto& tx : b.txs) block_bytes += tx.second.size();
    store->batch_start(1, block_bytes);
    store->add_block({b.blk, b.blob}, 1000, 1000, 1, 1, b.txs);
    store->batch_stop();
  }
}
BENCHMARK(BM_store_add_block_of_20_txs)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The records the store writes for such a block, written raw into tables of
// the same flags and orders with the same kinds of put, in one transaction:
// per transaction its index record (sorted by hash), pruned and prunable
// parts, prunable hash and amount indices (appended by id), its outputs in two
// tables (appended) and its key images (sorted); per block its blob, its
// information (appended) and its hash-to-height record (sorted).
class raw_block_records {
 public:
  explicit raw_block_records(const std::string& dir)
      : m_store(created_store_dir(dir), {MDB_NOSYNC | MDB_NORDAHEAD, 16, 1ull << 32}) {
    MDB_txn* txn = m_store.begin(0);
    // For tables holding many fixed-size records under one integer key. The comparator given with
    // each table orders those duplicates: by hash for three of them, by leading number for the
    // other four.
    const unsigned dup = MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED;
    m_tx_indices = raw_store::table(txn, "tx_indices", dup, nodara::lmdb_format::cmp_hash_words);
    m_spent_keys = raw_store::table(txn, "spent_keys", dup, nodara::lmdb_format::cmp_hash_words);
    m_block_heights = raw_store::table(txn, "block_heights", dup, nodara::lmdb_format::cmp_hash_words);
    m_output_txs = raw_store::table(txn, "output_txs", dup, nodara::lmdb_format::cmp_first_u64);
    m_output_amounts = raw_store::table(txn, "output_amounts", dup, nodara::lmdb_format::cmp_first_u64);
    m_block_info = raw_store::table(txn, "block_info", dup, nodara::lmdb_format::cmp_first_u64);
    m_prunable_hash = raw_store::table(txn, "txs_prunable_hash", dup, nodara::lmdb_format::cmp_first_u64);
    m_pruned = raw_store::table(txn, "txs_pruned", MDB_CREATE | MDB_INTEGERKEY, nullptr);
    m_prunable = raw_store::table(txn, "txs_prunable", MDB_CREATE | MDB_INTEGERKEY, nullptr);
    m_tx_outputs = raw_store::table(txn, "tx_outputs", MDB_CREATE | MDB_INTEGERKEY, nullptr);
    m_blocks = raw_store::table(txn, "blocks", MDB_CREATE | MDB_INTEGERKEY, nullptr);
    mdb_txn_commit(txn);
  }

  // Writes the records of one block in a single transaction. Calls must follow chain order, since
  // height, transaction id and output id count up from zero and the appends depend on that.
  void add(const built_block& b) {
    MDB_txn* txn = m_store.begin(0);
    // The miner transaction is not among b.txs and is serialised here, inside the timed work.
    add_tx(txn, b.blk.miner_tx, nodara::tx_to_blob(b.blk.miner_tx));
    for (const auto& tx : b.txs) add_tx(txn, tx.first, tx.second);
    put(txn, m_blocks, val(m_height), {b.blob.size(), const_cast<char*>(b.blob.data())}, MDB_APPEND);
    // Fields other than height and hash stay zero; the record still has its full size, which is
    // what the write costs.
    nodara::lmdb_format::block_info bi{};
    bi.height = m_height;
    bi.hash = b.hash;
    put(txn, m_block_info, val(zero), val(bi), MDB_APPENDDUP);
    const nodara::lmdb_format::block_height bh{b.hash, m_height};
    // A plain sorted insert, because hashes do not arrive in order.
    put(txn, m_block_heights, val(zero), val(bh), 0);
    // Raised last: add_tx and the three block records above use the same height.
    ++m_height;
    mdb_txn_commit(txn);
  }

 private:
  template <typename T>
  static MDB_val val(const T& v) {
    // Holds the address of v, not a copy, so v must live until the put returns. Members, locals
    // and temporaries of the same call expression do.
    return MDB_val{sizeof(T), const_cast<T*>(&v)};
  }
  static void put(MDB_txn* txn, MDB_dbi dbi, MDB_val k, MDB_val v, unsigned flags) { mdb_put(txn, dbi, &k, &v, flags); }

  void add_tx(MDB_txn* txn, const nodara::transaction& tx, const std::string& blob) {
    // Inputs of another kind, such as a miner's, yield a null pointer and add no key image.
    // MDB_NODUPDATA makes LMDB refuse an image that is already there, so the put includes that
    // check.
    for (const auto& in : tx.vin)
      if (const auto* k = std::get_if<nodara::txin_to_key>(&in)) put(txn, m_spent_keys, val(zero), val(k->k_image), MDB_NODUPDATA);
    const nodara::lmdb_format::tx_index ti{nodara::get_transaction_hash(tx), {m_tx_id, tx.unlock_time, m_height}};
    put(txn, m_tx_indices, val(zero), val(ti), 0);
    // Splits the blob in two: with 1500 bytes and a split at 600, the first table gets 600 and the
    // second 900. The split must not exceed the blob's size, as the subtraction is unsigned.
    const std::size_t split = tx.unprunable_size.load();
    put(txn, m_pruned, val(m_tx_id), {split, const_cast<char*>(blob.data())}, MDB_APPEND);
    put(txn, m_prunable, val(m_tx_id), {blob.size() - split, const_cast<char*>(blob.data() + split)}, MDB_APPEND);
    // The transaction hash fills the record in place of a hash of the prunable part, so the write
    // has the right size without timing another hash.
    if (tx.version > 1) put(txn, m_prunable_hash, val(m_tx_id), val(ti.key), MDB_APPENDDUP);
    std::vector<std::uint64_t> indices;
    for (std::size_t i = 0; i < tx.vout.size(); ++i) {
      const nodara::lmdb_format::out_tx_index ot{m_output_id, ti.key, i};
      put(txn, m_output_txs, val(zero), val(ot), MDB_APPENDDUP);
      const nodara::lmdb_format::rct_outkey ok{m_output_id, m_output_id, {}};
      // Every output goes under key zero and its output id serves as both numbers of the record,
      // which keeps them ascending for MDB_APPENDDUP. The remaining data is left zero.
      put(txn, m_output_amounts, val(zero), val(ok), MDB_APPENDDUP);
      indices.push_back(m_output_id++);
    }
    // One value per transaction: its output ids back to back, 8 bytes each, so two outputs make 16
    // bytes.
    put(txn, m_tx_outputs, val(m_tx_id), {indices.size() * 8, indices.data()}, MDB_APPEND);
    ++m_tx_id;
  }

  // A member and not a literal, because val needs an object whose address it can take for the
  // shared key.
  const std::uint64_t zero = 0;
  raw_store m_store;
  MDB_dbi m_tx_indices, m_spent_keys, m_block_heights, m_output_txs, m_output_amounts, m_block_info, m_prunable_hash,
      m_pruned, m_prunable, m_tx_outputs, m_blocks;
  std::uint64_t m_height = 0, m_tx_id = 0, m_output_id = 0;
};

void BM_raw_lmdb_records_of_block_of_20_txs(benchmark::State& state) {
  const std::vector<built_block>& blocks = full_blocks();
  store_test::scratch_dir dir;
  raw_block_records raw(dir.str("raw"));
  std::size_t h = 0;
  for (auto _ : state) raw.add(blocks[h++]);
}
BENCHMARK(BM_raw_lmdb_records_of_block_of_20_txs)->Iterations(300)->Unit(benchmark::kMicrosecond);

// Key images and rings of a store of 300 full blocks.
struct output_fixture {
  // Collects 300 * 20 * 2 = 12,000 key images while filling the store. Inputs of b.txs must be
  // txin_to_key, as std::get throws on any other kind.
  output_fixture() {
    for (const built_block& b : full_blocks()) {
      store.add(b);
      for (const auto& tx : b.txs)
        for (const auto& in : tx.first.vin) images.push_back(std::get<nodara::txin_to_key>(in).k_image);
    }
  }
  open_store store;
  std::vector<crypto::key_image> images;
};

output_fixture& outputs() {
  static output_fixture f;
  return f;
}

void BM_store_key_image_lookup(benchmark::State& state) {
  output_fixture& f = outputs();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.store->has_key_image(f.images[i++ % f.images.size()]));
}
BENCHMARK(BM_store_key_image_lookup);

// The same look-up raw: one read transaction and one get on the store's own
// spent_keys table. Its key images are duplicates of one key, ordered by the
// table's own comparator, so the get is a cursor's exact-duplicate look-up.
void BM_raw_lmdb_key_image_lookup(benchmark::State& state) {
  output_fixture& f = outputs();
  MDB_txn* txn;
  // Uses the store's own open environment, since the process may not open the same one a second
  // time.
  mdb_txn_begin(f.store->m_environment, nullptr, MDB_RDONLY, &txn);
  MDB_dbi spent;
  mdb_dbi_open(txn, "spent_keys", 0, &spent);
  mdb_set_dupsort(txn, spent, nodara::lmdb_format::cmp_hash_words);
  // Reset gives up the snapshot but keeps the transaction object, and the renew in the loop takes
  // a new snapshot. Each look-up thus pays for starting a read but not for allocating a
  // transaction.
  mdb_txn_reset(txn);
  std::int64_t found = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    mdb_txn_renew(txn);
    MDB_cursor* c;
    mdb_cursor_open(txn, spent, &c);
    std::uint64_t zero = 0;
    MDB_val k{sizeof(zero), &zero};
    MDB_val v{sizeof(crypto::key_image), const_cast<crypto::key_image*>(&f.images[i++ % f.images.size()])};
    // Adds 1 for a hit and 0 for a miss; the total is checked against the iteration count after
    // the loop.
    found += mdb_cursor_get(c, &k, &v, MDB_GET_BOTH) == 0;
    mdb_cursor_close(c);
    mdb_txn_reset(txn);
  }
  mdb_txn_abort(txn);
  // Every image is stored: a look-up that missed compared in another order.
  if (static_cast<benchmark::IterationCount>(found) != state.iterations()) state.SkipWithError("raw look-ups missed stored key images");
}
BENCHMARK(BM_raw_lmdb_key_image_lookup);

void BM_store_ring_of_16_bulk(benchmark::State& state) {
  output_fixture& f = outputs();
  const std::uint64_t count = f.store->get_num_outputs(0);
  const std::uint64_t zero = 0;
  std::vector<nodara::output_data_t> ring;
  std::uint64_t start = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> offsets;
    // Offsets lie 97 apart and wrap at count: from start 0 they are 0, 97, 194 up to 1455. Moving
    // start by one each time keeps the rings from being identical.
    for (std::uint64_t i = 0; i < 16; ++i) offsets.push_back((start + i * 97) % count);
    ++start;
    // The one-element span gives amount 0 for all 16 offsets, which are fetched in one call.
    f.store->get_output_key(lattis::span<const std::uint64_t>(&zero, 1), offsets, ring);
    benchmark::DoNotOptimize(ring.data());
  }
}
BENCHMARK(BM_store_ring_of_16_bulk);

void BM_store_ring_of_16_single(benchmark::State& state) {
  output_fixture& f = outputs();
  const std::uint64_t count = f.store->get_num_outputs(0);
  std::uint64_t start = 0;
  for (auto _ : state) {
    // The same offsets as in the bulk benchmark, fetched by 16 separate calls, so the difference
    // between the two is what bulk reading saves.
    for (std::uint64_t i = 0; i < 16; ++i) benchmark::DoNotOptimize(f.store->get_output_key(0, (start + i * 97) % count));
    ++start;
  }
}
BENCHMARK(BM_store_ring_of_16_single);

}  // namespace
